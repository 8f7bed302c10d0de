/*
 * Builds each residue's lists of atoms, main-chain atoms and bond, angle and dihedral terms from
 * the state's flat arrays, and fills the pair codes both inside a residue and between residues
 * joined by a term, then writes two text dumps of the result. build_res_lists_and_nb123 first
 * resets every residue, gives each non-water residue an atom array and its own triangular code
 * array, and hands out atoms. It then walks dihedrals, angles and bonds, and each one calls
 * add_res_nb123. A code matrix for two residues is created on first need and shared by the res_cov
 * entries in both residues' lists. The print functions read these lists and so run after the
 * build.
 */
#include "model/reslists.h"

#include <cstdio>
#include <cstring>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/memory.h"
#include "model/assembly.h"
#include "model/forcefield.h"

namespace {

// Grows the array by exactly one slot per call through zrealloc, which is given the old and new
// counts, then stores x and only afterwards raises the count.
template <class T> void append(T ***list, int32_t *n, T *x, const char *msg) {
    *list = zrealloc(*list, *n, *n + 1, msg);
    (*list)[(*n)++] = x;
}

// Only TIP3P residues count as water; the build gives them no atom list and no code array, and the
// dumps skip them.
bool is_water(const res *r) {
    return r->kind == TIP3P;
}

// A term enters each residue once, whichever of its atoms lie there.
template <class T>
void add_term_to_residues(T *term, atom *const *atoms, int natoms, T **res::*list,
                          int32_t res::*count, void (*add)(T ***, int32_t *, T *)) {
    // For a dihedral whose atoms lie in residues A, A, B, B, only k = 0 adds it to A and only k =
    // 2 adds it to B, because the inner loop finds an earlier atom in the same residue for k = 1
    // and k = 3.
    for (int k = 0; k < natoms; ++k) {
        res *r = atoms[k]->res;
        bool seen = false;
        for (int m = 0; m < k; ++m)
            seen = seen || atoms[m]->res == r;
        if (!seen) add(&(r->*list), &(r->*count), term);
    }
}

// A term counts as variable only when it is neither additional nor excluded; the build puts such
// terms in the var list of atom1's residue.
template <class T> bool movable(const T *t) {
    return t->additional == 0 && t->excluded == 0;
}

// fmt must hold exactly one %s, which receives the residue label.
void print_label(FILE *f, const char *fmt, res *r) {
    char label[64] = "";
    get_res_string(r, label);
    fprintf(f, fmt, label);
}

} // namespace

// Row r prints character r of every label, or a blank once the label has ended, so labels longer
// than ten characters are cut.
void print_res_labels_vertical(FILE *f, state *s) {
    for (int row = 0; row < 10; ++row) {
        fprintf(f, "\n              ");
        for (int32_t i = 0; i < s->nres; ++i) {
            // Water is skipped here just as in the map of print_res_nb123, so each column lines up
            // with one column of that map.
            if (is_water(&s->res[i])) continue;
            char label[64] = "";
            get_res_string(&s->res[i], label);
            fputc(row < static_cast<int>(strlen(label)) ? label[row] : ' ', f);
        }
    }
    fprintf(f, "\n");
}

namespace {

// Each residue, water included, gets one line listing its linked partners. Because both residues
// of a pair enter each other's lists, every link shows up on two lines.
void print_covalent_residues(FILE *f, state *s) {
    for (int32_t i = 0; i < s->nres; ++i) {
        res *r = &s->res[i];
        print_label(f, "(%s)  -  ", r);
        for (int32_t c = 0; c < r->ncov; ++c)
            print_label(f, "(%s)  ", r->cov[c].res);
        fprintf(f, "\n");
    }
    fprintf(f, "\n\n\n");
}

// A failed open is passed to fatal_stdout with the file name.
FILE *create_dump(const char *filename) {
    FILE *f = fopen(filename, "wt");
    if (!f) fatal_stdout("Could not create file: %s \n", filename);
    return f;
}

} // namespace

// The four wrappers differ only in their out-of-memory message, and their signatures match the add
// callback that add_term_to_residues takes.
void add_atom_to_list(atom ***list, int32_t *n, atom *a) {
    append(list, n, a, "add_atom_to_list: Out of memory\n");
}
void add_bnd_to_list(bnd ***list, int32_t *n, bnd *b) {
    append(list, n, b, "add_bnd_to_list: Out of memory\n");
}
void add_ang_to_list(ang ***list, int32_t *n, ang *a) {
    append(list, n, a, "add_ang_to_list: Out of memory\n");
}
void add_dih_to_list(dih ***list, int32_t *n, dih *d) {
    append(list, n, d, "add_dih_to_list: Out of memory\n");
}

