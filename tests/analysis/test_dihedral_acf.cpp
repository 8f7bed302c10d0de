// One dihedral series sampled on its own, on a peptide built in the test process whose frames
// the test makes by setting that dihedral in the internal coordinates: the series gives back
// the set values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/dihedral_acf.h"
#include "analysis/xyz_read.h"
#include "built_system_traj.h"
#include "model/zmatrix.h"

namespace {

TEST(DihedralSeries, OneSeriesGivesBackTheSetDihedrals) {
    auto y = analysis_test::build_peptide("GLY ALA ALA GLY");
    state *s = y->s;
    res *r = &s->res[1];
    atom *c = analysis_test::named(r, "C");
    std::vector<double> set;
    std::vector<analysis_test::xyz_frame> frames;
    for (int f = 0; f < 7; f++) {
        set.push_back(std::fmod(0.3 + 0.9 * f, 2 * pi));
        *c->theta = set.back();
        construct_cartesians_state(s);
        frames.push_back(analysis_test::frame_of(s, 100 * f));
    }
    analysis_test::write_xyz("dih.xyz", s->natoms, frames);
    load_xyz("dih.xyz", s);

    // Frames 1, 3 and 5; two sampled frames lie 200 steps apart.
    double dstep = 0.0;
    testing::internal::CaptureStdout();
    const std::vector<double> x = calc_dih_graph(s, r, c, 1, 6, 2, &dstep);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("start = 1  end = 6  freq = 2  numframes = 3\n", out);
    EXPECT_EQ(200.0, dstep);
    ASSERT_EQ(3u, x.size());
    char name[128];
    snprintf(name, sizeof name, "dih_(%-4s %c%4d)_%-4s%-4s%-4s%-4s.dat", r->name, r->mol->chain,
             r->number, c->name, c->ref1->name, c->ref2->name, c->ref3->name);
    for (char *p = name; *p; p++)
        if (*p == ' ') *p = '_';
    EXPECT_EQ("   mcstep                phi\n", testsupport::read_file(name).substr(0, 29)) << name;
    const std::vector<std::vector<double>> rows = analysis_test::table_rows(name);
    ASSERT_EQ(3u, rows.size());
    for (int k = 0; k < 3; k++) {
        const int f = 1 + 2 * k;
        // Positions are stored in single precision.
        EXPECT_NEAR(x[k], set[f], 1e-4) << k;
        EXPECT_EQ(100.0 * f, rows[k][0]);
        EXPECT_NEAR(rows[k][1], set[f] * 180 / pi, 1e-2) << k;
    }
    EXPECT_EXIT(calc_dih_graph(s, r, c, 1, 7, 2, &dstep), ::testing::ExitedWithCode(1),
                "calc_dih_graph: the last frame 7 must lie from the first frame 1 to the last "
                "frame 6");
}

} // namespace
