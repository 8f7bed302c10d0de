// Constant-pressure set-up, which every run mode performs at start-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "constants.h"
#include "control/log.h"
#include "control/random.h"
#include "energy/energy.h"
#include "forces/e_f_dbl_normal.h"
#include "mc/volume.h"
#include "md/integrator_dbl.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/npt.h"
#include "md_system.h"
#include "state.h"
#include "test_support.h"

namespace {

struct NptCase {
    int new_run, isotropic, print_debug;
    double dV_max;     // expected
    int64_t vol_tried; // expected
    bool logs;
};

class InitNpt : public ::testing::TestWithParam<NptCase> {};

TEST_P(InitNpt, SetsProbabilityAndFactorAlwaysAndCountersOnANewRun) {
    const NptCase &c = GetParam();
    auto s = std::make_unique<state>();
    s->nmol = 9;
    s->nres = 25;
    s->beta = 1.0 / (kb * 300.0);
    s->V = 1000.0;
    s->use_NPT = 0; // set up whatever the switch holds
    s->new_run = c.new_run;
    s->isotropic_pressure_moves = c.isotropic;
    s->print_debug = c.print_debug;
    // Values a continued run has read from its state file.
    s->vol_tried = 77, s->vol_accepted = 5, s->vol_tried_since = 3, s->vol_accepted_since = 2;
    s->vol_update_period = 31.7;
    s->dV_max = 12.5;
    FILE *saved = logfile;
    logfile = tmpfile();
    init_NPT(s.get());
    EXPECT_DOUBLE_EQ(1.0 / 50.0, s->prob_volume_move);
    EXPECT_DOUBLE_EQ(10 * kb * 300.0, s->NkT);
    EXPECT_DOUBLE_EQ(c.dV_max, s->dV_max);
    EXPECT_EQ(c.vol_tried, s->vol_tried);
    EXPECT_EQ(c.new_run ? 0 : 5, s->vol_accepted);
    EXPECT_EQ(c.new_run ? 0 : 3, s->vol_tried_since);
    EXPECT_EQ(c.new_run ? 0 : 2, s->vol_accepted_since);
    EXPECT_DOUBLE_EQ(c.new_run ? 20.0 : 31.7, s->vol_update_period);
    rewind(logfile);
    std::string log;
    for (int ch; (ch = fgetc(logfile)) != EOF;)
        log.push_back((char)ch);
    fclose(logfile);
    logfile = saved;
    char expect[200];
    snprintf(expect, sizeof expect,
             "NPT: prob_volume_move = %14.5f\nNPT: dV_max           = %14.5f\n", 0.02, c.dV_max);
    EXPECT_EQ(c.logs ? std::string(expect) : std::string(), log);
}

INSTANTIATE_TEST_SUITE_P(Runs, InitNpt,
                         ::testing::Values(NptCase{1, 1, 0, 20.0, 0, false},
                                           NptCase{1, 0, 1, 6.0, 0, true},
                                           NptCase{0, 1, 2, 12.5, 77, true},
                                           NptCase{0, 0, 0, 12.5, 77, false}));

// 27 waters in a 14 A periodic box after two dynamics steps, with the Lennard-Jones tail
// correction and the barostat set up for isotropic moves at pressure P [atm].
mdtest::md_system npt_box(double P) {
    mdtest::md_system m = mdtest::build({.nwater = 27, .box_edge = 14.0});
    state *s = m.s;
    s->use_NPT = 1;
    s->barostat = 1;
    s->isotropic_pressure_moves = 1;
    s->P = s->P0 = P;
    s->print_debug = 0;
    // The tail correction makes Ecut follow the volume.
    s->LJ_cutoff_correction = 1;
    s->Ecut_const = evdw_cutoff_correction_constant(s);
    init_NPT(s);
    init_md(s);
    md_step(s);
    md_step(s);
    return m;
}

// Everything a volume trial may change, captured for bit-for-bit comparison.
struct snapshot {
    std::vector<double> box, atoms, energies;
    std::vector<const void *> list_partners;
    std::vector<int64_t> list_codes;

