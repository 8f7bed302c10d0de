// Atom selections, residue groups and the geometry over selected atoms, on hand-made records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/e_f_dbl_selection.h"
#include "analysis/selections.h"

namespace {

// Two molecules: a peptide "protein" (chain A, residues 1-3, atoms N CA C each) and a water
// "SOL" (chain W, residue 4, atoms O H1 H2).
struct Records {
    // Atom i belongs to residue i / 3, so residues 1 to 3 each hold three protein atoms and
    // residue 4 holds the water's O, H1 and H2, which are atoms 9 to 11.
    std::vector<atom> atoms = std::vector<atom>(12);
    std::vector<res> residues = std::vector<res>(4);
    std::vector<mol> mols = std::vector<mol>(2);
    // s points into the three vectors above, so a copy of Records would still point at the
    // original's storage; each test builds its own Records instead.
    state s{};
    Records() {
        // Atom 7 is named CAB, so residue 3 has no atom named exactly CA, and the backbone
        // selection must keep atoms 1 and 4 alone.
        const char *names[] = {"N", "CA", "C", "N", "CA", "C", "N", "CAB", "C", "O", "H1", "H2"};
        for (int i = 0; i < 12; i++) {
            strcpy(atoms[i].name, names[i]);
            atoms[i].res = &residues[i / 3];
            atoms[i].mol = &mols[i < 9 ? 0 : 1];
            // Every atom gets a distinct x, which the centre-of-geometry test averages: atoms 2
            // and 6 give 4.
            atoms[i].x[0] = i;
        }
        for (int r = 0; r < 4; r++) {
            residues[r].number = r + 1;
            residues[r].mol = &mols[r < 3 ? 0 : 1];
            // The water is marked TIP3P on both its residue and its molecule, so the group test
            // separates it from the PROTEIN records whichever of the two the selectors read.
            residues[r].kind = r < 3 ? PROTEIN : TIP3P;
        }
        mols[0].type = PROTEIN;
        mols[0].chain = 'A';
        strcpy(mols[0].name, "protein");
        mols[0].res = &residues[0];
        mols[0].numres = 3;
        mols[1].type = TIP3P;
        mols[1].chain = 'W';
        strcpy(mols[1].name, "SOL");
        mols[1].res = &residues[3];
        mols[1].numres = 1;
        s.atoms = atoms.data();
        s.natoms = 12;
        s.res = residues.data();
        s.nres = 4;
        s.mol = mols.data();
        s.nmol = 2;
    }
    // These are the indices of the atoms whose flag is exactly 1, the only value the selection
    // functions count as selected.
    std::vector<int> selected() const {
        std::vector<int> out;
        for (int i = 0; i < 12; i++)
            if (atoms[i].selected == 1) out.push_back(i);
        return out;
    }
};

TEST(Selections, NarrowingOperations) {
    Records r;
    for (atom &a : r.atoms)
        a.selected = 7; // anything but 1 is "not selected"
    select_all(r.atoms.data(), 12);
    EXPECT_EQ(12u, r.selected().size());
    select_backbone(r.atoms.data(), 12);
    EXPECT_EQ((std::vector<int>{1, 4}), r.selected()) << "exactly \"CA\", not \"CAB\"";
    select_all(r.atoms.data(), 12);
    // Residue numbers 2 and 3 hold atoms 3 to 8.
    select_res_segment(r.atoms.data(), 12, 2, 3);
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8}), r.selected());
    select_all(r.atoms.data(), 12);
    // A range whose first residue lies above its last selects nothing; it is not swapped.
    select_res_segment(r.atoms.data(), 12, 5, 3);
    EXPECT_TRUE(r.selected().empty());
    select_all(r.atoms.data(), 12);
    // Residues 1 to 4 span both molecules, but only chain W's atoms survive, so the chain is
    // matched as well as the range.
    select_res_segment2(r.atoms.data(), 12, 1, 4, 'W');
    EXPECT_EQ((std::vector<int>{9, 10, 11}), r.selected());
    // On the water alone the backbone selection keeps nothing.
    select_all(r.atoms.data() + 9, 3);
    // The pointer offset 9 and the count 3 confine both calls to the water atoms, so the protein's
    // flags play no part here.
    select_backbone(r.atoms.data() + 9, 3);
    EXPECT_EQ(0, r.atoms[9].selected + r.atoms[10].selected + r.atoms[11].selected);
}