// Makes no check for duplicates; set_res_covalent_and_get_nb123 looks up the partner first. The
// packed factors start as null.
void add_res_covalent(res_cov **list, int32_t *n, res *partner, uint8_t *nb123) {
    *list = zrealloc(*list, *n, *n + 1, "add_res_covalent: Out of memory\n");
    (*list)[*n] = res_cov{partner, nb123, nullptr};
    ++*n;
}

// Only r's list is searched. This is enough because every new matrix is entered in both lists
// together below.
uint8_t *set_res_covalent_and_get_nb123(res *r, res *partner) {
    for (int32_t c = 0; c < r->ncov; ++c)
        if (r->cov[c].res == partner) return r->cov[c].nb123;
    // Rows always belong to the residue with the smaller index, whichever residue the caller names
    // first. So both directions reach the same layout: 3 atoms against 4 give a 3 x 4 matrix of 12
    // bytes.
    const res *first = r->index < partner->index ? r : partner;
    const res *second = first == r ? partner : r;
    size_t n = static_cast<size_t>(first->numatoms) * second->numatoms;
    uint8_t *m = zalloc<uint8_t>(n, "set_res_covalent_and_get_nb123: out of mem\n", fail_to::out);
    // Every pair starts at 5, further apart than 1-4, until a term lowers it.
    memset(m, 5, n);
    add_res_covalent(&r->cov, &r->ncov, partner, m);
    add_res_covalent(&partner->cov, &partner->ncov, r, m);
    return m;
}

// Pairs inside one residue index its own upper-triangle array. Pairs across two residues index
// their shared matrix, row from the lower-index residue and column from the other.
void add_res_nb123(atom *a, atom *b, int32_t code) {
    if (a == b) return; // a ring closing on itself names no pair
    res *ra = a->res, *rb = b->res;
    uint8_t *cell;
    if (ra == rb) {
        int32_t i = a->res_index, j = b->res_index;
        // ind_self needs i < j. With 5 atoms, the pair (3, 1) becomes (1, 3) and lands at 1*5 - 1
        // + 1 = 5, just after row 0's four cells and the cell for (1, 2).
        if (i > j) std::swap(i, j);
        cell = &ra->nb123[ind_self(i, j, ra->numatoms)];
    } else {
        uint8_t *m = set_res_covalent_and_get_nb123(ra, rb);
        // The swap moves the atom of the lower-index residue into a, which matches the matrix rows
        // chosen in set_res_covalent_and_get_nb123.
        if (ra->index > rb->index) std::swap(a, b);
        cell = &m[a->res_index * b->res->numatoms + b->res_index];
    }
    // A pair reached by several terms keeps its closest relation. In a ring, two atoms both bonded
    // and 1-4 end with code 2.
    if (code < *cell) *cell = static_cast<uint8_t>(code);
}

