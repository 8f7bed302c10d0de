/*
 * Reads helical dihedral restraints from tagged REMARK lines of the input structure file, and
 * turns the position restraints of a parsed structure record into atom-bound restraints; it also
 * logs both kinds. pdb_load_zelko_extras scans the file up to END or ENDMDL and hands each tagged
 * line to load_from_PDB_rst_res_helical. That function parses two residue labels and a force
 * constant in one of two layouts, checks the constant, finds both residues, and restrains phi and
 * psi of every residue stored between them. load_restraints matches each position restraint to an
 * atom and stops the run on the first one that fails, explaining why through restraint_mismatch.
 */
#include "model/restraints.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/log.h"
#include "control/memory.h"
#include "control/textline.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/forcefield.h"
#include "model/helix.h"
#include "model/pdb.h"

namespace {

// The tag is 30 characters long, so the parsed remainder starts at offset 31, past one separating
// character.
constexpr const char *HELICAL_TAG = "REMARK zelko: restrain helical";

// One end of a helical range as read from a tag.
struct res_key {
    // Six bytes hold up to five name characters plus the terminator, which is the width the word
    // form's %5[^ ] writes.
    char name[6];
    char chain;
    int32_t number;
};

// Copies at most n characters (fewer if the string ends sooner) and parses them as decimal. strtol
// skips leading blanks, at least one digit is required, and only blanks may follow: "  23" gives
// 23, while "23x " and "    " fail.
bool digits_field(const char *p, int n, int32_t *out) {
    char buf[16];
    snprintf(buf, sizeof buf, "%.*s", n, p);
    char *end;
    long v = strtol(buf, &end, 10);
    if (end == buf) return false;
    while (*end)
        if (*end++ != ' ') return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// The residue-label columns of the help message: name (4), blank, chain, number (4).
bool read_label_columns(const char *p, res_key *k) {
    // Column 4 must be blank and column 5, the chain, must exist and must not be a newline; the
    // four name columns go through clean_copy, and an empty result fails.
    if (p[4] != ' ' || !p[5] || p[5] == '\n') return false;
    clean_copy(k->name, sizeof k->name, p, 4);
    if (!k->name[0]) return false;
    k->chain = p[5];
    return digits_field(p + 6, 4, &k->number);
}

// "ALA  A  23 - CYSH B 287 40.0": two labels in fixed columns, " - " between them.
bool read_fixed_form(const char *rest, res_key *a, res_key *b, double *k0) {
    // For the example: names sit in columns 0-3 and 13-16, chains in 5 and 18, numbers in 6-9 and
    // 19-22, " - " in 10-12, and k0 is parsed from column 23 on. strtod skips the blank before
    // 40.0 and must consume at least one character.
    if (strlen(rest) < 24 || strncmp(rest + 10, " - ", 3) != 0) return false;
    if (!read_label_columns(rest, a) || !read_label_columns(rest + 13, b)) return false;
    char *end;
    *k0 = strtod(rest + 23, &end);
    return end != rest + 23;
}

// The word form: a name directly followed by its chain character, then the number.
bool read_word_form(const char *rest, res_key *a, res_key *b, double *k0) {
    char skip[4];
    // %5[^ ] takes up to five non-blank characters, %c the very next character as chain, and %4d
    // the number. %3c then stores the three separator characters unterminated in skip, followed by
    // the second label and k0; all eight conversions must succeed.
    if (sscanf(rest, "%5[^ ]%c%4d%3c%5[^ ]%c%4d%lf", a->name, &a->chain, &a->number, skip, b->name,
               &b->chain, &b->number, k0) != 8)
        return false;
    // The names pass through clean_string, as the fixed form's names pass through clean_copy.
    clean_string(a->name, sizeof a->name);
    clean_string(b->name, sizeof b->name);
    return true;
}

// Pointer difference, so r must point into s->res; the result is its index in that array.
int32_t res_position(state *s, const res *r) {
    return static_cast<int32_t>(r - s->res);
}

// Prints atom4 first, down to atom1. The type prints as 0 when there is no dihedraltype, and the
// range is shown only for non-additional terms. Angles are converted from radians to degrees.
void print_restraint(const dih_restraint &r) {
    const dih *d = r.dih;
    const atom *at[4] = {d->atom4, d->atom3, d->atom2, d->atom1};
    char label[4][RES_LABEL_LEN] = {};
    for (int i = 0; i < 4; ++i)
        get_res_string(at[i]->res, label[i]);
    log_printf("%5d %4d  %-4s - %-4s - %-4s - %-4s (%s) (%s) (%s) (%s) ", d->index,
               d->dihedraltype ? d->dihedraltype->type : 0, at[0]->name, at[1]->name, at[2]->name,
               at[3]->name, label[0], label[1], label[2], label[3]);
    log_printf(d->improper ? "   i " : "     ");
    if (d->additional)
        log_printf("    add ");
    else
        log_printf(" %7.2f", d->range * 180.0 / pi);
    log_printf(" %8.3f %8.3f %8.3f  %8.2f %8.3f", d->V1, d->V2, d->V3, d->theta * 180.0 / pi, d->E);
    log_printf(" %8.2f %8.2f \n", r.theta0 * 180.0 / pi, r.k0);
}

} // namespace

// add_dih_restraint grows from the rst and nrst that this allocation holds.
void init_restraints(restraints **r) {
    *r = zalloc<restraints>(1, "init_restraints: Out of memory\n");
}

// One reallocation per restraint, with no duplicate check, so a dihedral inside two overlapping
// tagged ranges is restrained twice.
void add_dih_restraint(restraints *r, dih *d, double theta0, double k0) {
    r->rst = zrealloc(r->rst, r->nrst, r->nrst + 1, "add_dih_restraint: Out of memory\n");
    r->rst[r->nrst++] = dih_restraint{d, theta0, k0};
}

// Searches all of the residue's dihedral terms by the name of atom1. Exact names are tried across
// every term before any alternative name, so an exact match in a later term wins over an
// alternative-name match in an earlier one.
dih *get_var_dih_by_atomname_res(res *r, const char *name) {
    for (int32_t i = 0; i < r->ndihedrals; ++i)
        if (!strcmp(r->dihedrals[i]->atom1->name, name)) return r->dihedrals[i];
    for (int32_t i = 0; i < r->ndihedrals; ++i)
        if (!strcmp(r->dihedrals[i]->atom1->name_alt, name)) return r->dihedrals[i];
    return nullptr;
}

namespace {

// The helical restraints mean the real phi and psi: a cap's methyl hydrogen named "N" or "C" as
// its alternative name is not taken for them.
dih *get_backbone_dih_res(res *r, const char *name) {
    for (int32_t i = 0; i < r->ndihedrals; ++i)
        if (!strcmp(r->dihedrals[i]->atom1->name, name)) return r->dihedrals[i];
    for (int32_t i = 0; i < r->ndihedrals; ++i)
        if (backbone_alias(r->dihedrals[i]->atom1, name)) return r->dihedrals[i];
    return nullptr;
}

} // namespace

// phi is taken as the dihedral that places the atom named C, psi as the one that places N. A
// residue lacking either simply gets no restraint for it; theta0 is in radians.
void generate_helical_dih_restraints_res(res *r, restraints *rst, double k0) {
    dih *phi = get_backbone_dih_res(r, "C");
    dih *psi = get_backbone_dih_res(r, "N");
    if (phi) add_dih_restraint(rst, phi, phi_helix, k0);
    if (psi) add_dih_restraint(rst, psi, psi_helix, k0);
}

// Looks only at normal molecules whose chain matches, and returns the first residue with both the
// number and a name accepted by residue_name_matches.
res *find_normal_res_by_name(state *s, const char *name, char chain, int32_t number) {
    for (int32_t m = 0; m < s->num_mol_normal; ++m) {
        mol *ml = s->mol_normal[m];
        if (ml->chain != chain) continue;
        for (int32_t k = 0; k < ml->numres; ++k) {
            res *r = &ml->res[k];
            if (r->number == number && residue_name_matches(r->name, name)) return r;
        }
    }
    return nullptr;
}

void check_restraint_force(double force, const char *unit, const char *file, int64_t line_no,
                           const char *line) {
    // The range is inclusive at both ends. A NaN fails both comparisons and so also ends the run.
    if (force >= 0.0 && force <= MAX_RESTRAINT_FORCE) return;
    fatal("error in %s line %lld: the force constant %g %s of the restraint must lie between 0 "
          "and %g (a negative one pushes the atoms away, a larger one is stiffer than any "
          "motion can follow): %s\n",
          file, static_cast<long long>(line_no), force, unit, MAX_RESTRAINT_FORCE, line);
}

void load_from_PDB_rst_res_helical(state *s, restraints *r, const char *line, const char *file,
                                   int64_t line_no) {
    res_key a{}, b{};
    double k0 = 0.0;
    // A line of 31 characters or fewer leaves an empty remainder, which both forms reject, so it
    // ends the run. The word form is tried only when the fixed form fails.
    const char *rest = strlen(line) > 31 ? line + 31 : "";
    // A tag that cannot be read ends the run: the run would go on without the restraint.
    if (!read_fixed_form(rest, &a, &b, &k0) && !read_word_form(rest, &a, &b, &k0))
        fatal("\nRestraint syntax error in input PDB, use format:\n"
              "REMARK zelko: restrain helical 5X1X4X - 5X1X4X k0\n"
              "REMARK zelko: restrain helical ALA  A  23 - CYSH B 287 40.0\n"
              "error in %s line %lld: illegible helical restraint: %s\n",
              file, static_cast<long long>(line_no), line);
    check_restraint_force(k0, "kcal/(mol rad^2)", file, line_no, line);
    res *r1 = find_normal_res_by_name(s, a.name, a.chain, a.number);
    res *r2 = find_normal_res_by_name(s, b.name, b.chain, b.number);
    const res_key *keys[2] = {&a, &b};
    const res *found[2] = {r1, r2};
    // Each missing residue is logged before the tag is dropped, so a tag missing both ends logs
    // two lines.
    for (int i = 0; i < 2; ++i)
        if (!found[i])
            log_printf("restrain helical: residue %s %c %d not found - tag skipped\n",
                       keys[i]->name, keys[i]->chain, keys[i]->number);
    if (!r1 || !r2) return;
    // Order is judged by position in the state's residue array, not by residue number; the same
    // residue at both ends restrains just that one.
    if (res_position(s, r2) < res_position(s, r1)) {
        log_printf("restrain helical: range %s %c %d - %s %c %d runs backwards - tag skipped\n",
                   a.name, a.chain, a.number, b.name, b.chain, b.number);
        return;
    }
    // Walks every residue stored between the two in s->res, whatever its molecule or chain.
    for (res *x = r1; x <= r2; ++x)
        generate_helical_dih_restraints_res(x, r, k0);
}

void pdb_load_zelko_extras(state *s) {
    // A continued run reads a binary state file, which holds no tags.
    if (strcmp(s->input_type, "zelko system") == 0) {
        print_restraints(s->restraints);
        return;
    }
    // Reopens the input file as text, separate from any earlier parse of it.
    FILE *f = fopen(s->input_file, "r");
    if (!f) fatal("pdbload: Could not open file: %s \n", s->input_file);
    text_reader in{f, s->input_file};
    std::string line;
    const size_t tag_len = strlen(HELICAL_TAG);
    while (in.next(line)) {
        char record[7];
        // The record name is the first six columns, at most, passed through clean_copy and
        // compared whole with END and ENDMDL; reading stops at the first one, so any tags after it
        // are not read.
        clean_copy(record, sizeof record, line.c_str(), std::min<size_t>(line.size(), 6));
        if (!strcmp(record, "END") || !strcmp(record, "ENDMDL")) break;
        // compare returns 0 only when the line begins with the full tag; a shorter line never
        // matches.
        if (!line.compare(0, tag_len, HELICAL_TAG))
            load_from_PDB_rst_res_helical(s, s->restraints, line.c_str(), in.filename, in.line_no);
    }
    fclose(f);
    // The restraint log is written on both paths.
    print_restraints(s->restraints);
}

// The column header appears only when there is at least one restraint; the log file is flushed
// when it is open.
void print_restraints(restraints *r) {
    log_printf("\nrestraints\n dih restraints: %d\n", r->nrst);
    if (r->nrst > 0) {
        log_printf("  dih type  a1     a2     a3     a4       res1        res2        res3      "
                   "   res4               range      V1       V2       V3     theta       E     "
                   "theta0     k0[kcal/mol*rad]\n");
        for (int32_t i = 0; i < r->nrst; ++i)
            print_restraint(r->rst[i]);
    }
    if (logfile) fflush(logfile);
}

// The atom name is checked first. Protein atoms must then match residue number, chain and residue
// name, while other atoms match their molecule's pdb_number and name, with no chain test. The
// first match in array order is returned.
atom *get_atom(atom *atoms, int32_t n, const pdb_posres *pr) {
    for (int32_t i = 0; i < n; ++i) {
        atom *a = &atoms[i];
        if (strcmp(a->name, pr->atomname)) continue;
        if (a->mol->type == PROTEIN) {
            if (a->res->number == pr->resnum && a->mol->chain == pr->chain &&
                residue_name_matches(a->res->name, pr->resname))
                return a;
        } else if (a->mol->pdb_number == pr->resnum && !strcmp(a->mol->name, pr->resname)) {
            return a;
        }
    }
    return nullptr;
}

// The log is flushed after every line, when the log file is open.
void print_restraints_pdb(const pdb_posres *p, int32_t n) {
    log_printf("Number of position restraints: %d\n", n);
    for (int32_t i = 0; i < n; i++) {
        log_printf("  Atom = %4s %c %4d %6s, force = %12.4f\n", p[i].resname, p[i].chain,
                   p[i].resnum, p[i].atomname, p[i].force);
        if (logfile) fflush(logfile);
    }
}

// Each restraint's atom must have its res and mol set, because their names and numbers are
// printed.
void print_restraints_state(const posres *p, int32_t n) {
    log_printf("Number of position restraints: %d\n", n);
    if (logfile) fflush(logfile);
    for (int32_t i = 0; i < n; ++i) {
        const atom *a = p[i].atom;
        log_printf("  Atom = %4s %c %4d %6s, force = %12.4f, position = %12.4f %12.4f %12.4f\n",
                   a->res->name, a->mol->chain, a->res->number, a->name, p[i].force,
                   p[i].position[0], p[i].position[1], p[i].position[2]);
        if (logfile) fflush(logfile);
    }
}

namespace {

// Why a position restraint matches no atom: the residue it names is there without that atom, or
// its number holds another residue, or the system has no such residue at all.
std::string restraint_mismatch(const state *s, const pdb_posres *pr) {
    // Messages longer than the 400-byte buffer, for example a long atom list, are cut by snprintf.
    char text[400];
    const res *other = nullptr;
    for (int32_t i = 0; i < s->nres; ++i) {
        const res *r = &s->res[i];
        const mol *m = r->mol;
        // These are the same criteria get_atom uses, so a residue found here means only the atom
        // name failed to match.
        const bool named = m->type == PROTEIN
                               ? r->number == pr->resnum && m->chain == pr->chain &&
                                     residue_name_matches(r->name, pr->resname)
                               : m->pdb_number == pr->resnum && !strcmp(m->name, pr->resname);
        if (named) {
            // A water's atoms belong to its molecule, not to its residue.
            std::string names;
            if (m->type == PROTEIN)
                for (int32_t k = 0; k < r->natoms; ++k)
                    names += std::string(k ? " " : "") + r->atoms[k]->name;
            else
                for (int32_t k = 0; k < m->numatoms; ++k)
                    names += std::string(k ? " " : "") + m->atoms[k].name;
            snprintf(text, sizeof text, "residue %s %d has no atom named %s (its atoms: %s)",
                     pr->resname, pr->resnum, pr->atomname, names.c_str());
            return text;
        }
        // Remembers the first protein residue that has the right number and chain but a different
        // name, for the second kind of message.
        if (!other && m->type == PROTEIN && r->number == pr->resnum && m->chain == pr->chain)
            other = r;
    }
    if (other)
        snprintf(text, sizeof text, "residue %d of chain '%c' is %s, not %s", pr->resnum, pr->chain,
                 other->name, pr->resname);
    else
        snprintf(text, sizeof text, "the system has no residue %s %d in chain '%c'", pr->resname,
                 pr->resnum, pr->chain);
    return text;
}

} // namespace

void load_restraints(state *s, pdb *p) {
    // One position restraint per restraint of the record, in the same order.
    s->posres = zalloc<posres>(p->num_posres, "Posrestruct: Out of memory\n");
    s->num_posres = p->num_posres;
    for (int32_t i = 0; i < p->num_posres; ++i) {
        posres &r = s->posres[i];
        r.force = p->posres[i].force;
        r.atom = get_atom(s->atoms, s->natoms, &p->posres[i]);
        // The first unmatched restraint ends the run; its number in the message is 1-based.
        if (!r.atom) {
            const pdb_posres &pr = p->posres[i];
            fatal("Error matching restraint number: %d (\"restrain atom %s %d %s\", chain '%c', of "
                  "%s): %s\n",
                  i + 1, pr.resname, pr.resnum, pr.atomname, pr.chain, s->input_file,
                  restraint_mismatch(s, &pr).c_str());
        }
        // The anchor is the atom's current position, so the restraint holds the atom near where
        // the structure file placed it.
        for (int k = 0; k < 3; ++k)
            r.position[k] = r.atom->x[k];
    }
    print_restraints_state(s->posres, s->num_posres);
}
