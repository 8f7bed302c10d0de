// Geometry of peptides built from a sequence with the shipped residue database: every carbonyl O
// in its peptide plane, trans peptide bonds, and the helical backbone of "set_helix_backbone".
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "control/vecmath.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/helix.h"
#include "model/records.h"
#include "model/reslists.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

db_entry *shipped_db(int32_t *n) {
    db_entry *entries = nullptr;
    load_db(ZELKO_SOURCE_DIR "/data/zelko_protein_database.dat", &entries, n);
    return entries;
}

double deg(double rad) {
    return rad * 180.0 / pi;
}

// Distance of an angle in degrees from a target, on the circle.
double off(double angle_deg, double target) {
    double d = std::fmod(std::fabs(angle_deg - target), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// A peptide from a sequence, positions built from the database's internal coordinates.
struct Peptide {
    state s{};
    explicit Peptide(const std::string &sequence, bool helix = false) {
        int32_t n = 0;
        db_entry *db = shipped_db(&n);
        const std::string dir = testsupport::make_temp_dir();
        testsupport::write_file(dir + "/seq", sequence);
        set_origin_atoms();
        load_sequence((dir + "/seq").c_str(), &s, db, n);
        build_res_lists_and_nb123(&s);
        if (helix) set_helix(&s);
        construct_cartesians_state(&s);
        std::remove((dir + "/seq").c_str());
        std::remove(dir.c_str());
    }
    atom *at(int32_t i, const char *name) { return get_backbone_atom_from_res(&s.res[i], name); }
};

// Each middle-residue entry between two alanines, with the caps: for every peptide bond
// O(i)-C(i)-N(i+1)-CA(i+1) lies within 5 degrees of 0 and omega within 5 degrees of 180. The
// caps take part through their methyl carbons, whose alternative name is "CA".
TEST(SequencePeptide, CarbonylsInThePeptidePlane) {
    int32_t n = 0;
    db_entry *db = shipped_db(&n);
    int tested = 0;
    for (int32_t e = 0; e < n; ++e) {
        if (db[e].seqpos != 'M') continue;
        const std::string name = db[e].name;
        Peptide p("ACE ALA " + name + " ALA AME");
        ASSERT_EQ(5, p.s.nres) << name;
        for (int32_t i = 0; i + 1 < p.s.nres; ++i) {
            atom *o = p.at(i, "O"), *c = p.at(i, "C"), *ca = p.at(i, "CA");
            atom *n1 = p.at(i + 1, "N"), *ca1 = p.at(i + 1, "CA");
            ASSERT_TRUE(o && c && ca && n1 && ca1) << name << " bond " << i;
            const double plane = deg(getdihedral(o->x, c->x, n1->x, ca1->x));
            const double omega = deg(getdihedral(ca->x, c->x, n1->x, ca1->x));
            EXPECT_LT(off(plane, 0.0), 5.0) << name << ": O-C-N-CA of bond " << i << " " << plane;
            EXPECT_LT(off(omega, 180.0), 5.0) << name << ": omega of bond " << i << " " << omega;
        }
        ++tested;
    }
    EXPECT_EQ(27, tested);
}

// Backbone look-ups find the caps' methyl carbons as "CA" but never a methyl hydrogen as "N" or
// "C"; the amide hydrogen is found as "HN" through its alternative name.
TEST(BackboneLookup, CapsAndAmideHydrogen) {
    Peptide p("ACE ALA AME");
    const struct {
        int32_t res;
        const char *name;
        const char *found; // name of the atom found, nullptr for none
    } cases[] = {
        {0, "CA", "CH3"}, {0, "C", "C"},    {0, "N", nullptr}, {1, "N", "N"},  {1, "HN", "H"},
        {2, "N", "N"},    {2, "CA", "CH3"}, {2, "C", nullptr}, {2, "HN", "H"}, {0, "HN", nullptr},
    };
    for (const auto &c : cases) {
        atom *a = p.at(c.res, c.name);
        if (!c.found) {
            EXPECT_EQ(nullptr, a) << c.res << " " << c.name << " gave " << (a ? a->name : "");
            continue;
        }
        ASSERT_NE(nullptr, a) << c.res << " " << c.name;
        EXPECT_STREQ(c.found, a->name) << c.res << " " << c.name;
    }
    // The plain look-up still takes the acetyl methyl hydrogen as "N", which the residue after
    // the cap needs to be placed.
    ASSERT_NE(nullptr, get_atom_by_name_from_res(&p.s.res[0], "N"));
    EXPECT_STREQ("HH31", get_atom_by_name_from_res(&p.s.res[0], "N")->name);
}

// An alanine decapeptide with the helical backbone: phi/psi -57/-47, each carbonyl O(i) hydrogen
// bonded to N(i+4) at 2.7-3.3 A, and no atoms closer than 1.6 A unless bonded or sharing a bonded
// neighbour.
TEST(Helix, AlanineDecapeptideIsAlphaHelical) {
    Peptide p("ACE ALA ALA ALA ALA ALA ALA ALA ALA ALA ALA AME", true);
    ASSERT_EQ(12, p.s.nres);
    for (int32_t i = 1; i <= 10; ++i) {
        const double phi = deg(
            getdihedral(p.at(i - 1, "C")->x, p.at(i, "N")->x, p.at(i, "CA")->x, p.at(i, "C")->x));
        const double psi = deg(
            getdihedral(p.at(i, "N")->x, p.at(i, "CA")->x, p.at(i, "C")->x, p.at(i + 1, "N")->x));
        EXPECT_LT(off(phi, -57.0), 1e-6) << "residue " << i << " phi " << phi;
        EXPECT_LT(off(psi, -47.0), 1e-6) << "residue " << i << " psi " << psi;
    }
    // O of the acetyl cap and of residues 1..7 against N of residues 4..11 (the last the cap's).
    for (int32_t i = 0; i + 4 < p.s.nres; ++i) {
        const double d = getdistance(p.at(i, "O")->x, p.at(i + 4, "N")->x);
        EXPECT_GE(d, 2.7) << "O(" << i << ")-N(" << i + 4 << ")";
        EXPECT_LE(d, 3.3) << "O(" << i << ")-N(" << i + 4 << ")";
    }
    double closest = 1e9;
    for (int32_t a = 0; a < p.s.natoms; ++a) {
        atom *x = &p.s.atoms[a];
        std::set<atom *> near{x};
        for (int32_t k = 0; k < x->ncov; ++k) {
            near.insert(x->cov[k]);
            for (int32_t l = 0; l < x->cov[k]->ncov; ++l)
                near.insert(x->cov[k]->cov[l]);
        }
        for (int32_t b = a + 1; b < p.s.natoms; ++b)
            if (!near.count(&p.s.atoms[b]))
                closest = std::min(closest, getdistance(x->x, p.s.atoms[b].x));
    }
    EXPECT_GE(closest, 1.6);
}

// Total energy at step 0 of a Monte Carlo run of the capped alanine decapeptide.
double decapeptide_energy(int helix) {
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(
            dir + "/" + f, testsupport::read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + f));
    testsupport::write_file(dir + "/seq", "ACE ALA ALA ALA ALA ALA ALA ALA ALA ALA ALA AME\n");
    testsupport::write_file(dir + "/zelko_input.txt",
                            testsupport::control_file({
                                {"mode", "MC simulation"},
                                {"input type [PDB,zmx]", "seq"},
                                {"input file", "seq"},
                                {"random number seed (must be < 0)", "-4711"},
                                {"max_steps", "0"},
                                {"T [K]", "300"},
                                {"use_SSE (0 = slow double prec.)", "0"},
                                {"use_cutoff", "0"},
                                {"set_helix_backbone", std::to_string(helix)},
                                {"freq_E_out", "1"},
                                {"freq_xyz_out", "0"},
                                {"freq_check", "0"},
                                {"print_speed", "0"},
                                {"openMP numthreads", "1"},
                            }));
    EXPECT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
        << testsupport::read_file(dir + "/stdout.txt");
    const auto rows = testsupport::lines_of(testsupport::read_file(dir + "/E.dat"));
    double e = NAN;
    if (rows.size() >= 2) {
        const auto v = testsupport::numbers(rows[1]);
        if (v.size() >= 2 && v[0] == 0.0) e = v[1];
    }
    EXPECT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
    return e;
}

// The helix is a low-energy start, not a strained one: below the extended chain that the
// database builds.
TEST(Helix, DecapeptideEnergyBelowExtendedChain) {
    const double extended = decapeptide_energy(0), helix = decapeptide_energy(1);
    ASSERT_TRUE(std::isfinite(extended) && std::isfinite(helix));
    EXPECT_LT(helix, extended);
}

} // namespace
