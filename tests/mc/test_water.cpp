// A periodic box of TIP3P water built by the program's start-up from the box generator's PDB
// file: a short Monte Carlo run from the lattice start lowers the energy towards the liquid, the
// pair list is rebuilt along the way, and the running total still equals a full recompute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "constants.h"
#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"
#include "control/runmode.h"
#include "energy/energy.h"
#include "mc/mc.h"
#include "mc/mc_system.h"

namespace {

using mctest::control_line;
using mctest::source_path;

TEST(WaterBox, ShortRunFromTheLatticeKeepsTheTotalThroughListRebuilds) {
    const std::string dir = testsupport::make_temp_dir();
    const std::string cmd = "python3 '" + source_path("tools/make_water_box.py") +
                            "' 512 0.997 1 > '" + dir + "/box.pdb'";
    ASSERT_EQ(0, system(cmd.c_str()));
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(dir + "/" + f,
                                testsupport::read_file(source_path(std::string("data/") + f)));
    if (testsupport::read_file(dir + "/oplsaa_forcefield.dat").empty())
        GTEST_SKIP() << "data files not present";
    testsupport::write_file(
        dir + "/zelko_input.txt",
        "zelko input file\n\n" + control_line("mode", "MC simulation") +
            control_line("input type [PDB,zmx]", "PDB") + control_line("input file", "box.pdb") +
            control_line("T [K]", "298") + control_line("use_SSE (0 = slow double prec.)", "0") +
            control_line("use_pbc", "1") + control_line("cutoff [A]", "9") +
            control_line("cutoff_skin_depth [A]", "2") + control_line("use_grid", "0") +
            control_line("freq_E_out", "0") + control_line("freq_pdb_out", "0") +
            control_line("freq_xyz_out", "0") + control_line("freq_state_out", "0") +
            control_line("freq_state_restart_out", "0") + control_line("freq_check", "0") +
            control_line("print_speed", "0"));

    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.c_str()));
    auto holder = std::make_unique<state>();
    state *s = holder.get();
    startup_globals(s);
    logfile = fopen("log.txt", "w");
    load_input_file("zelko_input.txt", s);
    startup_load_system(s);
    s->beta = 1.0 / (kb * s->T0);
    set_cutoff(&s->cutoff_rec, s);
    check_input_parameters(s);
    startup_build_system(s);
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
    for (int k = 0; k < s->nmol; k++) {
        const atom *a = s->mol[k].atoms;
        for (int h = 1; h < 3; h++) {
            double d2 = 0;
            for (int c = 0; c < 3; c++)
                d2 += (a[h].x[c] - a[0].x[c]) * (a[h].x[c] - a[0].x[c]);
            ASSERT_NEAR(0.9572, std::sqrt(d2), 1e-9);
        }
    }
    fclose(logfile);
    logfile = nullptr;
    ASSERT_EQ(0, chdir(cwd));
}

} // namespace
