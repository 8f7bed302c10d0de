// Bonds to hydrogen: the constrained lists, the position and velocity stages and the dumps of
// a stage that cannot converge.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "control/log.h"
#include "md/captured_log.h"
#include "energy/tiny_system.h"
#include "md/rattle.h"
#include "model/forcefield.h"
#include "test_support.h"

namespace {

// Propane-like molecule of 11 atoms: C0-C1-C2 with three, two and two hydrogens and a heavy
// atom X10 on C2. Bond order puts the hydrogen first in some bonds.
constexpr int nat = 11;
constexpr double rCH = 1.09, rCC = 1.529;
const int bond_list[][2] = {{0, 1}, {3, 0}, {0, 4}, {0, 5}, {1, 2},
                            {1, 6}, {7, 1}, {2, 8}, {2, 9}, {2, 10}};
constexpr int nbond = sizeof bond_list / sizeof bond_list[0];
constexpr int nconstrained = 7;

bool heavy(int i) {
    return i < 3 || i == 10;
}

struct molecule {
    tiny::system y;
    atomtype C{}, H{};
    std::vector<bnd> bonds;
    double m[nat];

    explicit molecule(unsigned seed) {
        std::mt19937 rng(seed);
        tiny::build(y, {{SOLUTE, 0, {nat}}}, rng);
        C.element = 6;
        H.element = 1;
        state &s = y.s;
        for (int i = 0; i < nat; i++) {
            atom &a = s.atoms[i];
            a.atomtype = heavy(i) ? &C : &H;
            snprintf(a.name, sizeof a.name, "%s%d", heavy(i) ? "C" : "H", i);
            m[i] = heavy(i) ? 12.011 : 1.008;
            a.minv = 1.0 / m[i];
            a.mass = m[i];
        }
        bonds.assign(nbond, bnd{});
        for (int b = 0; b < nbond; b++) {
            bonds[b].atom1 = &s.atoms[bond_list[b][0]];
            bonds[b].atom2 = &s.atoms[bond_list[b][1]];
            bonds[b].r0 = heavy(bond_list[b][0]) && heavy(bond_list[b][1]) ? rCC : rCH;
            bonds[b].index = b + 1;
        }
        s.bnd = bonds.data();
        s.nbnd = nbond;
        s.dt = 0.002;
        s.use_rattle = 1;
        s.time_stepping = 1;
        s.step = 1500;

        // reference geometry: heavy atoms in a zigzag, each other atom at its bond length from
        // its partner in a random direction
        std::normal_distribution<double> N(0.0, 1.0);
        const double heavy_pos[3][3] = {{0, 0, 0}, {1.25, 0.88, 0}, {2.5, 0, 0}};
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++)
                s.atoms[i].x_old[k] = heavy_pos[i][k] * rCC / std::sqrt(1.25 * 1.25 + 0.88 * 0.88);
        for (int b = 0; b < nbond; b++) {
            int p = bond_list[b][0], q = bond_list[b][1];
            if (heavy(p) && heavy(q) && q != 10) continue;
            if (!heavy(p)) std::swap(p, q); // p the placed partner, q the new atom
            double d[3] = {N(rng), N(rng), N(rng)};
            const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int k = 0; k < 3; k++)
                s.atoms[q].x_old[k] = s.atoms[p].x_old[k] + bonds[b].r0 * d[k] / l;
        }
        for (int i = 0; i < nat; i++)
            for (int k = 0; k < 3; k++) {
                s.atoms[i].x[k] = s.atoms[i].x_old[k];
                s.atoms[i].f[k] = 0.1 * (i + 1) * (k + 1) * s.atoms[i].minv; // accelerations
            }
    }
    molecule(const molecule &) = delete;

    atom &at(int i) { return y.s.atoms[i]; }

    // Unconstrained drift from the reference geometry: random velocities and a random push.
    void drift(std::mt19937 &rng, double noise) {
        std::normal_distribution<double> N(0.0, 1.0);
        for (int i = 0; i < nat; i++)
            for (int k = 0; k < 3; k++) {
                at(i).v[k] = 20.0 * N(rng) / std::sqrt(m[i]);
                at(i).x[k] = at(i).x_old[k] + at(i).v[k] * y.s.dt + noise * N(rng);
            }
    }
};

