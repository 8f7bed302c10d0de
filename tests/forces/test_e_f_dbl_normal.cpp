#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "force_system.h"
#include "mc/mc_system.h"
#include "model/zmatrix.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/nblist.h"
#include "model/restraints.h"

namespace {

struct scenario {
    const char *name;
    int kind; // 0 open peptide, 1 water box, 2 water box with a chain across a face
};

const scenario scenarios[] = {
    {"open peptide and template molecule, no cut-off", 0},
    {"periodic TIP3P box, cut-off 6.5 with 2 A feathering", 1},
    {"periodic TIP3P box with a chain across the box face", 2},
};

void make(forcetest::system &y, int kind, unsigned seed) {
    std::mt19937 rng(seed);
    if (kind == 0)
        forcetest::make_peptide(y, rng);
    else
        forcetest::make_water_box(y, rng, 3, 8.0, 6.5, 2.0, 1.0, kind == 2);
}

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

void evaluate(state &s) {
    zero_energy(&s);
    e_f_dbl_normal(&s);
}

// Central differences of calc_all_energies' Epot.
std::vector<double> fd_forces(state &s, double delta) {
    std::vector<double> F(3 * s.natoms);
    for (int i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++) {
            double &x = s.atoms[i].x[k];
            const double x_saved = x;
            x = x_saved + delta;
            calc_all_energies(&s);
            const double Ep = s.Epot;
            x = x_saved - delta;
            calc_all_energies(&s);
            const double Em = s.Epot;
            x = x_saved;
            F[3 * i + k] = -(Ep - Em) / (2.0 * delta);
        }
    return F;
}

// Residue pairs whose reference atoms lie in the feathering zone (minimum image).
int pairs_in_switch_zone(const state &s) {
    int n = 0;
    for (int i = 0; i < s.nres; i++)
        for (int j = i + 1; j < s.nres; j++) {
            double r2 = 0.0;
            for (int k = 0; k < 3; k++) {
                double d = s.res[i].ref->x[k] - s.res[j].ref->x[k];
                if (s.use_pbc) d -= 2.0 * s.half_box[k] * std::round(d / (2.0 * s.half_box[k]));
                r2 += d * d;
            }
            n += r2 > s.cutoff_rec.r2_inner && r2 < s.cutoff_rec.r2_cut;
        }
    return n;
}

std::vector<double> forces_of(const state &s) {
    std::vector<double> f;
    for (int i = 0; i < s.natoms; i++)
        f.insert(f.end(), s.atoms[i].f, s.atoms[i].f + 3);
    return f;
}

// Forces are the negative gradient of the energies of calc_all_energies, switch included, and
// the driver's energy terms equal that recompute, on one and on four threads.
TEST(EFDblNormal, ForcesAreNegativeGradientAndEnergiesMatchFullRecompute) {
    thread_count_guard guard;
    for (const auto &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        for (int nt : {1, 4}) {
            SCOPED_TRACE(nt);
            numthreads = nt;
            forcetest::system y;
            make(y, sc.kind, 77);
            state &s = y.s;
            forcetest::prepare(y);
            if (sc.kind != 0) {
                ASSERT_GT(pairs_in_switch_zone(s), 5);
            }
            evaluate(s);
            const std::vector<double> f = forces_of(s);
            const double Ebond = s.Ebond, Eangle = s.Eangle, Edih = s.Edihedral, Ecoul = s.Ecoul,
                         Evdw = s.Evdw, ESS = s.ESS, ESXc = s.ESXcoul, ESXv = s.ESXvdw,
                         Epot = s.Epot;
            EXPECT_NEAR(s.E_inter + s.E_intra, Ecoul + Evdw, 1e-9 * (1 + std::fabs(Ecoul)));
            EXPECT_DOUBLE_EQ(s.ESX, ESXc + ESXv);

            calc_all_energies(&s);
            const double tol = 1e-9 * (1.0 + std::fabs(s.Epot));
            EXPECT_NEAR(Ebond, s.Ebond, tol);
            EXPECT_NEAR(Eangle, s.Eangle, tol);
            EXPECT_NEAR(Edih, s.Edihedral, tol);
            // The Monte Carlo recompute files every pair under Ecoul and Evdw (a water pair's
            // whole energy under Ecoul); the driver keeps water terms apart.
            EXPECT_NEAR(Ecoul + ESXc + ESS, s.Ecoul, tol);
            EXPECT_NEAR(Evdw + ESXv, s.Evdw, tol);
            EXPECT_NEAR(Epot, s.Epot, tol);
            if (sc.kind == 1) {
                EXPECT_NE(ESS, 0.0);
            }
            if (sc.kind == 2) {
                EXPECT_NE(ESXc, 0.0);
            }

            const std::vector<double> fd = fd_forces(s, 1e-5);
            double worst = 0.0;
            for (size_t i = 0; i < f.size(); i++) {
                const double err = std::fabs(f[i] - fd[i]) / std::max(1.0, std::fabs(fd[i]));
                worst = std::max(worst, err);
                ASSERT_NEAR(f[i], fd[i], 2e-6 * std::max(1.0, std::fabs(fd[i])))
                    << "atom " << i / 3 << " component " << i % 3;
            }
            RecordProperty(std::string(sc.name) + " worst relative error", std::to_string(worst));
        }
    }
}

// For a given thread count the forces do not depend on which thread ran which block (fixed
// summation order of the per-thread arrays), so repeated evaluations agree bit for bit; across
// thread counts, and for energies, they agree up to rounding. A second call on unchanged positions
// sets, not accumulates.
TEST(EFDblNormal, ThreadCountsAndRepeatedCalls) {
    thread_count_guard guard;
    for (const auto &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        std::vector<double> f1;
        double E1 = 0;
        for (int nt : {1, 4}) {
            numthreads = nt;
            forcetest::system y;
            make(y, sc.kind, 5);
            forcetest::prepare(y);
            evaluate(y.s);
            const std::vector<double> a = forces_of(y.s);
            const double Ea = y.s.Epot;
            evaluate(y.s);
            EXPECT_EQ(a, forces_of(y.s));
            // the runtime's reduction of energy sums has no fixed order
            EXPECT_NEAR(Ea, y.s.Epot, 1e-12 * std::fabs(Ea));
            if (nt == 1) {
                f1 = a;
                E1 = Ea;
                continue;
            }
            EXPECT_NEAR(Ea, E1, 1e-10 * std::fabs(E1));
            for (size_t i = 0; i < a.size(); i++)
                ASSERT_NEAR(a[i], f1[i], 1e-10 * std::max(1.0, std::fabs(f1[i])));
        }
    }
}

// A restrained atom gets -2k(x - x0) on top of its other forces, and E_rst the restraint energy.
TEST(EFDblNormal, PositionRestraintsAddAfterTheSum) {
    thread_count_guard guard;
    numthreads = 2;
    forcetest::system y;
    make(y, 0, 9);
    forcetest::prepare(y);
    evaluate(y.s);
    const std::vector<double> free_f = forces_of(y.s);
    const double Epot_free = y.s.Epot;
    atom *a = &y.atoms[6];
    posres pr{a, {a->x[0] - 0.3, a->x[1] + 0.2, a->x[2]}, 7.0};
    y.s.posres = &pr;
    y.s.num_posres = 1;
    evaluate(y.s);
    const double d[3] = {0.3, -0.2, 0.0};
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(a->f[k], free_f[3 * 6 + k] - 2.0 * 7.0 * d[k], 1e-9);
    EXPECT_NEAR(y.s.E_rst, 7.0 * (0.09 + 0.04), 1e-12);
    EXPECT_EQ(y.s.E_posres, y.s.E_rst);
    EXPECT_NEAR(y.s.Epot, Epot_free + y.s.E_rst, 1e-9);
    y.s.posres = nullptr;
    y.s.num_posres = 0;
}

} // namespace

