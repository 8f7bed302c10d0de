// Reader of the PDB subset the system uses: ATOM and HETATM, TER, END/ENDMDL, CRYST1 and the
// "REMARK zelko:" tags (cyclical, rigid, fixed, restrain atom), with the disulfide scan.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state.h"

struct pdb_atom {
    int32_t serial;
    int32_t resnum;
    char name[6];
    char resname[5];
    char chain;
    double x, y, z;
};

struct pdb_res {
    int32_t number;
    char name[8];
    pdb_atom *atoms;
    int32_t numatoms;
    ::res *sys_res; // the system residue made from it
};

struct pdb_mol {
    char name[30]; // "protein" or the residue name of its first record
    char chain_id;
    int32_t protein;
    int32_t cyclical;
    int32_t rigid;
    int32_t fixed;
    int32_t pdb_number;
    pdb_atom *atoms; // atoms of a non-protein molecule
    int32_t numatoms;
    pdb_res *res; // residues of a protein molecule
    int32_t numres;
};

// A position restraint as written in a "REMARK zelko: restrain atom" tag.
struct pdb_posres {
    double force;
    char chain;
    int32_t resnum;
    char resname[5];
    char atomname[6];
};

// One disulfide-bonded cysteine pair.
struct pdb_ssbond {
    pdb_res *res1;
    pdb_res *res2;
};

struct pdb {
    pdb_mol *mol;
    int32_t num_mol;
    double a, b, c; // box edges from CRYST1, 0 without one
    pdb_posres *posres;
    int32_t num_posres;
    pdb_ssbond *ssbond;
    int32_t num_ssbond;
};

// Reads one model from the stream's current position up to and including the next END or
// ENDMDL record (or the end of the stream) into p, which is cleared first; then scans for
// disulfides and logs the restraints. A change between protein and non-protein records always
// starts a new molecule. Messages name the file `filename` and the line, counted from
// *line_no when given (which then holds the count of lines read, for the next model).
// Ends the run with status 1, naming the line: a coordinate or box edge that is not a number,
// a coordinate beyond the field's range (-999.999 to 9999.999), CRYST1 angles other than 90
// degrees, an atom name that occurs twice in one residue (or non-water molecule), an illegible
// "REMARK zelko: restrain atom" tag.
void pdb_load(FILE *f, pdb *p, const char *filename = "PDB input", int64_t *line_no = nullptr);

// Opens the file, pdb_load, logs the summary, closes the file.
void pdbload(const char *filename, pdb *p);

void print_pdb_load_info(const pdb *p);

// 1 for the residue names of the protein residues the database describes (with every
// histidine name of histidine_name_form), else 0.
int is_protein(const char *name);

// The protonation form that a histidine residue name states: HIS_ANY for "HIS", which the
// ring hydrogens of the file decide; HIS_NONE for a name that is no histidine's.
enum his_form { HIS_NONE, HIS_ANY, HIS_DELTA, HIS_EPSILON, HIS_PROTONATED };
struct his_name {
    const char *name;
    his_form form;
};
// The common names of the forms: AMBER's (HID, HIE, HIP), CHARMM's (HSD, HSE, HSP) and
// GROMACS's (HISD, HISE, HISH).
inline constexpr his_name HISTIDINE_NAMES[] = {{"HIS", HIS_ANY},        {"HID", HIS_DELTA},
                                               {"HIE", HIS_EPSILON},    {"HIP", HIS_PROTONATED},
                                               {"HSD", HIS_DELTA},      {"HSE", HIS_EPSILON},
                                               {"HSP", HIS_PROTONATED}, {"HISD", HIS_DELTA},
                                               {"HISE", HIS_EPSILON},   {"HISH", HIS_PROTONATED}};
his_form histidine_name_form(const char *name);

// The residue names read as TIP3P water besides "TIP3..." and "SOL...".
inline constexpr const char *WATER_NAMES[] = {"HOH", "WAT", "H2O", "TP3", "T3P"};
// 1 for a residue name read as a TIP3P water, else 0.
int is_water_name(const char *name);

// Releases all arrays of the record and clears it.
void pdb_free(pdb *p);

// The disulfide scan: cysteines become "CYSH", SG-SG pairs closer than 2.5 A become "CYS".
void load_PDB_ssbond(pdb *p);
