/*
 * Schedules the twin-range list builds and keeps the long-range force weight in the state's
 * long-range store. set_longrange_kick_weight weights a build step's kick by the steps since
 * last_refresh, close_outer_step then corrects velocities for pairs that changed split, and
 * start_longrange_outer_step moves last_refresh and sets the weight for the coming outer step.
 */
#include "md/longrange_steps.h"

#include <vector>

#include "control/schedule.h"
#include "forces/e_f_sse_twinrange.h"
#include "md/npt.h"
#include "md/remc_exchange.h"
#include "md/settle.h"

bool longrange_refresh_due(const state *s, int64_t step) {
    return step % LONGRANGE_STEPS == 0 || state_saved_at(s, step) || volume_move_due(s, step) ||
           remc_exchange_due(s, step);
}

int64_t next_longrange_refresh(const state *s, int64_t step) {
    // Always ends, since every multiple of LONGRANGE_STEPS is due; from step 4 with nothing saved
    // or moved it returns 6.
    int64_t next = step + 1;
    while (!longrange_refresh_due(s, next))
        next++;
    return next;
}

void set_longrange_kick_weight(state *s, bool refresh) {
    longrange_pairs *lr = s->longrange;
    // With last_refresh 4 and step 6, the build step's kick carries twice the long-range force.
    lr->force_weight = refresh ? static_cast<double>(s->step - lr->last_refresh) : 0.0;
}

void close_outer_step(state *s, double dt_half) {
    const double n = s->longrange->force_weight;
    // an outer step of one step: both splits give the same kick
    if (n <= 1.0) return;
    std::vector<double> dF;
    shortrange_pair_change_forces(s, &dF);
    const double c = (n - 1.0) * dt_half;
    auto add = [&](atom *a) {
        const double *d = &dF[3 * static_cast<size_t>(a->force_index)];
        for (int k = 0; k < 3; k++)
            a->v[k] += c * d[k] * a->minv;
    };
    for (int32_t i = 0; i < s->num_mol_tip3p; i++) {
        mol *m = s->mol_tip3p[i];
        for (int a = 0; a < 3; a++)
            add(&m->atoms[a]);
        // Applied after all three atoms are corrected, so the water's velocities keep to its rigid
        // geometry.
        settle_velocities(m, m->atoms[0].mass, m->atoms[1].mass);
    }
    for (int32_t i = 0; i < s->num_mol_normal; i++) {
        mol *m = s->mol_normal[i];
        for (int32_t a = 0; a < m->numatoms; a++)
            add(&m->atoms[a]);
    }
}

bool start_longrange_outer_step(state *s) {
    longrange_pairs *lr = s->longrange;
    const double before = lr->force_weight;
    lr->last_refresh = s->step;
    lr->force_weight = static_cast<double>(next_longrange_refresh(s, s->step) - s->step);
    return lr->force_weight != before;
}
