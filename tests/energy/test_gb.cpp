#include <gtest/gtest.h>

#include <cmath>

#include "control/log.h"
#include "gb_system.h"

namespace {

using gbtest::atom_spec;
using gbtest::description;
using gbtest::make_type;

// A description with one molecule and one residue holding every atom, the first atom its
// reference, at the given positions.
description one_residue(const std::vector<std::pair<std::string, std::array<double, 3>>> &atoms,
                        double q = 3.0) {
    description d;
    d.types["C1"] = make_type("CA", 6, 2.0, 145);     // rho 1.0
    d.types["CT"] = make_type("CT", 6, 3.5, 135);     // rho 1.75
    d.types["CY"] = make_type("CY", 6, 3.5, 4030);    // rho 1.75 * 1.3
    d.types["N"] = make_type("N", 7, 3.25, 752);      // rho 1.625 * 1.3
    d.types["HC"] = make_type("HC", 1, 2.5, 140);     // rho 1.25
    d.types["H0"] = make_type("HO", 1, 0.0, 155);     // rho 1.15
    d.types["H302"] = make_type("H", 1, 0.0, 302);    // rho 1.15 * 1.3
    d.types["Hbig"] = make_type("HX", 1, 0.25, 4030); // rho 0.125 * 1.3
    d.types["Tiny"] = make_type("HT", 1, 0.034, 140); // rho 0.017
    d.mols.push_back({SOLUTE, 0});
    d.residues.push_back({"MOL", 0, 0});
    for (const auto &[type, x] : atoms)
        d.atoms.push_back(atom_spec{type, type, 0, q, {x[0], x[1], x[2]}});
    return d;
}

void add_bond(description &d, int i, int j, double r0) {
    d.bonds.push_back({i, j, r0});
}

// Still radius by element, sigma and OPLS type; a lone atom keeps its full sphere.
TEST(InitGb, StillRadiusOfLoneAtoms) {
    const struct {
        const char *type;
        double rho;
    } cases[] = {{"CT", 1.75},       {"HC", 1.25},  {"H0", 1.15},    {"H302", 1.495},
                 {"N", 1.625 * 1.3}, {"CY", 2.275}, {"Hbig", 0.1625}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        gbtest::system y;
        gbtest::build(y, one_residue({{c.type, {0, 0, 0}}}, -2.5));
        init_gb(&y.s);
        const atom &a = y.atoms[0];
        EXPECT_DOUBLE_EQ(c.rho, a.rho);
        EXPECT_DOUBLE_EQ(-2.5, a.qb);
        EXPECT_DOUBLE_EQ(4.1887902047863905 * c.rho * c.rho * c.rho, a.vol);
        EXPECT_DOUBLE_EQ(1.0 / (c.rho - 0.017), a.rbinv_const);
    }
}

// Volumes less the bond caps and the fixed 1-2 and 1-3 terms, for a bonded pair, an open
// three-atom chain at 90 degrees and three- and four-membered rings (rho 1 A, r0 1 A):
// one bond leaves 3.546033 A^3, two bonds 2.903276 A^3.
TEST(InitGb, VolumesAndFixedTwelveThirteenTerms) {
    const double V1 = 3.546033306931615, V2 = 2.9032764090768395;
    const double c0 = 1.017293997965412; // 1/0.983
    const double h = pi / 2;             // right angle
    struct ring_case {
        const char *name;
        int n; // atoms
        std::vector<std::array<int, 2>> bonds;
        std::vector<std::array<int, 3>> angles; // (end, vertex, end)
        double angle;
        std::vector<double> vol, fixed, flexible;
    };
    const ring_case cases[] = {
        {"pair", 2, {{0, 1}}, {}, 0, {V1, V1}, {0.9976199216058698, 0.9976199216058698}, {c0, c0}},
        {"chain at 90 degrees",
         3,
         {{0, 1}, {1, 2}},
         {{0, 1, 2}},
         h,
         {V1, V2, V1},
         {0.9680167642901238, 0.9779458452463275, 0.9680167642901238},
         {c0, c0, c0}},
        {"three-membered ring",
         3,
         {{0, 1}, {1, 2}, {2, 0}},
         {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}},
         pi / 3,
         {V2, V2, V2},
         {0.9850781235948125, 0.9850781235948125, 0.9850781235948125},
         {c0, c0, c0}},
        {"four-membered ring",
         4,
         {{0, 1}, {1, 2}, {2, 3}, {3, 0}},
         {{0, 1, 2}, {1, 2, 3}, {2, 3, 0}, {3, 0, 1}},
         h,
         {V2, V2, V2, V2},
         {0.9579211209189447, 0.9579211209189447, 0.9579211209189447, 0.9579211209189447},
         {c0, c0, c0, c0}},
    };
    for (const auto &c : cases) {
        for (int flex = 0; flex <= 1; flex++) {
            SCOPED_TRACE(std::string(c.name) + (flex ? " flexible" : " fixed"));
            std::vector<std::pair<std::string, std::array<double, 3>>> atoms;
            for (int i = 0; i < c.n; i++)
                atoms.push_back({"C1", {1.3 * i, 0.2 * i * i, 0.0}});
            description d = one_residue(atoms);
            for (const auto &b : c.bonds)
                add_bond(d, b[0], b[1], 1.0);
            for (const auto &g : c.angles)
                d.angles.push_back({g[0], g[1], g[2], c.angle});
            gbtest::system y;
            gbtest::build(y, d);
            y.s.use_gb_flex123 = flex;
            init_gb(&y.s);
            for (int i = 0; i < c.n; i++) {
                EXPECT_NEAR(c.vol[i], y.atoms[i].vol, 1e-13) << i;
                EXPECT_NEAR(flex ? c.flexible[i] : c.fixed[i], y.atoms[i].rbinv_const, 1e-13) << i;
            }
        }
    }
}

