// Puts a system assembled from a PDB file into the file's conformation, and takes the
// periodic box from the file.
#pragma once

#include <cstdint>

#include "records.h"
#include "state.h"

struct pdb;
struct pdb_res;
struct pdb_mol;

// Flip test of the hydrogen placement: 20 degrees.
constexpr double HYDROGEN_FLIP_ANGLE = 0.3490658503988659;

// Marks every atom found in the record (selected 1) and copies its position into x0.
void match_pdb_xyz(state *s, pdb *p);
// Internal coordinates from the matched positions, hydrogen flips, rebuild and C-alpha fit.
void match_pdb_coordinates(state *s, pdb *p);
// Half box, box centre and volume from the record's CRYST1 edges.
void get_box_from_PDB(state *s, pdb *p);

// The naming of one residue of the record: 1 when the system residue's alternative (group)
// names, where its atoms have them, find more of its atoms in the record's residue than the
// atom names do; else 0 (ties included).
int32_t check_pdb_type(const pdb_res *pr, const res *r);
void match_pdb_xyz_res(pdb_res *pr, res *r, int32_t hg);
void match_pdb_xyz_mol(pdb_mol *pm, mol *m);
void print_atom_not_found_in_PDB(atom *a);

// Atoms of the record that no atom of the system takes (no atom of that name in the residue's
// database entry, in the naming the matching chooses): one log line each and one warning on
// standard error and in the log with the count and the first few. Returns the count.
constexpr int32_t UNUSED_ATOMS_LISTED = 5;
int32_t report_unused_pdb_atoms(state *s, pdb *p);

// Consecutive residues of one protein molecule whose C and N atoms in the file are farther
// apart than a peptide bond can be: a warning on standard error and in the log naming both
// residues. Returns the number of breaks. Gaps wider than CHAIN_GAP_MIN, which no bond
// stretches across (residues missing from the file), end the run instead, naming the file
// `filename` and, for every such gap, both residues and the distance.
constexpr double PEPTIDE_BOND_MAX = 2.0; // [A]; a peptide C-N bond is 1.33 A
constexpr double CHAIN_GAP_MIN = 3.0;    // [A]; more than twice the peptide bond
int32_t check_pdb_chain_breaks(const pdb *p, const char *filename);

// Heavy atoms of the system (outside water and rigid molecules) that the file lacks, which the
// matching places from the database geometry: one warning on standard error and in the log
// with their number and the first few. Returns the count. Leaves the matching of
// match_pdb_xyz behind.
constexpr int32_t MISSING_ATOMS_LISTED = 5;
int32_t report_missing_heavy_atoms(state *s, pdb *p);

// Waters take their positions only from the file: a PDB input with waters whose coordinates
// are not used would leave every water at the origin. Ends the run then.
void check_pdb_waters_need_coordinates(state *s);

// Makes every molecule of the record whole in the periodic box of its CRYST1 edges (a
// rectangular box; otherwise nothing is done): along the bonds of the system, and a water's
// O-H, each atom of the record that a system atom takes moves by whole box edges to the image
// nearest the atom of the file before it on the path from the first atom of its bonded group,
// which stays. Logs and returns the number of molecules moved.
int32_t make_pdb_molecules_whole(state *s, pdb *p);

// Bonds of the structure built from the file (and a water's O-H distances in the file) longer
// than BOND_STRETCH_MAX times their force-field length: atoms that the file puts elsewhere than
// their names say (or a molecule split across a box that is not used), or that the database
// geometry places far from the file's atoms. One warning (standard error and log) names the
// file, their number and the first bonds (atoms, length and force-field length); the run goes
// on. Logs the longest bond relative to its length. The C-N bonds between residues are
// check_pdb_chain_breaks's. Returns the count.
constexpr double BOND_STRETCH_MAX = 1.5;
constexpr int32_t STRETCHED_BONDS_LISTED = 5;
int32_t check_pdb_bond_lengths(state *s, pdb *p, const char *filename);
