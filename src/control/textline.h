// Line reading for the text inputs (control file, residue database, force field, structures,
// sequences, z-matrices): whole lines of any length up to a generous cap, so that a damaged or
// endless input (a device such as /dev/zero, a binary file) ends the run with a message
// instead of filling memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Longest line accepted by the text readers [bytes, without the line end].
constexpr size_t TEXT_LINE_MAX = 1u << 20;

struct text_reader {
    FILE *f;
    const char *filename; // for messages
    int64_t line_no = 0;  // number of the line last read, from 1

    // Reads the next line into `line` without its line end (LF, or CR LF); a last line
    // without a line end counts. False at the end of the stream. A line longer than
    // TEXT_LINE_MAX, or one that holds a NUL byte, ends the run with a message that names the
    // file and the line.
    bool next(std::string &line);
};

// Number fields of the text inputs. A field is read whole: the number, with blanks (and a line
// end) around it and nothing else, so that "1,0900" or "1.232]" is refused instead of read as
// the part before the stray character.
// True when the text holds nothing but blanks, tabs and line ends.
bool only_blanks(const char *text);
// A whole number within 32 bits ("%d" style: optional sign and digits).
bool parse_i32(const char *text, int32_t *out);
// A finite floating value; "nan" and "inf" are refused.
bool parse_f64(const char *text, double *out);
