/*
 * Computes energies and forces of harmonic bonds, harmonic angles and OPLS dihedrals. Each term
 * function stores its current geometry and energy in its own struct and adds forces to a
 * caller-given array at 3 · force_index. e_f_bonded_omp splits the three term lists over the
 * threads of a parallel region, each thread using its own fmp array. e_f_internal_all does the
 * same serially into fmp[0]. Position restraints subtract straight from each atom's f instead.
 */
#include "forces/bonded_forces.h"

#include <omp.h>

#include <cmath>

#include "control/vecmath.h"
#include "forces/forcearrays.h"
#include "model/restraints.h"

namespace {

inline void add_force(double *f, const atom *a, const double *F) {
    double *p = f + 3 * a->force_index;
    p[0] += F[0];
    p[1] += F[1];
    p[2] += F[2];
}

inline void cross(const double *a, const double *b, double *c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

inline double dot(const double *a, const double *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline double clamp_unit(double c) {
    return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
}

} // namespace

void calc_bond_e_f(bnd *b, double *f) {
    double d[3];
    sub_vector(b->atom1->x, b->atom2->x, d);
    // Example: with k0 = 100, r0 = 1 and r = 1.1, E = 100 · 0.01 = 1 and a = 2 · 100 · 0.1 / 1.1 ≈
    // 18.2. That is 2 k0 |dr| spread along d by dividing by r.
    const double r = std::sqrt(dot(d, d));
    b->r = r;
    const double dr = r - b->r0;
    b->E = b->k0 * dr * dr;
    // Two atoms on top of each other have no bond direction; they get no force.
    if (r == 0.0) return;
    const double a = 2.0 * b->k0 * dr / r;
    const double F2[3] = {a * d[0], a * d[1], a * d[2]};
    // The two forces are equal and opposite, so the bond adds no net force.
    const double F1[3] = {-F2[0], -F2[1], -F2[2]};
    add_force(f, b->atom1, F1);
    add_force(f, b->atom2, F2);
}

void calc_angle_e_f(ang *g, double *f) {
    double u[3], v[3];
    sub_vector(g->atom1->x, g->atom2->x, u);
    sub_vector(g->atom3->x, g->atom2->x, v);
    const double uu = dot(u, u), vv = dot(v, v);
    // Rounding can push the cosine just past ±1, where acos gives NaN. A zero-length arm makes the
    // quotient NaN, which the clamp passes through and the check below catches.
    const double c = clamp_unit(dot(u, v) / std::sqrt(uu * vv));
    const double theta = std::acos(c);
    g->alpha = theta;
    const double dth = theta - g->alpha0;
    g->E = g->k0 * dth * dth;
    double n[3];
    // n = v × u has length |u||v| sin theta. The vectors u × n and v × n lie in the plane,
    // perpendicular to each arm. The scaling makes F1 of magnitude gk / |u| and F3 of magnitude gk
    // / |v|.
    cross(v, u, n);
    const double w = std::sqrt(dot(n, n));
    // A straight (or collapsed) angle has no plane: the gradient direction is undefined, so the
    // term gives no force there rather than infinities.
    if (!(w > 0.0) || !std::isfinite(c)) return;
    const double gk = 2.0 * g->k0 * dth;
    double un[3], vn[3];
    cross(u, n, un);
    cross(v, n, vn);
    const double a1 = gk / (uu * w), a3 = -gk / (vv * w);
    const double F1[3] = {a1 * un[0], a1 * un[1], a1 * un[2]};
    const double F3[3] = {a3 * vn[0], a3 * vn[1], a3 * vn[2]};
    // Atom 2 takes minus the other two forces, so all three sum to zero.
    const double F2[3] = {-F1[0] - F3[0], -F1[1] - F3[1], -F1[2] - F3[2]};
    add_force(f, g->atom1, F1);
    add_force(f, g->atom2, F2);
    add_force(f, g->atom3, F3);
}

void calc_dihedral_e_f(dih *d, double *f) {
    const double *x1 = d->atom1->x, *x2 = d->atom2->x, *x3 = d->atom3->x, *x4 = d->atom4->x;
    double b[3], a12[3], a34[3];
    // p and q are projections on b in units of |b|^2. e1 and e2 are the parts of a12 and of minus
    // a34 perpendicular to the 2-3 axis; their normalised dot product is cos phi.
    sub_vector(x3, x2, b);
    sub_vector(x1, x2, a12);
    sub_vector(x3, x4, a34);
    const double bb = dot(b, b);
    const double p = dot(a12, b) / bb;
    const double q = dot(a34, b) / bb;
    double e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = a12[k] - p * b[k];
        e2[k] = q * b[k] - a34[k];
    }
    const double l1 = std::sqrt(dot(e1, e1)), l2 = std::sqrt(dot(e2, e2));
    const double V1 = d->V1, V2 = d->V2, V3 = d->V3;
    // Three collinear atoms leave the dihedral undefined; such a term counts as cis (cos = 1)
    // for its energy and exerts no force, instead of spreading NaN through the forces.
    const bool defined = bb > 0.0 && l1 > 0.0 && l2 > 0.0;
    double c = 1.0;
    double h1[3] = {0, 0, 0}, h2[3] = {0, 0, 0};
    if (defined) {
        for (int k = 0; k < 3; k++) {
            h1[k] = e1[k] / l1;
            h2[k] = e2[k] / l2;
        }
        c = clamp_unit(dot(h1, h2));
    }
    // Since cos 2phi = 2c^2 - 1 and cos 3phi = 4c^3 - 3c, this equals V1/2 (1 + cos phi) + V2/2 (1
    // - cos 2phi) + V3/2 (1 + cos 3phi). An undefined term, with c = 1, thus gets V1 + V3.
    d->E =
        0.5 * ((1.0 + c) * V1 + (2.0 - 2.0 * c * c) * V2 + (1.0 - 3.0 * c + 4.0 * c * c * c) * V3);
    if (!defined) return;
    // h is -dE/dc, and g1 and g4 are the gradients of c at atoms 1 and 4. F2 and F3 follow through
    // p and q, so the four forces sum to zero.
    const double h = -0.5 * (V1 - 4.0 * V2 * c + (12.0 * c * c - 3.0) * V3);
    double g1[3], g4[3];
    for (int k = 0; k < 3; k++) {
        g1[k] = (h2[k] - c * h1[k]) / l1;
        g4[k] = (h1[k] - c * h2[k]) / l2;
    }
    double F1[3], F2[3], F3[3], F4[3];
    for (int k = 0; k < 3; k++) {
        F1[k] = h * g1[k];
        F4[k] = h * g4[k];
        F2[k] = h * ((p - 1.0) * g1[k] - q * g4[k]);
        F3[k] = h * ((q - 1.0) * g4[k] - p * g1[k]);
    }
    add_force(f, d->atom1, F1);
    add_force(f, d->atom2, F2);
    add_force(f, d->atom3, F3);
    add_force(f, d->atom4, F4);
}

void e_f_bonded_omp(state *s, double &Ebond, double &Eangle, double &Edihedral) {
    thread = omp_get_thread_num();
    double *own = s->fmp[thread];
    // Each thread adds into its own force array, so the loops need no barrier; the sums are
    // added in thread order at the end, which is the one barrier of the three loops.
    double ebond = 0.0, eangle = 0.0, edihedral = 0.0;
#pragma omp for schedule(static) nowait
    // With a static schedule, each thread gets the same index range on every call with the same
    // thread count and loop sizes.
    for (int32_t i = 0; i < s->nbnd; i++) {
        calc_bond_e_f(&s->bnd[i], own);
        ebond += s->bnd[i].E;
    }
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < s->nang; i++) {
        calc_angle_e_f(&s->ang[i], own);
        eangle += s->ang[i].E;
    }
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < s->ndih; i++) {
        calc_dihedral_e_f(&s->dih[i], own);
        edihedral += s->dih[i].E;
    }
    add_in_thread_order({{&Ebond, ebond}, {&Eangle, eangle}, {&Edihedral, edihedral}});
}

