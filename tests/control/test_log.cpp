#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "control/log.h"
#include "test_support.h"

namespace {

struct EstimateCase {
    double speed;
    const char *expect_prefix;
};

// A Monte Carlo run at step 5000 of 10000 at different speeds.
TEST(ProgressLine, EstimateFormsFollowRemainingTime) {
    state s{};
    s.step = 5000;
    s.max_steps = 10000;
    const EstimateCase cases[] = {
        {100.0, "done in 50 s"},
        {10.0, "done in 8:20 min"},
    };
    for (const auto &c : cases) {
        char out[128];
        format_time_estimate(&s, 5000.0 / c.speed, 0, out, sizeof out);
        EXPECT_EQ(0, strncmp(out, c.expect_prefix, strlen(c.expect_prefix))) << out;
    }
    // 1000 s left: an end date without seconds, "done: Www Mmm dd hh:mm yyyy".
    char out[128];
    format_time_estimate(&s, 1000.0, 86400 * 365, out, sizeof out);
    ASSERT_EQ(0, strncmp(out, "done: ", 6)) << out;
    EXPECT_EQ(strlen("done: Www Mmm dd hh:mm yyyy"), strlen(out)) << out;
}

// The progress line measures the speed on a clock that resolves fractions of a second: 500
// steps in a quarter of a second are about 2000 per second, not 500 (a whole-second clock), and
// the next line is due after about half a second's steps.
TEST(ProgressLine, SpeedOverAFractionOfASecond) {
    const struct {
        int time_stepping;
        int64_t steps;
        double seconds;
    } cases[] = {{0, 500, 0.25}, {1, 500, 0.4}, {0, 30, 0.01}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.steps) + " steps in " + std::to_string(c.seconds) + " s");
        state s{};
        s.time_stepping = c.time_stepping;
        s.dt = 0.002;
        s.step_start = 2000;
        s.step = 2000 + c.steps;
        s.max_steps = 1000000;
        s.time_run_start = run_clock::now() - std::chrono::duration_cast<run_clock::duration>(
                                                  std::chrono::duration<double>(c.seconds));
        print_time(&s);
        EXPECT_GE(s.run_secs, c.seconds);
        EXPECT_LT(s.run_secs, c.seconds + 0.2);
        EXPECT_LE(s.speed, c.steps / c.seconds);
        EXPECT_GT(s.speed, c.steps / (c.seconds + 0.2));
        EXPECT_EQ(static_cast<int64_t>(s.speed * 0.5), s.freq_progress);
    }
    printf("\n");
}

TEST(ProgressLine, FinishedAndZeroSpeed) {
    state s{};
    s.step = 10000;
    s.max_steps = 10000;
    char out[128];
    format_time_estimate(&s, 0.0, 0, out, sizeof out);
    EXPECT_STREQ("finished                          \n", out);
    // No steps done yet: the speed is 0 and the remaining time infinite; no estimate.
    s.step = 0;
    format_time_estimate(&s, 10000.0 / 0.0, 0, out, sizeof out);
    EXPECT_STREQ("", out);
}

} // namespace

namespace {

// Every fatal end reaches standard error as well as the log, with status 1, and a destination
// shared by two streams gets the message once.
TEST(FatalExit, MessageOnStandardErrorAndInLog) {
    std::string dir = testsupport::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/log.txt", out = dir + "/stdout.txt";
    EXPECT_EXIT(
        {
            logfile = fopen(log.c_str(), "a");
            fatal("error: value %d of '%s'\n", 7, "x");
        },
        ::testing::ExitedWithCode(1), "^error: value 7 of 'x'\n$");
    EXPECT_EQ("error: value 7 of 'x'\n", testsupport::read_file(log));
    EXPECT_EXIT(
        {
            logfile = fopen(log.c_str(), "a");
            if (!freopen(out.c_str(), "w", stdout)) abort();
            fatal_stdout("Could not create file: %s \n", "E.dat");
        },
        ::testing::ExitedWithCode(1), "^Could not create file: E.dat \n$");
    EXPECT_EQ("error: value 7 of 'x'\nCould not create file: E.dat \n",
              testsupport::read_file(log));
    EXPECT_EQ("Could not create file: E.dat \n", testsupport::read_file(out));
    // The log is standard error itself, and no log at all: one copy on standard error.
    EXPECT_EXIT(
        {
            logfile = stderr;
            fatal("once\n");
        },
        ::testing::ExitedWithCode(1), "^once\n$");
    EXPECT_EXIT(
        {
            logfile = nullptr;
            fatal("%s", std::string(3000, 'z').c_str());
        },
        ::testing::ExitedWithCode(1), "^z{3000}$");
    std::filesystem::remove_all(dir);
}

} // namespace
