// Twin-range dynamics ("use_twinrange" 1) as a multiple-time-step integrator in impulse form
// (r-RESPA). The pairs inside the short-range radius at a list build are the fast part, felt at
// every step; the pairs from that radius to the cut-off are the slow part, evaluated only at the
// builds (the long-range store) and felt there as an impulse. An outer step runs from one build
// to the next; its slow half kicks at its two ends, n dt / 2 times the slow force each for an
// outer step of n time steps, merge with the fast half kicks of velocity Verlet: the force of the
// kick that ends the outer step is F_short + n F_long, the force held for the drift and first
// half kick of the next one F_short + n' F_long (n' its length), and between builds F_short
// alone. The split of the pairs is that of the build for the whole outer step, so no pair list
// needs a rebuild in between (the slow part holds every other pair, whatever its distance by
// then, and is evaluated afresh at the next build).
//
// Exactly so, the kick that ends an outer step takes the split it ran on, and the next one begins
// with the split of the new lists. The force evaluation of a build step has the new split; the
// two kicks differ by (n - 1) times the forces of the pairs that crossed the short-range radius
// during the outer step, which close_outer_step adds to the velocities. Without it the water
// example (512 waters, 2 fs, short-range radius 8 A, cut-off 10 A) lost 1.4 kcal/mol/ps.
//
// Builds fall on every multiple of LONGRANGE_STEPS and also on each step where the run needs the
// exact energy or a state to continue from: a step whose state is saved (a continuation starts
// an outer step there, as the uninterrupted run does), a step after which a volume move of
// constant pressure or a replica exchange is made. Energy terms are the short-range part of the
// present positions plus the long-range part of the last build: exact at the builds.
#pragma once

#include <cstdint>

#include "state.h"

// The outer step, in time steps. Impulses apart by more than about 4 fs stir the librations of
// the waters: on the water example above, over 10 ps, the total energy at the builds drifted by
// up to 0.4 kcal/mol/ps with outer steps of 5 time steps of 2 fs (10 fs; alike with 10 of 1 fs),
// and its spread grew from about 1.2 kcal/mol (plain lists) to 4 to 8; with 2 steps (4 fs) it
// keeps close to the plain run's conservation (drift within 0.045 kcal/mol/ps, spread 1.3 to
// 1.75).
constexpr int64_t LONGRANGE_STEPS = 2;

// True when the lists and the long-range store are built at the end of this step.
bool longrange_refresh_due(const state *s, int64_t step);
// The first step after the given one at which they are built.
int64_t next_longrange_refresh(const state *s, int64_t step);
// The weight of the long-range forces in the force evaluation of the present step: the length of
// the outer step that ends here when the step is a build step, else 0.
void set_longrange_kick_weight(state *s, bool refresh);
// After the kick of a build step (dt_half the half time step of that kick), before the velocity
// constraints of RATTLE: the velocity change that turns the kick of the new split into the kick
// of the split of the outer step that ends here, (n - 1) dt / 2 times the change of the
// short-range forces from the lists before the build (save_shortrange_pairs) to those after it,
// over the masses; waters keep their rigid-body velocities (SETTLE). The force cap of
// auto-equilibration acts on the force of the kick; this correction for a few pairs near the
// short-range radius is not capped.
void close_outer_step(state *s, double dt_half);
// Starts an outer step at the present step (after the kick of a build step, or at the set-up of
// dynamics): records the step and sets the weight to the length of the outer step that begins.
// True when that weight differs from the weight of the last force evaluation: the accelerations
// held for the next drift are then to be evaluated again (calc_e_f_all, mul_f_with_minv; not
// capped, as at the set-up).
bool start_longrange_outer_step(state *s);
