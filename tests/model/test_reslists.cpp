#include <gtest/gtest.h>

#include <unistd.h>

#include "model/forcefield.h"
#include "model/reslists.h"
#include "model/toy_system.h"

namespace {

int self_code(const res &r, int i, int j) {
    if (i > j) std::swap(i, j);
    return r.nb123[ind_self(i, j, r.numatoms)];
}

// Five atoms in a chain, one residue; the second possible dihedral is left out, so its end
// atoms (three bonds apart) keep code 5: the codes follow the terms, not the graph.
TEST(ResidueLists, ChainCodesFollowTheTerms) {
    toy_system t;
    int r = t.add_res(t.add_mol(SOLUTE), "BUT", 1);
    for (int i = 0; i < 5; ++i)
        t.add_atom(r, "C", 0, ' ', i == 2 ? '*' : ' ');
    for (int i = 0; i < 4; ++i)
        t.bond(i + 1, i);
    for (int i = 0; i < 3; ++i)
        t.angle(i, i + 1, i + 2);
    t.dihedral(0, 1, 2, 3);
    state *s = t.finish();
    build_res_lists_and_nb123(s);
    const res &R = s->res[0];
    ASSERT_EQ(5, R.natoms);
    EXPECT_EQ(&s->atoms[2], R.ref);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(i, s->atoms[i].res_index);
    const int want[5][5] = {
        {0, 2, 3, 4, 5}, {0, 0, 2, 3, 5}, {0, 0, 0, 2, 3}, {0, 0, 0, 0, 2}, {0, 0, 0, 0, 0}};
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_EQ(want[i][j], self_code(R, i, j)) << i << "-" << j;
    EXPECT_EQ(0, R.ncov);
}

TEST(ResidueLists, RingsKeepTheSmallestCode) {
    for (int n : {3, 5}) {
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "RING", 1);
        for (int i = 0; i < n; ++i)
            t.add_atom(r, "C", 0, ' ', i == 0 ? '*' : ' ');
        for (int i = 0; i < n; ++i)
            t.bond(i, (i + 1) % n);
        for (int i = 0; i < n; ++i)
            t.angle((i + n - 1) % n, i, (i + 1) % n);
        for (int i = 0; i < n; ++i)
            t.dihedral(i, (i + 1) % n, (i + 2) % n, (i + 3) % n);
        state *s = t.finish();
        build_res_lists_and_nb123(s);
        // Three-ring: angle ends are bonded (2). Five-ring: a pair 1-3 one way round and 1-4
        // the other way holds 3.
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                bool bonded = j == i + 1 || (i == 0 && j == n - 1);
                EXPECT_EQ(bonded ? 2 : 3, self_code(s->res[0], i, j)) << n << ": " << i << j;
            }
    }
}

// Two residues N-CA-C | N-CA-C joined by a peptide-like bond written later atom first.
struct dipeptide {
    toy_system t;
    atomtype type{};
    state *s;
    dipeptide() {
        type.charge = 0.1;
        int m = t.add_mol(PROTEIN);
        for (int k = 0; k < 2; ++k) {
            int r = t.add_res(m, "GLY", k + 1);
            t.add_atom(r, "N", 0, 'M');
            t.add_atom(r, "CA", 0, 'M', '*');
            t.add_atom(r, "C", 0, 'M');
            t.add_atom(r, "HA", 0, ' ');
        }
        // atoms 0 N1, 1 CA1, 2 C1, 3 HA1, 4 N2, 5 CA2, 6 C2, 7 HA2
        t.bond(1, 0), t.bond(2, 1), t.bond(3, 1), t.bond(4, 2), t.bond(5, 4), t.bond(6, 5);
        t.bond(7, 5);
        t.bond(4, 2, 1); // an additional duplicate: in the lists, not movable
        t.angle(0, 1, 2), t.angle(1, 2, 4), t.angle(2, 4, 5), t.angle(4, 5, 6);
        t.dihedral(0, 1, 2, 4), t.dihedral(5, 4, 2, 1), t.dihedral(2, 4, 5, 6);
        s = t.finish();
        for (int i = 0; i < s->natoms; ++i)
            s->atoms[i].atomtype = &type;
        build_res_lists_and_nb123(s);
    }
};

