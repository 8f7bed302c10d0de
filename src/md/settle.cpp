// Rigid TIP3P water held by the analytic three-site solution of Miyamoto and Kollman (1992): the
// unconstrained positions are expressed in a frame built from the reference plane, the rigid
// molecule is placed there by three rotations found in closed form, and the result is moved
// back. The velocity part solves the three bond impulses in closed form.
#include "md/settle.h"

#include <emmintrin.h>

#include <cmath>

#include "control/log.h"
#include "control/vecmath.h"

void init_settle(settle_param *p, double mO, double mH, double rOH, double angle_deg) {
    const double theta = angle_deg * 0.5 * pi / 180.0;
    const double M = mO + 2.0 * mH;
    p->wo = mO / M;
    p->wh = mH / M;
    p->rc = rOH * std::sin(theta);
    const double h = rOH * std::cos(theta);
    p->ra = 2.0 * p->wh * h;
    p->rb = h - p->ra;
    log_printf("settle: ra: %f  rb: %f  rc: %f \n", p->ra, p->rb, p->rc);
}

namespace {

// The arithmetic below runs on one water (double) or on two at once (__m128d, lane 0 the first
// water): the same operations in the same order, so both give the same numbers to the bit.
using pair2 = __m128d;

inline double sqrt_lanes(double x) {
    return std::sqrt(x);
}
inline pair2 sqrt_lanes(pair2 x) {
    return _mm_sqrt_pd(x);
}

// The cosine belonging to a sine; 0 (and the error flag) when no real one exists, so that a
// hopeless displacement still yields finite numbers. error gets bit l for lane l.
inline double cos_from_sin(double s, int32_t *error) {
    const double c2 = 1.0 - s * s;
    if (c2 <= 0.0) {
        *error |= 1;
        return 0.0;
    }
    return std::sqrt(c2);
}
inline pair2 cos_from_sin(pair2 s, int32_t *error) {
    const pair2 c2 = 1.0 - s * s;
    const pair2 none = _mm_cmple_pd(c2, _mm_setzero_pd());
    *error |= _mm_movemask_pd(none);
    return _mm_andnot_pd(none, _mm_sqrt_pd(c2));
}

// The same for the in-plane rotation, whose square root has no real value either when the
// unconstrained hydrogens lie too far from any rigid placement: flagged rather than NaN.
inline double root_or_flag(double x, int32_t *error) {
    if (x < 0.0) {
        *error |= 1;
        return 0.0;
    }
    return std::sqrt(x);
}
inline pair2 root_or_flag(pair2 x, int32_t *error) {
    const pair2 none = _mm_cmplt_pd(x, _mm_setzero_pd());
    *error |= _mm_movemask_pd(none);
    return _mm_andnot_pd(none, _mm_sqrt_pd(x));
}

// max(0, x) as std::fmax (x = 1 - sin^2 is never -0)
inline double max0(double x) {
    return std::fmax(0.0, x);
}
inline pair2 max0(pair2 x) {
    return _mm_max_pd(x, _mm_setzero_pd()); // the second operand where x is NaN, as fmax
}

template <class D> inline D dot3(const D *a, const D *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
template <class D> inline void cross3(const D *a, const D *b, D *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// v / |v| as normalize (control/vecmath.h) takes it: times the reciprocal of the length
template <class D> inline void normalize3(D *v) {
    const D inv = 1.0 / sqrt_lanes(dot3(v, v));
    for (int k = 0; k < 3; k++)
        v[k] = v[k] * inv;
}

// SETTLE of the positions x (O, H1, H2) with the reference positions x0; error gets the flag
// of each lane that could not be placed.
template <class D>
void settle_lanes(const settle_param *p, D x[3][3], const D x0[3][3], int32_t *error) {
    const double wO = p->wo, wH = p->wh, ra = p->ra, rb = p->rb, rc = p->rc;
    D d[3], a1[3], b1[3], c1[3], b0[3], c0[3];
    for (int k = 0; k < 3; k++) {
        d[k] = wO * x[0][k] + wH * (x[1][k] + x[2][k]);
        a1[k] = x[0][k] - d[k];
        b1[k] = x[1][k] - d[k];
        c1[k] = x[2][k] - d[k];
        b0[k] = x0[1][k] - x0[0][k];
        c0[k] = x0[2][k] - x0[0][k];
    }

    // Z normal to the reference plane, X perpendicular to it and to the displaced oxygen.
    D X[3], Y[3], Z[3];
    cross3(b0, c0, Z);
    normalize3(Z);
    cross3(a1, Z, X);
    normalize3(X);
    cross3(Z, X, Y);
    normalize3(Y);

    const D xb0 = dot3(b0, X), yb0 = dot3(b0, Y);
    const D xc0 = dot3(c0, X), yc0 = dot3(c0, Y);
    const D za1 = dot3(a1, Z);
    const D xb1 = dot3(b1, X), yb1 = dot3(b1, Y), zb1 = dot3(b1, Z);
    const D xc1 = dot3(c1, X), yc1 = dot3(c1, Y), zc1 = dot3(c1, Z);

    const D sinphi = za1 / ra;
    const D cosphi = cos_from_sin(sinphi, error);
    const D sinpsi = (zb1 - zc1) / (2.0 * rc * cosphi);
    const D cospsi = cos_from_sin(sinpsi, error);

    const D ya2 = ra * cosphi;
    const D xb2 = -rc * cospsi;
    const D yb2 = -rb * cosphi - rc * sinpsi * sinphi;
    const D yc2 = -rb * cosphi + rc * sinpsi * sinphi;

    const D alpha = xb2 * (xb0 - xc0) + yb0 * yb2 + yc0 * yc2;
    const D beta = xb2 * (yc0 - yb0) + xb0 * yb2 + xc0 * yc2;
    const D gamma = xb0 * yb1 - xb1 * yb0 + xc0 * yc1 - xc1 * yc0;
    const D ab2 = alpha * alpha + beta * beta;
    const D sintheta = (alpha * gamma - beta * root_or_flag(ab2 - gamma * gamma, error)) / ab2;
    // |sin theta| <= 1 whenever the root above is real; rounding alone may step past it
    const D costheta = sqrt_lanes(max0(1.0 - sintheta * sintheta));

    const D fO[3] = {-ya2 * sintheta, ya2 * costheta, za1};
    const D fH1[3] = {xb2 * costheta - yb2 * sintheta, xb2 * sintheta + yb2 * costheta, zb1};
    const D fH2[3] = {-xb2 * costheta - yc2 * sintheta, -xb2 * sintheta + yc2 * costheta, zc1};
    for (int k = 0; k < 3; k++) {
        x[0][k] = d[k] + fO[0] * X[k] + fO[1] * Y[k] + fO[2] * Z[k];
        x[1][k] = d[k] + fH1[0] * X[k] + fH1[1] * Y[k] + fH1[2] * Z[k];
        x[2][k] = d[k] + fH2[0] * X[k] + fH2[1] * Y[k] + fH2[2] * Z[k];
    }
}

} // namespace

void settle(mol *m, const settle_param *p, int32_t *error) {
    double x[3][3], x0[3][3];
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++) {
            x[a][k] = m->atoms[a].x[k];
            x0[a][k] = m->atoms[a].x_old[k];
        }
    *error = 0;
    settle_lanes<double>(p, x, x0, error);
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++)
            m->atoms[a].x[k] = x[a][k];
}