    explicit snapshot(const state *s) {
        box.insert(box.end(), s->half_box, s->half_box + 3);
        box.insert(box.end(), s->box_center, s->box_center + 3);
        box.push_back(s->V);
        for (int32_t i = 0; i < s->natoms; i++) {
            const atom *a = &s->atoms[i];
            for (const double *v : {a->x, a->f, a->v, a->x0})
                atoms.insert(atoms.end(), v, v + 3);
        }
        energies = {s->Ebond,  s->Eangle,  s->Edihedral, s->Ecoul,    s->Evdw,   s->EGB, s->ESASA,
                    s->Ecut,   s->E_inter, s->E_intra,   s->Esolute,  s->ESS,    s->ESX, s->ESXcoul,
                    s->ESXvdw, s->Epot,    s->E_rst,     s->E_posres, s->Etotal, s->Ekin};
        for (int32_t i = 0; i < s->nres; i++) {
            const res *r = &s->res[i];
            const struct {
                ::res *const *p;
                const uint8_t *c;
                int32_t n;
            } lists[] = {{r->resnb, r->resnb_drcnb, r->nresnb},
                         {r->resnb_tip3p, r->resnb_tip3p_drcnb, r->nresnb_tip3p},
                         {r->resnb_tip3p_skin, r->resnb_tip3p_skin_drcnb, r->nresnb_tip3p_skin}};
            for (const auto &l : lists) {
                list_codes.push_back(-1 - l.n);
                for (int32_t k = 0; k < l.n; k++) {
                    list_partners.push_back(l.p[k]);
                    list_codes.push_back(l.c[k]);
                }
            }
        }
        for (int32_t i = 0; i < s->nres; i++)
            list_partners.push_back(s->res1_list[i]);
    }
};

// Bitwise equality, so that -0.0 against 0.0 or a changed NaN payload would count as a change.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// At a pressure of +-1e6 atm the pressure-volume term (about 15 kcal/mol per A^3) outweighs
// everything else: a trial is accepted exactly when it changes the volume in the favoured
// direction. Accepted trials scale box and molecules and leave the accelerations of the forces
// at the new volume; rejected ones leave box, positions, accelerations, energies and lists as
// they were, bit for bit. Velocities are never touched.
TEST(MdVolumeMove, AcceptedScalesAndRejectedRestoresExactly) {
    for (const double P : {-1e6, 1e6}) {
        SCOPED_TRACE(P);
        mdtest::md_system m = npt_box(P);
        state *s = m.s;
        int accepted = 0, rejected = 0;
        for (int trial = 0; trial < 12; trial++) {
            const snapshot before(s);
            const double V = s->V;
            const double E_total_before = s->Etotal;
            const int32_t updates = s->nupdates;
            const int64_t tried = s->vol_tried, acc = s->vol_accepted;
            const double dV = s->dV_max * (2.0 * mctest::peek_draws(1)[0] - 1.0);
            move_volume_md(s);
            EXPECT_EQ(tried + 1, s->vol_tried);
            EXPECT_EQ(P < 0 ? dV > 0 : dV < 0, s->last_move.accept == 1) << "trial " << trial;
            const bool grew = s->V > V;
            if (s->last_move.accept == 0) {
                rejected++;
                const snapshot after(s);
                EXPECT_TRUE(same_bits(before.box, after.box));
                EXPECT_TRUE(same_bits(before.atoms, after.atoms));
                EXPECT_TRUE(same_bits(before.energies, after.energies));
                EXPECT_EQ(before.list_partners, after.list_partners);
                EXPECT_EQ(before.list_codes, after.list_codes);
                EXPECT_EQ(updates, s->nupdates);
                EXPECT_EQ(acc, s->vol_accepted);
                continue;
            }
            accepted++;
            EXPECT_EQ(acc + 1, s->vol_accepted);
            EXPECT_EQ(P < 0, grew) << "the favoured direction only";
            const double c = std::cbrt(s->V / V);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(before.box[k] * c, s->half_box[k], 1e-12);
            for (int32_t w = 0; w < s->num_mol_tip3p; w++) {
                const atom *A = s->mol_tip3p[w]->atoms;
                const int32_t i0 = static_cast<int32_t>(A - s->atoms);
                for (int k = 0; k < 3; k++) {
                    const double O0 = before.atoms[12 * i0 + k];
                    EXPECT_NEAR(O0 * c, A[0].x[k], 1e-11);
                    // Rigid: every atom moves with its oxygen.
                    for (int a = 1; a < 3; a++)
                        EXPECT_NEAR(before.atoms[12 * (i0 + a) + k] - O0, A[a].x[k] - A[0].x[k],
                                    1e-12);
                }
            }
            for (int32_t i = 0; i < s->natoms; i++)
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(before.atoms[12 * i + 6 + k], s->atoms[i].v[k]);
            // The lists were built anew from the scaled positions.
            for (int32_t i = 0; i < s->nres; i++)
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(s->res[i].ref->x[k], s->res[i].ref->x0[k]);
            EXPECT_EQ(updates + 1, s->nupdates);
            EXPECT_EQ(E_total_before, s->Etotal);
            // A fresh evaluation on the rebuilt lists gives the same energy, and forces whose
            // accelerations are those the trial left.
            std::vector<double> acc_left;
            for (int32_t i = 0; i < s->natoms; i++)
                acc_left.insert(acc_left.end(), s->atoms[i].f, s->atoms[i].f + 3);
            const double Epot = s->Epot, ESS = s->ESS;
            zero_energy(s);
            e_f_dbl_normal(s);
            EXPECT_NEAR(Epot, s->Epot, 1e-9);
            EXPECT_NEAR(ESS, s->ESS, 1e-9);
            EXPECT_NE(before.energies[15], s->Epot);
            for (int32_t i = 0; i < s->natoms; i++)
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(s->atoms[i].f[k] * s->atoms[i].minv, acc_left[3 * i + k],
                                1e-9 * (1.0 + std::fabs(acc_left[3 * i + k])));
            mul_f_with_minv(s);
        }
        EXPECT_GT(accepted, 0);
        EXPECT_GT(rejected, 0);
    }
}

// A box shrunk below the list range would give pairs a second image the lists do not hold: such
// a trial is rejected however favoured, after the same draws as any other.
TEST(MdVolumeMove, BoxBelowTheListRangeIsRejected) {
    mdtest::md_system m = npt_box(1e6);
    state *s = m.s;
    const double r_list = s->cutoff_rec.r_list;
    int too_small = 0;
    for (int trial = 0; trial < 12; trial++) {
        s->dV_max = 0.6 * s->V;
        const std::vector<double> u = mctest::peek_draws(2);
        const double Vn = s->V + s->dV_max * (2.0 * u[0] - 1.0);
        const double half = s->half_box[0] * std::cbrt(Vn / s->V);
        const auto from = mctest::ran_state::save();
        move_volume_md(s);
        EXPECT_EQ(2, mctest::draws_since(from));
        if (half < r_list) {
            too_small++;
            EXPECT_EQ(0, s->last_move.accept);
        }
        for (int k = 0; k < 3; k++)
            EXPECT_GE(s->half_box[k], r_list);
    }
    EXPECT_GT(too_small, 0);
}

// At ordinary pressure the decision is u < exp(-beta (dH + Epot' - Epot)) with
// dH = con_PV P dV - (molecules + 1) kb T ln(V'/V), the draw u following the volume draw. Each
// trial's energy at the new volume is taken from the accepted state, or evaluated at the scaled
// box for a rejected one; the run must hold trials that the volume term decides.
TEST(MdVolumeMove, MetropolisOnEnthalpyWithTheVolumeTerm) {
    mdtest::md_system m = npt_box(3000.0);
    state *s = m.s;
    const double T = s->T0, beta = 1.0 / (kb * T);
    int decided_by_volume_term = 0, accepted = 0, rejected = 0;
    for (int trial = 0; trial < 60; trial++) {
        const std::vector<double> u = mctest::peek_draws(2);
        const double V = s->V, E = s->Epot;
        const double dV = s->dV_max * (2.0 * u[0] - 1.0), Vn = V + dV;
        move_volume_md(s);
        double En;
        if (s->last_move.accept == 1) {
            accepted++;
            EXPECT_DOUBLE_EQ(Vn, s->V);
            En = s->Epot;
        } else {
            rejected++;
            save_state_volumemove(s);
            const double c = std::cbrt(Vn / V), f[3] = {c, c, c};
            scale_box_(s, f);
            s->V = Vn;
            En = calc_dE_vol(s) + s->Epot_old;
            restore_state_volumemove(s);
        }
        const double pv = 1.4576e-5 * s->P0 * dV;
        const double ln_term = (s->nmol + 1) * kb * T * std::log(Vn / V);
        const bool expect = u[1] < std::exp(-beta * (pv - ln_term + En - E));
        EXPECT_EQ(expect, s->last_move.accept == 1) << "trial " << trial;
        if (expect != (u[1] < std::exp(-beta * (pv + En - E))) ||
            expect != (u[1] < std::exp(-beta * (pv + ln_term + En - E))))
            decided_by_volume_term++;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
    EXPECT_GT(decided_by_volume_term, 0);
}

// The largest volume change adapts after 20 attempted trials, then after 25 and 31 more; the
// since-update counters restart at each adaptation. (The first step of the set-up already made
// one trial.)
TEST(MdVolumeMove, RangeAdaptsOnTheGrowingPeriod) {
    mdtest::md_system m = npt_box(1.0);
    state *s = m.s;
    ASSERT_EQ(1, s->vol_tried);
    std::vector<int64_t> resets;
    while (s->vol_tried < 76) {
        move_volume_md(s);
        if (s->vol_tried_since == 0) resets.push_back(s->vol_tried);
    }
    EXPECT_EQ(resets, (std::vector<int64_t>{20, 45, 76}));
    EXPECT_NEAR(20.0 * std::pow(10.0, 0.3), s->vol_update_period, 1e-12);
}

// The MD step makes a volume trial before integrating, only with periodic boundaries, constant
// pressure and barostat 1, when the completed-step count is a multiple of freq_vol_move.
TEST(MdVolumeMove, StepRunsTheTrialOnlyWhenEnabledAndDue) {
    const struct {
        int pbc, npt, barostat;
        int64_t freq;
        int64_t tries; // over five steps from a new run
    } rows[] = {
        {1, 1, 1, 2, 3}, {1, 1, 1, -3, 2}, {1, 0, 2, 1, 0}, {1, 0, 1, 1, 0}, {0, 1, 1, 1, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.pbc << r.npt << r.barostat << " freq " << r.freq);
        mdtest::md_system m = mdtest::build({.nwater = 27, .box_edge = 14.0});
        state *s = m.s;
        s->use_pbc = r.pbc;
        s->use_NPT = r.npt;
        s->barostat = r.barostat;
        s->freq_vol_move = r.freq;
        init_NPT(s);
        init_md(s);
        for (int i = 0; i < 5; i++)
            md_step(s);
        EXPECT_EQ(r.tries, s->vol_tried);
        EXPECT_EQ(5, s->step);
    }
}

// A small rigid water box through the program at constant pressure: the run reaches max_steps,
// volume trials are made and accepted, and the volume column of NPT.dat changes.
TEST(MdVolumeMoveProgram, WaterBoxAtConstantPressure) {
    const std::string src = std::string(ZELKO_SOURCE_DIR) + "/";
    const std::string dir = testsupport::make_temp_dir();
    ASSERT_TRUE(testsupport::write_water_box(dir, 125, 3));
    testsupport::write_file(dir + "/zelko_input.txt",
                            testsupport::control_file({{"mode", "MD simulation"},
                                                       {"input type [PDB,zmx]", "PDB"},
                                                       {"input file", "box.pdb"},
                                                       {"max_steps", "300"},
                                                       {"T [K]", "298"},
                                                       {"use_SSE (0 = slow double prec.)", "0"},
                                                       {"use_pbc", "1"},
                                                       {"use_NPT", "1"},
                                                       {"pressure [atm]", "1"},
                                                       {"barostat", "1"},
                                                       {"freq_vol_move", "5"},
                                                       {"use_grid", "0"},
                                                       {"cutoff [A]", "6"},
                                                       {"cutoff_skin_depth [A]", "1"},
                                                       {"MD timestep [fs]", "1"},
                                                       {"thermostat", "1"},
                                                       {"Collision frequency [steps]", "50"},
                                                       {"freq_E_out", "50"},
                                                       {"freq_xyz_out", "0"},
                                                       {"freq_pdb_out", "0"},
                                                       {"freq_state_out", "0"},
                                                       {"freq_state_restart_out", "0"},
                                                       {"freq_check", "0"},
                                                       {"print_speed", "0"}}));
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(dir + "/" + f, testsupport::read_file(src + "data/" + f));
    ASSERT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
        << testsupport::read_file(dir + "/log.txt");
    const std::string log = testsupport::read_file(dir + "/log.txt");
    EXPECT_NE(log.find("Monte Carlo barostat"), std::string::npos) << log;
    std::istringstream npt(testsupport::read_file(dir + "/NPT.dat"));
    std::string line;
    std::getline(npt, line);
    std::vector<double> steps, volumes;
    while (std::getline(npt, line)) {
        std::istringstream l(line);
        double step, t, T, P, V, d;
        ASSERT_TRUE(l >> step >> t >> T >> P >> V >> d) << line;
        steps.push_back(step);
        volumes.push_back(V);
        EXPECT_GT(d, 0.0);
    }
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(300.0, steps.back());
    int changes = 0;
    for (size_t i = 1; i < volumes.size(); i++)
        if (volumes[i] != volumes[i - 1]) changes++;
    EXPECT_GT(changes, 0) << testsupport::read_file(dir + "/NPT.dat");
    std::filesystem::remove_all(dir);
}

} // namespace
