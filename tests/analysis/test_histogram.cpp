// Histogram records and series helpers on analytic cases: bin counts and edges, the bin rule at
// both ends, free energies of known populations, the logarithmic print schedule, trapezoid sums,
// means and spreads, and autocorrelations of series whose correlation is known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/histogram.h"
#include "analysis/series.h"
#include "test_support.h"

namespace {

// Each case gives min, max, width and the expected count, which is the range over the width with
// any part of a bin dropped. For example, 10/3 and 1/0.3 both give 3. The case 0.2/0.01 can land
// just under 20 in floating point and still expects 20.
TEST(Histogram, BinCountsAndLeftEdges) {
    struct Case {
        double min, max, width;
        int32_t bins;
    } cases[] = {
        {0, 10, 1, 10}, {0, 10, 3, 3},   {1.0, 1.2, 0.01, 20}, {-100, 0, 0.1, 1000},
        {0, 1, 0.3, 3}, {-1, 1, 0.5, 4}, {0, 1e-3, 1e-4, 10},
    };
    for (const Case &c : cases) {
        histogram *h = init_histogram(c.min, c.max, c.width);
        EXPECT_EQ(c.bins, h->nbins) << c.min << " " << c.max << " " << c.width;
        // Left edges step by whole widths from min. A leftover strip past the last whole bin, such
        // as 9 to 10 for width 3, gets no bin of its own.
        for (int32_t i = 0; i < h->nbins; i++)
            EXPECT_DOUBLE_EQ(c.min + i * c.width, h->bins[i].left);
        hist1 *h1;
        init_hist1(&h1, c.min, c.max, c.width);
        EXPECT_EQ(c.bins, h1->nbins);
        // The y axis is fixed at 0 to 2 in steps of 1, so only nx follows the case.
        histogram2D *h2 = init_histogram2D(c.min, c.max, c.width, 0, 2, 1);
        EXPECT_EQ(c.bins, h2->nx);
        EXPECT_EQ(2, h2->ny);
    }
}

// The refused cases are a width wider than the range, an empty or reversed range, a zero or
// negative width, and a max that is NaN or infinite. Each must end the process with exit code 1
// and a message naming a bin.
TEST(Histogram, RangesWithoutABinAreRefused) {
    struct Case {
        double min, max, width;
    } cases[] = {{0, 10, 11}, {5, 5, 1},   {10, 0, 1},      {0, 10, 0},
                 {0, 10, -1}, {0, NAN, 1}, {0, INFINITY, 1}};
    for (const Case &c : cases) {
        EXPECT_EXIT(init_histogram(c.min, c.max, c.width), ::testing::ExitedWithCode(1),
                    "histogram: .*bin")
            << c.min << " " << c.max << " " << c.width;
        // The same bad ranges are given as the y axis of a 2D histogram whose x axis is valid, so
        // the message must name y.
        EXPECT_EXIT(init_histogram2D(0, 1, 0.5, c.min, c.max, c.width),
                    ::testing::ExitedWithCode(1), "histogram2D \\(y\\)")
            << c.min << " " << c.max << " " << c.width;
        hist1 *h;
        EXPECT_EXIT(init_hist1(&h, c.min, c.max, c.width), ::testing::ExitedWithCode(1), "bin");
    }
}

// A left edge belongs to its own bin (3 goes to bin 3). The max and anything above it, including
// infinity, go to the last bin. Anything below min goes to bin 0.
TEST(Histogram, ValuesOutsideTheRangeCountInTheEndBins) {
    struct Case {
        double x;
        int32_t bin;
    } cases[] = {{0, 0},  {2.9999, 2}, {3, 3},      {9.99, 9},     {10, 9},
                 {57, 9}, {-3, 0},     {-1e300, 0}, {INFINITY, 9}, {-INFINITY, 0}};
    for (const Case &c : cases) {
        histogram *h = init_histogram(0, 10, 1);
        add_point_to_histogram(h, c.x, 2.0);
        // One point with energy 2.0 leaves the bin sums at E = 2 and E2 = 4. The hist1 variant
        // counts 1 and stores the weight 0.5 apart from the count.
        EXPECT_EQ(1, h->bins[c.bin].count) << c.x;
        EXPECT_EQ(2.0, h->bins[c.bin].E);
        EXPECT_EQ(4.0, h->bins[c.bin].E2);
        EXPECT_EQ(1, h->total);
        hist1 *h1;
        init_hist1(&h1, 0, 10, 1);
        add_to_hist1(h1, c.x, 0.5);
        EXPECT_EQ(1.0, h1->bins[c.bin].count) << c.x;
        EXPECT_EQ(0.5, h1->bins[c.bin].weight);
        EXPECT_EQ(1.0, h1->total);
    }
    // With width 3 on 0 to 10 there are only bins 0 to 2, so 9.5, past the last whole bin, falls
    // into bin 2.
    histogram *h = init_histogram(0, 10, 3);
    add_point_to_histogram(h, 9.5, 0);
    EXPECT_EQ(1, h->bins[2].count);
    EXPECT_EXIT(add_point_to_histogram(h, NAN, 0), ::testing::ExitedWithCode(1), "not a number");
}

TEST(Histogram, TwoDimensionalCellIndexAndClamping) {
    histogram2D *h = init_histogram2D(0, 3, 1, 0, 4, 1);
    add_point_to_histogram2D(h, 2.5, 1.5);  // cell (2, 1)
    add_point_to_histogram2D(h, -7, 99);    // clamped to (0, 3)
    add_point_to_histogram2D(h, 3.0, -0.1); // clamped to (2, 0)
    // Cells are stored flat as ix * ny + iy with ny = 4, and each axis is clamped on its own.
    EXPECT_EQ(1, h->counts[2 * 4 + 1]);
    EXPECT_EQ(1, h->counts[0 * 4 + 3]);
    EXPECT_EQ(1, h->counts[2 * 4 + 0]);
    EXPECT_EQ(3, h->total);
}

// Bin 2 gets 30 points with energies -1 and -3, and bin 5 gets 10 points with energy 4. kT uses
// the Boltzmann constant in kcal/mol/K.
TEST(Histogram, FreeEnergiesOfKnownPopulations) {
    const double T = 300;
    histogram *h = init_histogram(0, 10, 1);
    for (int i = 0; i < 30; i++)
        add_point_to_histogram(h, 2.5, i % 2 == 0 ? -1.0 : -3.0); // mean -2, sigma 1
    for (int i = 0; i < 10; i++)
        add_point_to_histogram(h, 5.5, 4.0); // mean 4, sigma 0
    histogram_calc_G(h, T);
    const double kT = 0.00198717 * T;
    // G is measured from the fullest bin: bin 2 gets 0 and bin 5 gets kT ln(30/10).
    EXPECT_NEAR(0.0, h->bins[2].G, 1e-12);
    EXPECT_NEAR(kT * std::log(3.0), h->bins[5].G, 1e-12);
    // After histogram_calc_G, E and E2 hold per-point means: -2 and (1 + 9) / 2 = 5, so sigma =
    // sqrt(5 - 4) = 1.
    EXPECT_NEAR(-2.0, h->bins[2].E, 1e-12);
    EXPECT_NEAR(5.0, h->bins[2].E2, 1e-12);
    EXPECT_NEAR(1.0, h->bins[2].sigma, 1e-12);
    // This tolerance is looser because sigma is a square root of 16 - 16, where rounding can leave
    // a tiny positive value.
    EXPECT_NEAR(0.0, h->bins[5].sigma, 1e-7);
    EXPECT_NEAR(4.0, h->bins[5].E, 1e-12);
    // T dS = (<E> - smallest <E>) - G
    EXPECT_NEAR(0.0, h->bins[2].TdS, 1e-12);
    // The smallest mean energy is -2, so bin 5 gets (4 - (-2)) - kT ln 3.
    EXPECT_NEAR(6.0 - kT * std::log(3.0), h->bins[5].TdS, 1e-12);
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) {
        EXPECT_EQ(0, h->bins[i].count);
        EXPECT_EQ(0.0, h->bins[i].G);
    }

