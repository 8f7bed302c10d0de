#include "mc/closure.h"

#include <cmath>

#include "constants.h"
#include "control/log.h"
#include "control/random.h"
#include "control/vecmath.h"
#include "model/zmatrix.h"

namespace {

constexpr int N = CONROT_NDOF;

// Passes only a finite change within the tolerance, so that a NaN from a degenerate geometry
// counts as no closure.
bool within(double new_value, double old_value, double tol) {
    return calc_delta_angle(new_value, old_value) <= tol;
}

void unit_diff(const double *a, const double *b, double *out) {
    sub_vector(a, b, out);
    normalize(out);
}

} // namespace

// ---- angles --------------------------------------------------------------------------------

void wrap_dihedral2(double *x) {
    if (*x > 2.0 * pi) *x -= 2.0 * pi;
    if (*x < 0.0) *x += 2.0 * pi;
}

void flip(double *x) {
    *x += pi;
    wrap_dihedral2(x);
}

// Placing with alpha' = 2pi - alpha (or -alpha) and theta + pi gives the same point as alpha and
// theta, so the reflected pair describes the atom where the unreflected step put it. The next
// dihedral is measured from the rebuilt positions and must not be turned as well: that would
// swing every later atom of the window half a turn about the bond.
void wrap_angle(double *alpha, double *theta) {
    if (*alpha > pi) {
        *alpha = 2.0 * pi - *alpha;
        flip(theta);
    }
    if (*alpha < 0.0) {
        *alpha = -*alpha;
        flip(theta);
    }
}

double return_angle_m180_180(double cosine, double sine) {
    if (cosine > 1.0) return 0.0;
    if (cosine < -1.0) return pi;
    double t = std::acos(cosine);
    return sine < 0.0 ? -t : t;
}

double return_angle_0_360(double cosine, double sine) {
    if (cosine > 1.0) return 0.0;
    if (cosine < -1.0) return pi;
    double t = std::acos(cosine);
    return sine < 0.0 ? 2.0 * pi - t : t;
}

double calc_delta_angle(double x, double y) {
    wrap_dihedral2(&x);
    wrap_dihedral2(&y);
    double d = std::fabs(y - x);
    return d > pi ? 2.0 * pi - d : d;
}

void calc_cartesian2(const double *A, const double *B, const double *C, double r, double alpha,
                     double theta, double *X) {
    double u[3], ac[3], n[3], m[3];
    sub_vector(B, C, u);
    sub_vector(A, C, ac);
    crossprod(ac, u, n);
    crossprod(u, n, m);
    normalize(u);
    normalize(n);
    normalize(m);
    double sa = std::sin(alpha), ca = std::cos(alpha);
    double st = std::sin(theta), ct = std::cos(theta);
    for (int k = 0; k < 3; k++)
        X[k] = C[k] + r * ca * u[k] + r * sa * (ct * m[k] + st * n[k]);
}

// ---- 15 x 15 linear algebra -----------------------------------------------------------------

double gaussian2() {
    double u1;
    do {
        u1 = ran();
    } while (u1 == 0.0);
    double u2 = ran();
    return std::sqrt(-std::log(u1)) * std::cos(2.0 * pi * u2);
}

void matrix_mult_vector15(const double *M, const double *v, double *w) {
    for (int i = 0; i < N; i++) {
        double s = 0.0;
        for (int k = 0; k < N; k++)
            s += M[N * i + k] * v[k];
        w[i] = s;
    }
}

void neg_vector15(double *v) {
    for (int i = 0; i < N; i++)
        v[i] = -v[i];
}

void multiply_matrix15(double *M, double x) {
    for (int i = 0; i < N * N; i++)
        M[i] *= x;
}

void transpose_matrix15(double *M) {
    for (int i = 0; i < N; i++)
        for (int k = i + 1; k < N; k++) {
            double t = M[N * i + k];
            M[N * i + k] = M[N * k + i];
            M[N * k + i] = t;
        }
}

