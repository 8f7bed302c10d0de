// Dynamics, minimisation and the volume move of dynamics with twin-range lists ("use_twinrange"
// 1): the long-range store of every list build is added to the forces of every step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "energy/energy.h"
#include "energy/packed.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/e_f_sse.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/minimize.h"
#include "md/npt.h"
#include "md_system.h"

namespace {

struct quiet_log {
    FILE *saved = logfile;
    quiet_log() { logfile = nullptr; }
    ~quiet_log() { logfile = saved; }
};

// The 216 waters of an equilibrated box (tests/forces/water216.py), cut-off 7.5 A with 2 A
// feathering, skin 1 A, 2 fs steps; r_short < 0: plain lists.
mdtest::md_system water_box(const char *use_SSE, double r_short) {
    return mdtest::water216_box(
        {{"use_SSE (0 = slow double prec.)", use_SSE},
         {"cutoff [A]", "7.5"},
         {"cutoff_feather_depth [A]", "2"},
         {"cutoff_skin_depth [A]", "1"},
         {"MD timestep [fs]", "2"},
         {"generate_velocities", "1"},
         {"use_twinrange", r_short < 0 ? "0" : "1"},
         {"cutoff_shortrange", std::to_string(r_short < 0 ? 10 : r_short)}});
}

struct run_record {
    std::vector<double> Epot;
    int32_t nupdates = 0;
};

run_record run(const char *mode, const char *use_SSE, double r_short, int steps) {
    mdtest::md_system m = water_box(use_SSE, r_short);
    state *s = m.s;
    run_record r;
    if (std::string(mode) == "minimize") {
        s->max_steps = 0;
        init_minimize(s);
        for (int i = 1; i <= steps; i++) {
            s->max_steps = i;
            minimize_steepest_descent(s, 0.0);
            r.Epot.push_back(s->Epot);
        }
    } else {
        init_md(s);
        for (int i = 0; i < steps; i++) {
            md_step(s);
            r.Epot.push_back(s->Epot);
        }
    }
    r.nupdates = s->nupdates;
    return r;
}

// With a short-range radius of cut-off plus skin no pair is long-range and the lists are those
// of a plain run: dynamics on either path and the minimiser give the plain run's energies to
// the rounding of the path, and rebuild the lists at the same steps (the twin-range builds
// store their build positions as the plain ones do).
TEST(TwinrangeDynamics, ShortRangeRadiusOfTheListRadiusRunsThePlainRun) {
    quiet_log q;
    const struct {
        const char *mode, *use_SSE;
        int steps;
        double tol;
    } rows[] = {{"MD simulation", "0", 150, 1e-9},
                {"MD simulation", "1", 60, 1e-5},
                {"minimize", "0", 30, 1e-9}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << ", use_SSE " << r.use_SSE);
        const run_record plain = run(r.mode, r.use_SSE, -1.0, r.steps);
        const run_record twin = run(r.mode, r.use_SSE, 8.5, r.steps);
        ASSERT_EQ(twin.Epot.size(), plain.Epot.size());
        for (size_t i = 0; i < plain.Epot.size(); i++)
            ASSERT_NEAR(twin.Epot[i], plain.Epot[i], r.tol * std::fabs(plain.Epot[i])) << i;
        EXPECT_EQ(twin.nupdates, plain.nupdates);
        if (r.mode[0] == 'M') {
            EXPECT_GT(plain.nupdates, 3);
            EXPECT_LT(plain.nupdates, r.steps / 3);
        }
    }
}

std::vector<double> accelerations(const state *s, bool from_forces) {
    std::vector<double> a;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            a.push_back(from_forces ? s->atoms[i].f[k] * s->atoms[i].minv : s->atoms[i].f[k]);
    return a;
}

