// The choice of force driver on the double-precision path: zero_energy, then the generalized
// Born driver with "use_gbsa" 1, else the plain driver. The packed driver has no implicit
// solvent term, so runs with "use_gbsa" 1 take this path whatever "use_SSE" says.
#pragma once

#include "state.h"

void e_f_dbl(state *s);
// The driver rule of the callers that take whichever driver the input selects (MD and minimiser
// set-up, MD volume move): the packed driver with "use_SSE" 1 and no implicit solvent (it clears
// the energy terms itself), otherwise e_f_dbl.
void calc_e_f_all(state *s);
