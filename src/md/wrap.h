// Periodic wrap of whole molecules during dynamics; always followed by a neighbour-list rebuild.
#pragma once

#include "state.h"

// Shifts every molecule whose centre (a water's oxygen; the mean reference-atom position of any
// other molecule) lies outside the box by one box length per axis, atoms together.
void wrap_system_pbc_omp_dbl(state *s, const double *half_box, const double *center);
// The same wrap that also rewrites the packed slot of every water it shifts.
void wrap_system_pbc_omp_sse(state *s, const double *half_box, const double *center);
