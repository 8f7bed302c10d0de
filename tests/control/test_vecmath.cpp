/*
 * Checks the vector, 3 by 3 matrix, rotation, angle, periodic-image and molecule-centre helpers
 * against results worked by hand. Most tests run small case tables through one or two helpers and
 * compare component by component with expect_vec, where a tolerance of 0 demands exact equality.
 * TinySystem wires a small state of three molecules, a two-residue chain, a water and a solute, so
 * the centre and wrapping helpers can be checked on known positions through the molecules' atom
 * and residue pointers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/vecmath.h"

namespace {

// Compares three components each within tol; tol 0 asks for equal doubles.
void expect_vec(const double *want, const double *got, double tol = 1e-12) {
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(want[k], got[k], tol) << "component " << k;
}

// The in-place and out-of-place forms do not follow the trailing underscore consistently, so
// each operation is checked for which argument it writes and that it leaves the others alone.
TEST(VecMath, VectorOperationsWriteTheDocumentedArgument) {
    const double a0[3] = {1.0, -2.0, 3.0}, b0[3] = {0.5, 4.0, -1.5};
    struct Case {
        const char *name;
        void (*apply)(double *a, double *b, double *out);
        double want_a[3], want_out[3]; // out starts as (9, 9, 9)
    };
    // add_vector_ and sub_vector_ write into a, while mul_vector and div_vector scale a in place
    // and mul_vector_ and div_vector_ write to out. Worked values: a + 2b = (2, 6, 0), a - 2b =
    // (0, -10, 6), and a x b = ((-2)(-1.5) - 3*4, 3*0.5 - 1*(-1.5), 1*4 - (-2)*0.5) = (-9, 3, 5).
    const Case cases[] = {
        {"add_vector",
         [](double *a, double *b, double *o) { add_vector(a, b, o); },
         {1, -2, 3},
         {1.5, 2, 1.5}},
        {"add_vector_",
         [](double *a, double *b, double *) { add_vector_(a, b); },
         {1.5, 2, 1.5},
         {9, 9, 9}},
        {"sub_vector",
         [](double *a, double *b, double *o) { sub_vector(a, b, o); },
         {1, -2, 3},
         {0.5, -6, 4.5}},
        {"sub_vector_",
         [](double *a, double *b, double *) { sub_vector_(a, b); },
         {0.5, -6, 4.5},
         {9, 9, 9}},
        {"mul_vector",
         [](double *a, double *, double *) { mul_vector(a, -2.0); },
         {-2, 4, -6},
         {9, 9, 9}},
        {"mul_vector_",
         [](double *a, double *, double *o) { mul_vector_(a, -2.0, o); },
         {1, -2, 3},
         {-2, 4, -6}},
        {"div_vector",
         [](double *a, double *, double *) { div_vector(a, 4.0); },
         {0.25, -0.5, 0.75},
         {9, 9, 9}},
        {"div_vector_",
         [](double *a, double *, double *o) { div_vector_(a, 4.0, o); },
         {1, -2, 3},
         {0.25, -0.5, 0.75}},
        {"add_prod_to_vector_",
         [](double *a, double *b, double *) { add_prod_to_vector_(a, 2.0, b); },
         {2, 6, 0},
         {9, 9, 9}},
        {"sub_prod_from_vector_",
         [](double *a, double *b, double *) { sub_prod_from_vector_(a, 2.0, b); },
         {0, -10, 6},
         {9, 9, 9}},
        {"neg_vector",
         [](double *a, double *, double *) { neg_vector(a); },
         {-1, 2, -3},
         {9, 9, 9}},
        {"abs_vector", [](double *a, double *, double *) { abs_vector(a); }, {1, 2, 3}, {9, 9, 9}},
        {"copy_vector",
         [](double *a, double *, double *o) { copy_vector(a, o); },
         {1, -2, 3},
         {1, -2, 3}},
        {"zero_vector",
         [](double *a, double *, double *) { zero_vector(a); },
         {0, 0, 0},
         {9, 9, 9}},
        {"crossprod",
         [](double *a, double *b, double *o) { crossprod(a, b, o); },
         {1, -2, 3},
         {-9, 3, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        double a[3], b[3], out[3] = {9, 9, 9};
        copy_vector(a0, a);
        copy_vector(b0, b);
        c.apply(a, b, out);
        expect_vec(c.want_a, a, 0.0);
        // b is never written by any operation, and an untouched out keeps its 9s.
        expect_vec(b0, b, 0.0);
        expect_vec(c.want_out, out, 0.0);
    }
}

TEST(VecMath, ScalarVectorResults) {
    const double a[3] = {1.0, -2.0, 3.0}, b[3] = {0.5, 4.0, -1.5};
    // a . b = 0.5 - 8 - 4.5 = -12, |a|^2 = 14, and a - b = (0.5, -6, 4.5).
    EXPECT_DOUBLE_EQ(-12.0, dotprod(a, b));
    EXPECT_DOUBLE_EQ(14.0, square(a));
    EXPECT_DOUBLE_EQ(std::sqrt(14.0), length(a));
    EXPECT_DOUBLE_EQ(std::sqrt(0.25 + 36.0 + 20.25), getdistance(a, b));
    // Lagrange's identity ties the cross product to the dot product.
    double c[3];
    crossprod(a, b, c);
    // With |b|^2 = 18.5, 14 * 18.5 - 144 = 115 = 81 + 9 + 25 = |a x b|^2; the cross product is
    // also perpendicular to a.
    EXPECT_DOUBLE_EQ(square(a) * square(b) - dotprod(a, b) * dotprod(a, b), square(c));
    EXPECT_NEAR(0.0, dotprod(a, c), 1e-12);
    double n[3] = {3.0, 0.0, -4.0};
    // (3, 0, -4) has length 5, giving (0.6, 0, -0.8).
    normalize(n);
    const double n_want[3] = {0.6, 0.0, -0.8};
    expect_vec(n_want, n, 1e-15);
    double z[3] = {0, 0, 0};
    normalize(z);
    EXPECT_FALSE(std::isfinite(z[0]));
}

TEST(VecMath, MatrixOperations) {
    const double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    const double B[9] = {0, 1, 0, -1, 0, 0, 0, 0, 2};
    double P[9], T[9], S[9];
    // Matrices are row-major: row 0 of A, (1, 2, 3), against the columns of B gives -2, 1 and 6.
    multiply_matrix(A, B, P);
    const double P_want[9] = {-2, 1, 6, -5, 4, 12, -8, 7, 20};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(P_want[i], P[i]) << i;
    transpose_matrix(A, T);
    const double T_want[9] = {1, 4, 7, 2, 5, 8, 3, 6, 10};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(T_want[i], T[i]) << i;
    // det A = 1(50 - 48) - 2(40 - 42) + 3(32 - 35) = -3.
    EXPECT_DOUBLE_EQ(-3.0, get_determinant_3x3(A));
    EXPECT_DOUBLE_EQ(2.0, get_determinant_3x3(B));
    // det(AB) = det(A) det(B)
    EXPECT_DOUBLE_EQ(-6.0, get_determinant_3x3(P));
    // Out of place by 0.5, then in place by 4, gives 2A.
    matrix_mult_scalar(A, 0.5, S);
    matrix_mult_scalar_(S, 4.0);
    copy_matrix(S, T);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(2.0 * A[i], T[i]) << i;
    zero_matrix(T);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(0.0, T[i]) << i;

    const double v[3] = {1.0, -1.0, 2.0};
    double out[3], outT[3];
    // A v = (1 - 2 + 6, 4 - 5 + 12, 7 - 8 + 20) = (5, 11, 19); the transposed product uses the
    // columns of A instead, giving (11, 13, 17).
    matrix_mult_vector(A, v, out);
    const double Av[3] = {5, 11, 19};
    expect_vec(Av, out, 0.0);
    matrix_t_mult_vector(A, v, outT);
    const double ATv[3] = {11, 13, 17};
    expect_vec(ATv, outT, 0.0);
    // In place: all of v is read before any component is written.
    double w[3] = {1.0, -1.0, 2.0};
    matrix_mult_vector_(A, w);
    expect_vec(Av, w, 0.0);
}

TEST(VecMath, AxisRotationsTurnByMinusTheta) {
    // The helpers take the sine and cosine, not the angle; cos(pi / 2) is about 6e-17, not 0,
    // hence the 1e-15 tolerance.
    const double s = std::sin(pi / 2), c = std::cos(pi / 2);
    struct Case {
        void (*rot)(double, double, const double *, double *);
        void (*rot_)(double, double, double *);
        double in[3], want[3];
    };
    // A quarter turn takes x to -y about z, y to -z about x and z to -x about y, each opposite to
    // the right-hand sense.
    const Case cases[] = {
        {rotate_z, rotate_z_, {1, 0, 0}, {0, -1, 0}},
        {rotate_x, rotate_x_, {0, 1, 0}, {0, 0, -1}},
        {rotate_y, rotate_y_, {0, 0, 1}, {-1, 0, 0}},
    };
    for (const auto &cs : cases) {
        double out[3], inplace[3];
        cs.rot(s, c, cs.in, out);
        expect_vec(cs.want, out, 1e-15);
        copy_vector(cs.in, inplace);
        cs.rot_(s, c, inplace);
        expect_vec(out, inplace, 0.0);
    }
    // A general angle keeps lengths and is undone by the opposite angle.
    const double th = 0.7, v[3] = {0.3, -1.2, 2.5};
    for (const auto &cs : cases) {
        double r[3], back[3];
        cs.rot(std::sin(th), std::cos(th), v, r);
        EXPECT_NEAR(length(v), length(r), 1e-14);
        // Negating only the sine gives the opposite angle.
        cs.rot(-std::sin(th), std::cos(th), r, back);
        expect_vec(v, back, 1e-14);
    }
}

TEST(VecMath, RotationsAboutAnOffsetAxis) {
    const double centre[3] = {1.0, 2.0, 3.0};
    const double s = std::sin(pi / 2), c = std::cos(pi / 2);
    struct Case {
        void (*rot)(double, double, const double *, double *);
        double in[3], want[3];
    };
    // Each point turns in place about the axis through centre parallel to a coordinate axis: (2,
    // 2, 7) lies (1, 0, 4) from centre, turns to (0, -1, 4) about z and lands at (1, 1, 7), its z
    // untouched.
    const Case cases[] = {
        {rotate_around_z, {2, 2, 7}, {1, 1, 7}},
        {rotate_around_x, {5, 3, 3}, {5, 2, 2}},
        {rotate_around_y, {1, -4, 4}, {0, -4, 3}},
    };
    for (const auto &cs : cases) {
        double p[3];
        copy_vector(cs.in, p);
        cs.rot(s, c, centre, p);
        expect_vec(cs.want, p, 1e-15);
    }
}

TEST(VecMath, AnglesOfPointsAndAtoms) {
    const double o[3] = {0, 0, 0}, x[3] = {2, 0, 0}, y[3] = {0, 3, 0}, d[3] = {1, 1, 0};
    EXPECT_DOUBLE_EQ(pi / 2, getangle(x, o, y));
    EXPECT_DOUBLE_EQ(pi / 4, getangle(x, o, d));
    // (Anti)parallel arms whose cosine rounds to just above 1 in magnitude: 0 and pi, not NaN.
    const double p1[3] = {0.1, 0.1, 0.1}, p3[3] = {3 * 0.1, 3 * 0.1, 3 * 0.1};
    const double p3n[3] = {-3 * 0.1, -3 * 0.1, -3 * 0.1};
    EXPECT_EQ(0.0, getangle(p1, o, p3));
    EXPECT_EQ(pi, getangle(p1, o, p3n));

    atom at[3] = {};
    copy_vector(x, at[0].x);
    copy_vector(o, at[1].x);
    copy_vector(y, at[2].x);
    // The atom forms measure on the atoms' x positions; the arm ends (2, 0, 0) and (0, 3, 0) are
    // sqrt(13) apart.
    EXPECT_DOUBLE_EQ(pi / 2, get_angle(&at[0], &at[1], &at[2]));
    EXPECT_DOUBLE_EQ(std::sqrt(13.0), get_distance(&at[0], &at[2]));
}

// The fourth atom turned about the axis through atoms 3 and 2; 0 is cis to atom 1.
TEST(VecMath, DihedralOfFourAtoms) {
    struct Case {
        double x4[3], want;
    };
    const Case cases[] = {
        {{0, 1, 0}, 0.0},
        {{0, 0, -1}, pi / 2},
        {{0, -1, 0}, pi},
        {{0, 0, 1}, 1.5 * pi},
        {{-2, 0.5, -0.5 * std::sqrt(3.0)}, pi / 3},
    };
    // Zero-initialised, so atom 3 (a[2]) sits at the origin and the axis is the x axis; atom 1
    // lies on its +y side.
    atom a[4] = {};
    const double x1[3] = {1, 1, 0}, x2[3] = {1, 0, 0};
    copy_vector(x1, a[0].x);
    copy_vector(x2, a[1].x);
    for (const auto &c : cases) {
        copy_vector(c.x4, a[3].x);
        // Results lie in [0, 2 pi): turning from +y toward -z counts positive, so +z reads 1.5 pi,
        // and (-2, 0.5, -sqrt(3)/2) is 60 degrees from +y toward -z, pi / 3.
        EXPECT_NEAR(c.want, get_dihedral(&a[0], &a[1], &a[2], &a[3]), 1e-12) << c.want;
        // Reversed order measures the same torsion.
        EXPECT_NEAR(c.want, get_dihedral(&a[3], &a[2], &a[1], &a[0]), 1e-12) << c.want;
    }
}

TEST(VecMath, WrapDihedral) {
    const double two_pi = 2 * pi;
    struct Case {
        double in, want;
    };
    // The range is closed, [0, 2 pi]: 2 pi stays, -2 pi becomes 0, and -7 needs two turns added,
    // about 5.566.
    const Case cases[] = {
        {two_pi, two_pi},        {0.0, 0.0},
        {-0.1, two_pi - 0.1},    {1.0, 1.0},
        {7.0, 7.0 - two_pi},     {-7.0, -7.0 + two_pi + two_pi},
        {3 * two_pi + 0.5, 0.5}, {-two_pi, 0.0},
    };
    for (const auto &c : cases) {
        dih d{};
        d.theta = c.in;
        // theta_old is a marker that must stay untouched.
        d.theta_old = 42.0;
        wrap_dihedral(&d);
        EXPECT_NEAR(c.want, d.theta, 1e-12) << c.in;
        EXPECT_EQ(42.0, d.theta_old);
    }
    // Values very many turns out must not take forever, and still end in range.
    for (double big : {1e300, -1e300, 1e17, -12345678.9}) {
        dih d{};
        d.theta = big;
        wrap_dihedral(&d);
        EXPECT_GE(d.theta, 0.0) << big;
        EXPECT_LE(d.theta, two_pi) << big;
    }
    dih d{};
    d.theta = INFINITY;
    wrap_dihedral(&d); // returns; an infinite value has no angle
    EXPECT_TRUE(std::isnan(d.theta));
}

TEST(VecMath, GetMinIsSigned64Bit) {
    EXPECT_EQ(-5, get_min(-5, 3));
    // Values beyond 32 bits must compare correctly, including the int64 limits.
    EXPECT_EQ(INT64_MIN, get_min(INT64_MAX, INT64_MIN));
    EXPECT_EQ(int64_t{1} << 40, get_min(int64_t{1} << 40, (int64_t{1} << 40) + 1));
}

// The periodic-image helpers on a box with half edges (5, 10, 2.5).
TEST(VecMath, ImageShiftAtAndBeyondTheHalfEdge) {
    const double h[3] = {5.0, 10.0, 2.5};
    struct Case {
        double d[3], shift[3];
    };
    // A component beyond plus or minus h is shifted by one whole edge, 2h, toward the box, one
    // exactly on the face is not: 14, -19 and 7 get -10, +20 and -5, leaving 4, 1 and 2.
    const Case cases[] = {
        {{5.0, -10.0, 2.5}, {0, 0, 0}},                     // on the faces: no shift
        {{std::nextafter(5.0, 6.0), 0, 0}, {-10, 0, 0}},    // just beyond +h
        {{0, std::nextafter(-10.0, -11.0), 0}, {0, 20, 0}}, // just beyond -h
        {{14.0, -19.0, 7.0}, {-10, 20, -5}},                // up to three half edges
        {{-4.9, 9.9, -2.4}, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        double out[3];
        get_dr(c.d, h, out);
        expect_vec(c.shift, out, 0.0);
    }
}

TEST(VecMath, MinimumImageDistances) {
    const double h[3] = {5.0, 10.0, 2.5};
    struct Case {
        double p[3], q[3];
        int32_t pbc;
        double r;
    };
    // L is the x edge, twice h[0] = 5.
    const double L = 10.0;
    // (4, -9, 2) - (-4, 9, -2) = (8, -18, 4) shifts by (-10, 20, -5) to (-2, 2, -1), of length 3;
    // with pbc 0 no shift is made.
    const Case cases[] = {
        {{1.5 * L, 0, 0}, {0, 0, 0}, 1, 0.5 * L},
        // Three half edges and more are beyond what one shift can reach.
        {{2.5 * L, 0, 0}, {0, 0, 0}, 1, 1.5 * L},
        {{1.5 * L, 0, 0}, {0, 0, 0}, 0, 1.5 * L},
        {{4.0, -9.0, 2.0}, {-4.0, 9.0, -2.0}, 1, std::sqrt(4.0 + 4.0 + 1.0)},
        {{5.0, 0, 0}, {0, 0, 0}, 1, 5.0}, // exactly half an edge: kept
        {{1.0, 2.0, 2.0}, {0, 0, 0}, 1, 3.0},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(c.r, get_r_(c.p, c.q, h, c.pbc)) << c.p[0] << " pbc " << c.pbc;
        // In atom form the pair is x and x0; get_r2_0 never shifts, whatever pbc, while
        // get_r2_0_pbc shifts like get_r_.
        atom a{};
        copy_vector(c.p, a.x);
        copy_vector(c.q, a.x0);
        if (c.pbc)
            EXPECT_DOUBLE_EQ(c.r * c.r, get_r2_0_pbc(&a, h));
        else
            EXPECT_DOUBLE_EQ(c.r * c.r, get_r2_0(&a));
        double d[3];
        sub_vector(c.p, c.q, d);
        EXPECT_DOUBLE_EQ(square(d), get_r2_0(&a));
        EXPECT_EQ(get_r2_0(&a), getsqrdistance_0(&a));
    }
}

TEST(VecMath, ReferenceVectorUnderPeriodicBoundaries) {
    const double h[3] = {5.0, 10.0, 2.5};
    atom a{}, b{};
    const double xa[3] = {4.0, -9.0, 1.0}, xb[3] = {-4.0, 9.0, 0.5};
    copy_vector(xa, a.x);
    copy_vector(xb, b.x);
    double shift[3], vec[3];
    // a.x - b.x = (8, -18, 0.5): x and y lie beyond h and shift by (-10, 20, 0), and vec is the
    // difference plus the shift, (-2, 2, 0.5).
    get_refvector_pbc(&a, &b, h, shift, vec);
    const double want_shift[3] = {-10, 20, 0}, want_vec[3] = {-2, 2, 0.5};
    expect_vec(want_shift, shift, 0.0);
    expect_vec(want_vec, vec, 1e-15);
}

// A hand-built system: molecule 0 a two-residue chain of four atoms, molecule 1 a water,
// molecule 2 a one-residue solute.
struct TinySystem {
    std::vector<atom> atoms = std::vector<atom>(9);
    std::vector<res> residues = std::vector<res>(4);
    std::vector<mol> mols = std::vector<mol>(3);
    state s{};

    // Wires molecule atom ranges, residue ranges and each residue's reference atom by pointers
    // into this object's vectors and points s at them, so a copy would keep pointing at the
    // original's storage. Chain atoms are 0 to 3 with reference atoms 1 and 2; the water's
    // reference is its first atom, 4; the solute's is atom 8.
    TinySystem() {
        mols[0].type = PROTEIN;
        mols[0].atoms = &atoms[0];
        mols[0].numatoms = 4;
        mols[0].res = &residues[0];
        mols[0].numres = 2;
        residues[0].ref = &atoms[1];
        residues[1].ref = &atoms[2];
        mols[1].type = TIP3P;
        mols[1].atoms = &atoms[4];
        mols[1].numatoms = 3;
        mols[1].res = &residues[2];
        mols[1].numres = 1;
        residues[2].ref = &atoms[4];
        mols[2].type = SOLUTE;
        mols[2].atoms = &atoms[7];
        mols[2].numatoms = 2;
        mols[2].res = &residues[3];
        mols[2].numres = 1;
        residues[3].ref = &atoms[8];
        s.atoms = atoms.data();
        s.natoms = 9;
        s.res = residues.data();
        s.nres = 4;
        s.mol = mols.data();
        s.nmol = 3;
    }
    // Sets only x; x0 and x_old stay as they were.
    void place(int i, double x, double y, double z) {
        atoms[i].x[0] = x;
        atoms[i].x[1] = y;
        atoms[i].x[2] = z;
    }
};

TEST(VecMath, MoleculeCentres) {
    TinySystem t;
    t.place(0, 0, 0, 0);
    t.place(1, 1, 0, 0);
    t.place(2, 3, 2, 0);
    t.place(3, 4, 6, 4);
    t.place(4, 7, 7, 7);
    t.place(5, 8, 7, 7);
    t.place(6, 7, 9, 7);
    double c[3];
    // get_mol_center on the chain averages all four atoms, ((0 + 1 + 3 + 4) / 4, (0 + 0 + 2 + 6) /
    // 4, 4 / 4) = (2, 2, 1); calc_mol_center averages only the residue reference atoms 1 and 2,
    // giving (2, 1, 0).
    get_mol_center(&t.mols[0], c);
    const double all_atoms[3] = {2, 2, 1};
    expect_vec(all_atoms, c, 1e-15);
    calc_mol_center(&t.mols[0], c);
    const double refs[3] = {2, 1, 0};
    expect_vec(refs, c, 1e-15);
    get_mol_center(&t.mols[1], c); // water: the oxygen, not the mean
    expect_vec(t.atoms[4].x, c, 0.0);
    // The plain mean of the three water atoms: (22 / 3, 23 / 3, 7).
    get_center_of_geometry(&t.atoms[4], 3, c);
    const double water_mean[3] = {22.0 / 3, 23.0 / 3, 7};
    expect_vec(water_mean, c, 1e-14);
}

TEST(VecMath, WrapSystemMovesWholeMoleculesByOneBox) {
    // Half edges of 5 about a centre of 10, so the box spans 5 to 15 on each axis.
    const double h[3] = {5.0, 5.0, 5.0}, o[3] = {10.0, 10.0, 10.0};
    TinySystem t;
    // Chain: reference atoms centred at x = o + 1.2 h, y below the box; atoms 0 and 3 inside.
    t.place(0, 14.0, 10.0, 10.0);
    t.place(1, 16.0, 4.0, 10.0);
    t.place(2, 16.0, 4.0, 10.0);
    t.place(3, 14.5, 10.0, 10.0);
    // Water: oxygen inside, a hydrogen sticking out of the box.
    t.place(4, 14.9, 10.0, 10.0);
    t.place(5, 15.8, 10.0, 10.0);
    t.place(6, 14.7, 10.9, 10.0);
    // Solute: its reference atom exactly on the upper z face stays.
    t.place(7, 10.0, 10.0, 16.0);
    t.place(8, 10.0, 10.0, 15.0);
    for (auto &a : t.atoms) {
        copy_vector(a.x, a.x0);
        copy_vector(a.x, a.x_old);
    }
    const std::vector<atom> before = t.atoms;
    // The chain's move matches its reference-atom centre (16, 4, 10), outside in x and y, and not
    // the mean of all its atoms, whose y = 7 is inside. The water stays with its oxygen inside
    // although its atom mean, x of about 15.13, is beyond 15; the solute's atom 7 at z = 16 stays
    // with its reference atom.
    wrap_system_pbc(&t.s, h, o);
    // One whole edge, 2h = 10, per axis: -10 in x and +10 in y.
    const double shift_chain[3] = {-10.0, 10.0, 0.0};
    for (int i = 0; i < 9; i++) {
        double want[3];
        copy_vector(before[i].x, want);
        if (i < 4) add_vector_(want, shift_chain);
        expect_vec(want, t.atoms[i].x, 0.0);
        // Only x moves; x0 and x_old keep the old positions.
        expect_vec(before[i].x0, t.atoms[i].x0, 0.0);
        expect_vec(before[i].x_old, t.atoms[i].x_old, 0.0);
    }
    double c[3];
    calc_mol_center(&t.mols[0], c);
    const double chain_centre[3] = {6.0, 14.0, 10.0}; // o - 0.8 h in x, o + 0.8 h in y
    expect_vec(chain_centre, c, 1e-14);
    // Nothing left outside: a second call moves nothing.
    const std::vector<atom> once = t.atoms;
    wrap_system_pbc(&t.s, h, o);
    for (int i = 0; i < 9; i++)
        expect_vec(once[i].x, t.atoms[i].x, 0.0);
}

} // namespace
