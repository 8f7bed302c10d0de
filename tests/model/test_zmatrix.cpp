#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "control/vecmath.h"
#include "energy/nonbonded_dbl.h"
#include "model/records.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

constexpr double deg = pi / 180.0;

// Dihedral p1-p2-p3-p4 by the atan2 formula of Blondel and Karplus, in (-pi, pi], 0 for cis.
double dihedral_atan2(const double *p1, const double *p2, const double *p3, const double *p4) {
    double b1[3], b2[3], b3[3], n1[3], n2[3];
    for (int i = 0; i < 3; i++) {
        b1[i] = p2[i] - p1[i];
        b2[i] = p3[i] - p2[i];
        b3[i] = p4[i] - p3[i];
    }
    crossprod(b1, b2, n1);
    crossprod(b2, b3, n2);
    const double y = std::sqrt(square(b2)) * dotprod(b1, n2);
    return std::atan2(y, dotprod(n1, n2));
}

// Distance between two angles on the circle.
double angle_gap(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 2.0 * pi);
    return std::min(d, 2.0 * pi - d);
}

double dist(const double *a, const double *b) {
    double d[3];
    sub_vector(a, b, d);
    return length(d);
}

double sin_angle(const double *a, const double *o, const double *b) {
    double u[3], v[3], c[3];
    sub_vector(a, o, u);
    sub_vector(b, o, v);
    crossprod(u, v, c);
    return length(c) / (length(u) * length(v));
}

class Zmatrix : public ::testing::Test {
  protected:
    void SetUp() override {
        set_origin_atoms();
        init_tip3p();
    }
};

// The first atom of a molecule, placed by the three dummy atoms.
TEST_F(Zmatrix, FirstAtomLandsWhereTheDummyFrameSays) {
    struct Case {
        double r, alpha, theta;
    };
    const Case cases[] = {
        {1.5, 90 * deg, 0.0},        {1.5, 90 * deg, 90 * deg},   {1.5, 90 * deg, 300 * deg},
        {2.3, 37 * deg, 123 * deg},  {0.9, 150 * deg, 250 * deg}, {1.1, 110 * deg, 180 * deg},
        {1.0, 60 * deg, 1e-3 * deg},
    };
    for (const Case &c : cases) {
        double x[3];
        calc_cartesian_(a_origin0.x, a_origin1.x, a_origin2.x, c.r, c.alpha, c.theta, x);
        const double expect[3] = {1 - c.r * std::sin(c.alpha) * std::cos(c.theta),
                                  1 - c.r * std::cos(c.alpha),
                                  c.r * std::sin(c.alpha) * std::sin(c.theta)};
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(expect[i], x[i], 1e-14) << c.r << " " << c.alpha << " " << c.theta;
        // The dihedral read back is the one used to place it, in [0, 2pi), not negative. An arc
        // cosine near 0 or pi loses digits, hence the looser bound.
        EXPECT_NEAR(c.theta, getdihedral(x, a_origin2.x, a_origin1.x, a_origin0.x), 1e-10);
    }
    double x[3];
    calc_cartesian_(a_origin0.x, a_origin1.x, a_origin2.x, 1.5, 90 * deg, 0.0, x);
    EXPECT_NEAR(-0.5, x[0], 1e-15);
    EXPECT_NEAR(1.0, x[1], 1e-15);
    EXPECT_NEAR(0.0, x[2], 1e-15);
    calc_cartesian_(a_origin0.x, a_origin1.x, a_origin2.x, 1.5, 90 * deg, 90 * deg, x);
    EXPECT_NEAR(1.0, x[0], 1e-15);
    EXPECT_NEAR(1.0, x[1], 1e-15);
    EXPECT_NEAR(1.5, x[2], 1e-15);
}