void cholesky(const double *M, double *L) {
    double diag[N];
    for (int i = 0; i < N * N; i++)
        L[i] = M[i];
    for (int i = 0; i < N; i++) {
        for (int j = i; j < N; j++) {
            double s = L[N * i + j];
            for (int k = i - 1; k >= 0; k--)
                s -= L[N * i + k] * L[N * j + k];
            if (j == i) {
                // Written so that a NaN sum fails as well.
                if (!(s > 0.0))
                    fatal_stdout("error in cholesky decomposition %d %d %d %f\n", i, j, -1, s);
                diag[i] = std::sqrt(s);
            } else {
                L[N * j + i] = s / diag[i];
            }
        }
    }
    for (int i = 0; i < N; i++) {
        for (int j = i + 1; j < N; j++)
            L[N * i + j] = 0.0;
        L[N * i + i] = diag[i];
    }
    // The rounding error of an element of L L^T grows with the size of the matrix, so the check
    // is relative to sqrt(M_ii M_kk), which bounds |M_ik| for a positive definite M. The product
    // element (i, k) is the sum of the same products in the same order as element (k, i), and
    // so is the scale: each is formed once, and the elements are checked in row order.
    double P[N][N], S[N][N];
    for (int i = 0; i < N; i++)
        for (int k = 0; k <= i; k++) {
            double p = 0.0;
            for (int m = 0; m <= k; m++)
                p += L[N * i + m] * L[N * k + m];
            P[i][k] = P[k][i] = p;
            S[i][k] = S[k][i] = std::sqrt(M[N * i + i] * M[N * k + k]);
        }
    for (int i = 0; i < N; i++)
        for (int k = 0; k < N; k++) {
            const double diff = P[i][k] - M[N * i + k];
            if (!(std::fabs(diff) <= CONROT_CHECK_TOL * S[i][k]))
                fatal_stdout("Debug mode: Error in Cholesky decomposition\ndiff = %e %e %e \n",
                             P[i][k], M[N * i + k], diff);
        }
}

void backsubstitution_matrix_mult_vector15(const double *U, const double *psi, double *delta) {
    for (int k = N - 1; k >= 0; k--) {
        double s = psi[k];
        for (int m = k + 1; m < N; m++)
            s -= U[N * k + m] * delta[m];
        delta[k] = s / U[N * k + k];
    }
    // Relative to the magnitude of the terms of the row, for the same reason as in cholesky; a
    // NaN fails.
    for (int k = 0; k < N; k++) {
        double p = 0.0, mag = 0.0;
        for (int m = k; m < N; m++) {
            p += U[N * k + m] * delta[m];
            mag += std::fabs(U[N * k + m] * delta[m]);
        }
        double diff = p - psi[k];
        if (!(std::fabs(diff) <= CONROT_CHECK_TOL * (mag > 1.0 ? mag : 1.0)))
            fatal_stdout("Error in backsubstitution \npsi = %17.8f\n", diff);
    }
}

void get_Lt_matrix(const double (*P)[3], double *U, double a, double b) {
    double e[11][3];
    for (int k = 0; k <= 10; k++)
        unit_diff(P[k + 1], P[k], e[k]);

    double d[N][3];
    double r[3];
    // dihedrals: rotation about the bond P(k) -> P(k+1), pivot P(k+1)
    const int axis[6] = {1, 2, 4, 5, 7, 8};
    for (int i = 0; i < 6; i++) {
        int k = axis[i];
        sub_vector(P[11], P[k + 1], r);
        crossprod(e[k], r, d[i]);
    }
    // bond angles: rotation about the normal of the angle at vertex P(v)
    for (int v = 2; v <= 10; v++) {
        double nv[3];
        crossprod(e[v], e[v - 1], nv);
        normalize(nv);
        sub_vector(P[11], P[v], r);
        crossprod(nv, r, d[6 + v - 2]);
    }

    // G is symmetric to the last bit (the products of a dot product commute): each element is
    // formed once.
    double M[N * N];
    for (int i = 0; i < N; i++)
        for (int k = 0; k <= i; k++)
            M[N * i + k] = M[N * k + i] = dotprod(d[i], d[k]);
    multiply_matrix15(M, b);
    for (int i = 0; i < N; i++)
        M[N * i + i] += 1.0;
    multiply_matrix15(M, a);

    cholesky(M, U);
    for (int i = 0; i < N; i++)
        for (int k = 6; k < N; k++)
            U[N * i + k] *= CONROT_ANGLE_SCALE;
    transpose_matrix15(U);
}

// ---- prerotation, closure, Jacobian ----------------------------------------------------------

