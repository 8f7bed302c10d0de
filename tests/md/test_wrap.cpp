#include <gtest/gtest.h>

#include <vector>

#include "control/vecmath.h"
#include "md/wrap.h"
#include "md_system.h"

namespace {

// Box of half edge 7 centred at (0.5, -0.25, 0); one peptide and eight waters.
struct WrapTest : ::testing::Test {
    mdtest::md_system m;
    const double h[3] = {7.0, 7.0, 7.0}, c[3] = {0.5, -0.25, 0.0};
    mol *water = nullptr, *peptide = nullptr;
    void SetUp() override {
        m = mdtest::build({.nwater = 8, .box_edge = 14.0});
        for (int i = 0; i < m.s->nmol; i++) {
            mol *x = &m.s->mol[i];
            if (x->type == TIP3P && !water) water = x;
        }
        ASSERT_NE(water, nullptr);
    }
    // Oxygen exactly at c + o, hydrogens kept at their offsets from it.
    void place(mol *x, const double *o) {
        atom *A = x->atoms;
        for (int a = 2; a >= 0; a--)
            for (int k = 0; k < 3; k++)
                A[a].x[k] = c[k] + o[k] + (A[a].x[k] - A[0].x[k]);
    }
    std::vector<double> positions() const {
        std::vector<double> p;
        for (int i = 0; i < m.s->natoms; i++)
            p.insert(p.end(), m.s->atoms[i].x, m.s->atoms[i].x + 3);
        return p;
    }
};

struct water_case {
    const char *name;
    double oxygen[3]; // where the oxygen is put, relative to the box centre
    double shift[3];  // expected shift in box lengths
};

// Waters are decided by the oxygen alone, whatever the hydrogens do; each axis separately; at
// most one box length per call; a coordinate on a face stays.
TEST_F(WrapTest, WaterFollowsItsOxygenAndStaysWhole) {
    const water_case cases[] = {
        {"oxygen just beyond +x", {7.01, 0.0, 0.0}, {-1, 0, 0}},
        {"oxygen below -y and beyond +z", {0.0, -7.2, 7.5}, {0, 1, -1}},
        {"oxygen 1.5 box lengths out in x", {7.0 + 14.0 * 1.5, 0.0, 0.0}, {-1, 0, 0}},
        {"oxygen exactly on the upper x face", {7.0, 0.0, 0.0}, {0, 0, 0}},
        {"oxygen inside", {6.9, -6.9, 0.0}, {0, 0, 0}},
    };
    for (const water_case &wc : cases) {
        SCOPED_TRACE(wc.name);
        place(water, wc.oxygen);
        // Hydrogens pointing back into the box must not matter.
        std::vector<double> before = positions();
        wrap_system_pbc_omp_dbl(m.s, h, c);
        std::vector<double> after = positions();
        const int first = static_cast<int>(water->atoms - m.s->atoms);
        for (int i = 0; i < m.s->natoms; i++)
            for (int k = 0; k < 3; k++) {
                const bool mine = i >= first && i < first + 3;
                double want = before[3 * i + k];
                if (mine) want += wc.shift[k] * 2.0 * h[k];
                // Every other water sits inside, so it must not move.
                ASSERT_DOUBLE_EQ(after[3 * i + k], want) << "atom " << i << " axis " << k;
            }
    }
}

// A molecule of several residues moves by the mean of its reference atoms, whole.
TEST(WrapPeptide, MoleculeMovesByTheMeanOfItsReferenceAtoms) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA CYSH GLY ALA ALA"});
    state *s = m.s;
    mol *p = &s->mol[0];
    ASSERT_GT(p->numres, 1);
    double mean[3] = {0, 0, 0};
    for (int r = 0; r < p->numres; r++)
        add_vector_(mean, p->res[r].ref->x);
    div_vector(mean, p->numres);
    double lo = 1e9, hi = -1e9;
    for (int a = 0; a < p->numatoms; a++) {
        lo = std::min(lo, p->atoms[a].x[0]);
        hi = std::max(hi, p->atoms[a].x[0]);
    }
    ASSERT_GT(hi - lo, 1.0);
    // Box centred on the mean, upper x face short of the far end: parts stick out.
    const double c_in[3] = {mean[0], 0, 0};
    const double inside[3] = {0.5 * (hi - mean[0]), 50, 50};
    std::vector<double> before;
    for (int i = 0; i < s->natoms; i++)
        before.insert(before.end(), s->atoms[i].x, s->atoms[i].x + 3);
    wrap_system_pbc_omp_dbl(s, inside, c_in);
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(s->atoms[i].x[k], before[3 * i + k]);
    // Box from the low end to half-way to the mean: the mean is beyond the upper face.
    const double outside[3] = {0.25 * (mean[0] - lo), 50, 50};
    const double c_out[3] = {lo + outside[0], 0, 0};
    wrap_system_pbc_omp_dbl(s, outside, c_out);
    for (int i = 0; i < s->natoms; i++) {
        ASSERT_DOUBLE_EQ(s->atoms[i].x[0], before[3 * i] - 2.0 * outside[0]);
        ASSERT_EQ(s->atoms[i].x[1], before[3 * i + 1]);
    }
}

} // namespace
