/*
 * Trial internal moves of one polymer molecule for the Monte Carlo driver. polymer_move picks a
 * residue and a move kind. Each move_chain_* routine changes bonds, angles or dihedrals relative
 * to their *_old values, rebuilds Cartesian positions from them, computes the energy change into
 * s->last_move.dE and tests it with metropolis. On acceptance the new values are copied to the old
 * ones, the state energies are updated and, with a cut-off, the pair lists are checked; on
 * rejection the old values are copied back. The moved flags of the terms are scratch state that
 * only the side-chain move uses.
 */
#include "mc/moves.h"

#include <cmath>

#include "control/random.h"
#include "energy/energy.h"
#include "mc/closure.h"
#include "mc/conrot.h"
#include "mc/copy.h"
#include "mc/listcheck.h"
#include "mc/mc.h"
#include "model/zmatrix.h"

namespace {

// A step is a side-chain move when its first draw is below SIDE_SHARE; otherwise a second draw
// below END_SHARE picks a chain-end move, and anything else picks a chain-start move.
constexpr double SIDE_SHARE = 0.66;
constexpr double END_SHARE = 0.5;
// Upper limit on how many bonds, angles or dihedrals one side-chain move changes (see choose_ran).
constexpr int MAX_TERMS = 15;
// Dihedral step multiplier for main-chain dihedrals in chain moves; in the end move the dihedral
// placing each residue's second main-chain atom keeps factor 1.
constexpr double BACKBONE_FACTOR = 4.0;

// Uniform pick among the terms whose moved flag is 0.
template <class T> T *pick_unmoved(T **list, int n) {
    // k = (int)(ran() * free) selects the k-th unmoved term in list order. With no unmoved term,
    // free = 0, nothing matches and the result is nullptr.
    int free = 0;
    for (int i = 0; i < n; i++)
        if (list[i]->moved == 0) free++;
    int k = (int)(ran() * free);
    for (int i = 0; i < n; i++) {
        if (list[i]->moved != 0) continue;
        if (k-- == 0) return list[i];
    }
    return nullptr;
}

bool places_mainchain(const atom *a) {
    return a->cat == 'M';
}

} // namespace

// All n terms when n is at most 3, else 2 plus ran_int(n - 2), and never more than MAX_TERMS. So n
// = 0 gives 0, and no term of that kind moves.
int choose_ran(int n) {
    int k = n <= 3 ? n : 2 + ran_int(n - 2);
    return k > MAX_TERMS ? MAX_TERMS : k;
}

// The more terms change at once, the smaller each step: n = 1 gives 1.0, n = 2 gives (0.025 + 0.8)
// / 1.414 ≈ 0.58, and n = 3 gives ≈ 0.47.
double scalefactor(int n) {
    return (0.2 / ((double)n * n * n) + 0.8) / sqrt((double)n);
}

bnd *get_random_bond(bnd **list, int n) {
    return pick_unmoved(list, n);
}
ang *get_random_angle(ang **list, int n) {
    return pick_unmoved(list, n);
}
dih *get_random_dihedral(dih **list, int n) {
    return pick_unmoved(list, n);
}

// Every moved flag of r is reset first so that the terms drawn below are distinct. With guard 1, a
// term whose atom1 is a main-chain atom is still drawn and flagged but keeps its value, so the
// backbone stays where it is. Bonds and angles are scaled by their own count and by the number of
// kinds that move; dihedrals use their full range.
void sidechainmove(res *r, int guard) {
    for (int i = 0; i < r->nvar_bonds; i++)
        r->var_bonds[i]->moved = 0;
    for (int i = 0; i < r->nvar_angles; i++)
        r->var_angles[i]->moved = 0;
    for (int i = 0; i < r->nvar_dihedrals; i++)
        r->var_dihedrals[i]->moved = 0;
    int nb = choose_ran(r->nvar_bonds);
    int na = choose_ran(r->nvar_angles);
    int nd = choose_ran(r->nvar_dihedrals);
    // k counts the kinds that move at all. For example, 2 bonds, 0 angles and 3 dihedrals give k =
    // 2 and bond_scale = scalefactor(2) * scalefactor(2) ≈ 0.34.
    int k = (nb > 0) + (na > 0) + (nd > 0);
    double sc = scalefactor(k);
    double bond_scale = scalefactor(nb) * sc;
    double angle_scale = scalefactor(na) * sc;
    for (int i = 0; i < nd; i++) {
        dih *d = get_random_dihedral(r->var_dihedrals, r->nvar_dihedrals);
        d->moved = 1;
        if (guard == 1 && places_mainchain(d->atom1)) continue;
        double w = ran();
        // The offset (2w - 1) * range stays within ±range around theta_old, and the result is
        // wrapped.
        d->theta = d->theta_old + (2 * w - 1) * d->range;
        wrap_dih(&d->theta);
    }
    for (int i = 0; i < nb; i++) {
        bnd *b = get_random_bond(r->var_bonds, r->nvar_bonds);
        b->moved = 1;
        if (guard == 1 && places_mainchain(b->atom1)) continue;
        double w = ran();
        b->r = b->r_old + (2 * w - 1) * b->range * bond_scale;
    }
    for (int i = 0; i < na; i++) {
        ang *a = get_random_angle(r->var_angles, r->nvar_angles);
        a->moved = 1;
        if (guard == 1 && places_mainchain(a->atom1)) continue;
        double w = ran();
        a->alpha = a->alpha_old + (2 * w - 1) * a->range * angle_scale;
    }
}

