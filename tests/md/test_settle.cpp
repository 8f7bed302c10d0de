// Rigid water: parameters, position constraint and velocity constraint.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include "control/log.h"
#include "md/captured_log.h"
#include "md/settle.h"

namespace {

constexpr double mO = 15.999, mH = 1.008;
constexpr double rOH = 0.9572, rHH = 1.5139006545273224;

struct water {
    atom a[3]{};
    mol m{};
    water() {
        m.atoms = a;
        m.numatoms = 3;
        m.number = 7;
    }
};

double dist(const double *p, const double *q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

// Rigid TIP3P geometry at a random place and orientation, in both position slots.
void place_rigid(water &w, std::mt19937 &rng) {
    std::normal_distribution<double> N(0.0, 1.0);
    double u[3], v[3];
    for (int k = 0; k < 3; k++) {
        u[k] = N(rng);
        v[k] = N(rng);
    }
    double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double &c : u)
        c /= lu;
    const double d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    for (int k = 0; k < 3; k++)
        v[k] -= d * u[k];
    double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double &c : v)
        c /= lv;
    const double half = 0.5 * 104.52 * M_PI / 180.0;
    for (int k = 0; k < 3; k++) {
        const double o = 5.0 * N(rng);
        w.a[0].x[k] = o;
        w.a[1].x[k] = o + rOH * (std::cos(half) * u[k] + std::sin(half) * v[k]);
        w.a[2].x[k] = o + rOH * (std::cos(half) * u[k] - std::sin(half) * v[k]);
    }
    for (auto &at : w.a)
        for (int k = 0; k < 3; k++)
            at.x_old[k] = at.x[k];
}

// Rotates the new positions by angle about a random axis through the oxygen.
void rotate_new(water &w, double angle, std::mt19937 &rng) {
    std::normal_distribution<double> N(0.0, 1.0);
    double n[3] = {N(rng), N(rng), N(rng)};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double &c : n)
        c /= l;
    const double c = std::cos(angle), s = std::sin(angle);
    for (int i = 1; i < 3; i++) {
        double r[3], out[3];
        for (int k = 0; k < 3; k++)
            r[k] = w.a[i].x[k] - w.a[0].x[k];
        const double nd = n[0] * r[0] + n[1] * r[1] + n[2] * r[2];
        const double nx[3] = {n[1] * r[2] - n[2] * r[1], n[2] * r[0] - n[0] * r[2],
                              n[0] * r[1] - n[1] * r[0]};
        for (int k = 0; k < 3; k++)
            out[k] = r[k] * c + nx[k] * s + n[k] * nd * (1 - c);
        for (int k = 0; k < 3; k++)
            w.a[i].x[k] = w.a[0].x[k] + out[k];
    }
}

// Unit normal of the reference plane (x_old) of w.
void reference_normal(const water &w, double Z[3]) {
    double b0[3], c0[3];
    for (int k = 0; k < 3; k++) {
        b0[k] = w.a[1].x_old[k] - w.a[0].x_old[k];
        c0[k] = w.a[2].x_old[k] - w.a[0].x_old[k];
    }
    Z[0] = b0[1] * c0[2] - b0[2] * c0[1];
    Z[1] = b0[2] * c0[0] - b0[0] * c0[2];
    Z[2] = b0[0] * c0[1] - b0[1] * c0[0];
    const double l = std::sqrt(Z[0] * Z[0] + Z[1] * Z[1] + Z[2] * Z[2]);
    for (int k = 0; k < 3; k++)
        Z[k] /= l;
}

// A hopeless step: the oxygen pushed 1 A out of the reference plane, farther than ra allows.
void push_oxygen_out_of_plane(water &w) {
    double Z[3];
    reference_normal(w, Z);
    for (int k = 0; k < 3; k++)
        w.a[0].x[k] += 1.0 * Z[k];
}

// Another: hydrogens three times too far out in the reference plane and turned by a quarter
// turn about its normal, so that no rigid placement matches them.
void spread_hydrogens_in_plane(water &w) {
    double Z[3];
    reference_normal(w, Z);
    for (int i = 1; i < 3; i++) {
        double r[3];
        for (int k = 0; k < 3; k++)
            r[k] = w.a[i].x_old[k] - w.a[0].x_old[k];
        const double t[3] = {Z[1] * r[2] - Z[2] * r[1], Z[2] * r[0] - Z[0] * r[2],
                             Z[0] * r[1] - Z[1] * r[0]};
        for (int k = 0; k < 3; k++)
            w.a[i].x[k] = w.a[0].x_old[k] + 3.0 * t[k];
    }
}