void settle_two(mol *m0, mol *m1, const settle_param *p, int32_t *error0, int32_t *error1) {
    pair2 x[3][3], x0[3][3];
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++) {
            x[a][k] = _mm_set_pd(m1->atoms[a].x[k], m0->atoms[a].x[k]);
            x0[a][k] = _mm_set_pd(m1->atoms[a].x_old[k], m0->atoms[a].x_old[k]);
        }
    int32_t error = 0;
    settle_lanes<pair2>(p, x, x0, &error);
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++) {
            _mm_storel_pd(&m0->atoms[a].x[k], x[a][k]);
            _mm_storeh_pd(&m1->atoms[a].x[k], x[a][k]);
        }
    *error0 = error & 1;
    *error1 = (error >> 1) & 1;
}

namespace {

// Unit bond vectors e1 (O->H1), e2 (H1->H2), e3 (H2->O) of the current positions.
void water_bond_units(const mol *m, double e1[3], double e2[3], double e3[3]) {
    const atom *O = &m->atoms[0], *H1 = &m->atoms[1], *H2 = &m->atoms[2];
    sub_vector(H1->x, O->x, e1);
    sub_vector(H2->x, H1->x, e2);
    sub_vector(O->x, H2->x, e3);
    normalize(e1);
    normalize(e2);
    normalize(e3);
}

// Applies the bond impulses tau (along e1, e2, e3) to the three velocities.
void apply_water_impulses(mol *m, double mO, double mH, const double tau[3], const double e1[3],
                          const double e2[3], const double e3[3]) {
    atom *O = &m->atoms[0], *H1 = &m->atoms[1], *H2 = &m->atoms[2];
    for (int k = 0; k < 3; k++) {
        O->v[k] += (tau[0] * e1[k] - tau[2] * e3[k]) / mO;
        H1->v[k] += (tau[1] * e2[k] - tau[0] * e1[k]) / mH;
        H2->v[k] += (tau[2] * e3[k] - tau[1] * e2[k]) / mH;
    }
}

} // namespace

