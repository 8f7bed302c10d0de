// Subsets of the system for the analysis commands: the selection flag of atoms (1 = selected)
// and the two group flags of residues, with the small operations that set them, and geometric
// quantities over selected atoms (lengths in A).
//
// The atom operations narrow a selection and never select, except select_all: a command starts
// with select_all and then applies select_backbone and the residue range its arguments ask for.
// The selection flag serves other code at other times (the PDB match keeps it on the matched
// "CA" atoms), so a command sets every flag it relies on. The residue-group operations only set
// flags; the command that uses the groups clears them first.
#pragma once

#include <cstdint>
#include <string>

#include "state.h"

void select_all(atom *atoms, int32_t n);
// Atoms not named exactly "CA" get flag 0.
void select_backbone(atom *atoms, int32_t n);
// Atoms whose residue number lies outside [first, last] get flag 0.
void select_res_segment(atom *atoms, int32_t n, int32_t first, int32_t last);
// Atoms of another chain, or whose residue number lies outside [first, last], get flag 0.
void select_res_segment2(atom *atoms, int32_t n, int32_t first, int32_t last, char chain);

// Group g (0 or 1) := 1 for every residue of the chosen molecules.
void select_res_protein(state *s, int32_t g);
void select_res_solvent(state *s, int32_t g);
// Molecules whose name equals the word exactly.
void select_res_by_molname(state *s, const char *word, int32_t g);
// Both group flags of every residue := 0.
void clear_res_groups(state *s);
// The distinct molecule names of the system in order of first appearance, each followed by
// its count when several molecules share it, e.g. "molecule1, TIP3 (216)"; for messages that
// refuse a name.
std::string molecule_names(const state *s);

// Mean current position of the atoms whose flag is exactly 1; returns their number. With none
// selected the mean is 0/0 (not a number): callers refuse an empty selection.
int32_t get_center_of_geometry_active(const atom *atoms, int32_t n, double *m);
// The same, and m0 = the mean reference position x0 of the same atoms.
int32_t get_center_of_geometry_active2(const atom *atoms, int32_t n, double *m, double *m0);
// Inertia tensor (row-major) of the selected atoms with unit masses about the origin of
// coordinates; all zeros for n <= 0.
void get_inertia_tensor(double *I, const atom *atoms, int32_t n);
// Radius of gyration of all n atoms, selected or not, about their mean position.
double calc_Rg(const atom *atoms, int32_t n);
