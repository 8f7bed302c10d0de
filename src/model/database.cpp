#include "model/database.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "control/log.h"
#include "control/memory.h"
#include "control/textline.h"

namespace {

const char SECTION_BONDS[] = "  Additional bonds";
const char SECTION_DIHEDRALS[] = "  Additional dihedrals";

bool starts_with(const std::string &line, const char *prefix) {
    return line.compare(0, strlen(prefix), prefix) == 0;
}

bool is_blank(const std::string &line) {
    return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Columns [from, from + len) of the line, shorter or empty where the line ends earlier.
std::string col(const std::string &line, size_t from, size_t len) {
    if (from >= line.size()) return std::string();
    return line.substr(from, len);
}

char col_char(const std::string &line, size_t at) {
    return at < line.size() ? line[at] : ' ';
}

void col_name(char *dst, int n, const std::string &line, size_t from, size_t len) {
    std::string c = col(line, from, len);
    clean_copy(dst, n, c.c_str(), c.size());
}

// A number field must hold one number with nothing but blanks around it; a field that does
// not convert, or converts only in part ("1.232]"), ends the run with the line, so that no
// entry is built from a number it does not state.
struct number_field {
    const char *what;
    size_t from, len;
};

[[noreturn]] void field_error(const text_reader &in, const number_field &f,
                              const std::string &line) {
    fatal("load_db: error in %s line %lld: %s (columns %zu-%zu) is not a number: %s\n", in.filename,
          static_cast<long long>(in.line_no), f.what, f.from + 1, f.from + f.len, line.c_str());
}

// A blank field is accepted only where the format allows one (blank_is_zero).
int32_t col_int(const text_reader &in, const std::string &line, const number_field &f,
                bool blank_is_zero = false) {
    const std::string c = col(line, f.from, f.len);
    if (blank_is_zero && only_blanks(c.c_str())) return 0;
    int32_t v = 0;
    if (!parse_i32(c.c_str(), &v)) field_error(in, f, line);
    return v;
}

double col_double(const text_reader &in, const std::string &line, const number_field &f) {
    const std::string c = col(line, f.from, f.len);
    double v = 0.0;
    if (!parse_f64(c.c_str(), &v)) field_error(in, f, line);
    return v;
}

// The geometry of an atom line places the atom; values outside these ranges place it nowhere
// sensible (a bond of 0 puts two atoms on one point and leaves the next atom's frame undefined)
// or, for a dihedral many turns out, make every later wrap into one turn meaningless.
constexpr double DB_BOND_MAX = 10.0;        // [A], longer than any chemical bond
constexpr double DB_ANGLE_MAX = 180.0;      // [degrees]
constexpr double DB_DIHEDRAL_LIMIT = 360.0; // [degrees], one turn either way

double col_in_range(const text_reader &in, const std::string &line, const number_field &f,
                    double lo, bool lo_open, double hi, const char *unit) {
    const double v = col_double(in, line, f);
    if ((lo_open ? v > lo : v >= lo) && v <= hi) return v;
    fatal("load_db: error in %s line %lld: %s %g %s (columns %zu-%zu) is outside %c%g, %g] %s: "
          "%s\n",
          in.filename, static_cast<long long>(in.line_no), f.what, v, unit, f.from + 1,
          f.from + f.len, lo_open ? '(' : '[', lo, hi, unit, line.c_str());
}

// Prefixes name residues: '-' and '+' their neighbours, anything else the atom's own.
char prefix_class(char pre) {
    return pre == '-' || pre == '+' ? pre : ' ';
}

// An atom as a line names it: "-C" for the previous residue's C, "CA" for the own residue's.
std::string atom_label(char pre, const char *name) {
    const char p = prefix_class(pre);
    return p == ' ' ? std::string(name) : p + std::string(name);
}

void parse_atom_line(const text_reader &in, const std::string &l, db_atom *a) {
    col_name(a->name, sizeof a->name, l, 3, 4);
    col_name(a->name_alt, sizeof a->name_alt, l, 8, 4);
    a->type = col_int(in, l, {"atom type", 13, 4});
    a->pre_r = col_char(l, 20);
    col_name(a->name_r, sizeof a->name_r, l, 21, 4);
    a->pre_a = col_char(l, 27);
    col_name(a->name_a, sizeof a->name_a, l, 28, 4);
    a->pre_d = col_char(l, 34);
    col_name(a->name_d, sizeof a->name_d, l, 35, 4);
    a->r = col_in_range(in, l, {"bond length", 40, 9}, 0.0, true, DB_BOND_MAX, "A");
    const number_field angle{"bond angle", 49, 9};
    const double alpha = col_in_range(in, l, angle, 0.0, true, DB_ANGLE_MAX, "degrees");
    // A straight angle puts the atom on the line through its first two reference atoms: the
    // plane of its dihedral, and of every dihedral and placement through those three atoms, is
    // then undefined, and rounding alone decides where the atoms beyond it go.
    if (alpha == DB_ANGLE_MAX)
        fatal("load_db: error in %s line %lld: bond angle %g degrees (columns %zu-%zu) puts atom "
              "%s on the line through %s and %s, where its dihedral (columns 59-67) has no "
              "defined value; use an angle below %g degrees: %s\n",
              in.filename, static_cast<long long>(in.line_no), alpha, angle.from + 1,
              angle.from + angle.len, a->name, atom_label(a->pre_r, a->name_r).c_str(),
              atom_label(a->pre_a, a->name_a).c_str(), DB_ANGLE_MAX, l.c_str());
    a->alpha = alpha * DB_DEG_TO_RAD;
    a->theta = col_in_range(in, l, {"dihedral", 58, 9}, -DB_DIHEDRAL_LIMIT, false,
                            DB_DIHEDRAL_LIMIT, "degrees") *
               DB_DEG_TO_RAD;
    a->ref_flag = col_char(l, 69);
    a->cat = col_char(l, 74);
    col_name(a->name2, sizeof a->name2, l, 79, 5);
    // Only template entries fill the residue column.
    a->resnum = col_int(in, l, {"template residue number", 84, 3}, true);
}

// Prefix and name of one atom of an additional term, starting at column `at`.
void parse_term_atom(const std::string &l, size_t at, char *pre, char *name) {
    *pre = col_char(l, at);
    col_name(name, 5, l, at + 1, 4);
}

bool same_term_atom(char pre1, const char *name1, char pre2, const char *name2) {
    return prefix_class(pre1) == prefix_class(pre2) && strcmp(name1, name2) == 0;
}

// An additional term through the same atom twice would make an atom its own neighbour.
void check_distinct_atoms(const db_entry &e, const char *what, int n, const char *const *names,
                          const char *pres) {
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (same_term_atom(pres[i], names[i], pres[j], names[j]))
                fatal("load_db: entry %s %c: additional %s repeats atom %c%s\n", e.name, e.seqpos,
                      what, pres[i], names[i]);
}

// An entry header names the entry from column 1; atom lines and section lines begin with
// blanks. A blank line inside an entry ends the entry there, and the line after it is then no
// header: that is how an entry cut in two by a blank line shows.
bool is_entry_header(const std::string &line) {
    return !line.empty() && line[0] != ' ' && line[0] != '\t';
}

// Where the entry before a line ended, for the message that refuses the line.
struct entry_end {
    bool any = false;  // false before the first entry
    char name[5] = {}; // the entry ended by the blank line
    char seqpos = ' ';
    int64_t blank_line = 0; // the line of that blank line
};

[[noreturn]] void header_error(const text_reader &in, const entry_end &end,
                               const std::string &line) {
    if (!end.any)
        fatal("load_db: error in %s line %lld: expected the header of the first entry (its name "
              "from column 1): %s\n",
              in.filename, static_cast<long long>(in.line_no), line.c_str());
    fatal("load_db: error in %s line %lld: the blank line at line %lld ends entry %s %c, but this "
          "line is no entry header (an entry header names the entry from column 1; atom lines "
          "begin with blanks); remove the blank line inside the entry: %s\n",
          in.filename, static_cast<long long>(in.line_no), static_cast<long long>(end.blank_line),
          end.name, end.seqpos, line.c_str());
}

// Where an entry and its atom lines stand in the file, for the messages that refuse them.
struct entry_lines {
    int64_t header = 0;
    std::vector<int64_t> atoms;
};

// An atom is placed from three other atoms: one named twice puts two of the three points on one
// spot and leaves the frame of the placement undefined, and the atom itself is not yet placed
// when it is built. A name given to two atom lines makes every reference to it, and the
// matching of structure files, take the first.
void check_atom_line(const text_reader &in, const db_entry &e, const std::vector<db_atom> &atoms,
                     const entry_lines &lines, const db_atom &a, const std::string &l) {
    const long long at = static_cast<long long>(in.line_no);
    for (size_t k = 0; k < atoms.size(); k++)
        if (strcmp(atoms[k].name, a.name) == 0)
            fatal("load_db: error in %s line %lld: entry %s %c has a second atom line for atom %s "
                  "(the first is line %lld); every atom of an entry needs a name of its own: %s\n",
                  in.filename, at, e.name, e.seqpos, a.name, static_cast<long long>(lines.atoms[k]),
                  l.c_str());
    const char pres[4] = {' ', a.pre_r, a.pre_a, a.pre_d};
    const char *const names[4] = {a.name, a.name_r, a.name_a, a.name_d};
    const char *const cols[4] = {"4-7", "21-25", "28-32", "35-39"};
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) {
            if (names[i][0] == '\0' || !same_term_atom(pres[i], names[i], pres[j], names[j]))
                continue;
            if (i == 0)
                fatal("load_db: error in %s line %lld: entry %s %c: atom %s names itself as a "
                      "reference atom (columns %s); an atom is placed from three other atoms: "
                      "%s\n",
                      in.filename, at, e.name, e.seqpos, a.name, cols[j], l.c_str());
            fatal("load_db: error in %s line %lld: entry %s %c: atom %s names %s twice among its "
                  "reference atoms (columns %s and %s); an atom is placed from three different "
                  "atoms: %s\n",
                  in.filename, at, e.name, e.seqpos, a.name, atom_label(pres[i], names[i]).c_str(),
                  cols[i], cols[j], l.c_str());
        }
}

bool same_atom_line(const db_atom &p, const db_atom &q) {
    return !strcmp(p.name, q.name) && !strcmp(p.name_alt, q.name_alt) &&
           !strcmp(p.name2, q.name2) && !strcmp(p.name_r, q.name_r) &&
           !strcmp(p.name_a, q.name_a) && !strcmp(p.name_d, q.name_d) && p.pre_r == q.pre_r &&
           p.pre_a == q.pre_a && p.pre_d == q.pre_d && p.r == q.r && p.alpha == q.alpha &&
           p.theta == q.theta && p.type == q.type && p.cat == q.cat && p.ref_flag == q.ref_flag &&
           p.resnum == q.resnum;
}

bool same_bond(const db_add_bond &p, const db_add_bond &q) {
    return !strcmp(p.name1, q.name1) && !strcmp(p.name2, q.name2) && p.pre1 == q.pre1 &&
           p.pre2 == q.pre2;
}

bool same_dihedral(const db_add_dih &p, const db_add_dih &q) {
    return !strcmp(p.name1, q.name1) && !strcmp(p.name2, q.name2) && !strcmp(p.name3, q.name3) &&
           !strcmp(p.name4, q.name4) && p.pre1 == q.pre1 && p.pre2 == q.pre2 && p.pre3 == q.pre3 &&
           p.pre4 == q.pre4;
}

template <class T, class F> bool same_list(const T *a, int32_t na, const T *b, int32_t nb, F eq) {
    if (na != nb) return false;
    for (int32_t k = 0; k < na; k++)
        if (!eq(a[k], b[k])) return false;
    return true;
}

// How two entries differ, in words for the message; empty when they hold the same.
std::string entry_difference(const db_entry &a, const entry_lines &la, const db_entry &b,
                             const entry_lines &lb) {
    char text[160];
    if (a.code != b.code) {
        snprintf(text, sizeof text, "one-letter code %c against %c", a.code, b.code);
        return text;
    }
    for (int32_t k = 0; k < a.numatoms && k < b.numatoms; k++)
        if (!same_atom_line(a.atoms[k], b.atoms[k])) {
            snprintf(text, sizeof text, "atom line %lld against line %lld",
                     static_cast<long long>(la.atoms[(size_t)k]),
                     static_cast<long long>(lb.atoms[(size_t)k]));
            return text;
        }
    if (a.numatoms != b.numatoms) {
        snprintf(text, sizeof text, "%d against %d atom lines", a.numatoms, b.numatoms);
        return text;
    }
    if (!same_list(a.bonds_add, a.numbonds_add, b.bonds_add, b.numbonds_add, same_bond))
        return "their additional bonds";
    if (!same_list(a.dihedrals_add, a.numdihedrals_add, b.dihedrals_add, b.numdihedrals_add,
                   same_dihedral))
        return "their additional dihedrals";
    return std::string();
}

// Entries are found by name and position letter, first match first: a second entry of the
// same name and letter that differs from the first would never be used. Identical repeats are
// harmless.
void check_repeated_entries(const char *filename, const std::vector<db_entry> &list,
                            const std::vector<entry_lines> &lines) {
    std::map<std::pair<std::string, char>, size_t> first;
    for (size_t j = 0; j < list.size(); j++) {
        const auto [it, fresh] = first.try_emplace({list[j].name, list[j].seqpos}, j);
        if (fresh) continue;
        const size_t i = it->second;
        const std::string diff = entry_difference(list[i], lines[i], list[j], lines[j]);
        if (!diff.empty())
            fatal("load_db: error in %s: entry %s %c at line %lld and entry %s %c at line %lld "
                  "differ (%s); entries are found by name and position letter, so only the "
                  "first would be used. Keep one\n",
                  filename, list[i].name, list[i].seqpos, static_cast<long long>(lines[i].header),
                  list[j].name, list[j].seqpos, static_cast<long long>(lines[j].header),
                  diff.c_str());
    }
}

template <class T> T *exact_copy(const std::vector<T> &v) {
    T *p = zalloc<T>(v.size(), "Out of memory\n");
    if (!v.empty()) memcpy(static_cast<void *>(p), v.data(), v.size() * sizeof(T));
    return p;
}

} // namespace

