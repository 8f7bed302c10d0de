#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "control/random.h"
#include "control/vecmath.h"
#include "md/thermostat.h"
#include "md_system.h"

namespace {

using mdtest::normal_from;

void fill_velocities(state *s, double value) {
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            s->atoms[i].v[k] = value + 0.01 * (3 * i + k);
}

std::vector<double> velocities(const state *s) {
    std::vector<double> v;
    for (int i = 0; i < s->natoms; i++)
        v.insert(v.end(), s->atoms[i].v, s->atoms[i].v + 3);
    return v;
}

// Relative velocity of every atom pair of a molecule along their separation: zero for rigid
// motion.
double max_bond_stretch_rate(const mol *m) {
    double worst = 0.0;
    for (int a = 0; a < m->numatoms; a++)
        for (int b = a + 1; b < m->numatoms; b++) {
            double r[3], v[3];
            sub_vector(m->atoms[a].x, m->atoms[b].x, r);
            sub_vector(m->atoms[a].v, m->atoms[b].v, v);
            worst = std::max(worst, std::fabs(dotprod(r, v)));
        }
    return worst;
}

// num_collisions 2.5 gives three draws; each picked atom (floor(u N)) gets its three
// Maxwell-Boltzmann components from the next six draws, and no other atom changes.
TEST(Andersen, RedrawsCeilNumCollisionsAtomsInDrawOrder) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA CYSH GLY ALA ALA"});
    state *s = m.s;
    s->T0 = 310.0;
    const struct {
        double n;
        int picks;
    } rows[] = {{2.5, 3}, {1.0, 1}, {0.0, 0}, {4.0, 4}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.n);
        fill_velocities(s, 100.0);
        s->num_collisions = row.n;
        const std::vector<double> u = mctest::peek_draws(7 * row.picks);
        const std::vector<double> before = velocities(s);
        const auto from = mctest::ran_state::save();
        andersen_thermostat(s);
        EXPECT_EQ(mctest::draws_since(from), 7 * row.picks);
        std::vector<double> want = before;
        for (int p = 0; p < row.picks; p++) {
            const int i = static_cast<int>(u[7 * p] * s->natoms);
            const double sig = std::sqrt(kb * s->T0 / s->atoms[i].mass);
            for (int k = 0; k < 3; k++)
                want[3 * i + k] = sig * normal_from(u[7 * p + 1 + 2 * k], u[7 * p + 2 + 2 * k]);
        }
        const std::vector<double> got = velocities(s);
        for (size_t j = 0; j < got.size(); j++)
            ASSERT_NEAR(got[j], want[j], 1e-12 * (1 + std::fabs(want[j]))) << "component " << j;
    }
}

// A hit on any atom of a water re-draws the whole water as a rigid body (twelve draws).
TEST(Andersen, WaterHitRedrawsTheWholeMoleculeRigidly) {
    mdtest::md_system m = mdtest::build({.nwater = 8, .box_edge = 14.0});
    state *s = m.s;
    s->T0 = 300.0;
    s->num_collisions = 1;
    for (int trial = 0; trial < 5; trial++) {
        fill_velocities(s, 100.0);
        const std::vector<double> before = velocities(s);
        const int i = static_cast<int>(mctest::peek_draws(1)[0] * s->natoms);
        const auto from = mctest::ran_state::save();
        andersen_thermostat(s);
        EXPECT_EQ(mctest::draws_since(from), 13);
        const mol *w = s->atoms[i].mol;
        const int first = static_cast<int>(w->atoms - s->atoms);
        const std::vector<double> got = velocities(s);
        for (int a = 0; a < s->natoms; a++)
            for (int k = 0; k < 3; k++) {
                const bool mine = a >= first && a < first + 3;
                if (mine)
                    EXPECT_NE(got[3 * a + k], before[3 * a + k]);
                else
                    EXPECT_EQ(got[3 * a + k], before[3 * a + k]);
            }
        EXPECT_LT(max_bond_stretch_rate(w), 1e-10);
    }
}