void construct_cartesians_single_res(res *r) {
    for (int i = 0; i < r->natoms; i++)
        calc_cartesian(r->atoms[i]);
}

// Walks the atoms by address from the first atom of first to the last atom of last, so the atoms
// of these residues must lie in one array in order. The res check skips any other residue's atom
// in that address range. Returns at once if either end residue has no atoms.
void construct_cartesians_segment(res *first, res *last) {
    if (first->natoms == 0 || last->natoms == 0) return;
    atom *a = first->atoms[0];
    atom *end = last->atoms[last->natoms - 1];
    for (; a <= end; a++)
        if (a->res >= first && a->res <= last) calc_cartesian(a);
}

int segment_contains_fixed(res *first, res *last) {
    for (res *r = first; r <= last; r++)
        if (r->fixed == 1) return 1;
    return 0;
}

// The order matters. Cartesians are rebuilt from the changed internals before calc_res_dE reads
// positions, and only then does the Metropolis test choose which way to copy between new and old.
void move_chain_side(res *r, state *s) {
    r->side_tried++;
    sidechainmove(r, 1);
    construct_cartesians_single_res(r);
    calc_res_dE(r, s);
    if (metropolis(s->last_move.dE, s->beta, 1.0)) {
        s->last_move.accept = 1;
        r->side_accepted++;
        copy_new_to_old_res(r, s);
        update_state_E(s);
        if (s->use_cutoff == 1) check_nb_lists_solutesegment(r, r, s);
    } else {
        s->last_move.accept = 0;
        copy_old_to_new_res(r, s);
    }
}

// Perturbs the main-chain dihedrals and angles of r through last, except those placing r's first
// main-chain atom. Dihedrals placing each residue's second main-chain atom move within their
// range; the others move within BACKBONE_FACTOR times it.
void endchainmove(res *r, res *last) {
    atom *first_main = r->numatoms_M > 0 ? r->mainchain[0] : nullptr;
    for (res *p = r; p <= last; p++) {
        atom *second_main = p->numatoms_M > 1 ? p->mainchain[1] : nullptr;
        for (int i = 0; i < p->nvar_dihedrals; i++) {
            dih *d = p->var_dihedrals[i];
            if (!places_mainchain(d->atom1) || d->atom1 == first_main) continue;
            double f = d->atom1 == second_main ? 1.0 : BACKBONE_FACTOR;
            double w = ran();
            d->theta = d->theta_old + (2 * w - 1) * d->range * f;
            wrap_dih(&d->theta);
        }
        for (int i = 0; i < p->nvar_angles; i++) {
            ang *a = p->var_angles[i];
            if (!places_mainchain(a->atom1) || a->atom1 == first_main) continue;
            double w = ran();
            a->alpha = a->alpha_old + (2 * w - 1) * a->range;
        }
    }
}

// m is unused; the segment passed on is r through last.
void move_chain_end(res *r, res *last, mol *m, state *s) {
    (void)m;
    r->end_tried++;
    endchainmove(r, last);
    construct_cartesians_segment(r, last);
    calc_segment_dE(r, last, s, 1);
    if (metropolis(s->last_move.dE, s->beta, 1.0)) {
        s->last_move.accept = 1;
        r->end_accepted++;
        copy_new_to_old_segment(r, last, s, 1);
        update_state_E(s);
        if (s->use_cutoff == 1) check_nb_lists_solutesegment(r, last, s);
    } else {
        s->last_move.accept = 0;
        copy_old_to_new_segment(r, last, s, 1);
    }
}

// Perturbs every main-chain dihedral (within BACKBONE_FACTOR times its range) and every main-chain
// angle from the first residue up to r.
void startchainmove(res *first, res *r) {
    for (res *p = first; p <= r; p++) {
        for (int i = 0; i < p->nvar_dihedrals; i++) {
            dih *d = p->var_dihedrals[i];
            if (!places_mainchain(d->atom1)) continue;
            double w = ran();
            d->theta = d->theta_old + (2 * w - 1) * d->range * BACKBONE_FACTOR;
            wrap_dih(&d->theta);
        }
        for (int i = 0; i < p->nvar_angles; i++) {
            ang *a = p->var_angles[i];
            if (!places_mainchain(a->atom1)) continue;
            double w = ran();
            a->alpha = a->alpha_old + (2 * w - 1) * a->range;
        }
    }
}

