// Generalized Born on the packed path: the full recompute against the double-precision one, the
// move differences against two full recomputes, the commit and restore of the packed slots, the
// packed Born-radius dump and a Monte Carlo run of the example peptide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>

#include "control/checks.h"
#include "control/log.h"
#include "energy/born_dump.h"
#include "energy/gb_sse.h"
#include "energy/packed.h"
#include "gb_system.h"
#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/mc_system.h"
#include "model/nb123_sse.h"

namespace {

const gbtest::reference &reference() {
    static const gbtest::reference ref = gbtest::read_reference(gbtest::reference_path());
    return ref;
}

struct settings {
    int flex = 0;
    double rc = 1e20, feather = 1.0;
    double gb_cutoff = 1000.0;
};

// The reference system (a chain of three linked residues with a ring, a two-residue molecule, a
// rigid molecule and a lone residue) in which every atom has a GB charge: the packed path lets
// atoms of GB charge 0 descreen and the double path does not, so such an atom would make the
// two models differ.
void build(gbtest::system &y, bool packed, const settings &st) {
    gbtest::reference ref = reference();
    for (auto &a : ref.d.atoms)
        if (a.q == 0.0) a.q = 0.3;
    gbtest::build_reference(y, ref, 0, st.flex);
    state &s = y.s;
    tiny::set_cutoff_record(s, st.rc, st.feather, 1.0, st.rc < 1e19);
    s.gb_cutoff2 = st.gb_cutoff * st.gb_cutoff;
    if (packed) {
        s.use_SSE = 1;
        build_res_nb123_sse(&s);
        init_constants_sse(&s);
    }
    init_nb_lists(&s);
    calc_all_energies(&s);
    copy_state_new_to_old(&s);
}

double rel(double a, double b) {
    return std::fabs(a - b) / std::max(1.0, std::fabs(b));
}

// Packed against double precision: inverse radii to a few units of float rounding of their
// descreening sums, energies to 1e-5 relative (the packed reciprocal square roots, exponential
// and cosine are good to a few 1e-7; sums of some hundred float terms lose another digit).
TEST(PackedGbFullRecompute, EqualsDoublePrecisionToSinglePrecision) {
    const struct {
        const char *name;
        settings st;
    } cases[] = {{"fixed 1-2/1-3, no cut-off", {0, 1e20, 1.0, 1000.0}},
                 {"flexible 1-2/1-3, no cut-off", {1, 1e20, 1.0, 1000.0}},
                 {"cut-off 5 A with feathering", {0, 5.0, 2.0, 1000.0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gbtest::system d, p;
        build(d, false, c.st);
        build(p, true, c.st);
        ASSERT_EQ(d.s.nentries, p.s.nentries);
        int cut = 0;
        for (int k = 0; k < p.s.nentries; k++) {
            const enb_entry &ed = d.s.entries[k], &ep = p.s.entries[k];
            EXPECT_LT(rel(ep.EGB, ed.EGB), 1e-5) << "entry " << k;
            // single-precision values held in doubles, and no entry beyond the cut-off counted
            if (ed.EGB == 0.0) {
                cut++;
                EXPECT_EQ(0.0, ep.EGB);
            }
        }
        for (int i = 0; i < p.s.natoms; i++) {
            const atom &a = p.atoms[i], &b = d.atoms[i];
            EXPECT_NEAR(b.rbinv, a.rbinvf, 2e-6 * b.rbinv_const) << "atom " << i;
            EXPECT_NEAR(b.rb, a.rbf, 2e-6 * b.rb) << "atom " << i;
        }
        EXPECT_LT(rel(p.s.EGB, d.s.EGB), 1e-5);
        EXPECT_LT(rel(p.s.ESASA, d.s.ESASA), 1e-5);
        if (c.st.rc > 1e19) {
            EXPECT_LT(rel(p.s.Ecoul, d.s.Ecoul), 1e-5);
            EXPECT_LT(rel(p.s.Evdw, d.s.Evdw), 1e-5);
        } else {
            EXPECT_GT(cut, 0);
        }
        EXPECT_GT(std::fabs(p.s.EGB), 10.0);
    }
}

using gbtest::random_trial;
using gbtest::trial;

void dE_of(trial tr, state &s) {
    calc_segment_dE(tr.first, tr.last, &s, tr.with_internal);
}

// The rigid-body copies differ from the range copies only in the molecule origin, which these
// systems without internal coordinates do not have.
void accept(trial tr, state &s) {
    update_state_E(&s);
    copy_new_to_old_segment(tr.first, tr.last, &s, tr.with_internal);
}

void reject(trial tr, state &s) {
    copy_old_to_new_segment(tr.first, tr.last, &s, tr.with_internal);
}

// Tolerance of a packed energy difference: float rounding of the terms that make it up.
double tol(const state &s) {
    return 2e-6 * (std::fabs(s.EGB) + std::fabs(s.Ecoul) + std::fabs(s.Evdw) + s.ESASA) + 1e-6;
}

// Without a cut-off and with every residue near the move, a move re-evaluates every entry whose
// Born radii changed: its difference equals that of two packed full recomputes.
TEST(PackedGbSegmentDifference, EqualsDifferenceOfFullRecomputes) {
    for (int flex : {0, 1}) {
        SCOPED_TRACE("flex " + std::to_string(flex));
        gbtest::system y;
        build(y, true, {flex, 1e20, 1.0, 1000.0});
        state &s = y.s;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        int nonzero = 0;
        for (int t = 0; t < 150; t++) {
            const double E0 = s.Etotal, EGB0 = s.EGB, ESASA0 = s.ESASA, Enb0 = s.Ecoul + s.Evdw;
            trial tr = random_trial(y, rng, true, 1.0);
            dE_of(tr, s);
            const last_move m = s.last_move;
            calc_all_energies(&s);
            ASSERT_NEAR(m.dE, s.Etotal - E0, tol(s)) << "trial " << t;
            EXPECT_NEAR(m.dEGB, s.EGB - EGB0, tol(s)) << "trial " << t;
            EXPECT_NEAR(m.dESASA, s.ESASA - ESASA0, tol(s)) << "trial " << t;
            EXPECT_NEAR(m.dEcoul + m.dEvdw, s.Ecoul + s.Evdw - Enb0, tol(s)) << "trial " << t;
            nonzero += std::fabs(m.dEGB) > 1e-2;
            if (U(rng) < 0.5) {
                for (int i = 0; i < s.natoms; i++)
                    std::copy(s.atoms[i].x_old, s.atoms[i].x_old + 3, s.atoms[i].x);
                calc_all_energies(&s);
            }
            copy_state_new_to_old(&s);
        }
        EXPECT_GT(nonzero, 100);
    }
}

// rbinvf of every atom as rbinv_const plus the contributions of all entries of its residue.
std::vector<double> sum_of_contributions(const state &s) {
    std::vector<double> sum(s.natoms);
    for (int i = 0; i < s.natoms; i++)
        sum[i] = static_cast<float>(s.atoms[i].rbinv_const);
    for (int k = 0; k < s.nentries; k++) {
        const enb_entry &e = s.entries[k];
        for (int j = 0; j < e.res1->numatoms; j++)
            sum[e.res1->atoms[j] - s.atoms] += e.rbinv1[j];
        if (e.res2 != e.res1)
            for (int j = 0; j < e.res2->numatoms; j++)
                sum[e.res2->atoms[j] - s.atoms] += e.rbinv2[j];
    }
    return sum;
}

// Accepted and rejected trials with a cut-off and a small "gb_cutoff", so that entries cross
// the cut-off both ways and some GB energies are left behind. After every commit or restore the
// old and new packed slots agree; a rejected trial leaves every rbinvf, contribution and packed
// coordinate as before the move, bit for bit; the running sums keep equal to rbinv_const plus
// the contributions; the running totals end within float rounding of a full recompute for every
// term but the GB energy, which the near-entry approximation lets drift.
TEST(PackedGbCommitRestore, SlotsAgreeAfterAcceptedAndRejectedTrials) {
    gbtest::system y;
    build(y, true, {0, 5.0, 2.0, 5.0});
    state &s = y.s;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    std::vector<float> before(s.natoms);
    std::vector<std::vector<float>> contrib_before(s.nentries);
    int accepted = 0, rejected = 0, crossed = 0, gb_changed = 0;
    for (int t = 0; t < 300; t++) {
        for (int i = 0; i < s.natoms; i++)
            before[i] = s.atoms[i].rbinvf;
        for (int k = 0; k < s.nentries; k++) {
            const enb_entry &e = s.entries[k];
            contrib_before[k].assign(e.rbinv1, e.rbinv1 + e.res1->numatoms);
            contrib_before[k].insert(contrib_before[k].end(), e.rbinv2,
                                     e.rbinv2 + e.res2->numatoms);
        }
        std::vector<bool> inside(s.nentries);
        for (int k = 0; k < s.nentries; k++)
            inside[k] =
                get_ref_r2min_nopbc(s.entries[k].res1, s.entries[k].res2) < s.cutoff_rec.r2_cut;
        trial tr = random_trial(y, rng, true, 2.5);
        dE_of(tr, s);
        for (int k = 0; k < s.nentries; k++) {
            crossed += inside[k] != (get_ref_r2min_nopbc(s.entries[k].res1, s.entries[k].res2) <
                                     s.cutoff_rec.r2_cut);
            gb_changed += s.entries[k].EGB != s.entries[k].EGB_old;
        }
        if (U(rng) < 0.5) {
            accept(tr, s);
            accepted++;
            const auto sum = sum_of_contributions(s);
            for (int i = 0; i < s.natoms; i++)
                ASSERT_NEAR(sum[i], s.atoms[i].rbinvf, 1e-5 * s.atoms[i].rbinv_const)
                    << "trial " << t << " atom " << i;
        } else {
            reject(tr, s);
            rejected++;
            for (int i = 0; i < s.natoms; i++) {
                const atom &a = s.atoms[i];
                ASSERT_EQ(before[i], a.rbinvf) << "trial " << t << " atom " << i;
                ASSERT_EQ(1.0f / before[i], a.rbf);
                for (int c = 0; c < 3; c++)
                    ASSERT_EQ(static_cast<float>(a.x[c]), a.xf[c]);
            }
            for (int k = 0; k < s.nentries; k++) {
                const enb_entry &e = s.entries[k];
                std::vector<float> now(e.rbinv1, e.rbinv1 + e.res1->numatoms);
                now.insert(now.end(), e.rbinv2, e.rbinv2 + e.res2->numatoms);
                ASSERT_EQ(contrib_before[k], now) << "trial " << t << " entry " << k;
            }
        }
        for (int i = 0; i < s.natoms; i++) {
            ASSERT_EQ(s.atoms[i].rbinvf, s.atoms[i].rbinvf_old) << "trial " << t;
            ASSERT_EQ(s.atoms[i].rbf, s.atoms[i].rbf_old) << "trial " << t;
        }
        for (int k = 0; k < s.nentries; k++) {
            const enb_entry &e = s.entries[k];
            ASSERT_EQ(e.EGB, e.EGB_old) << "trial " << t << " entry " << k;
            ASSERT_EQ(e.Ecoul, e.Ecoul_old) << "trial " << t << " entry " << k;
            for (int j = 0; j < e.res1->numatoms; j++)
                ASSERT_EQ(e.rbinv1[j], e.rbinv1_old[j]) << "trial " << t << " entry " << k;
            for (int j = 0; j < e.res2->numatoms; j++)
                ASSERT_EQ(e.rbinv2[j], e.rbinv2_old[j]) << "trial " << t << " entry " << k;
        }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(rejected, 100);
    EXPECT_GT(crossed, 0);
    EXPECT_GT(gb_changed, 0);
    const double Ecoul = s.Ecoul, Evdw = s.Evdw, ESASA = s.ESASA, EGB = s.EGB;
    std::vector<float> running(s.natoms);
    for (int i = 0; i < s.natoms; i++)
        running[i] = s.atoms[i].rbinvf;
    calc_all_energies(&s);
    EXPECT_NEAR(s.Ecoul, Ecoul, tol(s) * 10);
    EXPECT_NEAR(s.Evdw, Evdw, tol(s) * 10);
    EXPECT_NEAR(s.ESASA, ESASA, tol(s) * 10);
    EXPECT_LT(rel(EGB, s.EGB), 0.05);
    for (int i = 0; i < s.natoms; i++)
        EXPECT_NEAR(s.atoms[i].rbinvf, running[i], 1e-5 * s.atoms[i].rbinv_const) << i;
}

// A molecule carried across the periodic box by one box edge gets, through the image shift of
// each residue pair, the radii and energies that it has in place without periodic boundaries
// (to the float rounding of coordinates near 100 A).
TEST(PackedGbFullRecompute, PeriodicImageEqualsMoleculeInPlace) {
    const settings st{0, 9.0, 2.0, 1000.0};
    gbtest::system open, box;
    build(open, true, st);
    gbtest::reference ref = reference();
    for (auto &a : ref.d.atoms) {
        if (a.q == 0.0) a.q = 0.3;
        // the second molecule (residue 4) one box edge along -x, the fourth along +y and +z
        if (a.res == 3) a.x[0] -= 100.0;
        if (a.res == 5) a.x[1] += 100.0, a.x[2] += 100.0;
    }
    gbtest::build_reference(box, ref, 0, st.flex);
    state &s = box.s;
    tiny::set_cutoff_record(s, st.rc, st.feather, 1.0, 1);
    s.gb_cutoff2 = st.gb_cutoff * st.gb_cutoff;
    s.use_pbc = 1;
    for (int k = 0; k < 3; k++)
        s.half_box[k] = 50.0;
    s.use_SSE = 1;
    build_res_nb123_sse(&s);
    init_constants_sse(&s);
    init_nb_lists(&s);
    calc_all_energies(&s);
    ASSERT_EQ(open.s.nentries, s.nentries);
    int across = 0; // pairs of different molecules within the cut-off
    for (int k = 0; k < s.nentries; k++) {
        const enb_entry &e = open.s.entries[k];
        across += e.res1->mol != e.res2->mol && e.EGB != 0.0;
    }
    EXPECT_GT(across, 2);
    for (int i = 0; i < s.natoms; i++)
        EXPECT_NEAR(open.atoms[i].rbinvf, box.atoms[i].rbinvf, 1e-5 * open.atoms[i].rbinv_const)
            << "atom " << i;
    for (int k = 0; k < s.nentries; k++) {
        EXPECT_LT(rel(box.s.entries[k].EGB, open.s.entries[k].EGB), 1e-4) << "entry " << k;
        EXPECT_LT(rel(box.s.entries[k].Ecoul, open.s.entries[k].Ecoul), 1e-4) << "entry " << k;
    }
    EXPECT_LT(rel(s.EGB, open.s.EGB), 1e-5);
    EXPECT_LT(rel(s.ESASA, open.s.ESASA), 1e-5);
    EXPECT_LT(rel(s.Ecoul, open.s.Ecoul), 1e-5);
}

// A packed inverse radius that comes out negative is reported by the full recompute and the
// energy kernels see radius 10000 A and inverse radius 0.0001.
TEST(PackedGbFullRecompute, NegativeInverseRadius) {
    gbtest::system y;
    gbtest::reference ref = reference();
    gbtest::build_reference(y, ref, 0, 0);
    y.atoms[4].rbinv_const -= 3.0; // C2 of residue 1
    y.s.use_SSE = 1;
    build_res_nb123_sse(&y.s);
    init_constants_sse(&y.s);
    y.s.step = 77;
    FILE *saved = logfile;
    logfile = tmpfile();
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    rewind(logfile);
    std::string log;
    for (int ch; (ch = fgetc(logfile)) != EOF;)
        log += static_cast<char>(ch);
    fclose(logfile);
    logfile = saved;
    const atom &a = y.atoms[4];
    ASSERT_LT(a.rbinvf, 0.0f);
    char expected[200];
    snprintf(expected, sizeof expected,
             " Info: negative born radius (too many terms in descreening sum - use cutoff) t = "
             "         77  rbinvf = %10.5f (ATOM:    5   C2    1  MEU)\n",
             static_cast<double>(a.rbinvf));
    EXPECT_EQ(expected, log);
    EXPECT_EQ(1.0f / a.rbinvf, a.rbf);
    const float *g = static_cast<const float *>(a.res->sse1) + 44 * 4;
    EXPECT_EQ(10000.0f, g[4 * SSE_RB]);
    EXPECT_EQ(0.0001f, g[4 * SSE_RBINV + 3]);
    EXPECT_TRUE(std::isfinite(y.s.EGB));
}

// The packed layout: atoms of type -1 left out, the single-precision values as they are.
TEST(PackedGbBornRadiiDump, PackedLayouts) {
    gbtest::system y;
    build(y, true, {});
    y.atoms[2].type = -1;
    y.atoms[5].rbinvf = -0.5f;
    y.atoms[5].rbf = -2.0f;
    const std::string dir = testsupport::make_temp_dir();
    const std::string path = dir + "/out_born_radii.dat";
    print_born_radii_enb_f(path.c_str(), &y.s);
    std::vector<std::string> L;
    std::istringstream in(testsupport::read_file(path));
    for (std::string l; std::getline(in, l);)
        L.push_back(l);
    ASSERT_EQ(y.atoms.size(), L.size()); // header plus all but one atom
    EXPECT_EQ("       atom                 rb         rbinv       vol         q           qb ",
              L[0]);
    const double k = 0.05487717143831457;
    char line[200];
    for (int i : {0, 5}) {
        const atom &a = y.atoms[i];
        snprintf(line, sizeof line,
                 "%4d  %-4s (%-4s%3d)   % 11.4f % 11.4f % 11.4f % 11.4f % 11.4f %s", a.number,
                 a.name, a.res->name, a.res->number, static_cast<double>(a.rbf),
                 static_cast<double>(a.rbinvf), static_cast<double>(a.volf), a.qf * k, a.qbf * k,
                 a.atomtype->name);
        EXPECT_EQ(line, L[i < 2 ? i + 1 : i]);
    }
    EXPECT_NE(std::string::npos, L[5].find("  -2.0000     -0.5000 "));
    print_born_radii_enb_f_d(path.c_str(), &y.s);
    const std::string t = testsupport::read_file(path);
    EXPECT_EQ(0u, t.find("       atom                 rb         rb (SSE)     delta        vol  "));
    std::filesystem::remove_all(dir);
}

// The example peptide in Monte Carlo with packed generalized Born: the run reaches max_steps and
// its running totals agree with a full recompute to float rounding accumulated over the run
// ("gb_cutoff" 100 A leaves no entry of this peptide behind).
TEST(PackedGbPeptideExample, RunningTotalsAgreeWithFullRecompute) {
    const std::string ex = mctest::source_path("examples/peptide_mc/");
    if (testsupport::read_file(mctest::source_path("data/oplsaa_forcefield.dat")).empty())
        GTEST_SKIP() << "data files not present";
    mctest::layout sp;
    std::string text = testsupport::read_file(ex + "zelko_input.txt");
    text += mctest::control_line("max_steps", "2000");
    text += mctest::control_line("freq_check", "0");
    text += mctest::control_line("use_gbsa", "1");
    text += mctest::control_line("use_SSE (0 = slow double prec.)", "1");
    text += mctest::control_line("gb_cutoff [A]", "100");
    sp.control_text = text;
    sp.sequence = testsupport::read_file(ex + "sequence.txt");
    sp.db = "data/zelko_protein_database.dat";
    sp.ff = "data/oplsaa_forcefield.dat";
    auto y = mctest::build(sp);
    state *s = y->s;
    ASSERT_EQ(1, s->use_gbsa);
    ASSERT_EQ(1, s->use_SSE);
    run_packed_gb_monte_carlo(s);
    ASSERT_EQ(s->max_steps, s->step);
    gbtest::expect_running_totals_equal_recompute(s, 1e-3, 0.0); // 2000 steps drift by some 4e-5
    EXPECT_LT(s->EGB, -100.0);
    EXPECT_GT(s->ESASA, 0.0);
}

} // namespace
