// Constant-pressure set-up, which every run mode performs at start-up.
#include <gtest/gtest.h>

#include <string>

#include "constants.h"
#include "control/log.h"
#include "md/npt.h"
#include "state.h"

namespace {

struct NptCase {
    int new_run, isotropic, print_debug;
    double dV_max;     // expected
    int64_t vol_tried; // expected
    bool logs;
};

class InitNpt : public ::testing::TestWithParam<NptCase> {};

TEST_P(InitNpt, SetsProbabilityAndFactorAlwaysAndCountersOnANewRun) {
    const NptCase &c = GetParam();
    auto s = std::make_unique<state>();
    s->nmol = 9;
    s->nres = 25;
    s->beta = 1.0 / (kb * 300.0);
    s->V = 1000.0;
    s->use_NPT = 0; // set up whatever the switch holds
    s->new_run = c.new_run;
    s->isotropic_pressure_moves = c.isotropic;
    s->print_debug = c.print_debug;
    // Values a continued run has read from its state file.
    s->vol_tried = 77, s->vol_accepted = 5, s->vol_tried_since = 3, s->vol_accepted_since = 2;
    s->vol_update_period = 31.7;
    s->dV_max = 12.5;
    FILE *saved = logfile;
    logfile = tmpfile();
    init_NPT(s.get());
    EXPECT_DOUBLE_EQ(1.0 / 50.0, s->prob_volume_move);
    EXPECT_DOUBLE_EQ(10 * kb * 300.0, s->NkT);
    EXPECT_DOUBLE_EQ(c.dV_max, s->dV_max);
    EXPECT_EQ(c.vol_tried, s->vol_tried);
    EXPECT_EQ(c.new_run ? 0 : 5, s->vol_accepted);
    EXPECT_EQ(c.new_run ? 0 : 3, s->vol_tried_since);
    EXPECT_EQ(c.new_run ? 0 : 2, s->vol_accepted_since);
    EXPECT_DOUBLE_EQ(c.new_run ? 20.0 : 31.7, s->vol_update_period);
    rewind(logfile);
    std::string log;
    for (int ch; (ch = fgetc(logfile)) != EOF;)
        log.push_back((char)ch);
    fclose(logfile);
    logfile = saved;
    char expect[200];
    snprintf(expect, sizeof expect,
             "NPT: prob_volume_move = %14.5f\nNPT: dV_max           = %14.5f\n", 0.02, c.dV_max);
    EXPECT_EQ(c.logs ? std::string(expect) : std::string(), log);
}

INSTANTIATE_TEST_SUITE_P(Runs, InitNpt,
                         ::testing::Values(NptCase{1, 1, 0, 20.0, 0, false},
                                           NptCase{1, 0, 1, 6.0, 0, true},
                                           NptCase{0, 1, 2, 12.5, 77, true},
                                           NptCase{0, 0, 0, 12.5, 77, false}));

} // namespace
