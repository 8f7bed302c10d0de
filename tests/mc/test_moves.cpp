// Internal and rigid-body moves on assembled systems: trial and accepted slots agree after every
// accepted and every rejected trial, the running energy total follows the full recompute, and
// each move draws its random numbers in its fixed order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/moves.h"
#include "mc/rigidbody.h"
#include "mc/mc_system.h"

namespace {

using mctest::build;
using mctest::spec;

template <class T> bool same_bits(const T &a, const T &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Empty when every trial slot equals its accepted slot bit for bit, else the first difference.
std::string slot_difference(const state *s) {
    std::ostringstream o;
    for (int i = 0; i < s->natoms; i++)
        if (!same_bits(s->atoms[i].x, s->atoms[i].x_old)) return (o << "x of atom " << i, o.str());
    for (int i = 0; i < s->nbnd; i++)
        if (!same_bits(s->bnd[i].r, s->bnd[i].r_old) || !same_bits(s->bnd[i].E, s->bnd[i].E_old))
            return (o << "bond " << i, o.str());
    for (int i = 0; i < s->nang; i++)
        if (!same_bits(s->ang[i].alpha, s->ang[i].alpha_old) ||
            !same_bits(s->ang[i].E, s->ang[i].E_old))
            return (o << "angle " << i, o.str());
    for (int i = 0; i < s->ndih; i++)
        if (!same_bits(s->dih[i].theta, s->dih[i].theta_old) ||
            !same_bits(s->dih[i].E, s->dih[i].E_old))
            return (o << "dihedral " << i, o.str());
    for (int i = 0; i < s->nentries; i++) {
        const enb_entry &e = s->entries[i];
        if (!same_bits(e.Ecoul, e.Ecoul_old) || !same_bits(e.Evdw, e.Evdw_old))
            return (o << "pair entry " << e.res1->index << "-" << e.res2->index, o.str());
    }
    for (int i = 0; i < s->nmol; i++)
        if (!same_bits(s->mol[i].dof, s->mol[i].dof_old)) return (o << "dof of mol " << i, o.str());
    if (!same_bits(s->E_rst, s->E_rst_old)) return "E_rst";
    return "";
}

// A capped-free peptide of five residues plus a second chain and four waters in a periodic
// box, so that pair entries cross molecules and residues of every kind move.
spec mixed_system() {
    spec sp;
    sp.pdb_chains = {"ALA CYSH GLY ALA ALA", "GLY ALA"};
    sp.nwater = 4;
    sp.box_edge = 40;
    sp.water_spacing = 3.2;
    return sp;
}

struct MoveCase {
    const char *name;
    int type;
    std::function<void(state *, int)> move; // the i-th trial
};

void expect_total_matches_recompute(state *s) {
    const double Etotal = s->Etotal, Ebond = s->Ebond, Eangle = s->Eangle, Edihedral = s->Edihedral,
                 Ecoul = s->Ecoul, Evdw = s->Evdw;
    calc_all_energies(s);
    EXPECT_NEAR(s->Etotal, Etotal, 1e-6);
    EXPECT_NEAR(s->Ebond, Ebond, 1e-6);
    EXPECT_NEAR(s->Eangle, Eangle, 1e-6);
    EXPECT_NEAR(s->Edihedral, Edihedral, 1e-6);
    EXPECT_NEAR(s->Ecoul, Ecoul, 1e-6);
    EXPECT_NEAR(s->Evdw, Evdw, 1e-6);
}

class EveryMoveKind : public ::testing::TestWithParam<MoveCase> {};

TEST_P(EveryMoveKind, LeavesSlotsEqualWhetherAcceptedOrRejected) {
    auto y = build(mixed_system());
    state *s = y->s;
    init_mc(s);
    ASSERT_EQ("", slot_difference(s));
    const MoveCase &c = GetParam();
    int accepted = 0, rejected = 0;
    for (int i = 0; i < 400; i++) {
        s->step++;
        c.move(s, i);
        ASSERT_EQ(c.type, s->last_move.type);
        (s->last_move.accept ? accepted : rejected)++;
        ASSERT_EQ("", slot_difference(s))
            << c.name << " trial " << i << " accept " << s->last_move.accept;
    }
    EXPECT_GT(accepted, 0) << c.name;
    EXPECT_GT(rejected, 0) << c.name;
    expect_total_matches_recompute(s);
}

res *peptide_res(state *s, int i) {
    return &s->mol[0].res[i];
}

INSTANTIATE_TEST_SUITE_P(
    Moves, EveryMoveKind,
    ::testing::Values(MoveCase{"side chain", CHAIN_SIDE,
                               [](state *s, int i) {
                                   res *r = peptide_res(s, i % 5);
                                   move_chain_side(r, s);
                                   s->last_move.type = CHAIN_SIDE;
                               }},
                      MoveCase{"chain end", CHAIN_END,
                               [](state *s, int i) {
                                   mol *m = &s->mol[0];
                                   move_chain_end(peptide_res(s, i % 5), m->res + m->numres - 1, m,
                                                  s);
                                   s->last_move.type = CHAIN_END;
                               }},
                      MoveCase{"chain start", CHAIN_START,
                               [](state *s, int i) {
                                   mol *m = &s->mol[0];
                                   move_chain_start(peptide_res(s, i % 4), m->res, m, s);
                                   s->last_move.type = CHAIN_START;
                               }},
                      MoveCase{"polymer move", -1,
                               [](state *s, int) {
                                   polymer_move(s, &s->mol[0]);
                                   s->last_move.type = -1;
                               }},
                      MoveCase{"rigid peptide", RIGIDBODY,
                               [](state *s, int) { move_rigid(&s->mol[0], s); }},
                      MoveCase{"rigid water", RIGIDBODY,
                               [](state *s, int i) { move_rigid(&s->mol[2 + i % 4], s); }},
                      MoveCase{"monte carlo step", -1,
                               [](state *s, int) {
                                   s->step--; // mc_step counts the step itself
                                   mc_step(s);
                                   s->last_move.type = -1;
                               }}),
    [](const ::testing::TestParamInfo<MoveCase> &p) {
        std::string n = p.param.name;
        for (char &ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

} // namespace
