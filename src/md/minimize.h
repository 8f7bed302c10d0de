// The "minimize" run mode: the molecular-dynamics set-up without velocities, then steepest
// descent on the double-precision forces with an adaptive step length.
#pragma once

#include "state.h"

// Set-up and choice of minimiser, the whole run mode; returns normally whatever it found.
void minimize(state *s);

// Set-up: constraints, neighbour lists, first forces, output tables and trajectories.
void init_minimize(state *s);

// Moves every atom by lambda along the force normalised over the whole system (waters kept
// rigid), halving lambda after an uphill step and growing it by 1.2 after a downhill one, until
// one step changes Epot by less than tol, lambda falls below 1e-10 or the step counter reaches
// max_steps.
void minimize_steepest_descent(state *s, double tol);

// The periodic outputs after an iteration that does not end the run.
void print_minimize_step_output(state *s);

// Clock reading, elapsed seconds (at least 1) and steps per second of this run.
void calc_speed(state *s);
