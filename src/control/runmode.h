// The start-up stages of a run and the run-mode dispatch.
#pragma once

#include "state.h"

// The message-passing replica-exchange driver; absent in the programs without it.
using remc_driver = void (*)(int argc, char **argv, state *s);

// Applies a program's command line to the control-file values just read.
using command_line_fn = void (*)(int argc, char **argv, state *s);

// Globals, tolerances and the records that exist before the log is opened.
void startup_globals(state *s);
// Whether the working directory holds the restart file (a dangling link counts); ends the run
// naming the file and the cause when it holds one that cannot be read.
bool restart_file_found(const char *filename);
// Loads (or reloads) the molecular system according to the input type.
void startup_load_system(state *s);
// A continuation (after startup_load_system): applies the control file's temperature,
// pressure and, for a system built from a sequence, its box switches; reports on standard
// output and in the log the step and every setting not used as the control file gives it.
void continue_saved_run(state *s, const state *file_values);
// What the start-up checks: a run checks the settings of its mode as well; the analysis program,
// which runs no mode, only those that build the system it reads.
enum class startup_checks { system_only, with_run_mode };
// Beta, the cut-off record and the checks of the settings; echoes the control file to the log.
void startup_derive_settings(state *s, startup_checks checks);
// Force field, lists, conformation and the energy machinery of a loaded system.
void startup_build_system(state *s);
// The start-up after the log is open: reads "zelko_input.txt", applies the command line (when
// apply is not null), fixes the thread count, loads the system, derives the cut-off, checks and
// echoes the input, and builds the system. Creates no output file of a run.
void startup_system(state *s, int argc, char **argv, command_line_fn apply, startup_checks checks);
// Runs the mode named in the control file; returns the exit status.
int run_mode(int argc, char **argv, state *s, remc_driver remc);
// 1 when the text names a run mode ("transrot scan" by its first 13 characters).
int is_run_mode(const char *mode);
// 1 for the modes that integrate in time with the MD time step.
int is_time_stepping_mode(const char *mode);
// 1 for the modes that build the neighbour lists of dynamics (and so the twin-range lists):
// "MD simulation", "REMD simulation", "minimize".
int is_md_list_mode(const char *mode);
// 1 for the replica-exchange modes ("REMC simulation", "REMD simulation").
int is_replica_mode(const char *mode);
// Ends the run when "mode" names no run mode; an empty mode passes (the set-up runs alone).
void check_run_mode(const state *s);
// Sets the sixteen consistency-check tolerances to their defaults.
void set_check_tolerances(state *s);
