// The per-step output schedule and the tables it writes: "E.dat", "dE.dat", "NPT.dat",
// "av.dat", "av_vs_step.dat", the trajectories, state files and the progress line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "state.h"

void print_step_output(state *s);
void calc_output_variables(state *s);
void print_E(state *s, FILE *f);
void print_dE(state *s);
void print_NPT(state *s);
void print_av(state *s);
void print_init(state *s);
// The checks that print_init makes of a continued run's files before it cuts any, changing
// nothing: a check that fails ends the run. The replicas of an exchange run make them all before
// any of them changes a file.
void check_continued_outputs(state *s);
// What a new run does first in print_init: each file of an earlier run that a later
// continuation would take as this run's (the restart file; a continued file that this run does
// not write; for a replica, also the copy of its restart file) is moved to NAME.old, or
// NAME.old.N, one number for all. A move that fails puts back the others and ends the run.
// Once done, a further call finds nothing to move.
void move_earlier_run_aside(const state *s);
void print_E_init(const char *filename, state *s);
void print_dE_init(const char *filename, state *s);
void print_NPT_init(const char *filename, state *s);
void print_av_init(const char *filename, state *s);
void print_movie_init(const char *filename, state *s);
void print_timestep_column_title(FILE *f, int time_stepping);
void print_av_title(FILE *f, state *s);
void print_timestep_column(FILE *f, state *s);
void close_files(state *s);
// A file that a run writes in its working directory (docs/files.md lists them).
struct run_file {
    const char *name; // the name, or for a family of names its pattern (fnmatch)
    const char *kind; // what the run keeps there, for messages
    // What a continued run does with it: nothing; cuts it after the saved step and appends to it
    // (it must be there); or the same, creating it when it is not there. It does so while
    // `interval` is positive, or always when the file has no interval.
    enum { untouched, continued, continued_or_created } continuation;
    int64_t state::*interval;
    // A new run moves a file of this name that an earlier run left aside (moved_aside_name), so
    // that no later continuation takes it for its own: a continued file when this run does not
    // write it itself, the restart file always.
    bool moved_aside;
};
// The one list of the files a run writes, in the order a new run moves them aside.
// clang-format off
inline constexpr run_file RUN_FILES[] = {
    {"system_restart", "the restart file system_restart", run_file::untouched, nullptr, true},
    {"E.dat", "the energy table E.dat", run_file::continued, &state::freq_E_out, true},
    {"NPT.dat", "the temperature and pressure table NPT.dat", run_file::continued, &state::freq_E_out, true},
    {"dE.dat", "the move table dE.dat", run_file::continued, &state::freq_dE_out, true},
    {"av_vs_step.dat", "the averages by step av_vs_step.dat", run_file::continued_or_created, nullptr, false},
    {"movie.pdb", "the PDB movie movie.pdb", run_file::continued, &state::freq_pdb_out, true},
    {"movie.xyz", "the trajectory movie.xyz", run_file::continued, &state::freq_xyz_out, true},
    {"system", "the state file system", run_file::continued_or_created, &state::freq_state_out, true},
    {"av.dat", "the averages av.dat", run_file::untouched, nullptr, false},
    {"E_table.dat", "the energy table of given structures E_table.dat", run_file::untouched, nullptr, false},
    {"errors_E.dat", "the consistency-check table errors_E.dat", run_file::untouched, nullptr, false},
    {"output.dat", "the run summary output.dat", run_file::untouched, nullptr, false},
    {"last.xyz", "the latest frame last.xyz", run_file::untouched, nullptr, false},
    {"structure_initial.pdb", "the start structure structure_initial.pdb", run_file::untouched, nullptr, false},
    {"structure_last.pdb", "the latest structure structure_last.pdb", run_file::untouched, nullptr, false},
    {"structure_check.pdb", "the structure of a failed check structure_check.pdb", run_file::untouched, nullptr, false},
    {"system_check", "the state of a failed check system_check", run_file::untouched, nullptr, false},
    // the restart file's temporary copy, and any other name that begins like it
    {"system_restart*", "the restart file (system_restart...)", run_file::untouched, nullptr, false},
    {"sys[0-9]*.z", "a z-matrix snapshot (sys<step>.z)", run_file::untouched, nullptr, false},
    {"sys[0-9]*.pdb", "a structure snapshot (sys<step>.pdb)", run_file::untouched, nullptr, false},
    {"state_[0-9]*_[0-9]*.dat", "a constraint-failure dump (state_<step>_<stage>.dat)", run_file::untouched, nullptr, false},
    {"structure_[0-9]*_[0-9]*.pdb", "a constraint-failure structure (structure_<step>_<stage>.pdb)", run_file::untouched, nullptr, false},
    {"out_*.dat", "a debug dump (out_*.dat)", run_file::untouched, nullptr, false},
    {"out_check_structure.pdb", "the debug structure out_check_structure.pdb", run_file::untouched, nullptr, false},
    {"debug_volume_move.dat", "the debug dump debug_volume_move.dat", run_file::untouched, nullptr, false},
    {"e_z.dat", "the transrot scan profiles e_z.dat", run_file::untouched, nullptr, false},
    {"e_z_*.dat", "a transrot scan table (e_z_NAME.dat)", run_file::untouched, nullptr, false},
    {"*_global_min.pdb", "the transrot scan structure (NAME_global_min.pdb)", run_file::untouched, nullptr, false},
    {"log.txt", "the log log.txt", run_file::untouched, nullptr, false},
    {"zelko.lock", "the lock of the working directory zelko.lock", run_file::untouched, nullptr, false},
};
// clang-format on
// Whether the run writes the file (a continued run: cuts or appends to it) under these settings.
bool run_writes(const run_file &f, const state *s);
// The name under which a new run keeps the file of an earlier run that it moves aside: NAME.old
// for the first, then NAME.old.2, NAME.old.3, ... (`number` 1, 2, 3, ...), so that no earlier
// one is replaced.
std::string moved_aside_name(const char *name, int number);
// Whether the name is one that moved_aside_name gives to a file that a new run moves aside.
bool is_moved_aside_name(const char *name);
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
// True when the state of the step is saved ("system" or "system_restart").
bool state_saved_at(const state *s, int64_t step);
