// The force cap of the first steps and its window of shorter time step and stronger coupling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "constants.h"
#include "md/equilibrate.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md_system.h"
#include "state.h"
#include "test_support.h"

namespace {

// Three atoms of one solute molecule and two waters: 5 thermostat particles. Fmax 10, window
// 3 steps, AE time step 0.5 fs, AE coupling every 20 steps on a quarter of the particles; normal
// settings 2 fs, every 100 steps, 1 collision.
struct ae_system {
    std::unique_ptr<state> owner = std::make_unique<state>();
    std::vector<atom> atoms = std::vector<atom>(9);
    std::vector<mol> mols = std::vector<mol>(3);
    state *s = owner.get();

    ae_system() {
        s->atoms = atoms.data();
        s->natoms = 9;
        s->mol = mols.data();
        s->nmol = 3;
        mols[0].numatoms = 3;
        mols[1].type = mols[2].type = TIP3P;
        mols[1].numatoms = mols[2].numatoms = 3;
        for (int i = 0; i < 9; i++) {
            atoms[i].number = i + 1;
            snprintf(atoms[i].name, sizeof atoms[i].name, "A%d", i);
        }
        s->Fmax2 = 100.0;
        s->reset_time = 3;
        s->equilibration_period = 1000;
        s->ae_dt = 0.5;
        s->ae_collision_frequency = 20.7;
        s->ae_collision_ratio = 0.25;
        s->dt = 0.002;
        s->dt_half = 0.001;
        s->collision_frequency = 100;
        s->num_collisions = 1.0;
        // Process-wide data as at program start.
        adjust = freq_coll = n_coll = coupling_raised = 0;
        num_coll = dt_coll = dt_half_coll = 0.0;
    }
    // Atom 4 gets a force of magnitude m along (3, 4, 0) / 5; every other atom a small one.
    void forces(double m) {
        for (int i = 0; i < 9; i++)
            atoms[i].f[0] = atoms[i].f[1] = atoms[i].f[2] = 1.0;
        atoms[4].f[0] = 0.6 * m;
        atoms[4].f[1] = 0.8 * m;
        atoms[4].f[2] = 0.0;
    }
    double norm(int i) const {
        const double *f = atoms[i].f;
        return std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    }
};

using testsupport::occurrences;

// A force above Fmax leaves with magnitude Fmax^2 / |f| in its own direction; one at exactly
// Fmax or below keeps its bits.
TEST(ForceCap, ScalesByTheSquaredRatio) {
    const struct {
        double in, out;
    } rows[] = {{20.0, 5.0}, {30.0, 10.0 / 3.0}, {10.0, 10.0}, {4.0, 4.0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.in);
        ae_system y;
        y.s->print_debug = 0;
        y.forces(r.in);
        const std::string log = captured_log([&] { e_f_equilibrate(y.s); });
        EXPECT_NEAR(r.out, y.norm(4), 1e-12);
        EXPECT_NEAR(0.75 * y.atoms[4].f[1], y.atoms[4].f[0], 1e-12);
        EXPECT_EQ(0.0, y.atoms[4].f[2]);
        for (int i : {0, 3, 8})
            EXPECT_EQ(1.0, y.atoms[i].f[0]);
        // With print_debug 0 nothing per atom is logged.
        EXPECT_EQ(0, occurrences(log, "Rescaling"));
        EXPECT_EQ(r.in > 10.0 ? 1 : 0, occurrences(log, "Increasing coupling"));
    }
}

// print_debug above 0 names each capped atom.
TEST(ForceCap, DebugLineNamesTheAtom) {
    ae_system y;
    y.s->print_debug = 1;
    y.s->step = 42;
    y.forces(50.0);
    const std::string log = captured_log([&] { e_f_equilibrate(y.s); });
    char line[100];
    snprintf(line, sizeof line, "Rescaling force for atom: %4s %4d at step = %12.0f\n", "A4", 5,
             42.0);
    EXPECT_EQ(1, occurrences(log, line)) << log;
}

// The first capped force opens a window of reset_time further calls with the AE settings; a
// capped force inside it neither reopens nor lengthens it; when it runs out the settings in force
// before come back; the next capped force opens a new one.
TEST(ForceCap, WindowOpensOnceAndRunsOut) {
    ae_system y;
    // Calls 1 to 7; forces above Fmax at calls 1, 3 and 6.
    const bool capped[] = {true, false, true, false, false, true, false};
    const double dt_expected[] = {0.0005, 0.0005, 0.0005, 0.002, 0.002, 0.0005, 0.0005};
    std::string log;
    for (int c = 0; c < 7; c++) {
        y.s->step = c;
        y.forces(capped[c] ? 40.0 : 5.0);
        log += captured_log([&] { e_f_equilibrate(y.s); });
        EXPECT_DOUBLE_EQ(dt_expected[c], y.s->dt) << "call " << c + 1;
        EXPECT_DOUBLE_EQ(0.5 * dt_expected[c], y.s->dt_half);
        if (dt_expected[c] < 0.001) {
            EXPECT_EQ(20, y.s->collision_frequency);
            EXPECT_DOUBLE_EQ(0.25 * 5, y.s->num_collisions);
        } else {
            EXPECT_EQ(100, y.s->collision_frequency);
            EXPECT_DOUBLE_EQ(1.0, y.s->num_collisions);
        }
    }
    EXPECT_EQ(2, occurrences(log, "Increasing coupling"));
    EXPECT_EQ(1, occurrences(log, "Resetting coupling"));
    char opened[200], closed[200];
    snprintf(opened, sizeof opened,
             "==> Increasing coupling at step = %7.0f: dt = %4.2f [fs], collision frequency = %4d "
             "[steps], coupling = %3.0f [%% of atoms]\n",
             0.0, 0.5, 20, 25.0);
    snprintf(closed, sizeof closed,
             "==> Resetting coupling at step  = %7.0f: dt = %4.2f [fs], collision frequency = %4d "
             "[steps], coupling = %3.0f [%% of atoms]\n",
             3.0, 2.0, 100, 20.0);
    EXPECT_NE(std::string::npos, log.find(opened)) << log;
    EXPECT_NE(std::string::npos, log.find(closed)) << log;
}

// With reset_time 0 a capped force raises and restores the coupling in the same call.
TEST(ForceCap, ZeroResetTimeRaisesAndRestoresAtOnce) {
    ae_system y;
    y.s->reset_time = 0;
    y.forces(40.0);
    const std::string log = captured_log([&] { e_f_equilibrate(y.s); });
    EXPECT_EQ(1, occurrences(log, "Increasing coupling"));
    EXPECT_EQ(1, occurrences(log, "Resetting coupling"));
    EXPECT_LT(log.find("Increasing"), log.find("Resetting"));
    EXPECT_DOUBLE_EQ(0.002, y.s->dt);
    EXPECT_EQ(100, y.s->collision_frequency);
}

// The last capped step ends the period: without any window only its line; after a window the
// settings in force before it come back, even while the window is still open.
TEST(ForceCap, EndOfThePeriod) {
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window);
        ae_system y;
        y.s->reset_time = 50;
        y.s->equilibration_period = 3;
        std::string log;
        for (int c = 0; c < 3; c++) {
            y.s->step = c;
            y.forces(window && c == 1 ? 40.0 : 5.0);
            log += captured_log([&] { e_f_equilibrate(y.s); });
        }
        EXPECT_EQ(1, occurrences(log, "==> End of equilibration period!\n"));
        EXPECT_EQ(window ? 1 : 0, occurrences(log, "Resetting coupling"));
        EXPECT_LT(log.find("End of equilibration"), log.find("Resetting coupling"));
        EXPECT_DOUBLE_EQ(0.002, y.s->dt);
        EXPECT_EQ(100, y.s->collision_frequency);
        EXPECT_DOUBLE_EQ(1.0, y.s->num_collisions);
    }
}

