// The per-step output schedule: intervals, the dE line of each move kind, stream closing.
#include <gtest/gtest.h>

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

} // namespace
