// Histogram records of the analysis commands: a one-dimensional free-energy histogram that also
// collects the energies falling into each bin, a two-dimensional count histogram with its
// free-energy grid, a plain weighted value histogram, and the sample series the free-energy
// tables are built from; with the small operations on them.
//
// Bins: a range [min, max) of width w has floor((max - min)/w) bins, a quotient within 1e-9
// (relative) of a whole number counting as that number, so that 1.0 to 1.2 by 0.01 has 20 bins
// and not 19 from rounding. A range without a single bin ends the process with status 1. A value
// goes to bin floor((x - min)/w); values below the first edge count in the first bin and values
// at or beyond the last edge in the last; a value that is not a number ends the process with
// status 1. Records are allocated by their init operation and kept until the process ends.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state.h"

struct histogram_bin {
    int32_t count;
    double left; // left edge: min + i width
    double E;    // sum of the sample energies; their mean after histogram_calc_G
    double E2;   // sum of the squared energies; their mean after histogram_calc_G
    double sigma;
    double TdS;
    double G;
};

struct histogram {
    histogram_bin *bins;
    int32_t nbins;
    int32_t total;
    double min, max, width;
};

struct histogram2D {
    int32_t *counts; // cell (ix, iy) is element ix * ny + iy
    int32_t nx, ny;
    int32_t total;
    double xmin, xmax, dx;
    double ymin, ymax, dy;
    double *G;
};

struct hist1_bin {
    double count;
    double left;
    double weight; // sum of the weights of its values
};

struct hist1 {
    hist1_bin *bins;
    int32_t nbins;
    double total;
    double min, max, width;
};

struct dg_sample {
    double value;  // the binned coordinate (depth, RMSD, helicity, ...)
    double energy; // energy of the frame the sample comes from
    int64_t step;
};

struct dg_series {
    dg_sample *samples;
    int32_t n;
    ::histogram *hist; // made and filled by the free-energy table writer
};

struct dg_series2D {
    double *x;
    double *y;
    double *step;
    int32_t n;
};

// Number of bins of [min, max) with width w; a range without a bin, or with more bins than a
// 32-bit count holds, ends the process with status 1 (the message names `who`).
int32_t count_bins(double min, double max, double width, const char *who);
// Bin of x among n bins from min by width, clamped to the first and last bin.
int32_t get_bin_index(double x, double min, double width, int32_t n);

histogram *init_histogram(double min, double max, double width);
histogram2D *init_histogram2D(double xmin, double xmax, double dx, double ymin, double ymax,
                              double dy);
void init_hist1(hist1 **h, double min, double max, double width);

// One sample: count + 1, energy sum + E, energy-square sum + E^2, total + 1.
void add_point_to_histogram(histogram *h, double x, double E);
void add_point_to_histogram2D(histogram2D *h, double x, double y);
// a.total += b.total and the bin counts; the energy sums are not added.
void add_histograms(histogram *a, const histogram *b);
// Total and counts := 0; the energy sums stay.
void zero_histogram(histogram *h);
// For every filled bin: G = -kb T ln(n/N) shifted so that the smallest is 0, the energy mean and
// mean square in place of the sums, sigma, and T dS = (<E> - the smallest <E>) - G. Empty bins
// are left alone. Call once, after the last sample.
void histogram_calc_G(histogram *h, double T);
// G = -kb T ln(n/N) of every filled cell, shifted so that the smallest is 0; empty cells keep 0.
void histogram2D_calc_G(histogram2D *h, double T);
// When both bins are filled: *s += (a.G - b.G)^2, *n += 1.
void add_to_sigma_bin_diff(const histogram_bin *a, const histogram_bin *b, double *s, int32_t *n);
// sqrt(|Q/n - (S/n)^2|) of an accumulated triple (n, S = sum, Q = sum of squares).
double get_sigma(const av *a);
// Logarithmically spaced lines "%12.0f  %12.0f % 15.4f% 11.4f\n": the step of the sample that
// closes the line, then the number, mean and standard deviation of the values of the last ten
// print intervals (the last decade of steps once the steps pass 100000, where the thresholds
// are 100000 10^(k/10)). Before the first threshold only the last sample writes a line.
void print_average_log10(FILE *f, const dg_series *series);
// out[0] = 0, out[i] = sum over j < i of (f[j] + f[j+1]) h / 2.
void trapezoid_integrate(const double *f, double *out, int32_t n, double h);
// *out = f[0]/2 + f[1] + ... + f[n-1] (0.5 f[0] alone when n is 1, 0 when n < 1).
void trapezoid_integrate_(const double *f, int32_t n, double *out);