    // Cell (0,0) at index 0 holds 8 points and cell (1,0) at index 1 * 2 + 0 = 2 holds 2, so G[2]
    // = kT ln 4.
    histogram2D *h2 = init_histogram2D(0, 2, 1, 0, 2, 1);
    for (int i = 0; i < 8; i++)
        add_point_to_histogram2D(h2, 0.5, 0.5);
    for (int i = 0; i < 2; i++)
        add_point_to_histogram2D(h2, 1.5, 0.5);
    histogram2D_calc_G(h2, T);
    EXPECT_NEAR(0.0, h2->G[0], 1e-12);
    EXPECT_NEAR(kT * std::log(4.0), h2->G[2], 1e-12);
    EXPECT_EQ(0.0, h2->G[1]);
    EXPECT_EQ(0.0, h2->G[3]);
}

TEST(Histogram, AddAndZeroLeaveTheEnergySums) {
    histogram *a = init_histogram(0, 4, 1), *b = init_histogram(0, 4, 1);
    add_point_to_histogram(a, 1.5, 2.0);
    add_point_to_histogram(b, 1.5, 5.0);
    add_point_to_histogram(b, 3.5, 7.0);
    // Only counts and the total are added. a keeps its own E of 2.0 in bin 1, and bin 3 stays at 0
    // even though b had 7.0 there.
    add_histograms(a, b);
    EXPECT_EQ(3, a->total);
    EXPECT_EQ(2, a->bins[1].count);
    EXPECT_EQ(1, a->bins[3].count);
    EXPECT_EQ(2.0, a->bins[1].E);
    EXPECT_EQ(0.0, a->bins[3].E);
    // Zeroing clears counts and the total but leaves the energy sums.
    zero_histogram(a);
    EXPECT_EQ(0, a->total);
    EXPECT_EQ(0, a->bins[1].count);
    EXPECT_EQ(2.0, a->bins[1].E);

    histogram_bin x{}, y{};
    x.count = 2;
    x.G = 1.5;
    y.count = 1;
    y.G = 0.5;
    double s = 0;
    int32_t n = 0;
    // G values 1.5 and 0.5 add 1.0 to s, which is both the difference and its square, and add one
    // to n.
    add_to_sigma_bin_diff(&x, &y, &s, &n);
    EXPECT_EQ(1.0, s);
    EXPECT_EQ(1, n);
    y.count = 0;
    // A pair in which either bin is empty is skipped, so n stays 1.
    add_to_sigma_bin_diff(&x, &y, &s, &n);
    EXPECT_EQ(1, n);
}