void build_res_lists_and_nb123(state *s) {
    for (int32_t i = 0; i < s->nres; ++i) {
        res *r = &s->res[i];
        // Every residue, water included, starts with null lists and zero counts, so the appends
        // below begin from empty.
        r->atoms = nullptr;
        r->natoms = 0;
        r->mainchain = nullptr;
        r->numatoms_M = 0;
        r->bonds = r->var_bonds = nullptr;
        r->angles = r->var_angles = nullptr;
        r->dihedrals = r->var_dihedrals = nullptr;
        r->nbonds = r->nvar_bonds = r->nangles = r->nvar_angles = 0;
        r->ndihedrals = r->nvar_dihedrals = 0;
        r->cov = nullptr;
        r->ncov = 0;
        r->nb123 = nullptr;
        r->ref = nullptr;
        // Water keeps its null code array and atom array; its reference atom is set in the atom
        // loop.
        if (is_water(r)) continue;
        const size_t n = r->numatoms;
        // n atoms have n(n-1)/2 unordered pairs, for example 10 for 5 atoms; 0 or 1 atom gives an
        // empty array.
        const size_t npairs = n > 1 ? n * (n - 1) / 2 : 0;
        r->nb123 = zalloc<uint8_t>(npairs, "build_res_lists: out of mem\n", fail_to::out);
        memset(r->nb123, 5, npairs);
        // Sized by numatoms, the atom count of the database entry; natoms counts the slots filled
        // so far.
        r->atoms = zalloc<atom *>(n, "build_res_lists: out of mem\n", fail_to::out);
    }

    // Atoms are handed out in global array order, so res_index is an atom's position within its
    // residue in that order.
    for (int32_t i = 0; i < s->natoms; ++i) {
        atom *a = &s->atoms[i];
        res *r = a->res;
        if (is_water(r)) {
            // A water residue's reference is the first atom of its molecule; this is set again, to
            // the same value, for each of its atoms.
            r->ref = r->mol->atoms;
            continue;
        }
        // If several atoms carry '*', the last one in array order becomes the reference.
        if (a->ref_flag == '*') r->ref = a;
        // The own matrix is sized by the entry's atom count; more atoms would write past it.
        if (r->natoms >= r->numatoms) {
            char label[64] = "";
            get_res_string(r, label);
            fatal("build_res_lists: residue (%s) holds more atoms than its %d\n", label,
                  r->numatoms);
        }
        a->res_index = r->natoms;
        r->atoms[r->natoms++] = a;
        if (a->cat == 'M') add_atom_to_list(&r->mainchain, &r->numatoms_M, a);
    }

    // Every residue, water included, must have a reference by now; the dumps later read r->ref
    // without checking it.
    for (int32_t i = 0; i < s->nres; ++i) {
        if (s->res[i].ref) continue;
        char label[64] = "";
        get_res_string(&s->res[i], label);
        fatal("error: missing '*' in database file for res (%s)\n", label);
    }

    // Dihedrals, angles, bonds: each later code overwrites with a smaller one.
    for (int32_t i = 0; i < s->ndih; ++i) {
        // The dihedral enters every residue its atoms touch, but only atom1's residue gets it as a
        // variable term. Its two ends form the 1-4 pair.
        dih *d = &s->dih[i];
        atom *const at[4] = {d->atom1, d->atom2, d->atom3, d->atom4};
        add_term_to_residues(d, at, 4, &res::dihedrals, &res::ndihedrals, add_dih_to_list);
        if (movable(d))
            add_dih_to_list(&d->atom1->res->var_dihedrals, &d->atom1->res->nvar_dihedrals, d);
        add_res_nb123(d->atom1, d->atom4, 4);
    }
    for (int32_t i = 0; i < s->nang; ++i) {
        ang *a = &s->ang[i];
        atom *const at[3] = {a->atom1, a->atom2, a->atom3};
        add_term_to_residues(a, at, 3, &res::angles, &res::nangles, add_ang_to_list);
        if (movable(a)) add_ang_to_list(&a->atom1->res->var_angles, &a->atom1->res->nvar_angles, a);
        // The two ends of an angle form a 1-3 pair.
        add_res_nb123(a->atom1, a->atom3, 3);
    }
    for (int32_t i = 0; i < s->nbnd; ++i) {
        bnd *b = &s->bnd[i];
        atom *const at[2] = {b->atom1, b->atom2};
        add_term_to_residues(b, at, 2, &res::bonds, &res::nbonds, add_bnd_to_list);
        if (movable(b)) add_bnd_to_list(&b->atom1->res->var_bonds, &b->atom1->res->nvar_bonds, b);
        // The two bonded atoms form a 1-2 pair. Bonds come last and carry the smallest code.
        add_res_nb123(b->atom1, b->atom2, 2);
    }
}

