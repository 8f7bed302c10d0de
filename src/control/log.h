// The run log "log.txt", timed milestones, fatal exits and the progress line.
#pragma once

#include <cstdio>

#include "state.h"

extern FILE *logfile;

void print_log_init(const char *filename);
void print_log_dt(state *s, const char *message);
void print_zelko_revision_prompt();
void print_time(state *s);

// Shortest run time that a speed is computed over [s].
constexpr double MIN_RUN_SECS = 1e-6;
// Seconds from one reading of the run clock to a later one.
double seconds_between(run_clock::time_point from, run_clock::time_point to);
// The seconds since the run mode started and the steps per second since then, into `run_secs`
// and `speed` (the progress line and the run summary).
void measure_speed(state *s);

// Writes the formatted message to the log and to standard error (once when both are the same
// file) and ends the process with status 1.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same, and the message also goes to standard output (failures to create files, out of
// memory); a destination shared by two of the streams gets it once.
[[noreturn]] void fatal_stdout(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Flushes the log; a log that cannot be written ends the run (message on standard error).
void flush_log();
// Writes a warning to the log and to standard error (once when both are the same file); the
// run goes on.
void log_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends a formatted message to the log when one is open.
void log_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes a formatted report to standard output, on a line of its own after the progress line,
// and to the log (once when both are the same file).
void report_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Local time in the 24-character ctime form without its newline; empty when t cannot be
// represented.
void format_ctime(time_t t, char out[32]);
// The estimate part of the progress line.
void format_time_estimate(state *s, double remaining, time_t now, char *out, size_t size);