TEST(Selections, ResidueGroupsAndPairTest) {
    Records r;
    clear_res_groups(&r.s);
    select_res_protein(&r.s, 0);
    select_res_solvent(&r.s, 1);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(1, r.residues[k].selection[0]);
        EXPECT_EQ(0, r.residues[k].selection[1]);
    }
    EXPECT_EQ(1, r.residues[3].selection[1]);
    // is_selected pairs a residue of group 0 with one of group 1, in either argument order.
    EXPECT_TRUE(is_selected(&r.residues[0], &r.residues[3]));
    EXPECT_TRUE(is_selected(&r.residues[3], &r.residues[0]));
    EXPECT_FALSE(is_selected(&r.residues[0], &r.residues[1]));
    // The water is only in group 1, so it does not pair with itself.
    EXPECT_FALSE(is_selected(&r.residues[3], &r.residues[3]));
    // A group is only ever added to: protein and solvent in group 0 both.
    select_res_solvent(&r.s, 0);
    EXPECT_EQ(1, r.residues[3].selection[0]);
    // A residue in both groups pairs with itself and with either group.
    EXPECT_TRUE(is_selected(&r.residues[3], &r.residues[3]));
    clear_res_groups(&r.s);
    select_res_by_molname(&r.s, "protein", 0);
    // "prot" is a prefix of "protein"; the check below shows it selects nothing.
    select_res_by_molname(&r.s, "prot", 1);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(0, r.residues[k].selection[1]) << "names match as a whole";
    EXPECT_EQ(1, r.residues[2].selection[0]);
    EXPECT_EQ(0, r.residues[3].selection[0]);
    // A flag counts only when it is exactly 1.
    r.residues[0].selection[1] = 2;
    EXPECT_FALSE(is_selected(&r.residues[0], &r.residues[0]));
}

TEST(Selections, CentresTensorAndRadiusOfGyration) {
    Records r;
    for (int i = 0; i < 12; i++) {
        r.atoms[i].selected = i == 2 || i == 6 ? 1 : 0;
        r.atoms[i].x0[1] = 2.0 * i;
    }
    double m[3], m0[3];
    // Only atoms 2 and 6 count: x[0] averages 2 and 6 to 4, x0[1] averages 4 and 12 to 8, and the
    // return value is the number of atoms used.
    EXPECT_EQ(2, get_center_of_geometry_active2(r.atoms.data(), 12, m, m0));
    EXPECT_EQ(4.0, m[0]);
    EXPECT_EQ(8.0, m0[1]);
    EXPECT_EQ(2, get_center_of_geometry_active(r.atoms.data(), 12, m));
    for (atom &a : r.atoms)
        a.selected = 0;
    EXPECT_EQ(0, get_center_of_geometry_active(r.atoms.data(), 12, m));
    // With no selected atom the centre comes out NaN (0 / 0), so a caller has to check the
    // returned count.
    EXPECT_TRUE(std::isnan(m[0]));

    atom one[2] = {};
    one[0].x[0] = 1;
    one[0].selected = 1;
    one[1].x[1] = 5; // not selected
    double I[9];
    // The tensor is taken about the origin, without masses, from selected atoms only. r = (1, 0,
    // 0) gives r² on the diagonal minus r rᵀ, which is diag(0, 1, 1), and the unselected atom at y
    // = 5 adds nothing.
    get_inertia_tensor(I, one, 2);
    const double want[9] = {0, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(want[k], I[k]) << k;
    one[0].x[1] = 2;
    one[0].x[2] = 3;
    get_inertia_tensor(I, one, 2);
    // For r = (1, 2, 3), r² = 14, so the diagonal is 14 − 1, 14 − 4 and 14 − 9, and the
    // off-diagonal terms are −xy = −2, −xz = −3 and −yz = −6.
    const double want2[9] = {13, -2, -3, -2, 10, -6, -3, -6, 5};
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(want2[k], I[k]) << k;
    // A count of zero sets the tensor to zeros rather than leaving the previous result in it.
    get_inertia_tensor(I, one, 0);
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(0.0, I[k]);

    atom pair[2] = {};
    pair[1].x[2] = 2;
    // calc_Rg uses every atom, selected or not: the centre is (0, 0, 1) and both atoms lie 1 from
    // it.
    EXPECT_DOUBLE_EQ(1.0, calc_Rg(pair, 2));
    // Rg of a cube's eight corners (edge 2 about the centre): sqrt(3).
    atom cube[8] = {};
    for (int c = 0; c < 8; c++)
        for (int k = 0; k < 3; k++)
            cube[c].x[k] = ((c >> k) & 1) ? 7.0 : 5.0;
    EXPECT_DOUBLE_EQ(std::sqrt(3.0), calc_Rg(cube, 8));
}

} // namespace
