// Internal and rigid-body moves on assembled systems: trial and accepted slots agree after every
// accepted and every rejected trial, the running energy total follows the full recompute, and
// each move draws its random numbers in its fixed order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <array>
#include <functional>
#include <sstream>

#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/moves.h"
#include "mc/rigidbody.h"
#include "mc/mc_system.h"

namespace {

using mctest::build;
using mctest::layout;

template <class T> bool same_bits(const T &a, const T &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Empty when every trial slot equals its accepted slot bit for bit, else the first difference.
std::string slot_difference(const state *s) {
    std::ostringstream o;
    // Kinds are checked in a fixed order, and each return uses the comma operator to write the
    // label before taking the string.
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
layout mixed_system() {
    layout sp;
    // Each string lists one chain's residue names; the cases below take mol[0] as the five-residue
    // chain and mol[2] to mol[5] as the waters.
    sp.pdb_chains = {"ALA CYSH GLY ALA ALA", "GLY ALA"};
    sp.nwater = 4;
    sp.box_edge = 40;
    sp.water_spacing = 3.2;
    return sp;
}

// type is what last_move.type must hold after every trial; the internal-move lambdas write it
// themselves, while the rigid-body cases rely on move_rigid to set RIGIDBODY.
struct MoveCase {
    const char *name;
    int type;
    std::function<void(state *, int)> move; // the i-th trial
};

void expect_total_matches_recompute(state *s) {
    // The running totals are copied first because calc_all_energies rewrites these same fields;
    // each must then agree with the full recompute within 1e-6.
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
    // Both counts must be nonzero, so the copy after an acceptance and the restore after a
    // rejection are each checked at least once.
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
                                   // Only residues 0 to 3 serve as the moving residue, with the
                                   // segment running from the first residue to it.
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
        // Test names may hold only letters, digits and underscores, so each space becomes an
        // underscore, e.g. chain_end.
        std::string n = p.param.name;
        for (char &ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

} // namespace

// Draw orders, replayed by hand from the next draws of the generator.
namespace {

using mctest::draws_since;
using mctest::peek_draws;
using mctest::ran_state;

// Adds or subtracts one whole turn per loop until t lies in [0, 2 pi], keeping 2 pi itself: 7
// becomes about 0.717 and -1 about 5.283.
double wrapped(double t) {
    while (t > 2 * pi)
        t -= 2 * pi;
    while (t < 0)
        t += 2 * pi;
    return t;
}

// Reference of the side-chain draw: the counts, then per chosen term its pick and value draw.
struct side_reference {
    std::vector<double> theta, r, alpha; // expected new values, by list position
    int draws = 0;
};

// Returns the index of the k-th entry not yet moved, k = floor(u times the free count): for moved
// {1,0,0,1,0} and u = 0.5, free is 3, k is 1, giving index 2; -1 when none is free.
template <class T> int pick(std::vector<int> &moved, double u) {
    int free = 0;
    for (int m : moved)
        free += m == 0;
    int k = (int)(u * free);
    for (size_t i = 0; i < moved.size(); i++)
        if (moved[i] == 0 && k-- == 0) return (int)i;
    return -1;
}

// Replays sidechainmove from the peeked values u, consuming them through n in the order the move
// must draw; unpicked terms keep their accepted value in the result.
side_reference side_chain_by_hand(res *R, const std::vector<double> &u) {
    side_reference ref;
    size_t n = 0;
    auto count = [&](int c) {
        // Up to three terms all move with no draw; above three one draw chooses from 2 to c - 1,
        // e.g. c = 6 and u = 0.9 give 2 + floor(3.6) = 5, capped at 15.
        int k = c <= 3 ? c : 2 + (int)(u[n++] * (c - 2));
        return k > 15 ? 15 : k;
    };
    // Counts are drawn for bonds, angles, dihedrals in that order, but the picks below go
    // dihedrals, bonds, angles.
    const int nb = count(R->nvar_bonds), na = count(R->nvar_angles), nd = count(R->nvar_dihedrals);
    // Step scale for k moving items: 1 for k = 1, (0.025 + 0.8) / sqrt 2 ≈ 0.583 for k = 2, so
    // more items at once means smaller steps.
    auto sf = [](int k) { return (0.2 / ((double)k * k * k) + 0.8) / std::sqrt((double)k); };
    // k counts the term kinds with at least one term chosen; bond and angle steps are scaled by
    // their own count and by k, dihedral steps by neither.
    const int k = (nb > 0) + (na > 0) + (nd > 0);
    const double bs = sf(nb) * sf(k), as = sf(na) * sf(k);
    for (int i = 0; i < R->nvar_dihedrals; i++)
        ref.theta.push_back(R->var_dihedrals[i]->theta_old);
    for (int i = 0; i < R->nvar_bonds; i++)
        ref.r.push_back(R->var_bonds[i]->r_old);
    for (int i = 0; i < R->nvar_angles; i++)
        ref.alpha.push_back(R->var_angles[i]->alpha_old);
    std::vector<int> md(R->nvar_dihedrals, 0), mb(R->nvar_bonds, 0), ma(R->nvar_angles, 0);
    for (int i = 0; i < nd; i++) {
        int j = pick<dih>(md, u[n++]);
        md[j] = 1;
        dih *d = R->var_dihedrals[j];
        // A main-chain term is picked, and so costs its pick draw, but takes no value draw and
        // keeps its old value.
        if (d->atom1->cat == 'M') continue;
        // The new value is uniform within plus or minus range around the old one; only dihedrals
        // are wrapped into one turn.
        ref.theta[j] = wrapped(d->theta_old + (2 * u[n++] - 1) * d->range);
    }
    for (int i = 0; i < nb; i++) {
        int j = pick<bnd>(mb, u[n++]);
        mb[j] = 1;
        bnd *b = R->var_bonds[j];
        if (b->atom1->cat == 'M') continue;
        ref.r[j] = b->r_old + (2 * u[n++] - 1) * b->range * bs;
    }
    for (int i = 0; i < na; i++) {
        int j = pick<ang>(ma, u[n++]);
        ma[j] = 1;
        ang *a = R->var_angles[j];
        if (a->atom1->cat == 'M') continue;
        ref.alpha[j] = a->alpha_old + (2 * u[n++] - 1) * a->range * as;
    }
    ref.draws = (int)n;
    return ref;
}

TEST(DrawOrder, SideChainMoveCountsPicksThenValues) {
    auto y = build(mixed_system());
    state *s = y->s;
    init_mc(s);
    int seen_value_draws = 0;
    for (int trial = 0; trial < 60; trial++) {
        res *R = &s->mol[0].res[trial % 5];
        // At most 3 count draws plus a pick and a value for up to 15 terms of each kind: 3 + 2 ×
        // 45 = 93, within the 200 values peeked.
        std::vector<double> u = peek_draws(200);
        side_reference ref = side_chain_by_hand(R, u);
        ran_state before = ran_state::save();
        sidechainmove(R, 1);
        ASSERT_EQ(ref.draws, draws_since(before)) << "residue " << R->index;
        // Values are compared exactly, so the move must use the same arithmetic as the reference,
        // not merely the same draws.
        for (int i = 0; i < R->nvar_dihedrals; i++)
            EXPECT_EQ(ref.theta[i], R->var_dihedrals[i]->theta) << i;
        for (int i = 0; i < R->nvar_bonds; i++)
            EXPECT_EQ(ref.r[i], R->var_bonds[i]->r) << i;
        for (int i = 0; i < R->nvar_angles; i++)
            EXPECT_EQ(ref.alpha[i], R->var_angles[i]->alpha) << i;
        // Counts dihedrals that really changed, so the test cannot pass on main-chain picks alone.
        for (int i = 0; i < R->nvar_dihedrals; i++)
            seen_value_draws += R->var_dihedrals[i]->theta != R->var_dihedrals[i]->theta_old;
        // sidechainmove makes no accept or reject decision, so the residue is reset here before
        // the next trial.
        copy_old_to_new_res(R, s);
    }
    EXPECT_GT(seen_value_draws, 0);
}

// Chain moves: one draw per main-chain dihedral, then per main-chain angle, residue by residue.
struct chain_reference {
    // Pairs of the trial field the move writes and the value expected there, in draw order.
    std::vector<std::pair<double *, double>> values;
    int draws = 0;
};

chain_reference chain_by_hand(res *first, res *last, res *R, bool end_move,
                              const std::vector<double> &u) {
    chain_reference ref;
    // On an end move, terms starting at the chosen residue's first main-chain atom stay fixed and
    // take no draw.
    atom *skip = end_move && R->numatoms_M > 0 ? R->mainchain[0] : nullptr;
    size_t n = 0;
    for (res *p = first; p <= last; p++) {
        atom *second = p->numatoms_M > 1 ? p->mainchain[1] : nullptr;
        for (int i = 0; i < p->nvar_dihedrals; i++) {
            dih *d = p->var_dihedrals[i];
            if (d->atom1->cat != 'M' || d->atom1 == skip) continue;
            // Main-chain dihedral steps are four times the range, except on an end move at each
            // residue's second main-chain atom: range 0.1 and u = 0.75 give 0.2 against 0.05.
            double f = end_move && d->atom1 == second ? 1.0 : 4.0;
            ref.values.push_back(
                {&d->theta, wrapped(d->theta_old + (2 * u[n++] - 1) * d->range * f)});
        }
        for (int i = 0; i < p->nvar_angles; i++) {
            ang *a = p->var_angles[i];
            // Side-chain terms take no draw in a chain move; main-chain angles move by their plain
            // range and are not wrapped.
            if (a->atom1->cat != 'M' || a->atom1 == skip) continue;
            ref.values.push_back({&a->alpha, a->alpha_old + (2 * u[n++] - 1) * a->range});
        }
    }
    ref.draws = (int)n;
    return ref;
}

TEST(DrawOrder, ChainEndAndStartDrawResidueByResidueThenMetropolis) {
    auto y = build(mixed_system());
    state *s = y->s;
    init_mc(s);
    mol *m = &s->mol[0];
    res *first = m->res, *last = m->res + m->numres - 1;
    for (int trial = 0; trial < 16; trial++) {
        const bool end_move = trial % 2 == 0;
        // Even trials are end moves on residues 1 to 4, odd trials start moves on residues 0 to 3;
        // trial 6 is an end move on residue 4.
        res *R = &m->res[(trial / 2) % 4 + (end_move ? 1 : 0)];
        std::vector<double> u = peek_draws(400);
        chain_reference ref =
            end_move ? chain_by_hand(R, last, R, true, u) : chain_by_hand(first, R, R, false, u);
        ASSERT_GT(ref.draws, 0);
        ran_state before = ran_state::save();
        if (end_move)
            endchainmove(R, last);
        else
            startchainmove(first, R);
        ASSERT_EQ(ref.draws, draws_since(before));
        for (auto &[where, value] : ref.values)
            EXPECT_EQ(value, *where);
        // The complete move adds exactly the Metropolis draw, and decides by it.
        if (end_move)
            copy_old_to_new_segment(R, last, s, 1);
        else
            copy_old_to_new_segment(first, R, s, 1);
        before = ran_state::save();
        // A chain move's count of value draws depends only on the segment, not on the numbers
        // drawn, so ref.draws holds for this fresh run and the next value is the Metropolis draw.
        const double metropolis_u = peek_draws(ref.draws + 1)[ref.draws];
        if (end_move)
            move_chain_end(R, last, m, s);
        else
            move_chain_start(R, first, m, s);
        ASSERT_EQ(ref.draws + 1, draws_since(before));
        // Accepts when exp(-beta dE) exceeds the draw: beta dE = 0.5 gives 0.607, accepting any
        // draw below it.
        EXPECT_EQ(std::exp(-s->beta * s->last_move.dE) > metropolis_u ? 1 : 0, s->last_move.accept);
    }
}

TEST(DrawOrder, RigidBodyMoveTranslationAngleAxisThenMetropolis) {
    auto y = build(mixed_system());
    state *s = y->s;
    init_mc(s);
    for (int trial = 0; trial < 12; trial++) {
        // Odd trials take a water, mol[3] or mol[5] as trial % 4 is 1 or 3; even trials take the
        // peptide.
        mol *m = trial % 2 ? &s->mol[2 + trial % 4] : &s->mol[0];
        std::vector<double> u = peek_draws(6);
        double d[3], p[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++)
            d[k] = ((u[k] - 1) + u[k]) * m->dx_max;
        const double phi = ((u[3] - 1) + u[3]) * m->dphi_max;
        const int axis = (int)(u[4] * 3);
        // A water turns about its first atom, any other molecule about the unweighted mean of its
        // atom positions.
        if (m->type == TIP3P) {
            for (int k = 0; k < 3; k++)
                p[k] = m->atoms[0].x[k];
        } else {
            for (int i = 0; i < m->numatoms; i++)
                for (int k = 0; k < 3; k++)
                    p[k] += m->atoms[i].x[k] / m->numatoms;
        }
        // Expected positions: rotation about the axis through p, then the translation.
        const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        const double c = std::cos(phi), sn = std::sin(phi);
        std::vector<std::array<double, 3>> expect(m->numatoms);
        for (int i = 0; i < m->numatoms; i++) {
            const double *x = m->atoms[i].x;
            double e[3] = {x[0], x[1], x[2]};
            double r1 = x[a1] - p[a1], r2 = x[a2] - p[a2];
            if (axis == 1) {
                e[0] = p[0] + c * (x[0] - p[0]) - sn * (x[2] - p[2]);
                e[2] = p[2] + sn * (x[0] - p[0]) + c * (x[2] - p[2]);
            } else {
                e[a1] = p[a1] + c * r1 + sn * r2;
                e[a2] = p[a2] - sn * r1 + c * r2;
            }
            for (int k = 0; k < 3; k++)
                expect[i][k] = e[k] + d[k];
        }
        ran_state before = ran_state::save();
        rigidbody_move(m, s->use_pbc, s->half_box, s->box_center);
        // Three translation draws, the angle and the axis: five in all, with no acceptance draw in
        // the bare move.
        ASSERT_EQ(5, draws_since(before));
        for (int i = 0; i < m->numatoms; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(expect[i][k], m->atoms[i].x[k], 1e-12) << i << " " << k;
        // The oxygen of a water is the centre: it moves by the translation alone.
        if (m->type == TIP3P) {
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(p[k] + d[k], m->atoms[0].x[k]);
        }
        copy_old_to_new_rigidbodymove_mol(m, s);
        // Rewinding the generator lets move_rigid take the same five draws as above plus u[5] as
        // its Metropolis draw.
        before.restore();
        move_rigid(m, s);
        ASSERT_EQ(6, draws_since(before));
        EXPECT_EQ(std::exp(-s->beta * s->last_move.dE) > u[5] ? 1 : 0, s->last_move.accept);
    }
}

// A dihedral many turns out (as a file can state one) comes back into one turn after a move
// of any kind; the wrap once took off one turn at a time, which at 1e18 radians changes
// nothing and never ends. Run in a child process that an alarm stops, so that a wrap that
// does not end fails the test instead of hanging it.
TEST(Moves, DihedralsManyTurnsOutWrapIntoOneTurn) {
    auto y = build(mixed_system());
    state *s = y->s;
    init_mc(s);
    mol *m = &s->mol[0];
    auto moves = [&](double start) {
        // If a wrap never ends, the default action of SIGALRM kills the child after ten seconds,
        // which EXPECT_EXIT reports as a failure rather than a hang.
        alarm(10);
        for (int t = 0; t < 3; t++)
            for (int k = 0; k < m->numres; k++) {
                res *R = &m->res[k];
                for (int i = 0; i < R->nvar_dihedrals; i++)
                    R->var_dihedrals[i]->theta_old = start;
                if (t == 0) sidechainmove(R, 0);
                if (t == 1) endchainmove(R, &m->res[m->numres - 1]);
                if (t == 2) startchainmove(&m->res[0], R);
                for (int i = 0; i < R->nvar_dihedrals; i++) {
                    const double theta = R->var_dihedrals[i]->theta;
                    // Written as a negation so that a NaN result fails as well.
                    if (!(theta >= 0 && theta <= 2 * pi)) {
                        fprintf(stderr, "theta %g after move %d of residue %d\n", theta, t, k);
                        exit(2);
                    }
                }
            }
        exit(0);
    };
    // Values far beyond one turn either way, 7e5 (about 111 thousand turns), and -3.5, just below
    // zero.
    for (const double start : {1e18, -1e18, 7e5, -3.5})
        EXPECT_EXIT(moves(start), ::testing::ExitedWithCode(0), "") << start;
}

} // namespace
