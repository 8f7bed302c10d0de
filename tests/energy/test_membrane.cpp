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

// The example peptide in Monte Carlo on the packed path in the membrane: the run reaches
// max_steps with the periodic consistency checks writing no error, and its running totals agree
// with a full recompute.
TEST(MembranePeptideExample, MonteCarloRunKeepsTotalsConsistent) {
    const std::string ex = mctest::source_path("examples/peptide_mc/");
    if (testsupport::read_file(mctest::source_path("data/oplsaa_forcefield.dat")).empty())
        GTEST_SKIP() << "data files not present";
    mctest::layout sp;
    sp.control_text =
        peptide_control(1, "2000", "500") + mctest::control_line("gb_cutoff [A]", "100");
    sp.sequence = testsupport::read_file(ex + "sequence.txt");
    sp.db = "data/zelko_protein_database.dat";
    sp.ff = "data/oplsaa_forcefield.dat";
    auto y = mctest::build(sp);
    state *s = y->s;
    ASSERT_EQ(1, s->use_gb_membrane);
    ASSERT_EQ(6.0, s->L);
    run_packed_gb_monte_carlo(s);
    ASSERT_EQ(s->max_steps, s->step);
    int partial = 0;
    for (int i = 0; i < s->natoms; i++)
        partial += s->atoms[i].fz > 0.01 && s->atoms[i].fz < 0.99;
    EXPECT_GT(partial, 0);
    const double running[] = {s->Etotal, s->EGB, s->ESASA, s->Ecoul, s->Evdw};
    calc_all_energies(s);
    const double full[] = {s->Etotal, s->EGB, s->ESASA, s->Ecoul, s->Evdw};
    for (int k = 0; k < 5; k++)
        EXPECT_NEAR(full[k], running[k], 1e-3) << k;
    fflush(s->file_errors_E);
    const std::string errors = testsupport::read_file("errors_E.dat");
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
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
// recomputes give the same polarisation and surface energies up to single-precision rounding
// (every atom charged, so both paths count the same descreeners). Far outside the slab both
// fall back to the energies of a run without the membrane (flexible 1-2/1-3 terms, so that the
// bulk baseline is the lone-atom value).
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
                    EXPECT_NEAR(s.ESASA, packed_sasa, 2e-6 * std::fabs(packed_sasa) + 1e-6)
                        << depth;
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
