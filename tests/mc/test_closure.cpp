#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "control/random.h"
#include "control/vecmath.h"
#include "mc/backbone_fixture.h"
#include "mc/closure.h"
#include "model/zmatrix.h"

using namespace backbone;

namespace {

constexpr double A_DEFAULT = 150.0;

std::vector<std::array<double, 3>> helix(unsigned seed = 1, double orient = 0.0) {
    return build_chain(22, {303.0, 313.0, 180.0}, 8.0, seed, orient);
}
std::vector<std::array<double, 3>> strand(unsigned seed = 2, double orient = 0.0) {
    return build_chain(22, {240.0, 130.0, 180.0}, 8.0, seed, orient);
}

// Determinant by Gaussian elimination with partial pivoting, independent of get_determinant.
double det_ref(std::array<std::array<double, 5>, 5> m, int n) {
    double det = 1.0;
    for (int c = 0; c < n; c++) {
        int p = c;
        for (int r = c + 1; r < n; r++)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        if (m[p][c] == 0.0) return 0.0;
        if (p != c) {
            std::swap(m[p], m[c]);
            det = -det;
        }
        det *= m[c][c];
        for (int r = c + 1; r < n; r++) {
            double f = m[r][c] / m[c][c];
            for (int k = c; k < n; k++)
                m[r][k] -= f * m[c][k];
        }
    }
    return det;
}

void unit(const double *a, const double *b, double *out) {
    double l = dist(a, b);
    for (int k = 0; k < 3; k++)
        out[k] = (a[k] - b[k]) / l;
}
void cross(const double *a, const double *b, double *o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double *a, const double *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// ---- point placement and angles --------------------------------------------------------------

TEST(ConrotGeometry, PlacementMatchesZmatrixAndDihedral) {
    const double A[3] = {0.1, 1.2, -0.3}, B[3] = {1.0, 0.2, 0.4}, C[3] = {2.1, 0.5, -0.2};
    const double thetas[] = {0.0, 0.5, pi / 2, pi, 4.0, 300.0 * deg, 2 * pi - 1e-6};
    for (double th : thetas) {
        double X[3], Y[3];
        calc_cartesian2(A, B, C, 1.47, 1.9, th, X);
        calc_cartesian_(A, B, C, 1.47, 1.9, th, Y);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(X[k], Y[k], 1e-12) << th;
        EXPECT_NEAR(1.47, dist(X, C), 1e-12);
        EXPECT_NEAR(0.0, calc_delta_angle(getdihedral(A, B, C, X), th), 1e-10) << th;
    }
}

TEST(ConrotGeometry, AnglesOnTheCircle) {
    struct Case {
        double x, y, expect;
    };
    const Case cases[] = {
        {0.1, 2 * pi - 0.1, 0.2}, {3.0, 3.0, 0.0},          {0.0, pi, pi},
        {-0.3, 0.3, 0.6},         {2 * pi + 0.2, 0.1, 0.1}, {1.0, 1.0 + 1.5 * pi, 0.5 * pi},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(c.expect, calc_delta_angle(c.x, c.y), 1e-12) << c.x << " " << c.y;
    EXPECT_TRUE(std::isnan(calc_delta_angle(std::nan(""), 1.0)));

    EXPECT_DOUBLE_EQ(0.0, return_angle_m180_180(1.0000001, -1.0));
    EXPECT_DOUBLE_EQ(pi, return_angle_m180_180(-1.0000001, -1.0));
    EXPECT_NEAR(-pi / 3, return_angle_m180_180(0.5, -0.8), 1e-12);
    EXPECT_NEAR(5 * pi / 3, return_angle_0_360(0.5, -0.8), 1e-12);
    EXPECT_NEAR(pi / 3, return_angle_0_360(0.5, 0.8), 1e-12);
}

// An angle step carried past pi or below 0 is stored reflected with its own dihedral turned by
// pi. The rebuilt window must be the one the unreflected step describes, which is the window
// whose bias was computed; turning the following dihedral as well swings the rest of the chain.
TEST(ConrotGeometry, AngleReflectionKeepsTheSteppedPositions) {
    auto chain = strand();
    Window w = window_from(chain, 2);
    double l[13];
    for (int j = 0; j < 13; j++)
        l[j] = dist(w.P[j + 3], w.P[j + 2]);
    struct Case {
        int j;
        double new_angle;
    };
    const Case cases[] = {{1, pi + 0.3}, {4, -0.25}, {7, 2 * pi - 0.2}};
    for (const auto &c : cases) {
        double D_raw[13], A_raw[13];
        std::copy(w.D, w.D + 13, D_raw);
        std::copy(w.A, w.A + 13, A_raw);
        A_raw[c.j] = c.new_angle;
        double raw[16][3];
        rebuild(w.P, l, D_raw, A_raw, raw);

        double D_ref[13], A_ref[13];
        std::copy(D_raw, D_raw + 13, D_ref);
        std::copy(A_raw, A_raw + 13, A_ref);
        wrap_angle(&A_ref[c.j], &D_ref[c.j]);
        EXPECT_GE(A_ref[c.j], 0.0);
        EXPECT_LE(A_ref[c.j], pi);
        double reflected[16][3];
        rebuild(w.P, l, D_ref, A_ref, reflected);
        for (int i = 0; i < 16; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(raw[i][k], reflected[i][k], 1e-9) << "case j=" << c.j << " atom " << i;

        // The rule that also turns D[j+1] moves the later atoms by Angstroms.
        flip(&D_ref[c.j + 1]);
        double both[16][3];
        rebuild(w.P, l, D_ref, A_ref, both);
        EXPECT_GT(dist(both[c.j + 4], raw[c.j + 4]), 1.0) << c.j;
    }
}

// ---- linear algebra ----------------------------------------------------------------------------

TEST(ConrotLinearAlgebra, DeterminantWithPivoting) {
    struct Case {
        int n;
        std::array<std::array<double, 5>, 5> m;
    };
    const Case cases[] = {
        {1, {{{-3.5}}}},
        {2, {{{0.0, 2.0}, {3.0, 1.0}}}}, // needs a row swap: det -6
        {3, {{{1e-12, 1.0, 2.0}, {1.0, 1.0, 1.0}, {4.0, 0.5, 9.0}}}},
        {5,
         {{{2.0, -1.0, 0.0, 3.0, 1.0},
           {0.5, 4.0, 1.0, -2.0, 0.0},
           {1.0, 1.0, 1.0, 1.0, 1.0},
           {-3.0, 0.0, 2.0, 5.0, 1.0},
           {0.0, 2.0, -1.0, 0.0, 7.0}}}},
        {3, {{{1.0, 2.0, 3.0}, {2.0, 4.0, 6.0}, {1.0, 0.0, 1.0}}}}, // singular: 0 (pivot 1e-20)
    };
    for (const auto &c : cases) {
        double M[25] = {};
        for (int i = 0; i < c.n; i++)
            for (int k = 0; k < c.n; k++)
                M[5 * i + k] = c.m[i][k];
        double expect = det_ref(c.m, c.n);
        EXPECT_NEAR(expect, get_determinant(M, c.n), 1e-9 * (1.0 + std::fabs(expect))) << c.n;
    }
    double M[25] = {};
    EXPECT_EQ(1.0, get_determinant(M, 0));
}

TEST(ConrotLinearAlgebraDeathTest, AllZeroRowIsFatal) {
    double M[25] = {1.0, 2.0, 0, 0, 0, 0.0, 0.0};
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            get_determinant(M, 2);
        },
        ::testing::ExitedWithCode(1), "Singular matrix in routine get_determinant");
}

// M recovered from U = S L^T must be a (I + b G), G the Gram matrix of the derivatives of window
// atom 11 by the fifteen coordinates, taken here by finite differences of the rebuilt chain.
TEST(ConrotLinearAlgebra, BiasMatrixIsTheGramMatrixOfAtom11Displacements) {
    auto chain = helix(5, 0.7);
    Window w = window_from(chain, 1);
    double l[13];
    for (int j = 0; j < 13; j++)
        l[j] = dist(w.P[j + 3], w.P[j + 2]);
    const double a = 3.0, b = 8.0;
    double U[225];
    get_Lt_matrix(w.P, U, a, b);
    for (int i = 0; i < 15; i++)
        for (int k = 0; k < i; k++)
            ASSERT_EQ(0.0, U[15 * i + k]);

    const int dih[6] = {0, 1, 3, 4, 6, 7};
    double g[15][3];
    const double h = 1e-6;
    for (int c = 0; c < 15; c++) {
        double Dp[13], Ap[13], Dm[13], Am[13];
        std::copy(w.D, w.D + 13, Dp);
        std::copy(w.A, w.A + 13, Ap);
        std::copy(w.D, w.D + 13, Dm);
        std::copy(w.A, w.A + 13, Am);
        if (c < 6) {
            Dp[dih[c]] += h;
            Dm[dih[c]] -= h;
        } else {
            Ap[c - 6] += h;
            Am[c - 6] -= h;
        }
        double Pp[16][3], Pm[16][3];
        rebuild(w.P, l, Dp, Ap, Pp);
        rebuild(w.P, l, Dm, Am, Pm);
        for (int k = 0; k < 3; k++)
            g[c][k] = (Pp[11][k] - Pm[11][k]) / (2 * h);
    }
    double S[15];
    for (int i = 0; i < 15; i++)
        S[i] = i < 6 ? 1.0 : 20.0;
    for (int i = 0; i < 15; i++)
        for (int k = 0; k < 15; k++) {
            double m = 0.0; // (S^-1 U)^T (S^-1 U)
            for (int r = 0; r < 15; r++)
                m += U[15 * r + i] / S[r] * U[15 * r + k] / S[r];
            double expect = a * ((i == k ? 1.0 : 0.0) + b * dot(g[i], g[k]));
            // the sign of each derivative depends on the orientation convention of its axis
            EXPECT_NEAR(std::fabs(expect), std::fabs(m), 1e-6 * (1.0 + std::fabs(expect)))
                << i << " " << k;
        }
}

TEST(ConrotLinearAlgebra, CholeskyHoldsForLargeBiasScales) {
    // With a of 150000 and more the elements of L L^T differ from M by more than 1e-8 in absolute
    // terms through rounding alone; the factorisation must still be accepted.
    double worst = 0.0;
    for (unsigned seed = 1; seed <= 12; seed++) {
        for (double a : {150.0, 150000.0, 1e9}) {
            auto chain = seed % 2 ? helix(seed, 0.3 * seed) : strand(seed, 0.3 * seed);
            Window w = window_from(chain, 2);
            double U[225];
            get_Lt_matrix(w.P, U, a, 8.0);
            for (int i = 0; i < 15; i++)
                ASSERT_GT(U[15 * i + i], 0.0);
            if (a == 1e9) {
                // L L^T from U, absolute difference to a (I + 8 G) is not small here
                double L[225], M[225];
                for (int i = 0; i < 15; i++)
                    for (int k = 0; k < 15; k++)
                        L[15 * i + k] = U[15 * k + i] / (k < 6 ? 1.0 : 20.0);
                for (int i = 0; i < 15; i++)
                    for (int k = 0; k < 15; k++) {
                        M[15 * i + k] = 0;
                        for (int m = 0; m < 15; m++)
                            M[15 * i + k] += L[15 * i + m] * L[15 * k + m];
                    }
                double L2[225];
                cholesky(M, L2);
                for (int i = 0; i < 225; i++)
                    worst = std::max(worst, std::fabs(L2[i] - L[i]) / (1.0 + std::fabs(L[i])));
            }
        }
    }
    EXPECT_LT(worst, 1e-9);
}

TEST(ConrotLinearAlgebraDeathTest, NonPositiveBiasScaleIsFatal) {
    auto chain = helix();
    Window w = window_from(chain, 1);
    double U[225];
    for (double a : {0.0, -150.0}) {
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                get_Lt_matrix(w.P, U, a, 8.0);
            },
            ::testing::ExitedWithCode(1), "error in cholesky decomposition 0 0 -1");
    }
}

