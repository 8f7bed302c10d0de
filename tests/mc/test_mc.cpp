// The Monte Carlo driver: move choice and its draws, the molecule flags that forbid moves, steps
// without a move, the refusal of water on the packed path, the acceptance lines and the
// step-size adaptation of rigid-body moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "control/schedule.h"
#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/mc_system.h"
#include "mc/moves.h"
#include "mc/rigidbody.h"

namespace {

using mctest::build;
using mctest::control_line;
using mctest::draws_since;
using mctest::layout;
using mctest::peek_draws;
using mctest::ran_state;

// One six-residue chain from a sequence, with optional extra control lines.
layout peptide(const std::string &control = "") {
    layout sp;
    sp.sequence = "ALA CYSH GLY ALA ALA ALA";
    sp.control = control;
    return sp;
}

// One five-residue chain from chain coordinates plus six waters in a box of edge 40.
layout peptide_and_waters(const std::string &control = "") {
    layout sp;
    sp.pdb_chains = {"ALA CYSH GLY ALA ALA"};
    sp.nwater = 6;
    sp.box_edge = 40;
    sp.control = control;
    return sp;
}

std::string read(const std::string &path) {
    return testsupport::read_file(path);
}

// Number of draws a side-chain move of R makes with the generator where it stands: the counts,
// then a pick and (off the main chain) a value per chosen term.
int side_chain_draws(res *R) {
    ran_state before = ran_state::save();
    sidechainmove(R, 1);
    int n = draws_since(before);
    // Puts the generator back and undoes the trial coordinates, so the residue is at its accepted
    // state again for the real move.
    before.restore();
    copy_old_to_new_res_internals(R);
    return n;
}

// The residue and kind that polymer_move must choose from the next draws, and how many draws the
// choice takes.
struct choice {
    int index, kind, draws;
};

// Reads the next four draws without consuming them and applies the rules in order, so later
// overrides win. For example, with 6 residues, no conrot and draws 0.52, 0.7, 0.3: i = 3, 0.7 ≥
// 0.66 and 0.3 < 0.5 give CHAIN_END, using 3 draws. With conrot, the kind is flipped to START or
// END by the half of the chain the residue lies in.
choice predict_polymer_choice(const state *s, const mol *m) {
    std::vector<double> u = peek_draws(4);
    int n = 0;
    if (m->use_conrot == 1) n++; // the window draw; no window is wanted with probability 0
    const int i = (int)(u[n++] * m->numres);
    int kind = CHAIN_SIDE;
    if (u[n++] >= 0.66 && s->fixed_chain_ends != 1) kind = u[n++] < 0.5 ? CHAIN_END : CHAIN_START;
    if (m->numres == 1) kind = CHAIN_SIDE;
    if (m->use_conrot == 1) {
        if (kind == CHAIN_END && 2 * i < m->numres) kind = CHAIN_START;
        if (kind == CHAIN_START && 2 * i > m->numres) kind = CHAIN_END;
    }
    if (m->res[i].conrot_inner == 1) kind = CHAIN_SIDE;
    if (m->cyclical == 1) kind = CHAIN_SIDE;
    if (kind == CHAIN_START && i == m->numres - 1) kind = CHAIN_SIDE;
    return {i, kind, n};
}

// The parameter is written to the "fixed chain ends" control line.
class PolymerChoice : public ::testing::TestWithParam<int> {}; // "fixed chain ends"

TEST_P(PolymerChoice, KindAndResidueFollowTheDrawsInOrder) {
    auto y = build(peptide(control_line("fixed chain ends", std::to_string(GetParam()))));
    state *s = y->s;
    init_mc(s);
    mol *m = &s->mol[0];
    int kinds[4] = {0, 0, 0, 0};
    for (int trial = 0; trial < 300; trial++) {
        choice c = predict_polymer_choice(s, m);
        res *R = &m->res[c.index];
        // Draws of the move itself, measured on a replay from the same generator state.
        ran_state before = ran_state::save();
        // Skips the choice draws, then counts a side-chain move's own draws from exactly where
        // polymer_move will start it. The restore makes polymer_move see the same sequence.
        for (int k = 0; k < c.draws; k++)
            ran();
        // Only side-chain moves get a counted draw total; -1 leaves end and start moves out of the
        // total check below.
        int move_draws = c.kind == CHAIN_SIDE ? side_chain_draws(R) : -1;
        before.restore();
        // The tried counter of the predicted kind on the predicted residue must rise by exactly
        // one.
        const int64_t tried_before = c.kind == CHAIN_SIDE
                                         ? R->side_tried
                                         : (c.kind == CHAIN_END ? R->end_tried : R->start_tried);
        polymer_move(s, m);
        const int total = draws_since(before);
        ASSERT_EQ(c.kind, s->last_move.type) << "trial " << trial;
        ASSERT_EQ(R, s->last_move.moved_res);
        const int64_t tried_after = c.kind == CHAIN_SIDE
                                        ? R->side_tried
                                        : (c.kind == CHAIN_END ? R->end_tried : R->start_tried);
        EXPECT_EQ(tried_before + 1, tried_after);
        // Choice, the move's own draws, then one Metropolis draw.
        if (move_draws >= 0) {
            EXPECT_EQ(c.draws + move_draws + 1, total);
        }
        kinds[c.kind]++;
    }
    EXPECT_GT(kinds[CHAIN_SIDE], 0);
    // With fixed chain ends, no end or start move is chosen; otherwise both kinds must occur
    // within 300 trials.
    if (GetParam() == 1) {
        EXPECT_EQ(0, kinds[CHAIN_END] + kinds[CHAIN_START]);
    } else {
        EXPECT_GT(kinds[CHAIN_END], 0);
        EXPECT_GT(kinds[CHAIN_START], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FixedChainEnds, PolymerChoice, ::testing::Values(0, 1));

// The first draw picks a residue over all residues of the state and so picks its molecule. A water
// always takes a rigid-body move. A chain takes one when 2.5 / numres exceeds the second draw: for
// the five-residue chain, when the draw is below 0.5.
TEST(McStep, ResidueDrawThenRigidBodyDrawChooseTheMove) {
    auto y = build(peptide_and_waters(control_line("prob rigidbodymove/MC scan", "2.5")));
    state *s = y->s;
    init_mc(s);
    int rigid_polymer = 0, internal = 0, water = 0;
    for (int trial = 0; trial < 400; trial++) {
        std::vector<double> u = peek_draws(2);
        const int i = (int)(u[0] * s->nres);
        mol *m = s->res[i].mol;
        const int64_t step = s->step;
        mc_step(s);
        ASSERT_EQ(step + 1, s->step);
        if (m->type == TIP3P) {
            ASSERT_EQ(RIGIDBODY, s->last_move.type);
            ASSERT_EQ(m, s->last_move.moved_mol);
            water++;
        } else if (2.5 / m->numres > u[1]) {
            ASSERT_EQ(RIGIDBODY, s->last_move.type) << trial;
            ASSERT_EQ(m, s->last_move.moved_mol);
            rigid_polymer++;
        } else {
            ASSERT_NE(RIGIDBODY, s->last_move.type) << trial;
            ASSERT_EQ(m, s->last_move.moved_res->mol);
            internal++;
        }
    }
    EXPECT_GT(rigid_polymer, 0);
    EXPECT_GT(internal, 0);
    EXPECT_GT(water, 0);
}

// Molecule flags and kinds that restrict the move; the step counts in every case.
struct FlagCase {
    const char *name;
    // Applied to the first molecule before init_mc.
    void (*set)(mol *m);
    double prob_rigidbodymove;
    // A rigid molecule takes a rigid-body move at every step, even with a zero rigid-body share. A
    // fixed molecule, an ion, or a chain whose residues are all fixed gets no trial at all.
    int expect; // RIGIDBODY, or -1 for no trial at all
};

class MoleculeFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(MoleculeFlags, DecideWhetherAndHowTheMoleculeMoves) {
    const FlagCase &c = GetParam();
    auto y = build(
        peptide(control_line("prob rigidbodymove/MC scan", std::to_string(c.prob_rigidbodymove))));
    state *s = y->s;
    mol *m = &s->mol[0];
    c.set(m);
    init_mc(s);
    // Move type and accept value that no trial would write, so they survive only steps that tried
    // nothing.
    s->last_move.type = SOLVENT; // a marker that only "no trial" leaves in place
    s->last_move.accept = 7;
    for (int trial = 0; trial < 60; trial++) {
        mc_step(s);
        if (c.expect == -1) {
            EXPECT_EQ(SOLVENT, s->last_move.type);
            EXPECT_EQ(7, s->last_move.accept);
        } else {
            EXPECT_EQ(c.expect, s->last_move.type);
        }
    }
    // The step counter advances even when no move was tried.
    EXPECT_EQ(60, s->step);
    int64_t internal_tried = 0;
    for (int i = 0; i < m->numres; i++)
        internal_tried += m->res[i].side_tried + m->res[i].end_tried + m->res[i].start_tried;
    EXPECT_EQ(0, internal_tried);
    EXPECT_EQ(c.expect == RIGIDBODY ? 60 : 0, m->rb_tried);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, MoleculeFlags,
    ::testing::Values(FlagCase{"rigid", [](mol *m) { m->rigid = 1; }, 0.1, RIGIDBODY},
                      FlagCase{"rigid_no_rigidbody_share", [](mol *m) { m->rigid = 1; }, 0.0,
                               RIGIDBODY},
                      FlagCase{"fixed", [](mol *m) { m->fixed = 1; }, 0.1, -1},
                      FlagCase{"fixed_and_rigid", [](mol *m) { m->fixed = m->rigid = 1; }, 0.5, -1},
                      FlagCase{"ion", [](mol *m) { m->type = ION; }, 0.1, -1},
                      FlagCase{"every_residue_fixed",
                               [](mol *m) {
                                   for (int i = 0; i < m->numres; i++)
                                       m->res[i].fixed = 1;
                               },
                               0.0, -1}),
    [](const ::testing::TestParamInfo<FlagCase> &p) { return std::string(p.param.name); });

TEST(McStep, StepsWithoutAMoveWriteDeLinesWithoutAMovedResidue) {
    auto y = build(peptide(control_line("  freq_dE_out", "1")));
    state *s = y->s;
    s->mol[0].fixed = 1;
    init_mc(s);
    for (int i = 0; i < 3; i++)
        mc_step(s);
    fflush(s->file_dE);
    std::string text = read(y->dir + "/dE.dat");
    // Title and one line per step, naming no residue.
    EXPECT_EQ(4, std::count(text.begin(), text.end(), '\n')) << text;
    // The step-3 line names CHAIN_START, has empty residue parentheses and then 0.
    EXPECT_NE(std::string::npos, text.find("         3  CHAIN_START ()       0")) << text;
}

// With the rigid-body share at zero, every step is a polymer move, and a cyclical molecule is
// limited to side-chain moves.
TEST(McStep, CyclicalMoleculesTakeOnlySideChainMoves) {
    layout sp;
    sp.sequence = "cyclical GLY ALA GLY ALA GLY ALA";
    auto y = build(sp);
    state *s = y->s;
    ASSERT_EQ(1, s->mol[0].cyclical);
    s->prob_rigidbodymove = 0;
    init_mc(s);
    for (int trial = 0; trial < 200; trial++) {
        mc_step(s);
        ASSERT_EQ(CHAIN_SIDE, s->last_move.type);
    }
}

TEST(InitMc, RefusesWaterOnThePackedPath) {
    auto y = build(peptide_and_waters());
    state *s = y->s;
    s->use_SSE = 1;
    const std::string log = y->dir + "/refusal.log";
    // The log file is opened inside the death-test child, so the refusal text lands in a file the
    // parent can read after the exit.
    EXPECT_EXIT(
        {
            logfile = fopen(log.c_str(), "w");
            init_mc(s);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_NE(std::string::npos, read(log).find("set \"use_SSE\" 0")) << read(log);
}

// freq_output_variables follows freq_E_out, here 35.
TEST(InitMc, SetsIntervalsAndTheBlockSchedule) {
    auto y = build(peptide(control_line("freq_E_out", "35")));
    state *s = y->s;
    init_mc(s);
    EXPECT_EQ(60, s->freq_av);
    EXPECT_EQ(35, s->freq_output_variables);
    // The pair list and its reference positions are fresh, and the slots agree.
    for (int i = 0; i < s->natoms; i++)
        EXPECT_EQ(0, memcmp(s->atoms[i].x, s->atoms[i].x0, sizeof s->atoms[i].x));
    EXPECT_GT(s->nentries, 0);
    EXPECT_NE(std::string::npos, read(y->dir + "/E.dat").find("MCstep"));
    EXPECT_FALSE(read(y->dir + "/out_state_summary.dat").empty());
}

// Acceptance is strict: a factor equal to the draw rejects. The third argument scales the factor,
// so just under one half turns an accept into a reject. Even a clearly favourable dE of -1000
// consumes exactly one draw.
TEST(Metropolis, AcceptsWhenTheBoltzmannFactorExceedsTheDraw) {
    ran_state before = ran_state::save();
    const double u = peek_draws(1)[0];
    // dE chosen so that exp(-beta dE) equals the draw: equality rejects.
    const double beta = 1.0, dE_equal = -std::log(u);
    EXPECT_EQ(0, metropolis(dE_equal, beta, 1.0));
    before.restore();
    EXPECT_EQ(1, metropolis(dE_equal - 1e-9, beta, 1.0));
    before.restore();
    EXPECT_EQ(0, metropolis(dE_equal - 1e-9, beta, 0.5 * (1 - 1e-6)));
    before.restore();
    EXPECT_EQ(1, metropolis(-1000, beta, 1.0));
    EXPECT_EQ(1, draws_since(before));
}

// Prints accepted / tried and the percentage; with zero tries it prints none even when accepted is
// not zero. move_name[9] is an empty string.
TEST(PrintAccept, LineAndNone) {
    struct Case {
        double tried, accepted;
        const char *text;
    } cases[] = {
        {300, 150, "         150 /           300    50.0%\n"},
        {3, 1, "           1 /             3    33.3%\n"},
        {0, 0, "           none\n"},
        {0, 5, "           none\n"},
    };
    for (const Case &c : cases) {
        FILE *f = tmpfile();
        print_accept(f, c.tried, c.accepted);
        rewind(f);
        char buf[100] = "";
        ASSERT_NE(nullptr, fgets(buf, sizeof buf, f));
        fclose(f);
        EXPECT_STREQ(c.text, buf);
    }
    EXPECT_STREQ("CHAIN_WINDOW", move_name[CHAIN_WINDOW]);
    EXPECT_STREQ("SOLVENT", move_name[SOLVENT]);
    EXPECT_STREQ("", move_name[9]);
}

// Rigid-body step sizes with every trial accepted (beta 0): the adaptations fall after 20, 25,
// 31, 39, 50 and 63 further tries; the translation grows by 1.2 while below 0.2 A.
TEST(RigidBodyAdaptation, IntervalsGrowByTenToTheTenthAndGrowthStopsAboveTheCap) {
    auto y = build(peptide_and_waters());
    state *s = y->s;
    init_mc(s);
    // With beta 0 the Boltzmann factor is 1, which exceeds every draw, so each trial is accepted.
    s->beta = 0;
    mol *m = &s->mol[1];
    ASSERT_EQ(TIP3P, m->type);
    std::vector<int64_t> adaptations;
    std::vector<double> dx_after;
    for (int i = 0; i < 240; i++) {
        move_rigid(m, s);
        ASSERT_EQ(1, s->last_move.accept);
        // A zero tries-since counter marks the step that adapted.
        if (m->rb_tried_since == 0) {
            adaptations.push_back(m->rb_tried);
            dx_after.push_back(m->dx_max);
        }
    }
    // Running sums of the intervals: 20, 20+25, 45+31, 76+39, 115+50 and 165+63.
    EXPECT_EQ((std::vector<int64_t>{20, 45, 76, 115, 165, 228}), adaptations);
    // 0.15 grows to 0.18 and then to 0.216. Since 0.216 is above 0.2, later adaptations leave
    // dx_max unchanged. dphi_max grew on the same two adaptations.
    EXPECT_DOUBLE_EQ(0.15 * 1.2, dx_after[0]);
    EXPECT_DOUBLE_EQ(0.15 * 1.2 * 1.2, dx_after[1]);
    EXPECT_DOUBLE_EQ(0.15 * 1.2 * 1.2, dx_after.back());
    EXPECT_DOUBLE_EQ(pi / 12 * 1.2 * 1.2, m->dphi_max);
    EXPECT_DOUBLE_EQ(20 * std::pow(std::pow(10.0, 0.1), 6), m->next_adapt);
    EXPECT_EQ(240, m->rb_accepted);
}

TEST(RigidBodyAdaptation, ThresholdsOnTheAcceptanceRatio) {
    struct Case {
        int64_t tried, accepted;
        double dx, factor;
    } cases[] = {
        {100, 34, 0.15, 1 / 1.2}, {100, 35, 0.15, 1.0},  {100, 55, 0.15, 1.0},
        {100, 56, 0.15, 1.2},     {100, 56, 0.199, 1.2}, {100, 56, 0.2, 1.0},
        {20, 0, 0.01, 1 / 1.2},
    };
    for (const Case &c : cases) {
        mol m{};
        m.dx_max = c.dx;
        m.dphi_max = 0.3;
        m.rb_tried_since = c.tried;
        m.rb_accepted_since = c.accepted;
        m.next_adapt = 20;
        update_rigidbody_range(&m);
        EXPECT_DOUBLE_EQ(c.dx * c.factor, m.dx_max) << c.tried << " " << c.accepted;
        EXPECT_DOUBLE_EQ(0.3 * c.factor, m.dphi_max);
        EXPECT_EQ(0, m.rb_tried_since);
        EXPECT_EQ(0, m.rb_accepted_since);
        EXPECT_DOUBLE_EQ(20 * std::pow(10.0, 0.1), m.next_adapt);
    }
}

} // namespace
