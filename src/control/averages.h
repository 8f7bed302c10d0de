// Running and block averages of the seventeen observables, kept in rings of ten geometrically
// growing blocks so that the early (equilibration) part of a run drops out by itself.
#pragma once

#include <cstdio>

#include "state.h"

// Allocates the seventeen rings of the state, each with index 0 and ten zeroed blocks.
void alloc_averages(state *s);
// Frees the rings of the state (of a scratch state that a reader filled) and leaves it none.
void free_averages(state *s);
// One new ring with index 0 and ten zeroed blocks.
blockav *get_new_blockav();
// Schedule of a new run: growth factor 10^0.1, block end freq_av, print threshold 100 freq_av.
void init_averages(state *s);
// One averaging update at the current step.
void update_averages(state *s);
// One line of averages to an open table, flushed.
void print_total_averages(FILE *f, state *s);

// The averages section of the state file: three schedule doubles, then the seventeen rings.
// The writers return false when a write failed; the readers return false on a short read or
// a ring index outside 0..9.
bool write_averages(FILE *f, const state *s);
bool read_averages(FILE *f, state *s);
bool write_blockav(const blockav *b, FILE *f);
bool read_blockav(blockav *b, FILE *f);

void init_av(av *a);
void add_to_av(av *a, double x);
void add_av(av *a, const av *b);
// Mean sum/n and sigma sqrt|sumsq/n - mean^2|.
void calc_av(const av *a, double *mean, double *sigma);
void blockav_add_to_av(blockav *b, double x);
void blockav_next_block(blockav *b);
// Over all ten blocks: N = sum n, mean, sigma.
void blockav_get_av(const blockav *b, double *mean, double *sigma, double *n);
