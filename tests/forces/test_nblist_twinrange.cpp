#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>

#include "force_system.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/nblist_check.h"
#include "forces/nblist_twinrange.h"

namespace {

using forcetest::entry;

// The twin-range rule worked out pair by pair from the positions: nearest image of the
// reference atoms, owned by the earlier residue; the self entry of every non-water residue and
// the pairs closer than the short-range radius in the lists (water pairs in the second), the
// others closer than the cut-off as long-range pairs.
std::multiset<entry> expected_twinrange(const state &s, double r_short) {
    return forcetest::entries_by_rule(s, [&](double r2, bool water_pair) {
        if (r2 < r_short * r_short) return water_pair ? 1 : 0;
        return r2 < s.cutoff * s.cutoff ? 3 : -1;
    });
}

void set_twinrange(state &s, double r_short) {
    s.use_twinrange = 1;
    s.cutoff_shortrange = r_short;
    s.cutoff_rec.r2_short = r_short * r_short;
}

struct quiet_log {
    FILE *saved = logfile;
    quiet_log() { logfile = nullptr; }
    ~quiet_log() { logfile = saved; }
};

// Two waters on the x axis of a box of edge 30 A, cut-off 10 A, skin 2 A, short-range radius
// 8 A: 7 A apart they are a short-range pair in the second list, from 8 A on a long-range pair,
// from 10 A on nothing (strict comparisons); the third list stays empty. Both builders.
TEST(NblistTwinrange, WaterPairsByTheShortRangeRadius) {
    quiet_log q;
    const struct {
        double distance;
        int short_pairs, long_pairs;
    } rows[] = {{7.0, 1, 0}, {7.999, 1, 0}, {8.0, 0, 1}, {9.999, 0, 1}, {10.0, 0, 0}};
    for (int use_grid : {0, 1})
        for (const auto &rw : rows) {
            SCOPED_TRACE(testing::Message() << "grid " << use_grid << ", " << rw.distance << " A");
            forcetest::system y;
            forcetest::two_waters_on_x(y, -0.5 * rw.distance, 0.5 * rw.distance, use_grid);
            set_twinrange(y.s, 8.0);
            forcetest::prepare(y);
            ASSERT_EQ(y.s.nresnb_tip3p, rw.short_pairs);
            EXPECT_EQ(y.residues[0].nresnb_tip3p, rw.short_pairs);
            EXPECT_EQ(static_cast<int>(y.s.longrange->owner.size()), rw.long_pairs);
            EXPECT_EQ(y.s.nresnb, 0);
            EXPECT_EQ(y.s.nresnb_tip3p_skin, 0);
            EXPECT_EQ(y.residues[0].nresnb_tip3p_skin, 0);
        }
}

// In a box of 24 A edge with cut-off 10 A and skin 2 A the grid has four cells per axis, so a
// cell is reached through two images of an owner: still every pair is listed once, in the list
// the rule gives it, with the code of its nearest image, by both builders, and the self-test
// finds the builders equal. The short-range radius from 0 (only self entries short) to cut-off
// plus skin (no long-range pair).
TEST(NblistTwinrange, EveryPairOnceByBothBuilders) {
    quiet_log q;
    for (double r_short : {0.0, 8.0, 12.0})
        for (int with_chain : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "r_short " << r_short << ", chain " << with_chain);
            std::multiset<entry> built[2];
            for (int use_grid : {0, 1}) {
                forcetest::system y;
                std::mt19937 rng(7 + with_chain);
                forcetest::make_water_box(y, rng, 4, 12.0, 10.0, 1.0, 2.0, with_chain);
                y.s.use_grid = use_grid;
                set_twinrange(y.s, r_short);
                forcetest::prepare(y);
                if (use_grid) {
                    ASSERT_EQ(y.g.nx, 4);
                    EXPECT_EQ(test_nblist(&y.s), 0);
                }
                built[use_grid] = forcetest::entries_of(y.s);
                const std::multiset<entry> want = expected_twinrange(y.s, r_short);
                EXPECT_EQ(built[use_grid], want) << "use_grid " << use_grid;
                int shifted = 0, long_pairs = 0;
                for (const auto &e : want) {
                    shifted += std::get<3>(e) != 0;
                    long_pairs += std::get<0>(e) == 3;
                }
                EXPECT_GT(shifted, 100);
                if (r_short < 10.0) {
                    EXPECT_GT(long_pairs, 100);
                }
                // res1_list keeps residue-array order
                for (int i = 0; i < y.s.nres; i++)
                    ASSERT_EQ(y.s.res1_list[i], &y.residues[i]);
            }
            EXPECT_EQ(built[0], built[1]);
        }
}

