// The small operations under the dihedral, hydrogen-bond, relaxation, profile and distribution
// commands, on hand-made values: dihedral classes, the hydrogen-bond test, Legendre
// autocorrelations of vectors, folding into and unfolding across a periodic box, shell volumes
// and dipole cosines, and the free-energy profile with its convergence table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/dihpop.h"
#include "analysis/free_energy.h"
#include "analysis/hbond.h"
#include "analysis/membrane_area.h"
#include "analysis/potential.h"
#include "analysis/rdf.h"
#include "analysis/relaxation.h"
#include "test_support.h"

namespace {

constexpr double DEG = M_PI / 180.0;

TEST(DihedralClasses, BoundariesAndWholeTurns) {
    struct Case {
        double deg;
        int cls; // 0 G+, 1 trans, 2 G-
    } cases[] = {{119.999, 0}, {120.0, 1}, {240.0, 1}, {240.001, 2}, {-10.0, 2},
                 {370.0, 0},   {0.0, 0},   {180.0, 1}, {359.9, 2},   {-250.0, 0}};
    for (const Case &c : cases) {
        dih_pop p = {};
        add_dih_pop(&p, c.deg * DEG);
        EXPECT_EQ(1, p.total) << c.deg;
        EXPECT_EQ((std::vector<int>{c.cls == 0, c.cls == 1, c.cls == 2}),
                  (std::vector<int>{p.gplus, p.trans, p.gminus}))
            << c.deg;
    }
}

atom at(double x, double y, double z) {
    atom a{};
    a.x[0] = x;
    a.x[1] = y;
    a.x[2] = z;
    return a;
}

TEST(HydrogenBondTest, DistanceDecidesUnlessOnOneRay) {
    const atom O = at(0, 0, 0);
    struct Case {
        atom C, H;
        int bonded;
        const char *what;
    } cases[] = {
        {at(-1.23, 0, 0), at(0, 4.49, 0), 1, "4.49 A at 90 degrees"},
        {at(-1.23, 0, 0), at(0, 4.5, 0), 0, "4.5 A"},
        {at(-1.23, 0, 0), at(4.49, 0, 0), 1, "straight C=O...H"},
        {at(-1.23, 0, 0), at(-3.0, 0, 0), 0, "C and H on one ray from O"},
        {at(-1.23, 0, 0), at(-3.0, 0.001, 0), 1, "just off the ray"},
        {at(0, 0, 0), at(2.0, 0, 0), 0, "C on O: no angle"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bonded, hbonded(&c.C, &O, &c.H)) << c.what;
}

TEST(LegendreAutocorrelation, PolynomialsAndVectorsTurningInAPlane) {
    // Tabulated values at x = 0.5, and P_l(1) = 1.
    const double at_half[6] = {1.0, 0.5, -0.125, -0.4375, -0.2890625, 0.08984375};
    for (int l = 0; l <= 5; l++) {
        EXPECT_NEAR(at_half[l], Legendre(0.5, l), 1e-15) << l;
        EXPECT_NEAR(1.0, Legendre(1.0, l), 1e-15) << l;
    }
    EXPECT_EXIT(Legendre(0.5, 6), ::testing::ExitedWithCode(1), "order 6 not supported");

    // A vector of changing length turning by 25 degrees per step in the xy plane: the angle at
    // lag w is 25 w whatever the origin.
    const int n = 30, m = 24;
    std::vector<double> v;
    for (int t = 0; t < n; t++) {
        const double r = 1.0 + 0.1 * t;
        v.insert(v.end(), {r * std::cos(25.0 * t * DEG), r * std::sin(25.0 * t * DEG), 0.0});
    }
    for (int order : {1, 2, 3}) {
        double *acf = nullptr;
        calc_acf_vec(v.data(), n, order, &acf, m);
        ASSERT_NE(nullptr, acf);
        for (int w = 0; w < m; w++)
            EXPECT_NEAR(Legendre(std::cos(25.0 * w * DEG), order), acf[w], 1e-12)
                << "order " << order << " lag " << w;
        free(acf);
    }
    double *none = reinterpret_cast<double *>(&none);
    calc_acf_vec(v.data(), n, 2, &none, 0);
    EXPECT_EQ(nullptr, none);
}

TEST(PeriodicBox, FoldingAndUnfolding) {
    const double h[3] = {10.0, 10.0, 5.0}, centre[3] = {0.0, 0.0, 1.0};
    double x[3] = {25.0, -12.0, 6.0};
    wrap_pbc_vector(x, h, centre);
    EXPECT_EQ((std::vector<double>{5.0, 8.0, 6.0}), (std::vector<double>{x[0], x[1], x[2]}))
        << "6 lies on the upper face in z and stays";
    double far[3] = {1e7 + 3.0, -1e9, 0.0};
    wrap_pbc_vector(far, h, centre);
    for (int k = 0; k < 3; k++) {
        EXPECT_LE(far[k], centre[k] + h[k]);
        EXPECT_GE(far[k], centre[k] - h[k]);
    }
    EXPECT_NEAR(3.0, far[0], 1e-6);

    // A path that leaves through the face at x = 10 and re-enters at -10.
    const double prev[3] = {9.5, 0.0, 0.0};
    double p[3] = {-9.7, 4.0, 0.0};
    unfold_pbc_position(prev, p, h);
    EXPECT_NEAR(10.3, p[0], 1e-12);
    EXPECT_EQ(4.0, p[1]);
    double d[3] = {-15.0, 21.0, 2.0};
    unfold_pbc_dx(h, d);
    EXPECT_EQ((std::vector<double>{5.0, 1.0, 2.0}), (std::vector<double>{d[0], d[1], d[2]}));
    // Without a box (half edges 0) nothing is unfolded, and nothing loops.
    const double none[3] = {0.0, 0.0, 0.0};
    double q[3] = {50.0, -50.0, 3.0};
    unfold_pbc_position(prev, q, none);
    EXPECT_EQ((std::vector<double>{50.0, -50.0, 3.0}), (std::vector<double>{q[0], q[1], q[2]}));
}

TEST(ShellsAndDipoles, VolumesAndCosines) {
    EXPECT_NEAR(4.0 / 3.0 * M_PI, calc_vol_shell(0.0, 1.0), 1e-15);
    EXPECT_NEAR(4.0 / 3.0 * M_PI * (27.0 - 8.0), calc_vol_shell(2.0, 1.0), 1e-12);
    const double a[3] = {1, 0, 0}, b[3] = {3, 3, 0}, zero[3] = {0, 0, 0}, c[3] = {-2, 0, 0};
    EXPECT_NEAR(std::sqrt(0.5), get_cos_angle(a, b), 1e-15);
    EXPECT_EQ(-1.0, get_cos_angle(a, c));
    EXPECT_EQ(0.0, get_cos_angle(a, zero)) << "no direction: no contribution";
}

// A series of n samples with the given values (cycled) and energies.
dg_series make_series(int n, const std::vector<double> &values, double energy) {
    dg_series s = {};
    s.samples = static_cast<dg_sample *>(calloc(size_t(n), sizeof(dg_sample)));
    for (int i = 0; i < n; i++)
        s.samples[i] = dg_sample{values[size_t(i) % values.size()], energy + i % 3, 10 * i};
    s.n = n;
    return s;
}

TEST(FreeEnergyProfile, ConvergenceBlocksAndSeriesSpread) {
    const std::string dir = testsupport::make_temp_dir();
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.c_str()));
    // Series 0: 150 samples, values 0.5 and 1.5 alternating. Series 1: 250 samples, 0.5, 1.5,
    // 2.5 cycling. Bins of 1 from 0 to 4: the last stays empty.
    dg_series s[2] = {make_series(150, {0.5, 1.5}, -10.0),
                      make_series(250, {0.5, 1.5, 2.5}, -20.0)};
    const double T = 300.0;
    calc_spread_hist_and_DG(s, 2, 0.0, 4.0, 1.0, "sigma.dat", "dg.dat", T);

