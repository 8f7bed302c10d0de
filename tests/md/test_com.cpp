#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "control/vecmath.h"
#include "md/com.h"
#include "model/restraints.h"
#include "md_system.h"

namespace {

// Peptide with three waters, open boundaries: masses and positions of a real system.
struct ComTest : ::testing::Test {
    mdtest::md_system m;
    void SetUp() override { m = mdtest::build({.sequence = "ALA CYSH GLY ALA ALA"}); }
    void set_velocities(unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> N(0.0, 5.0);
        for (int i = 0; i < m.s->natoms; i++)
            for (int k = 0; k < 3; k++)
                m.s->atoms[i].v[k] = N(rng) + 3.0 * (k + 1);
    }
    void angular_momentum(double *L) {
        double R[3], V[3], E;
        calc_com_motion(m.s->atoms, m.s->natoms, R, V, &E);
        calc_angular_momentum(m.s->atoms, m.s->natoms, R, V, L);
    }
};

TEST_F(ComTest, RemovalZeroesMomentumAndAngularMomentum) {
    set_velocities(1);
    double p[3], L[3];
    mdtest::momentum(m.s, p);
    EXPECT_GT(length(p), 1.0);
    remove_com_motion(m.s);
    mdtest::momentum(m.s, p);
    angular_momentum(L);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(p[k], 0.0, 1e-9);
        EXPECT_NEAR(L[k], 0.0, 1e-8);
    }
}

// A pure translation, and a rigid rotation about the centre of mass plus a translation, leave
// nothing behind.
TEST_F(ComTest, RigidMotionOfTheWholeSystemIsRemovedCompletely) {
    state *s = m.s;
    double R[3], V[3], E;
    calc_com_motion(s->atoms, s->natoms, R, V, &E);
    const double w[3] = {0.3, -1.1, 0.7}, t[3] = {2.0, -1.0, 0.5};
    for (int rotate = 0; rotate < 2; rotate++) {
        for (int i = 0; i < s->natoms; i++) {
            double r[3], wr[3];
            sub_vector(s->atoms[i].x, R, r);
            crossprod(w, r, wr);
            for (int k = 0; k < 3; k++)
                s->atoms[i].v[k] = t[k] + rotate * wr[k];
        }
        remove_com_motion(s);
        for (int i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(s->atoms[i].v[k], 0.0, 1e-9) << "rotate " << rotate << " atom " << i;
    }
}

TEST_F(ComTest, RescaledRemovalKeepsTheKineticEnergy) {
    set_velocities(2);
    const double K0 = mdtest::kinetic(m.s);
    remove_com_motion_and_rescale(m.s);
    double p[3], L[3];
    mdtest::momentum(m.s, p);
    angular_momentum(L);
    EXPECT_NEAR(mdtest::kinetic(m.s), K0, 1e-9 * K0);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(p[k], 0.0, 1e-9);
        EXPECT_NEAR(L[k], 0.0, 1e-8);
    }
}

