// Replica exchange over the message-passing layer, one process per replica.
#pragma once

#include <string>

#include "state.h"

// Start of a message-passing program, before anything is read or written: brings the layer up,
// moves each process into "rep<rank>" below the start directory when that exists, refuses (status
// 1) a run of two or more processes of which two share a working directory, and makes every
// later end of a process other than the orderly finalisation end all processes.
void remc_start(int *argc, char ***argv);
// Finalises the layer unless that has happened already.
void remc_finish();

// Which restart file this process continues from, on every process of a message-passing
// program (all take part, whatever their mode and arguments), before the system is loaded.
// When every process continues a replica (continuing: no argument), some replica has its
// restart file, and all hold one step in their restart files or in whole copies that a stop
// left before they were put in place (state_copy_name), the newest such step is chosen: the
// name of this process's file of it, and a log line that says so. "" otherwise: the process
// takes its restart file, if any, as a single run does.
std::string remc_restart_file(const state *s, bool continuing);

// Writes the restart file of a replica at its step: all replicas write their copies whole, wait
// for each other, and only then put them in place, so that a stop at any moment leaves a step
// that all hold.
void remc_save_restart(state *s);

// After the start-up and before any output is opened, on every process of a message-passing
// program of two or more processes. When some process runs replica exchange, all must run the
// same mode, and the replicas must agree on their system, start step, "max_steps",
// "freq_remc_swap", "freq_state_restart_out" and the first n temperatures of remc_temperature.dat:
// the replicas exchange in lockstep, and one that disagrees would leave the others waiting for ever
// or exchange nonsense. Otherwise every process ends with status 1, the message (naming each
// replica and what differs) in its log and, once, on standard error. Processes that all run modes
// without exchange go on.
void remc_check_replicas(const state *s);

// Replica exchange over all processes. A continuation that is already at "max_steps" says so
// on standard output and in the log and simulates nothing.
void remc(int argc, char **argv, state *s);