namespace {

// The displacement rule: a reference atom 0.98 A (0.49 of a 2 A skin) from its x0 asks for no
// rebuild, a little more does; after rebuilds along a random walk of the waters the driver's
// energy still equals the full recompute.
TEST(EFDblNormal, RebuildRuleKeepsListsValidAlongAWalk) {
    thread_count_guard guard;
    numthreads = 3;
    forcetest::system y;
    std::mt19937 rng(21);
    forcetest::make_water_box(y, rng, 3, 8.0, 5.5, 1.5, 2.0, true);
    state &s = y.s;
    s.skin_move2 = (0.49 * 2.0) * (0.49 * 2.0);
    FILE *saved = logfile;
    logfile = tmpfile();
    forcetest::prepare(y);
    atom *O = y.mols[3].atoms;
    const double x_saved = O->x[0];
    O->x0[0] = 0.0; // exact difference: 0.98 is 0.49 times 2 to the last bit
    O->x[0] = 0.98;
    check_nblist_md(&s);
    EXPECT_EQ(s.nupdates, 1);
    O->x[0] = 0.9801;
    check_nblist_md(&s);
    EXPECT_EQ(s.nupdates, 2);
    EXPECT_EQ(O->x0[0], O->x[0]);
    O->x[0] = x_saved;
    update_nblist_md(&s);
    std::normal_distribution<double> N(0.0, 0.12);
    for (int step = 0; step < 30; step++) {
        for (int m = 1; m < s.nmol; m++) {
            const double t[3] = {N(rng), N(rng), N(rng)};
            for (int i = 0; i < 3; i++)
                for (int k = 0; k < 3; k++)
                    y.mols[m].atoms[i].x[k] += t[k];
        }
        check_nblist_md(&s);
        zero_energy(&s);
        e_f_dbl_normal(&s);
        const double Epot = s.Epot;
        // the Monte Carlo pair list shares x0 and the update counter with the MD lists
        std::vector<double> x0(3 * s.natoms);
        for (int i = 0; i < s.natoms; i++)
            std::copy(s.atoms[i].x0, s.atoms[i].x0 + 3, &x0[3 * i]);
        const int32_t nupdates = s.nupdates;
        init_nb_lists(&s);
        calc_all_energies(&s);
        ASSERT_NEAR(Epot, s.Epot, 1e-9 * (1.0 + std::fabs(Epot))) << "step " << step;
        for (int i = 0; i < s.natoms; i++)
            std::copy(&x0[3 * i], &x0[3 * i] + 3, s.atoms[i].x0);
        s.nupdates = nupdates;
    }
    EXPECT_GT(s.nupdates, 4) << "the walk should have asked for rebuilds";
    fclose(logfile);
    logfile = saved;
}

} // namespace

