// The control file "zelko_input.txt": keywords, defaults, reader and writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "state.h"

// Sets every default, then applies the lines of the control file.
void load_input_file(const char *filename, state *s);
// Sets the defaults of every keyword (the first step of load_input_file).
void set_input_defaults(state *s);
// 1 when the two labels are equal once cut at CR/LF/TAB and stripped of every blank.
int compare_command(const char *line_label, const char *keyword_label);
// A label as messages and the documentation show it: without the blanks around it, and every
// run of blanks inside it one blank.
std::string shown_label(const char *label);
// Removes every blank before the terminating zero within the first `length` characters.
void remove_blanks_from_string(char *text, int length);
// 1 when the line holds no non-blank character.
int line_empty(const char *line);
void write_input(FILE *f, const state *s);
void write_input_to_log(const state *s);
void write_input_file(const char *filename, const state *s);

// Number of keywords of the control file.
int input_keyword_count();
// Keyword i (0 .. input_keyword_count() - 1) in the order of reading and writing: its label as
// written (40 columns) and how its value is read: "text", "integer" (32-bit), "real", or
// "count" (read as a real and truncated to a 64-bit integer), and for a count its field.
struct input_keyword_info {
    const char *label;
    const char *kind;
    int64_t state::*count;
};
input_keyword_info input_keyword(int i);