// United-atom mode: a CT carbon collects the GB charges of its hydrogens whichever atom the
// bond names first; the hydrogens then neither give nor take fixed 1-2/1-3 terms.
TEST(InitGb, UnitedAtomCarbonCollectsHydrogenCharges) {
    std::vector<std::pair<std::string, std::array<double, 3>>> atoms = {{"CT", {0, 0, 0}},
                                                                        {"HC", {1.09, 0, 0}},
                                                                        {"HC", {-0.36, 1.03, 0}},
                                                                        {"HC", {-0.36, -0.5, 0.9}}};
    for (int united = 0; united <= 1; united++) {
        SCOPED_TRACE(united ? "united" : "all atom");
        description d = one_residue(atoms);
        const double q[4] = {-3.28, 1.09, 1.1, 1.12};
        for (int i = 0; i < 4; i++)
            d.atoms[i].q = q[i];
        add_bond(d, 0, 1, 1.09);
        add_bond(d, 2, 0, 1.09); // hydrogen named first
        add_bond(d, 0, 3, 1.09);
        d.angles.push_back({1, 0, 2, 1.91});
        d.angles.push_back({1, 0, 3, 1.91});
        d.angles.push_back({2, 0, 3, 1.91});
        gbtest::system y;
        gbtest::build(y, d);
        y.s.united_atom = united;
        init_gb(&y.s);
        if (united) {
            EXPECT_DOUBLE_EQ(-3.28 + 1.09 + 1.1 + 1.12, y.atoms[0].qb);
            for (int i = 1; i < 4; i++) {
                EXPECT_EQ(0.0, y.atoms[i].qb) << i;
                // no 1-3 term between hydrogens, no 1-2 term with the carbon
                EXPECT_EQ(1.0 / (1.25 - 0.017), y.atoms[i].rbinv_const) << i;
            }
            EXPECT_EQ(1.0 / (1.75 - 0.017), y.atoms[0].rbinv_const);
        } else {
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(q[i], y.atoms[i].qb) << i;
                EXPECT_LT(y.atoms[i].rbinv_const, 1.0 / (y.atoms[i].rho - 0.017)) << i;
            }
        }
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(q[i], y.atoms[i].q) << i;
    }
}