settle_param tip3p_param() {
    settle_param p{};
    init_settle(&p, mO, mH, rOH, 104.52);
    return p;
}

} // namespace

// Half angle 52.26 deg: sin = 0.7907922...,  cos = 0.6121427...; M = 18.015.
// rc = 0.9572 sin = 0.75695033, h = 0.9572 cos = 0.58594227,
// ra = 2 (1.008 / 18.015) h = 0.06556418, rb = h - ra = 0.52031810.
TEST(Settle, ParametersOfTip3pAndTheirLogLine) {
    settle_param p{};
    const std::string log = captured_log([&] { init_settle(&p, mO, mH, rOH, 104.52); });
    EXPECT_NEAR(p.ra, 0.06556418, 1e-8);
    EXPECT_NEAR(p.rb, 0.52031810, 1e-8);
    EXPECT_NEAR(p.rc, 0.75695033, 1e-8);
    EXPECT_NEAR(2.0 * p.rc, 1.5139006545, 1e-10);
    EXPECT_NEAR(p.wo, 15.999 / 18.015, 1e-15);
    EXPECT_NEAR(p.wh, 1.008 / 18.015, 1e-15);
    EXPECT_EQ(log, "settle: ra: 0.065564  rb: 0.520318  rc: 0.756950 \n");
}

// The rigid geometry with the oxygen at ra from the centre of mass, the H-H line rb from it.
TEST(Settle, ParametersPlaceTheCentreOfMass) {
    const settle_param p = tip3p_param();
    const double h = p.ra + p.rb;
    EXPECT_NEAR(h * h + p.rc * p.rc, rOH * rOH, 1e-14);
    // mass-weighted distances along the symmetry axis balance
    EXPECT_NEAR(mO * p.ra, 2.0 * mH * p.rb, 1e-12);
}

struct displacement_case {
    unsigned seed;
    double noise;    // per-component random displacement, A
    double rotation; // rigid rotation of the new positions, rad
    friend std::ostream &operator<<(std::ostream &o, const displacement_case &c) {
        return o << "seed " << c.seed << " noise " << c.noise << " rotation " << c.rotation;
    }
};

class SettleDisplaced : public ::testing::TestWithParam<displacement_case> {};