TEST(ConrotLinearAlgebra, BacksubstitutionSolvesUpperTriangular) {
    auto chain = strand();
    Window w = window_from(chain, 3);
    double U[225], psi[15], delta[15], back[15];
    get_Lt_matrix(w.P, U, 150.0, 8.0);
    for (int k = 0; k < 15; k++)
        psi[k] = std::sin(1.0 + k);
    backsubstitution_matrix_mult_vector15(U, psi, delta);
    matrix_mult_vector15(U, delta, back);
    for (int k = 0; k < 15; k++)
        EXPECT_NEAR(psi[k], back[k], 1e-12);
}

// ---- prerotation -------------------------------------------------------------------------------

TEST(ConrotPrerotation, ZeroGaussianVectorChangesNothing) {
    auto chain = helix();
    Window w = window_from(chain, 2);
    double l[12];
    for (int j = 0; j < 12; j++)
        l[j] = dist(w.P[j + 3], w.P[j + 2]);
    double P[16][3], D[13], A[13], psi[15] = {}, B = 0;
    std::copy(&w.P[0][0], &w.P[0][0] + 48, &P[0][0]);
    std::copy(w.D, w.D + 13, D);
    std::copy(w.A, w.A + 13, A);
    apply_prerotation(P, l, D, A, psi, nullptr, &B, A_DEFAULT, 8.0);
    EXPECT_NEAR(1.0, B, 1e-12);
    for (int j = 0; j < 13; j++) {
        EXPECT_NEAR(0.0, calc_delta_angle(D[j], w.D[j]), 1e-12) << j;
        EXPECT_NEAR(w.A[j], A[j], 1e-12) << j;
    }
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(0.0, dist(P[i], w.P[i]), 1e-10) << i;
}