TEST(Series, MeansAndSpreads) {
    // The expected values fit a reading of count 4, sum 8 and sum of squares 20: mean 2 and
    // variance 20/4 - 2^2 = 1.
    const av a{4, 8, 20};
    EXPECT_DOUBLE_EQ(2.0, get_av(&a));
    EXPECT_DOUBLE_EQ(1.0, get_variance(&a));
    const av b{4, 8, 16}, c{2, 0, 2};
    EXPECT_DOUBLE_EQ(0.0, get_sigma(&b));
    EXPECT_DOUBLE_EQ(1.0, get_sigma(&c));
    double mean, spread;
    const double v[] = {1, 3};
    // The spread divides by n rather than n - 1: 1 and 3 give 1. An empty array gives 0 for both
    // mean and spread.
    calc_array_av_sig(v, 2, &mean, &spread);
    EXPECT_DOUBLE_EQ(2.0, mean);
    EXPECT_DOUBLE_EQ(1.0, spread);
    // A uniform series 0, 1, ..., N-1: mean (N-1)/2, variance (N^2 - 1)/12.
    std::vector<double> u(1000);
    for (size_t i = 0; i < u.size(); i++)
        u[i] = double(i);
    calc_array_av_sig(u.data(), 1000, &mean, &spread);
    EXPECT_NEAR(499.5, mean, 1e-9);
    EXPECT_NEAR(std::sqrt((1000.0 * 1000.0 - 1) / 12), spread, 1e-6);
    calc_array_av_sig(u.data(), 0, &mean, &spread);
    EXPECT_EQ(0.0, mean);
    EXPECT_EQ(0.0, spread);
}

