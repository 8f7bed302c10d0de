#include "md/integrator_dbl.h"

#include <omp.h>

#include <cstdio>
#include <string>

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

// Drift and SETTLE of pair p of the water list (waters 2 p and 2 p + 1, or the last water alone
// when the count is odd), two at once in SETTLE's two lanes; velocities from the constrained
// displacement. A water SETTLE cannot place goes back to where it was and is reported through
// *unplaced; a reference atom beyond the skin raises *rebuild. Returns how many waters the pair
// holds.
inline int drift_water_pair(state *s, int32_t p, double dt, double dt2_half, double dt_inv,
                            double limit2, int32_t *unplaced, int32_t *rebuild) {
    const int32_t i = 2 * p;
    const int count = i + 1 < s->num_mol_tip3p ? 2 : 1;
    prefetch_water_atoms(s->mol_tip3p, i, s->num_mol_tip3p);
    prefetch_water_atoms(s->mol_tip3p, i + 1, s->num_mol_tip3p);
    double v0[2][3][3];
    int32_t error[2];
    for (int j = 0; j < count; j++) {
        atom *w = s->mol_tip3p[i + j]->atoms;
        for (int a = 0; a < 3; a++) {
            copy_vector(w[a].v, v0[j][a]);
            drift(&w[a], dt, dt2_half);
        }
    }
    if (count == 2)
        settle_two(s->mol_tip3p[i], s->mol_tip3p[i + 1], &s->settle_param, &error[0], &error[1]);
    else
        settle(s->mol_tip3p[i], &s->settle_param, &error[0]);
    for (int j = 0; j < count; j++) {
        atom *w = s->mol_tip3p[i + j]->atoms;
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++)
                w[a].v[k] = (w[a].x[k] - w[a].x_old[k]) * dt_inv;
        if (error[j]) {
            // The unsolved placement may hold NaN: the dumps show the water as it was.
            for (int a = 0; a < 3; a++) {
                copy_vector(w[a].x_old, w[a].x);
                copy_vector(v0[j][a], w[a].v);
            }
#pragma omp atomic write
            *unplaced = i + j;
        }
        if (moved_beyond_skin(&w[0], limit2)) {
#pragma omp atomic write
            *rebuild = 1;
        }
    }
    return count;
}

inline int32_t water_pair_count(const state *s) {
    return (s->num_mol_tip3p + 1) / 2;
}

// Drift and half kick of the atoms of non-water molecule i (bonds to hydrogen are RATTLE's);
// every reference atom is tested once its molecule has moved.
inline void drift_molecule(state *s, int32_t i, double dt, double dt_half, double dt2_half,
                           double limit2, int32_t *rebuild) {
    mol *m = s->mol_normal[i];
    for (int32_t a = 0; a < m->numatoms; a++) {
        atom *p = &m->atoms[a];
        drift(p, dt, dt2_half);
        for (int k = 0; k < 3; k++)
            p->v[k] += p->f[k] * dt_half;
    }
    for (int32_t r = 0; r < m->numres; r++)
        if (moved_beyond_skin(m->res[r].ref, limit2)) {
#pragma omp atomic write
            *rebuild = 1;
        }
}

// Positions SETTLE could not solve carry no meaning: nothing after this step could be trusted.
// The water is back at the start of the step; its drift is taken again for the message.
void report_unplaced(state *s, int32_t unplaced) {
    const mol *m = s->mol_tip3p[unplaced];
    double x[3][3];
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++)
            x[a][k] = m->atoms[a].x[k] + m->atoms[a].v[k] * s->dt +
                      m->atoms[a].f[k] * 0.5 * s->dt * s->dt;
    const std::string message = settle_failure_text(m, unplaced + 1, s->step, &s->settle_param, x) +
                                " (the dumps show it at the start of the step)\n";
    constraint_failure(s, 0, message.c_str());
}

// The kick of the second half step: water i with its velocity constraint, molecule i plain.
inline void kick_water(state *s, int32_t i, double dt_half) {
    mol *m = s->mol_tip3p[i];
    for (int a = 0; a < 3; a++)
        kick(&m->atoms[a], dt_half);
    settle_velocities(m, m->atoms[0].mass, m->atoms[1].mass);
}

inline void kick_molecule(state *s, int32_t i, double dt_half) {
    mol *m = s->mol_normal[i];
    for (int32_t a = 0; a < m->numatoms; a++)
        kick(&m->atoms[a], dt_half);
}

// The kick of every molecule by every thread of the enclosing region (static shares, no
// barrier of its own); with set_forces each water's packed forces are set first.
void kick_all(state *s, double dt_half, bool set_forces = false) {
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < s->num_mol_tip3p; i++) {
        prefetch_water_atoms(s->mol_tip3p, i, s->num_mol_tip3p);
        if (set_forces) set_water_forces(s, i);
        kick_water(s, i, dt_half);
    }
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < s->num_mol_normal; i++)
        kick_molecule(s, i, dt_half);
}

// The rebuild flag before the drift. Twin-range builds store no build positions, so once any
// reference atom lies beyond 0.49 of the skin from its x0 the displacement rule asks for a build
// at every step. Twin-range dynamics builds at every step from the first: each force evaluation
// then adds the long-range store of its own positions (a store held over later steps heats the
// box).
inline int32_t rebuild_from_start(const state *s) {
    return s->use_twinrange == 1 ? 1 : 0;
}

} // namespace

