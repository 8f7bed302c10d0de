/*
 * Checks the radii and squared values that set_cutoff derives from the input defaults, and how
 * cutoff_switch falls from one to zero between the inner radius and the cutoff.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"

namespace {

// A state with every input at its default, which each test then changes.
state defaults() {
    state s{};
    set_input_defaults(&s);
    return s;
}

TEST(Cutoff, DefaultRadiiAndDerivedValues) {
    state s = defaults();
    set_cutoff(&s.cutoff_rec, &s);
    const cutoff &c = s.cutoff_rec;
    EXPECT_DOUBLE_EQ(13.5, c.r_inner);
    EXPECT_DOUBLE_EQ(14.0, c.r_cut);
    EXPECT_DOUBLE_EQ(16.0, c.r_list);
    EXPECT_DOUBLE_EQ(13.5 * 13.5, c.r2_inner);
    EXPECT_DOUBLE_EQ(196.0, c.r2_cut);
    EXPECT_DOUBLE_EQ(256.0, c.r2_list);
    EXPECT_DOUBLE_EQ(1.0 / (196.0 - 13.5 * 13.5), c.inv_switch_r2);
    EXPECT_DOUBLE_EQ(2.0, c.inv_feather);
    EXPECT_DOUBLE_EQ(11.5 * 11.5, c.r2_short);
    EXPECT_DOUBLE_EQ(0.98 * 0.98, s.skin_move2);
    EXPECT_EQ(1, c.switch_form);
    EXPECT_EQ(0, s.use_grid); // no periodic boundaries

    // With the twin-range scheme on, r2_short becomes 100 (radius 10) in place of 11.5 squared.
    s.use_twinrange = 1;
    set_cutoff(&s.cutoff_rec, &s);
    EXPECT_DOUBLE_EQ(100.0, s.cutoff_rec.r2_short);
}

TEST(Cutoff, WithoutCutoffEveryPairIsInRange) {
    state s = defaults();
    s.use_cutoff = 0;
    set_cutoff(&s.cutoff_rec, &s);
    // With cutoffs off, the cutoff is 1e20 and its square 1e40, so every squared pair distance
    // lies inside it.
    EXPECT_DOUBLE_EQ(1e20, s.cutoff);
    EXPECT_DOUBLE_EQ(1e40, s.cutoff_rec.r2_cut);
}

TEST(Cutoff, QuinticSwitchRunsFromOneToZeroSmoothly) {
    state s = defaults();
    set_cutoff(&s.cutoff_rec, &s);
    const cutoff &c = s.cutoff_rec;
    EXPECT_NEAR(1.0, cutoff_switch(&c, c.r2_inner), 1e-15);
    EXPECT_NEAR(0.0, cutoff_switch(&c, c.r2_cut), 1e-15);
    // At 13.75, halfway in r between 13.5 and 14, the quintic gives exactly one half.
    EXPECT_NEAR(0.5, cutoff_switch(&c, 13.75 * 13.75), 1e-15);
    // Zero slope at both ends.
    const double h = 1e-6;
    for (double r : {c.r_inner, c.r_cut}) {
        // A central difference in r of width 2h; the switch takes r squared, hence the squaring.
        double slope =
            (cutoff_switch(&c, (r + h) * (r + h)) - cutoff_switch(&c, (r - h) * (r - h))) / (2 * h);
        EXPECT_NEAR(0.0, slope, 1e-6) << r;
    }
    cutoff linear = c;
    linear.switch_form = 0;
    // Form 0 is linear in r squared, so the midpoint of the two squares gives one half.
    EXPECT_DOUBLE_EQ(0.5, cutoff_switch(&linear, (c.r2_inner + c.r2_cut) / 2));
    linear.switch_form = 7;
    // Form 7 gives exactly zero at 190, even though 190 lies inside the shell between 182.25 and
    // 196.
    EXPECT_EQ(0.0, cutoff_switch(&linear, 190.0));
}

} // namespace