// Through the MD step: a water box with Fmax 1 kcal/mol/A caps forces in the first step, so the
// next two steps run at the AE time step; the window runs out at step 3, the last of the period,
// and from step 4 on no force is capped.
TEST(ForceCap, DynamicsStepCapsDuringThePeriodOnly) {
    adjust = freq_coll = n_coll = coupling_raised = 0;
    num_coll = dt_coll = dt_half_coll = 0.0;
    mdtest::md_system m = mdtest::build({.nwater = 27,
                                         .box_edge = 14.0,
                                         .lines = {{"Auto-equilibrate", "1"},
                                                   {"Fmax", "1"},
                                                   {"equilibration period [steps]", "4"},
                                                   {"reset time [steps]", "2"},
                                                   {"dt [fs]", "0.25"},
                                                   {"MD timestep [fs]", "1"}}});
    state *s = m.s;
    ASSERT_DOUBLE_EQ(1.0, s->Fmax2);
    init_md(s);
    std::vector<double> dts, times;
    const std::string log = captured_log([&] {
        for (int i = 0; i < 6; i++) {
            md_step(s);
            dts.push_back(s->dt * 1000.0);
            times.push_back(s->time * 1000.0);
        }
    });
    EXPECT_EQ(dts, (std::vector<double>{0.25, 0.25, 1.0, 1.0, 1.0, 1.0})) << log;
    // Each step advances the time by the step in force when it began.
    EXPECT_NEAR(1.0 + 0.25 + 0.25 + 1.0 + 1.0 + 1.0, times.back(), 1e-9);
    EXPECT_EQ(1, occurrences(log, "Increasing coupling"));
    EXPECT_EQ(1, occurrences(log, "==> End of equilibration period!\n"));
    // After the period, forces above Fmax are left as they are: accelerations exceed Fmax/m.
    double amax = 0;
    for (int32_t i = 0; i < s->natoms; i++)
        amax = std::max(amax, std::sqrt(s->atoms[i].f[0] * s->atoms[i].f[0] +
                                        s->atoms[i].f[1] * s->atoms[i].f[1] +
                                        s->atoms[i].f[2] * s->atoms[i].f[2]) /
                                  s->atoms[i].minv);
    EXPECT_GT(amax, 1.0);
}

} // namespace