namespace {

// Assembled from the residue database and force field as a run assembles them: a capped-free
// peptide in vacuum, and a peptide with 27 waters in a periodic box with a 2.5 A feathering zone.
// Bonds, angles and dihedrals that place atoms take their values from the internal coordinates,
// so each displaced position is turned back into internal coordinates before the recompute.
TEST(EFDblNormal, AssembledPeptidesForcesAreNegativeGradient) {
    thread_count_guard guard;
    struct row {
        const char *name;
        mctest::layout sp;
    };
    std::vector<row> rows(2);
    rows[0].name = "peptide ALA CYSH GLY ALA ALA, open";
    rows[0].sp.sequence = "ALA CYSH GLY ALA ALA";
    rows[1].name = "peptide and 27 waters, periodic 24 A box";
    rows[1].sp.pdb_chains = {"ALA CYSH GLY ALA"};
    rows[1].sp.nwater = 27;
    rows[1].sp.box_edge = 24;
    rows[1].sp.control = mctest::control_line("use_feather", "1") +
                         mctest::control_line("cutoff_feather_depth [A]", "2.5");
    for (auto &rw : rows) {
        SCOPED_TRACE(rw.name);
        numthreads = 4;
        auto y = mctest::build(rw.sp);
        state &s = *y->s;
        s.grid = static_cast<grid *>(calloc(1, sizeof(grid)));
        init_forces(&s);
        init_nb_lists(&s);
        init_nblist_md(&s);
        if (s.use_pbc) {
            EXPECT_EQ(s.use_grid, 1);
            EXPECT_EQ(s.cutoff_rec.use_feather, 1);
            EXPECT_GT(pairs_in_switch_zone(s), 5);
        }
        evaluate(s);
        EXPECT_GT(s.ndih, 20);
        EXPECT_NE(s.Edihedral, 0.0);
        if (s.use_pbc) {
            EXPECT_NE(s.ESXcoul, 0.0);
            EXPECT_NE(s.ESS, 0.0);
        }
        const std::vector<double> f = forces_of(s);
        const double Epot = s.Epot;
        calc_all_energies(&s);
        EXPECT_NEAR(Epot, s.Epot, 1e-9 * (1.0 + std::fabs(Epot)));
        std::vector<double> fd(3 * s.natoms);
        const double delta = 1e-5;
        for (int i = 0; i < s.natoms; i++)
            for (int k = 0; k < 3; k++) {
                double &x = s.atoms[i].x[k];
                const double saved = x;
                double E[2];
                for (int side = 0; side < 2; side++) {
                    x = saved + (side == 0 ? delta : -delta);
                    get_internals_from_cartesians_state(&s);
                    calc_all_energies(&s);
                    E[side] = s.Epot;
                }
                x = saved;
                fd[3 * i + k] = -(E[0] - E[1]) / (2.0 * delta);
            }
        get_internals_from_cartesians_state(&s);
        for (size_t i = 0; i < f.size(); i++)
            ASSERT_NEAR(f[i], fd[i], 2e-6 * std::max(1.0, std::fabs(fd[i])))
                << "atom " << i / 3 << " (" << s.atoms[i / 3].name << ") component " << i % 3;
        free(s.grid);
    }
}

} // namespace

