// Checked writes of output files: a write, flush or close that fails ends the run with a
// message naming the file, so that no table is silently cut short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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

// What a writer prints to a stream, kept in memory (to compare it or sum it before anything is
// written to a file); running out of memory ends the run.
std::string written_text(const std::function<void(FILE *)> &write);

// Why the existing file cannot be opened for reading (write false), or for reading and writing
// without being created or cut (write true): "it is a directory", "it is a link to a file that does
// not exist", "it is not a regular file" or the system's reason; an empty text when it can. The
// file is not changed.
std::string file_access_problem(const char *filename, bool write);
// Creates the file for binary writing as a new file: an entry of that name left in the
// directory (a file of an earlier crash, or a link planted there) is removed first, and the
// file is created exclusively, never through a link. Returns null with errno set on failure.
FILE *create_new_file(const char *filename);

// A cut of an output file that a continued run makes once every file it continues has been
// checked: the file is cut to `length` bytes (-1: it stays whole) and `note` is logged.
struct output_cut {
    std::string filename;
    int64_t length = -1;
    std::string note;
    // The records (rows, frames) that stay: their number (-1: not counted), the step of the
    // last one and the steps between the last two (0: fewer than two).
    int64_t kept = -1;
    int64_t last_step = 0;
    int64_t spacing = 0;
    // A text table's last kept row whose step is the saved step, without its line end; empty
    // when no row holds that step.
    std::string row_at_step{};
};
// Makes the cut; a file that cannot be cut ends the run.
void apply_output_cut(const output_cut &cut);
// The steps of the records (rows, frames, states) of an output file that a continued run will
// cut, in file order. The writers append records of growing steps, so a step below the one of
// the record before is damage, wherever it stands: the cut after the saved step would fall at a
// damaged step field and drop every later record.
struct step_order {
    explicit step_order(const char *name) : filename(name) {}
    const char *filename;
    bool any = false;
    double last = 0;
    std::string last_where;
    // Takes the step of the next record, which `where` names ("line 12"); ends the run through
    // refuse_continued_output when it is below the step of the record before. `f` is closed
    // first.
    void next(FILE *f, double step, const std::string &where);
};

// Ends the run when the part of an output file that a continued run would keep and append to
// is damaged or foreign: `what` says where and why. Called while planning, before any file
// has been changed.
[[noreturn]] void refuse_continued_output(const char *filename, const std::string &what);