void settle_velocities(mol *m, double mO, double mH) {
    const atom *O = &m->atoms[0], *H1 = &m->atoms[1], *H2 = &m->atoms[2];
    double e1[3], e2[3], e3[3];
    water_bond_units(m, e1, e2, e3);

    // Relative velocities along the bonds, and the cosines of the inner angles at O, H1, H2.
    double v[3];
    sub_vector(H1->v, O->v, v);
    const double vab = dotprod(v, e1);
    sub_vector(H2->v, H1->v, v);
    const double vbc = dotprod(v, e2);
    sub_vector(O->v, H2->v, v);
    const double vca = dotprod(v, e3);
    const double cA = -dotprod(e1, e3);
    const double cB = -dotprod(e1, e2);
    const double cC = -dotprod(e2, e3);

    const double a = mO, b = mH, s = a + b;
    const double det = 2.0 * s * s + 2.0 * a * b * cA * cB * cC - a * s * (cB * cB + cC * cC) -
                       2.0 * b * b * cA * cA;
    double tau[3];
    tau[0] = a * b *
             (vab * (2.0 * s - a * cC * cC) + vbc * (b * cC * cA - s * cB) +
              vca * (a * cB * cC - 2.0 * b * cA)) /
             det;
    tau[1] = b *
             (vbc * (s * s - b * b * cA * cA) + a * vca * (b * cA * cB - s * cC) +
              a * vab * (b * cC * cA - s * cB)) /
             det;
    tau[2] = a * b *
             (vca * (2.0 * s - a * cB * cB) + vbc * (b * cA * cB - s * cC) +
              vab * (a * cB * cC - 2.0 * b * cA)) /
             det;
    apply_water_impulses(m, mO, mH, tau, e1, e2, e3);
}

void settle_velocities_old(mol *m, double mO, double mH) {
    const atom *O = &m->atoms[0], *H1 = &m->atoms[1], *H2 = &m->atoms[2];
    double e1[3], e2[3], e3[3];
    water_bond_units(m, e1, e2, e3);

    // Row i: the change of relative velocity i along its bond per unit of each impulse.
    const double iO = 1.0 / mO, iH = 1.0 / mH;
    const double e12 = dotprod(e1, e2), e13 = dotprod(e1, e3), e23 = dotprod(e2, e3);
    const double A[9] = {-(iO + iH), e12 * iH,  e13 * iO, //
                         e12 * iH,   -2.0 * iH, e23 * iH, //
                         e13 * iO,   e23 * iH,  -(iO + iH)};
    double v[3], rhs[3];
    sub_vector(H1->v, O->v, v);
    rhs[0] = -dotprod(v, e1);
    sub_vector(H2->v, H1->v, v);
    rhs[1] = -dotprod(v, e2);
    sub_vector(O->v, H2->v, v);
    rhs[2] = -dotprod(v, e3);

    // Cramer's rule.
    const double det = get_determinant_3x3(A);
    double tau[3];
    for (int c = 0; c < 3; c++) {
        double Ac[9];
        copy_matrix(A, Ac);
        for (int r = 0; r < 3; r++)
            Ac[3 * r + c] = rhs[r];
        tau[c] = get_determinant_3x3(Ac) / det;
    }
    apply_water_impulses(m, mO, mH, tau, e1, e2, e3);
}

std::string settle_failure_text(const mol *m, int32_t number, int64_t step, const settle_param *p,
                                const double x[3][3]) {
    const atom *w = m->atoms;
    // The rigid geometry from the parameters: rc is half the H-H distance, ra + rb the height of
    // the oxygen over the H-H line.
    const double h = p->ra + p->rb;
    const double rOH = std::sqrt(h * h + p->rc * p->rc);
    char text[400];
    snprintf(text, sizeof text,
             "settle: water %d (%s %d: atoms %d %s, %d %s, %d %s) cannot be placed rigidly at step "
             "%.0f: the unconstrained step put O-H1 at %.4f A, O-H2 at %.4f A and H1-H2 at %.4f A, "
             "targets %.4f, %.4f and %.4f A",
             number, m->res->name, m->res->number, w[0].number, w[0].name, w[1].number, w[1].name,
             w[2].number, w[2].name, static_cast<double>(step), getdistance(x[0], x[1]),
             getdistance(x[0], x[2]), getdistance(x[1], x[2]), rOH, rOH, 2.0 * p->rc);
    return text;
}

void test_settle(mol *m) {
    const atom *O = &m->atoms[0], *H1 = &m->atoms[1], *H2 = &m->atoms[2];
    const double dOH1 = getdistance(O->x, H1->x);
    const double dOH2 = getdistance(O->x, H2->x);
    const double dHH = getdistance(H1->x, H2->x);
    const double tol = 1e-7;
    if (std::fabs(dOH1 - 0.9572) > tol || std::fabs(dOH2 - 0.9572) > tol ||
        std::fabs(dHH - 1.5139006545273) > tol)
        log_printf("settle error - mol %4d  dOH1: %20.13f, dOH2: %20.13f, dHH: %20.13f\n",
                   m->number, dOH1, dOH2, dHH);
}