// The reverse move from the trial, driven by the Gaussian vector that the bias ratio assumes,
// must land on the start again with the inverse ratio; and the ratio must be the quotient of the
// two proposal densities |det U| exp(-|psi|^2).
TEST(ConrotPrerotation, ReverseMoveReturnsWithInverseBias) {
    for (unsigned seed = 1; seed <= 6; seed++) {
        auto chain = seed % 2 ? helix(seed, seed) : strand(seed, seed);
        Window w = window_from(chain, 2);
        double l[12];
        for (int j = 0; j < 12; j++)
            l[j] = dist(w.P[j + 3], w.P[j + 2]);
        const double a = 20.0; // large steps, so that the bias ratio is far from 1
        double P[16][3], D[13], A[13], psi[15], rev[15], B;
        std::copy(&w.P[0][0], &w.P[0][0] + 48, &P[0][0]);
        std::copy(w.D, w.D + 13, D);
        std::copy(w.A, w.A + 13, A);
        for (int k = 0; k < 15; k++)
            psi[k] = std::cos(seed * 3.1 + 1.7 * k);
        double U0[225];
        get_Lt_matrix(w.P, U0, a, 8.0);
        apply_prerotation(P, l, D, A, psi, rev, &B, a, 8.0);

        double U1[225], dens0 = 1, dens1 = 1, s0 = 0, s1 = 0;
        get_Lt_matrix(P, U1, a, 8.0);
        for (int k = 0; k < 15; k++) {
            dens0 *= U0[16 * k];
            dens1 *= U1[16 * k];
            s0 += psi[k] * psi[k];
            s1 += rev[k] * rev[k];
        }
        EXPECT_NEAR(1.0, B / (dens1 * std::exp(-s1) / (dens0 * std::exp(-s0))), 1e-9);
        EXPECT_GT(std::fabs(std::log(B)), 1e-3) << "step too small to test the ratio";

        // atom 11 moves little compared with the atoms in the middle of the window
        EXPECT_LT(dist(P[11], w.P[11]), dist(P[8], w.P[8]));

        double B_rev;
        apply_prerotation(P, l, D, A, rev, nullptr, &B_rev, a, 8.0);
        EXPECT_NEAR(1.0, B * B_rev, 1e-9);
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR(0.0, dist(P[i], w.P[i]), 1e-9) << i;
        for (int j = 0; j < 9; j++) {
            EXPECT_NEAR(0.0, calc_delta_angle(D[j], w.D[j]), 1e-9) << j;
            EXPECT_NEAR(w.A[j], A[j], 1e-9) << j;
        }
    }
}

