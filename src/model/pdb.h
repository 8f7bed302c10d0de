// Reader of the PDB subset the system uses: ATOM records (and HETATM waters with their
// hydrogens), TER, END/ENDMDL, CRYST1 and the "REMARK zelko:" tags (cyclical, rigid, fixed,
// restrain atom), with the disulfide scan.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    int64_t line; // file line of its first atom record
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

// The records a model holds that the system does not read: HETATM records (ligands, ions,
// modified residues, waters given by their oxygen alone; only waters with their hydrogens are
// read from HETATM records), and waters of ATOM records given by their oxygen alone.
struct pdb_left_out {
    struct residue_name {
        std::string name;
        int32_t residues;
    };
    struct residue_id {
        std::string name;
        char chain;
        int32_t number;
    };
    int32_t het_records = 0;
    std::vector<residue_id> het_residues; // every skipped residue, in file order
    int32_t oxygen_waters = 0;
    std::vector<std::string> first_oxygen_waters; // "HOH A 77", the first few
    // Records of alternate locations other than the first, and their residues ("LYS A 3").
    int32_t alt_records = 0;
    std::vector<std::string> alt_residues;
    // Waters of the oxygen and one hydrogen, whose other hydrogen the TIP3P geometry places.
    int32_t one_hydrogen_waters = 0;
    std::vector<std::string> first_one_hydrogen_waters; // the first few
};

// The names of the skipped HETATM residues in file order, each once, with how many residues
// bear it.
std::vector<pdb_left_out::residue_name> skipped_het_names(const pdb_left_out &out);

struct pdb {
    pdb_mol *mol;
    int32_t num_mol;
    double a, b, c; // box edges from CRYST1, 0 without one
    // CRYST1 cell angles [degrees]: 90 where the record gives none, NaN where one is no number.
    double alpha = 90.0, beta = 90.0, gamma = 90.0;
    int64_t cryst1_line; // line of the CRYST1 record, 0 without one
    pdb_posres *posres;
    int32_t num_posres;
    pdb_ssbond *ssbond;
    int32_t num_ssbond;
    pdb_left_out left_out;
};

// Waters of oxygen alone listed by residue in the warning; the rest are counted.
constexpr size_t OXYGEN_WATERS_LISTED = 5;
// Residues with alternate locations listed in the warning; the rest are counted.
constexpr size_t ALT_RESIDUES_LISTED = 5;
// Skipped HETATM residues listed by number in the warning, for each residue name.
constexpr int32_t HET_RESIDUES_LISTED = 3;

// Reads one model from the stream's current position up to and including the next END or
// ENDMDL record (or the end of the stream) into p, which is cleared first; then scans for
// disulfides and logs the restraints. A change between protein and non-protein records always
// starts a new molecule. HETATM records are skipped as if absent, except those of a water
// residue that holds more than oxygen (waters of other programs' solvated boxes); a water
// residue of oxygen alone, from either record, is left out. Of an atom at several alternate
// locations the first is read. What is left out is counted in p->left_out (warned by
// print_pdb_load_info), each skipped residue logged; so are waters of the oxygen and one
// hydrogen. Messages name the file `filename` and the line, counted from *line_no when given
// (which then holds the count of lines read, for the next model).
// Ends the run with status 1, naming the line: a coordinate or box edge that is not a number,
// a coordinate beyond the field's range (-999.999 to 9999.999), an atom name that occurs twice
// in one residue (or non-water molecule; both residues named where an insertion code tells
// them apart), an illegible "REMARK zelko: restrain atom" tag, a water with an atom that is
// none of the three of a water, with one of them twice (two waters sharing a residue number),
// or without its oxygen or both hydrogens.
// With `periodic` the disulfide scan measures between the nearest images in the CRYST1 box
// (rectangular), where a disulfide may be split across the faces.
void pdb_load(FILE *f, pdb *p, const char *filename = "PDB input", int64_t *line_no = nullptr,
              bool periodic = false);

// Opens the file, pdb_load, logs the summary, closes the file.
void pdbload(const char *filename, pdb *p);

// Logs the load summary; then the records left out, each kind in one warning on standard error
// and in the log.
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

// The atom names of a water: row 0 the oxygen, rows 1 and 2 the two hydrogens, in our naming,
// GROMACS's and CHARMM's (the PDB's and AMBER's waters take O from the first and H1, H2 from the
// last).
inline constexpr const char *WATER_ATOM_NAMES[3][3] = {
    {"O", "OW", "OH2"}, {"HO1", "HW1", "H1"}, {"HO2", "HW2", "H2"}};
// The water atom (0 oxygen, 1 and 2 the hydrogens) an atom name stands for; -1 for none.
int water_site(const char *atom_name);

// Whether the CRYST1 cell (or its absence) is rectangular: all three angles 90 degrees to the
// two decimals of the record.
bool pdb_cell_is_rectangular(const pdb *p);
// Whether the CRYST1 record gives a rectangular box with three edges; their lengths go to edge
// (all three zero when it does not).
bool pdb_rectangular_box(const pdb *p, double edge[3]);

// Releases all arrays of the record and clears it.
void pdb_free(pdb *p);

// The disulfide scan: cysteines become "CYSH", SG-SG pairs closer than 2.5 A become "CYS"
// (with `periodic`, as pdb_load).
void load_PDB_ssbond(pdb *p, bool periodic = false);
