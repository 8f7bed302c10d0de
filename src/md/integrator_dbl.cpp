#include "md/integrator_dbl.h"

#include <omp.h>

#include <cstdio>

#include "control/schedule.h"
#include "control/vecmath.h"
#include "energy/energy.h"
#include "forces/e_f_sse.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "forces/nblist_check.h"
#include "md/equilibrate.h"
#include "md/rattle.h"
#include "md/settle.h"
#include "md/wrap.h"

namespace {

inline bool moved_beyond_skin(const atom *a, double limit2) {
    double r2 = 0.0;
    for (int k = 0; k < 3; k++) {
        const double d = a->x[k] - a->x0[k];
        r2 += d * d;
    }
    return r2 > limit2;
}

// x_old <- x; x <- x + v dt + a dt^2/2 (a held in the force field).
inline void drift(atom *a, double dt, double dt2_half) {
    for (int k = 0; k < 3; k++) {
        a->x_old[k] = a->x[k];
        a->x[k] += a->v[k] * dt + a->f[k] * dt2_half;
    }
}

// Force to acceleration, then half kick.
inline void kick(atom *a, double dt_half) {
    for (int k = 0; k < 3; k++) {
        a->f[k] *= a->minv;
        a->v[k] += a->f[k] * dt_half;
    }
}

} // namespace

void mul_f_with_minv(state *s) {
    for (int32_t i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            s->atoms[i].f[k] *= s->atoms[i].minv;
}

namespace {

// One step of either path. The packed one writes each water's packed slot where it moves the
// water, keeps the slots current through the wrap, and takes its forces from the packed driver
// without clearing the energy terms (Ecut keeps the value of the last full evaluation, which
// depends on the volume only).
template <bool packed> void velocity_verlet_step(state *s) {
    s->step++;
    s->time += s->dt;
    const double dt = s->dt, dt_half = 0.5 * dt, dt2_half = 0.5 * dt * dt, dt_inv = 1.0 / dt;
    const double limit2 = s->skin_move2;
    int32_t rebuild = 0;
    int32_t unplaced = -1; // a water SETTLE could not place, by its position in the water list

#pragma omp parallel num_threads(numthreads)
    {
#pragma omp for schedule(static) nowait
        for (int32_t i = 0; i < s->num_mol_tip3p; i++) {
            mol *m = s->mol_tip3p[i];
            atom *w = m->atoms;
            double v0[3][3];
            for (int a = 0; a < 3; a++) {
                copy_vector(w[a].v, v0[a]);
                drift(&w[a], dt, dt2_half);
            }
            int32_t error;
            settle(m, &s->settle_param, &error);
            for (int a = 0; a < 3; a++)
                for (int k = 0; k < 3; k++)
                    w[a].v[k] = (w[a].x[k] - w[a].x_old[k]) * dt_inv;
            if (error) {
                // The unsolved placement may hold NaN: the dumps show the water as it was.
                for (int a = 0; a < 3; a++) {
                    copy_vector(w[a].x_old, w[a].x);
                    copy_vector(v0[a], w[a].v);
                }
#pragma omp atomic write
                unplaced = i;
            }
            if (moved_beyond_skin(&w[0], limit2)) {
#pragma omp atomic write
                rebuild = 1;
            }
            if constexpr (packed) copy_to_SSE_tip3p_xyz(m, &w[0], &w[1], &w[2], s->SSE_tip3p_xyz);
        }
#pragma omp for schedule(static)
        for (int32_t i = 0; i < s->num_mol_normal; i++) {
            mol *m = s->mol_normal[i];
            for (int32_t a = 0; a < m->numatoms; a++) {
                atom *p = &m->atoms[a];
                drift(p, dt, dt2_half);
                for (int k = 0; k < 3; k++)
                    p->v[k] += p->f[k] * dt_half;
            }
            // Every reference atom is tested once its molecule has moved.
            for (int32_t r = 0; r < m->numres; r++)
                if (moved_beyond_skin(m->res[r].ref, limit2)) {
#pragma omp atomic write
                    rebuild = 1;
                }
        }
    }

    // Positions SETTLE could not solve carry no meaning: nothing after this step could be trusted.
    if (unplaced >= 0) {
        char message[256];
        snprintf(message, sizeof message,
                 "settle: water %d (atom %d) cannot be placed rigidly at step %.0f (the dumps "
                 "show it at the start of the step)\n",
                 unplaced + 1, s->mol_tip3p[unplaced]->atoms[0].number, (double)s->step);
        constraint_failure(s, 0, message);
    }
    if (s->use_rattle == 1) rattle(s);
    // A run continued from a state saved at this step starts with lists built and sorted at the
    // saved positions, and takes the forces of this step again from them. The lists decide the
    // order of the force sums, and their build positions when the next rebuild falls due: the
    // uninterrupted run takes the same lists here, so that a continuation repeats it exactly.
    const bool saved =
        is_due(s->freq_state_out, s->step) || is_due(s->freq_state_restart_out, s->step);
    if (rebuild == 1 || saved) {
        // Open boundaries have no box to fold into: shifting a molecule there would change
        // its interactions.
        if (s->use_pbc == 1) {
            if constexpr (packed)
                wrap_system_pbc_omp_sse(s, s->half_box, s->box_center);
            else
                wrap_system_pbc_omp_dbl(s, s->half_box, s->box_center);
        }
        update_nblist_md(s);
        if (saved) sort_nblists_md(s);
    }
    if constexpr (packed) {
        e_f_sse_all(s, &s->cutoff_rec, s->half_box);
    } else {
        e_f_dbl(s);
    }
    if (s->auto_equilibrate == 1 && s->step < s->equilibration_period) e_f_equilibrate(s);

#pragma omp parallel num_threads(numthreads)
    {
#pragma omp for schedule(static)
        for (int32_t i = 0; i < s->num_mol_tip3p; i++) {
            mol *m = s->mol_tip3p[i];
            for (int a = 0; a < 3; a++)
                kick(&m->atoms[a], dt_half);
            settle_velocities(m, m->atoms[0].mass, m->atoms[1].mass);
        }
#pragma omp for schedule(static)
        for (int32_t i = 0; i < s->num_mol_normal; i++) {
            mol *m = s->mol_normal[i];
            for (int32_t a = 0; a < m->numatoms; a++)
                kick(&m->atoms[a], dt_half);
        }
    }
    if (s->use_rattle == 1) rattle_velocity(s);
}

} // namespace

void md_step_omp_dbl(state *s) {
    velocity_verlet_step<false>(s);
}

void md_step_omp_sse(state *s) {
    velocity_verlet_step<true>(s);
}
