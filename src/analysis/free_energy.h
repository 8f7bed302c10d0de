// Free-energy tables of sample series: the profile with its convergence over the course of the
// series (shared by the profile commands: helicity, depth), the profile of one series, and the
// surface over two coordinates. G = -kb T ln(n/N) in kcal/mol.
#pragma once

#include <cstdint>

#include "analysis/histogram.h"

// Bins every sample of the nseries series into one pooled histogram (min, max, width; values
// outside count in the first or last bin) and writes:
// - `sigma_file`: per block of 100 sample indices of the longest series, the step of the
//   block's first sample, the spread sqrt(mean (G_block - G_pooled)^2) over the bins filled in
//   both (0 when none), and the fraction of every bin, where the block histogram holds every
//   sample of every series up to the end of the block;
// - `dg_file`: per bin its left edge and pooled count, then for a filled bin G (relative to the
//   most populated bin), the spread of the series' own G around it, the mean energy, T dS and
//   the standard deviation of the energy (50 blanks for an empty bin), then per series the
//   percentage of its samples in the bin (0.0 for a series without samples).
// G = -kb T ln(n/N). Each series keeps its own histogram (series[i].hist).
void calc_spread_hist_and_DG(dg_series *series, int32_t nseries, double min, double max,
                             double width, const char *sigma_file, const char *dg_file, double T);

// One series in one histogram (min, max, width): per bin its left edge and count, then for a
// filled bin G (relative to the most populated bin), the mean energy and the standard deviation
// of the energy, 50 blanks for an empty bin. First line
// "      bin         p        dG       dE       sigE  n=%d\n" with the number of samples.
void calc_spread_hist_and_DG_singletraj(const dg_series *series, double min, double max,
                                        double width, const char *dg_file, double T);
// Every sample (x, y) of the nseries series in one two-dimensional histogram: one line
// "% 8.4f% 8.4f% 8.4f\n" per filled cell (x outer, y inner) with the lower corner of the cell
// and its G relative to the most populated cell. First line "%8s%8s%8s\n" with the two labels
// and "deltaG".
void calc_spread_hist2D_and_DG2(const dg_series2D *series, int32_t nseries, double xmin,
                                double xmax, double dx, double ymin, double ymax, double dy,
                                const char *dg_file, double T, const char *xlabel,
                                const char *ylabel);
