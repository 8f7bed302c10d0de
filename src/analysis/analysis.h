// The analysis entry: one command word and its arguments, run on the system that the start-up
// has built (the program zelko_analysis does that and then calls `analysis`).
//
// The argument vector: position 0 is not read, position 1 is the command word, position 2 is
// read only by "convert_pdb_xyz", positions 3 and up are the command's arguments. Each command
// names the positions it reads, in order, in its row of the command table (analysis_commands.cpp);
// the user's command line fills exactly those positions, so nobody types a placeholder for a
// position a command does not read (map_analysis_command_line).
//
// Before a command runs, its arguments are counted, converted and checked: a missing or extra
// argument, one that does not convert wholly, or values the command's check refuses, print the
// command's usage and end with status 1. So does an output argument that names a file the
// start-up has read (the control file, the structure, the residue database, the force field)
// or the log.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state.h"

// How an argument is converted.
enum analysis_form : int32_t {
    ARG_STRING,      // the text as given (a file name); not empty
    ARG_WORD,        // one word without blanks, at most 299 characters
    ARG_INT,         // a whole number (32-bit)
    ARG_COUNT,       // a whole number of at least 1 (strides)
    ARG_INDEX,       // a whole number of at least 0 (frame indices)
    ARG_REAL,        // a finite number
    ARG_CHAR,        // exactly one character
    ARG_SELECTION,   // "backbone" (the atoms named CA) or "all" (every atom)
    ARG_OUTPUT,      // the name of a file the command writes; not empty
    ARG_OUTPUT_WORD, // the name of a file the command writes, one word as ARG_WORD
};

constexpr int32_t ANALYSIS_MAX_ARGS = 16;
constexpr int32_t ANALYSIS_MAX_POSITION = 24;
constexpr int32_t ANALYSIS_WORD_LEN = 300;

struct analysis_arg {
    int32_t position; // index in the argument vector
    analysis_form form;
    const char *name;  // shown in the usage (upper case by convention)
    int32_t group = 0; // 0: required; k > 0: the k-th optional group (its arguments come
                       // together, the groups in order)
};

// The converted arguments of one call, by position.
struct analysis_values {
    int32_t argc;
    char **argv;
    int32_t given[ANALYSIS_MAX_POSITION];
    const char *str[ANALYSIS_MAX_POSITION]; // string and word arguments
    int32_t i[ANALYSIS_MAX_POSITION];       // whole numbers
    double d[ANALYSIS_MAX_POSITION];        // numbers
    char c[ANALYSIS_MAX_POSITION];          // characters
};

using analysis_handler = int (*)(state *s, const analysis_values *v);
// A check of converted arguments beyond their forms (a range, the order of two numbers): on
// refusal it writes the reason (starting with the command word) to err (size n) and returns 0.
using analysis_check = int32_t (*)(const analysis_values *v, char *err, size_t n);

struct analysis_command {
    const char *word;
    analysis_handler handler;
    analysis_arg args[ANALYSIS_MAX_ARGS]; // in the order the user types them; ends at name null
    const char *help;                     // what the command does and writes
    analysis_check check = nullptr;       // run after the conversion; nullptr: none
    // Name patterns (fnmatch) of the files the command writes under fixed names beside the
    // tables named by its arguments; an output argument may not take such a name.
    const char *fixed_outputs[4] = {};
};

// The command table in the order of testing, and its length.
extern const analysis_command analysis_commands[];
extern const int32_t analysis_command_count;

// The row of a command word (whole-word, byte-wise match), or nullptr.
const analysis_command *find_analysis_command(const char *word);
// Number of arguments of a row (required and optional).
int32_t analysis_arg_count(const analysis_command *c);

// Converts the arguments of a call and runs the row's check; on failure writes the reason to err
// (size n) and returns 0.
int32_t parse_analysis_args(const analysis_command *c, int32_t argc, char **argv,
                            analysis_values *v, char *err, size_t n);
// The user's arguments after the command word (user[0 .. nuser - 1]) placed at the positions the
// command reads; the other positions below the highest one filled get "". Fills out (room for
// ANALYSIS_MAX_POSITION elements; out[0] = program, out[1] = the word) and returns the count, or
// -1 with a reason in err when more arguments are given than the command takes.
int32_t map_analysis_command_line(const analysis_command *c, const char *program, int32_t nuser,
                                  char **user, char **out, char *err, size_t n);

// Ends the process with status 1 (with the command's usage) when an output argument of the call
// names the same file as an input of the run directory: "zelko_input.txt", the structure or
// state file of "input file", "zelko_protein_database.dat", "oplsaa_forcefield.dat", or the log
// "log.txt". Names are compared as files, so "./zelko_input.txt" or a link is refused too. So
// does an output whose file name is that of a file a run writes (run_output_kind), or of one the
// command writes under a fixed name, and two output arguments that name the same file.
void check_analysis_outputs(const state *s, const analysis_command *c, const analysis_values *v);

// "usage: zelko_analysis WORD ARG ... [OPTIONAL ...]" with the help text and the argument forms.
void print_analysis_usage(FILE *f, const analysis_command *c);
// Every command with its arguments.
void print_analysis_commands(FILE *f);

// The analysis banner "Zelko analyse BETA Rev. %s (%s)\n" on standard output.
void print_analyse_revision_prompt();

// Prepares the built system (fresh Monte Carlo pair list, x0 := positions) and runs the command
// named at position 1. Returns the handler's result; for a word that is not in the table
// nothing runs and the result is the sign of its comparison with "T1", the last word of the
// table (-1 before, +1 after). Arguments that do not convert, or that the row's check refuses,
// end the process with status 1.
int analysis(state *s, int argc, char **argv);
