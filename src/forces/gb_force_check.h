// Diagnostics of the generalized Born force path, reached only by a direct call: every force
// component against the forward difference quotient of Epot ("test_forces.dat"), and every
// atom's dE/dR against the quotient of Epot when that atom's Born radius alone moves, with the
// radii held fixed ("test_forces2.dat"). Both use the step 1e-7, keep the analytic values in
// storage of their own and leave positions and radii as they found them (up to the rounding of
// rbinv = 1/R).
#pragma once

#include "state.h"

void check_forces(state *s);
void check_dEda(state *s);
