#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "control/checks.h"
#include "control/log.h"
#include "gb_system.h"
#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/mc_system.h"

namespace {

using gbtest::random_trial;
using gbtest::trial;

void restore_positions(state &s) {
    for (int i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++)
            s.atoms[i].x[k] = s.atoms[i].x_old[k];
}

double rel(double a, double b) {
    return std::fabs(a - b) / std::max(1.0, std::fabs(b));
}

const gbtest::reference &reference() {
    static const gbtest::reference ref = gbtest::read_reference(gbtest::reference_path());
    return ref;
}

struct dE_case {
    const char *name;
    int united, flex;
    bool internal; // flexible 1-2/1-3 terms follow internal moves only in a full recompute
};

// Without a cut-off and with every residue near every other, a move re-evaluates every entry
// whose Born radii changed, so its difference equals that of two full recomputes.
TEST(GbSegmentDifference, EqualsDifferenceOfFullRecomputes) {
    const dE_case cases[] = {{"fixed 1-2/1-3", 0, 0, true},
                             {"united atom, flexible 1-2/1-3, rigid moves", 1, 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gbtest::system y;
        gbtest::build_reference(y, reference(), c.united, c.flex);
        tiny::set_cutoff_record(y.s, 1e20, 1.0, 1.0, 0);
        y.s.gb_cutoff2 = 1e6;
        init_nb_lists(&y.s);
        calc_all_energies(&y.s);
        copy_state_new_to_old(&y.s);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        int nonzero_gb = 0;
        for (int t = 0; t < 150; t++) {
            const double E0 = y.s.Etotal, EGB0 = y.s.EGB, ESASA0 = y.s.ESASA;
            trial tr = random_trial(y, rng, c.internal, 1.0);
            calc_segment_dE(tr.first, tr.last, &y.s, tr.with_internal);
            const last_move m = y.s.last_move;
            calc_all_energies(&y.s);
            ASSERT_NEAR(m.dE, y.s.Etotal - E0, 1e-9 * std::max(1.0, std::fabs(y.s.Etotal - E0)))
                << "trial " << t;
            EXPECT_NEAR(m.dEGB, y.s.EGB - EGB0, 1e-9 * std::max(1.0, std::fabs(m.dEGB)));
            EXPECT_NEAR(m.dESASA, y.s.ESASA - ESASA0, 1e-9 * std::max(1.0, std::fabs(m.dESASA)));
            nonzero_gb += std::fabs(m.dEGB) > 1e-3;
            if (U(rng) < 0.5) {
                restore_positions(y.s);
                calc_all_energies(&y.s);
            }
            copy_state_new_to_old(&y.s);
        }
        EXPECT_GT(nonzero_gb, 100);
    }
}

// With a cut-off, feathering and a small "gb_cutoff": the Coulomb, Lennard-Jones and surface
// changes and every inverse Born radius are exact (entries crossing the cut-off in both
// directions included); an entry's GB energy is either re-evaluated exactly or left as it was,
// always re-evaluated for the entries of the moved residues, and dEGB is the sum of the changes.
TEST(GbSegmentDifference, CutOffAndNearEntries) {
    gbtest::system y;
    gbtest::build_reference(y, reference(), 0, 0);
    y.s.gb_cutoff2 = 6.0 * 6.0;
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    copy_state_new_to_old(&y.s);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    const state &s = y.s;
    std::vector<double> egb_move(s.nentries), egb_old(s.nentries), rbinv_move(s.natoms);
    int crossed_in = 0, crossed_out = 0, kept = 0;
    for (int t = 0; t < 300; t++) {
        const double E0 = s.Ecoul + s.Evdw, ESASA0 = s.ESASA;
        trial tr = random_trial(y, rng, true, 2.5);
        for (int k = 0; k < s.nentries; k++) {
            const enb_entry &e = s.entries[k];
            if (e.res1 == e.res2) continue;
            const bool in_old = get_ref_r2minold_nopbc(e.res1, e.res2) < s.cutoff_rec.r2_cut;
            const bool in_new = get_ref_r2min_nopbc(e.res1, e.res2) < s.cutoff_rec.r2_cut;
            crossed_in += !in_old && in_new;
            crossed_out += in_old && !in_new;
        }
        calc_segment_dE(tr.first, tr.last, &y.s, tr.with_internal);
        const last_move m = s.last_move;
        double sum = 0.0;
        for (int k = 0; k < s.nentries; k++) {
            egb_move[k] = s.entries[k].EGB;
            egb_old[k] = s.entries[k].EGB_old;
            sum += egb_move[k] - egb_old[k];
        }
        for (int i = 0; i < s.natoms; i++)
            rbinv_move[i] = s.atoms[i].rbinv;
        calc_all_energies(&y.s);
        ASSERT_NEAR(m.dEcoul + m.dEvdw, s.Ecoul + s.Evdw - E0, 1e-9 * std::max(1.0, std::fabs(E0)))
            << "trial " << t;
        EXPECT_NEAR(m.dESASA, s.ESASA - ESASA0, 1e-9 * std::max(1.0, std::fabs(m.dESASA)));
        for (int i = 0; i < s.natoms; i++)
            ASSERT_LT(rel(rbinv_move[i], s.atoms[i].rbinv), 1e-12)
                << "trial " << t << " atom " << i;
        EXPECT_NEAR(sum, m.dEGB, 1e-12 * std::max(1.0, std::fabs(sum)));
        for (int k = 0; k < s.nentries; k++) {
            const enb_entry &e = s.entries[k];
            const bool moved = (e.res1 >= tr.first && e.res1 <= tr.last) ||
                               (e.res2 >= tr.first && e.res2 <= tr.last);
            const bool exact = rel(egb_move[k], e.EGB) < 1e-11;
            if (moved)
                EXPECT_TRUE(exact) << "trial " << t << " entry " << k;
            else
                EXPECT_TRUE(exact || egb_move[k] == egb_old[k]) << "trial " << t << " entry " << k;
            kept += !exact;
        }
        if (U(rng) < 0.5) {
            restore_positions(y.s);
            calc_all_energies(&y.s);
        }
        copy_state_new_to_old(&y.s);
    }
    EXPECT_GT(crossed_in, 0);
    EXPECT_GT(crossed_out, 0);
    // the "gb_cutoff" approximation did leave some entries behind
    EXPECT_GT(kept, 0);
}

// Accepted moves committed by the "gb_mode" rules keep the running totals equal to a full
// recompute; a rejected move leaves every inverse radius as it was, bit for bit. (Start-up
// refuses any other "gb_mode".)
TEST(GbSegmentDifference, CommitRulesOfGbMode) {
    for (int gb_mode : {1, 2}) {
        SCOPED_TRACE("gb_mode " + std::to_string(gb_mode));
        gbtest::system y;
        gbtest::build_reference(y, reference(), 1, 0);
        tiny::set_cutoff_record(y.s, 1e20, 1.0, 1.0, 0);
        y.s.gb_cutoff2 = 1e6;
        y.s.gb_mode = gb_mode;
        state &s = y.s;
        init_nb_lists(&s);
        calc_all_energies(&s);
        copy_state_new_to_old(&s);
        std::mt19937 rng(21);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        std::vector<double> before(s.natoms);
        int accepted = 0, stale = 0;
        for (int t = 0; t < 200; t++) {
            for (int i = 0; i < s.natoms; i++)
                before[i] = s.atoms[i].rbinv;
            trial tr = random_trial(y, rng, true, 0.8);
            calc_segment_dE(tr.first, tr.last, &s, tr.with_internal);
            if (U(rng) < 0.5) {
                update_state_E(&s);
                copy_new_to_old_segment(tr.first, tr.last, &s, tr.with_internal);
                accepted++;
                for (int k = 0; k < s.nentries; k++)
                    stale += s.entries[k].EGB != s.entries[k].EGB_old;
            } else {
                copy_old_to_new_segment(tr.first, tr.last, &s, tr.with_internal);
                for (int i = 0; i < s.natoms; i++)
                    ASSERT_EQ(before[i], s.atoms[i].rbinv) << "trial " << t << " atom " << i;
            }
            for (int i = 0; i < s.natoms; i++) {
                ASSERT_EQ(s.atoms[i].rbinv, s.atoms[i].rbinv_old) << "trial " << t;
                ASSERT_EQ(s.atoms[i].rb, s.atoms[i].rb_old) << "trial " << t;
            }
        }
        ASSERT_GT(accepted, 50);
        EXPECT_EQ(0, stale);
        const double Etotal = s.Etotal, EGB = s.EGB, ESASA = s.ESASA;
        calc_all_energies(&s);
        EXPECT_NEAR(s.EGB, EGB, 1e-9 * std::fabs(EGB));
        EXPECT_NEAR(s.ESASA, ESASA, 1e-9 * std::fabs(ESASA));
        EXPECT_NEAR(s.Etotal, Etotal, 1e-9 * std::fabs(Etotal));
    }
}

// A negative inverse radius is reported once per full recompute with the step and kept; the
// energies see the atom with radius 10000 A, so that they stay finite.
TEST(GbFullRecompute, NegativeInverseRadiusIsReportedAndKept) {
    gbtest::system y;
    gbtest::build_reference(y, reference(), 0, 0);
    y.s.step = 4711;
    atom &a = y.atoms[4]; // C2 of residue 1
    a.rbinv_const -= 3.0;
    FILE *saved = logfile;
    logfile = tmpfile();
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    fflush(logfile);
    rewind(logfile);
    std::string log;
    for (int ch; (ch = fgetc(logfile)) != EOF;)
        log += static_cast<char>(ch);
    fclose(logfile);
    logfile = saved;
    char expected[200];
    snprintf(expected, sizeof expected,
             " Info: negative born radius (too many terms in descreening sum - use cutoff) t = "
             "       4711  rbinv = %10.5f (ATOM:    5   C2    1  MEU)\n",
             a.rbinv);
    EXPECT_EQ(expected, log);
    EXPECT_LT(a.rbinv, 0.0);
    EXPECT_EQ(1.0 / a.rbinv, a.rb);
    EXPECT_DOUBLE_EQ(0.5 * born_c * a.qb * a.qb * 0.0001, e_egb_ii(&a));
    EXPECT_DOUBLE_EQ(
        e_egb_ij_(a.qb, y.atoms[5].qb, 10000.0, y.atoms[5].rb, 0.0001, y.atoms[5].rbinv, 4.0),
        e_egb_ij(&a, &y.atoms[5], 4.0));
    EXPECT_TRUE(std::isfinite(y.s.EGB));
    EXPECT_TRUE(std::isfinite(y.s.Etotal));
}

// Monte Carlo refuses the combinations whose running total would drift from the full recompute.
TEST(GbRefusalsDeathTest, WaterAndPeriodicBox) {
    const struct {
        const char *name;
        int nwater;
        double box;
        const char *message;
    } cases[] = {
        {"water", 2, 0, "generalized Born \\(use_gbsa = 1\\) and TIP3P water"},
        {"periodic box", 0, 30.0, "uses no periodic images"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                mctest::layout sp;
                sp.pdb_chains = {"ALA GLY ALA"};
                sp.nwater = c.nwater;
                sp.box_edge = c.box;
                sp.control = mctest::control_line("use_gbsa", "1");
                auto y = mctest::build(sp);
                logfile = stderr;
                init_gb(y->s);
                init_mc(y->s);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

// The example peptide with generalized Born: the run reaches max_steps, the consistency checks
// pass with tight tolerances, and the running totals agree with a full recompute.
TEST(GbPeptideExample, RunningTotalsAndConsistencyChecks) {
    const std::string ex = mctest::source_path("examples/peptide_mc/");
    if (testsupport::read_file(mctest::source_path("data/oplsaa_forcefield.dat")).empty())
        GTEST_SKIP() << "data files not present";
    for (int gb_mode : {1, 2}) {
        SCOPED_TRACE("gb_mode " + std::to_string(gb_mode));
        mctest::layout sp;
        std::string text = testsupport::read_file(ex + "zelko_input.txt");
        text += mctest::control_line("max_steps", "1000");
        text += mctest::control_line("freq_check", "250");
        text += mctest::control_line("use_gbsa", "1");
        text += mctest::control_line("gb_mode", std::to_string(gb_mode));
        text += mctest::control_line("gb_cutoff [A]", "100");
        sp.control_text = text;
        sp.sequence = testsupport::read_file(ex + "sequence.txt");
        sp.db = "data/zelko_protein_database.dat";
        sp.ff = "data/oplsaa_forcefield.dat";
        auto y = mctest::build(sp);
        state *s = y->s;
        ASSERT_EQ(1, s->use_gbsa);
        init_gb(s);
        // A failed check ends the process; these bounds make a drift of the GB terms, the
        // radii or the positions fail it.
        s->tol_E_flag = 1e-6;
        s->tol_rb_flag = 1e-9;
        print_err_init("errors_E.dat", s);
        s->time_run_start = run_clock::now();
        monte_carlo(s);
        ASSERT_EQ(s->max_steps, s->step);
        gbtest::expect_running_totals_equal_recompute(s, 0.0, 1e-7);
        EXPECT_NE(0.0, s->EGB);
        EXPECT_GT(s->ESASA, 0.0);
    }
}

} // namespace
