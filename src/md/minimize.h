// The "minimize" run mode: the molecular-dynamics set-up without velocities, then steepest
// descent on the double-precision forces with an adaptive step length.
#pragma once

#include <vector>

#include "state.h"

// The whole run mode: refuses a "minimize_mode" other than "steepest_descent" (status 1), then
// set-up and minimiser.
void minimize(state *s);

// Set-up: constraints, neighbour lists, first forces, output tables and trajectories.
void init_minimize(state *s);

// Steepest descent from the present positions: each step moves the free atoms by lambda along
// the descent forces (descent_forces) normalised over the whole system and each water as a
// rigid body, and the next step starts from where it ended: after a step that lowers Epot lambda
// grows by 1.2, after one that raises it lambda halves (the uphill positions stay), after no
// change it stays. Only a step whose energy is not finite is taken back (lambda halves). The run
// ends when a step changes Epot by less than tol (in size), lambda falls below 1e-10, the step
// counter reaches max_steps, or (with "minimize_fmax" above 0) the largest descent force at the
// present positions is below "minimize_fmax". Logs which, and reports it on standard output and
// in the log; the forces and energies of the final positions stay in the state. Then the final
// outputs (print_minimize_final_output).
void minimize_steepest_descent(state *s, double tol);

// The forces the minimiser follows and can bring to zero, three per atom, from the forces in the
// atoms: a free atom's force as it is; on the atoms of a rigid water the motion of the rigid
// body that the water's forces drive (their mean as translation, their torque about the
// centroid through the geometric inertia tensor as rotation), the share that the water's rigid
// geometry cancels taken away.
std::vector<double> descent_forces(const state *s);

// One step from the present positions along f (descent_forces of them): the step counter goes
// up by 1; the free atoms move by lambda f / |f| (norm over all atoms), each water is translated
// and rotated about its centroid as a rigid body by the same to first order; the lists are
// rebuilt when due, and forces and Epot are evaluated at the new positions. Returns the change
// of Epot.
double steepest_descent_move(state *s, double lambda, const std::vector<double> &f);

// The step length after a step that changed Epot by dE: half after an uphill step (or a change
// that is not a number), 1.2 times after a downhill one, the same after no change.
double adapt_step_length(double lambda, double dE);

// The largest force (with the atom's number) and the RMS force sqrt(sum |f|^2 / atoms), in
// kcal/mol/A, of forces f (three per atom).
struct force_summary {
    double largest = 0.0, rms = 0.0;
    int32_t worst_atom = 0;
};
force_summary summarise_forces(const state *s, const std::vector<double> &f);

// The periodic outputs after an iteration that does not end the run.
void print_minimize_step_output(state *s);

// However the minimiser ends: the line with the final Epot (standard output and log), the
// iterations of this run, the step of the structure the run ends on (kept_step), the largest and
// the RMS descent force of it in kcal/mol/A; with "freq_E_out" 1 or more the E.dat row of the
// last step (when E_row) and "last.xyz"; always "structure_last.pdb". The structure files carry
// kept_step.
void print_minimize_final_output(state *s, int64_t iterations, int64_t kept_step, bool E_row);

// Clock reading, elapsed seconds (at least 1) and steps per second of this run.
void calc_speed(state *s);
