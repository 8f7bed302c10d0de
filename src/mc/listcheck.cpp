/*
 * Decides when the nonbonded lists are rebuilt: any atom whose squared displacement from its
 * reference position x0 exceeds skin_move2 triggers update_nb_lists. The scans over a molecule, a
 * residue range or the whole state stop at the first such atom, so each call rebuilds at most
 * once.
 */
#include "mc/listcheck.h"

#include <cmath>

#include "energy/enblist.h"

int atom_moved_beyond_skin(const atom *a, const state *s) {
    double d2 = 0;
    for (int k = 0; k < 3; k++) {
        double d = a->x[k] - a->x0[k];
        if (s->use_pbc != 0) {
            d = std::fabs(d);
            // Example: half_box 10 and |d| = 15 give d = -5, so d2 gains 25.
            if (d > s->half_box[k]) d -= 2 * s->half_box[k];
        }
        d2 += d * d;
    }
    // The test is strict; a displacement exactly at the skin does not trigger a rebuild.
    return d2 > s->skin_move2 ? 1 : 0;
}

void check_nb_lists_mol(mol *m, state *s) {
    for (int i = 0; i < m->numatoms; i++) {
        if (atom_moved_beyond_skin(&m->atoms[i], s)) {
            update_nb_lists(s);
            return;
        }
    }
}

void check_nb_lists_solutesegment(res *first, res *last, state *s) {
    for (res *r = first; r <= last; r++) {
        for (int i = 0; i < r->natoms; i++) {
            if (atom_moved_beyond_skin(r->atoms[i], s)) {
                update_nb_lists(s);
                return;
            }
        }
    }
}

void check_nb_lists_system(state *s) {
    for (int i = 0; i < s->natoms; i++) {
        if (atom_moved_beyond_skin(&s->atoms[i], s)) {
            update_nb_lists(s);
            return;
        }
    }
}
