// A periodic box of TIP3P water built by the program's start-up from the box generator's PDB
// file: a short Monte Carlo run from the lattice start lowers the energy towards the liquid, the
// pair list is rebuilt along the way, and the running total still equals a full recompute.
#include <gtest/gtest.h>

#include "energy/energy.h"
#include "mc/mc.h"
#include "mc/water_box.h"

namespace {

TEST(WaterBox, ShortRunFromTheLatticeKeepsTheTotalThroughListRebuilds) {
    auto box = mctest::start_water_box(512, 0.997, 1);
    if (!box->s) GTEST_SKIP() << "data files not present";
    state *s = box->s;
    ASSERT_EQ(512, s->nmol);
    init_mc(s);
    const double E_start = s->Etotal;
    for (int i = 0; i < 40000; i++)
        mc_step(s);
    const double E_running = s->Etotal;
    EXPECT_GT(s->nupdates, 0); // accepted moves went past the skin
    calc_all_energies(s);
    EXPECT_NEAR(s->Etotal, E_running, 1e-6);
    // From the lattice towards the liquid (about -9.8 kcal/mol per water at equilibrium).
    EXPECT_LT(E_running / 512, E_start / 512 - 0.5);
    EXPECT_LT(E_running / 512, -7.0);
    EXPECT_GT(E_running / 512, -11.0);
    // Every water moved as a rigid body: TIP3P geometry unchanged.
    mctest::expect_rigid_tip3p(s);
}

} // namespace
