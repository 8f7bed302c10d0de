// Constant-pressure set-up shared by Monte Carlo and molecular dynamics, and the Monte Carlo
// volume move made between MD steps.
#pragma once

#include "state.h"

void init_NPT(state *s);
// V, box, positions (into x_old), accelerations (into f2) and the energy terms before a trial.
void save_state_volumemove(state *s);
// Puts back exactly what save_state_volumemove kept.
void restore_state_volumemove(state *s);
// Forces and energies at the current positions by the double-precision driver; returns
// Epot - Epot_old. The force fields hold forces, not accelerations, afterwards.
double calc_dE_vol(state *s);
// One volume trial: box and molecule scaling, forces at the new volume, Metropolis test on the
// enthalpy change; accepted: accelerations from the new forces and rebuilt lists; rejected:
// the state before the trial, bit for bit. Velocities are never touched.
void move_volume_md(state *s);
// True when dynamics makes a volume move after the given step (before the next one): a periodic
// run at constant pressure with the Monte Carlo barostat, at every "freq_vol_move" steps (a
// negative interval acts as its magnitude).
bool volume_move_due(const state *s, int64_t step);
