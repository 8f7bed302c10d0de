// Bond vectors of one atom collected frame by frame, on a peptide built in the test process
// whose frames place the atom at set offsets from the atom it is bonded to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis/relaxation.h"
#include "analysis/xyz_read.h"
#include "built_system_traj.h"

namespace {

TEST(BondVectors, FramesGiveTheSetOffsets) {
    auto y = analysis_test::build_peptide("GLY ALA GLY");
    state *s = y->s;
    atom *cb = analysis_test::named(&s->res[1], "CB");
    ASSERT_EQ(std::string("CA"), cb->ref1->name);
    const auto offset = [](int k, int c) {
        const double b[3] = {1.5 * std::cos(0.4 * k), 1.5 * std::sin(0.4 * k), 0.1 * k};
        return b[c];
    };
    std::vector<analysis_test::xyz_frame> frames;
    for (int f = 0; f < 6; f++) {
        for (int c = 0; c < 3; c++) {
            cb->ref1->x[c] += 0.5 * f; // the whole pair moves too
            cb->x[c] = cb->ref1->x[c] + offset(f, c);
        }
        frames.push_back(analysis_test::frame_of(s, 10 * f));
    }
    analysis_test::write_xyz("bonds.xyz", s->natoms, frames);
    load_xyz("bonds.xyz", s);
    double *v = nullptr;
    get_bndvec_array(s, cb, 2, 3, &v);
    ASSERT_NE(nullptr, v);
    for (int k = 0; k < 3; k++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(v[3 * k + c], offset(2 + k, c), 1e-5) << k << " " << c;
    free(v);
    EXPECT_EXIT(get_bndvec_array(s, cb, 4, 3, &v), ::testing::ExitedWithCode(1),
                "frames 4 to 6 lie outside the 6 frames");
}

} // namespace