    const std::vector<std::string> sigma =
        testsupport::lines_of(testsupport::read_file("sigma.dat"));
    ASSERT_EQ(4u, sigma.size()) << "blocks from samples 0, 100 and 200 of the longer series";
    EXPECT_EQ("   MCstep            sigma      0.00      1.00      2.00      3.00", sigma[0]);
    // Pooled counts: bin 0: 75 + 84, bin 1: 75 + 83, bin 2: 83, bin 3: 0 of 400.
    const double N = 400, n0 = 159, n1 = 158, n2 = 83;
    const std::vector<double> last = testsupport::numbers(sigma[3]);
    ASSERT_EQ(6u, last.size());
    EXPECT_EQ(2000.0, last[0]);
    EXPECT_EQ(0.0, last[1]) << "the last block holds every sample";
    EXPECT_NEAR(n0 / N, last[2], 1e-5);
    EXPECT_NEAR(n1 / N, last[3], 1e-5);
    EXPECT_NEAR(n2 / N, last[4], 1e-5);
    EXPECT_EQ(0.0, last[5]);
    // The first block: samples 0 to 99 of both series.
    const std::vector<double> first = testsupport::numbers(sigma[1]);
    EXPECT_NEAR(84.0 / 200, first[2], 1e-5);
    EXPECT_NEAR(33.0 / 200, first[4], 1e-5);

    const std::vector<std::string> dg = testsupport::lines_of(testsupport::read_file("dg.dat"));
    ASSERT_EQ(5u, dg.size());
    EXPECT_NE(std::string::npos, dg[0].find("n=400"));
    const double kT = 0.00198717 * T;
    const std::vector<double> b1 = testsupport::numbers(dg[2]), b2 = testsupport::numbers(dg[3]);
    ASSERT_EQ(9u, b1.size()) << dg[2];
    EXPECT_NEAR(kT * std::log(n0 / n1), b1[2], 1e-4) << "G relative to the fullest bin";
    // Bin 1 in each series: 75/150 and 83/250; the spread of their G about the pooled one.
    const double G0 = -kT * std::log(75.0 / 150), G1 = -kT * std::log(83.0 / 250);
    const double Gs0 = G0 - (-kT * std::log(75.0 / 150)), Gs1 = G1 - (-kT * std::log(84.0 / 250));
    const double Gp = kT * std::log(n0 / n1);
    EXPECT_NEAR(std::sqrt(((Gs0 - Gp) * (Gs0 - Gp) + (Gs1 - Gp) * (Gs1 - Gp)) / 2), b1[3], 1e-4);
    EXPECT_NEAR(50.0, b1[7], 0.05);
    EXPECT_NEAR(33.2, b1[8], 0.05);
    // Bin 2 is filled by series 1 alone: the spread has its one term, and series 0 shows 0.0.
    ASSERT_EQ(9u, b2.size()) << dg[3];
    EXPECT_NEAR(std::fabs(kT * std::log(84.0 / 83) - kT * std::log(n0 / n2)), b2[3], 1e-4);
    EXPECT_EQ(0.0, b2[7]);
    EXPECT_NEAR(33.2, b2[8], 0.05);
    // An empty bin: edge, count 0, 50 blanks, then the two percentages.
    EXPECT_EQ("       3.00         0" + std::string(50, ' ') + "    0.0    0.0", dg[4]);
    for (dg_series &x : s)
        free(x.samples);
    EXPECT_EQ(0, chdir(cwd));
    EXPECT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
}

} // namespace