TEST(Series, TrapezoidSums) {
    const double f[] = {1, 1, 1};
    double out[3];
    // The output is a running sum starting at 0, adding step * (f[i-1] + f[i]) / 2 at each step,
    // which gives 0, 0.5 and 1.0 here.
    trapezoid_integrate(f, out, 3, 0.5);
    EXPECT_DOUBLE_EQ(0.0, out[0]);
    EXPECT_DOUBLE_EQ(0.5, out[1]);
    EXPECT_DOUBLE_EQ(1.0, out[2]);
    // The integral of 2x over [0, 1] in 100 steps is exact for a linear integrand.
    std::vector<double> g(101), G(101);
    for (int i = 0; i <= 100; i++)
        g[i] = 2 * i * 0.01;
    trapezoid_integrate(g.data(), G.data(), 101, 0.01);
    EXPECT_NEAR(1.0, G[100], 1e-12);
    EXPECT_NEAR(0.25, G[50], 1e-12);
    double sum;
    // With no step argument, three ones sum to 2.5 and one sample to 0.5. This fits one end point
    // counted at half weight.
    trapezoid_integrate_(f, 3, &sum);
    EXPECT_DOUBLE_EQ(2.5, sum);
    trapezoid_integrate_(f, 1, &sum);
    EXPECT_DOUBLE_EQ(0.5, sum);
}

TEST(Series, AutocorrelationOfKnownSeries) {
    double *acf;
    int32_t m;
    std::vector<double> v(9, 1.0);
    // A series of 9 samples gives no lags and a null pointer.
    calc_acf(v.data(), 9, &acf, &m);
    EXPECT_EQ(0, m);
    EXPECT_EQ(nullptr, acf);

    // Alternating series: correlation (-1)^lag.
    std::vector<double> alt(20);
    for (size_t i = 0; i < alt.size(); i++)
        alt[i] = i % 2 == 0 ? 1.0 : -1.0;
    calc_acf(alt.data(), 20, &acf, &m);
    // The lag counts expected here are four fifths of the length: 16 of 20 and 320 of 400. Each
    // returned array is released by the caller with free.
    ASSERT_EQ(16, m);
    for (int i = 0; i < m; i++)
        EXPECT_NEAR(i % 2 == 0 ? 1.0 : -1.0, acf[i], 1e-12) << i;
    free(acf);

    // cos(w t): mean 0 over whole periods; the lag-i correlation is cos(w i) up to the
    // end effects of the finite sums, which vanish for sums over whole periods of both factors.
    const int n = 400;
    const double w = 2 * M_PI / 20;
    std::vector<double> c(n);
    for (int t = 0; t < n; t++)
        c[t] = std::cos(w * t);
    calc_acf(c.data(), n, &acf, &m);
    ASSERT_EQ(320, m);
    EXPECT_NEAR(1.0, acf[0], 1e-12);
    for (int i : {20, 40, 100, 200, 300})
        EXPECT_NEAR(1.0, acf[i], 1e-9) << i;
    for (int i : {10, 30, 150})
        EXPECT_NEAR(-1.0, acf[i], 1e-9) << i;
    free(acf);

    // acf2: lag 0 is the standard deviation; for the alternating series of amplitude 2 (sigma 2)
    // lag l gives (-1)^l 4 / 2.
    std::vector<double> a2(10);
    for (size_t i = 0; i < a2.size(); i++)
        a2[i] = i % 2 == 0 ? 2.0 : -2.0;
    // The last argument is the number of lags. Lag 1 is the covariance -4 divided by sigma 2,
    // giving -2. A count of 0 returns a null pointer.
    calc_acf2(a2.data(), 10, &acf, 4);
    ASSERT_NE(nullptr, acf);
    EXPECT_NEAR(2.0, acf[0], 1e-12);
    EXPECT_NEAR(-2.0, acf[1], 1e-12);
    EXPECT_NEAR(2.0, acf[2], 1e-12);
    free(acf);
    calc_acf2(a2.data(), 10, &acf, 0);
    EXPECT_EQ(nullptr, acf);

    // A constant series has no spread: no division by zero reaches the results.
    std::vector<double> k(12, 3.0);
    // The expectations pin the zero-spread case: calc_acf gives 1 at every lag and calc_acf2 gives
    // 0.
    calc_acf(k.data(), 12, &acf, &m);
    for (int i = 0; i < m; i++)
        EXPECT_EQ(1.0, acf[i]);
    free(acf);
    calc_acf2(k.data(), 12, &acf, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0.0, acf[i]);
    free(acf);
}

