#include "control/vecmath.h"

#include <algorithm>

#include "model/zmatrix.h"

double getangle(const double *p1, const double *p2, const double *p3) {
    double a[3], b[3];
    sub_vector(p1, p2, a);
    sub_vector(p3, p2, b);
    double cs = dotprod(a, b) / std::sqrt(square(a) * square(b));
    // Rounding puts the cosine of (anti)parallel arms just outside [-1, 1], where acos gives
    // NaN. A zero-length arm still gives NaN: it has no angle.
    if (cs > 1.0) cs = 1.0;
    if (cs < -1.0) cs = -1.0;
    return std::acos(cs);
}

double get_angle(const atom *a1, const atom *a2, const atom *a3) {
    return getangle(a1->x, a2->x, a3->x);
}

double get_distance(const atom *a1, const atom *a2) {
    return getdistance(a1->x, a2->x);
}

double get_dihedral(const atom *a1, const atom *a2, const atom *a3, const atom *a4) {
    return getdihedral(a1->x, a2->x, a3->x, a4->x);
}

void wrap_dihedral(dih *d) {
    constexpr double two_pi = 2.0 * pi;
    double t = d->theta;
    // Whole turns are taken off one at a time so that ordinary values round exactly as they
    // always have; a value many turns out (or infinite) would make that loop endless, so it is
    // first brought near the range in one step.
    if (std::fabs(t) > 64.0 * two_pi) t = std::fmod(t, two_pi);
    while (t > two_pi)
        t -= two_pi;
    while (t < 0.0)
        t += two_pi;
    d->theta = t;
}

void get_center_of_geometry(const atom *first, int32_t n, double *out) {
    zero_vector(out);
    for (int32_t i = 0; i < n; i++)
        add_vector_(out, first[i].x);
    div_vector(out, n);
}

void get_mol_center(const mol *m, double *out) {
    if (m->type == TIP3P) {
        copy_vector(m->atoms[0].x, out);
        return;
    }
    get_center_of_geometry(m->atoms, m->numatoms, out);
}

void calc_mol_center(const mol *m, double *out) {
    zero_vector(out);
    for (int32_t i = 0; i < m->numres; i++)
        add_vector_(out, m->res[i].ref->x);
    div_vector(out, m->numres);
}

void get_dr(const double *d, const double *h, double *out) {
    for (int k = 0; k < 3; k++) {
        if (d[k] > h[k])
            out[k] = -2.0 * h[k];
        else if (d[k] < -h[k])
            out[k] = 2.0 * h[k];
        else
            out[k] = 0.0;
    }
}

void get_refvector_pbc(const atom *a, const atom *b, const double *h, double *shift, double *vec) {
    sub_vector(a->x, b->x, vec);
    get_dr(vec, h, shift);
    add_vector_(vec, shift);
}

// Sum over the axes of the squared separation, each taken over the nearer image.
static double image_r2(const double *p, const double *q, const double *h) {
    double r2 = 0.0;
    for (int k = 0; k < 3; k++) {
        double t = std::fabs(p[k] - q[k]);
        if (t > h[k]) t -= 2.0 * h[k];
        r2 += t * t;
    }
    return r2;
}

double get_r_(const double *p, const double *q, const double *h, int32_t pbc) {
    if (pbc) return std::sqrt(image_r2(p, q, h));
    return getdistance(p, q);
}

double get_r2_0(const atom *a) {
    double d[3];
    sub_vector(a->x, a->x0, d);
    return square(d);
}

double getsqrdistance_0(const atom *a) {
    return get_r2_0(a);
}

double get_r2_0_pbc(const atom *a, const double *h) {
    return image_r2(a->x, a->x0, h);
}

void wrap_system_pbc(state *s, const double *h, const double *o) {
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        double c[3], shift[3];
        calc_mol_center(m, c);
        bool moved = false;
        for (int k = 0; k < 3; k++) {
            shift[k] = 0.0;
            if (c[k] > o[k] + h[k])
                shift[k] = -2.0 * h[k];
            else if (c[k] < o[k] - h[k])
                shift[k] = 2.0 * h[k];
            moved = moved || shift[k] != 0.0;
        }
        if (!moved) continue;
        for (int32_t j = 0; j < m->numatoms; j++)
            add_vector_(m->atoms[j].x, shift);
    }
}
