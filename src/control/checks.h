// Consistency checks of the incremental Monte Carlo bookkeeping: trial against accepted slots,
// positions rebuilt from internal coordinates, and energies recomputed from scratch.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state.h"

// Passes (and removes the drift of the bookkeeping) or writes "structure_check.pdb" and
// "system_check" and ends the run with status 1.
void check(state *s);
void check_old_new(state *s, int *failed);
void check_cartesians(state *s, int *failed);
void check_total_energy(state *s, int *failed);
// Creates "errors_E.dat" for a new run, or opens it for appending on a continuation.
void print_err_init(const char *filename, state *s);

double rel_error(double a, double b);
double rel_error_dih(double a, double b);
double abs_error(double a, double b);

void print_debug_point(state *s, int64_t step, int tag);
void fprintvector(FILE *f, const double v[3]);
void printvector(const double v[3]);
void print_matrix(const double *m);
void print_matrix_to_log(const double *m);