TEST_F(Zmatrix, GetdihedralAgreesWithAtan2FormulaOnRandomPoints) {
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    int tested = 0;
    for (int n = 0; n < 20000; n++) {
        double p[4][3];
        for (auto &q : p)
            for (double &c : q)
                c = u(gen);
        // Stay away from collinear triples, where neither formula is well conditioned.
        if (sin_angle(p[0], p[1], p[2]) < 1e-2 || sin_angle(p[1], p[2], p[3]) < 1e-2) continue;
        const double t = getdihedral(p[0], p[1], p[2], p[3]);
        ASSERT_GE(t, 0.0);
        ASSERT_LE(t, 2.0 * pi);
        ASSERT_LT(angle_gap(t, dihedral_atan2(p[0], p[1], p[2], p[3])), 1e-9)
            << t << " vs " << dihedral_atan2(p[0], p[1], p[2], p[3]);
        tested++;
    }
    EXPECT_GT(tested, 15000);
    // cis and trans of a planar zig-zag
    const double a[3] = {0, 1, 0}, b[3] = {0, 0, 0}, c[3] = {1, 0, 0}, cis[3] = {1, 1, 0},
                 trans[3] = {1, -1, 0};
    EXPECT_NEAR(0.0, getdihedral(a, b, c, cis), 1e-15);
    EXPECT_NEAR(pi, getdihedral(a, b, c, trans), 1e-15);
}

// A state with non-water molecules of random shape, placed and linked as the topology links them:
// the first three atoms by the dummy atoms and dof, the others by three earlier atoms of their
// molecule, and waters with their dummy references.
struct System {
    state s{};
    std::vector<atom> atoms;
    std::vector<mol> mols;
    std::vector<double> store; // r, alpha, theta of the atoms not placed by dof

    // sizes: atom counts of the molecules, 3 with water=true for a water
    System(const std::vector<int> &sizes, const std::vector<bool> &water, std::mt19937_64 &gen)
        : atoms(), mols(sizes.size()), store() {
        int total = 0;
        for (int n : sizes)
            total += n;
        atoms.assign(total, atom{});
        store.assign(3 * total, 0.0);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        int k0 = 0;
        for (size_t m = 0; m < sizes.size(); m++) {
            mol &M = mols[m];
            M = mol{};
            M.number = static_cast<int32_t>(m + 1);
            M.atoms = &atoms[k0];
            M.numatoms = sizes[m];
            M.type = water[m] ? TIP3P : PROTEIN;
            M.rigid = water[m] ? 1 : 0;
            const double c[3] = {5 * u(gen), 5 * u(gen), 5 * u(gen)};
            for (int k = 0; k < sizes[m]; k++) {
                atom &a = atoms[k0 + k];
                a.number = k0 + k + 1;
                a.mol = &M;
                if (water[m] || k < 3) {
                    // atom k of the first three: the k atoms before it, then the dummies
                    atom *dummy[3] = {&a_origin2, &a_origin1, &a_origin0};
                    const int before = water[m] ? 0 : k;
                    atom *r[3];
                    for (int j = 0; j < 3; j++)
                        r[j] = j < before ? &atoms[k0 + k - 1 - j] : dummy[j - before];
                    link(a, r[0], r[1], r[2]);
                } else {
                    // three distinct earlier atoms of the molecule that are not collinear
                    std::uniform_int_distribution<int> pick(0, k - 1);
                    for (;;) {
                        atom *r1 = &atoms[k0 + pick(gen)], *r2 = &atoms[k0 + pick(gen)],
                             *r3 = &atoms[k0 + pick(gen)];
                        if (r1 == r2 || r2 == r3 || r1 == r3) continue;
                        if (sin_angle(r3->x, r1->x, r2->x) < 0.2) continue;
                        link(a, r1, r2, r3);
                        break;
                    }
                }
                // A random position 1 to 2 A from the first reference, not along the second.
                if (water[m]) {
                    // an exact TIP3P water of random orientation
                    if (k == 0)
                        for (int i = 0; i < 3; i++)
                            a.x[i] = c[i];
                    continue;
                }
                for (;;) {
                    double d[3] = {u(gen), u(gen), u(gen)};
                    if (length(d) < 0.2) continue;
                    normalize(d);
                    const double len = 1.0 + 0.5 * (u(gen) + 1.0);
                    const double *base = k == 0 ? c : a.ref1_x;
                    for (int i = 0; i < 3; i++)
                        a.x[i] = base[i] + len * d[i];
                    if (sin_angle(a.x, a.ref1_x, a.ref2_x) > 0.2) break;
                }
            }
            // dof pointers of the first three atoms, own storage for the rest
            for (int k = 0; k < sizes[m] && !water[m]; k++) {
                atom &a = atoms[k0 + k];
                double *own = &store[3 * (k0 + k)];
                a.r = k == 0 ? &M.dof[0] : own;
                a.alpha = k == 0 ? &M.dof[1] : k == 1 ? &M.dof[3] : own + 1;
                a.theta = k == 0 ? &M.dof[2] : k == 1 ? &M.dof[4] : k == 2 ? &M.dof[5] : own + 2;
            }
            if (water[m]) place_water(&atoms[k0], gen);
            k0 += sizes[m];
        }
        s.atoms = atoms.data();
        s.natoms = total;
        s.mol = mols.data();
        s.nmol = static_cast<int32_t>(mols.size());
    }

