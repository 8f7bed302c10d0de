/*
 * Builds each molecule's internal-coordinate topology from its database z-matrix lines, placing
 * every atom against reference atoms and adding the bond, angle and dihedral this implies. It then
 * fills the atoms' covalent neighbor lists from the bonds, which calc_additional_angles,
 * calc_additional_dihedrals and determine_var_improper_dihedrals all read. It adds the angles and
 * dihedrals implied by bonds that are not z-matrix terms (flag 1), and points each atom's r, alpha
 * and theta at the term values that place it. Last, it orders and renumbers the additional terms.
 */
#include "model/topology.h"

#include <cstdlib>
#include <cstring>

#include "control/log.h"
#include "model/database.h"
#include "model/records.h"

namespace {

// Linear search in a's neighbor list.
bool is_covalent_neighbor(const atom *a, const atom *b) {
    for (int32_t i = 0; i < a->ncov; i++)
        if (a->cov[i] == b) return true;
    return false;
}

// The reference atoms of an atom line among the n atoms from `first`.
void find_refs(atom *first, int32_t n, const db_atom *line, atom **r1, atom **r2, atom **r3) {
    *r1 = find_atom(first, n, line->res_r, line->name_r);
    *r2 = find_atom(first, n, line->res_a, line->name_a);
    *r3 = find_atom(first, n, line->res_d, line->name_d);
}

} // namespace

// Matches on residue and on either the name or the alternative name, over the n atoms starting at
// first. A miss ends the run, with a blank name and number 0 when r is null.
atom *find_atom(atom *first, int32_t n, const res *r, const char *name) {
    for (int32_t i = 0; i < n; i++) {
        atom *a = &first[i];
        if (a->res == r && (strcmp(a->name, name) == 0 || strcmp(a->name_alt, name) == 0)) return a;
    }
    fatal("find_atom: error: did not find atom %s in residue %-4s %d - check database file\n", name,
          r ? r->name : "", r ? r->number : 0);
}

// Atom 0 is placed against the three dummy origin atoms and has no term, so its r, alpha and theta
// live in dof[0..2]. Atom 1 gets a bond, with alpha and theta in dof[3..4]; atom 2 gets a bond and
// an angle, with theta in dof[5]. Atom numbers run from first_number + k.
void construct_mol_zmatrix(state *s, mol *m, atom *first, int32_t first_number) {
    const db_atom *L = m->db_atoms;
    const int32_t n = m->numatoms;
    m->atoms = first;
    if (n < 1) return;

    add_atom(&first[0], &L[0], &a_origin2, &a_origin1, &a_origin0, first_number, m);
    m->dof[0] = L[0].r;
    m->dof[1] = L[0].alpha;
    m->dof[2] = L[0].theta;
    if (n >= 2) {
        add_atom(&first[1], &L[1], &first[0], &a_origin2, &a_origin1, first_number + 1, m);
        // The final 0 is the flag that the derived terms in calc_additional_angles and
        // calc_additional_dihedrals set to 1.
        add_bond(&s->bnd, &s->nbnd, &first[1], &first[0], L[1].r, 0);
        m->dof[3] = L[1].alpha;
        m->dof[4] = L[1].theta;
    }
    if (n >= 3) {
        add_atom(&first[2], &L[2], &first[1], &first[0], &a_origin2, first_number + 2, m);
        add_bond(&s->bnd, &s->nbnd, &first[2], &first[1], L[2].r, 0);
        add_angle(&s->ang, &s->nang, &first[2], &first[1], &first[0], L[2].alpha, 0);
        m->dof[5] = L[2].theta;
    }
    for (int32_t k = 3; k < n; k++) {
        atom *a = &first[k], *r1, *r2, *r3;
        // only atoms already placed may serve as references
        find_refs(first, k, &L[k], &r1, &r2, &r3);
        add_atom(a, &L[k], r1, r2, r3, first_number + k, m);
        add_bond(&s->bnd, &s->nbnd, a, r1, L[k].r, 0);
        add_angle(&s->ang, &s->nang, a, r1, r2, L[k].alpha, 0);
        add_dihedral(&s->dih, &s->ndih, a, r1, r2, r3, L[k].theta, 0, 0);
    }

    if (!m->cyclical || n <= 3) return;
    // A ring: the first three atoms are placed again, now by atoms of the molecule, so that
    // every atom has its bond, angle and dihedral.
    atom *r1, *r2, *r3;
    // All n atoms are searched here, since a ring's first atom refers to atoms placed later.
    find_refs(first, n, &L[0], &r1, &r2, &r3);
    add_atom(&first[0], &L[0], r1, r2, r3, first_number, m);
    add_bond(&s->bnd, &s->nbnd, &first[0], r1, L[0].r, 0);
    add_angle(&s->ang, &s->nang, &first[0], r1, r2, L[0].alpha, 0);
    add_dihedral(&s->dih, &s->ndih, &first[0], r1, r2, r3, L[0].theta, 0, 0);
    // Until the ring is built its references have no positions; give them the dummy frame.
    for (int i = 0; i < 3; i++) {
        r1->x[i] = a_origin0.x[i];
        r2->x[i] = a_origin1.x[i];
        r3->x[i] = a_origin2.x[i];
    }
    // Atom 1 already has its bond to atom 0, so it gets only an angle and a dihedral; atom 2
    // already has its bond and angle, so it gets only a dihedral.
    find_refs(first, n, &L[1], &r1, &r2, &r3);
    add_atom(&first[1], &L[1], r1, r2, r3, first_number + 1, m);
    add_angle(&s->ang, &s->nang, &first[1], r1, r2, L[1].alpha, 0);
    add_dihedral(&s->dih, &s->ndih, &first[1], r1, r2, r3, L[1].theta, 0, 0);
    find_refs(first, n, &L[2], &r1, &r2, &r3);
    add_atom(&first[2], &L[2], r1, r2, r3, first_number + 2, m);
    add_dihedral(&s->dih, &s->ndih, &first[2], r1, r2, r3, L[2].theta, 0, 0);
}