// A step that carries a bond angle past pi must give the window that the unreflected step
// describes: the same positions as placing with the stepped angle itself.
TEST(ConrotPrerotation, AngleStepPastStraightKeepsTheSteppedWindow) {
    auto chain = strand(4);
    Window w0 = window_from(chain, 2);
    double l[13];
    for (int j = 0; j < 13; j++)
        l[j] = dist(w0.P[j + 3], w0.P[j + 2]);
    struct Case {
        int j;        // angle index
        double start; // its value before the step
        double step;  // the step
    };
    const Case cases[] = {{3, pi - 0.004, 0.01}, {5, 0.003, -0.008}};
    for (const auto &c : cases) {
        // the window with the chosen angle
        double A0[13];
        std::copy(w0.A, w0.A + 13, A0);
        A0[c.j] = c.start;
        double P0[16][3];
        rebuild(w0.P, l, w0.D, A0, P0);
        // the Gaussian vector that produces exactly this step: psi = U delta
        double U[225], delta[15] = {}, psi[15];
        delta[6 + c.j] = c.step;
        get_Lt_matrix(P0, U, A_DEFAULT, 8.0);
        matrix_mult_vector15(U, delta, psi);

        double P[16][3], D[13], A[13], B;
        std::copy(&P0[0][0], &P0[0][0] + 48, &P[0][0]);
        std::copy(w0.D, w0.D + 13, D);
        std::copy(A0, A0 + 13, A);
        apply_prerotation(P, l, D, A, psi, nullptr, &B, A_DEFAULT, 8.0);
        EXPECT_GE(A[c.j], 0.0);
        EXPECT_LE(A[c.j], pi);

        double A_raw[13], raw[16][3];
        std::copy(A0, A0 + 13, A_raw);
        A_raw[c.j] += c.step;
        rebuild(P0, l, w0.D, A_raw, raw);
        for (int i = 0; i <= 11; i++)
            EXPECT_NEAR(0.0, dist(P[i], raw[i]), 1e-9) << "angle " << c.j << " atom " << i;
    }
}