    static void link(atom &a, atom *r1, atom *r2, atom *r3) {
        a.ref1 = r1;
        a.ref2 = r2;
        a.ref3 = r3;
        a.ref1_x = r1->x;
        a.ref2_x = r2->x;
        a.ref3_x = r3->x;
    }

    static void place_water(atom *w, std::mt19937_64 &gen) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        double e1[3], e2[3], t[3];
        do {
            for (double &c : e1)
                c = u(gen);
        } while (length(e1) < 0.2);
        normalize(e1);
        do {
            for (double &c : t)
                c = u(gen);
            crossprod(e1, t, e2);
        } while (length(e2) < 0.2);
        normalize(e2);
        const double half = 0.5 * 104.52 * deg;
        for (int i = 0; i < 3; i++) {
            w[1].x[i] = w[0].x[i] + 0.9572 * (std::cos(half) * e1[i] + std::sin(half) * e2[i]);
            w[2].x[i] = w[0].x[i] + 0.9572 * (std::cos(half) * e1[i] - std::sin(half) * e2[i]);
        }
    }

    std::vector<double> positions() const {
        std::vector<double> p;
        for (const atom &a : atoms)
            p.insert(p.end(), a.x, a.x + 3);
        return p;
    }

    // Largest distance between the current positions and p.
    double deviation(const std::vector<double> &p) const {
        double worst = 0.0;
        for (size_t i = 0; i < atoms.size(); i++)
            worst = std::max(worst, dist(atoms[i].x, &p[3 * i]));
        return worst;
    }
};

// calc_cartesian keeps the sine and cosine of the values that last placed the atom. Whatever
// the history of the values (changed, changed back, -0 after 0, a copied atom), the position
// must be the one calc_cartesian_ computes from the values, to the last bit.
TEST_F(Zmatrix, RepeatedPlacementsAreThoseOfTheValues) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> U(-3.0, 3.0);
    double q1[3], q2[3], q3[3];
    for (int k = 0; k < 3; k++) {
        q1[k] = U(rng);
        q2[k] = U(rng);
        q3[k] = U(rng);
    }
    double r = 1.5, alpha = 1.9, theta = 0.0;
    atom a{};
    a.ref1_x = q1;
    a.ref2_x = q2;
    a.ref3_x = q3;
    a.r = &r;
    a.alpha = &alpha;
    a.theta = &theta;
    const double values[] = {0.0, -0.0, 1.9, 1.9, 2.5, 1.9, 0.0, 4.4, -0.0, 6.2, 6.2};
    int n = 0;
    for (double va : values)
        for (double vt : values) {
            alpha = va;
            theta = vt;
            calc_cartesian(&a);
            double expect[3];
            calc_cartesian_(q3, q2, q1, r, alpha, theta, expect);
            EXPECT_EQ(0, std::memcmp(expect, a.x, sizeof expect)) << va << " " << vt;
            // a copy of the atom carries its kept values along and places the same
            atom b = a;
            b.x[0] = b.x[1] = b.x[2] = 0.0;
            calc_cartesian(&b);
            EXPECT_EQ(0, std::memcmp(expect, b.x, sizeof expect)) << va << " " << vt;
            n++;
        }
    EXPECT_EQ(121, n);
}

