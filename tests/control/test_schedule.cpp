// The per-step output schedule: intervals, the dE line of each move kind, stream closing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "control/log.h"
#include "control/schedule.h"
#include "mc/mc.h"
#include "mc/mc_system.h"

namespace {

TEST(Schedule, IntervalsRunWhenPositiveAndDividingTheStep) {
    struct Case {
        int64_t interval, step;
        int due;
    } cases[] = {{10, 20, 1}, {10, 25, 0}, {0, 20, 0}, {-5, 20, 0}, {1, 7, 1}, {3, 0, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.due, is_due(c.interval, c.step)) << c.interval << " " << c.step;
}

TEST(Schedule, DeLinesNameTheMovedObjectOfEachKind) {
    mctest::layout sp;
    sp.pdb_chains = {"ALA GLY ALA"};
    sp.nwater = 1;
    sp.box_edge = 40;
    sp.control = mctest::control_line("  freq_dE_out", "1");
    auto y = mctest::build(sp);
    state *s = y->s;
    init_mc(s);
    last_move &lm = s->last_move;
    lm = last_move{};
    lm.dE = 1.5, lm.dEbond = 0.25, lm.dEcoul = -0.5, lm.dEvdw = 0.125;
    s->step = 12;
    lm.type = CHAIN_SIDE; // no residue moved yet
    print_dE(s);
    lm.moved_res = &s->mol[0].res[1];
    lm.accept = 1;
    print_dE(s);
    lm.type = RIGIDBODY;
    lm.moved_mol = &s->mol[1];
    print_dE(s);
    lm.type = VOLUME;
    print_dE(s);
    // The longest move name, which filled the whole name field and touched the step.
    lm.type = CHAIN_WINDOW;
    print_dE(s);
    fflush(s->file_dE);
    const std::string text = testsupport::read_file(y->dir + "/dE.dat");
    const std::string values =
        "     1.50000     0.25000     0.00000     0.00000    -0.50000     0.12500    -0.37500\n";
    EXPECT_NE(std::string::npos, text.find("        12   CHAIN_SIDE ()       0" + values)) << text;
    EXPECT_NE(std::string::npos, text.find("        12   CHAIN_SIDE (GLY  A   2)       1" + values))
        << text;
    EXPECT_NE(std::string::npos, text.find("        12    RIGIDBODY            2       1" + values))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("        12       VOLUME " + std::string(7, ' ') + "       1" + values))
        << text;
    EXPECT_NE(std::string::npos, text.find("        12 CHAIN_WINDOW (GLY  A   2)       1" + values))
        << text;
    // Read by words, every row starts with the step and the move name.
    const auto rows = testsupport::lines_of(text);
    ASSERT_EQ(6u, rows.size());
    for (size_t i = 1; i < rows.size(); i++) {
        std::istringstream words(rows[i]);
        std::string step, name;
        words >> step >> name;
        EXPECT_EQ("12", step) << rows[i];
        EXPECT_NE(std::string::npos, name.find_first_not_of("0123456789")) << rows[i];
    }
}

TEST(Schedule, CloseFilesClosesOnlyOpenStreams) {
    auto s = std::make_unique<state>();
    FILE *saved = logfile;
    logfile = tmpfile();
    s->file_E = tmpfile();
    s->file_dE = nullptr; // "freq_dE_out" 0: never opened
    s->file_errors_E = nullptr;
    s->file_movie_pdb = tmpfile();
    close_files(s.get());
    EXPECT_EQ(nullptr, s->file_E);
    EXPECT_EQ(nullptr, s->file_dE);
    EXPECT_EQ(nullptr, s->file_movie_pdb);
    EXPECT_EQ(nullptr, logfile);
    logfile = saved;
}

// The guard before every output: an atom's position, velocity or force that is not finite, or an
// energy term beyond 1e9 kcal/mol in magnitude, ends the run naming the step and what is wrong;
// a position comes first, since it spoils every force and energy after it.
TEST(ScheduleDeathTest, GuardNamesTheStepAndWhatIsWrong) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::function<void(state *)> spoil;
        const char *message; // empty: the guard lets the state pass
    };
    const Case cases[] = {
        {"sound state", [](state *) {}, ""},
        {"an energy just inside the bound", [](state *s) { s->Evdw = -9.99e8; }, ""},
        {"a temperature is no energy", [](state *s) { s->T = 5e9; }, ""},
        {"force not finite", [inf](state *s) { s->atoms[4].f[1] = inf; },
         "error: step 7: the force of atom 5 \\([A-Z0-9]+ of residue ALA 1\\) is not finite"},
        {"velocity not finite", [nan](state *s) { s->atoms[2].v[0] = nan; },
         "error: step 7: the velocity of atom 3 "},
        {"position before the forces it spoils",
         [nan](state *s) {
             s->atoms[0].f[0] = nan;
             s->atoms[6].x[2] = nan;
         },
         "error: step 7: the position of atom 7 "},
        {"Lennard-Jones energy beyond the bound", [](state *s) { s->Evdw = 2.5e9; },
         "error: step 7: Evdw = 2.5e\\+09 kcal/mol is beyond 1e\\+09 kcal/mol in magnitude"},
        {"negative bond energy beyond the bound", [](state *s) { s->Ebond = -1.5e9; },
         "error: step 7: Ebond = -1.5e\\+09 kcal/mol is beyond"},
        {"kinetic energy beyond the bound", [](state *s) { s->Ekin = 3e20; },
         "error: step 7: Ekin = 3e\\+20 kcal/mol"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mctest::layout sp;
        sp.pdb_chains = {"ALA GLY ALA"};
        auto y = mctest::build(sp);
        state *s = y->s;
        c.spoil(s);
        if (*c.message == '\0') {
            check_finite_state(s, "step 7");
            continue;
        }
        EXPECT_EXIT(
            {
                logfile = stderr;
                check_finite_state(s, "step 7");
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
