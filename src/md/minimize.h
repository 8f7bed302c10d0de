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
// one step changes Epot by less than tol, lambda falls below 1e-10, the step counter reaches
// max_steps, or (with "minimize_fmax" above 0) the largest atom force at the present positions
// is below "minimize_fmax". Logs which, and reports it on standard output and in the log. When
// the last positions lie above the lowest Epot reached, the run ends on the positions of that
// lowest Epot (forces and energies evaluated again there). Then the final outputs
// (print_minimize_final_output).
void minimize_steepest_descent(state *s, double tol);

// One iteration from the forces of the present positions in the atoms: the step counter goes up
// by 1, every atom moves by lambda along the forces normalised over the whole system (waters
// placed rigidly by SETTLE), the lists are rebuilt when due, and forces and Epot are evaluated
// at the new positions. Returns the change of Epot.
double steepest_descent_move(state *s, double lambda);

// The step length after a move that changed Epot by dE: half after an uphill move, 1.2 times
// after a downhill one, the same after no change.
double adapt_step_length(double lambda, double dE);

// The largest atom force (with the atom's number) and the RMS atom force sqrt(sum |f|^2 / atoms),
// in kcal/mol/A, of the forces in the atoms.
struct force_summary {
    double largest = 0.0, rms = 0.0;
    int32_t worst_atom = 0;
};
force_summary summarise_forces(const state *s);

// The periodic outputs after an iteration that does not end the run.
void print_minimize_step_output(state *s);

// However the minimiser ends: the line with the final Epot (standard output and log), the
// iterations of this run, the largest atom force and the RMS atom force sqrt(sum |f|^2 / atoms) in
// kcal/mol/A (raw forces of the final positions, so a rigid water's share held by its constraints
// is included); with "freq_E_out" 1 or more the E.dat row of the final step (when E_row) and
// "last.xyz"; always "structure_last.pdb".
void print_minimize_final_output(state *s, int64_t iterations, bool E_row);

// Clock reading, elapsed seconds (at least 1) and steps per second of this run.
void calc_speed(state *s);