TEST(InitGb, DerivedConstants) {
    const struct { double eps, born_c; } cases[] = {{1.0, -0.9875}, {80.0, 0.0}, {4.0, -0.2375}};
    for (const auto &c : cases) {
        gbtest::system y;
        gbtest::build(y, one_residue({{"CT", {0, 0, 0}}}));
        y.s.epsilon_intra = c.eps;
        init_gb(&y.s);
        EXPECT_NEAR(c.born_c, born_c, 1e-15) << c.eps;
    }
    EXPECT_DOUBLE_EQ(-1.0 / 166.0, born_d_inv);
    EXPECT_DOUBLE_EQ(-15.236 / 166.0, born_p4_invd);
    EXPECT_DOUBLE_EQ(1.0 / 1.254, born_p5inv);
}

TEST(InitGbDeathTest, NegativeVolumeEndsTheRun) {
    // a small atom swallowed by three large neighbours close by: each cuts it whole
    description d = one_residue(
        {{"Hbig", {0, 0, 0}}, {"CY", {0.3, 0, 0}}, {"CY", {0, 0.3, 0}}, {"CY", {0, 0, 0.3}}});
    for (int k = 1; k <= 3; k++)
        add_bond(d, 0, k, 0.3);
    EXPECT_EXIT(
        {
            gbtest::system y;
            gbtest::build(y, d);
            logfile = stderr;
            init_gb(&y.s);
        },
        ::testing::ExitedWithCode(1),
        " Error: negative volume: +-[0-9.]+ \\(ATOM:    1 Hbig    1  MOL\\)");
}

// A methyl group with OPLS charges (C -0.18 e, H 0.06 e) merges to a rounding remainder of
// about -4e-16 in stored units: the carbon counts as uncharged, like a CH2 group that reaches
// exactly 0, so it neither descreens nor is descreened on the double path and adds no surface.
TEST(InitGb, UnitedAtomMethylMergesToZero) {
    description d = one_residue({{"CT", {0, 0, 0}},
                                 {"HC", {1.09, 0, 0}},
                                 {"HC", {-0.36, 1.03, 0}},
                                 {"HC", {-0.36, -0.5, 0.9}}});
    const double k = 18.222513547806734;
    const double q[4] = {-0.18 * k, 0.06 * k, 0.06 * k, 0.06 * k};
    ASSERT_NE(0.0, q[0] + q[1] + q[2] + q[3]);
    for (int i = 0; i < 4; i++)
        d.atoms[i].q = q[i];
    for (int h = 1; h <= 3; h++)
        add_bond(d, 0, h, 1.09);
    gbtest::system y;
    gbtest::build(y, d);
    y.s.united_atom = 1;
    init_gb(&y.s);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(0.0, y.atoms[i].qb) << i;
    init_nb_lists(&y.s);
    calc_all_gbsa(&y.s);
    EXPECT_EQ(0.0, y.s.EGB);
    EXPECT_EQ(0.0, y.s.ESASA);
}

// A bonded neighbour whose sphere misses the atom's own cuts nothing from it (the cap height
// would be negative), one that swallows it cuts it whole.
TEST(InitGb, CapHeightStaysOnTheSphere) {
    description d = one_residue({{"C1", {0, 0, 0}}, {"C1", {3.0, 0, 0}}});
    add_bond(d, 0, 1, 3.0);
    gbtest::system y;
    gbtest::build(y, d);
    init_gb(&y.s);
    EXPECT_DOUBLE_EQ(4.1887902047863905, y.atoms[0].vol);
    description e = one_residue({{"C1", {0, 0, 0}}, {"CT", {0.1, 0, 0}}, {"CT", {0, 0.2, 0}}});
    add_bond(e, 0, 1, 0.1);
    gbtest::system z;
    gbtest::build(z, e);
    init_gb(&z.s);
    EXPECT_EQ(0.0, z.atoms[0].vol);
}

