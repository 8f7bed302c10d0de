// Rigid-body translation and rotation of one molecule, and the adaptation of its step sizes.
#pragma once

#include "state.h"

void rigidbody_move(mol *m, int use_pbc, const double *H, const double *O);
void get_random_dx_dphi_axis(double dx_max, double dphi_max, double *d, double *sin_phi,
                             double *cos_phi, int *axis);
void get_ran_vector(double *v, double x);
void wrap_pbc_dx(const double *centre, const double *H, const double *O, double *d);
void wrap_pbc_dx_mc(const double *centre, const double *H, const double *O, double *d);
void calc_rigid_mol_dE(mol *m, state *s);
// The complete rigid-body move with its Metropolis test and adaptation.
void move_rigid(mol *m, state *s);
// Adapts the step sizes of m when the number of tries since the last adaptation is due.
void adapt_rigidbody_range(mol *m);
void update_rigidbody_range(mol *m);
