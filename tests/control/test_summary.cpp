// The run summary "output.dat" of Monte Carlo and molecular-dynamics runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/summary.h"
#include "mc/mc_system.h"

namespace {

// Has print_out write the summary for s and returns the text of the output.dat it leaves in dir,
// so the checks see the file exactly as a run writes it.
std::string summary_of(state *s, const std::string &dir) {
    print_out(s);
    return testsupport::read_file(dir + "/output.dat");
}

TEST(RunSummary, MonteCarloAcceptanceLinesSumOverResiduesAndMolecules) {
    mctest::layout sp;
    sp.pdb_chains = {"ALA GLY ALA", "GLY ALA"};
    sp.nwater = 1;
    sp.box_edge = 40;
    // Two chains of three and two residues give residue indices 0 to 4, and with the water there
    // are three molecules, printed as mol 1 to 3.
    auto y = mctest::build(sp);
    state *s = y->s;
    s->step = 1000;
    s->step_start = 0;
    // Side moves sum over residues: 50 + 100 accepted of 100 + 200 tries gives 150 / 300, 50.0%;
    // the rigid-body tries of molecules 0 and 2 likewise give 23 / 70, 32.9%.
    s->res[0].side_tried = 100, s->res[0].side_accepted = 50;
    s->res[4].side_tried = 200, s->res[4].side_accepted = 100;
    s->res[1].end_tried = 10, s->res[1].end_accepted = 4;
    s->res[2].window_tried = 8, s->res[2].window_accepted = 2, s->res[2].window_no_closure = 1;
    // The mean window step is this sum over the 8 window tries, 0.01 rad, printed as 0.573
    // degrees.
    s->window_step_sum = 8 * 0.01;
    s->mol[0].rb_tried = 30, s->mol[0].rb_accepted = 3;
    s->mol[2].rb_tried = 40, s->mol[2].rb_accepted = 20;
    s->vol_tried = 0, s->vol_accepted = 0;
    // 1000 steps over 4 neighbour-list updates give the printed 250.
    s->nupdates = 4;
    s->time_run_start = run_clock::now();
    const std::string text = summary_of(s, y->dir);
    // The All MC moves line divides the 179 accepted moves (150 + 4 + 2 + 23) by the 1000 steps,
    // not by the 388 tries; move kinds with no tries print none.
    const std::string expected =
        "Simulation summary\n\n"
        " Chain start  moves:           none\n"
        " Chain side   moves:         150 /           300    50.0%\n"
        " Chain end    moves:           4 /            10    40.0%\n"
        " Chain window moves:           2 /             8    25.0%\n"
        "        no solution:           1 /             8    12.5%\n"
        " Rigid body   moves:          23 /            70    32.9%\n"
        " Solvent      moves:           none\n"
        " NPT Volume   moves:           none\n"
        " ------------------------------------------------------------------- \n"
        "       All MC moves:         179 /          1000    17.9%\n"
        "\n\n Rigidbody moves acceptance rates of individual molecules\n\n"
        " mol    1  :           3 /            30    10.0%\n"
        " mol    2  :           none\n"
        " mol    3  :          20 /            40    50.0%\n"
        "\n\n"
        " Average window step size     0.573 [deg]\n\n"
        "\n\n"
        " Average number of steps between neighor list updates     250\n\n"
        "\n\n\n"
        "Simulation time      ";
    // Only the text up to the run time is compared, since the time and speeds after it depend on
    // the clock.
    EXPECT_EQ(expected, text.substr(0, expected.size()));
}

TEST(RunSummary, DynamicsShowsVolumeLineAndFourSpeedLines) {
    mctest::layout sp;
    sp.sequence = "ALA ALA";
    auto y = mctest::build(sp);
    state *s = y->s;
    // With time stepping on, the chain move lines are left out even though residue 0 counts 9 side
    // tries, and zero neighbour-list updates print no average line; dt = 0.002 appears in the
    // speed header as 2.0 fs per step.
    s->time_stepping = 1;
    s->dt = 0.002;
    s->step = 500;
    s->step_start = 0;
    s->vol_tried = 4, s->vol_accepted = 1;
    s->res[0].side_tried = 9;
    s->nupdates = 0;
    s->time_run_start = run_clock::now();
    const std::string text = summary_of(s, y->dir);
    const std::string head = "Simulation summary\n\n"
                             " NPT Volume   moves:           1 /             4    25.0%\n"
                             "\n\n\n\n\n"
                             "Simulation time      ";
    EXPECT_EQ(0u, text.find(head)) << text;
    EXPECT_NE(std::string::npos, text.find(" MD steps / s     (1 step =  2.0 fs)\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("Chain")) << text;
}

// The run time is written in whole seconds, at least 1 ("Simulation time      %15.0f s"); the
// speeds come from a clock that resolves fractions of a second: 500 steps in 0.25 s are 2000
// per second, not 500. The summary is written a moment after the run time was set, so the
// measured time may exceed it a little.
TEST(RunSummary, RunTimeInWholeSecondsAndSpeedsToAFractionOfASecond) {
    const struct {
        int time_stepping;
        int64_t steps;
        double seconds;
    } cases[] = {{0, 300, 0.3}, {1, 500, 0.25}, {0, 4000, 1.6}, {1, 10, 0.05}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.steps) + " steps in " + std::to_string(c.seconds) + " s");
        mctest::layout sp;
        sp.sequence = "ALA ALA";
        auto y = mctest::build(sp);
        state *s = y->s;
        s->time_stepping = c.time_stepping;
        s->dt = 0.002;
        // Steps are counted from step_start, so the speed is c.steps over the time; the raw step
        // of 1000 + c.steps would miss the bounds below.
        s->step_start = 1000;
        s->step = 1000 + c.steps;
        // The run start is set back by the case's duration, so the summary measures at least that
        // long.
        s->time_run_start = run_clock::now() - std::chrono::duration_cast<run_clock::duration>(
                                                   std::chrono::duration<double>(c.seconds));
        const std::string text = summary_of(s, y->dir);
        const size_t at = text.find("Simulation time");
        ASSERT_NE(std::string::npos, at) << text;
        const std::string time_line = text.substr(at, text.find('\n', at) + 1 - at);
        // The whole seconds the run may have taken, at least 1.
        const long lo = std::max(1L, std::lround(c.seconds - 0.005)),
                   hi = std::max(1L, std::lround(c.seconds + 0.2));
        // lo and hi bracket the printed seconds: 1.6 s gives lround(1.595) = 2 and lround(1.8) =
        // 2, so only 2 passes; 0.3 s gives 0 and 1, both raised to 1.
        bool seen = false;
        for (long whole = lo; whole <= hi; whole++) {
            char want[64];
            snprintf(want, sizeof want, "Simulation time      %15ld s\n", whole);
            seen = seen || time_line == want;
        }
        EXPECT_TRUE(seen) << time_line;
        const size_t sp_at = text.find("Speed", at);
        ASSERT_NE(std::string::npos, sp_at) << text;
        const std::vector<double> speed = testsupport::numbers(text.substr(sp_at + 5));
        ASSERT_FALSE(speed.empty());
        // The speed lies between steps / seconds and steps / (seconds + 0.2), with 0.5 slack: 500
        // steps in 0.25 s must read between about 1110.6 and 2000.5, well above the 500 that whole
        // seconds would give.
        EXPECT_LE(speed[0], c.steps / c.seconds + 0.5) << text;
        EXPECT_GE(speed[0], c.steps / (c.seconds + 0.2) - 0.5) << text;
    }
}

} // namespace