// Settings without a meaning end the start-up with a message: a "gb_mode" other than 1 or 2, an
// inner dielectric that is not positive, a Still radius at or below 0.017 A, a volume that is
// not a number (a bond of zero length), and for the membrane a half thickness that is not
// positive and mode values without a depth function.
TEST(InitGbDeathTest, RefusesSettingsWithoutMeaning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char *what;
        void (*set)(state &s);
        bool tiny, zero_bond, membrane;
        const char *message;
    };
    const row rows[] = {
        {"gb_mode 0", [](state &s) { s.gb_mode = 0; }, false, false, false,
         "\"gb_mode\" must be 1 or 2, not 0"},
        {"gb_mode 3", [](state &s) { s.gb_mode = 3; }, false, false, false,
         "\"gb_mode\" must be 1 or 2, not 3"},
        {"epsilon 0", [](state &s) { s.epsilon_intra = 0.0; }, false, false, false,
         "\"intra molecule epsilon\" must be a positive number"},
        {"epsilon -2", [](state &s) { s.epsilon_intra = -2.0; }, false, false, false,
         "\"intra molecule epsilon\" must be a positive number"},
        {"radius 0.017", [](state &) {}, true, false, false,
         "atom 2 Tiny \\(MOL 1\\) has the Still radius 0.017 A"},
        {"zero-length bond", [](state &) {}, false, true, false, "negative volume: +-?nan"},
        {"L 0", [](state &s) { s.L = 0.0; }, false, false, true,
         "\"L\" must be a positive number, not 0"},
        {"L -30", [](state &s) { s.L = -30.0; }, false, false, true,
         "\"L\" must be a positive number, not -30"},
        {"born_mode 0", [](state &s) { s.born_mode = 0; }, false, false, true,
         "\"born_mode\" must be 1 or 2, not 0"},
        {"v(z)_mode 4", [](state &s) { s.vz_mode = 4; }, false, false, true,
         "\"v\\(z\\)_mode\" must be 1, 2 or 3, not 4"},
        {"sasa_mode 5", [](state &s) { s.sasa_mode = 5; }, false, false, true,
         "\"sasa_mode\" must be 0, 1, 2 or 3, not 5"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        description d = one_residue({{"CT", {0, 0, 0}}, {r.tiny ? "Tiny" : "CT", {1.5, 0, 0}}});
        add_bond(d, 0, 1, r.zero_bond ? 0.0 : 1.5);
        EXPECT_EXIT(
            {
                gbtest::system y;
                gbtest::build(y, d);
                y.s.L = 15.0;
                y.s.born_mode = 1;
                y.s.vz_mode = 1;
                y.s.sasa_mode = 2;
                r.set(y.s);
                logfile = stderr;
                init_gb(&y.s);
                if (r.membrane) init_gb_membrane(&y.s);
                exit(0);
            },
            ::testing::ExitedWithCode(1), r.message);
    }
}

// The close-contact factor: 1 beyond (rho_i + rho_j)^2 / P5, and the cosine branch meets it
// there; closer pairs are damped.
TEST(GbPairFormulas, CloseContactFactor) {
    gbtest::system y;
    gbtest::build(y, one_residue({{"CT", {0, 0, 0}}}));
    init_gb(&y.s);
    const double ri = 1.75, rj = 1.25, s = (ri + rj) * (ri + rj);
    const double r2t = born_p5inv * s;
    EXPECT_NEAR(1.0, born_contact_r4inv(r2t, ri, rj) * r2t * r2t, 1e-15);
    EXPECT_EQ(1.0 / (49.0 * 49.0), born_contact_r4inv(49.0, ri, rj));
    // half way to the threshold: (1/2 (1 - cos(pi/2)))^2 = 1/4
    const double r2h = 0.5 * s / 1.254;
    EXPECT_NEAR(0.25, born_contact_r4inv(r2h, ri, rj) * r2h * r2h, 1e-14);
    // pair energy of two unit charges at r = 0 with radii 2 and 2: c / sqrt(4)
    EXPECT_NEAR(born_c / 2.0, e_egb_ij_(1.0, 1.0, 2.0, 2.0, 0.5, 0.5, 0.0), 1e-15);
    EXPECT_NEAR(born_c / 2.0, e_egb_ij_f(1.0f, 1.0f, 2.0f, 2.0f, 0.5f, 0.5f, 0.0f), 1e-7);
    // far apart it tends to Coulomb screened by c
    EXPECT_NEAR(born_c / 100.0, e_egb_ij_(1.0, 1.0, 1.5, 1.5, 1 / 1.5, 1 / 1.5, 1e4), 1e-12);
    EXPECT_DOUBLE_EQ(0.5 * born_c * 4.0 * 0.7, e_egb_ii_(2.0, 0.7));
}