void clean_string(char *s, int n) {
    if (n <= 0) return;
    s[n - 1] = '\0';
    size_t len = strcspn(s, "\t\n\r");
    memset(s + len, 0, (size_t)n - len);
    while (len > 0 && s[len - 1] == ' ')
        s[--len] = '\0';
    size_t lead = 0;
    while (s[lead] == ' ')
        lead++;
    if (lead) {
        memmove(s, s + lead, len - lead);
        memset(s + len - lead, 0, lead);
    }
}

void clean_copy(char *dst, int n, const char *src, size_t len) {
    memset(dst, 0, (size_t)n);
    size_t m = len < (size_t)(n - 1) ? len : (size_t)(n - 1);
    memcpy(dst, src, m);
    clean_string(dst, n);
}

FILE *open_data_file(const char *path, const char *what) {
    FILE *f = fopen(path, "r");
    if (!f) fatal("Could not open file: %s \n", path);
    // A directory opens like a file and reads as empty, which would look like a file without
    // entries or sections.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        fatal("error: %s is a directory, not %s file\n", path, what);
    }
    return f;
}

void load_db(const char *filename, db_entry **entries, int32_t *count) {
    FILE *f = open_data_file(filename, "a residue database");
    text_reader in{f, filename};
    std::vector<db_entry> list;
    std::vector<entry_lines> list_lines;
    std::string line;
    in.next(line); // title
    bool more = in.next(line);
    entry_end ended;
    while (more && !is_blank(line)) {
        if (!is_entry_header(line)) header_error(in, ended, line);
        db_entry e{};
        entry_lines lines;
        lines.header = in.line_no;
        col_name(e.name, sizeof e.name, line, 0, 4);
        e.code = col_char(line, 5);
        e.seqpos = col_char(line, 8);
        col_name(e.descr, sizeof e.descr, line, 12, std::string::npos);
        in.next(line); // column titles

        std::vector<db_atom> atoms;
        std::vector<db_add_bond> bonds;
        std::vector<db_add_dih> dihedrals;
        more = in.next(line);
        while (more && !is_blank(line) && !starts_with(line, SECTION_BONDS) &&
               !starts_with(line, SECTION_DIHEDRALS)) {
            db_atom a{};
            parse_atom_line(in, line, &a);
            check_atom_line(in, e, atoms, lines, a, line);
            atoms.push_back(a);
            lines.atoms.push_back(in.line_no);
            more = in.next(line);
        }
        if (more && starts_with(line, SECTION_BONDS)) {
            more = in.next(line);
            while (more && !is_blank(line) && !starts_with(line, SECTION_DIHEDRALS)) {
                db_add_bond b{};
                parse_term_atom(line, 2, &b.pre1, b.name1);
                parse_term_atom(line, 8, &b.pre2, b.name2);
                const char *names[2] = {b.name1, b.name2};
                const char pres[2] = {b.pre1, b.pre2};
                check_distinct_atoms(e, "bond", 2, names, pres);
                bonds.push_back(b);
                more = in.next(line);
            }
        }
        if (more && starts_with(line, SECTION_DIHEDRALS)) {
            more = in.next(line);
            while (more && !is_blank(line)) {
                db_add_dih d{};
                parse_term_atom(line, 2, &d.pre1, d.name1);
                parse_term_atom(line, 8, &d.pre2, d.name2);
                parse_term_atom(line, 14, &d.pre3, d.name3);
                parse_term_atom(line, 20, &d.pre4, d.name4);
                const char *names[4] = {d.name1, d.name2, d.name3, d.name4};
                const char pres[4] = {d.pre1, d.pre2, d.pre3, d.pre4};
                check_distinct_atoms(e, "dihedral", 4, names, pres);
                dihedrals.push_back(d);
                more = in.next(line);
            }
        }
        e.numatoms = (int32_t)atoms.size();
        e.numbonds_add = (int32_t)bonds.size();
        e.numdihedrals_add = (int32_t)dihedrals.size();
        e.atoms = exact_copy(atoms);
        e.bonds_add = exact_copy(bonds);
        e.dihedrals_add = exact_copy(dihedrals);
        list.push_back(e);
        list_lines.push_back(std::move(lines));
        if (!more) break;
        ended.any = true;
        memcpy(ended.name, e.name, sizeof ended.name);
        ended.seqpos = e.seqpos;
        ended.blank_line = in.line_no;
        more = in.next(line);
    }
    // Two blank lines in a row end the database; what follows them is not read. Entries may
    // follow, but a line of an entry there means that the entry before was cut by them.
    if (more && ended.any) {
        while ((more = in.next(line)) && is_blank(line)) {
        }
        if (more && !is_entry_header(line)) header_error(in, ended, line);
        if (more)
            log_printf("load_db: %s: the entries from line %lld on, after the two blank lines at "
                       "line %lld, are not read\n",
                       in.filename, static_cast<long long>(in.line_no),
                       static_cast<long long>(ended.blank_line));
    }
    fclose(f);
    check_repeated_entries(filename, list, list_lines);
    *entries = exact_copy(list);
    *count = (int32_t)list.size();
}