// A periodic box has no rotation of its own: the removal there takes the translation only and
// leaves a rigid rotation as it was; without periodic boundaries it takes both.
TEST(ComRemoval, RotationIsRemovedOnlyWithoutPeriodicBoundaries) {
    for (const bool periodic : {false, true}) {
        SCOPED_TRACE(periodic ? "periodic box of 8 waters" : "the same waters, open boundaries");
        mdtest::md_system m = mdtest::build({.nwater = 8, .box_edge = 14.0});
        state *s = m.s;
        s->use_pbc = periodic ? 1 : 0;
        double R[3], V[3], E;
        calc_com_motion(s->atoms, s->natoms, R, V, &E);
        const double w[3] = {0.3, -1.1, 0.7}, t[3] = {2.0, -1.0, 0.5};
        std::vector<double> turn;
        for (int i = 0; i < s->natoms; i++) {
            double r[3], wr[3];
            sub_vector(s->atoms[i].x, R, r);
            crossprod(w, r, wr);
            for (int k = 0; k < 3; k++) {
                s->atoms[i].v[k] = t[k] + wr[k];
                turn.push_back(wr[k]);
            }
        }
        remove_com_motion(s);
        for (int i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(s->atoms[i].v[k], periodic ? turn[3 * i + k] : 0.0, 1e-9)
                    << "atom " << i;
    }
}

// The removal takes only the motions of the whole system that the energy function leaves free:
// all six in open space, the translation in a periodic box, the translation in x and y and the
// rotation about z in the implicit membrane (a slab normal to z), the translation in x and y in
// the membrane with a box, nothing with position restraints. Velocities drawn with a drift and a
// turn: afterwards the momentum and angular momentum (about the centre of mass) of the free
// motions are zero, the momentum along the other axes is as it was, and the kinetic energy has
// lost exactly that of the free motions, 1/2 M V^2 over the free translations plus 1/2 L.J^-1 L
// with J the inertia tensor's block on the free rotations (computed here by Cramer's rule), so
// nothing else was taken.
TEST(ComRemoval, TakesOnlyTheMotionsTheEnergyConserves) {
    struct row {
        const char *name;
        int pbc, membrane;
        bool restrained;
        bool T[3], R[3];
    };
    const row rows[] = {
        {"open space", 0, 0, false, {1, 1, 1}, {1, 1, 1}},
        {"periodic box", 1, 0, false, {1, 1, 1}, {0, 0, 0}},
        {"implicit membrane", 0, 1, false, {1, 1, 0}, {0, 0, 1}},
        {"implicit membrane in a periodic box", 1, 1, false, {1, 1, 0}, {0, 0, 0}},
        {"position restraints", 0, 0, true, {0, 0, 0}, {0, 0, 0}},
        {"position restraints in the membrane", 0, 1, true, {0, 0, 0}, {0, 0, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mdtest::md_system m = mdtest::build({.sequence = "ALA CYSH GLY ALA ALA"});
        state *s = m.s;
        s->use_pbc = r.pbc;
        s->use_gbsa = s->use_gb_membrane = r.membrane;
        posres hold{&s->atoms[3], {0.0, 0.0, 0.0}, 10.0};
        if (r.restrained) {
            s->posres = &hold;
            s->num_posres = 1;
        }
        std::mt19937 rng(5);
        std::normal_distribution<double> N(0.0, 3.0);
        double R[3], V[3], E;
        calc_com_motion(s->atoms, s->natoms, R, V, &E);
        const double w[3] = {0.4, -0.9, 0.7}, t[3] = {2.0, -1.0, 1.5};
        for (int i = 0; i < s->natoms; i++) {
            double x[3], wr[3];
            sub_vector(s->atoms[i].x, R, x);
            crossprod(w, x, wr);
            for (int k = 0; k < 3; k++)
                s->atoms[i].v[k] = N(rng) + t[k] + wr[k];
        }
        double P0[3], L0[3], I[9];
        mdtest::momentum(s, P0);
        calc_com_motion(s->atoms, s->natoms, R, V, &E);
        calc_angular_momentum(s->atoms, s->natoms, R, V, L0);
        calc_inertia_tensor(s->atoms, s->natoms, R, I);
        double M = 0.0;
        for (int i = 0; i < s->natoms; i++)
            M += s->atoms[i].mass;
        // The energy of the free motions: translations, then the rotations' block.
        double expected = 0.0;
        for (int k = 0; k < 3; k++)
            if (r.T[k]) expected += 0.5 * P0[k] * P0[k] / M;
        std::vector<int> axes;
        for (int k = 0; k < 3; k++)
            if (r.R[k]) axes.push_back(k);
        if (axes.size() == 1) {
            const int a = axes[0];
            expected += 0.5 * L0[a] * L0[a] / I[4 * a];
        } else if (axes.size() == 3) {
            const auto det = [](const double *A) {
                return A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) +
                       A[2] * (A[3] * A[7] - A[4] * A[6]);
            };
            for (int c = 0; c < 3; c++) {
                double A[9];
                for (int k = 0; k < 9; k++)
                    A[k] = k % 3 == c ? L0[k / 3] : I[k];
                expected += 0.5 * L0[c] * det(A) / det(I);
            }
        }
        const double K0 = mdtest::kinetic(s);
        if (!r.restrained) {
            ASSERT_GT(expected, 0.01 * K0);
        }
        remove_com_motion(s);
        double P1[3], L1[3];
        mdtest::momentum(s, P1);
        calc_com_motion(s->atoms, s->natoms, R, V, &E);
        calc_angular_momentum(s->atoms, s->natoms, R, V, L1);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(P1[k], r.T[k] ? 0.0 : P0[k], 1e-9 * M) << "momentum " << k;
            if (r.R[k]) {
                EXPECT_NEAR(L1[k], 0.0, 1e-8 * std::fabs(L0[k])) << "angular momentum " << k;
            }
        }
        EXPECT_NEAR(K0 - mdtest::kinetic(s), expected, 1e-9 * K0);
        s->posres = nullptr;
        s->num_posres = 0;
    }
}

TEST(InvertMatrix, InverseDeterminantAndSingularCase) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double out[9];
    EXPECT_DOUBLE_EQ(invert_matrix(I, out), 1.0);
    for (int k = 0; k < 9; k++)
        EXPECT_DOUBLE_EQ(out[k], I[k]);
    const double A[9] = {3, 5, 1, 2, 4, 5, 1, 2, 2};
    EXPECT_DOUBLE_EQ(invert_matrix(A, out), -1.0);
    double P[9];
    multiply_matrix(A, out, P);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(P[k], I[k], 1e-12);
    const double S[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    for (double &x : out)
        x = 42.0;
    EXPECT_EQ(invert_matrix(S, out), 0.0);
    for (double x : out)
        EXPECT_EQ(x, 42.0);
}

// Singularity is judged against the matrix's own scale: small but regular matrices invert (the
// inertia tensor of a few light atoms close together has a tiny determinant), while the tensor
// of atoms on one line far from the origin, whose determinant is rounding noise of a large
// absolute size, is singular.
TEST(InvertMatrix, SingularityRelativeToTheMatrixScale) {
    const double A[9] = {3, 5, 1, 2, 4, 5, 1, 2, 2};
    const double Ainv[9] = {2, 8, -21, -1, -5, 13, 0, 1, -2};
    for (double scale : {1e-4, 1e-2, 1e3}) {
        SCOPED_TRACE(scale);
        double M[9], out[9];
        for (int k = 0; k < 9; k++)
            M[k] = scale * A[k];
        EXPECT_NEAR(invert_matrix(M, out), -scale * scale * scale, 1e-12 * scale * scale * scale);
        for (int k = 0; k < 9; k++)
            EXPECT_NEAR(out[k], Ainv[k] / scale, 1e-9 / scale);
    }
    // Four heavy atoms along (1, 2, 3), some 40 A from their centre.
    atom line[4]{};
    const double t[4] = {-41.3, -3.7, 11.9, 33.1}, mass[4] = {32.06, 14.007, 15.999, 12.011};
    for (int i = 0; i < 4; i++) {
        line[i].mass = mass[i];
        for (int k = 0; k < 3; k++)
            line[i].x[k] = 17.0 + t[i] * (k + 1) / std::sqrt(14.0);
    }
    double R[3], V[3], E, I[9], out[9];
    calc_com_motion(line, 4, R, V, &E);
    calc_inertia_tensor(line, 4, R, I);
    double det = I[0] * (I[4] * I[8] - I[5] * I[7]) - I[1] * (I[3] * I[8] - I[5] * I[6]) +
                 I[2] * (I[3] * I[7] - I[4] * I[6]);
    // The noise alone is far above any fixed small threshold.
    EXPECT_GT(std::fabs(det), 1e-6);
    for (double &x : out)
        x = 42.0;
    EXPECT_EQ(invert_matrix(I, out), 0.0);
    for (double x : out)
        EXPECT_EQ(x, 42.0);
}

// adjunct_matrix gives the transposed 2x2 minors without cofactor signs: putting the signs back
// (entries whose row and column sum to an odd number negated) yields the adjugate, adj(M) M =
// M adj(M) = det(M) 1. For the self-test matrix (det -1, inverse [[2, 8, -21], [-1, -5, 13],
// [0, 1, -2]] by numpy.linalg.inv) the unsigned block differs from -M^-1 in the odd entries.
TEST(InvertMatrix, AdjunctIsTheUnsignedMinorMatrix) {
    const struct {
        const char *name;
        double M[9];
    } rows[] = {{"self-test", {3, 5, 1, 2, 4, 5, 1, 2, 2}},
                {"general", {0.5, -1.25, 2, 4, 0.75, -3, -2.5, 1, 6}},
                {"singular", {1, 2, 3, 2, 4, 6, 0, 1, -1}}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        double adj[9], P[9], Q[9];
        adjunct_matrix(r.M, adj);
        for (int k = 0; k < 9; k++)
            if ((k / 3 + k % 3) % 2 == 1) adj[k] = -adj[k];
        multiply_matrix(adj, r.M, P);
        multiply_matrix(r.M, adj, Q);
        const double det = get_determinant_3x3(r.M);
        for (int k = 0; k < 9; k++) {
            EXPECT_NEAR(P[k], k % 4 == 0 ? det : 0.0, 1e-12) << k;
            EXPECT_NEAR(Q[k], k % 4 == 0 ? det : 0.0, 1e-12) << k;
        }
    }
    const double M[9] = {3, 5, 1, 2, 4, 5, 1, 2, 2}, want[9] = {-2, 8, 21, -1, 5, 13, 0, 1, 2};
    double adj[9];
    adjunct_matrix(M, adj);
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(adj[k], want[k]) << k;
}

// The self-test prints the matrix, its unsigned minor matrix and its inverse, three rows each, the
// blocks apart by an empty line.
TEST(InvertMatrix, SelfTestPrintsMatrixAdjunctAndInverse) {
    testing::internal::CaptureStdout();
    test_invert_matrix();
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(11u, lines.size()) << out;
    EXPECT_EQ("", lines[3]);
    EXPECT_EQ("", lines[7]);
    const double want[3][9] = {{3, 5, 1, 2, 4, 5, 1, 2, 2},
                               {-2, 8, 21, -1, 5, 13, 0, 1, 2},
                               {2, 8, -21, -1, -5, 13, 0, 1, -2}};
    for (int b = 0; b < 3; b++)
        for (int r = 0; r < 3; r++) {
            const std::string &l = lines[4 * b + r];
            // "[ " three fields of 12 apart by a blank " ]"
            ASSERT_EQ(42u, l.size()) << l;
            ASSERT_EQ("[ ", l.substr(0, 2));
            ASSERT_EQ(" ]", l.substr(40));
            EXPECT_EQ(' ', l[14]);
            EXPECT_EQ(' ', l[27]);
            for (int c = 0; c < 3; c++) {
                const std::string field = l.substr(2 + 13 * c, 12);
                EXPECT_EQ(std::stod(field), want[b][3 * r + c]) << l;
                EXPECT_EQ(field.substr(field.size() - 5), ".0000") << l;
            }
        }
}

// The total momentum of a pure translation V is (sum m) V; a rigid rotation about the centre of
// mass carries none.
TEST_F(ComTest, MomentumOfTranslationAndRotation) {
    state *s = m.s;
    double M = 0.0, R[3], V[3], E;
    for (int i = 0; i < s->natoms; i++)
        M += s->atoms[i].mass;
    calc_com_motion(s->atoms, s->natoms, R, V, &E);
    const double t[3] = {0.7, -1.2, 2.5}, w[3] = {0.4, 0.9, -0.3};
    for (int rotate = 0; rotate < 2; rotate++) {
        for (int i = 0; i < s->natoms; i++) {
            double r[3];
            sub_vector(s->atoms[i].x, R, r);
            if (rotate)
                crossprod(w, r, s->atoms[i].v);
            else
                copy_vector(t, s->atoms[i].v);
        }
        calc_momentum(s);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(s->momentum[k], rotate ? 0.0 : M * t[k], 1e-10 * M) << rotate;
    }
}

} // namespace
