// Checked writes of output files: a write, flush or close that fails ends the run with a
// message naming the file, so that no table is silently cut short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "state.h"

// Flushes the stream; ends the run when the flush or any earlier write to it failed.
void flush_or_die(FILE *f, const char *filename);
// Closes the stream; ends the run when the close or any earlier write to it failed.
void close_or_die(FILE *f, const char *filename);
// The file name of one of the state's open output streams, for messages.
const char *output_stream_name(const state *s, const FILE *f);
// flush_or_die on one of the state's open output streams.
void flush_table(const state *s, FILE *f);

// A cut of an output file that a continued run makes once every file it continues has been
// checked: the file is cut to `length` bytes (-1: it stays whole) and `note` is logged.
struct output_cut {
    std::string filename;
    int64_t length = -1;
    std::string note;
};
// Makes the cut; a file that cannot be cut ends the run.
void apply_output_cut(const output_cut &cut);
