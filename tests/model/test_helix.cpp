/*
 * Checks the helix set-up, atom alignment and molecule list building on small systems. The helix
 * tests load alanines from the small fixture database, either from a sequence file or from a
 * two-chain PDB text. They build the residue lists, call set_helix, and read back dihedrals or the
 * stored theta values. The alignment tests fill a toy_system with fixed positions and compare the
 * results of align_atoms across modes. The molecule-list test runs build_mol_list with use_SSE on
 * and off and checks the force indices, water indices, molecule lists and the one log line.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "control/vecmath.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/helix.h"
#include "model/pdb.h"
#include "model/records.h"
#include "model/reslists.h"
#include "model/toy_system.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

// Loads the fixture database, writes its entry count into *n and returns the entries that load_db
// stored.
db_entry *small_db(int32_t *n) {
    db_entry *entries = nullptr;
    load_db(ZELKO_SOURCE_DIR "/tests/model/fixtures/db_small.dat", &entries, n);
    return entries;
}

atom *named(res *r, const char *name) {
    return get_atom_by_name_from_res(r, name);
}

// Radians to degrees: pi gives 180.
double deg(double rad) {
    return rad * 180.0 / pi;
}

TEST(Helix, BackboneTakesHelicalPhiPsi) {
    int32_t n = 0;
    db_entry *db = small_db(&n);
    const std::string dir = testsupport::make_temp_dir();
    testsupport::write_file(dir + "/seq", "ALA ALA ALA ALA ALA");
    set_origin_atoms();
    state s{};
    load_sequence((dir + "/seq").c_str(), &s, db, n);
    build_res_lists_and_nb123(&s);
    set_helix(&s);
    construct_cartesians_state(&s);
    // Only interior residues are checked, because phi needs the previous residue's C and psi needs
    // the next residue's N; with five residues that is i = 1, 2, 3.
    for (int i = 1; i + 1 < s.nres; ++i) {
        res *prev = &s.res[i - 1], *r = &s.res[i], *next = &s.res[i + 1];
        double phi =
            getdihedral(named(prev, "C")->x, named(r, "N")->x, named(r, "CA")->x, named(r, "C")->x);
        double psi =
            getdihedral(named(r, "N")->x, named(r, "CA")->x, named(r, "C")->x, named(next, "N")->x);
        EXPECT_NEAR(303.0, deg(phi), 1e-6) << "residue " << i;
        EXPECT_NEAR(313.0, deg(psi), 1e-6) << "residue " << i;
    }
}

// The TER line splits the four residues into two molecules of two residues each.
const char *TWO_CHAINS = "ATOM      1  N   ALA A   1       0.000   0.000   0.000\n"
                         "ATOM      2  N   ALA A   2       0.000   0.000   0.000\n"
                         "TER\n"
                         "ATOM      3  N   ALA B   1       0.000   0.000   0.000\n"
                         "ATOM      4  N   ALA B   2       0.000   0.000   0.000\n"
                         "END\n";

// The pairs stop at molecule ends: the last C of chain A and the first N of chain B keep their
// values.
TEST(Helix, StaysInsideEachProteinMolecule) {
    int32_t n = 0;
    db_entry *db = small_db(&n);
    const std::string dir = testsupport::make_temp_dir();
    testsupport::write_file(dir + "/two.pdb", TWO_CHAINS);
    FILE *f = fopen((dir + "/two.pdb").c_str(), "r");
    pdb p{};
    pdb_load(f, &p);
    fclose(f);
    state s{};
    load_polymer_system(&s, db, n, &p);
    build_res_lists_and_nb123(&s);
    ASSERT_EQ(2, s.nmol);
    ASSERT_EQ(4, s.nres);
    // These two theta values would span the break between the chains, so they are recorded before
    // set_helix to show that it leaves them alone.
    const double c_last = *named(&s.res[1], "C")->theta;
    const double n_first = *named(&s.res[2], "N")->theta;
    // Chain B's six rigid-body values are copied so that the test can tell which of them set_helix
    // rewrites.
    double dof_b[6];
    for (int k = 0; k < 6; ++k)
        dof_b[k] = s.mol[1].dof[k];
    set_helix(&s);
    // Within each chain, the C of the first residue takes phi_helix and the N of the second takes
    // psi_helix.
    EXPECT_EQ(phi_helix, *named(&s.res[0], "C")->theta);
    EXPECT_EQ(psi_helix, *named(&s.res[1], "N")->theta);
    EXPECT_EQ(phi_helix, *named(&s.res[2], "C")->theta);
    EXPECT_EQ(psi_helix, *named(&s.res[3], "N")->theta);
    EXPECT_EQ(c_last, *named(&s.res[1], "C")->theta);
    EXPECT_EQ(n_first, *named(&s.res[2], "N")->theta);
    // Chain B's first N and CA are placed by its rigid-body values; only the last of them, the
    // dihedral of its third atom C, is a backbone phi.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(dof_b[k], s.mol[1].dof[k]) << k;
    EXPECT_EQ(phi_helix, s.mol[1].dof[5]);
}

TEST(Alignment, LongAxisAlongZAndCentroidAtOrigin) {
    toy_system t;
    int r = t.add_res(t.add_mol(SOLUTE), "ROD", 1);
    const double pts[6][3] = {{0, 0, 0},   {1, 1, 0.1}, {2, 2, -0.1},
                              {3, 3, 0.2}, {4, 4.2, 0}, {5, 5, 0.3}};
    for (int i = 0; i < 6; ++i)
        t.add_atom(r, i == 2 ? "CA" : "C");
    state *s = t.finish();
    for (int i = 0; i < 6; ++i)
        copy_vector(pts[i], s->atoms[i].x);
    // Mode 0 with the last argument 0 selects every atom, as the loop after it confirms; with 1,
    // only the CA atoms are selected.
    align_atoms(s->atoms, 6, 0, 0);
    double c[3];
    get_box_center(s, c);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(0.0, c[k], 1e-12);
    // The extension along z carries nearly all of the spread.
    double ext[3] = {0, 0, 0};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            ext[k] += s->atoms[i].x[k] * s->atoms[i].x[k];
    EXPECT_GT(ext[2], 50 * ext[0]);
    EXPECT_GT(ext[2], 50 * ext[1]);
    // The second-largest spread lies along y and the smallest along x.
    EXPECT_GT(ext[1], ext[0]);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(1, s->atoms[i].selected);

    // Backbone only: the selection is the CA atoms.
    align_atoms(s->atoms, 6, 0, 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(i == 2, s->atoms[i].selected == 1);
}

// Each extra turn applied to the positions that mode 0 gives for the same input.
TEST(Alignment, ExtraTurns) {
    struct turn_case {
        int mode;
        // Mode 2 as an example: from {2,1,0} with sign {-1,1,1} gives out x = -in z, out y = in y
        // and out z = in x.
        int from[3]; // output axis k takes sign * input axis from[k]; mode 2: (1,0,0) -> (0,0,1)
        int sign[3];
    };
    const turn_case cases[] = {{-1, {0, 1, 2}, {-1, 1, -1}}, {2, {2, 1, 0}, {-1, 1, 1}},
                               {-2, {2, 1, 0}, {1, 1, -1}},  {3, {0, 2, 1}, {1, 1, -1}},
                               {-3, {0, 2, 1}, {1, -1, 1}},  {7, {0, 1, 2}, {1, 1, 1}}};
    const double in[5][3] = {{0.3, 0.1, 0.2}, {1, 2, 3}, {-1, 0.5, 2}, {2, -1, -4}, {0, 0, 1}};
    // Each call builds a fresh system from the same input, so every mode is compared with mode 0
    // rather than with the result of an earlier turn.
    auto aligned = [&](int mode, double out[5][3]) {
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "P", 1);
        for (int i = 0; i < 5; ++i)
            t.add_atom(r, "X");
        state *s = t.finish();
        for (int i = 0; i < 5; ++i)
            copy_vector(in[i], s->atoms[i].x);
        align_atoms(s->atoms, 5, mode, 0);
        for (int i = 0; i < 5; ++i)
            copy_vector(s->atoms[i].x, out[i]);
    };
    double base[5][3];
    aligned(0, base);
    for (const auto &c : cases) {
        double got[5][3];
        aligned(c.mode, got);
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.sign[k] * base[i][c.from[k]], got[i][k], 1e-12)
                    << "mode " << c.mode << " atom " << i << " axis " << k;
    }
}

TEST(MoleculeList, ForceAndWaterIndices) {
    // Both settings of use_SSE run on the same system: 10 solute atoms and two TIP3P waters of
    // three atoms each.
    for (int sse : {1, 0}) {
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "TEN", 1);
        for (int i = 0; i < 10; ++i)
            t.add_atom(r, "C");
        for (int w = 0; w < 2; ++w) {
            int rw = t.add_res(t.add_mol(TIP3P), "HOH", w + 2);
            t.add_atom(rw, "O"), t.add_atom(rw, "HO1"), t.add_atom(rw, "HO2");
        }
        state *s = t.finish();
        s->use_SSE = sse;
        log_capture log;
        build_mol_list(s);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(i, s->atoms[i].force_index);
        // With use_SSE on, the six water atoms get force_index -1 and nforce_atoms counts only the
        // 10 solute atoms; with it off, all 16 atoms are indexed in order.
        for (int i = 10; i < 16; ++i)
            EXPECT_EQ(sse ? -1 : i, s->atoms[i].force_index);
        EXPECT_EQ(sse ? 10 : 16, s->nforce_atoms);
        // water_index counts only water residues, from 0, so residue 0, the solute, is not
        // numbered.
        EXPECT_EQ(0, s->res[1].water_index);
        EXPECT_EQ(1, s->res[2].water_index);
        ASSERT_EQ(2, s->num_mol_tip3p);
        ASSERT_EQ(1, s->num_mol_normal);
        EXPECT_EQ(&s->mol[1], s->mol_tip3p[0]);
        EXPECT_EQ(&s->mol[2], s->mol_tip3p[1]);
        EXPECT_EQ(&s->mol[0], s->mol_normal[0]);
        EXPECT_EQ("num_mol_tip3p = 2   num_mol_normal = 1\n", log.text());
    }
}

} // namespace
