// The choice of force driver on the double-precision path: zero_energy, then the generalized
// Born driver with "use_gbsa" 1, else the plain driver. The packed driver has no implicit
// solvent term, so runs with "use_gbsa" 1 take this path whatever "use_SSE" says.
#pragma once

#include "state.h"

void e_f_dbl(state *s);
