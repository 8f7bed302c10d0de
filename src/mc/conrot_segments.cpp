#include "mc/conrot_segments.h"

#include "constants.h"
#include "mc/conrot.h"

int collect_conrot_window(const res *R, atom **w) {
    if (R->numatoms_M < 1) return 0;
    // The window holds exactly three atoms of each moving residue; a moving residue with more
    // or fewer main-chain atoms cannot be represented.
    for (int k = 1; k <= 4; k++)
        if (R[k].numatoms_M != 3) return 0;
    if (R[5].numatoms_M < 3) return 0;

    w[0] = R->mainchain[R->numatoms_M - 1];
    for (int k = 1; k <= 5; k++)
        for (int m = 0; m < 3; m++)
            w[3 * k - 2 + m] = R[k].mainchain[m];

    // The window dihedral and angle of atom i are those of atoms i-3 .. i only when the atom is
    // placed by its three predecessors; otherwise rebuilding from them would move the fixed end.
    for (int i = 3; i < CONROT_WINDOW_ATOMS; i++) {
        const atom *a = w[i];
        if (a->ref1 != w[i - 1] || a->ref2 != w[i - 2] || a->ref3 != w[i - 3]) return 0;
        if (!a->theta || !a->alpha) return 0;
    }
    return 1;
}

void calc_conrot_segments(state *s) {
    for (int im = 0; im < s->nmol; im++) {
        mol *m = &s->mol[im];
        m->use_conrot = 0;
        if (m->type != PROTEIN) continue;
        m->conrot_window = CONROT_WINDOW_LENGTH;

        int n = m->numres;
        res *r = m->res;
        for (int j = 0; j < n - CONROT_WINDOW_LENGTH; j++) {
            bool free = true;
            for (int k = j; k <= j + CONROT_WINDOW_LENGTH; k++)
                if (r[k].fixed == 1) free = false;
            atom *w[CONROT_WINDOW_ATOMS];
            if (free && collect_conrot_window(&r[j], w)) {
                r[j].conrot_start = 1;
                m->use_conrot = 1;
            }
        }
        if (m->use_conrot == 1 && n > 6)
            for (int k = 3; k <= n - 4; k++)
                r[k].conrot_inner = 1;
    }
}
