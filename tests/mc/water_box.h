// A periodic box of TIP3P water from the box generator (tools/make_water_box.py), loaded by the
// program's own start-up in a fresh working directory that stays current while the box exists.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "constants.h"
#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"
#include "control/runmode.h"
#include "mc/mc_system.h"
#include "state.h"
#include "test_support.h"

namespace mctest {

struct water_box {
    std::unique_ptr<state> owner;
    state *s = nullptr;
    std::string dir;
    std::string old_cwd;

    water_box() = default;
    water_box(const water_box &) = delete;
    water_box &operator=(const water_box &) = delete;
    ~water_box() {
        if (logfile) fclose(logfile), logfile = nullptr;
        if (!old_cwd.empty() && chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
};

// n waters at the given density (g/cm3) and generator seed, 298 K, cut-off 9 A with a 2 A skin,
// double precision, no output tables; extra_control adds or overrides control-file lines. The
// state is ready for init_mc. No state (s == nullptr) when the shipped data files are absent.
inline std::unique_ptr<water_box> start_water_box(int n, double density, int seed,
                                                  const std::string &extra_control = "") {
    auto b = std::make_unique<water_box>();
    b->dir = testsupport::make_temp_dir();
    const std::string cmd = "python3 '" + source_path("tools/make_water_box.py") + "' " +
                            std::to_string(n) + " " + std::to_string(density) + " " +
                            std::to_string(seed) + " > '" + b->dir + "/box.pdb'";
    if (system(cmd.c_str()) != 0) {
        ADD_FAILURE() << cmd;
        return b;
    }
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(b->dir + "/" + f,
                                testsupport::read_file(source_path(std::string("data/") + f)));
    if (testsupport::read_file(b->dir + "/oplsaa_forcefield.dat").empty()) return b;
    testsupport::write_file(
        b->dir + "/zelko_input.txt",
        "zelko input file\n\n" + control_line("mode", "MC simulation") +
            control_line("input type [PDB,zmx]", "PDB") + control_line("input file", "box.pdb") +
            control_line("T [K]", "298") + control_line("use_SSE (0 = slow double prec.)", "0") +
            control_line("use_pbc", "1") + control_line("cutoff [A]", "9") +
            control_line("cutoff_skin_depth [A]", "2") + control_line("use_grid", "0") +
            control_line("freq_E_out", "0") + control_line("freq_pdb_out", "0") +
            control_line("freq_xyz_out", "0") + control_line("freq_state_out", "0") +
            control_line("freq_state_restart_out", "0") + control_line("freq_check", "0") +
            control_line("print_speed", "0") + extra_control);

    char cwd[4096];
    b->old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "";
    if (chdir(b->dir.c_str()) != 0) {
        ADD_FAILURE() << "chdir " << b->dir;
        return b;
    }
    b->owner = std::make_unique<state>();
    state *s = b->owner.get();
    startup_globals(s);
    logfile = fopen("log.txt", "w");
    load_input_file("zelko_input.txt", s);
    startup_load_system(s);
    s->beta = 1.0 / (kb * s->T0);
    set_cutoff(&s->cutoff_rec, s);
    check_input_parameters(s);
    startup_build_system(s);
    b->s = s;
    return b;
}

// Every water keeps its rigid TIP3P O-H bond lengths.
inline void expect_rigid_tip3p(const state *s) {
    for (int k = 0; k < s->nmol; k++) {
        const atom *a = s->mol[k].atoms;
        for (int h = 1; h < 3; h++) {
            double d2 = 0;
            for (int c = 0; c < 3; c++)
                d2 += (a[h].x[c] - a[0].x[c]) * (a[h].x[c] - a[0].x[c]);
            ASSERT_NEAR(0.9572, std::sqrt(d2), 1e-9) << "water " << k;
        }
    }
}

} // namespace mctest
