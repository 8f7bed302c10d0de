/*
 * Turns one command line of zelko_analysis into a call of one row of the command table.
 * map_analysis_command_line spreads the typed arguments over the argument-vector positions that
 * the row reads. analysis then looks up the word, and parse_analysis_args counts the arguments
 * present, converts each by its form into one analysis_values record and runs the row's check.
 * check_analysis_outputs keeps output names off the run's inputs and outputs before the handler
 * receives the record. The usage and command-list printers walk the same rows, bracketing optional
 * groups and wrapping the help text.
 */
#include "analysis/analysis.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fnmatch.h>

#include "analysis/analysis_tables.h"
#include "analysis/run_outputs.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "energy/enblist.h"

namespace {

// Gives the phrase for each form, used both in the usage lines and in conversion errors; the empty
// string after the switch covers a value outside the enumeration.
const char *form_text(analysis_form f) {
    switch (f) {
    case ARG_STRING:
        return "a file name";
    case ARG_WORD:
        return "one word";
    case ARG_INT:
        return "a whole number";
    case ARG_COUNT:
        return "a whole number of at least 1";
    case ARG_INDEX:
        return "a whole number of at least 0";
    case ARG_REAL:
        return "a number";
    case ARG_CHAR:
        return "one character";
    case ARG_SELECTION:
        return "backbone (the atoms named CA) or all (every atom)";
    case ARG_OUTPUT:
        return "a file name (written)";
    case ARG_OUTPUT_WORD:
        return "one word (the name of a file, written)";
    }
    return "";
}

bool convert_int(const char *text, long lo, int32_t *out) {
    // strtol would skip leading blanks itself, so they are refused here first. With the end test
    // after the call, " 12" and "12a" both fail, and "3000000000" fails the INT32_MAX bound (or
    // ERANGE where long has 32 bits).
    if (*text == '\0' || isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool convert_real(const char *text, double *out) {
    // Follows the same blank and whole-text rules as convert_int.
    if (*text == '\0' || isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char *end = nullptr;
    const double v = strtod(text, &end);
    // "nan", "inf" and an overflowing "1e999" all give a non-finite value and are refused.
    if (*end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool is_word(const char *text) {
    const size_t len = strlen(text);
    // ANALYSIS_WORD_LEN of 300 allows 1 to 299 bytes, the limit that ARG_WORD promises.
    if (len == 0 || len >= static_cast<size_t>(ANALYSIS_WORD_LEN)) return false;
    for (size_t k = 0; k < len; k++)
        if (isspace(static_cast<unsigned char>(text[k]))) return false;
    return true;
}

bool convert(const analysis_arg &a, const char *text, analysis_values *v) {
    const int32_t p = a.position;
    // The raw text is kept at its position for every form, so a handler may read str[p] of any
    // argument; numeric forms also store their value in i, d or c.
    v->str[p] = text;
    switch (a.form) {
    case ARG_STRING:
    case ARG_OUTPUT:
        return *text != '\0';
    case ARG_WORD:
    case ARG_OUTPUT_WORD:
        return is_word(text);
    case ARG_SELECTION:
        // Any other word used to select every atom, so that a misspelt "backbone" went
        // unnoticed.
        return strcmp(text, "backbone") == 0 || strcmp(text, "all") == 0;
    case ARG_INT:
        return convert_int(text, INT32_MIN, &v->i[p]);
    case ARG_COUNT:
        return convert_int(text, 1, &v->i[p]);
    case ARG_INDEX:
        return convert_int(text, 0, &v->i[p]);
    case ARG_REAL:
        return convert_real(text, &v->d[p]);
    case ARG_CHAR:
        // The first byte is stored before the length test; "x" passes, while "" and "xy" fail.
        v->c[p] = text[0];
        return text[0] != '\0' && text[1] == '\0';
    }
    return false;
}

// Number of arguments that a call with the first `given` arguments present may stop at: the
// required ones, then whole optional groups.
bool ends_at_group_boundary(const analysis_command *c, int32_t given) {
    const int32_t n = analysis_arg_count(c);
    if (given == n) return true;
    if (given > n) return false;
    // Apart from an exact count, a stop is allowed only just before the first argument of an
    // optional group. For z_tilt (groups 0,0,0,0,1,1,2), given 4 and 6 pass; given 5 (FIRST_RES
    // without LAST_RES) and given 3 (a required argument absent) fail.
    const int32_t next = c->args[given].group;
    if (next == 0) return false;
    return given == 0 || c->args[given - 1].group != next;
}

// The text in lines of at most `width` columns, each indented by `indent` blanks.
void print_wrapped(FILE *f, const char *text, int indent, int width) {
    const char *p = text;
    while (*p) {
        while (*p == ' ')
            p++;
        const char *line_end = p;
        const char *q = p;
        while (*q) {
            const char *word_end = strchr(q, ' ');
            if (!word_end) word_end = q + strlen(q);
            // Greedy fill: a word joins the line while the text from p to its end fits in width -
            // indent columns. The line_end != p test lets a word longer than that stand alone on
            // its line instead of stalling the loop.
            if (word_end - p > width - indent && line_end != p) break;
            line_end = word_end;
            q = *word_end ? word_end + 1 : word_end;
        }
        // Reached only when nothing but blanks is left.
        if (line_end == p) break;
        fprintf(f, "%*s%.*s\n", indent, "", static_cast<int>(line_end - p), p);
        // p now sits on the blank after the line's last word; the skip at the top of the loop
        // drops it.
        p = line_end;
    }
}

} // namespace

const analysis_command *find_analysis_command(const char *word) {
    // Takes the first match in table order; since the whole word is compared, "rmsdD" matches
    // neither "rmsd" nor "rmsdDG".
    for (int32_t k = 0; k < analysis_command_count; k++)
        if (strcmp(word, analysis_commands[k].word) == 0) return &analysis_commands[k];
    return nullptr;
}

int32_t analysis_arg_count(const analysis_command *c) {
    int32_t n = 0;
    // Rows are aggregate-initialised, so the argument slots after the last listed one have a null
    // name; a row with all 16 slots filled stops at the bound.
    while (n < ANALYSIS_MAX_ARGS && c->args[n].name)
        n++;
    return n;
}

int32_t parse_analysis_args(const analysis_command *c, int32_t argc, char **argv,
                            analysis_values *v, char *err, size_t n) {
    *v = analysis_values{};
    v->argc = argc;
    v->argv = argv;
    const int32_t nargs = analysis_arg_count(c);
    int32_t given = 0;
    // Counts the leading arguments whose position lies inside argv. As every row of the table
    // lists rising positions, this is the number typed when argv comes from
    // map_analysis_command_line.
    while (given < nargs && c->args[given].position < argc)
        given++;
    if (!ends_at_group_boundary(c, given)) {
        snprintf(err, n, "%s: %s argument %s is missing", c->word,
                 c->args[given].group == 0 ? "the" : "the optional", c->args[given].name);
        return 0;
    }
    // highest starts at 1, so an argv holding only the program and the word is never too long;
    // z_tilt (highest position 9) accepts argc up to 10.
    int32_t highest = 1;
    for (int32_t k = 0; k < nargs; k++)
        if (c->args[k].position > highest) highest = c->args[k].position;
    if (argc > highest + 1) {
        snprintf(err, n, "%s: too many arguments: it takes at most %d", c->word, nargs);
        return 0;
    }
    // Only the arguments present are converted. given[p] is set only after a successful
    // conversion, and the row's check runs only once all of them have converted.
    for (int32_t k = 0; k < given; k++) {
        const analysis_arg &a = c->args[k];
        if (!convert(a, argv[a.position], v)) {
            snprintf(err, n, "%s: %s must be %s, not '%.60s%s'", c->word, a.name, form_text(a.form),
                     argv[a.position], strlen(argv[a.position]) > 60 ? "..." : "");
            return 0;
        }
        v->given[a.position] = 1;
    }
    return c->check ? c->check(v, err, n) : 1;
}

int32_t map_analysis_command_line(const analysis_command *c, const char *program, int32_t nuser,
                                  char **user, char **out, char *err, size_t n) {
    // A static, writable empty string, so the pointers in out stay valid after return and fit char
    // *.
    static char empty[] = "";
    const int32_t nargs = analysis_arg_count(c);
    if (nuser > nargs) {
        snprintf(err, n, "%s: too many arguments: it takes at most %d, %d given", c->word, nargs,
                 nuser);
        return -1;
    }
    // Every position gets "" first, so unread positions below the returned count hold empty
    // strings rather than stale pointers.
    for (int32_t p = 0; p < ANALYSIS_MAX_POSITION; p++)
        out[p] = empty;
    out[0] = const_cast<char *>(program);
    out[1] = const_cast<char *>(c->word);
    int32_t count = 2;
    // Example zDG (positions 3, 7, 8, 9, 10): five typed arguments give count 11 with out[4..6] =
    // "". Only two typed arguments give count 8, and parse_analysis_args then reports MIN missing
    // because position 8 lies outside.
    for (int32_t k = 0; k < nuser; k++) {
        const int32_t p = c->args[k].position;
        out[p] = user[k];
        if (p + 1 > count) count = p + 1;
    }
    return count;
}

void check_analysis_outputs(const state *s, const analysis_command *c, const analysis_values *v) {
    const struct {
        const char *name, *what;
    } inputs[] = {{"zelko_input.txt", "the control file"},
                  {s->input_file, "the structure named by \"input file\""},
                  {"zelko_protein_database.dat", "the residue database"},
                  {"oplsaa_forcefield.dat", "the force-field file"},
                  {"log.txt", "the log"}};
    const int32_t nargs = analysis_arg_count(c);
    // An output argument counts only when given, so an absent optional output is never compared.
    auto is_output = [&](int32_t k) {
        const analysis_arg &a = c->args[k];
        return (a.form == ARG_OUTPUT || a.form == ARG_OUTPUT_WORD) && v->given[a.position];
    };
    for (int32_t k = 0; k < nargs; k++) {
        if (!is_output(k)) continue;
        const analysis_arg &a = c->args[k];
        const char *out = v->str[a.position];
        // An empty name, as an unset "input file" gives, is skipped.
        for (const auto &in : inputs)
            if (in.name[0] != '\0' && is_same_file(out, in.name))
                refuse_argument(c->word,
                                "%s %s names %s %s of the run directory; writing it would destroy "
                                "it",
                                a.name, out, in.what, in.name);
        // By name, whether or not the file exists yet: the run may write it later, and a run
        // continued in this directory would take the table for its own.
        if (const char *kind = run_output_kind(out))
            refuse_argument(c->word,
                            "%s %s has the name of %s, a file that a run writes in its "
                            "directory; writing it would destroy the run's output: choose another "
                            "name",
                            a.name, out, kind);
        // Fixed-name patterns are matched against the part after the last slash, so
        // "out/rmsd_hist.dat" is refused for rmsdhist just as "rmsd_hist.dat" is.
        const char *slash = strrchr(out, '/');
        const char *base = slash ? slash + 1 : out;
        for (const char *fixed : c->fixed_outputs)
            if (fixed && fnmatch(fixed, base, 0) == 0)
                refuse_argument(c->word,
                                "%s %s has the name of a file that %s itself writes (%s); one "
                                "would replace the other: choose another name",
                                a.name, out, c->word, fixed);
        // Each pair of outputs is compared once, k against every later j; text that is equal is
        // refused by strcmp before is_same_file is asked.
        for (int32_t j = k + 1; j < nargs; j++)
            if (is_output(j) && (strcmp(out, v->str[c->args[j].position]) == 0 ||
                                 is_same_file(out, v->str[c->args[j].position])))
                refuse_argument(c->word,
                                "%s and %s both name %s; one would replace the other: choose "
                                "two names",
                                a.name, c->args[j].name, out);
    }
}

void print_analysis_usage(FILE *f, const analysis_command *c) {
    fprintf(f, "usage: zelko_analysis %s", c->word);
    const int32_t nargs = analysis_arg_count(c);
    // open_group tracks the bracket now open; each change of group closes it and opens the next,
    // so z_tilt prints "... STRIDE [FIRST_RES LAST_RES] [CHAIN]".
    int32_t open_group = 0;
    for (int32_t k = 0; k < nargs; k++) {
        const analysis_arg &a = c->args[k];
        if (a.group != open_group) {
            if (open_group != 0) fputs("]", f);
            if (a.group != 0)
                fputs(" [", f);
            else
                fputs(" ", f);
            open_group = a.group;
        } else {
            fputs(" ", f);
        }
        fputs(a.name, f);
    }
    if (open_group != 0) fputs("]", f);
    fputs("\n", f);
    // The help is wrapped to 90 columns of text after a 2-blank indent, then each argument gets a
    // line with its name padded to 12 and its form.
    print_wrapped(f, c->help, 2, 92);
    for (int32_t k = 0; k < nargs; k++)
        fprintf(f, "    %-12s %s\n", c->args[k].name, form_text(c->args[k].form));
}

void print_analysis_commands(FILE *f) {
    fputs("usage: zelko_analysis COMMAND ARGUMENTS...\n"
          "Run in the working directory of a simulation: reads zelko_input.txt and the structure\n"
          "it names, builds the system as a run does (writing nothing but log lines), then runs\n"
          "one analysis command. Arguments in brackets are optional. The commands:\n\n",
          f);
    for (int32_t k = 0; k < analysis_command_count; k++) {
        print_analysis_usage(f, &analysis_commands[k]);
        fputs("\n", f);
    }
}

void print_analyse_revision_prompt() {
    printf("Zelko analyse BETA Rev. %s (%s)\n", ZELKO_REVISION, ZELKO_BUILD_DATE);
}

int analysis(state *s, int argc, char **argv) {
    // A fresh pair list for the current positions, and x0 := positions.
    init_nb_lists(s);
    // The pair list is made before anything else, also for an unknown word or refused arguments.
    if (argc < 2) fatal_stdout("analysis: no command word\n");
    const char *word = argv[1];
    const analysis_command *c = find_analysis_command(word);
    if (!c) {
        // For an unknown word no handler runs. "Apple" sorts before "T1" (byte 'A' below 'T') and
        // gives -1; "rmsdx" sorts after it and gives +1.
        const int cmp = strcmp(word, "T1");
        return cmp < 0 ? -1 : 1;
    }
    analysis_values v;
    char err[512];
    if (!parse_analysis_args(c, argc, argv, &v, err, sizeof err)) {
        // The usage goes to standard error alone; the reason is a failure like any other.
        print_analysis_usage(stderr, c);
        fatal_stdout("%s\n", err);
    }
    // Outputs are checked after the row's own check, so a refused value is reported before a
    // refused file name.
    check_analysis_outputs(s, c, &v);
    return c->handler(s, &v);
}
