// Backbone hydrogen-bond series of one atom triple and per molecule, on a system built in the
// test process and a trajectory in which the test places every amide hydrogen: 2 A from its
// partner oxygen, on the far side from the carbonyl carbon (bonded), or 6 A away (not bonded).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/hbond.h"
#include "analysis/xyz_read.h"
#include "built_system_traj.h"
#include "control/vecmath.h"

namespace {

using analysis_test::frame_of;
using analysis_test::named;

constexpr int OFFSET = 2, FRAMES = 7;

// The bond of pair p of molecule m in frame f, as the test places it.
bool bonded_in(int f, int m, int p) {
    return (5 * f + 3 * m + 7 * p) % 3 != 0;
}

struct HbondSeries : ::testing::Test {
    std::unique_ptr<mctest::mc_system> y;
    state *s = nullptr;
    // The pairs (k, k + OFFSET) of the two peptides: carbonyl C, O of k and amide H of k + 2.
    struct triple {
        res *rk, *rn;
        atom *C, *O, *H;
    };
    std::vector<std::vector<triple>> pairs;

    void SetUp() override {
        mctest::layout sp;
        sp.pdb_chains = {"GLY ALA ALA ALA GLY", "ALA ALA ALA"};
        sp.nwater = 1;
        y = mctest::build(sp);
        s = y->s;
        pairs.resize(2);
        for (int m = 0; m < 2; m++)
            for (int k = 0; k + OFFSET < s->mol[m].numres; k++) {
                res *rk = &s->mol[m].res[k], *rn = &s->mol[m].res[k + OFFSET];
                pairs[m].push_back({rk, rn, named(rk, "C"), named(rk, "O"), named(rn, "H")});
            }
        ASSERT_EQ(3u, pairs[0].size());
        ASSERT_EQ(1u, pairs[1].size());
        std::vector<analysis_test::xyz_frame> frames;
        for (int f = 0; f < FRAMES; f++) {
            for (int m = 0; m < 2; m++)
                for (size_t p = 0; p < pairs[m].size(); p++) {
                    const triple &t = pairs[m][p];
                    double e[3];
                    sub_vector(t.O->x, t.C->x, e);
                    normalize(e);
                    for (int k = 0; k < 3; k++)
                        t.H->x[k] = t.O->x[k] + (bonded_in(f, m, int(p)) ? 2.0 : 6.0) * e[k];
                }
            frames.push_back(frame_of(s, 1000 + 10 * f));
        }
        analysis_test::write_xyz("hb.xyz", s->natoms, frames);
    }
};

// Per molecule and block of frames (block 3: the rows at frames 0, 3 and 6, each over the frames
// since the row before) the percentage of bonded pairs; a molecule without a whole pair (the
// water) gets the title line alone.
TEST_F(HbondSeries, PerMoleculePercentagesOfEachBlock) {
    ASSERT_EQ(0, calc_helix_hbond_per_mol_graph(s, "hb.xyz", 3, OFFSET));
    const int row_frame[3] = {0, 3, 6}, first_frame[3] = {0, 1, 4};
    for (int m = 0; m < s->nmol; m++) {
        char name[64];
        snprintf(name, sizeof name, "helicity_mol_%d_%c.dat", s->mol[m].number, s->mol[m].chain);
        SCOPED_TRACE(name);
        const std::string text = testsupport::read_file(name);
        const std::string title = "       MCstep                helicity [%]\n";
        ASSERT_EQ(title, text.substr(0, title.size()));
        const std::vector<std::vector<double>> rows = analysis_test::table_rows(name);
        if (m == 2) {
            EXPECT_EQ(title, text);
            continue;
        }
        ASSERT_EQ(3u, rows.size());
        for (int r = 0; r < 3; r++) {
            int bonds = 0, counted = 0;
            for (int f = first_frame[r]; f <= row_frame[r]; f++)
                for (size_t p = 0; p < pairs[m].size(); p++) {
                    bonds += bonded_in(f, m, int(p));
                    counted++;
                }
            char want[64];
            snprintf(want, sizeof want, "%12.0f   %8.1f", 1000.0 + 10 * row_frame[r],
                     100.0 * bonds / counted);
            EXPECT_NE(std::string::npos, text.find(std::string(want) + "\n")) << want;
            EXPECT_NEAR(rows[r][1], 100.0 * bonds / counted, 0.05);
        }
    }
    // A block length that divides nothing, or a negative offset, is refused.
    EXPECT_EXIT(calc_helix_hbond_per_mol_graph(s, "hb.xyz", 0, OFFSET),
                ::testing::ExitedWithCode(1), "block length must be 1 or more, not 0");
    EXPECT_EXIT(calc_helix_hbond_per_mol_graph(s, "hb.xyz", 3, -1), ::testing::ExitedWithCode(1),
                "residue offset must be 0 or more, not -1");
}

// One triple over the frames 0, 2, 4, 6: its population and, with the series switch, its 0/1
// series; a triple with a missing atom leaves the population and writes nothing.
TEST_F(HbondSeries, OneTripleOverEveryStrideFrame) {
    load_xyz("hb.xyz", s);
    const triple &t = pairs[0][1];
    double population = -1.0;
    calc_hbond_traj(s, 1, 2, "C", t.rk, "O", t.rk, "H", t.rn, &population);
    int bonds = 0;
    std::string want = "   MCstep          hbond\n";
    for (int f = 0; f < FRAMES; f += 2) {
        bonds += bonded_in(f, 0, 1);
        char line[64];
        snprintf(line, sizeof line, "%11.0f    %8d\n", 1000.0 + 10 * f, int(bonded_in(f, 0, 1)));
        want += line;
    }
    EXPECT_EQ(bonds / 4.0, population);
    char name[128];
    snprintf(name, sizeof name, "hbond_O_(%-4s_%c_%03d)__H_(%-4s_%c_%03d).dat", t.rk->name,
             t.rk->mol->chain, t.rk->number, t.rn->name, t.rn->mol->chain, t.rn->number);
    EXPECT_EQ(want, testsupport::read_file(name)) << name;
    std::filesystem::remove(name);

    // Without the switch: the population alone.
    population = -1.0;
    calc_hbond_traj(s, 0, 3, "C", t.rk, "O", t.rk, "H", t.rn, &population);
    EXPECT_EQ((bonded_in(0, 0, 1) + bonded_in(3, 0, 1) + bonded_in(6, 0, 1)) / 3.0, population);
    EXPECT_FALSE(std::filesystem::exists(name));

    population = -1.0;
    calc_hbond_traj(s, 1, 1, "C", t.rk, "O", t.rk, "HX", t.rn, &population);
    EXPECT_EQ(-1.0, population);
    for (const auto &e : std::filesystem::directory_iterator("."))
        EXPECT_NE(0u, e.path().filename().string().find("hbond_")) << e.path();
}

} // namespace