void save_db(const char *filename, const db_entry *entries, int32_t count) {
    FILE *f = fopen(filename, "w");
    if (!f) fatal("Could not create file: %s \n", filename);
    fprintf(f, "Zelko database file\n");
    for (int32_t i = 0; i < count; i++) {
        const db_entry &e = entries[i];
        const bool templ = e.seqpos == 'S';
        fprintf(f, "%-4s %c  %c   %s\n", e.name, e.code, e.seqpos, e.descr);
        fprintf(f,
                "  Atom1 (A)  Type   Atom2  Atom3  Atom4    Bond    Angle   Dihedral Ref Chain  "
                "Gro %s\n",
                templ ? " Res" : "");
        for (int32_t k = 0; k < e.numatoms; k++) {
            const db_atom &a = e.atoms[k];
            fprintf(f,
                    "   %-4s %-4s %4d   %1c%-4s  %1c%-4s  %1c%-4s %9.4f%9.3f%9.3f  %c    %c    "
                    "%-5s",
                    a.name, a.name_alt, a.type, a.pre_r, a.name_r, a.pre_a, a.name_a, a.pre_d,
                    a.name_d, a.r, a.alpha / DB_DEG_TO_RAD, a.theta / DB_DEG_TO_RAD, a.ref_flag,
                    a.cat, a.name2);
            if (templ)
                fprintf(f, "%3d\n", a.resnum);
            else
                fprintf(f, "   \n");
        }
        if (e.numbonds_add > 0) {
            fprintf(f, "%s\n", SECTION_BONDS);
            for (int32_t k = 0; k < e.numbonds_add; k++) {
                const db_add_bond &b = e.bonds_add[k];
                fprintf(f, "  %1c%-4s %1c%-4s\n", b.pre1, b.name1, b.pre2, b.name2);
            }
        }
        if (e.numdihedrals_add > 0) {
            fprintf(f, "%s\n", SECTION_DIHEDRALS);
            for (int32_t k = 0; k < e.numdihedrals_add; k++) {
                const db_add_dih &d = e.dihedrals_add[k];
                fprintf(f, "  %1c%-4s %1c%-4s %1c%-4s %1c%-4s\n", d.pre1, d.name1, d.pre2, d.name2,
                        d.pre3, d.name3, d.pre4, d.name4);
            }
        }
        fprintf(f, "\n");
    }
    fclose(f);
}

db_entry *get_db_entry(db_entry *entries, int32_t count, char code, const char *name, char seqpos) {
    const bool has_code = code != ' ' && code != '\0';
    for (int32_t i = 0; i < count; i++) {
        db_entry *e = &entries[i];
        if (e->seqpos != seqpos) continue;
        if (strcmp(e->name, name) == 0 || (has_code && e->code == code)) return e;
    }
    return nullptr;
}

char get_seqpos(int32_t i, int32_t numres, int32_t cyclical) {
    if (cyclical) return 'M';
    if (i == 0) return 'N';
    if (i == numres - 1) return 'C';
    return 'M';
}

int32_t get_mol_S_resnum(const db_entry *e) {
    int32_t top = -1;
    for (int32_t i = 0; i < e->numatoms; i++)
        if (e->atoms[i].resnum > top) top = e->atoms[i].resnum;
    return top + 1;
}

int32_t get_mol_S_numatoms(const db_entry *e, int32_t k) {
    int32_t n = 0;
    for (int32_t i = 0; i < e->numatoms; i++)
        if (e->atoms[i].resnum == k) n++;
    return n;
}