// Rigid-body draws of a water: rigid relative motion, and on average 6/2 kT of kinetic energy
// (three translational and three rotational degrees of freedom).
TEST(RigidBodyThermostat, RigidMotionWithEquipartitionEnergy) {
    mdtest::md_system m = mdtest::build({.nwater = 1, .box_edge = 14.0});
    state *s = m.s;
    mol *w = &s->mol[0];
    const double T = 300.0;
    const int n = 4000;
    double sum = 0.0;
    for (int t = 0; t < n; t++) {
        rigidbody_thermostat3(w, T);
        ASSERT_LT(max_bond_stretch_rate(w), 1e-9);
        sum += mdtest::kinetic(s);
    }
    const double mean = sum / n, expected = 3.0 * kb * T;
    // One draw has standard deviation sqrt(3) kT; five standard errors.
    EXPECT_NEAR(mean, expected, 5.0 * std::sqrt(3.0) * kb * T / std::sqrt(n));
}

TEST(Berendsen, ScalesTowardT0) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA GLY ALA"});
    state *s = m.s;
    const struct {
        double T, T0, dt, tau;
    } rows[] = {{300, 300, 0.002, 0.1},
                {400, 300, 0.002, 0.1},
                {200, 300, 0.001, 0.5},
                {0, 300, 0.002, 1.0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.T);
        fill_velocities(s, 1.0);
        const std::vector<double> before = velocities(s);
        berendsen_thermostat(s->atoms, s->natoms, r.T, r.T0, r.dt, r.tau);
        const double Tuse = r.T == 0 ? 0.1 : r.T;
        const double lambda = std::sqrt(1 + r.dt / r.tau * (r.T0 / Tuse - 1));
        if (r.T == r.T0) {
            EXPECT_EQ(lambda, 1.0);
        }
        if (r.T > r.T0) {
            EXPECT_LT(lambda, 1.0);
        }
        if (r.T < r.T0) {
            EXPECT_GT(lambda, 1.0);
        }
        const std::vector<double> got = velocities(s);
        for (size_t j = 0; j < got.size(); j++)
            ASSERT_DOUBLE_EQ(got[j], before[j] * lambda);
    }
}

// One pair collision: partner found by redrawing until it differs and lies within 6 A
// (minimum image); afterwards the pair's relative velocity along their separation is
// xi sqrt(kb T0 / mu), only the two atoms changed, and the total momentum is kept.
TEST(LoweAndersen, PairCollisionSetsRelativeVelocityAndKeepsMomentum) {
    mdtest::md_system m = mdtest::build({.nwater = 27, .box_edge = 14.0});
    state *s = m.s;
    s->T0 = 300.0;
    s->num_collisions = 1;
    const double *h = s->half_box;
    for (int trial = 0; trial < 6; trial++) {
        SCOPED_TRACE(trial);
        fill_velocities(s, 0.5 * trial);
        const std::vector<double> u = mctest::peek_draws(4000);
        const int N = s->natoms;
        const int i = static_cast<int>(u[0] * N);
        size_t p = 1;
        int j = -1;
        double d[3];
        while (j < 0 && p < u.size()) {
            const int c = static_cast<int>(u[p++] * N);
            if (c == i) continue;
            for (int k = 0; k < 3; k++) {
                d[k] = s->atoms[i].x[k] - s->atoms[c].x[k];
                if (d[k] > h[k]) d[k] -= 2 * h[k];
                if (d[k] < -h[k]) d[k] += 2 * h[k];
            }
            if (square(d) <= 36.0) j = c;
        }
        ASSERT_GE(j, 0);
        const double xi = normal_from(u[p], u[p + 1]);
        p += 2;
        double p0[3];
        mdtest::momentum(s, p0);
        const std::vector<double> before = velocities(s);
        const auto from = mctest::ran_state::save();
        lowe_andersen_thermostat(s);
        EXPECT_EQ(mctest::draws_since(from, 5000), static_cast<int>(p));
        const atom *A = &s->atoms[i], *B = &s->atoms[j];
        const double mu = A->mass * B->mass / (A->mass + B->mass);
        double e[3], dv[3];
        copy_vector(d, e);
        normalize(e);
        sub_vector(A->v, B->v, dv);
        EXPECT_NEAR(dotprod(dv, e), xi * std::sqrt(kb * s->T0 / mu), 1e-10);
        double p1[3];
        mdtest::momentum(s, p1);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p1[k], p0[k], 1e-10);
        const std::vector<double> got = velocities(s);
        for (int a = 0; a < N; a++)
            if (a != i && a != j) {
                for (int k = 0; k < 3; k++)
                    ASSERT_EQ(got[3 * a + k], before[3 * a + k]);
            }
    }
}

} // namespace
