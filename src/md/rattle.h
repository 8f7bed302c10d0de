// Bonds to hydrogen held at their force-field length during dynamics.
#pragma once

#include "state.h"

// Collects the constrained bonds and their atoms when "use rattle for H bonds" is 1.
void init_rattle(state *s);

// Position stage after the drift: corrects positions (and the half-step velocities with them)
// along the reference bond vectors of x_old. Returns the number of sweeps; when the bonds cannot
// be satisfied it ends the run through constraint_failure (stage 0).
int rattle(state *s);

// Velocity stage after the second half kick: removes the relative velocities along the bonds.
// Returns the number of sweeps; failure as for rattle, with stage 1.
int rattle_velocity(state *s);

// A constraint that cannot be met ends the run: logs the message, writes
// "state_<step>_<stage>.dat" (one line per atom: position, velocity, force, long-range force),
// "out_state_summary_<step>_<stage>.dat" and "structure_<step>_<stage>.pdb", then ends the
// process with status 1 and the message followed by the step and the three file names. Stage 0
// is the position stage (RATTLE positions, SETTLE), 1 the velocity stage.
[[noreturn]] void constraint_failure(state *s, int stage, const char *message);
