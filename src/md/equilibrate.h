// Auto-equilibration: a force cap for the first steps of a run, with a window of shorter time
// step and stronger Andersen coupling opened by the first capped force.
#pragma once

#include <cstdint>

#include "state.h"

// Process-wide data of the cap, zero at program start: the window countdown, the settings in
// force when the window opened, and the thermostat particle count taken then.
extern int32_t adjust;
extern int32_t freq_coll;
extern double num_coll;
extern double dt_coll, dt_half_coll;
extern int32_t n_coll;
// 1 once the coupling has been raised; the end of the period then puts the settings back.
extern int32_t coupling_raised;

// Caps every force above Fmax (the force fields must still hold forces) and runs the window.
void e_f_equilibrate(state *s);
// Warns (log and standard error) when a window of stronger coupling is shorter than its collision
// interval, so that it can close before its first collision.
void warn_short_equilibration_window(const state *s);
// status 1: saves the settings and raises the coupling; status 0: puts the saved settings back.
void adjust_thermostat(state *s, int32_t status);
