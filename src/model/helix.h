// Start-up services: the helical backbone, principal-axis alignment, and the molecule lists
// with force-array and water indices.
#pragma once

#include <cstdint>

#include "records.h"
#include "state.h"

// Backbone dihedrals of the helix, set at start-up: 303 and 313 degrees.
extern double phi_helix;
extern double psi_helix;

// Sets the phi and psi dihedrals of consecutive residues of each protein molecule.
void set_helix(state *s);
// Centres the system and turns its principal axes onto x, y, z, then rebuilds the positions.
void align_state(state *s, int32_t mode, int32_t backbone);
void align_atoms(atom *atoms, int32_t n, int32_t mode, int32_t backbone);
// Force indices, water indices and the water and non-water molecule lists.
void build_mol_list(state *s);
void get_box_center(state *s, double *out);
// x = M x for each atom, M row-major 3x3.
void atoms_mult_matrix(atom *atoms, int32_t n, const double *M);
