// Dynamics, minimisation and the volume move of dynamics with twin-range lists ("use_twinrange"
// 1): the lists and the long-range store are built at every step, so every force evaluation is
// that of all pairs inside the cut-off, as with plain lists, whatever build positions the start
// leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "energy/energy.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "md/integrator_dbl.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/minimize.h"
#include "md/npt.h"
#include "md_system.h"
#include "test_support.h"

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
    std::vector<double> Epot, Etotal;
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
            r.Etotal.push_back(s->Epot);
        }
    } else {
        init_md(s);
        for (int i = 0; i < steps; i++) {
            md_step(s);
            r.Epot.push_back(s->Epot);
            r.Etotal.push_back(s->Epot + mdtest::kinetic(s));
        }
    }
    r.nupdates = s->nupdates;
    return r;
}

// Twin-range dynamics on either path and the minimiser give the plain run's energies at every
// step, to the rounding of the path (rounding differences grow along a trajectory): with a
// long-range part from 5 A to the 7.5 A cut-off, and with a short-range radius of cut-off plus
// skin (no long-range pair). Both build the lists at every step, and the set-up once.
TEST(TwinrangeDynamics, EnergiesOfEveryStepAreThePlainRuns) {
    quiet_log q;
    const struct {
        const char *mode, *use_SSE;
        double r_short;
        int steps;
        double tol;
    } rows[] = {{"MD simulation", "0", 5.0, 150, 1e-11}, {"MD simulation", "1", 5.0, 60, 2e-6},
                {"MD simulation", "0", 8.5, 150, 1e-11}, {"MD simulation", "1", 8.5, 60, 2e-6},
                {"minimize", "0", 5.0, 40, 1e-11},       {"minimize", "0", 8.5, 30, 1e-11}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.mode << ", use_SSE " << r.use_SSE << ", r_short " << r.r_short);
        const run_record plain = run(r.mode, r.use_SSE, -1.0, r.steps);
        const run_record twin = run(r.mode, r.use_SSE, r.r_short, r.steps);
        ASSERT_EQ(twin.Epot.size(), plain.Epot.size());
        for (size_t i = 0; i < plain.Epot.size(); i++) {
            ASSERT_NEAR(twin.Epot[i], plain.Epot[i], r.tol * std::fabs(plain.Epot[i])) << i;
            ASSERT_NEAR(twin.Etotal[i], plain.Etotal[i], r.tol * std::fabs(plain.Epot[i])) << i;
        }
        EXPECT_EQ(twin.nupdates, 1 + r.steps);
        if (r.mode[0] == 'M') {
            EXPECT_GT(plain.nupdates, 3);
            EXPECT_LT(plain.nupdates, r.steps / 3);
        } else {
            EXPECT_LT(plain.Epot.back(), plain.Epot.front() - 100.0);
        }
    }
}

// The capped peptide of examples/peptide_md_gbsa read from its PDB file, which has no box: the
// reader puts the build positions of the lists at the start positions, so the skin's
// displacement rule alone would keep the set-up's store until an atom had moved 0.98 A (close
// to 200 steps). Without generalized Born, cut-off 10 A, short-range radius 6 A, 2 fs steps:
// every row of E.dat, one per step, holds the Epot of plain lists on either path.
TEST(TwinrangeDynamics, PeptideReadFromAPdbFileHasThePlainEnergiesFromTheFirstStep) {
    using testsupport::read_file;
    const std::string pdb =
        read_file(std::string(ZELKO_SOURCE_DIR) + "/examples/peptide_md_gbsa/peptide_300K.pdb");
    ASSERT_FALSE(pdb.empty());
    const testsupport::Settings base = {{"mode", "MD simulation"},
                                        {"input type [PDB,zmx]", "PDB"},
                                        {"input file", "peptide_300K.pdb"},
                                        {"random number seed (must be < 0)", "-4711"},
                                        {"max_steps", "100"},
                                        {"T [K]", "300"},
                                        {"use_cutoff", "1"},
                                        {"cutoff [A]", "10"},
                                        {"use_gbsa", "0"},
                                        {"MD timestep [fs]", "2"},
                                        {"use rattle for H bonds", "1"},
                                        {"thermostat", "0"},
                                        {"generate_velocities", "1"},
                                        {"freq_E_out", "1"},
                                        {"freq_pdb_out", "0"},
                                        {"freq_xyz_out", "0"},
                                        {"freq_state_out", "0"},
                                        {"freq_state_restart_out", "0"},
                                        {"freq_check", "0"},
                                        {"print_speed", "0"},
                                        {"cutoff_shortrange", "6"}};
    for (const char *use_SSE : {"0", "1"}) {
        SCOPED_TRACE(testing::Message() << "use_SSE " << use_SSE);
        std::vector<std::vector<double>> Epot; // plain, then twin-range
        for (const char *twin : {"0", "1"}) {
            using testsupport::with;
            const testsupport::Settings s =
                with(with(base, "use_SSE (0 = slow double prec.)", use_SSE), "use_twinrange", twin);
            const std::string dir =
                testsupport::make_run_dir(testsupport::control_file(s), pdb, "peptide_300K.pdb");
            const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
            ASSERT_EQ(0, r.status) << r.err;
            const std::vector<std::string> rows = testsupport::lines_of(read_file(dir + "/E.dat"));
            Epot.emplace_back();
            for (size_t i = 1; i < rows.size(); i++)
                Epot.back().push_back(testsupport::numbers(rows[i]).at(4));
            std::filesystem::remove_all(dir);
        }
        ASSERT_EQ(101u, Epot[0].size());
        ASSERT_EQ(Epot[0].size(), Epot[1].size());

        for (size_t i = 0; i < Epot[0].size(); i++)
            ASSERT_NEAR(Epot[1][i], Epot[0][i], 1.5e-4) << "step " << i;
    }
}