namespace {

// The energies and forces of two water boxes with a chain across a face (one with the
// feathering zone, one without), as the scalar site-pair kernels computed them before the
// kernels were rewritten. The file was written by this test with ZELKO_RECORD_REFERENCE set,
// on the commit that still had the scalar kernels; later kernels must agree to rounding.
TEST(EFDblNormal, AgreesWithTheRecordedScalarKernelValues) {
    thread_count_guard guard;
    numthreads = 2;
    const std::string path =
        std::string(ZELKO_SOURCE_DIR) + "/tests/forces/data/water_box_forces_scalar.txt";
    const bool record = getenv("ZELKO_RECORD_REFERENCE") != nullptr;
    std::vector<double> recorded;
    if (!record) {
        FILE *f = fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr) << path;
        double v;
        while (fscanf(f, "%lf", &v) == 1)
            recorded.push_back(v);
        fclose(f);
    }
    std::vector<double> now;
    for (int use_feather : {1, 0}) {
        forcetest::system y;
        std::mt19937 rng(41);
        forcetest::make_water_box(y, rng, 4, 9.5, 6.0, 1.5, 1.5, true);
        tiny::set_cutoff_record(y.s, 6.0, 1.5, 1.5, use_feather);
        FILE *saved = logfile;
        logfile = tmpfile();
        forcetest::prepare(y);
        fclose(logfile);
        logfile = saved;
        evaluate(y.s);
        if (use_feather) {
            ASSERT_GT(pairs_in_switch_zone(y.s), 20);
        }
        for (double e : {y.s.ESS, y.s.ESXcoul, y.s.ESXvdw, y.s.Ecoul, y.s.Evdw, y.s.Epot})
            now.push_back(e);
        const std::vector<double> f = forces_of(y.s);
        now.insert(now.end(), f.begin(), f.end());
    }
    if (record) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        for (double v : now)
            fprintf(f, "%.17g\n", v);
        fclose(f);
        GTEST_SKIP() << "recorded " << now.size() << " values to " << path;
    }
    ASSERT_EQ(recorded.size(), now.size());
    double scale = 0.0;
    for (double v : recorded)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < now.size(); i++)
        ASSERT_NEAR(now[i], recorded[i], 1e-10 * std::max(std::fabs(recorded[i]), 1.0))
            << "value " << i << " (energies first, then the forces of each case)";
    EXPECT_GT(scale, 1.0);
}

} // namespace