double r2(const atom &a, const atom &b) {
    double s = 0.0;
    for (int k = 0; k < 3; k++)
        s += (a.x[k] - b.x[k]) * (a.x[k] - b.x[k]);
    return s;
}

// Plain sweeps over every constrained bond, as an independent account of the method.
int reference_positions(std::vector<bnd> &bonds, double dt) {
    for (int sweep = 1; sweep <= 100; sweep++) {
        bool corrected = false;
        for (bnd &b : bonds) {
            if (b.atom1->atomtype->element != 1 && b.atom2->atomtype->element != 1) continue;
            atom &A = *b.atom1, &B = *b.atom2;
            const double g = b.r0 * b.r0 - r2(A, B);
            if (std::fabs(g) <= 1e-6) continue;
            double rs = 0.0;
            for (int k = 0; k < 3; k++)
                rs += (A.x[k] - B.x[k]) * (A.x_old[k] - B.x_old[k]);
            const double gp = 1.25 * g / (2.0 * (A.minv + B.minv) * rs);
            for (int k = 0; k < 3; k++) {
                const double s = A.x_old[k] - B.x_old[k];
                A.x[k] += A.minv * gp * s;
                B.x[k] -= B.minv * gp * s;
                A.v[k] += A.minv * gp * s / dt;
                B.v[k] -= B.minv * gp * s / dt;
            }
            corrected = true;
        }
        if (!corrected) return sweep;
    }
    return -1;
}

int reference_velocities(std::vector<bnd> &bonds, double dt) {
    for (int sweep = 1; sweep <= 100; sweep++) {
        bool corrected = false;
        for (bnd &b : bonds) {
            if (b.atom1->atomtype->element != 1 && b.atom2->atomtype->element != 1) continue;
            atom &A = *b.atom1, &B = *b.atom2;
            double dvr = 0.0;
            for (int k = 0; k < 3; k++)
                dvr += (A.v[k] - B.v[k]) * (A.x[k] - B.x[k]);
            double kk = -dvr / ((A.minv + B.minv) * b.r0 * b.r0);
            if (std::fabs(kk) <= 1e-6 / dt) continue;
            kk *= 1.25;
            for (int k = 0; k < 3; k++) {
                const double r = A.x[k] - B.x[k];
                A.v[k] += A.minv * kk * r;
                B.v[k] -= B.minv * kk * r;
            }
            corrected = true;
        }
        if (!corrected) return sweep;
    }
    return -1;
}

} // namespace

