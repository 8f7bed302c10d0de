// Implicit membrane: depth functions against hand values, the packed move energies against two
// full recomputes, commit and restore of the membrane slots, and a Monte Carlo run of the
// example peptide in the membrane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "control/checks.h"
#include "control/log.h"
#include "energy/gb.h"
#include "energy/gb_sse.h"
#include "energy/membrane.h"
#include "energy/packed.h"
#include "gb_system.h"
#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/mc_system.h"
#include "model/nb123_sse.h"
#include "test_support.h"

namespace {

// L = 15; centre values and steepnesses that differ between the two type sets.
constexpr double L = 15.0, GC = 0.05, GC2 = 0.2, GB = -3.0, GB2 = -1.0;

struct depth_case {
    const char *name;
    int vz_mode, born_mode, type;
    double rho, z, gamma_vz;
    double fz, gm; // expected; rbinv0 = 0.5, vol0 = 10
};

// gm: b + (g - b) f with b = 0.5; f = exp(gamma d^2 / L^2) (gauss) or
// 1 / (1 + exp(gamma (d - L + rho))) (exp).
TEST(MembraneDepth, VolumeFractionAndBaselineAgainstHandValues) {
    const depth_case cases[] = {
        // linear volume fraction, rho 1.5: 0 up to L - rho, 1 from L + rho, 1/2 at the face
        {"linear inside", 1, 2, 135, 1.5, 13.0, -3.0, 0.0, 0.5 + (GC - 0.5) * 0.10504848},
        {"linear at L - rho", 1, 2, 135, 1.5, -13.5, -3.0, 0.0, 0.5 + (GC - 0.5) * 0.08803683},
        {"linear at face", 1, 2, 135, 1.5, 15.0, -3.0, 0.5, 0.5 + (GC - 0.5) * 0.04978707},
        {"linear in band", 1, 2, 135, 1.5, 14.0, -3.0, 1.0 / 6.0, 0.5 + (GC - 0.5) * 0.07328984},
        {"linear at L + rho", 1, 2, 135, 1.5, 16.5, -3.0, 1.0, 0.5 + (GC - 0.5) * 0.02651618},
        {"linear beyond", 1, 2, 135, 1.5, -40.0, -3.0, 1.0, 0.5 + (GC - 0.5) * 5.5e-10},
        // gauss volume fraction 1 - exp(gamma d^2 / L^2)
        {"gauss centre", 2, 2, 135, 1.2, 0.0, -3.0, 0.0, GC},
        {"gauss at face", 2, 2, 135, 1.2, -15.0, -3.0, 0.95021293, 0.5 + (GC - 0.5) * 0.04978707},
        {"gauss beyond", 2, 2, 135, 1.2, 30.0, -2.0, 0.99966454, 0.5 + (GC - 0.5) * 6.1442e-6},
        // exp volume fraction 1 / (1 + exp(gamma (d - L)))
        {"exp at face", 3, 1, 135, 1.5, 15.0, -3.0, 0.5, 0.5 + (GC - 0.5) * 0.98901306},
        {"exp inside", 3, 1, 135, 1.5, -10.0, -3.0, 3.0590e-7, 0.5 + (GC - 0.5) * 2.7536e-5},
        {"exp beyond", 3, 1, 135, 1.5, 16.0, -3.0, 0.95257413, 0.5 + (GC - 0.5) * 0.99944722},
        {"exp at L - rho", 3, 1, 135, 1.5, 13.5, -3.0, 0.01098694, 0.5 + (GC - 0.5) * 0.5},
        // second type set: gcenter2 and gamma_born2
        {"type 287 gauss", 2, 2, 287, 1.5, 15.0, -3.0, 0.95021293, 0.5 + (GC2 - 0.5) * 0.36787944},
        {"type 287 exp", 3, 1, 287, 1.5, 15.0, -3.0, 0.5, 0.5 + (GC2 - 0.5) * 0.81757448},
        {"type 288 gauss", 2, 2, 288, 1.5, 15.0, -3.0, 0.95021293, 0.5 + (GC - 0.5) * 0.04978707},
        // modes outside the listed ones keep the stored values
        {"other modes", 0, 0, 135, 1.5, 3.0, -3.0, 0.25, 0.125},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        atom a{};
        a.rho = c.rho;
        a.vol0 = 10.0;
        a.rbinv0 = 0.5;
        a.type = c.type;
        a.x[2] = c.z;
        a.fz = 0.25;  // kept by the other modes
        a.gm = 0.125; // likewise
        calc_atom_gm_fz_vol(&a, c.born_mode, c.vz_mode, GC, GC2, L, GB, GB2, c.gamma_vz);
        EXPECT_NEAR(c.fz, a.fz, 1e-7);
        EXPECT_NEAR(10.0 * c.fz, a.vol, 1e-6);
        EXPECT_NEAR(c.gm, a.gm, 1e-7);
    }
}

TEST(MembraneDepth, BaselineAtCentreIsCentreValueWhateverTheSize) {
    for (double rho : {1.0, 1.5, 2.2}) {
        atom a{};
        a.rho = rho;
        a.rbinv0 = 1.0 / (rho - 0.017);
        a.vol0 = 5.0;
        calc_atom_gm_fz_vol(&a, 2, 2, std::log(2.0) / L, 0.3, L, -3.0, -3.0, -3.0);
        EXPECT_DOUBLE_EQ(std::log(2.0) / L, a.gm);
        a.x[2] = 200.0;
        calc_atom_gm_fz_vol(&a, 2, 2, std::log(2.0) / L, 0.3, L, -3.0, -3.0, -3.0);
        EXPECT_NEAR(a.rbinv0, a.gm, 1e-12);
    }
}

// sigma_membrane -0.025, gamma_sasa -1.5, L 15.
TEST(MembraneDepth, InsertionTermByMode) {
    state s{};
    s.L = L;
    s.sigma_membrane = -0.025;
    s.gamma_sasa = -1.5;
    const struct {
        int mode;
        double z, E;
    } cases[] = {
        {0, 0.0, 0.0},
        {1, 5.0, 0.0},
        {2, 0.0, -0.025},
        {2, 15.0, -0.025 * 0.22313016},
        {2, -30.0, -0.025 * 0.00247875},
        {3, 15.0, -0.0125},
        {3, -17.0, -0.025 * 0.04742587},
        {3, 5.0, -0.025 * (1.0 - 3.0590e-7)},
        {7, 5.0, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " z " + std::to_string(c.z));
        s.sasa_mode = c.mode;
        const float E = calc_atom_Ez_membrane2(c.z, &s);
        EXPECT_NEAR(c.E, E, 2e-9);
    }
}

TEST(MembraneDepthDeathTest, NegativeVolumeEndsTheRun) {
    EXPECT_EXIT(
        {
            logfile = stderr;
            res r{};
            r.number = 7;
            snprintf(r.name, sizeof r.name, "ALA");
            atom a{};
            a.res = &r;
            a.number = 12;
            snprintf(a.name, sizeof a.name, "CB");
            a.rho = 1.5;
            a.vol0 = -2.0;
            a.x[2] = 30.0;
            calc_atom_gm_fz_vol(&a, 2, 1, 0.05, 0.05, L, -3.0, -3.0, -3.0);
        },
        ::testing::ExitedWithCode(1),
        "Error: negative volume:   -2.00000 \\(ATOM:   12   CB    7  ALA\\)");
}

TEST(MembraneSetUp, LogLinesAndLoneAtomValues) {
    gbtest::system y;
    gbtest::reference ref = gbtest::read_reference(gbtest::reference_path());
    gbtest::build_reference(y, ref, 0, 0);
    state &s = y.s;
    s.L = 20.0;
    s.born_mode = 2;
    s.vz_mode = 1;
    s.sasa_mode = 2;
    FILE *f = tmpfile();
    logfile = f;
    init_gb_membrane(&s);
    logfile = nullptr;
    rewind(f);
    std::string text;
    for (int ch; (ch = fgetc(f)) != EOF;)
        text += static_cast<char>(ch);
    fclose(f);
    EXPECT_NE(std::string::npos,
              text.find("Using implicit membrane:\nL [A]                   20.0\n"
                        "gcenter  [inv A]      0.0347    [kcal/mol]     -5.7531\n"));
    EXPECT_DOUBLE_EQ(std::log(2.0) / 20.0, s.gcenter);
    EXPECT_DOUBLE_EQ(s.gcenter, s.gcenter2);
    for (int i = 0; i < s.natoms; i++) {
        EXPECT_EQ(s.atoms[i].vol, s.atoms[i].vol0);
        EXPECT_DOUBLE_EQ(1.0 / (s.atoms[i].rho - 0.017), s.atoms[i].rbinv0);
    }
}

struct modes {
    int born, vz, sasa, flex;
};

// The reference system centred on z = 0 in a membrane half as thick as its z extent, so that
// atoms lie inside, across and beyond the faces.
void build(gbtest::system &y, const modes &m, double rc, double gb_cutoff,
           bool all_charged = false) {
    gbtest::reference ref = gbtest::read_reference(gbtest::reference_path());
    gbtest::build_reference(y, ref, 0, m.flex);
    state &s = y.s;
    if (all_charged) // the double path counts charged atoms only
        for (int i = 0; i < s.natoms; i++)
            if (s.atoms[i].qb == 0.0) s.atoms[i].q = s.atoms[i].qb = 2.0;
    tiny::set_cutoff_record(s, rc, 1.0, 1.0, rc < 1e19);
    s.gb_cutoff2 = gb_cutoff * gb_cutoff;
    double zc = 0.0, zmax = 0.0;
    for (int i = 0; i < s.natoms; i++)
        zc += s.atoms[i].x[2] / s.natoms;
    for (int i = 0; i < s.natoms; i++) {
        s.atoms[i].x[2] -= zc;
        zmax = std::max(zmax, std::fabs(s.atoms[i].x[2]));
    }
    s.use_gb_membrane = 1;
    s.born_mode = m.born;
    s.vz_mode = m.vz;
    s.sasa_mode = m.sasa;
    s.L = 0.5 * zmax;
    s.sigma_membrane = -0.025;
    s.gamma_born = -3.0;
    s.gamma_born2 = -2.0;
    s.gamma_sasa = -1.5;
    s.gamma_vz = -3.0;
    FILE *quiet = tmpfile();
    logfile = quiet;
    init_gb_membrane(&s);
    logfile = nullptr;
    fclose(quiet);
    s.use_SSE = 1;
    build_res_nb123_sse(&s);
    init_constants_sse(&s);
    init_nb_lists(&s);
    calc_all_energies(&s);
    copy_state_new_to_old(&s);
}

// Mode sets of the move tests: every depth function of each kind, fixed and flexible 1-2/1-3.
const modes move_modes[] = {{1, 1, 3, 0}, {2, 2, 2, 1}, {1, 3, 0, 0}, {2, 1, 2, 0}};

std::string trace(const modes &m) {
    return "born " + std::to_string(m.born) + " v(z) " + std::to_string(m.vz) + " sasa " +
           std::to_string(m.sasa) + " flex " + std::to_string(m.flex);
}

using gbtest::random_trial;
using gbtest::trial;

double tol(const state &s) {
    return 2e-6 * (std::fabs(s.EGB) + std::fabs(s.Ecoul) + std::fabs(s.Evdw) + std::fabs(s.ESASA)) +
           1e-6;
}

// rbinvf of every atom as gm plus the contributions of all entries of its residue.
std::vector<double> base_plus_contributions(const state &s) {
    std::vector<double> sum(s.natoms);
    for (int i = 0; i < s.natoms; i++)
        sum[i] = static_cast<float>(s.atoms[i].gm);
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

float packed_vol(const atom &a) {
    const res *r = a.res;
    const int k = static_cast<int>(std::find(r->atoms, r->atoms + r->numatoms, &a) - r->atoms);
    const float *g = static_cast<const float *>(r->sse1) + 4 * SSE_NVALUES * k + 4 * SSE_VOL;
    const float v2 = static_cast<const float *>(r->sse2)[get_sse2_pos(k) + 4 * SSE_VOL];
    EXPECT_TRUE(g[0] == v2 && g[1] == v2 && g[2] == v2 && g[3] == v2);
    return v2;
}

// Without a cut-off and with every residue near the move, the move energies with the membrane
// equal the difference of two full recomputes, for every mode of the volume fraction, the
// baseline and the insertion term.
TEST(MembraneSegmentDifference, EqualsDifferenceOfFullRecomputes) {
    for (const modes &m : move_modes) {
        SCOPED_TRACE(trace(m));
        gbtest::system y;
        build(y, m, 1e20, 1000.0);
        state &s = y.s;
        int partial = 0;
        for (int i = 0; i < s.natoms; i++)
            partial += s.atoms[i].fz > 0.01 && s.atoms[i].fz < 0.99;
        EXPECT_GT(partial, 0);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        int depth_changed = 0;
        for (int t = 0; t < 100; t++) {
            const double E0 = s.Etotal, EGB0 = s.EGB, ESASA0 = s.ESASA;
            std::vector<double> gm0(s.natoms);
            for (int i = 0; i < s.natoms; i++)
                gm0[i] = s.atoms[i].gm;
            trial tr = random_trial(y, rng, true, 3.0);
            calc_segment_dE(tr.first, tr.last, &s, tr.with_internal);
            const last_move mv = s.last_move;
            for (int i = 0; i < s.natoms; i++)
                depth_changed += std::fabs(s.atoms[i].gm - gm0[i]) > 1e-4;
            calc_all_energies(&s);
            ASSERT_NEAR(mv.dE, s.Etotal - E0, tol(s)) << "trial " << t;
            EXPECT_NEAR(mv.dEGB, s.EGB - EGB0, tol(s)) << "trial " << t;
            EXPECT_NEAR(mv.dESASA, s.ESASA - ESASA0, tol(s)) << "trial " << t;
            if (U(rng) < 0.5) {
                for (int i = 0; i < s.natoms; i++)
                    std::copy(s.atoms[i].x_old, s.atoms[i].x_old + 3, s.atoms[i].x);
                calc_all_energies(&s);
            }
            copy_state_new_to_old(&s);
        }
        EXPECT_GT(depth_changed, 100);
    }
}

// Accepted and rejected trials: a restore gives back every membrane slot, rbinvf and packed
// volume bit for bit; after every commit or restore the old and new slots agree, the packed
// volumes hold the atoms' volumes and rbinvf stays gm plus the pair contributions.
TEST(MembraneCommitRestore, SlotsAgreeAfterAcceptedAndRejectedTrials) {
    gbtest::system y;
    build(y, {2, 3, 3, 1}, 6.0, 6.0);
    state &s = y.s;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    int accepted = 0, rejected = 0;
    for (int t = 0; t < 200; t++) {
        std::vector<double> vol(s.natoms), gm(s.natoms), fz(s.natoms);
        std::vector<float> rbinvf(s.natoms);
        for (int i = 0; i < s.natoms; i++) {
            vol[i] = s.atoms[i].vol;
            gm[i] = s.atoms[i].gm;
            fz[i] = s.atoms[i].fz;
            rbinvf[i] = s.atoms[i].rbinvf;
        }
        trial tr = random_trial(y, rng, true, 2.0);
        calc_segment_dE(tr.first, tr.last, &s, tr.with_internal);
        if (U(rng) < 0.5) {
            update_state_E(&s);
            copy_new_to_old_segment(tr.first, tr.last, &s, tr.with_internal);
            accepted++;
            const auto sum = base_plus_contributions(s);
            for (int i = 0; i < s.natoms; i++)
                ASSERT_NEAR(sum[i], s.atoms[i].rbinvf, 2e-6) << "trial " << t << " atom " << i;
        } else {
            copy_old_to_new_segment(tr.first, tr.last, &s, tr.with_internal);
            rejected++;
            for (int i = 0; i < s.natoms; i++) {
                const atom &a = s.atoms[i];
                ASSERT_EQ(vol[i], a.vol) << "trial " << t << " atom " << i;
                ASSERT_EQ(gm[i], a.gm) << "trial " << t << " atom " << i;
                ASSERT_EQ(fz[i], a.fz) << "trial " << t << " atom " << i;
                ASSERT_EQ(rbinvf[i], a.rbinvf) << "trial " << t << " atom " << i;
            }
        }
        for (int i = 0; i < s.natoms; i++) {
            const atom &a = s.atoms[i];
            ASSERT_EQ(a.vol, a.vol_old) << "trial " << t;
            ASSERT_EQ(a.fz, a.fz_old) << "trial " << t;
            ASSERT_EQ(a.gm, a.gm_old) << "trial " << t;
            ASSERT_EQ(static_cast<float>(a.vol), a.volf) << "trial " << t;
            if (a.res->numatoms > 0) {
                ASSERT_EQ(a.volf, packed_vol(a)) << "trial " << t;
            }
        }
    }
    EXPECT_GT(accepted, 50);
    EXPECT_GT(rejected, 50);
    const double Ecoul = s.Ecoul, ESASA = s.ESASA, EGB = s.EGB;
    calc_all_energies(&s);
    EXPECT_NEAR(s.Ecoul, Ecoul, 10 * tol(s));
    EXPECT_NEAR(s.ESASA, ESASA, 10 * tol(s));
    EXPECT_LT(std::fabs(EGB - s.EGB), 0.05 * std::fabs(s.EGB));
}

// The example peptide's control file in a membrane 12 A thick, with generalized Born.
std::string peptide_control(int sse, const char *steps, const char *check) {
    return testsupport::read_file(mctest::source_path("examples/peptide_mc/zelko_input.txt")) +
           mctest::control_line("use_SSE (0 = slow double prec.)", std::to_string(sse)) +
           mctest::control_line("max_steps", steps) + mctest::control_line("freq_check", check) +
           mctest::control_line("use_gbsa", "1") + mctest::control_line("use_gb_membrane", "1") +
           mctest::control_line("L [A]", "6");
}

// The example peptide with the given control text.
mctest::layout example_peptide(const std::string &control_text) {
    const std::string ex = mctest::source_path("examples/peptide_mc/");
    mctest::layout sp;
    sp.control_text = control_text;
    sp.sequence = testsupport::read_file(ex + "sequence.txt");
    sp.db = "data/zelko_protein_database.dat";
    sp.ff = "data/oplsaa_forcefield.dat";
    return sp;
}

// After a Monte Carlo run in the membrane: some atoms lie across a face, the running totals
// equal a full recompute and the consistency checks wrote no line to errors_E.dat.
void expect_consistent_membrane_run(state *s, double abs_tol, double rel_tol) {
    ASSERT_EQ(s->max_steps, s->step);
    int partial = 0;
    for (int i = 0; i < s->natoms; i++)
        partial += s->atoms[i].fz > 0.01 && s->atoms[i].fz < 0.99;
    EXPECT_GT(partial, 0);
    gbtest::expect_running_totals_equal_recompute(s, abs_tol, rel_tol);
    fflush(s->file_errors_E);
    const std::string errors = testsupport::read_file("errors_E.dat");
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
}

// The example peptide in Monte Carlo on the packed path in the membrane: the run reaches
// max_steps with the periodic consistency checks writing no error, and its running totals agree
// with a full recompute.
TEST(MembranePeptideExample, MonteCarloRunKeepsTotalsConsistent) {
    if (testsupport::read_file(mctest::source_path("data/oplsaa_forcefield.dat")).empty())
        GTEST_SKIP() << "data files not present";
    auto y = mctest::build(example_peptide(peptide_control(1, "2000", "500") +
                                           mctest::control_line("gb_cutoff [A]", "100")));
    state *s = y->s;
    ASSERT_EQ(1, s->use_gb_membrane);
    ASSERT_EQ(6.0, s->L);
    run_packed_gb_monte_carlo(s);
    expect_consistent_membrane_run(s, 1e-3, 0.0);
}

// The program sets the membrane up at start-up on either path and runs the example to the end;
// the packed path's consistency checks stay clean.
TEST(MembraneProgram, BothPathsStartTheMembraneAndRun) {
    const std::string src = ZELKO_SOURCE_DIR;
    const std::string ff = testsupport::read_file(src + "/data/oplsaa_forcefield.dat");
    const std::string db = testsupport::read_file(src + "/data/zelko_protein_database.dat");
    if (ff.empty() || db.empty()) GTEST_SKIP() << "data files not present";
    for (int sse : {1, 0}) {
        SCOPED_TRACE("use_SSE " + std::to_string(sse));
        const std::string dir = testsupport::make_temp_dir();
        testsupport::write_file(dir + "/oplsaa_forcefield.dat", ff);
        testsupport::write_file(dir + "/zelko_protein_database.dat", db);
        testsupport::write_file(dir + "/sequence.txt",
                                testsupport::read_file(src + "/examples/peptide_mc/sequence.txt"));
        testsupport::write_file(dir + "/zelko_input.txt",
                                peptide_control(sse, "300", "100") +
                                    mctest::control_line("freq_E_out", "100"));
        const int rc = testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new");
        const std::string log = testsupport::read_file(dir + "/log.txt");
        ASSERT_EQ(0, rc) << log;
        EXPECT_NE(std::string::npos,
                  log.find("Using implicit membrane:\nL [A]                    6.0\n"));
        EXPECT_NE(std::string::npos,
                  testsupport::read_file(dir + "/E.dat").find("\n         300 "));
        if (sse == 1) {
            const std::string errors = testsupport::read_file(dir + "/errors_E.dat");
            EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
        }
        std::filesystem::remove_all(dir);
    }
}

} // namespace

namespace {

// One structure moved through the membrane: at every depth from 0 to 60 A and in every mode of
// the baseline, the volume fraction and the insertion term the double-precision and packed
// recomputes give the same polarisation energies up to single-precision rounding (every atom
// charged, so both paths count the same descreeners), and the packed surface energy is the
// plain estimate from those radii plus the insertion terms (the double path has its own
// surface model). Far outside the slab the double path falls back to the energies of a run
// without the membrane (flexible 1-2/1-3 terms, so that the bulk baseline is the lone-atom
// value).
TEST(MembraneBothPaths, SameEnergiesAtEveryDepth) {
    for (int born : {1, 2})
        for (int vz : {1, 2, 3})
            for (int sasa : {2, 3}) {
                SCOPED_TRACE("born " + std::to_string(born) + " v(z) " + std::to_string(vz) +
                             " sasa " + std::to_string(sasa));
                gbtest::system y;
                build(y, {born, vz, sasa, 1}, 1e20, 1000.0, true);
                state &s = y.s;
                // steepnesses signed so that every depth function reaches its bulk value
                if (born == 1) {
                    s.gamma_born = 3.0;
                    s.gamma_born2 = 2.0;
                }
                double shifted = 0.0;
                for (double depth = 0.0; depth <= 60.0; depth += 7.5) {
                    for (int i = 0; i < s.natoms; i++)
                        s.atoms[i].x[2] += depth - shifted;
                    shifted = depth;
                    s.use_SSE = 1;
                    calc_all_energies(&s);
                    const double packed = s.EGB, packed_sasa = s.ESASA;
                    s.use_SSE = 0;
                    calc_all_energies(&s);
                    EXPECT_NEAR(s.EGB, packed, 2e-6 * std::fabs(packed)) << depth;
                    double plain = 0.0, insertion = 0.0, slope;
                    for (int i = 0; i < s.natoms; i++) {
                        if (s.atoms[i].qb != 0.0) plain += get_E_sasa(&s.atoms[i], s.r_probe);
                        insertion += calc_atom_Ez_membrane_dbl(s.atoms[i].x[2], &s, &slope);
                    }
                    const double expected = 12.566370614359172 * s.sigma * plain + insertion;
                    EXPECT_NEAR(packed_sasa, expected, 2e-6 * std::fabs(expected) + 1e-6) << depth;
                    if (depth == 60.0) {
                        const double dbl_sasa = s.ESASA, dbl_egb = s.EGB;
                        s.use_gb_membrane = 0;
                        calc_all_energies(&s);
                        EXPECT_NEAR(dbl_egb, s.EGB, 1e-9 * std::fabs(s.EGB));
                        EXPECT_NEAR(dbl_sasa, s.ESASA, 1e-9 * s.ESASA);
                        s.use_gb_membrane = 1;
                    }
                }
            }
}

// On the double path too, the move energies with the membrane equal the difference of two full
// recomputes (no cut-off, every residue near the move), and accepted and rejected trials keep
// the running totals equal to a recompute.
TEST(MembraneBothPaths, DoublePathMovesMatchFullRecomputes) {
    for (const modes &m : move_modes) {
        SCOPED_TRACE(trace(m));
        gbtest::system y;
        build(y, m, 1e20, 1000.0);
        state &s = y.s;
        s.use_SSE = 0;
        calc_all_energies(&s);
        copy_state_new_to_old(&s);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        for (int t = 0; t < 100; t++) {
            trial tr = random_trial(y, rng, true, 3.0);
            calc_segment_dE(tr.first, tr.last, &s, tr.with_internal);
            if (U(rng) < 0.5) {
                update_state_E(&s);
                copy_new_to_old_segment(tr.first, tr.last, &s, tr.with_internal);
            } else {
                copy_old_to_new_segment(tr.first, tr.last, &s, tr.with_internal);
            }
            const double Etotal = s.Etotal, EGB = s.EGB, ESASA = s.ESASA;
            calc_all_energies(&s);
            ASSERT_NEAR(Etotal, s.Etotal, 1e-8 * std::fabs(s.Etotal)) << "trial " << t;
            EXPECT_NEAR(EGB, s.EGB, 1e-8 * std::fabs(s.EGB)) << "trial " << t;
            EXPECT_NEAR(ESASA, s.ESASA, 1e-8 * std::fabs(s.ESASA) + 1e-10) << "trial " << t;
            copy_state_new_to_old(&s);
        }
    }
}

} // namespace

namespace {

// The membrane settings and the energies of membrane_reference.py for the reference system.
struct membrane_reference {
    double L = 0, sigma_membrane = 0, gamma_sasa = 0, gamma_vz = 0, gamma_born[3] = {};
    struct row {
        int born, vz, sasa, flex, united;
        double dz, EGB, ESASA;
    };
    std::vector<row> rows;
};

membrane_reference read_membrane_reference() {
    membrane_reference m;
    std::ifstream in(std::string(ZELKO_SOURCE_DIR) + "/tests/energy/data/membrane_reference.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "membrane") {
            ls >> m.L >> m.sigma_membrane >> m.gamma_sasa >> m.gamma_vz >> m.gamma_born[1] >>
                m.gamma_born[2];
        } else if (key == "row") {
            membrane_reference::row r;
            ls >> r.born >> r.vz >> r.sasa >> r.flex >> r.united >> r.dz >> r.EGB >> r.ESASA;
            m.rows.push_back(r);
        }
    }
    return m;
}

// The reference system shifted by dz along z into the membrane of one row, with its pair list,
// on the double path. A positive rc replaces the reference cut-off; far_shift moves the rigid
// molecule along x before the list is built.
void build_shifted(gbtest::system &y, const membrane_reference &m, const membrane_reference::row &r,
                   double rc = 0.0, double far_shift = 0.0) {
    gbtest::build_reference(y, gbtest::read_reference(gbtest::reference_path()), r.united, r.flex);
    state &s = y.s;
    for (int i = 0; i < s.natoms; i++)
        s.atoms[i].x[2] = s.atoms[i].x_old[2] = s.atoms[i].x[2] + r.dz;
    s.use_gb_membrane = 1;
    s.born_mode = r.born;
    s.vz_mode = r.vz;
    s.sasa_mode = r.sasa;
    s.L = m.L;
    s.sigma_membrane = m.sigma_membrane;
    s.gamma_born = s.gamma_born2 = m.gamma_born[r.born];
    s.gamma_sasa = m.gamma_sasa;
    s.gamma_vz = m.gamma_vz;
    FILE *quiet = tmpfile();
    logfile = quiet;
    init_gb_membrane(&s);
    logfile = nullptr;
    fclose(quiet);
    if (rc > 0.0) tiny::set_cutoff_record(s, rc, 1.0, 1.0, 1);
    mol &rigid = y.mols[2];
    EXPECT_EQ(1, rigid.rigid);
    for (int i = 0; i < rigid.numatoms; i++)
        rigid.atoms[i].x[0] = rigid.atoms[i].x_old[0] = rigid.atoms[i].x[0] + far_shift;
    init_nb_lists(&s);
    s.use_SSE = 0;
}

std::string trace(const membrane_reference::row &r) {
    return "born " + std::to_string(r.born) + " v(z) " + std::to_string(r.vz) + " sasa " +
           std::to_string(r.sasa) + " flex " + std::to_string(r.flex) + " united " +
           std::to_string(r.united) + " dz " + std::to_string(r.dz);
}

// The double path's surface model in the membrane (each charged atom's surface estimate from its
// Born radius without the membrane, times a tension set by its depth; "sasa_mode" 0 taken as 1)
// and its polarisation energy with the depth baselines and volumes, against membrane_reference.py
// for the reference system inside, across and beyond the slab.
TEST(MembraneDoublePath, EnergiesEqualIndependentScript) {
    const membrane_reference m = read_membrane_reference();
    ASSERT_EQ(7u, m.rows.size());
    for (const auto &r : m.rows) {
        SCOPED_TRACE(trace(r));
        gbtest::system y;
        build_shifted(y, m, r);
        calc_all_energies(&y.s);
        EXPECT_NEAR(r.ESASA, y.s.ESASA, 1e-10 * std::fabs(r.ESASA));
        EXPECT_NEAR(r.EGB, y.s.EGB, 1e-10 * std::fabs(r.EGB));
        double sum = 0.0;
        for (int i = 0; i < y.s.natoms; i++)
            if (y.atoms[i].qb != 0.0) sum += y.atoms[i].esasa;
        EXPECT_NEAR(y.s.ESASA, sum, 1e-12 * std::fabs(sum));
    }
}

// Accepted and rejected moves on the double path in the membrane, with a cut-off that entries
// cross and a rigid molecule too far away to have any pair entry: after every move each atom's
// radii in and without the membrane, depth terms and surface terms equal those of a full
// recompute, and so do the running surface, Coulomb and Lennard-Jones totals.
TEST(MembraneDoublePath, MovesKeepEveryAtomAsTheFullRecompute) {
    const membrane_reference m = read_membrane_reference();
    for (const auto &r : m.rows) {
        SCOPED_TRACE(trace(r));
        gbtest::system y;
        state &s = y.s;
        // the rigid three-atom molecule far out along x, beyond the reach of the pair list
        build_shifted(y, m, r, 6.0, 60.0);
        const mol &far = y.mols[2];
        ASSERT_EQ(0, far.res->nenb);
        calc_all_energies(&s);
        copy_state_new_to_old(&s);
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        int far_moves = 0;
        for (int t = 0; t < 120; t++) {
            gbtest::trial tr = gbtest::random_trial(y, rng, true, 1.5);
            far_moves += tr.first == far.res;
            calc_segment_dE(tr.first, tr.last, &s, tr.with_internal);
            if (U(rng) < 0.5) {
                update_state_E(&s);
                copy_new_to_old_segment(tr.first, tr.last, &s, tr.with_internal);
            } else {
                copy_old_to_new_segment(tr.first, tr.last, &s, tr.with_internal);
            }
            std::vector<std::array<double, 8>> running(s.natoms);
            for (int i = 0; i < s.natoms; i++) {
                const atom &a = s.atoms[i];
                running[i] = {a.rbinv, a.rb, a.rbinv_bulk, a.gm, a.fz, a.vol, a.sasa, a.esasa};
            }
            const double totals[] = {s.ESASA, s.Ecoul, s.Evdw};
            calc_all_energies(&s);
            for (int i = 0; i < s.natoms; i++) {
                const atom &a = s.atoms[i];
                const std::array<double, 8> full = {a.rbinv, a.rb,  a.rbinv_bulk, a.gm,
                                                    a.fz,    a.vol, a.sasa,       a.esasa};
                const int n = a.qb != 0.0 ? 8 : 6; // surface terms of charged atoms only
                for (int k = 0; k < n; k++)
                    ASSERT_NEAR(full[k], running[i][k], 1e-10 * std::max(1.0, std::fabs(full[k])))
                        << "trial " << t << " atom " << i << " quantity " << k;
            }
            const double now[] = {s.ESASA, s.Ecoul, s.Evdw};
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(now[k], totals[k], 1e-9 * std::max(1.0, std::fabs(now[k])))
                    << "trial " << t << " total " << k;
            copy_state_new_to_old(&s);
        }
        EXPECT_GT(far_moves, 10);
    }
}

// The single-precision form of the double path's surface model, fed with the bulk inverse
// radii of a double-precision recompute, gives the double form's surface energies to
// single-precision rounding; per residue it gives the change of a shift along z.
TEST(MembraneDoublePath, SinglePrecisionFormEqualsTheDoubleForm) {
    const membrane_reference m = read_membrane_reference();
    for (const auto &r : m.rows) {
        SCOPED_TRACE(trace(r));
        gbtest::system y;
        state &s = y.s;
        build_shifted(y, m, r);
        build_res_nb123_sse(&s);
        init_constants_sse(&s);
        calc_all_energies(&s);
        const double ESASA = s.ESASA;
        // Rounding scales with the size of the tension's two terms, which cancel where it
        // changes sign.
        const double tension = std::fabs(s.sigma) + std::fabs(s.sigma_membrane);
        double scale = 0.0;
        std::vector<double> sasa(s.natoms), esasa(s.natoms);
        for (int i = 0; i < s.natoms; i++) {
            atom &a = s.atoms[i];
            sasa[i] = a.sasa;
            esasa[i] = a.esasa;
            if (a.qb != 0.0) scale += tension * a.sasa;
            a.rbinvf = static_cast<float>(a.rbinv_bulk);
            a.sasa = a.esasa = 0.0;
        }
        init_gb_membrane_Esasa_SSE(&s);
        calc_all_esasa_SSE_membrane(&s);
        EXPECT_NEAR(ESASA, s.ESASA, 2e-6 * scale);
        for (int i = 0; i < s.natoms; i++) {
            atom &a = s.atoms[i];
            if (a.qb == 0.0) continue;
            EXPECT_NEAR(sasa[i], a.sasa, 2e-6 * sasa[i]) << i;
            EXPECT_NEAR(esasa[i], a.esasa, 2e-6 * tension * sasa[i]) << i;
            a.esasa_old = a.esasa;
        }
        // every atom 0.8 A further up: the bulk radii stay, the depths change
        for (int i = 0; i < s.natoms; i++) {
            atom &a = s.atoms[i];
            a.x[2] += 0.8;
            calc_atom_gm_fz_vol(&a, s.born_mode, s.vz_mode, s.gcenter, s.gcenter2, s.L,
                                s.gamma_born, s.gamma_born2, s.gamma_vz);
        }
        double d = 0.0;
        for (int k = 0; k < s.nres; k++)
            calc_res_esasa_SSE_membrane(&s.res[k], &d, &s);
        calc_all_energies(&s);
        EXPECT_GT(std::fabs(s.ESASA - ESASA), 1e-3 * scale);
        EXPECT_NEAR(s.ESASA - ESASA, d, 4e-6 * scale);
    }
}

// A Monte Carlo run of the example peptide on the double path in the membrane, for each
// surface mode: the periodic consistency checks, whose bounds here make any drift of the
// energies or Born radii end the run or write a line to errors_E.dat, stay clean, and the
// running totals equal a full recompute at the end.
TEST(MembraneDoublePath, MonteCarloConsistencyChecksPass) {
    if (testsupport::read_file(mctest::source_path("data/oplsaa_forcefield.dat")).empty())
        GTEST_SKIP() << "data files not present";
    const int modes[][2] = {{2, 2}, {1, 1}, {3, 3}, {2, 0}}; // v(z), sasa
    for (const auto &md : modes) {
        SCOPED_TRACE("v(z) " + std::to_string(md[0]) + " sasa " + std::to_string(md[1]));
        auto y = mctest::build(example_peptide(
            peptide_control(0, "800", "200") + mctest::control_line("gb_cutoff [A]", "100") +
            mctest::control_line("v(z)_mode [1=linear 2=gauss 3=exp]", std::to_string(md[0])) +
            mctest::control_line("sasa_mode [0,1=v(z) 2=gauss 3=exp]", std::to_string(md[1]))));
        state *s = y->s;
        ASSERT_EQ(0, s->use_SSE);
        ASSERT_EQ(md[1], s->sasa_mode);
        init_gb(s);
        init_gb_membrane(s);
        // A failed check ends the process; a drift of the surface term writes a line.
        s->tol_E_flag = 1e-6;
        s->tol_rb_flag = 1e-9;
        s->tol_E_sasa_membrane = 1e-6;
        print_err_init("errors_E.dat", s);
        s->time_run_start = run_clock::now();
        monte_carlo(s);
        expect_consistent_membrane_run(s, 0.0, 1e-7);
    }
}

} // namespace
