#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/random.h"

namespace {

struct generator_state {
    int32_t i0, i2, y;
    int32_t table[RAN_NTAB];
};

generator_state get_state() {
    generator_state g{idum0, idum2, iy, {}};
    memcpy(g.table, iv, sizeof iv);
    return g;
}

void put_state(const generator_state &g) {
    idum0 = g.i0;
    idum2 = g.i2;
    iy = g.y;
    memcpy(iv, g.table, sizeof iv);
}

// The state of a process that has not drawn yet, seeded with `seed`.
void fresh_state(int32_t seed) {
    generator_state g{seed, 123456789, 0, {}};
    put_state(g);
}

std::vector<double> stream(int32_t seed, int n) {
    fresh_state(seed);
    std::vector<double> u(n);
    for (auto &x : u)
        x = ran();
    return u;
}

generator_state read_state(std::istringstream &in) {
    generator_state g{};
    in >> g.i0 >> g.i2 >> g.y;
    for (auto &v : g.table)
        in >> v;
    return g;
}

void expect_state(const generator_state &want, int line) {
    generator_state got = get_state();
    EXPECT_EQ(want.i0, got.i0) << "line " << line;
    EXPECT_EQ(want.i2, got.i2) << "line " << line;
    EXPECT_EQ(want.y, got.y) << "line " << line;
    for (int j = 0; j < RAN_NTAB; j++)
        EXPECT_EQ(want.table[j], got.table[j]) << "line " << line;
}

// Replays the streams computed in exact integer arithmetic by
// tools/reference/ran_reference.py (see there for the file format).
TEST(Random, MatchesExactIntegerReference) {
    std::ifstream f(ZELKO_SOURCE_DIR "/tests/control/data/ran_reference.txt");
    ASSERT_TRUE(f.good());
    std::string text;
    int lineno = 0, checked = 0, restores = 0;
    generator_state saved{};
    while (std::getline(f, text)) {
        lineno++;
        std::istringstream in(text);
        std::string op;
        in >> op;
        if (op == "seed") {
            int32_t seed;
            in >> seed;
            fresh_state(seed);
        } else if (op == "ran") {
            double u;
            in >> u;
            EXPECT_EQ(u, ran()) << "line " << lineno;
            checked++;
        } else if (op == "ran_int") {
            int32_t n, k;
            in >> n >> k;
            EXPECT_EQ(k, ran_int(n)) << "line " << lineno;
            checked++;
        } else if (op == "ran_delta") {
            double x, u;
            in >> x >> u;
            EXPECT_EQ(u, ran_delta(x)) << "line " << lineno;
            checked++;
        } else if (op == "gaussian") {
            double sigma, u;
            in >> sigma >> u;
            EXPECT_DOUBLE_EQ(u, gaussian(sigma)) << "line " << lineno;
            checked++;
        } else if (op == "ran2") {
            int32_t w0, w1;
            double u;
            in >> w0 >> u >> w1;
            int32_t w = w0;
            EXPECT_EQ(u, ran2(&w)) << "line " << lineno;
            EXPECT_EQ(w1, w) << "line " << lineno;
            checked++;
        } else if (op == "state") {
            expect_state(read_state(in), lineno);
            checked++;
        } else if (op == "set_state") {
            put_state(read_state(in));
        } else if (op == "save") {
            saved = get_state();
        } else if (op == "restore") {
            // Another run's stream in between, as in a fresh process that loads a state file.
            fresh_state(-31337);
            for (int i = 0; i < 10; i++)
                ran();
            put_state(saved);
            restores++;
        } else {
            FAIL() << "unknown operation '" << op << "' on line " << lineno;
        }
        ASSERT_FALSE(in.fail()) << "unreadable line " << lineno << ": " << text;
    }
    EXPECT_GT(checked, 600);
    EXPECT_EQ(1, restores);
}

TEST(Random, SeedsThatInitialiseFromOneGiveOneStream) {
    // -INT32_MIN does not fit in 32 bits; minus the first modulus would pin the first generator
    // at zero. Both start like 0 and -1.
    const auto ref = stream(-1, 50);
    for (int32_t seed : {0, INT32_MIN, -2147483563})
        EXPECT_EQ(ref, stream(seed, 50)) << seed;
    EXPECT_NE(stream(-100, 50), stream(100, 50));
    EXPECT_NE(ref, stream(-2, 50));
    // After the first draw the first state word stays in 1 .. m1 - 1.
    for (int32_t seed : {0, -1, INT32_MIN, -2147483563, -2147483647, -100}) {
        fresh_state(seed);
        for (int i = 0; i < 100; i++) {
            ran();
            ASSERT_GE(idum0, 1) << seed;
            ASSERT_LE(idum0, 2147483562) << seed;
        }
    }
}

TEST(Random, DerivedDrawsConsumeExactlyTheirDraws) {
    const auto ref = stream(-100, 40);
    fresh_state(-100);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(0, ran_int(1));
    EXPECT_EQ(ref[10], ran());
    gaussian(1.0);
    gaussian(2.0);
    EXPECT_EQ(ref[15], ran());
    ran_delta(3.0);
    EXPECT_EQ(ref[17], ran());
}

TEST(Random, OutputStaysInsideTheOpenInterval) {
    fresh_state(-100);
    double lo = 1.0, hi = 0.0;
    for (int i = 0; i < 1000000; i++) {
        double u = ran();
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    EXPECT_GT(lo, 0.0);
    EXPECT_LE(hi, 0.99999988);
    EXPECT_LT(lo, 1e-4);
    EXPECT_GT(hi, 1.0 - 1e-4);
}

TEST(Random, DamagedShuffleIndexStaysInsideTheTable) {
    // A corrupted state file may restore any int32 into iy; the slot must stay in the table
    // (the address sanitizer build catches an out-of-range read).
    for (int32_t bad : {INT32_MIN, -67108863, -1}) {
        fresh_state(-100);
        ran();
        iy = bad;
        double u = ran();
        EXPECT_GT(u, 0.0) << bad;
        EXPECT_LE(u, 0.99999988) << bad;
        EXPECT_GT(iy, 0) << bad;
    }
}

} // namespace