namespace {

// Linear search by pointer; the dump uses it to mark a term that is also in the residue's var
// list.
template <class T> bool in_list(T *const *list, int32_t n, const T *x) {
    for (int32_t i = 0; i < n; ++i)
        if (list[i] == x) return true;
    return false;
}

// fmt takes the atom name first and then the residue label.
void print_term_atom(FILE *f, const atom *a, const char *fmt) {
    char label[64] = "";
    get_res_string(a->res, label);
    fprintf(f, fmt, a->name, label);
}

// "add" is printed only when additional equals 1, "var" only when the term is in the var list, and
// the line is ended in every case.
void print_markers(FILE *f, int32_t additional, bool var) {
    if (additional == 1) fprintf(f, "add");
    if (var) fprintf(f, "var");
    fprintf(f, "\n");
}

// Rows are the atoms of a, columns those of b; code -1 marks a cell that is not stored.
template <class F> void print_code_matrix(FILE *f, const res *a, const res *b, F code) {
    fprintf(f, "     ");
    for (int32_t j = 0; j < b->natoms; ++j)
        fprintf(f, "%-4s", b->atoms[j]->name);
    fprintf(f, "\n");
    for (int32_t i = 0; i < a->natoms; ++i) {
        fprintf(f, "%-4s ", a->atoms[i]->name);
        for (int32_t j = 0; j < b->natoms; ++j) {
            // code returns the stored value, or -1 for a cell that has no storage, which prints as
            // a dot. 5 prints as '-', any other value as its digit.
            int c = code(i, j);
            if (c < 0)
                fprintf(f, " .  ");
            else if (c == 5)
                fprintf(f, " -  ");
            else
                fprintf(f, " %d  ", c);
        }
        fprintf(f, "\n");
    }
    fprintf(f, "\n\n");
}

void print_res_block(FILE *f, res *r) {
    char label[64] = "";
    get_res_string(r, label);
    fprintf(f, "-------- (%s) --------\n\n", label);
    // The value printed as numatoms is natoms, the count of atoms actually assigned.
    fprintf(f, " numatoms = %d\n   ir   atom  ref  cat\n", r->natoms);
    for (int32_t i = 0; i < r->natoms; ++i) {
        const atom *a = r->atoms[i];
        fprintf(f, " %4d   %-4s   %c    %c\n", a->res_index, a->name, a->ref_flag, a->cat);
    }
    // r->ref is non-null here because the build stops on any residue without one.
    fprintf(f, "\n ref atom\n   ir   atom\n %4d   %-4s\n", r->ref->res_index, r->ref->name);
    fprintf(f, "\n numatoms_M = %d\n   ir   atom\n", r->numatoms_M);
    for (int32_t i = 0; i < r->numatoms_M; ++i)
        fprintf(f, " %4d   %-4s\n", r->mainchain[i]->res_index, r->mainchain[i]->name);
    fprintf(f, "\n Covalently bonded residues\n num_cov = %d\n", r->ncov);
    for (int32_t c = 0; c < r->ncov; ++c)
        print_label(f, " (%s)\n", r->cov[c].res);

    fprintf(f, "\n numbnd      = %d\n num_var_bnd = %d\n", r->nbonds, r->nvar_bonds);
    fprintf(f, "  bnd       atom1               atom2\n");
    for (int32_t i = 0; i < r->nbonds; ++i) {
        const bnd *b = r->bonds[i];
        fprintf(f, "%5d   ", b->index);
        print_term_atom(f, b->atom1, "%-4s (%s) - ");
        print_term_atom(f, b->atom2, "%-4s (%s)  ");
        print_markers(f, b->additional, in_list(r->var_bonds, r->nvar_bonds, b));
    }
    fprintf(f, "\n numang      = %d\n num_var_ang = %d\n", r->nangles, r->nvar_angles);
    fprintf(f, "  ang       atom1               atom2               atom3\n");
    for (int32_t i = 0; i < r->nangles; ++i) {
        const ang *a = r->angles[i];
        fprintf(f, "%5d   ", a->index);
        print_term_atom(f, a->atom1, "%-4s (%s) - ");
        print_term_atom(f, a->atom2, "%-4s (%s) - ");
        print_term_atom(f, a->atom3, "%-4s (%s)  ");
        print_markers(f, a->additional, in_list(r->var_angles, r->nvar_angles, a));
    }
    fprintf(f, "\n numdih      = %d\n num_var_dih = %d \n", r->ndihedrals, r->nvar_dihedrals);
    fprintf(f, "  dih       atom1               atom2               atom3               "
               "atom4\n");
    for (int32_t i = 0; i < r->ndihedrals; ++i) {
        const dih *d = r->dihedrals[i];
        fprintf(f, "%5d   ", d->index);
        // Dihedrals are printed from atom4 back to atom1.
        print_term_atom(f, d->atom4, "%-4s (%s) - ");
        print_term_atom(f, d->atom3, "%-4s (%s) - ");
        print_term_atom(f, d->atom2, "%-4s (%s) - ");
        print_term_atom(f, d->atom1, "%-4s (%s) ");
        print_markers(f, d->additional, in_list(r->var_dihedrals, r->nvar_dihedrals, d));
    }
    fprintf(f, "\n");
}

} // namespace

