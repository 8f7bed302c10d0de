#include "model/database.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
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
    a->alpha = col_in_range(in, l, {"bond angle", 49, 9}, 0.0, true, DB_ANGLE_MAX, "degrees") *
               DB_DEG_TO_RAD;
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

// Prefixes name residues: '-' and '+' their neighbours, anything else the atom's own.
char prefix_class(char pre) {
    return pre == '-' || pre == '+' ? pre : ' ';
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

void load_db(const char *filename, db_entry **entries, int32_t *count) {
    FILE *f = fopen(filename, "r");
    if (!f) fatal("Could not open file: %s \n", filename);
    text_reader in{f, filename};
    std::vector<db_entry> list;
    std::string line;
    in.next(line); // title
    bool more = in.next(line);
    entry_end ended;
    while (more && !is_blank(line)) {
        if (!is_entry_header(line)) header_error(in, ended, line);
        db_entry e{};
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
            atoms.push_back(a);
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
