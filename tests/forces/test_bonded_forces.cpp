#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "forces/bonded_forces.h"
#include "state.h"

namespace {

struct four_atoms {
    atom a[4]{};
    std::vector<double> f = std::vector<double>(12, 0.0);
    four_atoms() {
        for (int i = 0; i < 4; i++)
            a[i].force_index = i;
    }
    void set(int i, double x, double y, double z) {
        a[i].x[0] = x;
        a[i].x[1] = y;
        a[i].x[2] = z;
    }
};

// OPLS dihedral energies at cis, perpendicular and trans; the four forces sum to zero.
TEST(BondedForces, DihedralEnergiesAtKnownAngles) {
    const double V1 = 1.3, V2 = -0.7, V3 = 0.4;
    struct row {
        double phi_deg, E;
    };
    const row rows[] = {{0.0, V1 + V3}, {90.0, 0.5 * V1 + V2 + 0.5 * V3}, {180.0, 0.0}};
    for (const auto &rw : rows) {
        four_atoms t;
        const double phi = rw.phi_deg * M_PI / 180.0;
        t.set(0, 1.0, 1.0, 0.0);
        t.set(1, 0.0, 1.0, 0.0);
        t.set(2, 0.0, 0.0, 0.0);
        t.set(3, std::cos(phi), 0.0, std::sin(phi));
        dih d{};
        d.atom1 = &t.a[0];
        d.atom2 = &t.a[1];
        d.atom3 = &t.a[2];
        d.atom4 = &t.a[3];
        d.V1 = V1;
        d.V2 = V2;
        d.V3 = V3;
        calc_dihedral_e_f(&d, t.f.data());
        EXPECT_NEAR(d.E, rw.E, 1e-12) << rw.phi_deg;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(t.f[k] + t.f[3 + k] + t.f[6 + k] + t.f[9 + k], 0.0, 1e-12);
    }
}

// Geometries where the gradient direction is undefined give finite (zero) forces: a straight
// angle, a dihedral with three collinear atoms, two bonded atoms on one spot.
TEST(BondedForces, DegenerateGeometriesGiveFiniteForces) {
    four_atoms t;
    t.set(0, -1.0, 0.0, 0.0);
    t.set(1, 0.0, 0.0, 0.0);
    t.set(2, 1.5, 0.0, 0.0);
    t.set(3, 1.5, 1.0, 0.0);
    ang g{};
    g.atom1 = &t.a[0];
    g.atom2 = &t.a[1];
    g.atom3 = &t.a[2];
    g.k0 = 60.0;
    g.alpha0 = 1.9;
    calc_angle_e_f(&g, t.f.data());
    EXPECT_NEAR(g.alpha, M_PI, 1e-7);
    EXPECT_NEAR(g.E, 60.0 * (M_PI - 1.9) * (M_PI - 1.9), 1e-5);
    dih d{};
    d.atom1 = &t.a[0];
    d.atom2 = &t.a[1];
    d.atom3 = &t.a[2];
    d.atom4 = &t.a[3];
    d.V1 = 1.0;
    d.V2 = 1.0;
    d.V3 = 1.0;
    calc_dihedral_e_f(&d, t.f.data());
    EXPECT_TRUE(std::isfinite(d.E));
    bnd b{};
    b.atom1 = &t.a[3];
    b.atom2 = &t.a[3];
    b.k0 = 300.0;
    b.r0 = 1.0;
    calc_bond_e_f(&b, t.f.data());
    EXPECT_DOUBLE_EQ(b.E, 300.0);
    for (double x : t.f)
        EXPECT_TRUE(std::isfinite(x));
}

// e_f_internal_all: sums of all terms into array 0; a bond at its length adds nothing.
TEST(BondedForces, InternalAllSumsTermsIntoArrayZero) {
    four_atoms t;
    t.set(0, 0.0, 0.0, 0.0);
    t.set(1, 1.2, 0.0, 0.0);
    t.set(2, 1.2, 1.4, 0.0);
    bnd b[2]{};
    b[0].atom1 = &t.a[0];
    b[0].atom2 = &t.a[1];
    b[0].k0 = 100.0;
    b[0].r0 = 1.2;
    b[1].atom1 = &t.a[1];
    b[1].atom2 = &t.a[2];
    b[1].k0 = 100.0;
    b[1].r0 = 1.5;
    double *arrays[1] = {t.f.data()};
    state s{};
    s.bnd = b;
    s.nbnd = 2;
    s.fmp = arrays;
    s.Ebond = 99.0;
    e_f_internal_all(&s);
    EXPECT_NEAR(s.Ebond, 100.0 * 0.01, 1e-12);
    EXPECT_EQ(s.Eangle, 0.0);
    EXPECT_EQ(t.f[0], 0.0);                        // atom 0 only in the bond at its length
    EXPECT_NEAR(t.f[7], 2.0 * 100.0 * 0.1, 1e-12); // compressed bond pushes atom 2 out (+y)
    EXPECT_NEAR(t.f[4], -2.0 * 100.0 * 0.1, 1e-12);
}

} // namespace