void e_f_internal_all(state *s) {
    // The serial form: all terms go into fmp[0], and the sums start from zero in array order.
    s->Ebond = s->Eangle = s->Edihedral = 0.0;
    double *f = s->fmp[0];
    for (int32_t i = 0; i < s->nbnd; i++) {
        calc_bond_e_f(&s->bnd[i], f);
        s->Ebond += s->bnd[i].E;
    }
    for (int32_t i = 0; i < s->nang; i++) {
        calc_angle_e_f(&s->ang[i], f);
        s->Eangle += s->ang[i].E;
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        calc_dihedral_e_f(&s->dih[i], f);
        s->Edihedral += s->dih[i].E;
    }
}

static double posres_loop(state *s) {
    double E = 0.0;
    for (int32_t i = 0; i < s->num_posres; i++) {
        const posres *p = &s->posres[i];
        atom *a = p->atom;
        double d[3];
        sub_vector(a->x, p->position, d);
        // E = k |x - x0|^2 and the gradient is 2 k d; the force goes straight onto a->f rather
        // than into an fmp array.
        E += p->force * dot(d, d);
        for (int k = 0; k < 3; k++)
            a->f[k] -= 2.0 * p->force * d[k];
    }
    return E;
}

void e_f_restraints(double *E, state *s) {
    *E = 0.0;
    const double e = posres_loop(s);
    s->E_posres = e;
    *E += e;
}

void e_f_posres(state *s) {
    s->E_posres = posres_loop(s);
}