TEST_F(Zmatrix, RandomGeometriesAreRebuiltFromTheirInternalCoordinates) {
    std::mt19937_64 gen(2024);
    for (int trial = 0; trial < 50; trial++) {
        System sys({1, 2, 3, 3, 40, 7}, {false, false, false, true, false, false}, gen);
        const std::vector<double> want = sys.positions();
        get_internals_from_cartesians_state(&sys.s);
        // Anything read before it is rebuilt poisons the result.
        for (atom &a : sys.atoms)
            if (a.mol->type != TIP3P) a.x[0] = a.x[1] = a.x[2] = std::nan("");
        construct_cartesians_state(&sys.s);
        ASSERT_LT(sys.deviation(want), 1e-10) << "trial " << trial;
    }
}

// Turns every position of the system by a rotation about an axis and then shifts it.
void move_rigidly(System &sys, const double *axis, double angle, const double *shift) {
    double k[3];
    copy_vector(axis, k);
    normalize(k);
    const double c = std::cos(angle), s = std::sin(angle);
    for (atom &a : sys.atoms) {
        double v[3], kxv[3], out[3];
        copy_vector(a.x, v);
        crossprod(k, v, kxv);
        const double kv = dotprod(k, v);
        for (int i = 0; i < 3; i++)
            out[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c) + shift[i];
        copy_vector(out, a.x);
    }
}

// The six rigid-body values alone carry a molecule's position and orientation.
TEST_F(Zmatrix, FirstSixValuesFollowARigidMotion) {
    std::mt19937_64 gen(7);
    for (int trial = 0; trial < 20; trial++) {
        System sys({12, 1, 2, 3}, {false, false, false, false}, gen);
        get_internals_from_cartesians_state(&sys.s);
        const std::vector<double> shape(sys.store);
        const double axis[3] = {0.3, -1.0, 0.2 * trial}, shift[3] = {4.0, -2.5, 1.0 + trial};
        move_rigidly(sys, axis, 0.3 + 0.25 * trial, shift);
        const std::vector<double> want = sys.positions();
        for (mol &m : sys.mols)
            get_mol_first_6_internal_dof_from_cartesians(&m);
        // The shape values (bonds of atoms 2 and 3, the angle of atom 3 included) stay as they
        // were.
        for (size_t i = 0; i < shape.size(); i++)
            ASSERT_EQ(shape[i], sys.store[i]) << i;
        construct_cartesians_state(&sys.s);
        ASSERT_LT(sys.deviation(want), 1e-10) << "trial " << trial;
    }
}

TEST_F(Zmatrix, AllFirstSixSkipRigidMoleculesAndCopyToOldSlot) {
    std::mt19937_64 gen(99);
    System sys({5, 5, 3}, {false, false, true}, gen);
    get_internals_from_cartesians_state(&sys.s);
    sys.mols[1].rigid = 1;
    const double shift[3] = {1.0, 2.0, 3.0}, axis[3] = {0, 0, 1};
    move_rigidly(sys, axis, 1.0, shift);
    double before[3][6];
    for (int m = 0; m < 3; m++)
        for (int k = 0; k < 6; k++) {
            before[m][k] = sys.mols[m].dof[k];
            sys.mols[m].dof_old[k] = -7.0;
        }
    get_all_first_6_internal_dof_from_cartesians(&sys.s);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(sys.mols[0].dof[k], sys.mols[0].dof_old[k]);
        EXPECT_EQ(before[1][k], sys.mols[1].dof[k]);
        EXPECT_EQ(-7.0, sys.mols[1].dof_old[k]);
        EXPECT_EQ(-7.0, sys.mols[2].dof_old[k]);
    }
    EXPECT_GT(std::fabs(before[0][0] - sys.mols[0].dof[0]), 1e-3);
}

