// Replica exchange over the message-passing layer, one process per replica.
#pragma once

#include "state.h"

// Start of a message-passing program, before anything is read or written: brings the layer up,
// moves each process into "rep<rank>" below the start directory when that exists, refuses (status
// 1) a run of two or more processes of which two share a working directory, and makes every
// later end of a process other than the orderly finalisation end all processes.
void remc_start(int *argc, char ***argv);
// Finalises the layer unless that has happened already.
void remc_finish();

void remc(int argc, char **argv, state *s);