void calc_prerotation(double (*P)[3], const double *l, double *D, double *A, double *B, double a,
                      double b) {
    double psi[N];
    for (int k = 0; k < N; k++)
        psi[k] = gaussian2();
    apply_prerotation(P, l, D, A, psi, nullptr, B, a, b);
}

void apply_prerotation(double (*P)[3], const double *l, double *D, double *A, const double *psi,
                       double *psi_rev, double *B, double a, double b) {
    double U[N * N], delta[N];
    get_Lt_matrix(P, U, a, b);
    backsubstitution_matrix_mult_vector15(U, psi, delta);

    const int dih[6] = {0, 1, 3, 4, 6, 7};
    for (int i = 0; i < 6; i++) {
        D[dih[i]] += delta[i];
        wrap_dihedral2(&D[dih[i]]);
    }
    for (int j = 0; j <= 8; j++) {
        A[j] += delta[6 + j];
        wrap_angle(&A[j], &D[j]);
    }
    for (int j = 0; j <= 8; j++)
        calc_cartesian2(P[j], P[j + 1], P[j + 2], l[j], A[j], D[j], P[j + 3]);

    double U2[N * N], rev[N];
    get_Lt_matrix(P, U2, a, b);
    neg_vector15(delta);
    matrix_mult_vector15(U2, delta, rev);

    double det_ratio = 1.0, s_fwd = 0.0, s_rev = 0.0;
    for (int k = 0; k < N; k++) {
        det_ratio *= U2[N * k + k] / U[N * k + k];
        s_fwd += psi[k] * psi[k];
        s_rev += rev[k] * rev[k];
    }
    *B = std::fabs(det_ratio) * std::exp(s_fwd - s_rev);
    if (psi_rev)
        for (int k = 0; k < N; k++)
            psi_rev[k] = rev[k];
}

void closure(const double *P15, const double *P14, const double *P13, double *P12,
             const double *P11, const double *P10, const double *P9, const double *b,
             const double *c, const double *d, double D12o, double D11o, double D10o, double D9o,
             double A11o, double A10o, double A9o, double *D12, double *D11, double *D10,
             double *D9, double *A11, double *A10, double *A9, int32_t *flag) {
    const double bl = b[0], cl = c[0], dl = d[0];
    *flag = 1;

    double v13[3];
    sub_vector(P11, P13, v13);
    double Q = (square(v13) - cl * cl - dl * dl) / (2.0 * cl * dl);
    if (1.0 - Q * Q < 0.0) return;
    double sigma = -std::sqrt(1.0 - Q * Q);

    double x1 = cl + dl * Q;
    double y1 = dl * sigma;
    double omega = D11o;
    double R = y1 * std::cos(omega);
    double Z = y1 * std::sin(omega);

    double S = x1 * x1 + R * R;
    double v[3];
    sub_vector(P11, P14, v);
    double C = (square(v) - Z * Z - S - bl * bl) / (2.0 * bl);
    if (S - C * C < 0.0) return;
    double E = std::sqrt(S - C * C);

    double f1[3], f0[3], nf[3], mf[3];
    unit_diff(P13, P14, f1);
    unit_diff(P14, P15, f0);
    crossprod(f1, f0, nf);
    normalize(nf);
    crossprod(nf, f1, mf);
    double p_m = dotprod(mf, v), p_n = dotprod(nf, v);

    for (int s = -1; s <= 1; s += 2) {
        double cosT = (C * x1 + s * R * E) / S;
        double sinT = -(C * R - s * x1 * E) / S;
        double T = return_angle_m180_180(cosT, sinT);
        *A11 = pi + T;

        double yy = x1 * std::sin(T) + R * std::cos(T);
        double den = yy * yy + Z * Z;
        double cosphi = (Z * p_n + yy * p_m) / den;
        double sinphi = (yy * p_n - Z * p_m) / den;
        *D12 = return_angle_0_360(cosphi, sinphi);

        *A10 = pi + return_angle_m180_180(Q, sigma);
        *D11 = omega;

        calc_cartesian2(P15, P14, P13, cl, *A11, *D12, P12);

        *A9 = getangle(P12, P11, P10);
        *D10 = getdihedral(P13, P12, P11, P10);
        *D9 = getdihedral(P12, P11, P10, P9);

        // A candidate with the angle at P13 beyond pi has turned the peptide bond P12-P13 by
        // half a turn: the stored omega would no longer describe it and D12 would not place
        // the last atom of the window where it is. Such a candidate is not taken.
        if (*A11 <= pi && within(*D12, D12o, CONROT_DIHEDRAL_TOL) &&
            within(*D11, D11o, CONROT_DIHEDRAL_TOL) && within(*D10, D10o, CONROT_DIHEDRAL_TOL) &&
            within(*D9, D9o, CONROT_DIHEDRAL_TOL) && within(*A11, A11o, CONROT_ANGLE_TOL) &&
            within(*A10, A10o, CONROT_ANGLE_TOL) && within(*A9, A9o, CONROT_ANGLE_TOL)) {
            *flag = 0;
            return;
        }
    }
}

