// Pair-list checks after accepted moves, and the range rule of the trial/accepted copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mc/copy.h"
#include "mc/listcheck.h"
#include "mc/mc.h"
#include "mc/mc_system.h"

namespace {

std::unique_ptr<mctest::mc_system> mixed() {
    mctest::layout sp;
    sp.pdb_chains = {"ALA CYSH GLY ALA ALA", "GLY ALA"};
    sp.nwater = 4;
    sp.box_edge = 40;
    auto y = mctest::build(sp);
    init_mc(y->s);
    return y;
}

// Displacement of one water hydrogen from a reference at the origin, along x.
struct SkinCase {
    const char *name;
    double dx_in_skins; // displacement / skin
    double box_shift;   // whole box lengths added to the displacement
    bool rebuild;
    bool next_up = false; // the displacement is the next double above dx_in_skins * skin
};

class SkinTest : public ::testing::TestWithParam<SkinCase> {};

TEST_P(SkinTest, RebuildsOnlyBeyondTheThreshold) {
    const SkinCase &c = GetParam();
    auto y = mixed();
    state *s = y->s;
    mol *w = &s->mol[2];
    ASSERT_EQ(TIP3P, w->type);
    atom *h = &w->atoms[2];
    const double skin = s->cutoff_skin_depth;
    double d = c.dx_in_skins * skin;
    if (c.next_up) d = std::nextafter(d, 1.0);
    memset(h->x0, 0, sizeof h->x0);
    h->x[0] = d + c.box_shift * 2 * s->half_box[0];
    h->x[1] = h->x[2] = 0;
    const int64_t updates = s->nupdates;
    // A residue check does not see water atoms: its atom list is empty.
    check_nb_lists_solutesegment(w->res, w->res, s);
    EXPECT_EQ(updates, s->nupdates);
    check_nb_lists_mol(w, s);
    EXPECT_EQ(updates + (c.rebuild ? 1 : 0), s->nupdates);
    if (c.rebuild) {
        for (int i = 0; i < s->natoms; i++)
            ASSERT_EQ(0, memcmp(s->atoms[i].x, s->atoms[i].x0, sizeof s->atoms[i].x)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Skin, SkinTest,
                         ::testing::Values(SkinCase{"exactly_049", 0.49, 0, false},
                                           SkinCase{"just_beyond", 0.49, 0, true, true},
                                           SkinCase{"half_skin", 0.5, 0, true},
                                           SkinCase{"across_the_box_small", 0.1, -1, false},
                                           SkinCase{"across_the_box_large", 0.6, -1, true}),
                         [](const ::testing::TestParamInfo<SkinCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(CopyRanges, SegmentCopiesTakeEveryEntryTouchingTheRangeAndNoOther) {
    auto y = mixed();
    state *s = y->s;
    mol *m = &s->mol[0];
    res *first = &m->res[1], *last = &m->res[3];
    // Make every entry's trial slots differ from its accepted slots.
    for (int i = 0; i < s->nentries; i++) {
        s->entries[i].Ecoul = s->entries[i].Ecoul_old + 1 + i;
        s->entries[i].Evdw = s->entries[i].Evdw_old - 1 - i;
    }
    auto touches = [&](const enb_entry &e) {
        return (e.res1 >= first && e.res1 <= last) || (e.res2 >= first && e.res2 <= last);
    };
    std::vector<enb_entry> before(s->entries, s->entries + s->nentries);
    copy_new_to_old_segment(first, last, s, 1);
    int touched = 0;
    for (int i = 0; i < s->nentries; i++) {
        const enb_entry &e = s->entries[i];
        if (touches(e)) {
            touched++;
            EXPECT_EQ(before[i].Ecoul, e.Ecoul_old);
            EXPECT_EQ(before[i].Evdw, e.Evdw_old);
        } else {
            EXPECT_EQ(before[i].Ecoul_old, e.Ecoul_old);
            EXPECT_EQ(before[i].Evdw_old, e.Evdw_old);
        }
    }
    EXPECT_GT(touched, 3);
    // The restore over the molecule puts back exactly the molecule's entries.
    for (int i = 0; i < s->nentries; i++)
        s->entries[i].Ecoul = 1e9;
    copy_old_to_new_mol_enb(m);
    for (int i = 0; i < s->nentries; i++) {
        const enb_entry &e = s->entries[i];
        const bool mine = e.res1->mol == m || e.res2->mol == m;
        EXPECT_EQ(mine ? e.Ecoul_old : 1e9, e.Ecoul) << i;
    }
}

} // namespace
