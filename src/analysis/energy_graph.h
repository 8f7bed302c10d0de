// Energies along a stored trajectory: the stored energies as an energy table ("energy"), the
// energies recomputed frame by frame ("energy_recalc"), the distribution of one energy term
// ("e_hist"), and "temperature", which does nothing.
//
// The energy table has the layout of "E.dat": the MD form (step, time in ns, E, Ekin, Epot, ...)
// with time_stepping 1, the Monte Carlo form (step, E, ...) otherwise.
#pragma once

#include "state.h"

// Frames 0, stride, 2 stride, ...: the values stored in each frame as one line of an MD-form
// table. Leaves time_stepping at 1 and the table open as the state's file_E.
int calc_E_graph(state *s, const char *trajectory, const char *table, int stride);
// The same frames with every energy recomputed from the positions by the Monte Carlo energy
// model (internal coordinates, pair list, all terms; in the Monte Carlo form also the intra- and
// intermolecular sums from the pair list), in the form time_stepping selects.
int calc_E_graph_recalc(state *s, const char *trajectory, const char *table, int stride);
// Histogram of one energy term over the frames from floor(0.1 frames) on: term "dih" Edihedral,
// "bnd" Ebond, "ang" Eangle, "nb" Ecoul + Evdw + Ecut, "pot" Epot. Writes "%14.5f %15.8f\n"
// (left edge, fraction of the values) per bin, and the mean and standard deviation on standard
// output. An unknown term, a range without a bin or a trajectory without a frame to count end
// the process with status 1 before the output is created.
int calc_energy_histograms(state *s, const char *trajectory, const char *output, double min,
                           double max, double width, const char *term);
// The value of an e_hist term in the state; false for a word that names no term.
bool get_energy_term(const state *s, const char *term, double *value);
