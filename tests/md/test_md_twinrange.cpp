// Dynamics, minimisation and the volume move of dynamics with twin-range lists ("use_twinrange"
// 1): dynamics as a multiple-time-step integrator whose outer steps end at the list builds, where
// the long-range store enters as an impulse; the minimiser on the forces of the full cut-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "energy/energy.h"
#include "energy/packed.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/e_f_sse.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "md/integrator_dbl.h"
#include "md/longrange_steps.h"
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
mdtest::md_system water_box(const char *use_SSE, double r_short, const char *feather = "2") {
    return mdtest::water216_box(
        {{"use_SSE (0 = slow double prec.)", use_SSE},
         {"cutoff [A]", "7.5"},
         {"cutoff_feather_depth [A]", feather},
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

// The steps that end an outer step of twin-range dynamics, among steps 1 to 12: the even ones,
// and those whose state is saved, after which the volume is moved (periodic runs at constant
// pressure with the barostat), or after which replicas exchange (counted from the step the run
// started at).
TEST(TwinrangeDynamics, OuterStepsEndAtEvenAndAtSavedAndMoveSteps) {
    const struct {
        const char *what;
        void (*set)(state *);
        std::vector<int64_t> ends;
    } rows[] = {
        {"no output, no move", [](state *) {}, {2, 4, 6, 8, 10, 12}},
        {"state saved every 3 steps",
         [](state *s) { s->freq_state_out = 3; },
         {2, 3, 4, 6, 8, 9, 10, 12}},
        {"restart file every 5 steps",
         [](state *s) { s->freq_state_restart_out = 5; },
         {2, 4, 5, 6, 8, 10, 12}},
        {"volume moved every 5 steps",
         [](state *s) {
             s->use_pbc = s->use_NPT = s->barostat = 1;
             s->freq_vol_move = 5;
         },
         {2, 4, 5, 6, 8, 10, 12}},
        {"constant pressure without the barostat",
         [](state *s) {
             s->use_pbc = s->use_NPT = 1;
             s->barostat = 0;
             s->freq_vol_move = 5;
         },
         {2, 4, 6, 8, 10, 12}},
        {"replicas exchange every 3 steps from step 1",
         [](state *s) {
             snprintf(s->mode, sizeof s->mode, "REMD simulation");
             s->freq_remc_swap = 3;
             s->step_start = 1;
         },
         {1, 2, 4, 6, 7, 8, 10, 12}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        state s{};
        snprintf(s.mode, sizeof s.mode, "MD simulation");
        r.set(&s);
        std::vector<int64_t> ends;
        for (int64_t step = 1; step <= 12; step++)
            if (longrange_refresh_due(&s, step)) ends.push_back(step);
        EXPECT_EQ(ends, r.ends);
        for (size_t k = 0; k + 1 < ends.size(); k++)
            EXPECT_EQ(next_longrange_refresh(&s, ends[k]), ends[k + 1]);
    }
}

// With a short-range radius of cut-off plus skin no pair is long-range, and the lists of a build
// hold every pair that comes within the cut-off before the next: dynamics on either path and the
// minimiser give the plain run's energies to the rounding of the path. Dynamics builds the lists
// at the end of every outer step, the minimiser for every evaluation.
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
        if (r.mode[0] == 'M') {
            EXPECT_EQ(twin.nupdates, 1 + r.steps / LONGRANGE_STEPS);
            EXPECT_GT(plain.nupdates, 3);
            EXPECT_LT(plain.nupdates, r.steps / 3);
        } else {
            EXPECT_EQ(twin.nupdates, 1 + r.steps);
        }
    }
}

// Steepest descent needs the energy and forces of one function: with twin-range lists (the
// long-range part from 5 A to the 7.5 A cut-off) every step's energy is that of the plain run
// along the same descent, to the rounding of the sums.
TEST(TwinrangeMinimiser, DescendsAlongThePlainEnergy) {
    quiet_log q;
    const run_record plain = run("minimize", "0", -1.0, 40);
    const run_record twin = run("minimize", "0", 5.0, 40);
    ASSERT_EQ(twin.Epot.size(), plain.Epot.size());
    for (size_t i = 0; i < plain.Epot.size(); i++)
        ASSERT_NEAR(twin.Epot[i], plain.Epot[i], 1e-9 * std::fabs(plain.Epot[i])) << i;
    EXPECT_LT(plain.Epot.back(), plain.Epot.front() - 100.0);
}

// The force that each step holds for its drift and applies in its kicks (the force fields hold
// accelerations between steps).
std::vector<double> applied_forces(const state *s) {
    std::vector<double> f;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            f.push_back(s->atoms[i].f[k] / s->atoms[i].minv);
    return f;
}

// The forces of the short-range pairs of the present lists at the present positions: an
// evaluation with the long-range store in weight 0, after which the state is put back.
std::vector<double> short_range_forces(state *s) {
    const std::vector<double> held = applied_forces(s);
    const double w = s->longrange->force_weight;
    s->longrange->force_weight = 0.0;
    calc_e_f_all(s);
    std::vector<double> f;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++) {
            f.push_back(s->atoms[i].f[k]);
            s->atoms[i].f[k] = held[3 * i + k] * s->atoms[i].minv;
        }
    s->longrange->force_weight = w;
    return f;
}

std::vector<double> long_range_forces(const state *s) {
    std::vector<double> f;
    for (int i = 0; i < s->natoms; i++)
        f.insert(f.end(), s->atoms[i].f_long, s->atoms[i].f_long + 3);
    return f;
}

double rms(const std::vector<double> &f) {
    double f2 = 0.0;
    for (double x : f)
        f2 += x * x;
    return std::sqrt(f2 / static_cast<double>(f.size()));
}

// Largest component of a - (b + w c), over the rms of a.
double worst_of(const std::vector<double> &a, const std::vector<double> &b, double w,
                const std::vector<double> &c) {
    double worst = 0.0;
    for (size_t k = 0; k < a.size(); k++)
        worst = std::max(worst, std::fabs(a[k] - b[k] - w * c[k]));
    return worst / rms(a);
}

// A short-range radius of 5 A (the long-range part from 5 A to the 7.5 A cut-off), at constant
// energy and at constant pressure with a volume move every 3 steps (so that outer steps of one
// and two steps alternate). The lists are built at the end of every outer step and only there.
// At those steps the short-range forces plus the long-range store are the forces of a plain
// evaluation at the same positions, the energy is the plain one, and the force the step holds
// for the next is the short-range force plus the store in the weight of the outer step that
// begins (its length in steps); between them it holds the short-range force alone.
TEST(TwinrangeDynamics, EveryOuterStepEndsWithThePlainForcesAndTheImpulse) {
    quiet_log q;
    const struct {
        const char *use_SSE;
        bool npt;
    } rows[] = {{"0", false}, {"1", false}, {"0", true}, {"1", true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "use_SSE " << r.use_SSE << (r.npt ? ", NPT" : ""));
        const bool packed = r.use_SSE[0] == '1';
        mdtest::md_system twin = water_box(r.use_SSE, 5.0), plain = water_box(r.use_SSE, -1.0);
        state *t = twin.s, *p = plain.s;
        if (r.npt) {
            t->use_NPT = t->barostat = t->isotropic_pressure_moves = 1;
            t->P0 = 1.0;
            t->freq_vol_move = 3;
            init_NPT(t);
            t->dV_max = 0.004 * t->V;
        }
        init_md(t);
        init_md(p);
        const double tol = packed ? 2e-5 : 1e-10;
        int refreshes = 0, between = 0, short_outer_steps = 0, moves = 0;
        for (int i = 0; i < 40; i++) {
            const int32_t before = t->nupdates;
            const int64_t tried = t->vol_tried;
            md_step(t);
            moves += t->vol_tried != tried;
            const bool refresh = longrange_refresh_due(t, t->step);
            const double w =
                refresh ? static_cast<double>(next_longrange_refresh(t, t->step) - t->step) : 0.0;
            const std::vector<double> applied = applied_forces(t), fs = short_range_forces(t),
                                      fl = long_range_forces(t);
            EXPECT_LT(worst_of(applied, fs, w, fl), 20 * tol) << "step " << t->step;
            if (!r.npt) {
                EXPECT_EQ(t->nupdates != before, refresh) << "step " << t->step;
            }
            if (!refresh) {
                between++;
                continue;
            }
            refreshes++;
            short_outer_steps += w != static_cast<double>(LONGRANGE_STEPS);
            if (r.npt) continue;
            for (int a = 0; a < t->natoms; a++)
                for (int k = 0; k < 3; k++)
                    p->atoms[a].x[k] = t->atoms[a].x[k];
            update_nblist_md(p);
            calc_e_f_all(p);
            std::vector<double> fp;
            for (int a = 0; a < p->natoms; a++)
                fp.insert(fp.end(), p->atoms[a].f, p->atoms[a].f + 3);
            EXPECT_NEAR(t->Epot, p->Epot, tol * std::fabs(p->Epot)) << "step " << t->step;
            EXPECT_NEAR(t->ESS, p->ESS, tol * std::fabs(p->ESS)) << "step " << t->step;
            EXPECT_LT(worst_of(fp, fs, 1.0, fl), 20 * tol) << "step " << t->step;
            EXPECT_GT(rms(fl), 0.05 * rms(fp)) << "a long-range part that would show";
        }
        EXPECT_GE(refreshes, 40 / static_cast<int>(LONGRANGE_STEPS));
        EXPECT_GE(between, 40 / 3);
        if (r.npt) {
            EXPECT_EQ(moves, 14); // after steps 0, 3, ..., 39
            EXPECT_GT(short_outer_steps, 3);
            EXPECT_GT(t->vol_accepted, 0);
            EXPECT_LT(t->vol_accepted, t->vol_tried);
        }
    }
}

// Constant energy: the total energy at the ends of the outer steps (every 10 steps over 3 ps)
// keeps the plain run's conservation. Long-range forces held between builds pump energy in; an
// outer step closed with the split of the next one (the pairs that crossed the short-range radius
// in the weight of the wrong side) drains it, about 4 kcal/mol/ps here.
TEST(TwinrangeDynamics, WaterBoxKeepsItsEnergy) {
    quiet_log q;
    for (const char *use_SSE : {"1", "0"}) {
        SCOPED_TRACE(use_SSE);
        double drift[2], spread[2];
        for (int twin = 0; twin < 2; twin++) {
            mdtest::md_system m = water_box(use_SSE, twin ? 5.5 : -1.0, "1");
            state *s = m.s;
            init_md(s);
            std::vector<double> t, e;
            for (int i = 1; i <= 1500; i++) {
                md_step(s);
                if (i % 10 != 0) continue;
                t.push_back(0.002 * i);
                e.push_back(s->Epot + mdtest::kinetic(s));
            }
            double mt = 0.0, me = 0.0;
            for (size_t k = 0; k < t.size(); k++) {
                mt += t[k] / static_cast<double>(t.size());
                me += e[k] / static_cast<double>(t.size());
            }
            double stt = 0.0, ste = 0.0;
            for (size_t k = 0; k < t.size(); k++) {
                stt += (t[k] - mt) * (t[k] - mt);
                ste += (t[k] - mt) * (e[k] - me);
            }
            drift[twin] = ste / stt;
            spread[twin] =
                *std::max_element(e.begin(), e.end()) - *std::min_element(e.begin(), e.end());
        }
        // kcal/mol/ps and kcal/mol; the plain run: |drift| about 0.04, spread 0.6
        EXPECT_LT(std::fabs(drift[0]), 0.15);
        EXPECT_LT(spread[0], 1.0);
        EXPECT_LT(std::fabs(drift[1]), 0.25) << "plain " << drift[0];
        EXPECT_LT(spread[1], 2.0) << "plain " << spread[0];
    }
}

// The volume move of dynamics compares the energy at a trial volume with the energy at the
// present one. Dynamics moves the volume at the end of an outer step, where the lists and the
// store are those of the present positions (here made so after positions taken over from a plain
// run); the trial builds them at the scaled positions. So the trial energy, the decision and the
// state after it are those of a plain run. An accepted trial leaves the lists, the store and the
// forces of the new positions, the store in the weight of the outer step that begins; a rejected
// one the lists, the store and the accelerations of before, to the last bit.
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
    state *t = twin.s;
    for (int i = 0; i < 6; i++)
        md_step(plain.s);
    for (int a = 0; a < plain.s->natoms; a++)
        for (int k = 0; k < 3; k++)
            t->atoms[a].x[k] = plain.s->atoms[a].x[k];
    update_nblist_md(t);
    calc_e_f_all(t);
    mul_f_with_minv(t);
    const double w = t->longrange->force_weight;
    ASSERT_EQ(w, static_cast<double>(LONGRANGE_STEPS));
    int accepted = 0, rejected = 0;
    for (int trial = 0; trial < 10; trial++) {
        const mctest::ran_state r = mctest::ran_state::save();
        const std::vector<double> E_before(t->E_longrange, t->E_longrange + 7);
        const std::vector<double> a_before = applied_forces(t);
        int accept[2];
        for (int k = 0; k < 2; k++) {
            if (k == 1) r.restore();
            move_volume_md(sys[k]);
            accept[k] = sys[k]->last_move.accept;
        }
        ASSERT_EQ(accept[0], accept[1]) << "trial " << trial;
        (accept[0] ? accepted : rejected)++;
        // the trial's energy when accepted, the present one when not
        EXPECT_NEAR(t->Epot, plain.s->Epot, 1e-9 * std::fabs(plain.s->Epot)) << trial;
        EXPECT_DOUBLE_EQ(t->V, plain.s->V);
        EXPECT_EQ(t->longrange->force_weight, w);
        const std::vector<double> applied = applied_forces(t);
        if (!accept[1]) {
            EXPECT_EQ(std::vector<double>(t->E_longrange, t->E_longrange + 7), E_before);
            EXPECT_EQ(applied, a_before);
            continue;
        }
        EXPECT_LT(worst_of(applied, short_range_forces(t), w, long_range_forces(t)), 1e-12);
        const std::vector<double> kept(t->E_longrange, t->E_longrange + 7);
        update_nblist_md(t);
        EXPECT_EQ(std::vector<double>(t->E_longrange, t->E_longrange + 7), kept);
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
}

} // namespace