// Only bonds with a hydrogen are listed, with both atoms in bond order, an atom once per
// constrained bond; a second set-up starts from empty lists; switched off, nothing is listed
// or logged.
TEST(Rattle, ListsBondsToHydrogen) {
    molecule w(1);
    state &s = w.y.s;
    std::string log = captured_log([&] { init_rattle(&s); });
    EXPECT_EQ(log, "rattle: num_bnd_constrained = 7\n");
    log = captured_log([&] { init_rattle(&s); });
    EXPECT_EQ(log, "rattle: num_bnd_constrained = 7\n");
    ASSERT_EQ(s.num_rattle_bnd, nconstrained);
    ASSERT_EQ(s.num_rattle_atoms, 2 * nconstrained);
    int j = 0, c0 = 0;
    for (int b = 0; b < nbond; b++) {
        if (heavy(bond_list[b][0]) && heavy(bond_list[b][1])) continue;
        EXPECT_EQ(s.rattle_bnd[j], &w.bonds[b]);
        EXPECT_EQ(s.rattle_atoms[2 * j], &w.at(bond_list[b][0]));
        EXPECT_EQ(s.rattle_atoms[2 * j + 1], &w.at(bond_list[b][1]));
        j++;
    }
    for (int i = 0; i < s.num_rattle_atoms; i++) {
        c0 += s.rattle_atoms[i] == &w.at(0);
        EXPECT_NE(s.rattle_atoms[i], &w.at(10));
    }
    EXPECT_EQ(c0, 3);

    s.use_rattle = 0;
    log = captured_log([&] { init_rattle(&s); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(s.num_rattle_bnd, 0);
    EXPECT_EQ(s.num_rattle_atoms, 0);
    EXPECT_EQ(rattle(&s), 1);
    EXPECT_EQ(rattle_velocity(&s), 1);
}

struct drift_case {
    unsigned seed;
    double noise; // A
    friend std::ostream &operator<<(std::ostream &o, const drift_case &c) {
        return o << "seed " << c.seed << " noise " << c.noise;
    }
};

class RattleDrift : public ::testing::TestWithParam<drift_case> {};

// After the position stage every constrained bond is at its length within the tolerance on
// r0^2 - r^2; the corrections are impulses along the reference bonds (no net momentum, no net
// torque about the origin), the velocities carry the same correction over dt, the unconstrained
// atom stays, the marks are left clear, and positions, velocities and sweep count are those of
// plain sweeps over all bonds. Then the velocity stage leaves no relative velocity along a bond.
TEST_P(RattleDrift, PositionAndVelocityStages) {
    const drift_case c = GetParam();
    molecule w(c.seed);
    state &s = w.y.s;
    captured_log([&] { init_rattle(&s); });
    std::mt19937 rng(c.seed + 100);
    w.drift(rng, c.noise);

    molecule ref(c.seed);
    for (int i = 0; i < nat; i++)
        ref.at(i) = w.at(i);
    std::vector<bnd> ref_bonds = w.bonds;
    for (bnd &b : ref_bonds) {
        b.atom1 = &ref.at(static_cast<int>(b.atom1 - s.atoms));
        b.atom2 = &ref.at(static_cast<int>(b.atom2 - s.atoms));
    }
    const int ref_sweeps = reference_positions(ref_bonds, s.dt);
    ASSERT_GT(ref_sweeps, 2);

    double x0[nat][3], v0[nat][3];
    for (int i = 0; i < nat; i++)
        for (int k = 0; k < 3; k++) {
            x0[i][k] = w.at(i).x[k];
            v0[i][k] = w.at(i).v[k];
        }
    EXPECT_EQ(rattle(&s), ref_sweeps);

    for (int b = 0; b < nbond; b++) {
        const bnd &B = w.bonds[b];
        if (heavy(bond_list[b][0]) && heavy(bond_list[b][1])) continue;
        EXPECT_LE(std::fabs(B.r0 * B.r0 - r2(*B.atom1, *B.atom2)), 1e-6) << "bond " << b;
    }
    double p[3] = {0, 0, 0}, L[3] = {0, 0, 0};
    for (int i = 0; i < nat; i++) {
        const atom &a = w.at(i);
        double F[3];
        for (int k = 0; k < 3; k++) {
            F[k] = w.m[i] * (a.x[k] - x0[i][k]);
            p[k] += F[k];
            EXPECT_NEAR(a.v[k] - v0[i][k], (a.x[k] - x0[i][k]) / s.dt, 1e-9);
            EXPECT_NEAR(a.x[k], ref.at(i).x[k], 1e-13);
            EXPECT_NEAR(a.v[k], ref.at(i).v[k], 1e-10);
        }
        L[0] += a.x_old[1] * F[2] - a.x_old[2] * F[1];
        L[1] += a.x_old[2] * F[0] - a.x_old[0] * F[2];
        L[2] += a.x_old[0] * F[1] - a.x_old[1] * F[0];
        EXPECT_EQ(a.moved, 0);
        EXPECT_EQ(a.moving, 0);
    }
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(p[k], 0.0, 1e-12);
        EXPECT_NEAR(L[k], 0.0, 1e-12);
        EXPECT_EQ(w.at(10).x[k], x0[10][k]);
        EXPECT_EQ(w.at(10).v[k], v0[10][k]);
    }

    // velocity stage on fresh random velocities
    std::normal_distribution<double> N(0.0, 1.0);
    double pv[3] = {0, 0, 0};
    for (int i = 0; i < nat; i++)
        for (int k = 0; k < 3; k++) {
            w.at(i).v[k] = ref.at(i).v[k] = 20.0 * N(rng) / std::sqrt(w.m[i]);
            ref.at(i).x[k] = w.at(i).x[k];
            x0[i][k] = w.at(i).x[k];
            pv[k] += w.m[i] * w.at(i).v[k];
        }
    const int ref_vsweeps = reference_velocities(ref_bonds, s.dt);
    ASSERT_GT(ref_vsweeps, 2);
    EXPECT_EQ(rattle_velocity(&s), ref_vsweeps);
    for (int b = 0; b < nbond; b++) {
        const bnd &B = w.bonds[b];
        if (heavy(bond_list[b][0]) && heavy(bond_list[b][1])) continue;
        const atom &A1 = *B.atom1, &A2 = *B.atom2;
        double rate = 0.0; // d/dt of the bond length
        for (int k = 0; k < 3; k++)
            rate += (A1.v[k] - A2.v[k]) * (A1.x[k] - A2.x[k]);
        rate /= std::sqrt(r2(A1, A2));
        // |k| <= 1e-6/dt on k = -(dv.r)/((wA + wB) r0^2)
        EXPECT_LE(std::fabs(rate), (A1.minv + A2.minv) * B.r0 * 1e-6 / s.dt * 1.001) << b;
    }
    for (int k = 0; k < 3; k++) {
        double pk = 0.0;
        for (int i = 0; i < nat; i++) {
            pk += w.m[i] * w.at(i).v[k];
            EXPECT_EQ(w.at(i).x[k], x0[i][k]);
            EXPECT_NEAR(w.at(i).v[k], ref.at(i).v[k], 1e-10);
        }
        EXPECT_NEAR(pk, pv[k], 1e-10);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RattleDrift,
                         ::testing::Values(drift_case{1, 0.0}, drift_case{2, 0.01},
                                           drift_case{3, 0.03}, drift_case{4, 0.06}));

// One bond along x, old vector along x, unit masses, r0 = 1, stretched to 1.1: each sweep
// takes d to d + 1.25 (1 - d^2) / (2 d), so by hand d = 0.98068182, 1.00506739, 0.99874912,
// ... and the ninth correction leaves 0.99999969385, within tolerance at sweep 10 (without
// the over-relaxation the same bond would be met at sweep 4). Both atoms move by half the
// change each, their velocities by that over dt.
TEST(Rattle, SingleBondFollowsOverRelaxedSweeps) {
    molecule w(5);
    state &s = w.y.s;
    s.nbnd = 2; // only the C0-C1 and H3-C0 bonds
    captured_log([&] { init_rattle(&s); });
    ASSERT_EQ(s.num_rattle_bnd, 1);
    atom &H = w.at(3), &C = w.at(0);
    H.minv = C.minv = 1.0;
    w.bonds[1].r0 = 1.0;
    for (int k = 0; k < 3; k++) {
        H.x_old[k] = H.x[k] = 0.0;
        C.x_old[k] = C.x[k] = k == 0 ? 1.0 : 0.0;
        H.v[k] = C.v[k] = 0.0;
    }
    C.x[0] = 1.1;
    s.dt = 0.5;
    EXPECT_EQ(rattle(&s), 10);
    const double d = 0.9999996938459881;
    EXPECT_NEAR(C.x[0] - H.x[0], d, 1e-15);
    EXPECT_NEAR(H.x[0], (1.1 - d) / 2, 1e-15);
    EXPECT_NEAR(H.v[0], H.x[0] / 0.5, 1e-14);
    EXPECT_NEAR(C.v[0], (C.x[0] - 1.1) / 0.5, 1e-14);
    for (int k = 1; k < 3; k++)
        EXPECT_EQ(H.x[k], 0.0);
}

// Bonds H3-C0, C0-H4, C0-H5 in this order, equal masses, only C0-H5 off: its correction moves
// C0 after the first two were found converged, so the next sweep must revisit them through the
// mark on C0 (the second atom of the first bond, the first atom of the second).
TEST(Rattle, BondsRevisitedThroughTheMarkOfEitherAtom) {
    molecule w(9);
    state &s = w.y.s;
    s.nbnd = 4;
    captured_log([&] { init_rattle(&s); });
    ASSERT_EQ(s.num_rattle_bnd, 3);
    for (int i = 0; i < nat; i++)
        w.at(i).minv = 1.0;
    atom &C = w.at(0), &H5 = w.at(5);
    for (int k = 0; k < 3; k++)
        H5.x[k] = C.x[k] + 1.1 * (H5.x_old[k] - C.x_old[k]);
    EXPECT_GT(rattle(&s), 2);
    for (int b = 1; b < 4; b++)
        EXPECT_LE(
            std::fabs(w.bonds[b].r0 * w.bonds[b].r0 - r2(*w.bonds[b].atom1, *w.bonds[b].atom2)),
            1e-6)
            << "bond " << b;

    for (int k = 0; k < 3; k++)
        H5.v[k] = 10.0 * (H5.x[k] - C.x[k]);
    EXPECT_GT(rattle_velocity(&s), 2);
    for (int b = 1; b < 4; b++) {
        const atom &A = *w.bonds[b].atom1, &B = *w.bonds[b].atom2;
        double dvr = 0.0;
        for (int k = 0; k < 3; k++)
            dvr += (A.v[k] - B.v[k]) * (A.x[k] - B.x[k]);
        EXPECT_LE(std::fabs(dvr / (2.0 * w.bonds[b].r0 * w.bonds[b].r0)), 1e-6 / s.dt)
            << "bond " << b;
    }
}

struct tolerance_case {
    double factor; // deviation as a multiple of the tolerance
    int sweeps;    // expected sweep count
};

class RattleTolerance : public ::testing::TestWithParam<tolerance_case> {};

// A bond off by less than the tolerance is left alone after one sweep; by more, it is
// corrected. Positions: |r0^2 - r^2| against 1e-6; velocities: |k| against 1e-6/dt.
TEST_P(RattleTolerance, PositionAndVelocityThresholds) {
    const tolerance_case c = GetParam();
    molecule w(6);
    state &s = w.y.s;
    s.nbnd = 2;
    captured_log([&] { init_rattle(&s); });
    atom &H = w.at(3), &C = w.at(0);
    const double r0 = w.bonds[1].r0;
    // stretch H3 along its bond so that r^2 = r0^2 + factor * 1e-6
    double u[3];
    for (int k = 0; k < 3; k++)
        u[k] = (H.x_old[k] - C.x_old[k]) / r0;
    const double r = std::sqrt(r0 * r0 + c.factor * 1e-6);
    for (int k = 0; k < 3; k++) {
        H.x[k] = C.x[k] + r * u[k];
        H.v[k] = C.v[k] = 0.0;
    }
    const double hx[3] = {H.x[0], H.x[1], H.x[2]};
    EXPECT_EQ(rattle(&s), c.sweeps);
    if (c.sweeps == 1) {
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(H.x[k], hx[k]);
    }

    // relative velocity along the bond with k = factor * 1e-6 / dt
    for (int k = 0; k < 3; k++)
        H.x[k] = C.x[k] + r0 * u[k];
    const double kk = c.factor * 1e-6 / s.dt;
    const double dv = -kk * (H.minv + C.minv) * r0; // (vH - vC).u
    for (int k = 0; k < 3; k++) {
        H.v[k] = dv * u[k];
        C.v[k] = 0.0;
    }
    const double hv[3] = {H.v[0], H.v[1], H.v[2]};
    EXPECT_EQ(rattle_velocity(&s), c.sweeps);
    if (c.sweeps == 1) {
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(H.v[k], hv[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, RattleTolerance,
                         ::testing::Values(tolerance_case{0.5, 1}, tolerance_case{-0.9, 1},
                                           tolerance_case{3.0, 2}, tolerance_case{-3.0, 2}));

struct failure_case {
    int stage; // 0 positions, 1 velocities
    const char *message;
    const char *stderr_pattern; // the cause with the dumps, on standard error
    friend std::ostream &operator<<(std::ostream &o, const failure_case &c) {
        return o << "stage " << c.stage;
    }
};

class RattleFailure : public ::testing::TestWithParam<failure_case> {};

// Stage 0: an H-H bond of 3 A between two hydrogens held at 1.09 A from the same carbon
// cannot be met. Stage 1: a velocity that is not a number never converges (it must not pass
// as converged). Either way the three dumps named by step and stage are written, the log gets
// the stage's line, and the process ends with status 1: the run has failed.
TEST_P(RattleFailure, WritesDumpsAndEndsWithFailure) {
    const failure_case c = GetParam();
    molecule w(7);
    state &s = w.y.s;
    if (c.stage == 0) {
        w.bonds.push_back(bnd{});
        w.bonds.back().atom1 = &w.at(4);
        w.bonds.back().atom2 = &w.at(5);
        w.bonds.back().r0 = 3.0;
        s.bnd = w.bonds.data();
        s.nbnd = nbond + 1;
    }
    captured_log([&] { init_rattle(&s); });
    std::mt19937 rng(8);
    w.drift(rng, 0.01);
    if (c.stage == 1) w.at(6).v[1] = std::nan("");

    const std::string dir = testsupport::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    FILE *saved = logfile;
    logfile = fopen("log.txt", "w");
    EXPECT_EXIT(c.stage == 0 ? rattle(&s) : rattle_velocity(&s), ::testing::ExitedWithCode(1),
                c.stderr_pattern);
    fclose(logfile);
    logfile = saved;
    ASSERT_EQ(chdir(cwd), 0);

    const std::string tail = " (step 1500; state written to state_1500_" + std::to_string(c.stage) +
                             ".dat, out_state_summary_1500_" + std::to_string(c.stage) +
                             ".dat, structure_1500_" + std::to_string(c.stage) + ".pdb)\n";
    // The log holds the message, then its first line with the dumps: the stage's words, the
    // bond farthest from its constraint with its length and target, and how many more are off.
    const std::string log = testsupport::read_file(dir + "/log.txt");
    const std::regex form(std::string("(") + c.message +
                          " Bond ([0-9]+) ([A-Z0-9]+) \\(LIG A 1\\) - ([0-9]+) ([A-Z0-9]+) "
                          "\\(LIG A 1\\): distance ([0-9.]+) A, target ([0-9.]+) A(, relative "
                          "velocity along it (-?nan) A/ps)?(; 1 more bond not met|; "
                          "([2-9]|[1-9][0-9]+) more bonds not met)?)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, form)) << log;
    EXPECT_EQ(log, m.str(0) + m.str(1) + tail);
    const std::string tag = "_1500_" + std::to_string(c.stage);
    const std::string dump = testsupport::read_file(dir + "/state" + tag + ".dat");
    // The bond named is one of the constrained bonds, at the length the dump shows, and (for the
    // positions) the one farthest from its length; the velocity stage names a bond of the atom
    // whose velocity is not a number.
    std::vector<std::array<double, 3>> pos(nat);
    for (const std::string &l : testsupport::lines_of(dump)) {
        int n = 0;
        double p[3];
        if (sscanf(l.c_str(), "Atom:%d %*s x= %lf %lf %lf", &n, &p[0], &p[1], &p[2]) == 4 &&
            n >= 1 && n <= nat)
            pos[n - 1] = {p[0], p[1], p[2]};
    }
    auto dist = [&](int a, int b) {
        return std::hypot(pos[a][0] - pos[b][0], pos[a][1] - pos[b][1], pos[a][2] - pos[b][2]);
    };
    const int named[2] = {std::stoi(m.str(2)) - 1, std::stoi(m.str(4)) - 1};
    EXPECT_EQ(w.at(named[0]).name, m.str(3));
    EXPECT_EQ(w.at(named[1]).name, m.str(5));
    EXPECT_NEAR(dist(named[0], named[1]), std::stod(m.str(6)), 1e-4);
    const bnd *found = nullptr, *worst = nullptr;
    double largest = -1.0;
    for (const bnd &b : w.bonds) {
        const int a1 = (int)(b.atom1 - &w.at(0)), a2 = (int)(b.atom2 - &w.at(0));
        if (heavy(a1) && heavy(a2)) continue;
        if (a1 == named[0] && a2 == named[1]) found = &b;
        const double off = std::fabs(b.r0 * b.r0 - dist(a1, a2) * dist(a1, a2));
        if (off > largest) largest = off, worst = &b;
    }
    ASSERT_NE(nullptr, found) << m.str(0);
    EXPECT_NEAR(found->r0, std::stod(m.str(7)), 1e-4);
    if (c.stage == 0) {
        EXPECT_EQ(worst, found);
        EXPECT_GT(std::fabs(dist(named[0], named[1]) - found->r0), 0.1);
    } else {
        EXPECT_TRUE(named[0] == 6 || named[1] == 6) << m.str(0);
        EXPECT_FALSE(m.str(9).empty());
    }
    const std::string summary = testsupport::read_file(dir + "/out_state_summary" + tag + ".dat");
    const std::string pdb = testsupport::read_file(dir + "/structure" + tag + ".pdb");
    EXPECT_NE(summary.find("System load summary"), std::string::npos);
    EXPECT_NE(pdb.find("REMARK  timestep               1500"), std::string::npos);
    EXPECT_NE(pdb.find("ATOM"), std::string::npos);

    // one line per atom; the force column is the acceleration over the inverse mass
    int lines = 0;
    for (char ch : dump)
        lines += ch == '\n';
    EXPECT_EQ(lines, nat);
    int number = 0;
    char name[8] = {};
    double x[3], v[3], f[3], fl[3];
    ASSERT_EQ(sscanf(dump.c_str(),
                     "Atom:%d %7s  x= %lf %lf %lf  v= %lf %lf %lf   f= %lf %lf %lf  f_long= %lf "
                     "%lf %lf",
                     &number, name, &x[0], &x[1], &x[2], &v[0], &v[1], &v[2], &f[0], &f[1], &f[2],
                     &fl[0], &fl[1], &fl[2]),
              14)
        << dump;
    EXPECT_EQ(number, 1);
    EXPECT_STREQ(name, "C0");
    EXPECT_NEAR(f[2], 0.3, 1e-4); // 0.1 * 1 * 3 before division by minv
    EXPECT_EQ(dump.rfind("Atom:   1  C0  x= ", 0), 0u) << dump.substr(0, 40);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, RattleFailure,
    ::testing::Values(failure_case{0, "rattle: too many constraint iterations\\.",
                                   "rattle: too many constraint iterations. Bond .* target "
                                   "[0-9.]+ A.* \\(step 1500; state written to state_1500_0.dat"},
                      failure_case{1, "rattle_vel: too many velocity constraint iterations\\.",
                                   "rattle_vel: too many velocity constraint iterations. Bond .* "
                                   "\\(step 1500; state written to state_1500_1.dat"}));
