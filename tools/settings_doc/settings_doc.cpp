/*
 * Generates the markdown settings reference from the control file's keyword table and a table of
 * descriptions kept in the same order. lint_settings checks the descriptions against the keyword
 * table, and render_settings assumes it found nothing: it takes every reference and keyword as
 * found. Defaults come from running the program's own reader and writer on a control file that
 * holds only a title line. Each table row joins a keyword's label, its kind, the description's
 * unit and modes, the echoed default, the text with its references resolved, and any accepted
 * switch values.
 */
#include "settings_doc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "control/input.h"
#include "control/settings_check.h"

namespace {

// Strips only spaces, not tabs; a string of nothing but spaces gives the empty string.
std::string trimmed(const std::string &t) {
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

// Index of the keyword whose label matches, as the reader matches labels; -1 for none.
int keyword_of(const std::string &label) {
    // Linear scan of the keyword table; the first label that compare_command accepts wins.
    for (int i = 0; i < input_keyword_count(); i++)
        if (compare_command(label.c_str(), input_keyword(i).label)) return i;
    return -1;
}

// The "{label}" references of a description, in order.
std::vector<std::string> references(const char *text, std::vector<std::string> *faults,
                                    const char *key) {
    std::vector<std::string> out;
    // Each '{' is paired with the next '}' after it, so "{a{b}" yields "a{b". An unclosed '{' adds
    // a fault and stops the scan, but the references found before it are kept.
    for (const char *p = text; (p = strchr(p, '{'));) {
        const char *e = strchr(p, '}');
        if (!e) {
            faults->push_back(std::string("description of \"") + key + "\": unclosed \"{\"");
            break;
        }
        out.emplace_back(p + 1, e);
        p = e + 1;
    }
    return out;
}

// The description text with every reference replaced by the label it names, as code.
std::string with_labels(const char *text) {
    std::string out;
    // Copies plain characters one by one. It relies on every '{' being closed and naming a
    // keyword, as lint_settings checks.
    for (const char *p = text; *p;) {
        if (*p != '{') {
            out += *p++;
            continue;
        }
        const char *e = strchr(p, '}');
        const int k = keyword_of(std::string(p + 1, e));
        // Appended piece by piece: "`" + string trips a false -Wrestrict of g++ 12 here.
        out += '`';
        out += shown_label(input_keyword(k).label);
        out += '`';
        p = e + 1;
    }
    return out;
}

// A control file that holds only its title line, read by the program's own reader and written
// back by its own writer: every keyword line with its default as a user would type it.
std::vector<std::string> default_lines() {
    // mkstemp replaces the XXXXXX with a unique name; the file gets only the 9-byte title line
    // "defaults".
    char path[] = "/tmp/zelko_settings_docXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, "defaults\n", 9) != 9) {
        fprintf(stderr, "make_settings_doc: cannot write a temporary control file\n");
        exit(1);
    }
    close(fd);
    // A freshly built state, so every value left after the load is the reader's default.
    auto s = std::make_unique<state>();
    load_input_file(path, s.get());
    // Only the reader needs the file, so it is removed before the echo is written to memory.
    remove(path);
    char *buf = nullptr;
    size_t size = 0;
    // buf and size are valid only once the stream is closed; the text is copied out before buf is
    // freed.
    FILE *f = open_memstream(&buf, &size);
    write_input(f, s.get());
    fclose(f);
    std::vector<std::string> lines;
    std::string text(buf, size);
    free(buf);
    // Each newline-ended piece becomes one line without its newline, so "a\nb\n" gives {"a", "b"}.
    for (size_t b = 0, e; b < text.size(); b = e + 1) {
        e = text.find('\n', b);
        lines.push_back(text.substr(b, e - b));
    }
    return lines;
}

// A '|' would end a markdown table cell, so "a|b" becomes "a\|b".
std::string escaped_cell(const std::string &t) {
    std::string out;
    for (char c : t)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// The values a switch accepts, as the start-up check takes them; empty for other keywords.
std::string switch_values(const char *label) {
    // Lists every integer from lo to hi inclusive; for example, lo 0 and hi 2 give " *Values:*
    // `0`, `1`, `2`". The closing clause depends on which modes read the switch.
    const switch_rule *r = find_switch_rule(label);
    if (!r) return "";
    std::string out = " *Values:*";
    for (int32_t v = r->lo; v <= r->hi; v++)
        out += std::string(v > r->lo ? ", `" : " `") + std::to_string(v) + "`";
    switch (r->use) {
    case switch_use::run:
        return out + "; any other is refused by the run modes (`zelko_analysis` does not read it).";
    case switch_use::md_lists:
        return out + "; any other is refused in MD, min and REMD (the other modes do not read it).";
    default:
        return out + "; any other is refused.";
    }
}

} // namespace

// Walks as far as the longer of the two tables. The unknown-key check comes before the surplus
// check, so an extra description with a bad key is reported as naming no keyword. Each continue
// skips the remaining checks for that index.
std::vector<std::string> lint_settings(const setting_description *d, int n) {
    std::vector<std::string> faults;
    const int nk = input_keyword_count();
    for (int i = 0; i < n || i < nk; i++) {
        if (i >= n) {
            faults.push_back("keyword \"" + trimmed(input_keyword(i).label) +
                             "\" has no description");
            continue;
        }
        if (keyword_of(d[i].key) < 0) {
            faults.push_back(std::string("description of \"") + d[i].key +
                             "\" names no keyword of the control file");
            continue;
        }
        if (i >= nk) {
            faults.push_back(std::string("description of \"") + d[i].key +
                             "\" is one too many (every keyword is described already)");
            continue;
        }
        // Order is checked by position: description i must name keyword i.
        if (!compare_command(d[i].key, input_keyword(i).label))
            faults.push_back("description " + std::to_string(i + 1) + " (\"" + d[i].key +
                             "\") stands where keyword \"" + trimmed(input_keyword(i).label) +
                             "\" is: keep the descriptions in the order of the keyword table");
        // Each field counts as missing when its first character is the terminator.
        if (!d[i].unit[0] || !d[i].modes[0] || !d[i].text[0])
            faults.push_back(std::string("description of \"") + d[i].key +
                             "\" lacks its unit, run modes or text");
        // references appends its own unclosed-brace faults to the same list.
        for (const std::string &r : references(d[i].text, &faults, d[i].key))
            if (keyword_of(r) < 0)
                faults.push_back(std::string("description of \"") + d[i].key + "\" names \"" + r +
                                 "\", which is no keyword of the control file");
    }
    return faults;
}

std::string render_settings(const setting_description *d, int n) {
    const std::vector<std::string> defaults = default_lines();
    std::string out = settings_preamble;
    out += settings_traps;
    out += "\n## Keywords\n\nIn the order in which the log echoes them. *Label* is what columns 1 "
           "to 40 must hold (blanks inside it may be left out or added; the bracketed hints are "
           "part of it). *Read as*: `integer` a whole number; `real` a number; `count` a number "
           "truncated to a whole number (so `1e6` is allowed); `text` the rest of the line, "
           "trimmed. *Default* is the value a control file without the line gives, as the log "
           "echoes it. *Modes*: MC = `MC simulation`, MD = `MD simulation`, min = `minimize`, "
           "REMC/REMD = the replica-exchange modes, energy = `calc energy files` and `calc "
           "energy movie`, scan = `transrot scan`, all = every mode.\n\n";
    out += "| # | Label | Read as | Unit | Default | Modes | Meaning |\n";
    out += "|---|---|---|---|---|---|---|\n";
    // Rows stop at the shorter table, so extra descriptions or keywords add no row.
    for (int i = 0; i < n && i < input_keyword_count(); i++) {
        const input_keyword_info k = input_keyword(i);
        // Line i + 2 of the written file: the title and an empty line come first.
        const std::string value = trimmed(defaults[i + 2].substr(40));
        out += "| " + std::to_string(i + 1) + " | `" + escaped_cell(shown_label(k.label)) + "` | " +
               k.kind + " | " + d[i].unit + " | " +
               (value.empty() ? std::string("(empty)") : "`" + value + "`") + " | " + d[i].modes +
               " | " + escaped_cell(with_labels(d[i].text)) + switch_values(k.label) + " |\n";
    }
    out += "\n## A control file with every default\n\nWhat the program writes for a control file "
           "that holds only its title line (the log holds the same echo for every run, with the "
           "values in force). Copy it, fill in \"mode\", \"input type\" and \"input file\", and "
           "delete the lines you leave at their defaults. Lines that end at column 40 (\"mode\" "
           "here) have no value.\n\n```text\n";
    // The last line is left out only when it is empty, so the code block does not end with a blank
    // line.
    for (size_t i = 0; i < defaults.size(); i++)
        if (i + 1 < defaults.size() || !defaults[i].empty()) out += defaults[i] + "\n";
    out += "```\n";
    return out;
}