// Set-up, Born radii, GB energy and surface energy of the reference system against the
// independent numpy implementation in gb_reference.py (numbers committed beside it).
TEST(GbReference, MatchesIndependentScript) {
    const gbtest::reference ref = gbtest::read_reference(gbtest::reference_path());
    ASSERT_EQ(3u, ref.scenarios.size());
    for (const auto &sc : ref.scenarios) {
        SCOPED_TRACE("united " + std::to_string(sc.united) + " flex " + std::to_string(sc.flex));
        gbtest::system y;
        gbtest::build_reference(y, ref, sc.united, sc.flex);
        ASSERT_EQ(sc.atoms.size(), y.atoms.size());
        auto rel = [](double a, double b) {
            return std::fabs(a - b) / std::max(1.0, std::fabs(b));
        };
        for (size_t i = 0; i < y.atoms.size(); i++) {
            const atom &a = y.atoms[i];
            const auto &v = sc.atoms[i];
            EXPECT_LT(rel(a.rho, v[0]), 1e-14) << a.name;
            EXPECT_LT(rel(a.qb, v[1]), 1e-13) << a.name;
            EXPECT_LT(rel(a.vol, v[2]), 1e-12) << a.name;
            EXPECT_LT(rel(a.rbinv_const, v[3]), 1e-12) << a.name;
        }
        init_nb_lists(&y.s);
        calc_all_energies(&y.s);
        for (size_t i = 0; i < y.atoms.size(); i++) {
            EXPECT_LT(rel(y.atoms[i].rbinv, sc.atoms[i][4]), 1e-11) << y.atoms[i].name;
            EXPECT_DOUBLE_EQ(1.0 / y.atoms[i].rbinv, y.atoms[i].rb);
        }
        EXPECT_NEAR(sc.EGB, y.s.EGB, 1e-10 * std::fabs(sc.EGB));
        EXPECT_NEAR(sc.ESASA, y.s.ESASA, 1e-10 * std::fabs(sc.ESASA));
        EXPECT_NEAR(y.s.Ecut + y.s.Esolute + y.s.E_rst + y.s.EGB + y.s.ESASA, y.s.Etotal, 1e-9);
        // a second recompute starts from the constants again
        const double egb = y.s.EGB;
        calc_all_energies(&y.s);
        EXPECT_EQ(egb, y.s.EGB);
    }
}

} // namespace

namespace {

// A descreening sum driven far below zero makes the surface term of the double path explode
// (about 1e11 kcal/mol for one atom): the recompute ends the run with a message instead of
// carrying such a number into the tables.
TEST(GbEnergyDeathTest, OversizedSurfaceEnergyEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gbtest::reference ref = gbtest::read_reference(gbtest::reference_path());
    EXPECT_EXIT(
        {
            gbtest::system y;
            gbtest::build_reference(y, ref, 0, 0);
            y.atoms[3].rbinv_const = -100.0;
            init_nb_lists(&y.s);
            logfile = stderr;
            calc_all_energies(&y.s);
            exit(0);
        },
        ::testing::ExitedWithCode(1),
        "calc_all_energies: error: generalized Born energy .* is not finite or above 1e6 "
        "kcal/mol per atom");
}

} // namespace
