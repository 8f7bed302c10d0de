// Assembly of the molecular system from a sequence file or a PDB structure: molecules,
// residues and the ordered atom lines, additional bonds and dihedrals from which the atoms and
// terms are constructed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "model/database.h"
#include "model/pdb.h"
#include "state.h"

// A disulfide pair of system residues.
struct ssbond {
    ::res *res1;
    ::res *res2;
};

// Room for any residue label (name, chain and a full int32 number); labels are cut to fit.
constexpr size_t RES_LABEL_LEN = 32;

// Builds one polymer molecule from a sequence file and constructs the system.
void load_sequence(const char *filename, state *s, db_entry *entries, int32_t nentries);

// Builds one system molecule per molecule of the PDB structure and constructs the system.
// Links each protein residue of p to its system residue.
void load_polymer_system(state *s, db_entry *entries, int32_t nentries, pdb *p);

// Creates the atoms and the bond, angle and dihedral arrays of the whole system from the
// molecules' atom lines (mol::db_atoms) and the additional bonds and dihedrals.
void construct_system(state *s, int32_t natoms, db_add_bond *bonds, int32_t nbonds,
                      db_add_dih *dihedrals, int32_t ndihedrals);

// Appends one disulfide pair.
void add_ssbond(ssbond **list, int32_t *n, res *r1, res *r2);

// Sets each molecule's first residue and each residue's molecule, walking the residue array in
// molecule order with each molecule's numres.
void set_mol_res_pointers2(state *s);

// Writes the molecules, their residues and the disulfide pairs to the log.
void print_load_info(state *s);

// The growing lists that assembly collects for construct_system.
struct atm_lists {
    std::vector<db_atom> atoms;
    std::vector<db_add_bond> bonds;
    std::vector<db_add_dih> dihedrals;
};

// Append the atom lines, additional bonds and additional dihedrals of one polymer residue
// (residue index k of molecule m, prefixes resolved through res_) or of a whole template
// molecule (trailing underscore).
void add_atms(atm_lists *l, mol *m, int32_t k);
void add_atms_(atm_lists *l, mol *m);
void add_additional_bonds(atm_lists *l, mol *m, int32_t k);
void add_additional_bonds_(atm_lists *l, mol *m);
void add_additional_dihedrals(atm_lists *l, mol *m, int32_t k);
void add_additional_dihedrals_(atm_lists *l, mol *m);
// One "SG"-"SG" additional bond per disulfide pair.
void add_additional_cys_ss_bonds(atm_lists *l, const ssbond *pairs, int32_t n);

// The residue a prefix names from residue k of a polymer of numres residues starting at first:
// '-' the previous, '+' the next (wrapping round the chain), anything else residue k.
res *res_(int32_t k, char prefix, res *first, int32_t numres);

// Template residue of a reference atom name: 0 for "DU1", "DU2", "DU3", else the resnum of the
// first atom line with that name. Ends the run if no line carries it.
int32_t get_resnum(const db_entry *e, const char *name);

// Makes line m of the n atom lines one whose three reference atoms stand on earlier lines,
// exchanging it with the first later line that qualifies. Ends the run if none does.
void order_atm_line(db_atom *lines, int32_t m, int32_t n);
// 1 if the three reference atoms of `line` are found on the lines from first up to it.
int find_previous_atm(const db_atom *first, const db_atom *line);
// 1 if a line from first up to (not including) `line` has residue r and name or alt name `name`.
int compare_atm(const db_atom *first, const db_atom *line, const res *r, const char *name);
void swap_atm(db_atom *a, db_atom *b);

// Whether a residue name in a structure file's tag names a system residue of that name: the
// same name, or any histidine name for a histidine (whose database name the ring hydrogens of
// the file chose).
bool residue_name_matches(const char *system_name, const char *file_name);
// 0 if the names are equal; a name1 beginning with "CYS" is compared on 3 characters.
int compare_res_name(const char *name1, const char *name2);
// qsort ordering of residues by number.
int compare_res(const void *a, const void *b);
// The first of n atoms with that name, else the first with that alternative name, else nullptr.
atom *get_atom_by_name(atom *atoms, int32_t n, const char *name);
// The same within a residue's atom list; a water residue yields none.
atom *get_atom_by_name_from_res(res *r, const char *name);
// A backbone atom of a residue: by name, else by alternative name unless that name belongs to a
// hydrogen standing in for a heavy atom (the caps' methyl hydrogens named "N" or "C").
atom *get_backbone_atom_from_res(res *r, const char *name);
// Whether an alternative name may stand for the backbone atom called wanted.
bool backbone_alias(const atom *a, const char *wanted);

// Residue label by kind: PROTEIN "%-4s %c%4d", SOLUTE "%-4s%2d%4d", TIP3P "%-4s%6d"; other kinds
// leave buf unchanged. At most size - 1 characters are written.
void get_res_string(const res *r, char *buf, size_t size);
template <size_t N> void get_res_string(const res *r, char (&buf)[N]) {
    get_res_string(r, buf, N);
}
// "%-4s %c %3d" (name, chain, number) in one static buffer that each call overwrites.
const char *res_string(const res *r);
// The same label written to a file.
void print_res_string(FILE *f, const res *r);