// A short-range radius of 5 A (the long-range part from 5 A to the 7.5 A cut-off): at every step
// that rebuilds the lists, the energy and the accelerations of the step are those of a plain
// evaluation at the same positions; between builds the long-range part is the one saved.
// Rebuilds follow the displacement rule, a few in 80 steps, not one at every step.
TEST(TwinrangeDynamics, EveryBuildStepHasThePlainForces) {
    quiet_log q;
    for (const char *use_SSE : {"0", "1"}) {
        SCOPED_TRACE(use_SSE);
        const bool packed = use_SSE[0] == '1';
        mdtest::md_system twin = water_box(use_SSE, 5.0), plain = water_box(use_SSE, -1.0);
        state *t = twin.s, *p = plain.s;
        init_md(t);
        init_md(p);
        int builds = 0, steps = 80;
        bool frozen_seen = false;
        for (int i = 0; i < steps; i++) {
            const int32_t before = t->nupdates;
            md_step(t);
            for (int a = 0; a < t->natoms; a++)
                for (int k = 0; k < 3; k++)
                    p->atoms[a].x[k] = t->atoms[a].x[k];
            update_nblist_md(p);
            calc_e_f_all(p);
            const double tol = packed ? 1e-5 : 1e-10;
            const bool built = t->nupdates != before;
            if (!built) {
                frozen_seen = frozen_seen || std::fabs(t->Epot - p->Epot) > 1e-4;
                continue;
            }
            builds++;
            EXPECT_NEAR(t->Epot, p->Epot, tol * std::fabs(p->Epot)) << "step " << t->step;
            EXPECT_NEAR(t->ESS, p->ESS, tol * std::fabs(p->ESS)) << "step " << t->step;
            const std::vector<double> at = accelerations(t, false), ap = accelerations(p, true);
            double worst = 0.0, a2 = 0.0;
            for (size_t k = 0; k < ap.size(); k++) {
                worst = std::max(worst, std::fabs(at[k] - ap[k]));
                a2 += ap[k] * ap[k];
            }
            EXPECT_LT(worst, 20 * tol * std::sqrt(a2 / ap.size())) << "step " << t->step;
        }
        EXPECT_GE(builds, 2);
        EXPECT_LT(t->nupdates, steps / 3);
        EXPECT_TRUE(frozen_seen) << "the long-range part is held between builds";
    }
}

// The volume move of dynamics compares the energy at a trial volume with the energy at the
// present one: with twin-range lists both are evaluated over the pairs of a build at the
// present positions (which have moved since the last build), so the trial energy, the decision
// and the state after it are those of a plain run; a rejected trial leaves the store of that
// build.
TEST(TwinrangeDynamics, VolumeMoveLikeThePlainRun) {
    quiet_log q;
    mdtest::md_system twin = water_box("0", 5.0), plain = water_box("0", -1.0);
    state *sys[2] = {plain.s, twin.s};
    for (state *s : sys) {
        s->use_NPT = 1;
        s->barostat = 1;
        s->isotropic_pressure_moves = 1;
        s->P0 = 1.0;
        s->print_debug = 0;
        init_NPT(s);
        s->dV_max = 0.004 * s->V;
        init_md(s);
    }
    // the plain run's positions after a few steps, moved since the twin-range build
    for (int i = 0; i < 6; i++)
        md_step(plain.s);
    for (int a = 0; a < plain.s->natoms; a++)
        for (int k = 0; k < 3; k++)
            twin.s->atoms[a].x[k] = plain.s->atoms[a].x[k];
    int accepted = 0, rejected = 0;
    for (int trial = 0; trial < 10; trial++) {
        const mctest::ran_state r = mctest::ran_state::save();
        int accept[2];
        for (int k = 0; k < 2; k++) {
            if (k == 1) r.restore();
            move_volume_md(sys[k]);
            accept[k] = sys[k]->last_move.accept;
        }
        ASSERT_EQ(accept[0], accept[1]) << "trial " << trial;
        (accept[0] ? accepted : rejected)++;
        // the trial's energy when accepted, the present one when not
        EXPECT_NEAR(twin.s->Epot, plain.s->Epot, 1e-6 * std::fabs(plain.s->Epot)) << trial;
        EXPECT_DOUBLE_EQ(twin.s->V, plain.s->V);
        if (!accept[1]) {
            const std::vector<double> kept(twin.s->E_longrange, twin.s->E_longrange + 7);
            update_nblist_md(twin.s);
            for (int t = 0; t < 7; t++)
                EXPECT_DOUBLE_EQ(kept[t], twin.s->E_longrange[t]) << t;
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
}

} // namespace
