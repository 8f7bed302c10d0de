// Temperature exchange between replicas: the temperature list and the decisions that process 0
// takes, kept apart from the message passing so that they run and test in one process.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "state.h"

// Reads one temperature in K per line into *temperature, as many as the file holds, in file
// order; stops at the end of the file or at the first line that is empty once cut at its first
// tab, carriage return or line feed and trimmed of blanks. Logs every value. Ends the run when
// the file cannot be opened or a line holds no positive temperature.
void load_temperature_list(const char *fname, std::vector<double> *temperature);

// The seed of a new replica run: seed times (rank + 1), formed in 64 bits; a product outside the
// generator's range is reduced modulo its first modulus, so every rank still has its own seed.
int32_t remc_seed(int32_t seed, int32_t rank);

// Puts the process at its replica temperature T: "T", T0, beta and the volume-move factor NkT.
void remc_set_temperature(state *s, double T);

// The energy a process contributes to an exchange: the running total of a Monte Carlo replica;
// Epot plus the kinetic energy of the current velocities for an MD replica.
double remc_energy(const state *s);

// One exchange round over n replicas. map[j] is the index of the temperature that process j runs
// at (a permutation of 0 .. n-1), E[j] the energy of process j, temperature[k] temperature k in K.
// For n > 2 the first draw(s) choose whether the pairs start at index 0 or 1; then each neighbour
// pair (i, i+1) of temperature indices takes one draw and swaps with the Metropolis probability.
// Swaps are written into map; tried and accepted count the pairs.
void remc_exchange(int32_t n, int32_t *map, const double *E, const double *temperature,
                   const std::function<double()> &draw, int64_t *tried, int64_t *accepted);

// A continued run rebuilds the map from the temperatures the processes were saved at:
// map[j] = d where temperature d (d < n) equals saved_T[j] exactly, logging each match. Returns 1
// when the result is a permutation of 0 .. n-1, otherwise 0 (a saved temperature matches none of
// the list, or two processes claim the same one).
int remc_restart_map(int32_t n, const double *temperature, const double *saved_T, int32_t *map);

// Sorts the frames of the per-replica trajectories "./<T>/movie.xyz" by temperature into
// "./<T>/movie<T>.xyz", for every temperature T of "remc_temperature.dat": frame k of every input
// is read in list order and goes to the output of the temperature stored in it.
void generate_xyz_remc();