// Checks the TIP3P geometry, that H1 kept its direction from O and that H2 stayed on its side of
// the O-H1 axis.
void expect_water(const atom *w, const double *h1_dir, const double *h2_old) {
    const double *O = w[0].x, *H1 = w[1].x, *H2 = w[2].x;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(std::isfinite(H1[i]));
        ASSERT_TRUE(std::isfinite(H2[i]));
    }
    EXPECT_NEAR(0.9572, dist(O, H1), 1e-12);
    EXPECT_NEAR(0.9572, dist(O, H2), 1e-12);
    EXPECT_NEAR(104.52 * deg, getangle(H1, O, H2), 1e-12);
    double d[3], c[3];
    sub_vector(H1, O, d);
    normalize(d);
    crossprod(d, h1_dir, c);
    // The direction goes through a dihedral taken by arc cosine, which keeps only about 8 digits
    // when H1 lies in the plane of its frame.
    EXPECT_LT(length(c), 1e-7);
    EXPECT_GT(dotprod(d, h1_dir), 0.0);
    if (h2_old) {
        // same half-plane about O-H1: the parts of H2 - O perpendicular to H1 - O point alike
        double a[3], b[3];
        sub_vector(H2, O, a);
        sub_vector(h2_old, O, b);
        sub_prod_from_vector_(a, dotprod(a, d), d);
        sub_prod_from_vector_(b, dotprod(b, d), d);
        EXPECT_NEAR(1.0, dotprod(a, b) / (length(a) * length(b)), 1e-9);
    }
}

