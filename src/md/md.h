// The molecular-dynamics step and the "MD simulation" run mode.
#pragma once

#include "state.h"

// Thermostat, centre-of-mass removal, one velocity-Verlet step, then the output schedule.
void md_step(state *s);
// init_md, md_step up to max_steps, run summary.
void molecular_dynamics(state *s);
