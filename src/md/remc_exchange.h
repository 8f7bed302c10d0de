// Temperature exchange between replicas: the temperature list and the decisions that process 0
// takes, kept apart from the message passing so that they run and test in one process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "state.h"

// Reads one temperature in K per line into *temperature, as many as the file holds, in file
// order; stops at the end of the file or at the first line that is empty once cut at its first
// tab, carriage return or line feed and trimmed of blanks. Logs every value unless quiet.
// A line's number is read as "%lf" reads it; what follows it after a blank is not read ("300 K"
// is 300). Returns "" when the list is read, otherwise the reason (naming the file and the
// line) and an empty list: the file cannot be opened, a line does not start with a positive
// number followed by its end or a blank ("330,5" and "300K" are not 330 and 300), or it repeats
// a temperature of an earlier line.
std::string read_temperature_list(const char *fname, std::vector<double> *temperature,
                                  bool quiet = false);
// read_temperature_list; a reason ends the run with it.
void load_temperature_list(const char *fname, std::vector<double> *temperature, bool quiet = false);

// The seed of a new replica run: seed times (rank + 1), formed in 64 bits; a product outside the
// generator's range is reduced modulo its first modulus, so every rank still has its own seed.
// Seed 0 and seed -2147483563, whose stream is that of -1, give the seeds of -1.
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

// The restart file of every replica, and what a stop can leave of a write of it: the replicas
// write their copies (state_copy_name) whole, wait for each other, and only then put them in
// place, so that at every moment all replicas hold one step, in place or in a whole copy.
constexpr const char *REMC_RESTART_FILE = "system_restart";

// What a replica's directory holds for a continuation: whether it has a restart file, the step
// of the restart file and of its copy (-1: none, or not a whole state).
struct remc_restart_held {
    int64_t has_restart;
    int64_t restart_step;
    int64_t copy_step;
};

// The step a continuation of n replicas goes on from: the newest step that every replica holds
// in its restart file or in a whole copy of it. -1 when no replica has a restart file (the run
// starts anew) or no step is held by all (the replicas' start check then refuses the run).
int64_t remc_common_restart_step(int32_t n, const remc_restart_held *held);

// The file this replica continues from at the common step: the restart file when it holds the
// step, otherwise its copy.
std::string remc_restart_source(const remc_restart_held &held, int64_t step);

// The log line that says which file of the common step the replica continues from; for its
// copy, also what its restart file holds (another step, no whole state, or there is none).
std::string remc_restart_choice(const remc_restart_held &held, int64_t step);

// Renames the replica's whole copy of the restart of the step over its restart file. A rename
// that fails ends the run and keeps the copy: every replica holds the step by then, in place or
// in its copy, so a continuation goes on from it.
void remc_put_restart_in_place(int64_t step);

// After the checks of every replica have passed and before its first step: a replica
// that continues from the copy of its restart file (input_file) puts it in place as the restart
// file, and a copy of a later step, or one cut short, is removed. Either would otherwise stand
// beside the restart files of the run that goes on: a later write of the copy would replace the
// step that the other replicas continue from, and a copy of the abandoned later step could be
// taken together with theirs. The log says what was done.
void remc_settle_restart(state *s);

// Room for the control-file settings that a replica states (remc_describe_replica).
constexpr int32_t REMC_MAX_SETTINGS = 64;

// What a replica states about its run at the start of replica exchange. The replicas exchange
// in lockstep, one collective call per exchange, so they must agree on all of it: a replica
// that stops earlier, exchanges at other steps or continues from another step leaves the
// others waiting for ever, and replicas of other systems, geometries, energy functions,
// ensembles or temperature lists exchange nonsense (the exchange test assumes that all sample
// the equilibrium distribution of one energy function). How a replica samples that
// distribution (move sizes and probabilities, collision settings) is not stated. Plain 64-bit
// fields, so that the record travels as bytes between processes of one program.
struct remc_replica {
    int64_t time_stepping;  // 0 Monte Carlo replicas, 1 MD replicas
    int64_t new_run;        // 1 a new run, 0 a continuation from system_restart
    int64_t step;           // the step the run starts from
    int64_t max_steps;      // "max_steps"
    int64_t freq_remc_swap; // "freq_remc_swap"
    // "freq_state_restart_out": the replicas wait for each other at every restart write
    int64_t freq_state_restart_out;
    int64_t natoms, nres, nmol;
    uint64_t system_hash;  // atom names, type numbers and residue names in atom order
    int64_t ntemperatures; // temperatures read from remc_temperature.dat
    // The force-field parameters of every atom (charge, Lennard-Jones, mass, Born radius and
    // charge), bond, angle and dihedral with its atoms, and the rigid, cyclic and fixed flags of
    // molecules and residues: what oplsaa_forcefield.dat, zelko_protein_database.dat and the
    // structure's tags made of the system.
    uint64_t parameter_hash;
    // The bond lengths and angles of the zelko_protein_database.dat entries that a new run built
    // its residues from (Monte Carlo never moves the main-chain bond lengths); a continuation is
    // built from its state file and states none.
    uint64_t geometry_hash;
    double box[3]; // box edges (A) of a periodic box of fixed volume; NaN otherwise
    // The settings that define the energy function and, for MD replicas, the ensemble, in the
    // order of the program's list; NaN where a setting does not apply (the cut-off without
    // "use_cutoff", the coupling time of another thermostat).
    double setting[REMC_MAX_SETTINGS];
};

// The record of this process: its mode ("mode" REMD simulation: MD replicas), the state's run,
// system, parameters and settings, and the number of temperatures read.
remc_replica remc_describe_replica(const state *s, size_t ntemperatures);

// Compares the n replicas (rank r works in "rep<r>"). temperature holds n rows of n values, row r
// the first n temperatures of replica r's list. Returns "" when all agree, otherwise a message
// with one line for each thing they disagree on, naming the groups of replicas that agree on it
// and the value of each group.
std::string remc_compare_replicas(int32_t n, const remc_replica *replica,
                                  const double *temperature);

// The log line of a process whose temperature an exchange at the step changed, from T_old to
// T_new (K): "REMC: exchange at step S: T = T_old K -> T_new K\n", each temperature in the
// shortest form that reads back to its value. The frames up to step S belong to T_old, those
// after it to T_new.
std::string remc_exchange_log_line(int64_t step, double T_old, double T_new);

// Sorts the frames of the per-replica trajectories "./<T>/movie.xyz" by temperature into
// "./<T>/movie<T>.xyz", for every temperature T of "remc_temperature.dat": frame k of every input
// is read in list order and goes to the output of the temperature stored in it.
void generate_xyz_remc();