// Each bond is entered from both ends, so the neighbor lists are symmetric.
void calc_atom_covalent_neighbors(bnd *bonds, int32_t nbnd) {
    for (int32_t i = 0; i < nbnd; i++) {
        add_covalent_neighbor(bonds[i].atom1, bonds[i].atom2);
        add_covalent_neighbor(bonds[i].atom2, bonds[i].atom1);
    }
}

// A dihedral counts as proper only when atom1 is bonded to atom2 and atom3 to atom4; any other
// arrangement, such as three atoms bonded to one center, gets improper = 1.
void determine_var_improper_dihedrals(dih *dihedrals, int32_t ndih) {
    for (int32_t i = 0; i < ndih; i++) {
        dih *d = &dihedrals[i];
        const bool proper =
            is_covalent_neighbor(d->atom1, d->atom2) && is_covalent_neighbor(d->atom3, d->atom4);
        d->improper = proper ? 0 : 1;
    }
}

namespace {
// Calls visit(i, j, k) for every path i-j-k of three different bonded atoms, i in array order.
// An angle or dihedral is met from both of its ends; the mark (`selected`, 1 until i's turn is
// over) lets only the end that comes first in the array enter it. The marks end up 0.
template <class Visit> void walk_from_first_end(atom *atoms, int32_t natoms, Visit visit) {
    for (int32_t n = 0; n < natoms; n++)
        atoms[n].selected = 1;
    for (int32_t n = 0; n < natoms; n++) {
        atom *i = &atoms[n];
        for (int32_t a = 0; a < i->ncov; a++) {
            atom *j = i->cov[a];
            for (int32_t b = 0; b < j->ncov; b++)
                if (j->cov[b] != i) visit(i, j, j->cov[b]);
        }
        i->selected = 0;
    }
}
} // namespace

// For a chain 0-1-2 where atom 2 was placed with ref1 = 1 and ref2 = 0, the walk from 0 meets
// 0-1-2 while 2 is still marked, and the first test skips it as 2's z-matrix angle.
void calc_additional_angles(atom *atoms, int32_t natoms, ang **angles, int32_t *nang) {
    walk_from_first_end(atoms, natoms, [&](atom *i, atom *j, atom *k) {
        if (!k->selected) return;
        if (k->ref1 == j && k->ref2 == i) return; // z-matrix angle of k
        if (i->ref1 == j && i->ref2 == k) return; // z-matrix angle of i
        add_angle(angles, nang, i, j, k, 0.0, 1);
    });
}

// A path i-j-k-l is entered once, from whichever end comes first in the array, because the other
// end's mark is cleared by then. Paths that are z-matrix dihedrals of l or of i, read in either
// direction, are skipped.
void calc_additional_dihedrals(atom *atoms, int32_t natoms, dih **dihedrals, int32_t *ndih) {
    walk_from_first_end(atoms, natoms, [&](atom *i, atom *j, atom *k) {
        for (int32_t c = 0; c < k->ncov; c++) {
            atom *l = k->cov[c];
            // l == i closes a three-membered ring: no dihedral there.
            if (!l->selected || l == j || l == i) continue;
            if (l->ref1 == k && l->ref2 == j && l->ref3 == i) continue; // z-matrix of l
            if (i->ref1 == j && i->ref2 == k && i->ref3 == l) continue; // z-matrix of i
            // Stored so that the middle atom with the lower number comes second: when j's number
            // is not smaller than k's, the dihedral is written reversed as l-k-j-i.
            if (j->number < k->number)
                add_dihedral(dihedrals, ndih, i, j, k, l, 0.0, 1, 0);
            else
                add_dihedral(dihedrals, ndih, l, k, j, i, 0.0, 1, 0);
        }
    });
}