namespace {

// Energy and forces of a TIP3P box summed directly over all water pairs, written apart from
// the kernels: nearest image of the O-O displacement, the same shift on all nine site pairs,
// O-O cut-off, with feathering the quintic switch of the whole pair and its force on the
// oxygens.
double direct_water_sum(const state &s, std::vector<double> &F) {
    const cutoff &c = s.cutoff_rec;
    F.assign(3 * s.natoms, 0.0);
    const double qq[3][3] = {{tip3p_qqOO, tip3p_qqOH, tip3p_qqOH},
                             {tip3p_qqOH, tip3p_qqHH, tip3p_qqHH},
                             {tip3p_qqOH, tip3p_qqHH, tip3p_qqHH}};
    double E = 0.0;
    for (int a = 0; a < s.nmol; a++)
        for (int b = a + 1; b < s.nmol; b++) {
            const atom *A = s.mol[a].atoms, *B = s.mol[b].atoms;
            double sh[3], R[3], r2 = 0.0;
            for (int k = 0; k < 3; k++) {
                const double d = A[0].x[k] - B[0].x[k], L = s.half_box[k];
                sh[k] = d > L ? -2.0 * L : (d < -L ? 2.0 * L : 0.0);
                R[k] = d + sh[k];
                r2 += R[k] * R[k];
            }
            if (r2 >= c.r2_cut) continue;
            const double r = std::sqrt(r2);
            double S = 1.0, dSdr = 0.0;
            if (c.use_feather == 1 && r > c.r_inner) {
                const double x = (r - c.r_inner) / (c.r_cut - c.r_inner);
                S = 1.0 - 10.0 * std::pow(x, 3) + 15.0 * std::pow(x, 4) - 6.0 * std::pow(x, 5);
                dSdr = (-30.0 * x * x + 60.0 * std::pow(x, 3) - 30.0 * std::pow(x, 4)) /
                       (c.r_cut - c.r_inner);
            }
            double Epair = 0.0;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) {
                    double d[3], q2 = 0.0;
                    for (int k = 0; k < 3; k++) {
                        d[k] = A[i].x[k] - B[j].x[k] + sh[k];
                        q2 += d[k] * d[k];
                    }
                    const double rij = std::sqrt(q2);
                    double e = qq[i][j] / rij, dedr = -qq[i][j] / q2;
                    if (i == 0 && j == 0) {
                        e += tip3p_AOO / std::pow(rij, 12) - tip3p_COO / std::pow(rij, 6);
                        dedr += -12.0 * tip3p_AOO / std::pow(rij, 13) +
                                6.0 * tip3p_COO / std::pow(rij, 7);
                    }
                    Epair += e;
                    for (int k = 0; k < 3; k++) {
                        const double f = -S * dedr * d[k] / rij;
                        F[3 * (A - s.atoms + i) + k] += f;
                        F[3 * (B - s.atoms + j) + k] -= f;
                    }
                }
            for (int k = 0; k < 3; k++) {
                const double f = -Epair * dSdr * R[k] / r;
                F[3 * (A - s.atoms) + k] += f;
                F[3 * (B - s.atoms) + k] -= f;
            }
            E += S * Epair;
        }
    return E;
}

// A box of 512 waters with a 10 A cut-off and 2 A skin: every water owns about 120 list
// entries, of which about 70 pass the O-O test, so the four-pair groups, their remainders and
// the batches of the O-O test all occur. Energy and forces equal the direct pair sum, with
// and without the feathering zone, on one and on three threads.
TEST(EFDblNormal, WaterBoxEqualsDirectPairSum) {
    thread_count_guard guard;
    for (int use_feather : {1, 0})
        for (int nt : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "use_feather " << use_feather << ", threads " << nt);
            numthreads = nt;
            forcetest::system y;
            std::mt19937 rng(8);
            forcetest::make_water_box(y, rng, 8, 12.4, 10.0, 1.5, 2.0, false);
            tiny::set_cutoff_record(y.s, 10.0, 1.5, 2.0, use_feather);
            FILE *saved = logfile;
            logfile = tmpfile();
            forcetest::prepare(y);
            fclose(logfile);
            logfile = saved;
            int most = 0;
            for (int i = 0; i < y.s.nres; i++)
                most = std::max(most, y.residues[i].nresnb_tip3p_skin);
            EXPECT_GT(most, 150);
            if (use_feather) {
                EXPECT_GT(pairs_in_switch_zone(y.s), 1000);
            }
            evaluate(y.s);
            std::vector<double> F;
            const double E = direct_water_sum(y.s, F);
            EXPECT_NEAR(y.s.ESS, E, 1e-10 * std::fabs(E));
            EXPECT_EQ(y.s.Epot, y.s.Ecut + y.s.ESS);
            const std::vector<double> f = forces_of(y.s);
            for (size_t i = 0; i < f.size(); i++)
                ASSERT_NEAR(f[i], F[i], 1e-9 * std::max(1.0, std::fabs(F[i])))
                    << "atom " << i / 3 << " component " << i % 3;
        }
}

} // namespace