// Places the backbone from r back to the first residue. X is placed from the three main-chain
// atoms after it (W, V, U) with W's bond, V's angle and U's dihedral, so internal coordinates are
// read in the reverse direction. The residue after r needs at least 3 main-chain atoms; otherwise
// impossible is set to 1 and nothing moves. Afterwards the first six internal degrees of freedom
// are read back from the new positions, and all atoms of first..r are rebuilt from internals.
void chain_start_move(mol *m, res *r, int *impossible) {
    res *last = m->res + m->numres - 1;
    if (r == last || (r + 1)->numatoms_M < 3) {
        *impossible = 1;
        return;
    }
    res *next = r + 1;
    atom *U = next->mainchain[2], *V = next->mainchain[1], *W = next->mainchain[0];
    res *first = m->res;
    // Place the backbone backwards so that everything after r stays where it is.
    for (res *p = r; p >= first; p--) {
        for (int k = p->numatoms_M - 1; k >= 0; k--) {
            atom *X = p->mainchain[k];
            calc_cartesian2(U->x, V->x, W->x, *W->r, *V->alpha, *U->theta, X->x);
            // Shift the frame one atom back, so the X just placed becomes W for the next atom.
            U = V;
            V = W;
            W = X;
        }
    }
    get_mol_first_6_internal_dof_from_cartesians(m);
    construct_cartesians_segment(first, r);
    *impossible = 0;
}

// An impossible start move still counts as tried and falls through to the rejection path, which
// restores the internals that startchainmove perturbed and the molecule origin.
void move_chain_start(res *r, res *first, mol *m, state *s) {
    r->start_tried++;
    startchainmove(first, r);
    int impossible = 1;
    chain_start_move(m, r, &impossible);
    if (!impossible) {
        calc_segment_dE(first, r, s, 1);
        if (metropolis(s->last_move.dE, s->beta, 1.0)) {
            s->last_move.accept = 1;
            r->start_accepted++;
            copy_new_to_old_segment(first, r, s, 1);
            copy_new_to_old_mol_origin(m);
            update_state_E(s);
            if (s->use_cutoff == 1) check_nb_lists_solutesegment(first, r, s);
            return;
        }
    }
    s->last_move.accept = 0;
    copy_old_to_new_segment(first, r, s, 1);
    copy_old_to_new_mol_origin(m);
}

int polymer_move(state *s, mol *m) {
    bool window = false;
    if (m->use_conrot == 1) window = s->conrot_window_move_prob > ran();
    res *first = m->res;
    res *last = m->res + m->numres - 1;
    // When a window move is chosen, the start is drawn among the first numres - conrot_window
    // residues with conrot_start 1; the any_start scan ensures that the redraw loop ends. Without
    // such a residue the step falls through to the ordinary moves.
    if (window && m->numres > 1) {
        bool any_start = false;
        for (int i = 0; i < m->numres - m->conrot_window; i++)
            any_start |= first[i].conrot_start == 1;
        if (any_start) {
            int i;
            do
                i = ran_int(m->numres - m->conrot_window);
            while (first[i].conrot_start != 1);
            move_chain_window(&first[i], s);
            s->last_move.type = CHAIN_WINDOW;
            s->last_move.moved_res = &first[i];
            return 1;
        }
    }
    // A molecule without a movable residue would never end the residue draw: no move.
    bool any_free = false;
    for (int i = 0; i < m->numres; i++)
        any_free |= first[i].fixed != 1;
    if (!any_free) return 0;
    int i;
    do
        i = ran_int(m->numres);
    while (first[i].fixed == 1);
    res *R = &first[i];

    // Later rules override earlier ones. For example, with conrot, residue i = 2 of 10 drawn for
    // an end move becomes a start move (4 < 10), which then changes 3 residues instead of 8.
    int kind = CHAIN_SIDE;
    if (ran() >= SIDE_SHARE && s->fixed_chain_ends != 1)
        kind = ran() < END_SHARE ? CHAIN_END : CHAIN_START;
    if (m->numres == 1) kind = CHAIN_SIDE;
    if (m->use_conrot == 1) {
        if (kind == CHAIN_END && 2 * i < m->numres)
            kind = CHAIN_START;
        else if (kind == CHAIN_START && 2 * i > m->numres)
            kind = CHAIN_END;
    }
    if (R->conrot_inner == 1) kind = CHAIN_SIDE;
    // The ring atoms placed by later atoms would not follow a chain move: it would break the ring.
    if (m->cyclical == 1) kind = CHAIN_SIDE;
    // A chain move whose segment holds a fixed residue, or a start move from the last residue,
    // falls back to a side-chain move of the same residue, and its counts go to the side move.
    if (kind == CHAIN_END) {
        if (segment_contains_fixed(R, last))
            kind = CHAIN_SIDE;
        else
            move_chain_end(R, last, m, s);
    } else if (kind == CHAIN_START) {
        if (segment_contains_fixed(first, R) || R == last)
            kind = CHAIN_SIDE;
        else
            move_chain_start(R, first, m, s);
    }
    if (kind == CHAIN_SIDE) move_chain_side(R, s);
    s->last_move.type = kind;
    s->last_move.moved_res = R;
    return 1;
}
