// Energies and forces of the bonded terms (harmonic bond and angle, OPLS dihedral) and of the
// harmonic position restraints. Term forces go into a per-thread force array at the atoms'
// force-array indices; restraint forces go straight onto the atom forces, after the drivers
// have set them from the per-thread sums.
#pragma once

#include "state.h"

// E = k (r - r0)^2; writes the bond's trial length and energy, adds both atom forces to f.
void calc_bond_e_f(bnd *b, double *f);
// E = k (theta - theta0)^2; writes the trial angle and energy, adds the three atom forces.
void calc_angle_e_f(ang *a, double *f);
// OPLS form in cos(phi) alone; writes the trial energy, adds the four atom forces.
void calc_dihedral_e_f(dih *d, double *f);
// For every thread of an enclosing parallel region: static worksharing loops over all bonds,
// angles and dihedrals, their energy sums added to the given shared sums in thread order (one
// barrier at the end); each thread adds its forces to its own array fmp[thread].
void e_f_bonded_omp(state *s, double &Ebond, double &Eangle, double &Edihedral);
// Every bond, angle and dihedral in array order into force array 0; sets Ebond, Eangle and
// Edihedral.
void e_f_internal_all(state *s);
// Position restraints: adds -2k(x - x0) to each atom's force, stores the total in E_posres and
// sets *E to it.
void e_f_restraints(double *E, state *s);
// The same loop, storing the total in E_posres only.
void e_f_posres(state *s);
