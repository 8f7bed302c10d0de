/*
 * Reads a force-field text file into tables of atom, bond, angle and dihedral types and dihedral
 * rules, and then gives the atoms, bonds, angles and dihedrals of a state their parameters from
 * those tables. load_forcefield reads the five sections in a fixed order through one text_reader.
 * Each section is found by its keyword and ends at a blank line. The first three sections are
 * split on blanks, while the two dihedral sections are read by fixed columns. Each rule is linked
 * to its dihedral type only once all sections are read, so assign_ff_parameters and
 * get_dihedraltype need a loaded force field and atoms whose type numbers are already set.
 */
#include "model/forcefield.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "control/log.h"
#include "control/memory.h"
#include "control/textline.h"
#include "model/database.h"

namespace {

// Avogadro's number divided by 1e24, so that g/mol divided by it gives a mass in units of 1e-24 g.
constexpr double AVOGADRO_1E24 = 0.602214;

// An empty line, or one of spaces, tabs or line ends only, counts as blank and so ends a section.
bool blank_line(const char *line) {
    for (const char *p = line; *p; ++p)
        if (!isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

// Reads lines until one begins with the keyword and leaves that line in `line`.
void skip_till_keyword(text_reader &in, const char *keyword, std::string &line) {
    // Only a line that starts with the keyword at its first byte matches, so an indented keyword
    // is not found; reaching the end of the file ends the run.
    const size_t n = strlen(keyword);
    while (in.next(line))
        if (line.compare(0, n, keyword) == 0) return;
    fatal("Error: could not find '%s' in file %s\n", keyword, in.filename);
}

// Enters a section: reads past its keyword line, whose text after the keyword is ignored (a
// note such as "ATOMTYPES: 2008 update"), and the column header after it.
void enter_section(text_reader &in, const char *keyword) {
    std::string line;
    skip_till_keyword(in, keyword, line);
    // The column header line is read and discarded without being checked.
    in.next(line);
}

// Reads the rows of a section, each by parse(row). The section ends at a blank line or the end
// of the file; a last line without its newline is a row like any other.
template <class F> void read_rows(text_reader &in, F parse) {
    std::string row;
    // A row of only blanks ends the section as an empty line does, so a table cannot hold a
    // visually empty row.
    while (in.next(row) && !blank_line(row.c_str()))
        parse(row);
}

// A name of at most `width` characters, trimmed like every name read from a file.
void copy_name(char *dst, const char *src, int width) {
    // clean_copy counts the terminator in its size, so width 4 passes n = 5 and keeps at most 4
    // characters.
    clean_copy(dst, width + 1, src, strlen(src));
}

[[noreturn]] void row_error(const text_reader &in, const char *section, const std::string &row,
                            const char *fmt, ...) __attribute__((format(printf, 4, 5)));

// Every refused row names the file, its line and what is wrong, then shows the row.
void row_error(const text_reader &in, const char *section, const std::string &row, const char *fmt,
               ...) {
    // A message longer than 511 characters is cut by vsnprintf rather than overflowing `what`.
    char what[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    fatal("load_forcefield: error in %s line %lld: unreadable %s row: %s: %s\n", in.filename,
          static_cast<long long>(in.line_no), section, what, row.c_str());
}

// The first n blank-separated fields of a free-format row. Words after them (a comment) are not
// read; a row with fewer fields is refused.
std::vector<std::string> fields_of(const text_reader &in, const char *section,
                                   const std::string &row, size_t n, const char *layout) {
    std::vector<std::string> w;
    size_t i = 0;
    // Collection stops at n fields, so trailing words are never scanned; when the last field
    // reaches the row's end, e is npos, and the next search from npos returns npos and ends the
    // loop.
    while (w.size() < n) {
        i = row.find_first_not_of(" \t", i);
        if (i == std::string::npos) break;
        const size_t e = row.find_first_of(" \t", i);
        w.push_back(row.substr(i, e == std::string::npos ? std::string::npos : e - i));
        i = e;
    }
    // For example, "1 CT 6 0.1" read with n = 7 yields 4 fields and is refused with the expected
    // layout shown.
    if (w.size() < n)
        row_error(in, section, row, "%zu fields where %zu are written (%s)", w.size(), n, layout);
    return w;
}

// The bonded type names of the first three tables; names are compared whole, so a longer name
// cut to this width could match another type's.
constexpr size_t TYPE_NAME_MAX = sizeof(atomtype::name) - 1;

void field_name(const text_reader &in, const char *section, const std::string &row,
                const char *what, const std::string &text, char *dst) {
    // Too long a name is refused instead of being cut, because a cut name could equal a different
    // type's name and then match its bonds and angles.
    if (text.size() > TYPE_NAME_MAX)
        row_error(in, section, row, "%s '%s' has %zu characters; type names have at most %zu", what,
                  text.c_str(), text.size(), TYPE_NAME_MAX);
    copy_name(dst, text.c_str(), static_cast<int>(TYPE_NAME_MAX));
}

int32_t field_int(const text_reader &in, const char *section, const std::string &row,
                  const char *what, const std::string &text) {
    int32_t v = 0;
    // On failure the row is refused, with the field named; the 0 set above is never returned.
    if (!parse_i32(text.c_str(), &v))
        row_error(in, section, row, "%s '%s' is not a whole number", what, text.c_str());
    return v;
}

double field_real(const text_reader &in, const char *section, const std::string &row,
                  const char *what, const std::string &text) {
    double v = 0.0;
    if (!parse_f64(text.c_str(), &v))
        row_error(in, section, row, "%s '%s' is not a finite number", what, text.c_str());
    return v;
}

// The text of 1-based columns [c1, c2] of a fixed-column row, shorter where the row ends.
std::string columns(const std::string &row, int c1, int c2) {
    // A row shorter than c1 gives an empty text, which the numeric readers then refuse; substr
    // stops at the row's end, so a field running past it is just shorter.
    if (row.size() < static_cast<size_t>(c1)) return std::string();
    // Column c1 is index c1 - 1, so columns 16-24 are substr(15, 9).
    return row.substr(static_cast<size_t>(c1 - 1), static_cast<size_t>(c2 - c1 + 1));
}

// A fixed-column field is named with its columns: "V2 (columns 16-24)".
std::string column_label(const char *what, int c1, int c2) {
    return std::string(what) + " (columns " + std::to_string(c1) + "-" + std::to_string(c2) + ")";
}

int32_t column_int(const text_reader &in, const char *section, const std::string &row,
                   const char *what, int c1, int c2) {
    return field_int(in, section, row, column_label(what, c1, c2).c_str(), columns(row, c1, c2));
}

double column_real(const text_reader &in, const char *section, const std::string &row,
                   const char *what, int c1, int c2) {
    return field_real(in, section, row, column_label(what, c1, c2).c_str(), columns(row, c1, c2));
}

void column_name(const std::string &row, int c1, int c2, char *dst) {
    // Name columns are never refused: a short row yields an empty name, and columns 23-24 give at
    // most 2 characters.
    copy_name(dst, columns(row, c1, c2).c_str(), c2 - c1 + 1);
}

// A value outside its range would put infinities or NaN into the energies and forces of every
// term that uses it, or a geometry no molecule has (a bond of length 0, an angle beyond a
// straight line).
constexpr double BOND_R0_MAX = 10.0; // [A], longer than any chemical bond

[[noreturn]] void range_error(const text_reader &in, const char *section, const std::string &row,
                              const char *what, double v, const char *range) {
    // Reports the row's file and line, the value and its allowed range, then ends the run.
    fatal("load_forcefield: error in %s line %lld: %s row: %s %g is outside %s: %s\n", in.filename,
          static_cast<long long>(in.line_no), section, what, v, range, row.c_str());
}

// Rows are appended one at a time so that each table holds exactly what was read.
template <class T>
void append_row(T **rows, int32_t *n, const T &row, const char *msg, fail_to to) {
    *rows = zrealloc(*rows, *n, *n + 1, msg, to);
    (*rows)[(*n)++] = row;
}

// Values of an atom type that would put infinities or NaN into every energy and force of its
// atoms. A zero epsilon is a real choice (polar hydrogens); a zero or negative mass is not. The
// upper bounds lie far beyond any atom's values (the largest of the shipped file: charge +4,
// sigma 6.7 A, epsilon 6.3 kcal/mol), on the way to values whose pair products are no longer
// finite numbers.
constexpr double ATOM_CHARGE_MAX = 10.0;   // [e], either sign
// Only the upper bounds below are compared; the lower bounds for sigma and epsilon are zero.
constexpr double ATOM_SIGMA_MAX = 10.0;    // [A]
constexpr double ATOM_EPSILON_MAX = 100.0; // [kcal/mol]

void check_atomtype_values(const text_reader &in, const std::string &row, const atomtype &t) {
    const char *problem = nullptr;
    char what[160];
    // The checks run in this order, and only the first failing one is reported. The negated tests
    // for mass and charge also catch NaN.
    if (t.sigma < 0) {
        snprintf(what, sizeof what, "sigma %g; it must not be negative", t.sigma);
        problem = what;
    } else if (t.epsilon < 0) {
        snprintf(what, sizeof what, "epsilon %g; it must not be negative", t.epsilon);
        problem = what;
    } else if (!(t.mass > 0)) {
        snprintf(what, sizeof what, "the mass %g; masses must be positive", t.mass);
        problem = what;
    } else if (!(fabs(t.charge) <= ATOM_CHARGE_MAX)) {
        snprintf(what, sizeof what, "the charge %g e; charges lie between -%g and %g e", t.charge,
                 ATOM_CHARGE_MAX, ATOM_CHARGE_MAX);
        problem = what;
    } else if (t.sigma > ATOM_SIGMA_MAX) {
        snprintf(what, sizeof what, "sigma %g; it is at most %g A", t.sigma, ATOM_SIGMA_MAX);
        problem = what;
    } else if (t.epsilon > ATOM_EPSILON_MAX) {
        snprintf(what, sizeof what, "epsilon %g; it is at most %g kcal/mol", t.epsilon,
                 ATOM_EPSILON_MAX);
        problem = what;
    }
    if (problem)
        fatal("load_forcefield: error in %s line %lld: atom type %d (%s) has %s: %s\n", in.filename,
              static_cast<long long>(in.line_no), t.type, t.name, problem, row.c_str());
}

void read_atomtypes(text_reader &in, forcefield *ff) {
    const char *S = "ATOMTYPES";
    enter_section(in, "ATOMTYPES:");
    // Line of the row of each type number: a second row with other values would be ignored
    // (the first row of a number is the one used), so the two must agree.
    struct first {
        // Line, table index and text of the first row with a type number, kept for the duplicate
        // message.
        int64_t line;
        int32_t index;
        std::string row;
    };
    std::map<int32_t, first> first_row;
    read_rows(in, [&](const std::string &row) {
        const std::vector<std::string> w =
            fields_of(in, S, row, 7, "type name element charge sigma epsilon mass");
        atomtype t{};
        t.type = field_int(in, S, row, "type", w[0]);
        field_name(in, S, row, "type name", w[1], t.name);
        t.element = field_int(in, S, row, "element", w[2]);
        t.charge = field_real(in, S, row, "charge", w[3]);
        t.sigma = field_real(in, S, row, "sigma", w[4]);
        t.epsilon = field_real(in, S, row, "epsilon", w[5]);
        t.mass = field_real(in, S, row, "mass", w[6]);
        check_atomtype_values(in, row, t);
        // try_emplace inserts only for a number seen for the first time. The index is numatomtypes
        // before this row is appended, which is the table position this row will take.
        const auto [it, fresh] =
            first_row.try_emplace(t.type, first{in.line_no, ff->numatomtypes, row});
        // Values are compared after parsing, so "0.5" and "0.50" agree; the names must match
        // exactly.
        if (!fresh) {
            const atomtype &u = ff->atomtypes[it->second.index];
            if (strcmp(u.name, t.name) != 0 || u.element != t.element || u.charge != t.charge ||
                u.sigma != t.sigma || u.epsilon != t.epsilon || u.mass != t.mass)
                fatal("load_forcefield: error in %s: atom type %d has two ATOMTYPES rows with "
                      "different values, at line %lld and line %lld; only the first would be "
                      "used. Keep one:\n  %s\n  %s\n",
                      in.filename, t.type, static_cast<long long>(it->second.line),
                      static_cast<long long>(in.line_no), it->second.row.c_str(), row.c_str());
        }
        // An agreeing duplicate is still appended as another row, but get_atomtype only ever
        // returns the first.
        append_row(&ff->atomtypes, &ff->numatomtypes, t, "Out of memory in load_forcefield\n",
                   fail_to::log);
    });
}

void read_bondtypes(text_reader &in, forcefield *ff) {
    const char *S = "BONDTYPES";
    enter_section(in, "BONDTYPES:");
    read_rows(in, [&](const std::string &row) {
        const std::vector<std::string> w = fields_of(in, S, row, 4, "A1 A2 k0 r0");
        bondtype t{};
        field_name(in, S, row, "A1", w[0], t.A1);
        field_name(in, S, row, "A2", w[1], t.A2);
        t.k0 = field_real(in, S, row, "k0", w[2]);
        t.r0 = field_real(in, S, row, "r0", w[3]);
        // A zero force constant is accepted, which turns the bond term off.
        if (t.k0 < 0) range_error(in, S, row, "the force constant k0", t.k0, "[0, inf)");
        // The negated test also refuses NaN. For example, r0 = 0 or r0 = 12.5 ends the run.
        if (!(t.r0 > 0 && t.r0 <= BOND_R0_MAX))
            range_error(in, S, row, "the bond length r0", t.r0, "(0, 10] A");
        append_row(&ff->bondtypes, &ff->numbondtypes, t, "Out of memory\n", fail_to::out);
    });
}

void read_angletypes(text_reader &in, forcefield *ff) {
    const char *S = "ANGLETYPES";
    enter_section(in, "ANGLETYPES:");
    read_rows(in, [&](const std::string &row) {
        const std::vector<std::string> w = fields_of(in, S, row, 5, "A1 A2 A3 k0 alpha0");
        angletype t{};
        field_name(in, S, row, "A1", w[0], t.A1);
        field_name(in, S, row, "A2", w[1], t.A2);
        field_name(in, S, row, "A3", w[2], t.A3);
        t.k0 = field_real(in, S, row, "k0", w[3]);
        t.alpha0 = field_real(in, S, row, "alpha0", w[4]);
        if (t.k0 < 0) range_error(in, S, row, "the force constant k0", t.k0, "[0, inf)");
        // alpha0 is kept in degrees here; assign_ff_parameters converts it to radians.
        if (!(t.alpha0 > 0 && t.alpha0 <= 180))
            range_error(in, S, row, "the angle alpha0", t.alpha0, "(0, 180] degrees");
        append_row(&ff->angletypes, &ff->numangletypes, t, "Out of memory\n", fail_to::out);
    });
}

void read_dihedraltypes(text_reader &in, forcefield *ff) {
    const char *S = "DIHEDRALTYPES";
    enter_section(in, "DIHEDRALTYPES:");
    read_rows(in, [&](const std::string &row) {
        dihedraltype t{};
        // Fixed columns: type 1-4, then V1 to V4 in nine-column fields starting at columns 6, 16,
        // 26 and 36, each separated by one blank. No range is checked on V1 to V4.
        t.type = column_int(in, S, row, "type", 1, 4);
        t.V1 = column_real(in, S, row, "V1", 6, 14);
        t.V2 = column_real(in, S, row, "V2", 16, 24);
        t.V3 = column_real(in, S, row, "V3", 26, 34);
        t.V4 = column_real(in, S, row, "V4", 36, 44);
        // Column 46 (index 45) holding 'i' marks an improper type; a row that ends before it is
        // proper.
        t.improper = row.size() >= 46 && row[45] == 'i';
        append_row(&ff->dihedraltypes, &ff->numdihedraltypes, t, "Out of memory\n", fail_to::out);
    });
}

void read_oplstypes(text_reader &in, forcefield *ff) {
    const char *S = "DIHEDRALS (OPLSTYPES)";
    enter_section(in, "DIHEDRALS (OPLSTYPES):");
    read_rows(in, [&](const std::string &row) {
        oplstype t{};
        // Type numbers sit in columns 1-4, 6-9, 11-14 and 16-19, and the dihedral type number in
        // columns 36-39.
        t.T1 = column_int(in, S, row, "T1", 1, 4);
        t.T2 = column_int(in, S, row, "T2", 6, 9);
        t.T3 = column_int(in, S, row, "T3", 11, 14);
        t.T4 = column_int(in, S, row, "T4", 16, 19);
        t.type = column_int(in, S, row, "type", 36, 39);
        // The names have at most 2 characters and are compared whole, so a rule can match by name
        // only atom types whose names are that short.
        column_name(row, 23, 24, t.A1);
        column_name(row, 26, 27, t.A2);
        column_name(row, 29, 30, t.A3);
        column_name(row, 32, 33, t.A4);
        append_row(&ff->oplstypes, &ff->numoplstypes, t, "Out of memory\n", fail_to::out);
    });
}

// The accepted atom orders of a rule: proper dihedrals read forwards or backwards; impropers
// also with the last two atoms swapped, forwards or backwards.
constexpr int ORDERS[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {0, 1, 3, 2}, {2, 3, 1, 0}};

// t holds the atoms' type numbers in dihedral order, and order k compares rule position i with
// atom ORDERS[k][i]. For example, rule 1 2 3 4 matches atom types 4 3 2 1 through order 1. norders
// = 2 tries only the forward and reversed orders.
bool rule_matches_numbers(const oplstype &o, const int32_t *t, int norders) {
    const int32_t rule[4] = {o.T1, o.T2, o.T3, o.T4};
    for (int k = 0; k < norders; ++k) {
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i)
            ok = rule[i] == t[ORDERS[k][i]];
        if (ok) return true;
    }
    return false;
}

// The same test as rule_matches_numbers, on type names; the rule's four names are compared in the
// same orders.
bool rule_matches_names(const oplstype &o, const char *const *s, int norders) {
    const char *rule[4] = {o.A1, o.A2, o.A3, o.A4};
    for (int k = 0; k < norders; ++k) {
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i)
            ok = strcmp(rule[i], s[ORDERS[k][i]]) == 0;
        if (ok) return true;
    }
    return false;
}

} // namespace

// Advances the caller's open file past the first line that starts with keyword; the run ends if
// there is none. The file is left open.
void load_lines_till_keyword(FILE *f, const char *path, const char *keyword) {
    text_reader in{f, path};
    std::string line;
    skip_till_keyword(in, keyword, line);
}

void load_forcefield(const char *path, forcefield *ff) {
    *ff = forcefield{};
    FILE *f = open_data_file(path, "a force-field");
    text_reader in{f, path};
    // Each search continues from where the previous section ended, so the sections must appear in
    // this order; a section placed earlier is skipped, and then its keyword is not found.
    read_atomtypes(in, ff);
    read_bondtypes(in, ff);
    read_angletypes(in, ff);
    read_dihedraltypes(in, ff);
    read_oplstypes(in, ff);
    // Lines after the last section are not read.
    fclose(f);
    // Linking happens only after reading, because append_row reallocates the dihedral table and
    // would invalidate pointers taken earlier. A rule naming a missing type number ends the run.
    for (int32_t i = 0; i < ff->numoplstypes; ++i) {
        oplstype &o = ff->oplstypes[i];
        o.dihedraltype = get_dihedral_type(ff->dihedraltypes, ff->numdihedraltypes, o.type);
        if (!o.dihedraltype) fatal_stdout("error: Dihedral type %d  does not exist\n", o.type);
    }
}

// Writes the five sections with a blank line between them. The dihedral layouts put each field in
// the columns that read_dihedraltypes and read_oplstypes expect, including the improper 'i' at
// column 46.
void print_forcefield(const char *path, const forcefield *ff) {
    FILE *f = fopen(path, "wt");
    if (!f) fatal_stdout("Could not create file: %s \n", path);
    fprintf(f, "ATOMTYPES:\n Type Name Element    Charge     Sigma      Epsilon   Mass\n");
    for (int32_t i = 0; i < ff->numatomtypes; ++i) {
        const atomtype &t = ff->atomtypes[i];
        fprintf(f, "%4d  %-4s  %3d   % 11.6f% 11.6f% 11.6f %11.6f\n", t.type, t.name, t.element,
                t.charge, t.sigma, t.epsilon, t.mass);
    }
    fprintf(f, "\nBONDTYPES:\nA1  A2        k0        r0\n");
    for (int32_t i = 0; i < ff->numbondtypes; ++i) {
        const bondtype &t = ff->bondtypes[i];
        fprintf(f, "%-4s%-4s%10.3f%10.3f\n", t.A1, t.A2, t.k0, t.r0);
    }
    fprintf(f, "\nANGLETYPES:\nA1  A2  A3        k0      alpha0\n");
    for (int32_t i = 0; i < ff->numangletypes; ++i) {
        const angletype &t = ff->angletypes[i];
        fprintf(f, "%-4s%-4s%-4s%10.3f%10.3f\n", t.A1, t.A2, t.A3, t.k0, t.alpha0);
    }
    fprintf(f, "\nDIHEDRALTYPES:\n Type     V1         V2        V3        V4\n");
    for (int32_t i = 0; i < ff->numdihedraltypes; ++i) {
        const dihedraltype &t = ff->dihedraltypes[i];
        fprintf(f, "%4d %9.3f %9.3f %9.3f %9.3f %c\n", t.type, t.V1, t.V2, t.V3, t.V4,
                t.improper ? 'i' : ' ');
    }
    fprintf(f, "\nDIHEDRALS (OPLSTYPES):\n T1   T2   T3   T4    A1 A2 A3 A4  Type\n");
    for (int32_t i = 0; i < ff->numoplstypes; ++i) {
        const oplstype &t = ff->oplstypes[i];
        fprintf(f, "%4d %4d %4d %4d   %-2s %-2s %-2s %-2s  %4d\n", t.T1, t.T2, t.T3, t.T4, t.A1,
                t.A2, t.A3, t.A4, t.type);
    }
    fclose(f);
}

// Linear search; the first row with the number wins, and a number without a row ends the run.
atomtype *get_atomtype(forcefield *ff, int32_t type) {
    for (int32_t i = 0; i < ff->numatomtypes; ++i)
        if (ff->atomtypes[i].type == type) return &ff->atomtypes[i];
    fatal("get_atomtype: atomtype %3d not found in force field file\n", type);
}

// Matches on the atoms' type names in either order, so an A-B row also serves a B-A bond; the
// first such row wins.
bondtype *get_bondtype(forcefield *ff, const bnd *b) {
    const char *s1 = b->atom1->atomtype->name, *s2 = b->atom2->atomtype->name;
    for (int32_t i = 0; i < ff->numbondtypes; ++i) {
        const bondtype &t = ff->bondtypes[i];
        if ((!strcmp(t.A1, s1) && !strcmp(t.A2, s2)) || (!strcmp(t.A1, s2) && !strcmp(t.A2, s1)))
            return &ff->bondtypes[i];
    }
    fatal("get_bondtype: Bondtype %2s-%2s not found in force field file: bond %s-%s\n", s1, s2,
          b->atom1->name, b->atom2->name);
}

angletype *get_angletype(forcefield *ff, const ang *a) {
    const char *s1 = a->atom1->atomtype->name, *s2 = a->atom2->atomtype->name,
               *s3 = a->atom3->atomtype->name;
    for (int32_t i = 0; i < ff->numangletypes; ++i) {
        const angletype &t = ff->angletypes[i];
        // The centre atom must match A2 exactly; only the two outer atoms may be swapped.
        if (strcmp(t.A2, s2)) continue;
        if ((!strcmp(t.A1, s1) && !strcmp(t.A3, s3)) || (!strcmp(t.A1, s3) && !strcmp(t.A3, s1)))
            return &ff->angletypes[i];
    }
    fatal("get_angletype: Angletype %2s-%2s-%2s not found in force field file: angle "
          "%s-%s-%s\n",
          s1, s2, s3, a->atom1->name, a->atom2->name, a->atom3->name);
}

// Returns nullptr instead of ending the run, so that each caller chooses its own error.
dihedraltype *get_dihedral_type(dihedraltype *rows, int32_t n, int32_t type) {
    for (int32_t i = 0; i < n; ++i)
        if (rows[i].type == type) return &rows[i];
    return nullptr;
}

// Needs the rules' dihedraltype pointers set by load_forcefield. Only rules whose type has the
// same improper flag as the dihedral are tried.
dihedraltype *get_dihedraltype(oplstype *rows, int32_t n, const dih *d) {
    const atom *a[4] = {d->atom1, d->atom2, d->atom3, d->atom4};
    int32_t t[4];
    const char *s[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = a[i]->type;
        s[i] = a[i]->atomtype->name;
    }
    const int32_t imp = d->improper;
    const int norders = imp ? 4 : 2;

    // The first pass matches by type number, and the first matching rule wins.
    for (int32_t i = 0; i < n; ++i)
        if (rows[i].dihedraltype->improper == imp && rule_matches_numbers(rows[i], t, norders))
            return rows[i].dihedraltype;

    // The second pass matches by type name, and because found is overwritten, the last matching
    // rule wins. The log line below is written only when the number pass failed.
    const oplstype *found = nullptr;
    for (int32_t i = 0; i < n; ++i)
        if (rows[i].dihedraltype->improper == imp && rule_matches_names(rows[i], s, norders))
            found = &rows[i];

    log_printf("dih %4d add=%d imp=%d  %-4s (%4s%3d)  %-4s (%4s%3d)  %-4s (%4s%3d)  %-4s "
               "(%4s%3d)    type %4d %4d %4d %4d   %2s %2s %2s %2s  ",
               d->index, d->additional, imp, a[0]->name, a[0]->res->name, a[0]->res->number,
               a[1]->name, a[1]->res->name, a[1]->res->number, a[2]->name, a[2]->res->name,
               a[2]->res->number, a[3]->name, a[3]->res->name, a[3]->res->number, t[0], t[1], t[2],
               t[3], s[0], s[1], s[2], s[3]);
    if (found) {
        log_printf("found via AMBER names:  type = %4d\n", found->type);
        return found->dihedraltype;
    }
    log_printf("not found in database:  type =    0\n");
    return nullptr;
}

void assign_ff_parameters(state *s, forcefield *ff) {
    // Every atom's type number must have an ATOMTYPES row, or get_atomtype ends the run.
    for (int32_t i = 0; i < s->natoms; ++i) {
        atom *a = &s->atoms[i];
        atomtype *t = get_atomtype(ff, a->type);
        a->atomtype = t;
        // Because q carries the square root of the Coulomb factor, the product of two atoms' q
        // values includes the whole factor.
        a->q = t->charge * SQRT_COULOMB_FACTOR;
        // sqrtA_i * sqrtA_j = 4 sqrt(eps_i eps_j) (sigma_i sigma_j)^6, so pair coefficients follow
        // from products of per-atom values.
        a->sqrtA = get_A_from_sig_eps(t->sigma, t->epsilon);
        a->sqrtB = get_B_from_sig_eps(t->sigma, t->epsilon);
        a->mass = t->mass / MASS_SCALE;
        // Masses are checked to be positive at load time, so the reciprocal is finite.
        a->minv = 1.0 / a->mass;
    }
    for (int32_t i = 0; i < s->nbnd; ++i) {
        bnd *b = &s->bnd[i];
        b->bondtype = get_bondtype(ff, b);
        b->k0 = b->bondtype->k0;
        b->r0 = b->bondtype->r0;
    }
    for (int32_t i = 0; i < s->nang; ++i) {
        ang *a = &s->ang[i];
        a->angletype = get_angletype(ff, a);
        a->k0 = a->angletype->k0;
        // Degrees to radians; for example, 109.5 degrees becomes 1.911 rad.
        a->alpha0 = pi * a->angletype->alpha0 / 180.0;
    }
    for (int32_t i = 0; i < s->ndih; ++i) {
        dih *d = &s->dih[i];
        // Dihedrals are matched by rule rather than by atom names alone, and an unmatched dihedral
        // falls back below.
        dihedraltype *t = get_dihedraltype(ff->oplstypes, ff->numoplstypes, d);
        if (!t) {
            // Unmatched dihedrals take the first row of the table, which must exist.
            if (ff->numdihedraltypes == 0)
                fatal("assign_ff_parameters: dihedral %d has no rule and the force field has "
                      "no DIHEDRALTYPES row to fall back on\n",
                      d->index);
            t = &ff->dihedraltypes[0];
        }
        d->dihedraltype = t;
        d->V1 = t->V1;
        d->V2 = t->V2;
        d->V3 = t->V3;
    }
}

void calc_system_mass(state *s) {
    double m = 0.0;
    for (int32_t i = 0; i < s->natoms; ++i)
        m += s->atoms[i].mass;
    // The atom masses were divided by MASS_SCALE, so this restores g/mol.
    m *= MASS_SCALE;
    s->MW = m;
    // For example, MW 18.015 g/mol gives 18.015 / 0.602214 = 29.915, in units of 1e-24 g.
    s->mass_1e24g = m / AVOGADRO_1E24;
    log_printf("system mass (MW) = %14.2f g/mol  = %12.4e g\n", m, m / AVOGADRO_1E24 * 1e-24);
    // With no molecules, 0 is printed instead of dividing by zero.
    log_printf("MW per mol       = %14.2f g/mol\n", s->nmol > 0 ? m / s->nmol : 0.0);
}

// Equals 2 sqrt(epsilon) sigma^6; sigma 3.0 and epsilon 0.1 give 2 * 0.3162 * 729 = 461.0.
double get_A_from_sig_eps(double sigma, double epsilon) {
    return sqrt(4.0 * epsilon * pow(sigma, 12));
}
// Equals 2 sqrt(epsilon) sigma^3; the same values give 0.6325 * 27 = 17.08.
double get_B_from_sig_eps(double sigma, double epsilon) {
    return sqrt(4.0 * epsilon * pow(sigma, 6));
}
double get_eps_from_A_B(double A, double B) {
    // Inverts the two functions above: B^4 = 16 eps^2 sigma^12 and 4 A^2 = 16 eps sigma^12, so the
    // ratio is eps.
    if (A > 0 && B > 0) return B * B * B * B / (4.0 * A * A);
    return 0.0;
}
double get_sig_from_A_B(double A, double B) {
    // A / B = sigma^3. A type with epsilon 0 has A = B = 0, so it reports sigma 0 whatever its
    // table value.
    if (A > 0 && B > 0) return cbrt(A / B);
    return 0.0;
}
