/*
 * Rigid-body trial moves of one molecule. move_rigid draws a rotation about one axis and a
 * translation, applies them to the molecule's positions, computes the energy change of all its
 * residues and accepts or rejects by metropolis, copying new to old or back. The step sizes dx_max
 * and dphi_max adapt to the acceptance ratio measured since the last adaptation, at tried counts
 * that grow geometrically.
 */
#include "mc/rigidbody.h"

#include <cmath>

#include "control/random.h"
#include "energy/energy.h"
#include "mc/copy.h"
#include "mc/listcheck.h"
#include "mc/mc.h"

namespace {
constexpr double ADAPT_LOW = 0.35;
constexpr double ADAPT_HIGH = 0.55;
constexpr double ADAPT_FACTOR = 1.2;
constexpr double DX_GROWTH_CAP = 0.2;
} // namespace

void get_ran_vector(double *v, double x) {
    v[0] = ran_delta(x);
    v[1] = ran_delta(x);
    v[2] = ran_delta(x);
}

void get_random_dx_dphi_axis(double dx_max, double dphi_max, double *d, double *sin_phi,
                             double *cos_phi, int *axis) {
    get_ran_vector(d, dx_max);
    double phi = ran_delta(dphi_max);
    *sin_phi = sin(phi);
    *cos_phi = cos(phi);
    *axis = ran_int(3);
}

// When the moved centre p + d leaves [O - H, O + H] on an axis, d shifts by one box length 2H. For
// example, O = 0, H = 10, p = 9.9 and d = 0.3 give n = 10.2 and d = -19.7, which puts the centre
// at -9.8.
void wrap_pbc_dx(const double *p, const double *H, const double *O, double *d) {
    for (int k = 0; k < 3; k++) {
        double n = p[k] + d[k];
        if (n > O[k] + H[k])
            d[k] -= 2 * H[k];
        else if (n < O[k] - H[k])
            d[k] += 2 * H[k];
    }
}

void wrap_pbc_dx_mc(const double *p, const double *H, const double *O, double *d) {
    wrap_pbc_dx(p, H, O, d);
}

void rigidbody_move(mol *m, int use_pbc, const double *H, const double *O) {
    double d[3], sn, cs;
    int axis;
    get_random_dx_dphi_axis(m->dx_max, m->dphi_max, d, &sn, &cs, &axis);
    // The pivot is the first atom for TIP3P, else the mean position. Rotation about it leaves the
    // pivot in place, so the wrap test on p + d sees the final centre.
    double p[3] = {0, 0, 0};
    if (m->type == TIP3P) {
        for (int k = 0; k < 3; k++)
            p[k] = m->atoms[0].x[k];
    } else {
        for (int i = 0; i < m->numatoms; i++)
            for (int k = 0; k < 3; k++)
                p[k] += m->atoms[i].x[k];
        for (int k = 0; k < 3; k++)
            p[k] /= m->numatoms;
    }
    for (int i = 0; i < m->numatoms; i++) {
        double *x = m->atoms[i].x;
        double dx = x[0] - p[0], dy = x[1] - p[1], dz = x[2] - p[2];
        // Any axis other than 0 or 1 takes the z branch.
        if (axis == 0) {
            x[1] = p[1] + cs * dy + sn * dz;
            x[2] = p[2] - sn * dy + cs * dz;
        } else if (axis == 1) {
            x[0] = p[0] + cs * dx - sn * dz;
            x[2] = p[2] + sn * dx + cs * dz;
        } else {
            x[0] = p[0] + cs * dx + sn * dy;
            x[1] = p[1] - sn * dx + cs * dy;
        }
    }
    if (use_pbc == 1) wrap_pbc_dx(p, H, O, d);
    for (int i = 0; i < m->numatoms; i++)
        for (int k = 0; k < 3; k++)
            m->atoms[i].x[k] += d[k];
}

void calc_rigid_mol_dE(mol *m, state *s) {
    calc_segment_dE(m->res, m->res + m->numres - 1, s, 0);
}

void update_rigidbody_range(mol *m) {
    // For example, 30 accepted of 100 tried (0.3) shrinks both steps by 1.2; growth stops once
    // dx_max reaches 0.2. next_adapt grows by 10^0.1 ≈ 1.259 and is compared truncated, so 100
    // becomes 125.9 and the next adaptation comes after 125 tries.
    double ratio = (double)m->rb_accepted_since / (double)m->rb_tried_since;
    if (ratio < ADAPT_LOW) {
        m->dx_max /= ADAPT_FACTOR;
        m->dphi_max /= ADAPT_FACTOR;
    } else if (ratio > ADAPT_HIGH && m->dx_max < DX_GROWTH_CAP) {
        m->dx_max *= ADAPT_FACTOR;
        m->dphi_max *= ADAPT_FACTOR;
    }
    m->rb_tried_since = 0;
    m->rb_accepted_since = 0;
    m->next_adapt *= pow(10.0, 0.1);
}

void adapt_rigidbody_range(mol *m) {
    if (m->rb_tried_since == (int64_t)m->next_adapt) update_rigidbody_range(m);
}

void move_rigid(mol *m, state *s) {
    s->last_move.type = RIGIDBODY;
    s->last_move.moved_mol = m;
    m->rb_tried++;
    m->rb_tried_since++;
    rigidbody_move(m, s->use_pbc, s->half_box, s->box_center);
    calc_rigid_mol_dE(m, s);
    if (metropolis(s->last_move.dE, s->beta, 1.0)) {
        s->last_move.accept = 1;
        m->rb_accepted++;
        m->rb_accepted_since++;
        copy_new_to_old_rigidbodymove_mol(m, s);
        if (s->use_cutoff == 1) check_nb_lists_mol(m, s);
        update_state_E(s);
    } else {
        s->last_move.accept = 0;
        copy_old_to_new_rigidbodymove_mol(m, s);
    }
    // Runs after both outcomes, because rb_tried_since counted the trial either way.
    adapt_rigidbody_range(m);
}
