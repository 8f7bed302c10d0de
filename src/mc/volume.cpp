#include "mc/volume.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "constants.h"
#include "control/cutoff.h"
#include "control/fileguard.h"
#include "control/log.h"
#include "control/random.h"
#include "energy/enblist.h"
#include "energy/energy.h"
#include "energy/nonbonded_dbl.h"
#include "energy/nonbonded_sse.h"
#include "energy/packed.h"
#include "mc/copy.h"
#include "mc/mc.h"
#include "model/zmatrix.h"

namespace {
constexpr double ADAPT_LOW = 0.38;
constexpr double ADAPT_HIGH = 0.52;
constexpr double ADAPT_FACTOR = 1.2;
// dV_max grows only while it is below this fraction of the volume.
constexpr double DV_GROWTH_CAP = 0.1;
} // namespace

void scale_box_(state *s, const double *f) {
    for (int k = 0; k < 3; k++) {
        s->half_box[k] *= f[k];
        s->box_center[k] *= f[k];
    }
    // Each molecule moves as a whole with its centre, so bonds, angles and the water geometry
    // stay as they are; only intermolecular distances change.
    for (int i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->numatoms <= 0) continue;
        double q[3] = {0, 0, 0};
        if (m->type == TIP3P) {
            for (int k = 0; k < 3; k++)
                q[k] = m->atoms[0].x[k];
        } else {
            for (int a = 0; a < m->numatoms; a++)
                for (int k = 0; k < 3; k++)
                    q[k] += m->atoms[a].x[k];
            for (int k = 0; k < 3; k++)
                q[k] /= m->numatoms;
        }
        const double d[3] = {q[0] * (f[0] - 1), q[1] * (f[1] - 1), q[2] * (f[2] - 1)};
        for (int a = 0; a < m->numatoms; a++)
            for (int k = 0; k < 3; k++)
                m->atoms[a].x[k] += d[k];
    }
}

void scale_box(state *s, double *w) {
    const double dV = (2.0 * ran() - 1.0) * s->dV_max;
    s->V += dV;
    const double ratio = s->V / s->V_old;
    *w = con_PV * s->P0 * dV - log(ratio) * s->NkT;

    double f[3] = {1, 1, 1};
    if (s->isotropic_pressure_moves == 1) {
        f[0] = f[1] = f[2] = cbrt(ratio);
    } else if (s->isotropic_pressure_moves == 2) {
        if (ran_int(3) == 2) {
            f[2] = ratio;
        } else {
            f[0] = f[1] = sqrt(ratio);
        }
    } else {
        const int axis = s->fixed_xy_box_edge == 1 ? 2 : ran_int(3);
        f[axis] = ratio;
    }
    scale_box_(s, f);
}

void calc_volume_dE(state *s) {
    last_move *lm = &s->last_move;
    // Molecules move as a whole: no bonded term changes. The generalized Born, surface and
    // restraint terms are not re-evaluated for a volume trial.
    lm->dEbond = lm->dEangle = lm->dEdihedral = 0.0;
    lm->dEGB = lm->dESASA = 0.0;
    lm->dE_rst = 0.0;
    // Each path differences against the old slots it filled itself.
    if (s->use_SSE == 1) {
        copy_xyz_to_sse(s);
        enb_sse__volume(s, &s->cutoff_rec, s->use_pbc, s->half_box, s->use_gb_flex123 == 1,
                        &lm->dEcoul, &lm->dEvdw);
    } else {
        enb_dbl__volume(s, &s->cutoff_rec, s->use_pbc, s->half_box, &lm->dEcoul, &lm->dEvdw);
    }
    lm->dE = lm->dEcoul + lm->dEvdw;
}

void update_volumemove_range(state *s) {
    const double ratio = (double)s->vol_accepted_since / (double)s->vol_tried_since;
    if (s->print_debug >= 1) {
        const char *name = "debug_volume_move.dat";
        FILE *f = fopen(name, "at");
        if (!f) fatal("update_volumemove_range: Could not append to file: %s \n", name);
        fprintf(f, "%11.0f  %4.1f%%  %12.0f % 12.5f  %4.1f%%\n", (double)s->step, 100.0 * ratio,
                (double)s->vol_tried_since, s->dV_max, 100.0 * s->dV_max / s->V);
        close_or_die(f, name);
    }
    if (ratio < ADAPT_LOW)
        s->dV_max /= ADAPT_FACTOR;
    else if (ratio > ADAPT_HIGH && s->dV_max < DV_GROWTH_CAP * s->V)
        s->dV_max *= ADAPT_FACTOR;
    s->vol_tried_since = 0;
    s->vol_accepted_since = 0;
    s->vol_update_period *= pow(10.0, 0.1);
}

void move_volume(state *s) {
    last_move *lm = &s->last_move;
    s->V_old = s->V;
    s->Ecut_old = s->Ecut;
    s->vol_tried++;
    s->vol_tried_since++;

    double w;
    scale_box(s, &w);
    calc_volume_dE(s);
    if (s->LJ_cutoff_correction == 1) {
        s->Ecut = s->Ecut_const / s->V;
        lm->dE += s->Ecut - s->Ecut_old;
    }

    // The energies assume that no residue pair within cut-off plus skin has a second image
    // within that range; a box that shrinks below it is refused like an infinite energy. The
    // acceptance draw is still made, so the sequence of draws does not depend on it.
    const bool fits = box_holds_list_range(s) == 1;
    const bool accept = exp(-s->beta * (lm->dE + w)) > ran();
    if (accept && fits) {
        s->vol_accepted++;
        s->vol_accepted_since++;
        lm->accept = 1;
        s->V_old = s->V;
        s->Ecut_old = s->Ecut;
        memcpy(s->half_box_old, s->half_box, sizeof s->half_box);
        memcpy(s->box_center_old, s->box_center, sizeof s->box_center);
        copy_new_to_old_state_cartesians(s);
        // Flexible molecules carry their place in their first six internal coordinates; rigid
        // ones keep theirs, as the all-molecule recompute does.
        for (int i = 0; i < s->nmol; i++) {
            mol *m = &s->mol[i];
            if (m->rigid != 0) continue;
            get_mol_first_6_internal_dof_from_cartesians(m);
            copy_new_to_old_mol_origin(m);
        }
        copy_new_to_old_enb_volumemove(s);
        // Every intermolecular distance changed: the list is rebuilt whatever the skin test
        // would say, and use_cutoff does not matter.
        update_nb_lists(s);
        update_state_E(s);
    } else {
        lm->accept = 0;
        s->V = s->V_old;
        s->Ecut = s->Ecut_old;
        memcpy(s->half_box, s->half_box_old, sizeof s->half_box);
        memcpy(s->box_center, s->box_center_old, sizeof s->box_center);
        copy_old_to_new_state_cartesians(s);
        copy_old_to_new_enb_volumemove(s);
        // the packed positions follow the restored ones for the next trial's energies
        if (s->use_SSE == 1) copy_xyz_to_sse(s);
    }

    if (s->vol_tried_since == (int64_t)s->vol_update_period) update_volumemove_range(s);
}