// ---- closure ------------------------------------------------------------------------------------

namespace {

struct ClosureOut {
    double P12[3];
    double D12, D11, D10, D9, A11, A10, A9;
    int32_t flag;
};

ClosureOut run_closure(const Window &w, const double (*P)[3]) {
    ClosureOut o;
    double b[3] = {dist(w.P[14], w.P[13]), 0, 0};
    double c[3] = {dist(w.P[13], w.P[12]), 0, 0};
    double d[3] = {dist(w.P[12], w.P[11]), 0, 0};
    closure(P[15], P[14], P[13], o.P12, P[11], P[10], P[9], b, c, d, w.D[12], w.D[11], w.D[10],
            w.D[9], w.A[11], w.A[10], w.A[9], &o.D12, &o.D11, &o.D10, &o.D9, &o.A11, &o.A10, &o.A9,
            &o.flag);
    return o;
}

} // namespace

TEST(ConrotClosure, UnchangedWindowIsReproduced) {
    for (unsigned seed = 1; seed <= 8; seed++) {
        auto chain = seed % 2 ? helix(seed, 0.4 * seed) : strand(seed, 0.4 * seed);
        Window w = window_from(chain, seed % 4);
        ClosureOut o = run_closure(w, w.P);
        ASSERT_EQ(0, o.flag) << seed;
        EXPECT_NEAR(0.0, dist(o.P12, w.P[12]), 1e-10);
        EXPECT_NEAR(0.0, calc_delta_angle(o.D12, w.D[12]), 1e-9);
        EXPECT_NEAR(0.0, calc_delta_angle(o.D11, w.D[11]), 1e-12);
        EXPECT_NEAR(0.0, calc_delta_angle(o.D10, w.D[10]), 1e-9);
        EXPECT_NEAR(0.0, calc_delta_angle(o.D9, w.D[9]), 1e-9);
        EXPECT_NEAR(w.A[11], o.A11, 1e-9);
        EXPECT_NEAR(w.A[10], o.A10, 1e-9);
        EXPECT_NEAR(w.A[9], o.A9, 1e-9);
        double ratio = calc_jacobian_cartesians(w.P[10], w.P[11], o.P12, w.P[13], w.P[14]) /
                       calc_jacobian_cartesians(w.P[10], w.P[11], w.P[12], w.P[13], w.P[14]);
        EXPECT_NEAR(1.0, ratio, 1e-8);
    }
}

TEST(ConrotClosure, UnreachableEndsAndNaNGiveNoClosure) {
    auto chain = helix();
    Window w = window_from(chain, 1);
    double P[16][3];
    std::copy(&w.P[0][0], &w.P[0][0] + 48, &P[0][0]);
    // P11 pulled 4 A away from P13 along their line: two bonds cannot span it
    for (int k = 0; k < 3; k++)
        P[11][k] += 4.0 * (w.P[11][k] - w.P[13][k]) / dist(w.P[11], w.P[13]);
    EXPECT_EQ(1, run_closure(w, P).flag);

    // a degenerate geometry that makes every closure value NaN must not count as closed
    std::copy(&w.P[0][0], &w.P[0][0] + 48, &P[0][0]);
    for (int k = 0; k < 3; k++)
        P[11][k] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(1, run_closure(w, P).flag);
    std::copy(&w.P[0][0], &w.P[0][0] + 48, &P[0][0]);
    for (int k = 0; k < 3; k++)
        P[9][k] = P[10][k]; // D9 undefined
    EXPECT_EQ(1, run_closure(w, P).flag);
}

// ---- Jacobian
// ------------------------------------------------------------------------------------