TEST(ResidueLists, LinkedResiduesShareOnePairMatrix) {
    dipeptide d;
    state *s = d.s;
    res &A = s->res[0], &B = s->res[1];
    ASSERT_EQ(1, A.ncov);
    ASSERT_EQ(1, B.ncov);
    EXPECT_EQ(&B, A.cov[0].res);
    EXPECT_EQ(&A, B.cov[0].res);
    EXPECT_EQ(A.cov[0].nb123, B.cov[0].nb123);
    EXPECT_EQ(nullptr, A.cov[0].nb123_sse);
    const uint8_t *m = A.cov[0].nb123;
    // rows: atoms of A (N CA C HA), columns: atoms of B (N CA C HA)
    const int want[4][4] = {{4, 5, 5, 5}, {3, 4, 5, 5}, {2, 3, 4, 5}, {5, 5, 5, 5}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(want[i][j], m[i * 4 + j]) << i << "," << j;
    EXPECT_EQ(2, self_code(A, 0, 1));
    EXPECT_EQ(3, self_code(A, 0, 2));
    EXPECT_EQ(5, self_code(A, 0, 3)); // no N-CA-HA angle term
}

TEST(ResidueLists, TermListsAndMovableOwners) {
    dipeptide d;
    state *s = d.s;
    res &A = s->res[0], &B = s->res[1];
    EXPECT_EQ(4, A.natoms);
    EXPECT_EQ(3, A.numatoms_M);
    EXPECT_EQ(&s->atoms[2], A.mainchain[2]);
    // Bonds touching A: CA-N, C-CA, HA-CA, N2-C1 and its additional twin.
    EXPECT_EQ(5, A.nbonds);
    EXPECT_EQ(3, A.nvar_bonds);
    EXPECT_EQ(5, B.nbonds);
    // N2-C1 is owned by N2's residue; the additional twin by nobody.
    EXPECT_EQ(4, B.nvar_bonds);
    EXPECT_EQ(&s->bnd[3], B.var_bonds[0]);
    // Angles and dihedrals belong to the residue of their first atom.
    EXPECT_EQ(3, A.nangles);
    EXPECT_EQ(3, A.nvar_angles);
    EXPECT_EQ(3, B.nangles);
    EXPECT_EQ(1, B.nvar_angles);
    EXPECT_EQ(3, A.ndihedrals);
    EXPECT_EQ(2, A.nvar_dihedrals);
    EXPECT_EQ(3, B.ndihedrals);
    EXPECT_EQ(1, B.nvar_dihedrals);
    EXPECT_EQ(&s->dih[1], B.var_dihedrals[0]);
}

TEST(ResidueLists, WaterHasOnlyItsReference) {
    toy_system t;
    int r1 = t.add_res(t.add_mol(SOLUTE), "ONE", 1);
    t.add_atom(r1, "X", 0, ' ', '*');
    int w = t.add_res(t.add_mol(TIP3P), "HOH", 2);
    t.add_atom(w, "O"), t.add_atom(w, "HO1"), t.add_atom(w, "HO2");
    state *s = t.finish();
    build_res_lists_and_nb123(s);
    const res &W = s->res[1];
    EXPECT_EQ(&s->atoms[1], W.ref);
    EXPECT_EQ(0, W.natoms);
    EXPECT_EQ(nullptr, W.nb123);
    EXPECT_EQ(0, W.ncov);
    EXPECT_EQ(1, s->res[0].natoms); // one atom: an empty own matrix
}

void build_to_stderr(state *s) {
    logfile = stderr;
    build_res_lists_and_nb123(s);
}

TEST(ResidueLists, MissingReferenceAtomEndsTheRun) {
    toy_system t;
    int r = t.add_res(t.add_mol(PROTEIN, 'B'), "ALA", 17);
    t.add_atom(r, "N");
    state *s = t.finish();
    EXPECT_EXIT(build_to_stderr(s), ::testing::ExitedWithCode(1),
                "error: missing '\\*' in database file for res \\(ALA  B  17\\)");
}

TEST(ResidueLists, CodeDumpShowsLinksAndMatrices) {
    dipeptide d;
    std::string path = temp_path("out_res_nb123.dat");
    print_res_nb123(path.c_str(), d.s);
    std::string text = read_file(path);
    EXPECT_NE(std::string::npos, text.find("(GLY  A   1)  -  (GLY  A   2)  \n")) << text;
    EXPECT_NE(std::string::npos, text.find("(GLY  A   1)  #*\n(GLY  A   2)  *#\n")) << text;
    EXPECT_NE(std::string::npos, text.find(" (GLY  A   1) - (GLY  A   2)\n\n     N   CA  C   HA  \n"
                                           "N     4   -   -   -  \n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("C     2   3   4   -  \n")) << text;
    // Self matrix row of N: diagonal and below are dots.
    EXPECT_NE(std::string::npos, text.find("CA    .   .   2   2  \n")) << text;

    std::string lists = temp_path("out_res_lists.dat");
    print_res_lists(lists.c_str(), d.s);
    text = read_file(lists);
    EXPECT_NE(std::string::npos,
              text.find("mol 1  chain = A  use_conrot = 0  rigid = 0  numres = 2\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("(GLY  A   2)  -  CA \n")) << text;
    EXPECT_NE(std::string::npos, text.find("  res     2  window =   0    total charge =   0.400\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("    4   N    (GLY  A   2) - C    (GLY  A   1)  var\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("    8   N    (GLY  A   2) - C    (GLY  A   1)  add\n"))
        << text;
}

} // namespace
