// Double-precision energy and force evaluation without implicit solvent: bonded terms, pair
// kernels over the neighbour-list blocks (one block per thread) and position restraints.
// Requires zero_energy to have run and the lists and blocks to be current for the positions. In
// twin-range mode the lists hold the short-range pairs, and the long-range store of their build
// is added.
#pragma once

#include "state.h"

void e_f_dbl_normal(state *s);
