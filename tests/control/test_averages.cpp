#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "control/averages.h"

namespace {

TEST(BlockAverages, RingKeepsTenBlocksAndDropsTheOldest) {
    blockav *b = get_new_blockav();
    double mean, sigma, n;
    // Blocks 0..10 with one sample each of value k: the eleventh block overwrites the first.
    for (int k = 0; k <= 10; k++) {
        if (k) blockav_next_block(b);
        blockav_add_to_av(b, k);
    }
    EXPECT_EQ(0, b->index);
    blockav_get_av(b, &mean, &sigma, &n);
    EXPECT_EQ(10.0, n);
    EXPECT_DOUBLE_EQ(5.5, mean); // 1 .. 10
    EXPECT_NEAR(std::sqrt(8.25), sigma, 1e-12);
    // An empty ring gives 0/0.
    blockav *e = get_new_blockav();
    blockav_get_av(e, &mean, &sigma, &n);
    EXPECT_EQ(0.0, n);
    EXPECT_TRUE(std::isnan(mean));
}

// Steps at which the rings of a run with the given switches advance, fed every freq_av steps.
std::vector<long> boundaries(int64_t freq_av, long last) {
    state s{};
    alloc_averages(&s);
    s.freq_av = freq_av;
    init_averages(&s);
    std::vector<long> at;
    for (long step = freq_av; step <= last; step += freq_av) {
        s.step = step;
        int before = s.averages.P->index;
        update_averages(&s);
        if (s.averages.P->index != before) at.push_back(step);
    }
    return at;
}

TEST(BlockAverages, BlockBoundariesGrowGeometrically) {
    const std::vector<long> expect = {100,  200,  300,  400,  500,  600,  700,  800,  900,
                                      1000, 1100, 1300, 1600, 2000, 2600, 3200, 4000, 5100};
    EXPECT_EQ(expect, boundaries(100, 5100));
}

TEST(BlockAverages, OnlyFedRingsAdvanceAndLineHasTheRunsColumns) {
    state s{};
    alloc_averages(&s);
    s.freq_av = 10;
    s.nmol = 1;
    init_averages(&s);
    const double epot[3] = {1.0, 2.0, 3.0};
    for (int i = 0; i < 3; i++) {
        s.step = 10 * (i + 1);
        s.Epot = epot[i];
        s.EGB = 7.0;
        update_averages(&s);
    }
    // Without generalized Born and constant pressure those rings stay empty and in place.
    EXPECT_EQ(0, s.averages.EGB->index);
    EXPECT_EQ(0.0, s.averages.EGB->blocks[0].n);
    EXPECT_EQ(0.0, s.averages.V->blocks[0].n);
    EXPECT_EQ(3, s.averages.Epot->index);

    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    print_total_averages(f, &s);
    fclose(f);
    std::string line(buf, len);
    free(buf);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ('\n', line.back());
    std::istringstream in(line);
    std::vector<std::string> tok;
    for (std::string t; in >> t;)
        tok.push_back(t);
    // step, eq, percent, N, then mean and sigma of six energies; no time, T/P or volume block
    ASSERT_EQ(16u, tok.size()) << line;
    EXPECT_EQ("30", tok[0]);
    EXPECT_EQ("0", tok[1]);   // three samples of ten steps cover all thirty steps
    EXPECT_EQ("0.0", tok[2]); // a bare number under the title "%"
    EXPECT_EQ("3", tok[3]);
    EXPECT_DOUBLE_EQ(2.0, std::stod(tok[4]));
    EXPECT_NEAR(std::sqrt(2.0 / 3.0), std::stod(tok[5]), 1e-4);
}

TEST(BlockAverages, ConstantPressureRingsFeedFluctuationColumns) {
    state s{};
    alloc_averages(&s);
    s.freq_av = 1;
    s.use_NPT = 1;
    s.time_stepping = 1; // keep the pair list out of it
    s.nmol = 2;
    s.T = 300.0;
    s.mass_1e24g = 600.0;
    init_averages(&s);
    const double V[2] = {1000.0, 1200.0};
    for (int i = 0; i < 2; i++) {
        s.step = i + 1;
        s.V = V[i];
        s.P = 1.0;
        s.Epot = -10.0 * (i + 1);
        update_averages(&s);
    }
    double mean, sigma, n;
    blockav_get_av(s.averages.V, &mean, &sigma, &n);
    EXPECT_DOUBLE_EQ(1100.0, mean);
    EXPECT_DOUBLE_EQ(100.0, sigma);
    blockav_get_av(s.averages.density, &mean, &sigma, &n);
    EXPECT_DOUBLE_EQ((0.6 + 0.5) / 2, mean);
    blockav_get_av(s.averages.H, &mean, &sigma, &n);
    EXPECT_DOUBLE_EQ((-10.0 + con_PV * 1000.0 - 20.0 + con_PV * 1200.0) / 2, mean);
}

} // namespace