void set_atom_r_alpha_theta_pointers(state *s) {
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        // Water, rings and molecules without atoms get no dof pointers; a ring's first atoms get
        // theirs from the ring terms below.
        if (m->type == TIP3P || m->cyclical || m->numatoms < 1 || !m->atoms) continue;
        atom *a = m->atoms;
        a[0].r = &m->dof[0];
        a[0].alpha = &m->dof[1];
        a[0].theta = &m->dof[2];
        if (m->numatoms >= 2) {
            a[1].alpha = &m->dof[3];
            a[1].theta = &m->dof[4];
        }
        if (m->numatoms >= 3) a[2].theta = &m->dof[5];
    }
    for (int32_t i = 0; i < s->nbnd; i++)
        if (s->bnd[i].additional == 0) s->bnd[i].atom1->r = &s->bnd[i].r;
    for (int32_t i = 0; i < s->nang; i++)
        if (s->ang[i].additional == 0) s->ang[i].atom1->alpha = &s->ang[i].alpha;
    for (int32_t i = 0; i < s->ndih; i++)
        if (s->dih[i].additional == 0) s->dih[i].atom1->theta = &s->dih[i].theta;
}

// Swaps the ends so atom1 has the lower number; the center atom stays.
void flip_ang(ang *a) {
    if (a->atom3->number < a->atom1->number) {
        atom *t = a->atom1;
        a->atom1 = a->atom3;
        a->atom3 = t;
    }
}

// Reverses the whole dihedral when atom3 has the lower number than atom2, which leaves the same
// dihedral read from the other end with atom2 numbered lower than atom3.
void flip_dih(dih *d) {
    if (d->atom3->number < d->atom2->number) {
        atom *t = d->atom1;
        d->atom1 = d->atom4;
        d->atom4 = t;
        t = d->atom2;
        d->atom2 = d->atom3;
        d->atom3 = t;
    }
}

namespace {
// Compares the keys in order and returns at the first atom number that differs; equal keys give 0.
int compare_numbers(const atom *const *x, const atom *const *y, int n) {
    for (int i = 0; i < n; i++) {
        if (x[i]->number < y[i]->number) return -1;
        if (x[i]->number > y[i]->number) return 1;
    }
    return 0;
}
} // namespace

int compare_ang(const void *a, const void *b) {
    const ang *x = static_cast<const ang *>(a), *y = static_cast<const ang *>(b);
    // The center atom is the first key, so angles 5-2-7 and 1-3-4 sort as 5-2-7 first, because
    // center 2 is below center 3.
    const atom *kx[3] = {x->atom2, x->atom1, x->atom3}, *ky[3] = {y->atom2, y->atom1, y->atom3};
    return compare_numbers(kx, ky, 3);
}

int compare_dih(const void *a, const void *b) {
    const dih *x = static_cast<const dih *>(a), *y = static_cast<const dih *>(b);
    // The middle pair comes first, then atom1 and atom4.
    const atom *kx[4] = {x->atom2, x->atom3, x->atom1, x->atom4};
    const atom *ky[4] = {y->atom2, y->atom3, y->atom1, y->atom4};
    return compare_numbers(kx, ky, 4);
}

// Only the additional terms move; atoms point into the z-matrix terms.
void sort_add_internal_coordinates(state *s) {
    // Relies on the z-matrix terms filling the first nang_zmat angles and ndih_zmat dihedrals,
    // with the additional terms behind them.
    const int32_t nang_add = s->nang - s->nang_zmat, ndih_add = s->ndih - s->ndih_zmat;
    ang *aa = s->ang + s->nang_zmat;
    dih *da = s->dih + s->ndih_zmat;
    for (int32_t i = 0; i < nang_add; i++)
        flip_ang(&aa[i]);
    if (nang_add > 1) qsort(aa, nang_add, sizeof(ang), compare_ang);
    for (int32_t i = 0; i < ndih_add; i++)
        if (da[i].improper == 1) flip_dih(&da[i]);
    if (ndih_add > 1) qsort(da, ndih_add, sizeof(dih), compare_dih);
    // Every term, z-matrix ones included, is renumbered 1-based after sorting, so index follows
    // the final array order.
    for (int32_t i = 0; i < s->nbnd; i++)
        s->bnd[i].index = i + 1;
    for (int32_t i = 0; i < s->nang; i++)
        s->ang[i].index = i + 1;
    for (int32_t i = 0; i < s->ndih; i++)
        s->dih[i].index = i + 1;
}

void print_covalent_neighbors(const atom *atoms, int32_t natoms) {
    // An atom without a residue or molecule prints a blank name, a blank chain and number 0.
    auto label = [](const atom *a, const char *fmt) {
        log_printf(fmt, a->name, a->res ? a->res->name : "", a->mol ? a->mol->chain : ' ',
                   a->res ? a->res->number : 0);
    };
    log_printf("covalent neighbors\n");
    for (int32_t i = 0; i < natoms; i++) {
        label(&atoms[i], "%4s (%-4s %c %3d) ");
        for (int32_t k = 0; k < atoms[i].ncov; k++)
            label(atoms[i].cov[k], " -- %4s (%-4s %c %3d)");
        log_printf("\n");
    }
}