// After a random unconstrained step the water is rigid again, its centre of mass (and so the
// momentum (x - x_old)/dt) is that of the unconstrained step, and the corrections are the
// displacements of constraint forces along the reference bonds: no net force, no net torque
// about any point, nothing out of the reference plane.
TEST_P(SettleDisplaced, RestoresGeometryAsConstraintForcesAlongReferenceBonds) {
    const displacement_case c = GetParam();
    const settle_param p = tip3p_param();
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    const double m[3] = {mO, mH, mH};
    for (int trial = 0; trial < 50; trial++) {
        water w;
        place_rigid(w, rng);
        rotate_new(w, c.rotation, rng);
        for (auto &at : w.a)
            for (int k = 0; k < 3; k++)
                at.x[k] += c.noise * U(rng);
        double unc[3][3], com_unc[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) {
                unc[i][k] = w.a[i].x[k];
                com_unc[k] += m[i] * unc[i][k] / (mO + 2 * mH);
            }

        int32_t err = 5;
        settle(&w.m, &p, &err);
        EXPECT_EQ(err, 0);

        EXPECT_NEAR(dist(w.a[0].x, w.a[1].x), rOH, 1e-10);
        EXPECT_NEAR(dist(w.a[0].x, w.a[2].x), rOH, 1e-10);
        EXPECT_NEAR(dist(w.a[1].x, w.a[2].x), rHH, 1e-10);

        double F[3][3]; // m * correction of each atom
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++)
                F[i][k] = m[i] * (w.a[i].x[k] - unc[i][k]);
        double b0[3], c0[3];
        for (int k = 0; k < 3; k++) {
            b0[k] = w.a[1].x_old[k] - w.a[0].x_old[k];
            c0[k] = w.a[2].x_old[k] - w.a[0].x_old[k];
        }
        const double Z[3] = {b0[1] * c0[2] - b0[2] * c0[1], b0[2] * c0[0] - b0[0] * c0[2],
                             b0[0] * c0[1] - b0[1] * c0[0]};
        double torque[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++) {
            const double *r = w.a[i].x_old;
            torque[0] += r[1] * F[i][2] - r[2] * F[i][1];
            torque[1] += r[2] * F[i][0] - r[0] * F[i][2];
            torque[2] += r[0] * F[i][1] - r[1] * F[i][0];
            EXPECT_NEAR(F[i][0] * Z[0] + F[i][1] * Z[1] + F[i][2] * Z[2], 0.0, 1e-11);
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(F[0][k] + F[1][k] + F[2][k], 0.0, 1e-11);
            EXPECT_NEAR(torque[k], 0.0, 1e-10);
            const double com =
                (mO * w.a[0].x[k] + mH * (w.a[1].x[k] + w.a[2].x[k])) / (mO + 2 * mH);
            EXPECT_NEAR(com, com_unc[k], 1e-13);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SettleDisplaced,
                         ::testing::Values(displacement_case{1, 0.01, 0.0},
                                           displacement_case{2, 0.05, 0.0},
                                           displacement_case{3, 0.02, 0.3},
                                           displacement_case{4, 0.08, 0.6}));

// Positions already rigid, only translated, come back as they are; a hopeless step (the
// oxygen pushed out of the reference plane farther than ra allows) raises the flag.
TEST(Settle, RigidTranslationUnchangedAndUnreachableGeometryFlagged) {
    const settle_param p = tip3p_param();
    std::mt19937 rng(11);
    water w;
    place_rigid(w, rng);
    const double shift[3] = {0.03, -0.02, 0.05};
    double want[3][3];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            want[i][k] = w.a[i].x[k] += shift[k];
    int32_t err = 1;
    settle(&w.m, &p, &err);
    EXPECT_EQ(err, 0);
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w.a[i].x[k], want[i][k], 1e-13);

    water far;
    place_rigid(far, rng);
    push_oxygen_out_of_plane(far);
    settle(&far.m, &p, &err);
    EXPECT_EQ(err, 1);

    // Hydrogens out of reach of any rigid placement: flagged, and still finite numbers.
    water wide;
    place_rigid(wide, rng);
    spread_hydrogens_in_plane(wide);
    err = 0;
    settle(&wide.m, &p, &err);
    EXPECT_EQ(err, 1);
    for (const atom &at : wide.a)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(at.x[k]));
}

// Two waters in the two lanes of settle_two come out as two calls of settle give them, to the
// last bit, with each water's own flag: every ordered pair of ordinary steps (small and large,
// with rotation) and of the two kinds of step SETTLE cannot place, in either lane. An unplaced
// water's positions are meaningless (the step puts it back): there a NaN need only meet a NaN,
// as the sign of a NaN depends on the operand order the compiler picks.
TEST(Settle, TwoLanesAgreeBitForBitWithTwoSingleCalls) {
    const settle_param p = tip3p_param();
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    enum kind { small_step, large_step, oxygen_out, hydrogens_spread };
    const auto make = [&](kind k) {
        water w;
        place_rigid(w, rng);
        if (k == oxygen_out) {
            push_oxygen_out_of_plane(w);
        } else if (k == hydrogens_spread) {
            spread_hydrogens_in_plane(w);
        } else {
            rotate_new(w, k == large_step ? 0.6 : 0.0, rng);
            for (auto &at : w.a)
                for (double &c : at.x)
                    c += (k == large_step ? 0.08 : 0.01) * U(rng);
        }
        return w;
    };
    const kind kinds[] = {small_step, large_step, oxygen_out, hydrogens_spread};
    const int32_t flagged[] = {0, 0, 1, 1};
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    for (int repeat = 0; repeat < 3; repeat++)
        for (int k0 = 0; k0 < 4; k0++)
            for (int k1 = 0; k1 < 4; k1++) {
                SCOPED_TRACE(testing::Message()
                             << "kinds " << k0 << " " << k1 << " repeat " << repeat);
                water one[2] = {make(kinds[k0]), make(kinds[k1])};
                water two[2];
                for (int j = 0; j < 2; j++)
                    for (int i = 0; i < 3; i++)
                        two[j].a[i] = one[j].a[i];
                int32_t err_one[2] = {7, 7}, err_two[2] = {7, 7};
                settle(&one[0].m, &p, &err_one[0]);
                settle(&one[1].m, &p, &err_one[1]);
                settle_two(&two[0].m, &two[1].m, &p, &err_two[0], &err_two[1]);
                EXPECT_EQ(err_one[0], flagged[k0]);
                EXPECT_EQ(err_one[1], flagged[k1]);
                for (int j = 0; j < 2; j++) {
                    EXPECT_EQ(err_two[j], err_one[j]) << "water " << j;
                    for (int i = 0; i < 3; i++)
                        for (int c = 0; c < 3; c++) {
                            if (err_one[j] && std::isnan(one[j].a[i].x[c])) {
                                EXPECT_TRUE(std::isnan(two[j].a[i].x[c]));
                                continue;
                            }
                            EXPECT_EQ(bits(two[j].a[i].x[c]), bits(one[j].a[i].x[c]))
                                << "water " << j << " atom " << i << " component " << c << ": "
                                << two[j].a[i].x[c] << " vs " << one[j].a[i].x[c];
                            EXPECT_EQ(bits(two[j].a[i].x_old[c]), bits(one[j].a[i].x_old[c]));
                        }
                }
            }
}

