// The per-step output schedule and the tables it writes: "E.dat", "dE.dat", "NPT.dat",
// "av.dat", "av_vs_step.dat", the trajectories, state files and the progress line.
#pragma once

#include <cstdio>

#include "state.h"

void print_step_output(state *s);
void calc_output_variables(state *s);
void print_E(state *s, FILE *f);
void print_dE(state *s);
void print_NPT(state *s);
void print_av(state *s);
void print_init(state *s);
void print_E_init(const char *filename, state *s);
void print_dE_init(const char *filename, state *s);
void print_NPT_init(const char *filename, state *s);
void print_av_init(const char *filename, state *s);
void print_movie_init(const char *filename, state *s);
void print_timestep_column_title(FILE *f, int time_stepping);
void print_av_title(FILE *f, state *s);
void print_timestep_column(FILE *f, state *s);
void close_files(state *s);
// The files of an earlier run that a new run moves to NAME.old when it does not write them
// itself (the restart file always), so that no later continuation takes them for its own.
inline constexpr const char *FILES_MOVED_ASIDE[] = {
    "system_restart", "E.dat", "NPT.dat", "dE.dat", "movie.pdb", "movie.xyz", "system"};
// The largest magnitude of an energy term, in kcal/mol, that a run accepts: what the 15-character
// columns of the energy tables hold with four decimals.
constexpr double MAX_ENERGY_MAGNITUDE = 1e9;
// Ends the run with a message naming `where` (a step, a model) when an energy term, the
// temperature, pressure or volume, or any position, velocity or force is not finite, or an
// energy term lies beyond MAX_ENERGY_MAGNITUDE.
void check_finite_state(state *s, const char *where);
// check_finite_state at the current step when any output of the schedule is due then, or the
// step is the last.
void check_output_finite(state *s);
// 1 when the interval is positive and divides the step.
int is_due(int64_t interval, int64_t step);
