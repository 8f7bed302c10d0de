/*
 * Unit tests for the record builders: the origin atoms, add_mol, add_res, add_atom, the TIP3P
 * water builder, the offset lookup of atoms, and the growable bond, angle, dihedral and
 * covalent-neighbour arrays. Each test starts from null or zero-initialised storage, calls a
 * builder and checks the stored fields. The expected values pin down how names are trimmed and
 * cut, which counters start at zero, and how arrays keep earlier entries when they grow. Tests
 * that use the origin atoms call set_origin_atoms first, because those atoms are shared globals
 * that other atoms take as references.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "control/log.h"
#include "model/database.h"
#include "model/records.h"

namespace {

// The origin atoms DU1, DU2 and DU3 sit at (0,0,0), (1,0,0) and (1,1,0) with numbers -2, -1 and 0.
// Each must be selected and have no covalent neighbours.
TEST(OriginAtoms, NamesPositionsNumbersAndMark) {
    // Called first so the globals hold these values whatever order the tests run in.
    set_origin_atoms();
    const struct {
        const atom *a;
        const char *name;
        double x, y;
        int32_t number;
    } cases[] = {
        {&a_origin0, "DU1", 0, 0, -2}, {&a_origin1, "DU2", 1, 0, -1}, {&a_origin2, "DU3", 1, 1, 0}};
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, c.a->name);
        EXPECT_EQ(c.x, c.a->x[0]);
        EXPECT_EQ(c.y, c.a->x[1]);
        EXPECT_EQ(0.0, c.a->x[2]);
        EXPECT_EQ(c.number, c.a->number);
        EXPECT_EQ(1, c.a->selected);
        EXPECT_EQ(0, c.a->ncov);
    }
}

// Starting from a null array and a zero count, add_mol must allocate, raise the count and return a
// pointer into the array it built.
TEST(AddMol, SetsFieldsTrimsNameAndZeroesTheRest) {
    mol *mols = nullptr;
    int32_t n = 0;
    mol *m = add_mol(&mols, &n, 1, 7, 'B', 1, 0, 1, "  a very long molecule name here", SOLUTE);
    EXPECT_EQ(1, n);
    EXPECT_EQ(m, &mols[0]);
    // The two leading spaces count toward the 19 characters, so trimming leaves the 17 characters
    // of "a very long molec".
    EXPECT_STREQ("a very long molec", m->name); // cut to 19 characters, then trimmed
    EXPECT_EQ(7, m->pdb_number);
    EXPECT_EQ('B', m->chain);
    EXPECT_EQ(1, m->cyclical);
    EXPECT_EQ(0, m->rigid);
    EXPECT_EQ(1, m->fixed);
    EXPECT_EQ(SOLUTE, m->type);
    // A new molecule gets the default step limits of 0.15 for translation and pi/12 for rotation.
    EXPECT_DOUBLE_EQ(0.15, m->dx_max);
    EXPECT_DOUBLE_EQ(pi / 12.0, m->dphi_max);
    EXPECT_EQ(nullptr, m->res);
    EXPECT_EQ(0, m->numres);
    for (double d : m->dof)
        EXPECT_EQ(0.0, d);

    // The tab and everything after it are dropped, leaving "wat".
    mol *m2 = add_mol(&mols, &n, 2, 0, ' ', 0, 1, 0, "wat\ter", TIP3P);
    EXPECT_EQ(2, n);
    EXPECT_STREQ("wat", m2->name);
    EXPECT_STREQ("a very long molec", mols[0].name); // earlier records survive the growth
    // The caller owns the array that add_mol builds and releases it with free.
    free(mols);
}

// add_res numbers residues by their array position, trims name and description, and cuts both to
// their field widths: "GLYCINE" becomes "GLYC" and the long description stops at 29 characters.
TEST(AddRes, IndexNamesAndZeroedCounters) {
    res *r = nullptr;
    int32_t n = 0;
    // The blanks around " ALA " and the trailing CR LF of the description are stripped.
    add_res(&r, &n, 5, 'A', " ALA ", "Alanine\r\n", 10, PROTEIN, 'N');
    res *b = add_res(&r, &n, 6, 'G', "GLYCINE", "a description that is far longer than the field",
                     7, PROTEIN, 'M');
    EXPECT_EQ(0, r[0].index);
    EXPECT_EQ(1, b->index);
    EXPECT_STREQ("ALA", r[0].name);
    EXPECT_STREQ("Alanine", r[0].descr);
    EXPECT_STREQ("GLYC", b->name);
    EXPECT_EQ(29u, strlen(b->descr));
    EXPECT_EQ(7, b->numatoms);
    EXPECT_EQ('M', b->seqpos);
    EXPECT_EQ(0, b->fixed);
    // The three counters are summed so that one check shows all of them start at zero.
    EXPECT_EQ(0, b->side_tried + b->window_no_closure + b->end_accepted);
    free(r);
}

// add_atom copies the database line's type, category and reference flag, trims the three names
// (the tab cuts name_alt to "C"), and links the residue from the line and the molecule given. It
// stores the three given atoms as references, together with pointers to their coordinate arrays.
TEST(AddAtom, CopiesLineTrimsNamesAndLinksReferences) {
    set_origin_atoms();
    db_atom line{};
    strcpy(line.name, " CA ");
    strcpy(line.name_alt, "C\tX");
    strcpy(line.name2, "  CT");
    line.type = 135;
    line.cat = 'M';
    line.ref_flag = '*';
    res r{};
    line.res = &r;
    mol m{};
    atom a{};
    // a_origin2, a_origin1 and a_origin0 become ref1, ref2 and ref3 in that order, as the ref1 and
    // ref3_x checks show.
    add_atom(&a, &line, &a_origin2, &a_origin1, &a_origin0, 4, &m);
    EXPECT_STREQ("CA", a.name);
    EXPECT_STREQ("C", a.name_alt);
    EXPECT_STREQ("CT", a.name2);
    EXPECT_EQ(135, a.type);
    EXPECT_EQ('M', a.cat);
    EXPECT_EQ('*', a.ref_flag);
    EXPECT_EQ(&r, a.res);
    EXPECT_EQ(&m, a.mol);
    EXPECT_EQ(4, a.number);
    EXPECT_EQ(&a_origin2, a.ref1);
    // ref1_x is compared by pointer with the reference atom's own coordinate array, so it follows
    // any later change of that atom's position.
    EXPECT_EQ(a_origin2.x, a.ref1_x);
    EXPECT_EQ(a_origin0.x, a.ref3_x);
}

// add_atoms_tip3p fills O, HO1 and HO2 with numbers counting up from the start given (11, 12, 13).
// The oxygen gets type 111 and both hydrogens 112. All three go into the molecule's first residue
// and are placed from the origin atoms. Only the oxygen carries the reference mark, and the
// molecule's atom pointer is set to the first atom.
TEST(AddAtomsTip3p, ThreeAtomsInTheFirstResidue) {
    set_origin_atoms();
    res r{};
    mol m{};
    m.res = &r;
    atom a[3] = {};
    add_atoms_tip3p(a, 11, &m);
    const char *names[] = {"O", "HO1", "HO2"};
    const char *groups[] = {"OW", "HW1", "HW2"};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(names[i], a[i].name);
        EXPECT_STREQ(groups[i], a[i].name2);
        EXPECT_STREQ("", a[i].name_alt);
        EXPECT_EQ(i == 0 ? 111 : 112, a[i].type);
        EXPECT_EQ(11 + i, a[i].number);
        EXPECT_EQ(&r, a[i].res);
        EXPECT_EQ(&a_origin2, a[i].ref1);
        EXPECT_EQ(&a_origin1, a[i].ref2);
        EXPECT_EQ(&a_origin0, a[i].ref3);
    }
    EXPECT_EQ('*', a[0].ref_flag);
    EXPECT_NE('*', a[1].ref_flag);
    EXPECT_EQ(a, m.atoms);
}

// Offsets -3, -2 and -1 select a_origin0, a_origin1 and a_origin2. Non-negative offsets index the
// array, and the atom found there must carry the number offset + 1.
TEST(AtomViaOffset, OriginsArrayAndMismatches) {
    atom a[3] = {};
    for (int i = 0; i < 3; i++)
        a[i].number = i + 1;
    EXPECT_EQ(&a_origin0, get_atom_via_offset(-3, a, 3));
    EXPECT_EQ(&a_origin1, get_atom_via_offset(-2, a, 3));
    EXPECT_EQ(&a_origin2, get_atom_via_offset(-1, a, 3));
    EXPECT_EQ(&a[2], get_atom_via_offset(2, a, 3));
    // logfile is pointed at stderr inside the death-test block so that the message reaches the
    // matcher. Setting a[1].number to 7 gives a stored offset of 6, which disagrees with the
    // requested 1.
    EXPECT_EXIT(
        {
            logfile = stderr;
            a[1].number = 7;
            get_atom_via_offset(1, a, 3);
        },
        ::testing::ExitedWithCode(1), "atom offset a->i - 1 = 6  not same as offset io = 1");
    // A corrupt index must not read outside the array.
    EXPECT_EXIT(
        {
            logfile = stderr;
            get_atom_via_offset(3, a, 3);
        },
        ::testing::ExitedWithCode(1), "atom offset 3 outside");
    // -4 lies below the three origin offsets and must also end the run.
    EXPECT_EXIT(
        {
            logfile = stderr;
            get_atom_via_offset(-4, a, 3);
        },
        ::testing::ExitedWithCode(1), "atom offset -4 outside");
}

// Each add clears the slot it fills. The energy, old length, type pointer and index of a new term
// therefore start at zero even when the memory already held data.
TEST(TermArrays, GrowInChunksAndZeroNewTerms) {
    atom a[4] = {};
    bnd *b = nullptr;
    int32_t nb = 0;
    add_bond(&b, &nb, &a[0], &a[1], 0.5, 0);
    // A slot inside the chunk that already holds stale data is cleared when it is used.
    memset(static_cast<void *>(&b[1]), 0xab, sizeof(bnd));
    // After the fill, this second add must still leave E, r_old, bondtype and index at zero.
    add_bond(&b, &nb, &a[1], &a[2], 0.7, 0);
    EXPECT_EQ(0.0, b[1].E);
    EXPECT_EQ(0.0, b[1].r_old);
    EXPECT_EQ(nullptr, b[1].bondtype);
    EXPECT_EQ(0, b[1].index);
    // Resetting the count reuses the same array from slot 0, and the 250 adds overwrite and extend
    // it.
    nb = 0;
    for (int i = 0; i < 250; i++) {
        // Atom pairs cycle through the four atoms and r is 1 + i. So b[99] starts at a[3] (99 % 4
        // = 3) and b[100] starts at a[0].
        bnd *t = add_bond(&b, &nb, &a[i % 4], &a[(i + 1) % 4], 1.0 + i, i % 2);
        EXPECT_EQ(&b[i], t);
    }
    EXPECT_EQ(250, nb);
    // Earlier terms survive the reallocations at 100 and 200.
    EXPECT_EQ(1.0 + 99, b[99].r);
    EXPECT_EQ(1.0 + 100, b[100].r);
    EXPECT_EQ(&a[0], b[100].atom1);
    EXPECT_EQ(&a[3], b[99].atom1);
    // i = 249 is odd, so its additional flag is 1.
    EXPECT_EQ(1, b[249].additional);
    EXPECT_EQ(0.0, b[249].r_old);
    EXPECT_EQ(0.0, b[249].E);
    free(b);

    ang *g = nullptr;
    int32_t ng = 0;
    add_angle(&g, &ng, &a[0], &a[1], &a[2], 1.9, 1);
    EXPECT_EQ(&a[1], g[0].atom2);
    EXPECT_EQ(1.9, g[0].alpha);
    EXPECT_EQ(1, g[0].additional);
    free(g);

    dih *d = nullptr;
    int32_t nd = 0;
    // Only the atoms, theta and the flags are given; V1 must start at zero.
    add_dihedral(&d, &nd, &a[0], &a[1], &a[2], &a[3], 3.0, 1, 1);
    EXPECT_EQ(&a[3], d[0].atom4);
    EXPECT_EQ(3.0, d[0].theta);
    EXPECT_EQ(1, d[0].improper);
    EXPECT_EQ(0.0, d[0].V1);
    free(d);
}

// Twenty-five neighbours need more than one chunk of the cov array. The order of addition is kept,
// and the caller frees the array.
TEST(CovalentNeighbors, GrowBeyondOneChunk) {
    atom a{};
    atom nb[25] = {};
    for (int i = 0; i < 25; i++)
        add_covalent_neighbor(&a, &nb[i]);
    ASSERT_EQ(25, a.ncov);
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(&nb[i], a.cov[i]);
    free(a.cov);
}

} // namespace
