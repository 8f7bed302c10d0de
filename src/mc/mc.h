// The Monte Carlo driver: one trial move per step, Metropolis acceptance, output schedule.
#pragma once

#include <cstdio>

#include "state.h"

// Display names of the move kinds, indexed by move type.
extern const char move_name[10][20];

void monte_carlo(state *s);
void init_mc(state *s);
void mc_step(state *s);
// 1 when exp(-beta dE) * factor exceeds one draw of ran.
int metropolis(double dE, double beta, double factor);
void print_accept(FILE *f, double tried, double accepted);