// The end constraints as functions of the five closure coordinates: P13 and the direction of
// P14 - P13 from P9, P10, P11 with omega fixed. The Jacobian factor is 1/|det| of their
// derivatives, the direction measured in the plane perpendicular to itself.
double jacobian_fd(const double (*P)[3]) {
    const double l9 = dist(P[12], P[11]), l10 = dist(P[13], P[12]), l11 = dist(P[14], P[13]);
    double q[5] = {getdihedral(P[9], P[10], P[11], P[12]), getdihedral(P[10], P[11], P[12], P[13]),
                   getangle(P[10], P[11], P[12]), getangle(P[11], P[12], P[13]),
                   getangle(P[12], P[13], P[14])};
    const double omega = getdihedral(P[11], P[12], P[13], P[14]);
    auto ends = [&](const double *x, double *p13, double *e4) {
        double p12[3], p14[3];
        calc_cartesian2(P[9], P[10], P[11], l9, x[2], x[0], p12);
        calc_cartesian2(P[10], P[11], p12, l10, x[3], x[1], p13);
        calc_cartesian2(P[11], p12, p13, l11, x[4], omega, p14);
        unit(p14, p13, e4);
    };
    double p13[3], e4[3];
    ends(q, p13, e4);
    double g1[3], g2[3], ref[3] = {0.3, -0.8, 0.5};
    cross(e4, ref, g1);
    double n = std::sqrt(dot(g1, g1));
    for (double &v : g1)
        v /= n;
    cross(e4, g1, g2);
    std::array<std::array<double, 5>, 5> m{};
    const double h = 1e-6;
    for (int c = 0; c < 5; c++) {
        double xp[5], xm[5], pp[3], pm[3], ep[3], em[3];
        std::copy(q, q + 5, xp);
        std::copy(q, q + 5, xm);
        xp[c] += h;
        xm[c] -= h;
        ends(xp, pp, ep);
        ends(xm, pm, em);
        double de[3];
        for (int k = 0; k < 3; k++) {
            m[k][c] = (pp[k] - pm[k]) / (2 * h);
            de[k] = (ep[k] - em[k]) / (2 * h);
        }
        m[3][c] = dot(de, g1);
        m[4][c] = dot(de, g2);
    }
    return 1.0 / std::fabs(det_ref(m, 5));
}

TEST(ConrotJacobian, MatchesFiniteDifferenceDeterminant) {
    for (unsigned seed = 1; seed <= 10; seed++) {
        auto chain = seed % 2 ? helix(seed, 0.5 * seed) : strand(seed, 0.5 * seed);
        Window w = window_from(chain, seed % 5);
        double J = calc_jacobian_cartesians(w.P[10], w.P[11], w.P[12], w.P[13], w.P[14]);
        EXPECT_NEAR(1.0, J / jacobian_fd(w.P), 1e-6) << seed;
    }
}

// The factor must not depend on how the window lies in the laboratory frame; with P14 - P13 in
// the x-y plane the laboratory x and y components of the direction change are degenerate.
TEST(ConrotJacobian, IndependentOfOrientation) {
    auto chain = strand(3);
    Window w = window_from(chain, 2);
    double J0 = calc_jacobian_cartesians(w.P[10], w.P[11], w.P[12], w.P[13], w.P[14]);

    // rotate so that e4 = unit(P14 - P13) becomes each laboratory axis in turn
    double e4[3];
    unit(w.P[14], w.P[13], e4);
    const double targets[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto &t : targets) {
        // Rodrigues rotation taking e4 to t
        double k[3];
        cross(e4, t, k);
        double s = std::sqrt(dot(k, k)), c = dot(e4, t);
        double R[3][3];
        if (s < 1e-12) {
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++)
                    R[i][j] = i == j ? 1.0 : 0.0;
        } else {
            for (double &v : k)
                v /= s;
            double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) {
                    double KK = 0;
                    for (int m = 0; m < 3; m++)
                        KK += K[i][m] * K[m][j];
                    R[i][j] = (i == j ? 1.0 : 0.0) + s * K[i][j] + (1 - c) * KK;
                }
        }
        double Q[16][3];
        for (int i = 0; i < 16; i++)
            for (int r = 0; r < 3; r++)
                Q[i][r] = R[r][0] * w.P[i][0] + R[r][1] * w.P[i][1] + R[r][2] * w.P[i][2];
        double J = calc_jacobian_cartesians(Q[10], Q[11], Q[12], Q[13], Q[14]);
        EXPECT_TRUE(std::isfinite(J));
        EXPECT_NEAR(1.0, J / J0, 1e-9) << t[0] << t[1] << t[2];
    }
}
