// Checked writes of output files: a write, flush or close that fails ends the run with a
// message naming the file, so that no table is silently cut short.
#pragma once

#include <cstdio>

#include "state.h"

// Flushes the stream; ends the run when the flush or any earlier write to it failed.
void flush_or_die(FILE *f, const char *filename);
// Closes the stream; ends the run when the close or any earlier write to it failed.
void close_or_die(FILE *f, const char *filename);
// The file name of one of the state's open output streams, for messages.
const char *output_stream_name(const state *s, const FILE *f);
// flush_or_die on one of the state's open output streams.
void flush_table(const state *s, FILE *f);
