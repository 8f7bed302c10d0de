#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "force_system.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/nblist_check.h"
#include "forces/pair_forces_dbl.h"
#include "test_support.h"

namespace {

using forcetest::entries_of;
using forcetest::entry;

// What the lists must hold, worked out pair by pair from the positions: pairs of reference
// atoms closer than cut-off plus skin after the nearest image, owned by the earlier residue,
// with the code of that image; self entries for every non-water residue.
std::multiset<entry> expected_entries(const state &s) {
    return forcetest::entries_by_rule(s, [&](double r2, bool water_pair) {
        return r2 < s.cutoff_rec.r2_list ? (water_pair ? 2 : 0) : -1;
    });
}

struct log_to_tmpfile {
    FILE *saved = logfile;
    FILE *f = tmpfile();
    log_to_tmpfile() { logfile = f; }
    ~log_to_tmpfile() {
        logfile = saved;
        fclose(f);
    }
    std::string text() {
        fflush(f);
        std::string t;
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            t.append(buf, n);
        return t;
    }
};

struct in_temp_dir {
    std::string dir = testsupport::make_temp_dir();
    std::string saved;
    in_temp_dir() {
        char b[4096];
        saved = getcwd(b, sizeof b);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~in_temp_dir() {
        EXPECT_EQ(chdir(saved.c_str()), 0);
        std::filesystem::remove_all(dir);
    }
};

// Grid and all-pairs builds hold exactly the pairs and image codes worked out from the
// positions, the self-test finds them equal, and slices are laid out contiguously in res1_list
// order with sorted partners and the self entry first.
TEST(NblistBuild, GridAndAllPairsListEveryPairWithItsImageCode) {
    log_to_tmpfile log;
    for (int with_chain : {0, 1}) {
        SCOPED_TRACE(with_chain);
        forcetest::system y;
        std::mt19937 rng(31 + with_chain);
        // 4^3 waters in a box of half edge 9.5: lattice neighbours inside, images needed
        forcetest::make_water_box(y, rng, 4, 9.5, 6.0, 1.5, 1.5, with_chain);
        state &s = y.s;
        forcetest::prepare(y);
        const std::multiset<entry> want = expected_entries(s);
        EXPECT_EQ(entries_of(s), want) << "grid build";
        int shifted = 0;
        for (const auto &e : want)
            shifted += std::get<3>(e) != 0;
        EXPECT_GT(shifted, 20);

        // contiguous slices in res1_list order
        int32_t pos = 0;
        for (int i = 0; i < s.nres; i++) {
            const res *r = s.res1_list[i];
            ASSERT_EQ(r->resnb, s.resnb + pos);
            pos += r->nresnb;
        }
        EXPECT_EQ(pos, s.nresnb);
        EXPECT_EQ(s.nresnb_tip3p, 0);
        EXPECT_EQ(s.cutoff_rec.r2_short, 0.0);

        EXPECT_EQ(test_nblist(&s), 0);
        EXPECT_EQ(entries_of(s), want) << "all-pairs build";
        sort_nblists_md(&s);
        for (int i = 0; i < s.nres; i++) {
            const res &r = s.res[i];
            if (r.kind != TIP3P) {
                ASSERT_GT(r.nresnb, 0);
                EXPECT_EQ(r.resnb[0], &r) << "self entry first";
            }
            for (int k = 1; k < r.nresnb; k++)
                EXPECT_LT(r.resnb[k - 1], r.resnb[k]);
            for (int k = 1; k < r.nresnb_tip3p_skin; k++)
                EXPECT_LT(r.resnb_tip3p_skin[k - 1], r.resnb_tip3p_skin[k]);
        }
        EXPECT_EQ(log.text().find("nblist error"), std::string::npos);
        EXPECT_EQ(log.text().find("test_grid: error"), std::string::npos);
    }
}

// The lists as laid out: every flat array in order and every residue's three slices.
struct list_layout {
    std::vector<const res *> nb, skin;
    std::vector<int> nb_code, skin_code;
    std::vector<std::tuple<long, int, long, int, long, int>> slices;
    bool operator==(const list_layout &) const = default;
};

list_layout layout_of(const state &s) {
    list_layout l;
    l.nb.assign(s.resnb, s.resnb + s.nresnb);
    l.nb_code.assign(s.resnb_drcnb, s.resnb_drcnb + s.nresnb);
    l.skin.assign(s.resnb_tip3p_skin, s.resnb_tip3p_skin + s.nresnb_tip3p_skin);
    l.skin_code.assign(s.resnb_tip3p_skin_drcnb, s.resnb_tip3p_skin_drcnb + s.nresnb_tip3p_skin);
    for (int i = 0; i < s.nres; i++) {
        const res &r = s.res[i];
        l.slices.emplace_back(r.resnb - s.resnb, r.nresnb, r.resnb_tip3p - s.resnb_tip3p,
                              r.nresnb_tip3p, r.resnb_tip3p_skin - s.resnb_tip3p_skin,
                              r.nresnb_tip3p_skin);
    }
    return l;
}

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

// A rebuild whose lists fit is found by a team, each thread taking a share of the owners; the
// first build of a run grows the lists and so is the serial pass over the owners in order.
// The team's lists are that pass's entry for entry, in the same order and slices, for any
// team size (shares that split the chain's residues or hold no residue included), and inside
// a caller's parallel region as well; no list grows again and nothing is logged as resized.
TEST(NblistBuild, TeamBuildGivesTheListsOfTheSerialPass) {
    log_to_tmpfile log;
    thread_count_guard guard;
    for (int nt : {2, 3, 7, 80})
        for (int with_chain : {0, 1}) {
            SCOPED_TRACE(testing::Message() << nt << " threads, chain " << with_chain);
            numthreads = nt;
            forcetest::system y;
            std::mt19937 rng(57 + with_chain);
            forcetest::make_water_box(y, rng, 4, 9.5, 6.0, 1.5, 1.5, with_chain);
            state &s = y.s;
            forcetest::prepare(y);
            const std::string grown = log.text();
            ASSERT_NE(grown.find("build_nblist_grid: resize"), std::string::npos);
            const list_layout serial = layout_of(s);
            ASSERT_GT(serial.skin.size(), 100u);
            EXPECT_EQ(entries_of(s), expected_entries(s));

            s.step = 1; // past the set-up, whose builds log the block tables
            update_nblist_md(&s);
            EXPECT_TRUE(layout_of(s) == serial) << "team build";
            nblist_team_build b;
#pragma omp parallel num_threads(nt)
            update_nblist_md_team(&s, &b);
            EXPECT_TRUE(layout_of(s) == serial) << "team build inside a caller's region";
            EXPECT_EQ(log.text(), grown) << "no list grew again";
        }
}

// Two waters near opposite x faces: the earlier one owns the entry and its code says which way
// the partner is shifted; 11 A apart they are listed (list radius 12), 12 A apart not.
TEST(NblistBuild, ImageCodesAndListRadius) {
    struct row {
        double xa, xb; // oxygen x of the first and second water; box half edge 15
        int listed;
        int code;
    };
    const row rows[] = {
        {-14.0, 14.0, 1, 2}, // d = -28 < -15: partner seen at -16, +2L added
        {14.0, -14.0, 1, 1}, // d = 28 > 15: -2L added
        {-5.5, 5.5, 1, 0},   // 11 A, inside the list radius
        {-6.0, 6.0, 0, 0},   // exactly 12 A: not listed
    };
    log_to_tmpfile log;
    for (int use_grid : {0, 1})
        for (const auto &rw : rows) {
            SCOPED_TRACE(std::to_string(use_grid) + " " + std::to_string(rw.xa));
            forcetest::system y;
            forcetest::two_waters_on_x(y, rw.xa, rw.xb, use_grid);
            forcetest::prepare(y);
            ASSERT_EQ(y.s.nresnb_tip3p_skin, rw.listed);
            EXPECT_EQ(y.s.nresnb, 0);
            if (rw.listed) {
                EXPECT_EQ(y.residues[0].nresnb_tip3p_skin, 1);
                EXPECT_EQ(y.residues[0].resnb_tip3p_skin[0], &y.residues[1]);
                EXPECT_EQ(y.residues[0].resnb_tip3p_skin_drcnb[0], rw.code);
                double shift[3];
                get_dr_from_drcnb(shift, static_cast<uint8_t>(rw.code), y.s.half_box);
                EXPECT_NEAR(std::fabs(rw.xa - rw.xb + shift[0]),
                            std::fabs(rw.xa - rw.xb) > 15 ? 2.0 : 11.0, 1e-12);
            }
        }
}

// The first build grows each non-empty list once, logs it and repeats its pass; the x0 of every
// reference atom is its position afterwards; the update counter counts the build.
TEST(NblistBuild, FirstBuildGrowsListsAndStoresReferencePositions) {
    log_to_tmpfile log;
    forcetest::system y;
    std::mt19937 rng(3);
    forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, true);
    forcetest::prepare(y);
    const std::string t = log.text();
    EXPECT_NE(t.find("init grid: 4 x 4 x 4 cells (64 total)\n"), std::string::npos);
    EXPECT_NE(t.find("add_resnb_entry: realloc - step = 0 - size = 100000\n"), std::string::npos);
    EXPECT_NE(t.find("add_resnb_entry_tip3p: realloc - step = 0 - size = 100000\n"),
              std::string::npos);
    EXPECT_NE(t.find("build_nblist_grid: resize at step = 0\n"), std::string::npos);
    EXPECT_EQ(y.s.maxresnb, 100000);
    EXPECT_EQ(y.s.maxresnb_tip3p, 0);
    EXPECT_EQ(y.s.nupdates, 1);
    for (int i = 0; i < y.s.nres; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(y.residues[i].ref->x0[k], y.residues[i].ref->x[k]);
}

// Dynamics moves every atom of a non-water molecule, so the lists ignore the rigid flag: a
// chain marked rigid gets the same entries (self entries first after sorting, and the pairs
// of its own residues) from both builders as the same chain unmarked, the self-test finds the
// builders equal, and the driver's forces and energies are those of the unmarked chain.
TEST(NblistCheck, RigidNonWaterMoleculeListedLikeAFlexibleOne) {
    in_temp_dir tmp;
    log_to_tmpfile log;
    std::vector<double> forces[2];
    double Epot[2];
    std::multiset<entry> lists[2];
    for (int rigid : {0, 1}) {
        forcetest::system y;
        std::mt19937 rng(5);
        forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, true);
        y.mols[0].rigid = rigid;
        forcetest::prepare(y);
        EXPECT_EQ(test_nblist(&y.s), 0);
        for (int i = 0; i < 4; i++) {
            ASSERT_GT(y.residues[i].nresnb, 0);
            EXPECT_EQ(y.residues[i].resnb[0], &y.residues[i]) << "self entry of residue " << i;
            if (i < 3) {
                EXPECT_EQ(y.residues[i].resnb[1], &y.residues[i + 1]) << "next chain residue";
            }
        }
        lists[rigid] = entries_of(y.s);
        for (int use_grid : {0, 1}) {
            y.s.use_grid = use_grid;
            update_nblist_md(&y.s);
            EXPECT_EQ(entries_of(y.s), lists[rigid]) << "use_grid " << use_grid;
        }
        zero_energy(&y.s);
        e_f_dbl_normal(&y.s);
        Epot[rigid] = y.s.Epot;
        for (int i = 0; i < y.s.natoms; i++)
            forces[rigid].insert(forces[rigid].end(), y.atoms[i].f, y.atoms[i].f + 3);
    }
    EXPECT_EQ(lists[1], lists[0]);
    EXPECT_EQ(Epot[1], Epot[0]);
    EXPECT_EQ(forces[1], forces[0]);
    EXPECT_EQ(log.text().find("nblist error"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("out_check_nblist_pairwise.dat"));
}

using forcetest::two_waters_on_x;

// The self-test compares to the last bit: two waters exactly one list radius (12 A) apart by
// their raw positions, but a little closer by their folded ones (the grid builder's measure),
// are listed by the grid and not by the all-pairs rule. The difference is reported with the
// two lists, the structure and the log line, and the run goes on.
TEST(NblistCheck, DifferenceReportedWithListsAndStructure) {
    in_temp_dir tmp;
    log_to_tmpfile log;
    forcetest::system y;
    const double xa = -3.899062012710848, xb = 8.100937987289152;
    ASSERT_EQ((xa - xb) * (xa - xb), 144.0);
    two_waters_on_x(y, xa, xb, 1);
    forcetest::prepare(y);
    EXPECT_EQ(y.s.nresnb_tip3p_skin, 1);
    EXPECT_EQ(test_nblist(&y.s), 1);
    EXPECT_NE(log.text().find("nblist error at step = 0\n"), std::string::npos);
    EXPECT_NE(
        testsupport::read_file("out_check_nblist_grid.dat").find("(HOH      1) - (HOH      2)"),
        std::string::npos);
    EXPECT_EQ(
        testsupport::read_file("out_check_nblist_pairwise.dat").find("(HOH      1) - (HOH      2)"),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("out_check_structure.pdb"));
    EXPECT_EQ(y.s.nresnb_tip3p_skin, 1) << "the grid lists are left after a difference";
}

// The lists hold one box shift per axis. Neighbours whose reference atoms lie more than one
// box length beyond each other's nearest image cannot be represented: both builders refuse
// them with a message instead of listing them with a wrong shift (which lost the pair).
void build_far_pair(int use_grid) {
    logfile = stderr;
    forcetest::system y;
    // 5 A apart once folded, 65 A apart as stored
    two_waters_on_x(y, -2.0, 63.0, use_grid);
    forcetest::prepare(y);
}

TEST(NblistBuild, PairsMoreThanOneBoxApartRefused) {
    for (int use_grid : {0, 1}) {
        SCOPED_TRACE(use_grid);
        EXPECT_EXIT(build_far_pair(use_grid), ::testing::ExitedWithCode(1),
                    "residues \\(HOH +1\\) and \\(HOH +2\\) are neighbours but their reference "
                    "atoms lie -65.000 A apart along x, more than one box length \\(30.000 A\\)");
    }
    // 40 A apart as stored, 10 A once folded: one shift reaches it, so it is listed
    log_to_tmpfile log;
    forcetest::system y;
    two_waters_on_x(y, -2.0, 38.0, 1);
    forcetest::prepare(y);
    ASSERT_EQ(y.s.nresnb_tip3p_skin, 1);
    EXPECT_EQ(y.residues[0].resnb_tip3p_skin_drcnb[0], 2);
    EXPECT_EQ(test_nblist(&y.s), 0);
}

// The complete update criterion: the self-test runs at multiples of freq_check on the grid
// path and is skipped without a grid; nothing moved means no rebuild.
TEST(NblistCheck, UpdateCriterionSelfTestOnlyWithTheGrid) {
    log_to_tmpfile log;
    for (int periodic : {0, 1}) {
        forcetest::system y;
        std::mt19937 rng(14);
        if (periodic)
            forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, true);
        else
            forcetest::make_peptide(y, rng);
        y.s.freq_check = 1;
        y.s.skin_move2 = 0.49 * 0.49;
        forcetest::prepare(y);
        check_nblist_md(&y.s);
        EXPECT_EQ(y.s.nupdates, 1);
        EXPECT_EQ(entries_of(y.s), expected_entries(y.s));
    }
    EXPECT_EQ(log.text().find("nblist error"), std::string::npos);
}

// Grid sizing: cells = trunc(L * 4 / R); a reference atom on the upper face goes to the last
// cell, and test_grid finds every residue inside its cell.
TEST(NblistGrid, SizingAndFiling) {
    log_to_tmpfile log;
    grid g{};
    const double h[3] = {20.0, 10.0, 6.0};
    init_grid(&g, 12.0, h);
    EXPECT_EQ(g.nx, 6);
    EXPECT_EQ(g.ny, 3);
    EXPECT_EQ(g.nz, 2);
    EXPECT_EQ(g.total, 36);
    double out[3];
    const double c[3] = {1.0, 0.0, 0.0}, p[3] = {21.0, -35.0, 6.0};
    get_inbox_vector(p, h, c, out);
    EXPECT_DOUBLE_EQ(out[0], 40.0); // upper face stays at 2L
    EXPECT_DOUBLE_EQ(out[1], 15.0); // -35 + 2 * 20 = 5, measured from -10
    EXPECT_DOUBLE_EQ(out[2], 12.0);

    forcetest::system y;
    std::mt19937 rng(8);
    forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, false);
    y.mols[0].atoms[0].x[0] = 8.0; // on the upper x face
    forcetest::prepare(y);
    EXPECT_DOUBLE_EQ(y.residues[0].x_box[0], 16.0);
    int filed_ix = -1;
    for (int ix = 0; ix < y.g.nx; ix++)
        for (int iy = 0; iy < y.g.ny; iy++)
            for (int iz = 0; iz < y.g.nz; iz++) {
                const grid_cell *c = get_cell(&y.g, ix, iy, iz);
                for (int j = 0; j < c->n; j++)
                    if (c->res[j] == &y.residues[0]) filed_ix = ix;
            }
    EXPECT_EQ(filed_ix, y.g.nx - 1);
    EXPECT_EQ(test_grid(&y.s), 0);
    y.residues[5].ref->x[1] += 4.0; // moved after filing: outside its cell now
    EXPECT_EQ(test_grid(&y.s), 1);
    EXPECT_NE(log.text().find("test_grid: error with res HOH"), std::string::npos);
}

