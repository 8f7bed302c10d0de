// Rigid-body rotation and translation of atom runs, and the descent and conjugate-gradient
// minimisers on functions whose minimum is known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mc/rbmin.h"

namespace {

struct RotCase {
    int axis;
    double angle;
    double in[3], out[3];
};

TEST(RigidAtoms, RotateAboutEachAxisAndLeaveUnknownAxesAlone) {
    const double h = M_PI / 2;
    const RotCase cases[] = {
        {2, h, {1, 0, 0}, {0, -1, 0}},     {2, h, {0, 1, 0}, {1, 0, 0}},
        {0, h, {0, 1, 0}, {0, 0, -1}},     {0, h, {0, 0, 1}, {0, 1, 0}},
        {1, h, {1, 0, 0}, {0, 0, 1}},      {1, h, {0, 0, 1}, {-1, 0, 0}},
        {3, h, {1, 2, 3}, {1, 2, 3}},      {-1, 1.0, {1, 2, 3}, {1, 2, 3}},
        {2, M_PI, {1, 2, 3}, {-1, -2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("axis " + std::to_string(c.axis) + " angle " + std::to_string(c.angle));
        std::vector<atom> a(3);
        for (auto &at : a)
            for (int k = 0; k < 3; k++)
                at.x[k] = c.in[k];
        // Only the run of the first two atoms turns.
        rotate_atoms(a.data(), 2, c.axis, c.angle);
        for (int i = 0; i < 2; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(c.out[k], a[i].x[k], 1e-12);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(c.in[k], a[2].x[k]);
    }
}

// An orientation outside the grid's ranges is brought to a tilt from 0 to pi and a twist from 0
// to 2 pi that places the atoms alike: the same positions, or (for a tilt that was negative)
// those turned by pi about z, so that every z, and with it every energy in the membrane, stays.
TEST(RigidAtoms, NormalisedOrientationPlacesTheAtomsAlike) {
    const double d = M_PI / 180;
    const struct {
        double phi, theta;     // degrees, in
        double phi_n, theta_n; // degrees, normalised
        bool turned;           // the placements differ by a half turn about z
    } cases[] = {
        {-35.44, -36.52, 144.56, 36.52, true},
        {30, 90.4, 30, 90.4, false},
        {400, 10, 40, 10, false},
        {10, 200, 190, 160, true},
        {-10, 370, 350, 10, false},
        {0, -180, 180, 180, true},
    };
    const double points[3][3] = {{1.5, -0.3, 2.0}, {-0.7, 2.2, -1.1}, {0.2, 0.4, 3.3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.phi) + " " + std::to_string(c.theta));
        double x[3] = {c.phi * d, c.theta * d, 4.0};
        normalise_orientation(x);
        EXPECT_NEAR(c.phi_n, x[0] / d, 1e-9);
        EXPECT_NEAR(c.theta_n, x[1] / d, 1e-9);
        EXPECT_EQ(4.0, x[2]);
        std::vector<atom> a(3), b(3);
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++)
                a[i].x[k] = b[i].x[k] = points[i][k];
        rotate_atoms(a.data(), 3, 2, c.phi * d);
        rotate_atoms(a.data(), 3, 0, c.theta * d);
        rotate_atoms(b.data(), 3, 2, x[0]);
        rotate_atoms(b.data(), 3, 0, x[1]);
        const double sign = c.turned ? -1.0 : 1.0;
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(a[i].x[0], sign * b[i].x[0], 1e-12);
            EXPECT_NEAR(a[i].x[1], sign * b[i].x[1], 1e-12);
            EXPECT_NEAR(a[i].x[2], b[i].x[2], 1e-12);
        }
    }
}

TEST(RigidAtoms, TranslateMovesTheRunOnly) {
    std::vector<atom> a(3);
    a[1].x[0] = 1;
    const double v[3] = {0.5, -2, 7};
    translate_atoms(a.data() + 1, 1, v);
    EXPECT_EQ(1.5, a[1].x[0]);
    EXPECT_EQ(-2, a[1].x[1]);
    EXPECT_EQ(7, a[1].x[2]);
    for (int i : {0, 2})
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(0, a[i].x[k]);
}

// An anisotropic bowl with its minimum 5 at (1, -0.5, 3); g points downhill.
struct bowl {
    int calls = 0;
    double c[3] = {1, -0.5, 3}, w[3] = {0.25, 0.5, 0.125};
    void operator()(const double *x, double *E, double *g) {
        calls++;
        *E = 5;
        for (int k = 0; k < 3; k++) {
            *E += w[k] * (x[k] - c[k]) * (x[k] - c[k]);
            g[k] = -2 * w[k] * (x[k] - c[k]);
        }
    }
};

TEST(RigidBodyMinimiser, BothVariantsReachTheKnownMinimum) {
    for (int cg : {0, 1}) {
        SCOPED_TRACE(cg ? "conjugate gradient" : "descent");
        bowl f;
        double x[3] = {-2, 2, -1}, E = 0;
        if (cg)
            rbmin::descend_cg(f, &E, x);
        else
            rbmin::descend(f, &E, x);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(f.c[k], x[k], 0.05) << k;
        EXPECT_NEAR(5.0, E, 1e-3);
        // E is the energy of the orientation returned.
        double Ex, g[3];
        f(x, &Ex, g);
        EXPECT_DOUBLE_EQ(Ex, E);
        EXPECT_LT(f.calls, 1000);
    }
}

// From 0.3 on x^2 the first unit step overshoots to -0.7 (uphill); the step is halved back from
// the base point to -0.2 (downhill), and the path goes on to the minimum.
TEST(RigidBodyMinimiser, UphillStepRetreatsByHalvesFromTheBasePoint) {
    std::vector<double> path;
    auto f = [&](const double *x, double *E, double *g) {
        path.push_back(x[0]);
        *E = x[0] * x[0] + 1;
        g[0] = -2 * x[0];
        g[1] = g[2] = 0;
    };
    double x[3] = {0.3, 0, 0}, E = 0;
    rbmin::descend(f, &E, x);
    ASSERT_GE(path.size(), 3u);
    EXPECT_DOUBLE_EQ(0.3, path[0]);
    EXPECT_DOUBLE_EQ(-0.7, path[1]);
    EXPECT_DOUBLE_EQ(-0.2, path[2]);
    EXPECT_NEAR(0, x[0], 1e-3);
    EXPECT_EQ(0, x[1]);
    EXPECT_EQ(0, x[2]);
}

TEST(RigidBodyMinimiser, FlatOrUnchangedEnergyStopsAtOnce) {
    {
        int calls = 0;
        auto flat = [&](const double *, double *E, double *g) {
            calls++;
            *E = 2;
            g[0] = g[1] = g[2] = 0;
        };
        double x[3] = {1, 2, 3}, E = 0;
        rbmin::descend(flat, &E, x);
        EXPECT_EQ(1, calls);
        EXPECT_EQ(2, E);
        EXPECT_EQ(1, x[0]);
        EXPECT_EQ(3, x[2]);
    }
    {
        // A gradient that promises a descent the energy does not show: one step, then stop.
        int calls = 0;
        auto stuck = [&](const double *, double *E, double *g) {
            calls++;
            *E = 4;
            g[0] = 1;
            g[1] = g[2] = 0;
        };
        double x[3] = {0, 0, 0}, E = 0;
        rbmin::descend(stuck, &E, x);
        EXPECT_EQ(2, calls);
        EXPECT_DOUBLE_EQ(1.0, x[0]);
    }
}

} // namespace
