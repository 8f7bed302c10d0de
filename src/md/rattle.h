// Bonds to hydrogen held at their force-field length during dynamics.
#pragma once

#include "state.h"

// Collects the constrained bonds and their atoms when "use rattle for H bonds" is 1.
void init_rattle(state *s);

// Position stage after the drift: corrects positions (and the half-step velocities with them)
// along the reference bond vectors of x_old. Returns the number of sweeps; when the bonds cannot
// be satisfied it writes the failure dumps and ends the process with status 0.
int rattle(state *s);

// Velocity stage after the second half kick: removes the relative velocities along the bonds.
// Returns the number of sweeps; failure as for rattle.
int rattle_velocity(state *s);
