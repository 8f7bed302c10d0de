// The "minimize" run mode: the molecular-dynamics set-up without velocities, then steepest
// descent on the double-precision forces with an adaptive step length.
#pragma once

#include "state.h"

// The whole run mode: refuses a "minimize_mode" other than "steepest_descent" (status 1), then
// set-up and minimiser.
void minimize(state *s);

// Set-up: constraints, neighbour lists, first forces, output tables and trajectories.
void init_minimize(state *s);

// Moves every atom by lambda along the force normalised over the whole system (waters kept
// rigid), halving lambda after an uphill step and growing it by 1.2 after a downhill one, until
// one step changes Epot by less than tol, lambda falls below 1e-10 or the step counter reaches
// max_steps; logs which, then writes the final outputs (print_minimize_final_output).
void minimize_steepest_descent(state *s, double tol);

// The periodic outputs after an iteration that does not end the run.
void print_minimize_step_output(state *s);

// However the minimiser ends: the log line with the final Epot, the iterations of this run, the
// largest atom force and the RMS atom force sqrt(sum |f|^2 / atoms) in kcal/mol/A (raw forces of
// the final positions, so a rigid water's share held by its constraints is included); with
// "freq_E_out" 1 or more the E.dat row of the final step (when E_row) and "last.xyz"; always
// "structure_last.pdb".
void print_minimize_final_output(state *s, int64_t iterations, bool E_row);

// Clock reading, elapsed seconds (at least 1) and steps per second of this run.
void calc_speed(state *s);