TEST_F(Zmatrix, WaterRegainsItsGeometryAboutTheOxygen) {
    struct Case {
        const char *what;
        double O[3], H1[3], H2[3];
    };
    const Case cases[] = {
        {"drifted", {3.0, -2.0, 7.5}, {3.9, -1.8, 7.4}, {2.8, -1.2, 7.9}},
        {"stretched", {-10.0, 4.0, 0.5}, {-10.0, 4.0, 2.5}, {-12.0, 4.5, 0.5}},
        // O on the line through DU2 (1,0,0) and DU3 (1,1,0): no plane O-DU3-DU2
        {"O on the DU2-DU3 line", {1.0, 5.0, 0.0}, {1.7, 5.3, 0.4}, {0.5, 5.6, -0.3}},
        // H1 exactly on the line from O through DU3
        {"H1 towards DU3", {4.0, 5.0, 6.0}, {3.6, 4.6, 5.2}, {4.9, 5.0, 6.3}},
        {"H1 away from DU3", {4.0, 5.0, 6.0}, {4.3, 5.3, 6.6}, {4.9, 5.0, 6.3}},
        // O exactly at DU3
        {"O at DU3", {1.0, 1.0, 0.0}, {1.8, 1.3, 0.1}, {0.6, 1.7, -0.2}},
        // O on the line and H1 along x: the first fallback frame is degenerate too
        {"O on the line, H1 along x", {1.0, -3.0, 0.0}, {2.0, -3.0, 0.0}, {1.0, -2.0, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        atom w[3] = {};
        mol m{};
        m.type = TIP3P;
        m.rigid = 1;
        m.atoms = w;
        m.numatoms = 3;
        copy_vector(c.O, w[0].x);
        copy_vector(c.H1, w[1].x);
        copy_vector(c.H2, w[2].x);
        double dir[3];
        sub_vector(c.H1, c.O, dir);
        normalize(dir);
        rebuild_tip3p(&m);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(c.O[i], w[0].x[i]);
        expect_water(w, dir, c.H2);
    }
}

TEST_F(Zmatrix, WaterWithoutAPlaneStillGetsItsGeometry) {
    // H2 on the O-H1 axis: its side is undefined, any side will do. Likewise without H1.
    atom w[3] = {};
    mol m{};
    m.type = TIP3P;
    m.atoms = w;
    m.numatoms = 3;
    const double O[3] = {2, 2, 2}, H1[3] = {2.5, 2.5, 2}, H2[3] = {1.5, 1.5, 2};
    copy_vector(O, w[0].x);
    copy_vector(H1, w[1].x);
    copy_vector(H2, w[2].x);
    double dir[3] = {1, 1, 0};
    normalize(dir);
    rebuild_tip3p(&m);
    expect_water(w, dir, nullptr);
    // all three atoms at one point, as a water never given positions: a water along x
    for (atom &a : w)
        zero_vector(a.x);
    const double x[3] = {1, 0, 0};
    rebuild_tip3p(&m);
    expect_water(w, x, nullptr);
}

// Columns: 0-3 number, 25-35 r, 41-51 angle, 57-67 dihedral.
std::string zline(int num, double r, double a, double t) {
    char buf[128];
    snprintf(buf, sizeof buf, "%4d%21s%11.6f%5s%11.6f%5s%11.6f%8s", num, "", r, "", a, "", t, "");
    return buf;
}

TEST_F(Zmatrix, ZmatrixFileSetsTheValuesOfEveryAtom) {
    std::mt19937_64 gen(5);
    System sys({4, 3}, {false, true}, gen);
    const std::string dir = testsupport::make_temp_dir();
    const std::string path = dir + "/in.z";
    std::string text = "title\nskip 2\nskip 3\nskip 4\n";
    text += zline(4, 1.25, 100.0, 300.0) + "\n";
    text += zline(5, 1.5, 110.0, 60.0) + "\n";
    text += zline(6, 1.0, 120.0, 180.0) + "\n";
    // a trailing field cut short and no final newline on the last line of the molecule
    text += zline(7, 2.0, 45.0, 12.5).substr(0, 68) + "\n";
    text += "   8\n   9\n  10"; // water lines, no newline at the end
    testsupport::write_file(path, text);
    testing::internal::CaptureStdout();
    read_mcpro_zmatrix(path.c_str(), &sys.s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("read:    1 file:    1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("read:    7 file:    7\n")) << out;
    const double want[4][3] = {{1.25, 100, 300}, {1.5, 110, 60}, {1.0, 120, 180}, {2.0, 45, 12.5}};
    for (int k = 0; k < 4; k++) {
        EXPECT_DOUBLE_EQ(want[k][0], *sys.atoms[k].r) << k;
        EXPECT_DOUBLE_EQ(want[k][1] * deg, *sys.atoms[k].alpha) << k;
        EXPECT_DOUBLE_EQ(want[k][2] * deg, *sys.atoms[k].theta) << k;
    }
    EXPECT_DOUBLE_EQ(1.25, sys.mols[0].dof[0]);
    EXPECT_DOUBLE_EQ(60 * deg, sys.mols[0].dof[4]);
    EXPECT_DOUBLE_EQ(180 * deg, sys.mols[0].dof[5]);
    std::filesystem::remove_all(dir);
}

TEST_F(Zmatrix, ZmatrixFileMissingOrShortEndsTheRun) {
    std::mt19937_64 gen(5);
    System sys({4}, {false}, gen);
    EXPECT_EXIT(read_mcpro_zmatrix("/nonexistent/in.z", &sys.s), ::testing::ExitedWithCode(1), "");
    const std::string dir = testsupport::make_temp_dir();
    const std::string path = dir + "/short.z";
    testsupport::write_file(path, "a\nb\nc\nd\n" + zline(4, 1.0, 90, 0) + "\n");
    EXPECT_EXIT(read_mcpro_zmatrix(path.c_str(), &sys.s), ::testing::ExitedWithCode(1), "");
    std::filesystem::remove_all(dir);
}

// A ring of n glycines as a PDB file marked cyclical: the backbone N, CA, C on a regular polygon
// of 3n corners with 1.45 A sides (closed by construction), O and H pointing outwards, the two
// alpha hydrogens above and below the plane.
std::string glycine_ring(int n) {
    const int m = 3 * n;
    const double R = 1.45 / (2.0 * std::sin(pi / m));
    std::string out = "REMARK zelko: cyclical\n";
    int serial = 1;
    auto atom = [&](const char *name, int res, double x, double y, double z) {
        char line[100];
        snprintf(line, sizeof line, "ATOM  %5d %-4s GLY A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                 serial++, name, res, x, y, z);
        out += line;
    };
    for (int r = 0; r < n; r++) {
        double c[3], sn[3], x[3], y[3];
        for (int k = 0; k < 3; k++) {
            const double a = 2.0 * pi * (3 * r + k) / m;
            c[k] = std::cos(a);
            sn[k] = std::sin(a);
            x[k] = R * c[k];
            y[k] = R * sn[k];
        }
        atom(" N", r + 1, x[0], y[0], 0.0);
        atom(" CA", r + 1, x[1], y[1], 0.0);
        atom(" C", r + 1, x[2], y[2], 0.0);
        atom(" O", r + 1, x[2] + 1.23 * c[2], y[2] + 1.23 * sn[2], 0.0);
        atom(" H", r + 1, x[0] - 1.01 * c[0], y[0] - 1.01 * sn[0], 0.0);
        atom(" HA2", r + 1, x[1] + 0.5 * c[1], y[1] + 0.5 * sn[1], 0.96);
        atom(" HA3", r + 1, x[1] + 0.5 * c[1], y[1] + 0.5 * sn[1], -0.96);
    }
    return out + "TER\nEND\n";
}

// A cyclical molecule runs only as a closed ring: its first atoms, placed by the end of the
// ring, must lie where their internal coordinates put them, or every rebuild moves the ring and
// the run fails its consistency check (a chain from a sequence starts extended: two alanines
// leave the closing N-C bond 5.6 A long, six 18 A); and a ring of one residue would place its
// first atom by itself. Both are refused at start-up, before any output, naming the molecule.
// Closed rings from a structure file, of two and of six residues, run Monte Carlo through the
// consistency checks at steps 500 and 1000.
TEST(CyclicalMolecules, RunOnlyAsClosedRings) {
    struct row {
        const char *name, *structure, *file;
        const char *refusal; // nullptr: runs
    };
    const std::string ring1 = glycine_ring(1), ring2 = glycine_ring(2), ring6 = glycine_ring(6);
    const row rows[] = {
        {"two alanines from a sequence", "cyclical ALA ALA\n", "ring.seq",
         "error: molecule 1 (molecule1, chain ' ') is cyclical, but its ring is open: the bond "
         "that closes it, N of ALA 0 to C of ALA 1, is 5.58 A long where the ring's internal "
         "coordinates hold 1.343 A"},
        {"six alanines from a sequence", "ALA ALA ALA ALA ALA ALA cyclical\n", "ring.seq",
         "the bond that closes it, N of ALA 0 to C of ALA 5, is 18.13 A long"},
        {"one glycine closed on itself", ring1.c_str(), "ring.pdb",
         "error: molecule 1 (protein, chain 'A') is cyclical with 1 residue, too few for its ring "
         "to close: the ring's atom N of GLY 1 would be placed by N of GLY 1 (itself)"},
        {"closed ring of two glycines", ring2.c_str(), "ring.pdb", nullptr},
        {"closed ring of six glycines", ring6.c_str(), "ring.pdb", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const bool pdb = std::string(r.file) == "ring.pdb";
        const std::string dir = testsupport::make_run_dir(
            testsupport::control_file({{"mode", "MC simulation"},
                                       {"input type [PDB,zmx]", pdb ? "PDB" : "seq"},
                                       {"input file", r.file},
                                       {"max_steps", "1000"},
                                       {"use_SSE (0 = slow double prec.)", "0"},
                                       {"use_cutoff", "0"},
                                       {"freq_E_out", "100"},
                                       {"freq_pdb_out", "0"},
                                       {"freq_xyz_out", "0"},
                                       {"freq_state_out", "0"},
                                       {"freq_state_restart_out", "0"},
                                       {"freq_check", "500"},
                                       {"print_speed", "0"}}),
            r.structure, r.file);
        const testsupport::Outcome o = testsupport::run_zelko(dir, "new", 120);
        if (r.refusal) {
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find(r.refusal), std::string::npos) << o.err;
            EXPECT_NE(o.log.find(r.refusal), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(dir + "/E.dat"));
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.log.find("maximum atom displacement error"), std::string::npos) << o.log;
            EXPECT_TRUE(std::filesystem::exists(dir + "/E.dat"));
        }
        std::filesystem::remove_all(dir);
    }
}

} // namespace
