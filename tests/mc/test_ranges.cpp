/*
 * Tests assign_ranges, which sets the step range of each bond, angle and dihedral that lies within
 * the z-matrix counts and leaves later terms as they were. Each test builds a toy system, sets the
 * counts and the centre atoms' ncov by hand, then compares every range with its expected value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mc/ranges.h"
#include "model/toy_system.h"

namespace {

constexpr double DEG = pi / 180.0;

TEST(StepRanges, BondsAndAnglesByStiffnessOnlyZmatrixTerms) {
    toy_system t;
    int r = t.add_res(t.add_mol(PROTEIN), "ALA", 1);
    for (int i = 0; i < 4; ++i)
        t.add_atom(r, "X");
    // Expected: k0 300 gives 0.05 × 50 / 300 ≈ 0.0083, 1200 half of that, zero or negative
    // constants 0; for angles 80 gives 0.5 degree, 20 one degree.
    const double kb[] = {300.0, 1200.0, 0.0, -5.0, 300.0};
    for (double k : kb)
        t.bond(0, 1), t.bonds.back().k0 = k;
    const double ka[] = {80.0, 20.0, 0.0, 80.0};
    for (double k : ka)
        t.angle(0, 1, 2), t.angles.back().k0 = k;
    state *s = t.finish();
    s->nbnd_zmat = 4; // the fifth bond is an additional term
    s->nang_zmat = 3;
    // The -1 marks show that terms past the z-matrix counts are left untouched.
    s->bnd[4].range = -1.0;
    s->ang[3].range = -1.0;
    assign_ranges(s);
    EXPECT_NEAR(0.05 * 50.0 / 300.0, s->bnd[0].range, 1e-15);
    EXPECT_NEAR(0.5 * 0.05 * 50.0 / 300.0, s->bnd[1].range, 1e-15);
    EXPECT_EQ(0.0, s->bnd[2].range);
    EXPECT_EQ(0.0, s->bnd[3].range);
    EXPECT_EQ(-1.0, s->bnd[4].range);
    EXPECT_NEAR(0.5 * DEG, s->ang[0].range, 1e-15);
    EXPECT_NEAR(1.0 * DEG, s->ang[1].range, 1e-15);
    EXPECT_EQ(0.0, s->ang[2].range);
    EXPECT_EQ(-1.0, s->ang[3].range);
}

struct dih_case {
    int improper;
    char cat;
    int ncov2, ncov3;
    double degrees;
};

TEST(StepRanges, DihedralsByPlaceAndCentreAtoms) {
    // Main-chain dihedrals get 1 degree, or 4 when either centre atom has four bonds; others get
    // 7, or 15 with a four-bonded third atom; impropers get 2.
    const dih_case cases[] = {
        {0, 'M', 3, 3, 1.0},  {0, 'M', 4, 3, 4.0}, {0, 'M', 3, 4, 4.0}, {0, ' ', 3, 3, 7.0},
        {0, ' ', 3, 4, 15.0}, {1, 'M', 4, 4, 2.0}, {1, ' ', 3, 3, 2.0},
    };
    toy_system t;
    int r = t.add_res(t.add_mol(PROTEIN), "ALA", 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        int a = t.add_atom(r, "A", 0, cases[i].cat);
        int b = t.add_atom(r, "B");
        int c = t.add_atom(r, "C");
        int d = t.add_atom(r, "D");
        t.dihedral(a, b, c, d, 0, cases[i].improper);
    }
    state *s = t.finish();
    for (size_t i = 0; i < std::size(cases); ++i) {
        s->dih[i].atom2->ncov = cases[i].ncov2;
        s->dih[i].atom3->ncov = cases[i].ncov3;
    }
    s->ndih_zmat = static_cast<int>(std::size(cases));
    assign_ranges(s);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(cases[i].degrees * DEG, s->dih[i].range, 1e-15) << "case " << i;
}

} // namespace
