// Radial and orientational distribution of molecule centres ("Gkr"): every molecule is a point
// at its centre (a water's oxygen, else the mass-weighted mean) carrying its dipole; against the
// centre-centre distance r the table holds the running Kirkwood sum Gk(r) of the dipole cosines
// per molecule (without the self term), the mean cosine in the shell, and the radial
// distribution function g(r) of the centres.
#pragma once

#include "state.h"

// (4 pi / 3) ((r + dr)^3 - r^3).
double calc_vol_shell(double r, double dr);
// The cosine of the angle between a and b, clamped into [-1, 1]; 0 when either is zero.
double get_cos_angle(const double *a, const double *b);
// Sets the molecule's dipole to the sum of scaled charge times position over its atoms.
void calc_mol_dipole(mol *m);

// The frames after the first tenth; shells of width dr from 0 to the x half edge of the built
// system's box (the last shell, which also collects larger distances, is not written). With
// "use_pbc" each component of a centre separation beyond the frame's half edge is shifted once.
// Prints the dipole moment of the first molecule (last frame) in Debye.
int calc_rdf_Gkr(state *s, const char *trajectory, double dr, const char *output);
