#include "model/forcefield.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "control/log.h"
#include "control/memory.h"
#include "control/textline.h"
#include "model/database.h"

namespace {

constexpr int LINE_LEN = 256;
constexpr double MASS_SCALE = 418.4; // g/mol per internal mass unit
constexpr double AVOGADRO_1E24 = 0.602214;

bool blank_line(const char *line) {
    for (const char *p = line; *p; ++p)
        if (!isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

// Next row of the current section into line; false at the blank line or end of file that ends
// the section. A last line without its newline is a row like any other.
bool next_row(text_reader &in, std::string &row) {
    return in.next(row) && !blank_line(row.c_str());
}

void skip_till_keyword(text_reader &in, const char *keyword) {
    std::string line;
    const size_t n = strlen(keyword);
    while (in.next(line))
        if (line.compare(0, n, keyword) == 0) return;
    fatal("Error: could not find '%s' in file %s\n", keyword, in.filename);
}

// The keyword line of a section and the column header after it.
void enter_section(text_reader &in, const char *keyword) {
    skip_till_keyword(in, keyword);
    std::string header;
    in.next(header);
}

// A name of at most `width` characters, trimmed like every name read from a file.
void copy_name(char *dst, const char *src, int width) {
    clean_copy(dst, width + 1, src, strlen(src));
}

[[noreturn]] void row_error(const char *path, const char *section, const char *line) {
    fatal("load_forcefield: unreadable %s row in %s: %s\n", section, path, line);
}

// Numeric field in 1-based columns [c1, c2] of a fixed-column row.
bool column_int(const char *line, int c1, int c2, int32_t *out) {
    char buf[32];
    int len = static_cast<int>(strlen(line));
    if (len < c1) return false;
    snprintf(buf, sizeof buf, "%.*s", c2 - c1 + 1, line + c1 - 1);
    char *end;
    long v = strtol(buf, &end, 10);
    if (end == buf) return false;
    while (*end)
        if (!isspace(static_cast<unsigned char>(*end++))) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool column_real(const char *line, int c1, int c2, double *out) {
    char buf[32];
    int len = static_cast<int>(strlen(line));
    if (len < c1) return false;
    snprintf(buf, sizeof buf, "%.*s", c2 - c1 + 1, line + c1 - 1);
    char *end;
    double v = strtod(buf, &end);
    if (end == buf) return false;
    while (*end)
        if (!isspace(static_cast<unsigned char>(*end++))) return false;
    *out = v;
    return true;
}

void column_name(const char *line, int c1, int c2, char *dst) {
    int len = static_cast<int>(strlen(line));
    if (len < c1) {
        dst[0] = 0;
        return;
    }
    copy_name(dst, line + c1 - 1, c2 - c1 + 1);
}

// Rows are appended one at a time so that each table holds exactly what was read.
template <class T>
void append_row(T **rows, int32_t *n, const T &row, const char *msg, fail_to to) {
    *rows = zrealloc(*rows, *n, *n + 1, msg, to);
    (*rows)[(*n)++] = row;
}

void read_atomtypes(text_reader &in, forcefield *ff) {
    const char *path = in.filename;
    std::string row;
    char name[LINE_LEN];
    enter_section(in, "ATOMTYPES:");
    while (next_row(in, row)) {
        const char *line = row.c_str();
        atomtype t{};
        if (sscanf(line, "%d %255s %d %lf %lf %lf %lf", &t.type, name, &t.element, &t.charge,
                   &t.sigma, &t.epsilon, &t.mass) != 7)
            row_error(path, "ATOMTYPES", line);
        copy_name(t.name, name, 3);
        append_row(&ff->atomtypes, &ff->numatomtypes, t, "Out of memory in load_forcefield\n",
                   fail_to::log);
    }
}

void read_bondtypes(text_reader &in, forcefield *ff) {
    const char *path = in.filename;
    std::string row;
    char a1[LINE_LEN], a2[LINE_LEN];
    enter_section(in, "BONDTYPES:");
    while (next_row(in, row)) {
        const char *line = row.c_str();
        bondtype t{};
        if (sscanf(line, "%255s %255s %lf %lf", a1, a2, &t.k0, &t.r0) != 4)
            row_error(path, "BONDTYPES", line);
        copy_name(t.A1, a1, 3);
        copy_name(t.A2, a2, 3);
        append_row(&ff->bondtypes, &ff->numbondtypes, t, "Out of memory\n", fail_to::out);
    }
}

void read_angletypes(text_reader &in, forcefield *ff) {
    const char *path = in.filename;
    std::string row;
    char a1[LINE_LEN], a2[LINE_LEN], a3[LINE_LEN];
    enter_section(in, "ANGLETYPES:");
    while (next_row(in, row)) {
        const char *line = row.c_str();
        angletype t{};
        if (sscanf(line, "%255s %255s %255s %lf %lf", a1, a2, a3, &t.k0, &t.alpha0) != 5)
            row_error(path, "ANGLETYPES", line);
        copy_name(t.A1, a1, 3);
        copy_name(t.A2, a2, 3);
        copy_name(t.A3, a3, 3);
        append_row(&ff->angletypes, &ff->numangletypes, t, "Out of memory\n", fail_to::out);
    }
}

void read_dihedraltypes(text_reader &in, forcefield *ff) {
    const char *path = in.filename;
    std::string row;
    enter_section(in, "DIHEDRALTYPES:");
    while (next_row(in, row)) {
        const char *line = row.c_str();
        dihedraltype t{};
        if (!column_int(line, 1, 4, &t.type) || !column_real(line, 6, 14, &t.V1) ||
            !column_real(line, 16, 24, &t.V2) || !column_real(line, 26, 34, &t.V3) ||
            !column_real(line, 36, 44, &t.V4))
            row_error(path, "DIHEDRALTYPES", line);
        t.improper = strlen(line) >= 46 && line[45] == 'i';
        append_row(&ff->dihedraltypes, &ff->numdihedraltypes, t, "Out of memory\n", fail_to::out);
    }
}

void read_oplstypes(text_reader &in, forcefield *ff) {
    const char *path = in.filename;
    std::string row;
    enter_section(in, "DIHEDRALS (OPLSTYPES):");
    while (next_row(in, row)) {
        const char *line = row.c_str();
        oplstype t{};
        if (!column_int(line, 1, 4, &t.T1) || !column_int(line, 6, 9, &t.T2) ||
            !column_int(line, 11, 14, &t.T3) || !column_int(line, 16, 19, &t.T4) ||
            !column_int(line, 36, 39, &t.type))
            row_error(path, "DIHEDRALS (OPLSTYPES)", line);
        column_name(line, 23, 24, t.A1);
        column_name(line, 26, 27, t.A2);
        column_name(line, 29, 30, t.A3);
        column_name(line, 32, 33, t.A4);
        append_row(&ff->oplstypes, &ff->numoplstypes, t, "Out of memory\n", fail_to::out);
    }
}

// The accepted atom orders of a rule: proper dihedrals read forwards or backwards; impropers
// also with the last two atoms swapped, forwards or backwards.
constexpr int ORDERS[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {0, 1, 3, 2}, {2, 3, 1, 0}};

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

void load_lines_till_keyword(FILE *f, const char *path, const char *keyword) {
    text_reader in{f, path};
    skip_till_keyword(in, keyword);
}

void load_forcefield(const char *path, forcefield *ff) {
    *ff = forcefield{};
    FILE *f = fopen(path, "r");
    if (!f) fatal("Could not open file: %s \n", path);
    text_reader in{f, path};
    read_atomtypes(in, ff);
    read_bondtypes(in, ff);
    read_angletypes(in, ff);
    read_dihedraltypes(in, ff);
    read_oplstypes(in, ff);
    fclose(f);
    for (int32_t i = 0; i < ff->numoplstypes; ++i) {
        oplstype &o = ff->oplstypes[i];
        o.dihedraltype = get_dihedral_type(ff->dihedraltypes, ff->numdihedraltypes, o.type);
        if (!o.dihedraltype) fatal_stdout("error: Dihedral type %d  does not exist\n", o.type);
    }
}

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

atomtype *get_atomtype(forcefield *ff, int32_t type) {
    for (int32_t i = 0; i < ff->numatomtypes; ++i)
        if (ff->atomtypes[i].type == type) return &ff->atomtypes[i];
    fatal("get_atomtype: atomtype %3d not found in force field file\n", type);
}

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
        if (strcmp(t.A2, s2)) continue;
        if ((!strcmp(t.A1, s1) && !strcmp(t.A3, s3)) || (!strcmp(t.A1, s3) && !strcmp(t.A3, s1)))
            return &ff->angletypes[i];
    }
    fatal("get_angletype: Angletype %2s-%2s-%2s not found in force field file: angle "
          "%s-%s-%s\n",
          s1, s2, s3, a->atom1->name, a->atom2->name, a->atom3->name);
}

dihedraltype *get_dihedral_type(dihedraltype *rows, int32_t n, int32_t type) {
    for (int32_t i = 0; i < n; ++i)
        if (rows[i].type == type) return &rows[i];
    return nullptr;
}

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

    for (int32_t i = 0; i < n; ++i)
        if (rows[i].dihedraltype->improper == imp && rule_matches_numbers(rows[i], t, norders))
            return rows[i].dihedraltype;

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

namespace {

// Values of an atom type that would put infinities or NaN into every energy and force of its
// atoms. A zero epsilon is a real choice (polar hydrogens); a zero or negative mass is not.
void check_atomtype_values(const atomtype *t) {
    if (!std::isfinite(t->charge))
        fatal("error: atom type %d (%s) of the force field has the charge %g, not a finite "
              "number\n",
              t->type, t->name, t->charge);
    if (!(std::isfinite(t->sigma) && t->sigma >= 0))
        fatal("error: atom type %d (%s) of the force field has sigma %g; it must be finite and not "
              "negative\n",
              t->type, t->name, t->sigma);
    if (!(std::isfinite(t->epsilon) && t->epsilon >= 0))
        fatal("error: atom type %d (%s) of the force field has epsilon %g; it must be finite and "
              "not negative\n",
              t->type, t->name, t->epsilon);
    if (!(std::isfinite(t->mass) && t->mass > 0))
        fatal("error: atom type %d (%s) of the force field has the mass %g; masses must be "
              "positive\n",
              t->type, t->name, t->mass);
}

} // namespace

void assign_ff_parameters(state *s, forcefield *ff) {
    for (int32_t i = 0; i < s->natoms; ++i) {
        atom *a = &s->atoms[i];
        atomtype *t = get_atomtype(ff, a->type);
        check_atomtype_values(t);
        a->atomtype = t;
        a->q = t->charge * SQRT_COULOMB_FACTOR;
        a->sqrtA = get_A_from_sig_eps(t->sigma, t->epsilon);
        a->sqrtB = get_B_from_sig_eps(t->sigma, t->epsilon);
        a->mass = t->mass / MASS_SCALE;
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
        a->alpha0 = pi * a->angletype->alpha0 / 180.0;
    }
    for (int32_t i = 0; i < s->ndih; ++i) {
        dih *d = &s->dih[i];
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
    m *= MASS_SCALE;
    s->MW = m;
    s->mass_1e24g = m / AVOGADRO_1E24;
    log_printf("system mass (MW) = %14.2f g/mol  = %12.4e g\n", m, m / AVOGADRO_1E24 * 1e-24);
    log_printf("MW per mol       = %14.2f g/mol\n", s->nmol > 0 ? m / s->nmol : 0.0);
}

double get_A_from_sig_eps(double sigma, double epsilon) {
    return sqrt(4.0 * epsilon * pow(sigma, 12));
}
double get_B_from_sig_eps(double sigma, double epsilon) {
    return sqrt(4.0 * epsilon * pow(sigma, 6));
}
double get_eps_from_A_B(double A, double B) {
    if (A > 0 && B > 0) return B * B * B * B / (4.0 * A * A);
    return 0.0;
}
double get_sig_from_A_B(double A, double B) {
    if (A > 0 && B > 0) return cbrt(A / B);
    return 0.0;
}
