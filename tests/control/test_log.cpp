#include <gtest/gtest.h>

#include <cstring>

#include "control/log.h"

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