double calc_jacobian_cartesians(const double *P10, const double *P11, const double *P12,
                                const double *P13, const double *P14) {
    double e1[3], e2[3], e3[3], e4[3], t1[3], t2[3], t3[3];
    unit_diff(P11, P10, e1);
    unit_diff(P12, P11, e2);
    unit_diff(P13, P12, e3);
    unit_diff(P14, P13, e4);
    crossprod(e2, e1, t1);
    normalize(t1);
    crossprod(e3, e2, t2);
    normalize(t2);
    crossprod(e4, e3, t3);
    normalize(t3);

    // The change of the direction e4 lies in the plane perpendicular to e4; it is measured on
    // two orthonormal vectors of that plane, so the result does not depend on how the window
    // is oriented in the laboratory frame.
    double g1[3], g2[3], ref[3] = {0.0, 0.0, 0.0};
    int kmin = 0;
    for (int k = 1; k < 3; k++)
        if (std::fabs(e4[k]) < std::fabs(e4[kmin])) kmin = k;
    ref[kmin] = 1.0;
    crossprod(e4, ref, g1);
    normalize(g1);
    crossprod(e4, g1, g2);

    const double *axis[5] = {e1, e2, t1, t2, t3};
    const double *pivot[5] = {P11, P12, P11, P12, P13};
    double M[25];
    for (int col = 0; col < 5; col++) {
        double arm[3], dp[3], de[3];
        sub_vector(P13, pivot[col], arm);
        crossprod(axis[col], arm, dp);
        crossprod(axis[col], e4, de);
        M[0 * 5 + col] = dp[0];
        M[1 * 5 + col] = dp[1];
        M[2 * 5 + col] = dp[2];
        M[3 * 5 + col] = dotprod(de, g1);
        M[4 * 5 + col] = dotprod(de, g2);
    }
    return 1.0 / std::fabs(get_determinant(M, 5));
}

double get_determinant(double *M, int n) {
    if (n < 1) return 1.0;
    double vv[5];
    double det = 1.0;
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        for (int j = 0; j < n; j++)
            if (std::fabs(M[5 * i + j]) > big) big = std::fabs(M[5 * i + j]);
        if (big == 0.0) fatal_stdout("Singular matrix in routine get_determinant\n");
        vv[i] = 1.0 / big;
    }
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < j; i++) {
            double sum = M[5 * i + j];
            for (int k = 0; k < i; k++)
                sum -= M[5 * i + k] * M[5 * k + j];
            M[5 * i + j] = sum;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; i++) {
            double sum = M[5 * i + j];
            for (int k = 0; k < j; k++)
                sum -= M[5 * i + k] * M[5 * k + j];
            M[5 * i + j] = sum;
            double dum = vv[i] * std::fabs(sum);
            if (dum >= big) {
                big = dum;
                imax = i;
            }
        }
        if (j != imax) {
            for (int k = 0; k < n; k++) {
                double t = M[5 * imax + k];
                M[5 * imax + k] = M[5 * j + k];
                M[5 * j + k] = t;
            }
            det = -det;
            vv[imax] = vv[j];
        }
        if (M[5 * j + j] == 0.0) M[5 * j + j] = 1e-20;
        if (j != n - 1) {
            double dum = 1.0 / M[5 * j + j];
            for (int i = j + 1; i < n; i++)
                M[5 * i + j] *= dum;
        }
    }
    for (int j = 0; j < n; j++)
        det *= M[5 * j + j];
    return det;
}