void md_step_omp_dbl(state *s) {
    s->step++;
    s->time += s->dt;
    const double dt = s->dt, dt_half = 0.5 * dt, dt2_half = 0.5 * dt * dt, dt_inv = 1.0 / dt;
    const double limit2 = s->skin_move2;
    int32_t rebuild = rebuild_from_start(s);
    int32_t unplaced = -1; // a water SETTLE could not place, by its position in the water list

#pragma omp parallel num_threads(numthreads)
    {
#pragma omp for schedule(static) nowait
        for (int32_t p = 0; p < water_pair_count(s); p++)
            drift_water_pair(s, p, dt, dt2_half, dt_inv, limit2, &unplaced, &rebuild);
#pragma omp for schedule(static) nowait
        for (int32_t i = 0; i < s->num_mol_normal; i++)
            drift_molecule(s, i, dt, dt_half, dt2_half, limit2, &rebuild);
    }

    if (unplaced >= 0) report_unplaced(s, unplaced);
    if (s->use_rattle == 1) rattle(s);
    // A run continued from a state saved at this step starts with lists built and sorted at the
    // saved positions, and takes the forces of this step again from them. The lists decide the
    // order of the force sums, and their build positions when the next rebuild falls due: the
    // uninterrupted run takes the same lists here, so that a continuation repeats it exactly.
    const bool saved = state_saved_at(s, s->step);
    if (rebuild == 1 || saved) {
        // Open boundaries have no box to fold into: shifting a molecule there would change
        // its interactions.
        if (s->use_pbc == 1) wrap_system_pbc_omp_dbl(s, s->half_box, s->box_center);
        update_nblist_md(s);
        if (saved) sort_nblists_md(s);
    }
    e_f_dbl(s);
    if (s->auto_equilibrate == 1 && s->step < s->equilibration_period) e_f_equilibrate(s);

#pragma omp parallel num_threads(numthreads)
    kick_all(s, dt_half);
    if (s->use_rattle == 1) rattle_velocity(s);
}

// The packed step runs in one parallel region, so that a step costs the team few meetings:
// the drift, one barrier, the serial work of the step when there is any (a failed SETTLE,
// RATTLE, the wrap, the sorting of the lists at a saved step) on the master thread and a list
// rebuild by the team, the packed forces (their own barrier before the folding), and the kick
// of every molecule by the thread that folded its forces (the same static share of the same
// loop), so the kick needs no barrier unless restraints or the equilibration cap touch forces
// after the folding. Each water's packed slot is written where it moves and kept current
// through the wrap. The energy terms are not cleared (Ecut keeps the value of the last full
// evaluation, which depends on the volume only).
void md_step_omp_sse(state *s) {
    s->step++;
    s->time += s->dt;
    const double dt = s->dt, dt_half = 0.5 * dt, dt2_half = 0.5 * dt * dt, dt_inv = 1.0 / dt;
    const double limit2 = s->skin_move2;
    int32_t rebuild = rebuild_from_start(s);
    int32_t unplaced = -1;
    const bool equilibrating = s->auto_equilibrate == 1 && s->step < s->equilibration_period;
    // (the long-range store of twin-range mode is added to every force after the folding)
    const bool touch_forces = equilibrating || s->num_posres > 0 || s->use_twinrange == 1;
    // As on the double path: at a step whose state is saved the lists are built and sorted
    // anew, so that a run continued from that state repeats this one exactly.
    const bool saved = state_saved_at(s, s->step);
    prepare_e_f_sse(s);
    driver_energies sums;
    nblist_team_build *nb_build = nblist_build_buffers(s);

#pragma omp parallel num_threads(numthreads)
    {
#pragma omp for schedule(static) nowait
        for (int32_t p = 0; p < water_pair_count(s); p++) {
            const int count =
                drift_water_pair(s, p, dt, dt2_half, dt_inv, limit2, &unplaced, &rebuild);
            for (int32_t i = 2 * p; i < 2 * p + count; i++)
                copy_water_to_slot(s->mol_tip3p[i]->atoms,
                                   s->SSE_tip3p_xyz + 12 * static_cast<size_t>(i));
        }
#pragma omp for schedule(static)
        for (int32_t i = 0; i < s->num_mol_normal; i++)
            drift_molecule(s, i, dt, dt_half, dt2_half, limit2, &rebuild);

        // Every thread reads the same flags after the barrier, so all take the same branch.
        if (unplaced >= 0 || s->use_rattle == 1 || rebuild == 1 || saved) {
            const bool build = rebuild == 1 || saved;
#pragma omp master
            {
                if (unplaced >= 0) report_unplaced(s, unplaced);
                if (s->use_rattle == 1) rattle(s);
                if (build && s->use_pbc == 1)
                    wrap_system_pbc_omp_sse(s, s->half_box, s->box_center);
            }
#pragma omp barrier
            if (build) update_nblist_md_team(s, nb_build);
            if (saved) {
#pragma omp master
                sort_nblists_md(s);
#pragma omp barrier
            }
        }
        // Without anything that changes forces after the folding, each water's forces are set
        // in its kick (one visit of its atom records).
        e_f_sse_team(s, &s->cutoff_rec, s->half_box, sums, touch_forces);
        if (touch_forces) {
#pragma omp barrier
#pragma omp master
            {
                finish_e_f_sse(s, sums);
                if (equilibrating) e_f_equilibrate(s);
            }
#pragma omp barrier
            kick_all(s, dt_half);
        } else {
            // The restraint term is 0 without restraints; the kick reads no energy term.
#pragma omp master
            finish_e_f_sse(s, sums);
            kick_all(s, dt_half, true);
        }
    }
    if (s->use_rattle == 1) rattle_velocity(s);
}