// Needs the build to have run first, because it reads each residue's atoms, reference and link
// lists.
void print_res_lists(const char *filename, state *s) {
    FILE *f = create_dump(filename);
    fprintf(f, "Residue info \n\nnum_mol   = %d \n\n", s->nmol);
    for (int32_t m = 0; m < s->nmol; ++m) {
        const mol *ml = &s->mol[m];
        fprintf(f, "mol %d  chain = %c  use_conrot = %d  rigid = %d  numres = %d\n", ml->number,
                ml->chain, ml->use_conrot, ml->rigid, ml->numres);
        for (int32_t k = 0; k < ml->numres; ++k) {
            const res *r = &ml->res[k];
            // The total charge is the plain sum of atomtype charges over the residue's assigned
            // atoms; for example, charges 0.5, -0.3 and -0.2 give 0.000.
            double q = 0.0;
            for (int32_t i = 0; i < r->natoms; ++i)
                q += r->atoms[i]->atomtype->charge;
            fprintf(f, "  res %5d  window = %3d    total charge = %7.3f\n", r->number,
                    r->conrot_start, q);
        }
    }
    fprintf(f, "\n\nnumres   = %d \n\nresidue reference atoms \n\n", s->nres);
    for (int32_t i = 0; i < s->nres; ++i) {
        print_label(f, "(%s)  -  ", &s->res[i]);
        fprintf(f, "%s \n", s->res[i].ref->name);
    }
    fprintf(f, "\n\n\n\nCovalently bonded residues\n\n");
    print_covalent_residues(f, s);
    for (int32_t i = 0; i < s->nres; ++i)
        print_res_block(f, &s->res[i]);
    close_or_die(f, filename);
}

// Writes a map with one row per non-water residue and one column per non-water residue, then the
// code matrices: each residue's own matrix and one matrix per linked pair.
void print_res_nb123(const char *filename, state *s) {
    FILE *f = create_dump(filename);
    fprintf(f, "Covalently bonded residues and nb123 info\n\n\n\nCovalently bonded residues\n\n");
    print_covalent_residues(f, s);
    fprintf(f, "nb123 covalent lists\n\n type      description\n"
               "   #       res->nb123 self interaction set \n   *       cov->nb123 set \n"
               "   !       cov->nb123 NULL\n   .       not covalently connected  \n\n");
    print_res_labels_vertical(f, s);
    for (int32_t i = 0; i < s->nres; ++i) {
        res *r = &s->res[i];
        if (is_water(r)) continue;
        print_label(f, "(%s)  ", r);
        for (int32_t j = 0; j < s->nres; ++j) {
            res *q = &s->res[j];
            if (is_water(q)) continue;
            // A cell defaults to '.'. On the diagonal, '#' means the residue has its own array and
            // '!' means it has none. A partner entry overrides the cell with '*', or with '!' if
            // that entry's matrix is null.
            char c = '.';
            if (q == r) c = r->nb123 ? '#' : '!';
            for (int32_t k = 0; k < r->ncov; ++k)
                if (r->cov[k].res == q) c = r->cov[k].nb123 ? '*' : '!';
            fputc(c, f);
        }
        fprintf(f, "\n");
    }
    fprintf(f, "\n\n\nindividual res-res interaction nb123 fields\n\n type    nb type\n"
               "   2       1-2\n   3       1-3\n   4       1-4\n   -       1>4\n\n\n");
    for (int32_t i = 0; i < s->nres; ++i) {
        res *r = &s->res[i];
        if (is_water(r)) continue;
        print_label(f, " (%s) - self\n\n", r);
        print_code_matrix(f, r, r, [&](int32_t a, int32_t b) {
            // The own array holds only pairs a < b, so the diagonal and the lower triangle print
            // as dots.
            return b <= a ? -1 : r->nb123[ind_self(a, b, r->numatoms)];
        });
        for (int32_t c = 0; c < r->ncov; ++c) {
            res *q = r->cov[c].res;
            // Each link is printed once, from its lower-index residue, which is the residue whose
            // atoms form the rows of the shared matrix, so the stride is the partner's numatoms.
            if (q->index <= r->index) continue;
            char la[64] = "", lb[64] = "";
            get_res_string(r, la);
            get_res_string(q, lb);
            fprintf(f, " (%s) - (%s)\n\n", la, lb);
            const uint8_t *m = r->cov[c].nb123;
            print_code_matrix(f, r, q,
                              [&](int32_t a, int32_t b) { return m[a * q->numatoms + b]; });
        }
    }
    close_or_die(f, filename);
}