// Lines of print_average_log10 as (step, n, mean, sigma).
std::vector<std::vector<double>> log10_lines(const std::vector<dg_sample> &samples) {
    dg_series s{};
    // dg_series takes a non-const sample pointer, so a local copy backs it for the duration of the
    // call.
    std::vector<dg_sample> copy = samples;
    s.samples = copy.data();
    s.n = int32_t(copy.size());
    FILE *f = tmpfile();
    print_average_log10(f, &s);
    rewind(f);
    std::vector<std::vector<double>> out;
    char line[256];
    while (fgets(line, sizeof line, f))
        out.push_back(testsupport::numbers(line));
    fclose(f);
    return out;
}

TEST(Series, LogarithmicLinesFollowTheThresholds) {
    // Samples hold the value first and the step last. No line is written before step 10^5. The
    // next threshold, 10^5.1 (about 125893), is first passed at step 130000.
    auto lines = log10_lines({{1, 0, 50000}, {2, 0, 100000}, {3, 0, 110000}, {4, 0, 130000}});
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(100000, lines[0][0]);
    EXPECT_EQ(2, lines[0][1]); // samples 1 and 2
    EXPECT_DOUBLE_EQ(1.5, lines[0][2]);
    // This is the population spread of 1 and 2.
    EXPECT_DOUBLE_EQ(0.5, lines[0][3]);
    EXPECT_EQ(130000, lines[1][0]);
    EXPECT_EQ(4, lines[1][1]); // the ring still holds the interval before
    EXPECT_DOUBLE_EQ(2.5, lines[1][2]);

    // A series that ends before 10^5 still gets one line at its last step, over all its samples:
    // mean 3 and spread 2 of the values 1 and 5.
    lines = log10_lines({{1, 0, 50000}, {5, 0, 60000}});
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(60000, lines[0][0]);
    EXPECT_DOUBLE_EQ(3.0, lines[0][2]);
    EXPECT_DOUBLE_EQ(2.0, lines[0][3]);
    EXPECT_TRUE(log10_lines({}).empty());

    // One sample per 1000 steps up to 10^7: ten lines per decade after 10^5, each summarising
    // the last decade, so the n column settles at the samples of one decade.
    std::vector<dg_sample> many;
    for (int64_t st = 1000; st <= 10000000; st += 1000)
        many.push_back({1.0, 0, st});
    lines = log10_lines(many);
    // The thresholds 10^5.0 to 10^6.9 make 20 lines, and the step 10^7 adds the last.
    EXPECT_EQ(21u, lines.size());
    const auto &last = lines[lines.size() - 2]; // the line at 10^6.9 before the final one
    EXPECT_NEAR(std::pow(10.0, 6.9), last[0], 1000);
    // 10^6.9 - 10^5.9 is about 7149 steps' worth of samples at one per 1000 steps. The tolerance
    // covers where the thresholds fall on the 1000-step grid.
    EXPECT_NEAR((std::pow(10.0, 6.9) - std::pow(10.0, 5.9)) / 1000, last[1], 11);
    EXPECT_EQ(1.0, last[2]);
    EXPECT_EQ(0.0, last[3]);
}

} // namespace