// After the velocity constraint no constrained distance changes in time, the momentum is kept,
// and the closed form agrees with the general 3 x 3 solution; a rigid motion is left alone.
TEST(SettleVelocities, RemoveBondVelocitiesKeepMomentum) {
    std::mt19937 rng(21);
    std::normal_distribution<double> N(0.0, 1.0);
    const double m[3] = {mO, mH, mH};
    for (int trial = 0; trial < 100; trial++) {
        water w, w2;
        place_rigid(w, rng);
        double p0[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) {
                w.a[i].v[k] = 10.0 * N(rng) / std::sqrt(m[i]);
                p0[k] += m[i] * w.a[i].v[k];
            }
        w2.a[0] = w.a[0];
        w2.a[1] = w.a[1];
        w2.a[2] = w.a[2];
        settle_velocities(&w.m, mO, mH);
        settle_velocities_old(&w2.m, mO, mH);
        for (int i = 0; i < 3; i++)
            for (int j = i + 1; j < 3; j++) {
                double rate = 0.0; // d/dt |r_j - r_i|
                const double d = dist(w.a[i].x, w.a[j].x);
                for (int k = 0; k < 3; k++)
                    rate += (w.a[j].x[k] - w.a[i].x[k]) * (w.a[j].v[k] - w.a[i].v[k]) / d;
                EXPECT_NEAR(rate, 0.0, 1e-10) << i << "-" << j;
            }
        for (int k = 0; k < 3; k++) {
            double p = 0.0;
            for (int i = 0; i < 3; i++) {
                p += m[i] * w.a[i].v[k];
                EXPECT_NEAR(w.a[i].v[k], w2.a[i].v[k], 1e-11);
            }
            EXPECT_NEAR(p, p0[k], 1e-11);
        }
    }

    // v = V + omega x (r - O): no distance changes, so nothing to remove
    water w;
    place_rigid(w, rng);
    const double V[3] = {1.0, -2.0, 0.5}, om[3] = {3.0, 1.0, -2.0};
    for (auto &at : w.a) {
        double r[3];
        for (int k = 0; k < 3; k++)
            r[k] = at.x[k] - w.a[0].x[k];
        at.v[0] = V[0] + om[1] * r[2] - om[2] * r[1];
        at.v[1] = V[1] + om[2] * r[0] - om[0] * r[2];
        at.v[2] = V[2] + om[0] * r[1] - om[1] * r[0];
    }
    water before;
    for (int i = 0; i < 3; i++)
        before.a[i] = w.a[i];
    settle_velocities(&w.m, mO, mH);
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w.a[i].v[k], before.a[i].v[k], 1e-12);
}

// The geometry check logs only a water that is off the rigid geometry.
TEST(Settle, GeometryCheckLogsOnlyDistortedWater) {
    std::mt19937 rng(31);
    water w;
    place_rigid(w, rng);
    EXPECT_EQ(captured_log([&] { test_settle(&w.m); }), "");
    w.a[2].x[0] += 1e-5;
    const std::string log = captured_log([&] { test_settle(&w.m); });
    double d1 = 0, d2 = 0, dhh = 0;
    ASSERT_EQ(sscanf(log.c_str(), "settle error - mol    7  dOH1: %lf, dOH2: %lf, dHH: %lf", &d1,
                     &d2, &dhh),
              3)
        << log;
    EXPECT_NEAR(d1, dist(w.a[0].x, w.a[1].x), 1e-12);
    EXPECT_NEAR(d2, dist(w.a[0].x, w.a[2].x), 1e-12);
    EXPECT_NEAR(dhh, dist(w.a[1].x, w.a[2].x), 1e-12);
    EXPECT_EQ(log.back(), '\n');
}
