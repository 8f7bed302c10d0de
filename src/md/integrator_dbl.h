// One velocity-Verlet step in double precision, with SETTLE for the waters and RATTLE for bonds
// to hydrogen; the force fields hold accelerations between steps.
#pragma once

#include "state.h"

void md_step_omp_dbl(state *s);
// The same step with the forces of the packed single-precision driver ("use_SSE" 1); positions,
// velocities and constraints stay double.
void md_step_omp_sse(state *s);
// Turns every atom's force into its acceleration in place.
void mul_f_with_minv(state *s);
