// The settings reference docs/settings.md, generated from the keyword table of the control file
// (labels, value kinds and the defaults that a control file without the line gives) and from
// the descriptions below, kept in the order of that table.
#pragma once

#include <string>
#include <vector>

struct setting_description {
    const char *key;   // the keyword's label; blanks do not matter, as for the reader
    const char *unit;  // unit of the value as typed
    const char *modes; // run modes that read it
    // Meaning and traps. "{label}" names another keyword and is printed as its label.
    const char *text;
};

extern const setting_description setting_descriptions[];
extern const int setting_description_count;
// The text before the keyword table: how a line is read, and the traps.
extern const char *const settings_preamble;
extern const char *const settings_traps;

// Faults of a description table against the keyword table: a keyword without its description
// (in table order), a description of no keyword, a reference to no keyword. Empty when sound.
std::vector<std::string> lint_settings(const setting_description *d, int n);
// The markdown of docs/settings.md; the descriptions must be sound.
std::string render_settings(const setting_description *d, int n);