// The accelerations that the force fields hold between steps.
std::vector<double> held_accelerations(const state *s) {
    std::vector<double> a;
    for (int i = 0; i < s->natoms; i++)
        a.insert(a.end(), s->atoms[i].f, s->atoms[i].f + 3);
    return a;
}

double rms(const std::vector<double> &f) {
    double f2 = 0.0;
    for (double x : f)
        f2 += x * x;
    return std::sqrt(f2 / static_cast<double>(f.size()));
}

// Largest component of a - b over the rms of b.
double worst_of(const std::vector<double> &a, const std::vector<double> &b) {
    double worst = 0.0;
    for (size_t k = 0; k < a.size(); k++)
        worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst / rms(b);
}

// Positions and box of one system put into another, and a plain evaluation there: the
// accelerations of the plain lists at those positions.
std::vector<double> plain_accelerations_at(state *p, const state *t) {
    for (int a = 0; a < p->natoms; a++)
        for (int k = 0; k < 3; k++)
            p->atoms[a].x[k] = t->atoms[a].x[k];
    for (int k = 0; k < 3; k++) {
        p->half_box[k] = t->half_box[k];
        p->box_center[k] = t->box_center[k];
    }
    p->V = t->V;
    update_nblist_md(p);
    calc_e_f_all(p);
    mul_f_with_minv(p);
    return held_accelerations(p);
}

// A short-range radius of 5 A (the long-range part from 5 A to the 7.5 A cut-off), at constant
// energy and at constant pressure with a volume move every 3 steps. After every step the
// accelerations held for the next drift and the energy are those of a plain evaluation at the
// same positions and box, and the store holds a part of the forces that would show.
TEST(TwinrangeDynamics, EveryStepHoldsThePlainForces) {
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
        const double tol = packed ? 1e-5 : 1e-12;
        int moves = 0;
        for (int i = 0; i < 30; i++) {
            const int32_t before = t->nupdates;
            const int64_t tried = t->vol_tried;
            md_step(t);
            moves += t->vol_tried != tried;
            // a build in the step, and one for each volume trial and each rejection
            EXPECT_GE(t->nupdates, before + 1) << "step " << t->step;
            const std::vector<double> held = held_accelerations(t);
            const std::vector<double> want = plain_accelerations_at(p, t);
            EXPECT_LT(worst_of(held, want), tol) << "step " << t->step;
            EXPECT_NEAR(t->Epot, p->Epot, tol * std::fabs(p->Epot)) << "step " << t->step;
            EXPECT_NEAR(t->ESS, p->ESS, tol * std::fabs(p->ESS)) << "step " << t->step;
            std::vector<double> f_long, f;
            for (int a = 0; a < t->natoms; a++)
                for (int k = 0; k < 3; k++) {
                    f_long.push_back(t->atoms[a].f_long[k]);
                    f.push_back(held[3 * a + k] / t->atoms[a].minv);
                }
            EXPECT_GT(rms(f_long), 0.05 * rms(f)) << "a long-range part that would show";
        }
        if (r.npt) {
            EXPECT_EQ(moves, 10); // after steps 0, 3, ..., 27
            EXPECT_GT(t->vol_accepted, 0);
            EXPECT_LT(t->vol_accepted, t->vol_tried);
        }
    }
}

// Constant energy over 3 ps (the total energy every 10 steps): twin-range dynamics keeps the
// conservation of the plain run. A long-range part held over the steps between builds would
// pump energy in.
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
        EXPECT_LT(std::fabs(drift[1]), 0.15) << "plain " << drift[0];
        EXPECT_LT(spread[1], 1.0) << "plain " << spread[0];
    }
}

// The volume move of dynamics compares the energy at a trial volume with the energy at the
// present one. The lists and the store are those of the present positions (here made so after
// positions taken over from a plain run); the trial builds them at the scaled positions. So the
// trial energy, the decision and the state after it are those of a plain run: an accepted trial
// leaves the accelerations of the new positions, a rejected one the lists, the store and the
// accelerations of before, to the last bit.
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
    int accepted = 0, rejected = 0;
    for (int trial = 0; trial < 10; trial++) {
        const mctest::ran_state r = mctest::ran_state::save();
        const std::vector<double> E_before(t->E_longrange, t->E_longrange + 7);
        const std::vector<double> a_before = held_accelerations(t);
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
        const std::vector<double> held = held_accelerations(t);
        if (!accept[1]) {
            EXPECT_EQ(std::vector<double>(t->E_longrange, t->E_longrange + 7), E_before);
            EXPECT_EQ(held, a_before);
            continue;
        }
        EXPECT_LT(worst_of(held, held_accelerations(plain.s)), 1e-10) << trial;
        const std::vector<double> kept(t->E_longrange, t->E_longrange + 7);
        update_nblist_md(t);
        EXPECT_EQ(std::vector<double>(t->E_longrange, t->E_longrange + 7), kept);
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
}

} // namespace
