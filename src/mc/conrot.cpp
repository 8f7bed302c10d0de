/*
 * Runs one concerted-rotation window trial. conrot turns the sixteen window positions into a
 * closed trial: a biased prerotation of fifteen coordinates, then the closure onto the fixed end,
 * and it returns an acceptance factor built from the Jacobian ratio and the bias ratio.
 * move_chain_window gathers the window atoms and writes the trial dihedrals and angles back. It
 * then rebuilds the moving residues, evaluates the segment energy change and applies the
 * Metropolis test, committing or restoring the new and old slots.
 */
#include "mc/conrot.h"

#include <cmath>

#include "control/log.h"
#include "control/random.h"
#include "control/vecmath.h"
#include "energy/energy.h"
#include "mc/closure.h"
#include "mc/conrot_segments.h"
#include "mc/copy.h"
#include "mc/listcheck.h"
#include "model/zmatrix.h"

void conrot(const double (*Pin)[3], double *D, double *A, int32_t *flag, double *W, double *step,
            double a) {
    // A local copy is needed because calc_prerotation rewrites P[3..11] and closure rewrites
    // P[12].
    double P[16][3];
    for (int i = 0; i < 16; i++)
        copy_vector(Pin[i], P[i]);
    // The closure starts from the old values, and the step is measured against them, so they are
    // saved before the prerotation overwrites D and A.
    double D_old[13], A_old[13];
    for (int j = 0; j < 13; j++) {
        D_old[j] = D[j];
        A_old[j] = A[j];
    }

    double l[12];
    // l[j] is the bond that places window atom j + 3; the prerotation reads only the first nine.
    for (int j = 0; j < 12; j++)
        l[j] = getdistance(P[j + 3], P[j + 2]);
    // The closure takes its bond lengths as vectors along the first axis.
    double b[3] = {getdistance(P[14], P[13]), 0.0, 0.0};
    double c[3] = {getdistance(P[13], P[12]), 0.0, 0.0};
    double d[3] = {getdistance(P[12], P[11]), 0.0, 0.0};

    // Taken before anything moves, so this is the Jacobian of the old conformation.
    double J_old = calc_jacobian_cartesians(P[10], P[11], P[12], P[13], P[14]);

    double B;
    calc_prerotation(P, l, D, A, &B, a, CONROT_BIAS_B);

    // The closure coordinates D[9..12] and A[9..11] are overwritten in place; the old values
    // passed alongside are their starting point.
    closure(P[15], P[14], P[13], P[12], P[11], P[10], P[9], b, c, d, D_old[12], D_old[11],
            D_old[10], D_old[9], A_old[11], A_old[10], A_old[9], &D[12], &D[11], &D[10], &D[9],
            &A[11], &A[10], &A[9], flag);

    // Without closure W stays 1; the caller rejects on the flag without using it.
    if (*flag) {
        *W = 1.0;
    } else {
        double J_new = calc_jacobian_cartesians(P[10], P[11], P[12], P[13], P[14]);
        *W = (J_new / J_old) * B;
    }

    // Every D index except 2, 5, 8 and 11. Example: if only D[0] changed, by 0.3, step = sqrt(0.09
    // / 9) = 0.1.
    const int phipsi[9] = {0, 1, 3, 4, 6, 7, 9, 10, 12};
    double sum = 0.0;
    for (int j : phipsi) {
        double dj = calc_delta_angle(D[j], D_old[j]);
        sum += dj * dj;
    }
    *step = std::sqrt(sum / 9.0);
}

void move_chain_window(res *R, state *s) {
    res *first = R + 1;
    res *last = R + CONROT_WINDOW_LENGTH;
    R->window_tried++;

    atom *w[CONROT_WINDOW_ATOMS];
    // flag starts at 1, so a window that collect_conrot_window refuses takes the no-closure path.
    int32_t flag = 1;
    double W = 1.0, step = 0.0;
    double D[13], A[13];
    // Windows that cannot be represented are never marked as starts; should one be handed over
    // anyway it counts as a trial without closure.
    if (collect_conrot_window(R, w)) {
        double P[CONROT_WINDOW_ATOMS][3];
        for (int i = 0; i < CONROT_WINDOW_ATOMS; i++)
            copy_vector(w[i]->x, P[i]);
        for (int j = 0; j < 13; j++) {
            // collect_conrot_window has already checked that these pointers are not null.
            D[j] = *w[j + 3]->theta;
            A[j] = *w[j + 3]->alpha;
        }
        conrot(P, D, A, &flag, &W, &step, s->conrot_a);
    }

    // No residue data was written yet; the restore only keeps new and old slots equal.
    if (flag) {
        s->last_move.accept = 0;
        R->window_no_closure++;
        copy_old_to_new_segment(first, last, s, 1);
        return;
    }

    for (int j = 0; j < 13; j++) {
        *w[j + 3]->theta = D[j];
        *w[j + 3]->alpha = A[j];
    }
    // Later residues are not rebuilt: the closure put N, CA and C of the last residue back.
    atom *end = last->atoms[last->natoms - 1];
    // Walks atom storage by address from the first atom of first to the last atom of last,
    // rebuilding only atoms whose residue lies in the range.
    for (atom *a = first->atoms[0]; a <= end; a++)
        if (a->res >= first && a->res <= last) calc_cartesian(a);
    calc_segment_dE(first, last, s, 1);

    double u = ran();
    // Example: with W = 1.2 and dE = 0 the left side is 1.2, above any u, so the trial is
    // accepted.
    if (W * std::exp(-s->beta * s->last_move.dE) > u) {
        s->last_move.accept = 1;
        R->window_accepted++;
        // The step is summed only over accepted trials.
        s->window_step_sum += step;
        copy_new_to_old_segment(first, last, s, 1);
        update_state_E(s);
        if (s->use_cutoff == 1) check_nb_lists_solutesegment(first, last, s);
    } else {
        s->last_move.accept = 0;
        copy_old_to_new_segment(first, last, s, 1);
    }
}

void check_conrot_a(const state *s) {
    for (int i = 0; i < s->nmol; i++)
        if (s->mol[i].use_conrot) {
            // NaN fails isfinite, so it ends the start-up as well.
            if (!(std::isfinite(s->conrot_a) && s->conrot_a > 0.0))
                fatal("error: \"conrot a\" must be a positive number for concerted-rotation "
                      "window moves, found %g\n",
                      s->conrot_a);
            // conrot_a belongs to the state, so the first molecule using window moves settles the
            // check.
            return;
        }
}