// Every non-water residue has its self entry in the first list after either builder, also
// with a short-range radius of 0, and after sorting it stands first; no water has one.
TEST(NblistTwinrange, SelfEntriesOfNonWaterResidues) {
    quiet_log q;
    for (double r_short : {0.0, 5.0})
        for (int use_grid : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "r_short " << r_short << ", grid " << use_grid);
            forcetest::system y;
            std::mt19937 rng(3);
            forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, true);
            y.s.use_grid = use_grid;
            set_twinrange(y.s, r_short);
            forcetest::prepare(y);
            sort_nblists_md(&y.s);
            for (int i = 0; i < y.s.nres; i++) {
                const res &r = y.residues[i];
                int self = 0;
                for (int k = 0; k < r.nresnb; k++)
                    self += r.resnb[k] == &r;
                EXPECT_EQ(self, r.kind == TIP3P ? 0 : 1) << "residue " << i;
                if (r.kind != TIP3P) {
                    EXPECT_EQ(r.resnb[0], &r);
                }
            }
            for (size_t k = 0; k < y.s.longrange->owner.size(); k++)
                EXPECT_NE(y.s.longrange->owner[k], y.s.longrange->partner[k]);
        }
}

// Neither the set-up build nor a rebuild stores build positions in twin-range mode: x0 keeps what
// it held, while the lists follow the positions of each build.
TEST(NblistTwinrange, BuildsLeaveTheBuildPositionsAlone) {
    quiet_log q;
    for (int use_grid : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "grid " << use_grid);
        forcetest::system y;
        std::mt19937 rng(5);
        forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, true);
        y.s.use_grid = use_grid;
        set_twinrange(y.s, 4.0);
        // as forcetest::prepare, x0 set after the Monte Carlo pair list (which stores positions
        // of its own) and before the set-up build
        y.s.grid = &y.g;
        init_forces(&y.s);
        init_nb_lists(&y.s);
        for (int i = 0; i < y.s.natoms; i++)
            for (int k = 0; k < 3; k++)
                y.s.atoms[i].x0[k] = 100.0 + i + 0.25 * k;
        init_nblist_md(&y.s);
        for (int i = 0; i < y.s.nres; i++)
            y.residues[i].ref->x[0] += 0.3 + 0.01 * i;
        update_nblist_md(&y.s);
        EXPECT_EQ(y.s.nupdates, 2);
        EXPECT_EQ(forcetest::entries_of(y.s), expected_twinrange(y.s, 4.0));
        for (int i = 0; i < y.s.natoms; i++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(y.s.atoms[i].x0[k], 100.0 + i + 0.25 * k) << "atom " << i;
    }
}

// Every plain classification writes 0 into the short-range radius of the shared cut-off record.
// A twin-range build after one (a whole plain build, or a single classification that lists
// nothing) still lists the pairs inside the short-range radius, exactly as a fresh build does.
TEST(NblistTwinrange, BuildAfterAPlainOneKeepsItsRadius) {
    quiet_log q;
    using std::get;
    const struct {
        const char *what;
        void (*plain)(state *);
    } rows[] = {{"plain build",
                 [](state *s) {
                     s->use_twinrange = 0;
                     if (s->use_grid == 1)
                         build_nblist_grid(s);
                     else
                         build_nblist_pairwise(s);
                     s->use_twinrange = 1;
                 }},
                {"one plain classification", [](state *s) {
                     int32_t resize = 0;
                     add_nblist_entry(&s->res[0], &s->res[1], &s->cutoff_rec, 1e30, 0, s, &resize);
                 }}};
    // the lists a twin-range build makes (the third list is the plain build's, which a
    // twin-range build leaves to the residues)
    auto twin_entries = [](const state &s) {
        std::multiset<entry> e;
        for (const entry &x : forcetest::entries_of(s))
            if (get<0>(x) != 2) e.insert(x);
        return e;
    };
    for (const auto &r : rows)
        for (int use_grid : {0, 1}) {
            SCOPED_TRACE(testing::Message() << r.what << ", grid " << use_grid);
            forcetest::system y;
            std::mt19937 rng(11);
            forcetest::make_water_box(y, rng, 4, 12.0, 10.0, 1.0, 2.0, true);
            y.s.use_grid = use_grid;
            set_twinrange(y.s, 8.0);
            forcetest::prepare(y);
            const std::multiset<entry> fresh = twin_entries(y.s);
            ASSERT_EQ(fresh, expected_twinrange(y.s, 8.0));
            r.plain(&y.s);
            ASSERT_EQ(y.s.cutoff_rec.r2_short, 0.0);
            update_nblist_md(&y.s);
            EXPECT_EQ(y.s.cutoff_rec.r2_short, 64.0);
            EXPECT_EQ(twin_entries(y.s), fresh);
            EXPECT_GT(y.s.nresnb_tip3p, 100);
        }
}

} // namespace
