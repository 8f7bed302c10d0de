// Packed exclusion factors: per residue and per linked residue pair, four-lane float groups
// in the order in which the packed kernels walk atoms against blocks of four atoms.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"
#include "state.h"

// Weights of the descreening sums for 1-2 and 1-3 pairs (P2/P4 and P3/P4 as floats).
constexpr float NB123_FLEX_12 = 0.921f / 15.236f;
constexpr float NB123_FLEX_13 = 6.211f / 15.236f;

void build_res_nb123_sse(state *s);
float *build_nb123sse_from_nb123_self(res *r, const uint8_t *nb123, int32_t flex);
// a must come before b in the residue array.
float *build_nb123sse_from_nb123(res *a, res *b, const uint8_t *nb123, int32_t flex);
void set_123_sse(float **cursor, int32_t code);
void set_123flex_sse(float **cursor, int32_t code);
void print_res_nb123_sse(const char *filename, state *s);

// Float counts: allocated for a residue's own array, and filled for a pair array.
int32_t nb123_sse_self_size(int32_t n, int32_t flex);
int32_t nb123_sse_pair_filled(int32_t na, int32_t nb, int32_t flex);