// A reference atom that is not finite, or so far away that folding it into the box one box
// length at a time would never end, cannot be filed: the run ends naming the residue.
TEST(NblistGrid, PositionsThatCannotBeFiledEndTheRun) {
    log_to_tmpfile log;
    forcetest::system y;
    std::mt19937 rng(8);
    forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, false);
    forcetest::prepare(y);
    for (double bad : {(double)NAN, (double)INFINITY, -1e300, 8.0 * 2 * 1001}) {
        const double keep = y.residues[4].ref->x[2];
        y.residues[4].ref->x[2] = bad;
        EXPECT_EXIT(fill_grid(&y.s), ::testing::ExitedWithCode(1),
                    "the reference atom of residue HOH .* not finite or more than 1000 box "
                    "lengths from the box")
            << bad;
        y.residues[4].ref->x[2] = keep;
    }
    // Within the bound it is folded and filed as before.
    y.residues[4].ref->x[2] += 8.0 * 2 * 999;
    fill_grid(&y.s);
    EXPECT_EQ(test_grid(&y.s), 0);
}

// The dump: water-owned pairs with later residues are counted but not written; a water pair
// line shows the minimum-image distance.
TEST(NblistCheck, DumpFormat) {
    in_temp_dir tmp;
    log_to_tmpfile log;
    forcetest::system y;
    std::mt19937 rng(1);
    tiny::build(y, {{TIP3P, 1, {0}}, {TIP3P, 1, {0}}, {SOLUTE, 0, {2}}}, rng);
    const double oa[3] = {-14.0, 0.0, 0.0}, ob[3] = {-5.0, 0.0, 0.0};
    tiny::place_water(y.mols[0], oa, rng);
    tiny::place_water(y.mols[1], ob, rng);
    const double l[3] = {14.0, 0.0, 0.0};
    tiny::place_chain(y.mols[2], l, rng);
    forcetest::number_atoms(y.s);
    tiny::set_cutoff_record(y.s, 10.0, 1.0, 2.0, 1);
    y.s.use_pbc = 1;
    y.s.use_grid = 0;
    y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = 15.0;
    forcetest::prepare(y);
    print_nblist2("out_nblist.dat", &y.s);
    const std::string t = testsupport::read_file("out_nblist.dat");
    EXPECT_NE(t.find("nblist\n\n   num_resnb =           3\n   max_resnb =      100000\n\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("    (HOH      1) - (HOH      2)   dr =      0.000      0.000      0.000   "
                     "drcnb =   0  r2 =      9.000\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("(HOH      1) - (LIG"), std::string::npos) << t;
    EXPECT_NE(t.find("    (LIG  3   3) - (LIG  3   3)   dr =      0.000      0.000      0.000\n"),
              std::string::npos);
    EXPECT_NE(
        t.find("tip3p - tip3p nblist\n\n   num_resnb =           0\n   max_resnb =           0"),
        std::string::npos);
}

} // namespace
