// Double-precision energy and forces in implicit solvent: Still's Born radii from the current
// positions, generalized Born polarisation and surface energies with their chain-rule forces
// through the radii, Coulomb and Lennard-Jones pairs, bonded terms and position restraints.
// With the implicit membrane the baselines and descreening volumes follow each atom's depth and
// the surface energy takes the insertion term; their z gradients are part of the forces.
//
// Water takes no part: its energies are 0 and its atoms' forces are neither set nor cleared
// (start-up refuses generalized Born dynamics with water).
//
// An atom whose inverse-radius sum is zero or negative counts with radius 10000 A (inverse
// 1e-4) and a zero dE/dR, as the energy paths treat it, and the sum is logged.
#pragma once

#include "state.h"

// Needs init_gb (and init_gb_membrane with the membrane), init_forces, current neighbour lists
// and blocks, and zero_energy.
void e_f_dbl_gbsa(state *s);
// The same with the Born radii the atoms hold (no radius and no surface phase; ESASA = 0).
void e_f_dbl_gbsa2(state *s);
