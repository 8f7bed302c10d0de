// Operations on value series shared by the analysis commands: the weighted value histogram
// fill, mean and spread of an array or of an accumulated triple (n, sum, sum of squares), two
// autocorrelation functions of a scalar series, and the analysis table of three values per
// step (the state's file_value).
#pragma once

#include <cstdint>

#include "analysis/histogram.h"
#include "state.h"

// Bin floor((x - min)/width), clamped to the first and last bin: count + 1, weight sum + w,
// total + 1.
void add_to_hist1(hist1 *h, double x, double w);
// S/n and Q/n - (S/n)^2 (no absolute value) of an accumulated triple; 0 for n = 0.
double get_av(const av *a);
double get_variance(const av *a);
// mean = sum/n, spread = sqrt(|sum of squares/n - mean^2|); both 0 for n < 1.
void calc_array_av_sig(const double *v, int32_t n, double *mean, double *spread);
// Normalised autocorrelation: with n <= 9 values no lags (*acf = nullptr, *m = 0); otherwise
// m = floor(0.8 n) lags, acf[i] = sum_t (v[t+i] - mean)(v[t] - mean) / sum_t (v[t] - mean)^2
// over the same n - i origins t, so acf[0] = 1. Where the denominator is 0 (a constant stretch)
// the lag is taken as fully correlated, 1. The array is the caller's (malloc'd).
void calc_acf(const double *v, int32_t n, double **acf, int32_t *m);
// Autocovariance per lag divided by the standard deviation of the whole series, m lags
// (*acf = nullptr for m < 1): acf[l] = (sum_t (v[t] - mean)(v[t+l] - mean) / (n - l)) / sigma,
// so acf[0] = sigma. A constant series (sigma 0) gives 0 at every lag; lags at or beyond n
// have no origin and give 0.
void calc_acf2(const double *v, int32_t n, double **acf, int32_t m);
// Creates the analysis table with its first line ("        Step         Time/ns        x\n"
// with time_stepping 1, "    MCstep         x\n" otherwise).
void print_value_init(const char *filename, state *s);
// One line: the step (and with time_stepping 1 the time in ns), then x1, x2, x3; flushed.
void print_value(state *s, double x1, double x2, double x3);
