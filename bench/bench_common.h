// What the benchmarks share: the files of a run directory, the water box of a measurement, and
// the time per step of the MD mode after the program's own start-up.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "constants.h"
#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"
#include "control/runmode.h"
#include "forces/e_f_sse.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "state.h"

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string line(const std::string &label, const std::string &value) {
    std::string l = label;
    l.resize(40, ' ');
    return l + value + "\n";
}

// The program's start-up in the directory dir, as the program runs it up to its run mode, with
// the given thread count.
inline state *start_program(const std::string &dir, int threads) {
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "cannot enter %s\n", dir.c_str());
        exit(1);
    }
    state *s = &state0;
    startup_globals(s);
    print_log_init("log.txt");
    load_input_file("zelko_input.txt", s);
    numthreads = threads;
    s->openmp_numthreads = threads;
    startup_load_system(s);
    s->beta = 1.0 / (kb * s->T0);
    set_cutoff(&s->cutoff_rec, s);
    check_input_parameters(s);
    startup_build_system(s);
    return s;
}

// Start-up, init_md, 10 steps to settle, then `steps` timed steps.
inline double ms_per_step(const std::string &dir, int64_t steps, int threads, int lanes) {
    state *s = start_program(dir, threads);
    if (lanes > 0 && !set_packed_lane_width(lanes)) return -1.0;
    init_md(s);
    s->max_steps = s->step + 10;
    while (s->step < s->max_steps)
        md_step(s);
    s->max_steps = s->step + steps;
    auto t0 = std::chrono::steady_clock::now();
    while (s->step < s->max_steps)
        md_step(s);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 1000.0 * secs / (double)steps;
}

// A run directory for MD of the box `pdb` with the shipped data files: cut-off 10 A feathered
// over 1 A, skin 2 A, 2 fs, no thermostat, no output, the given force path and further control
// lines. False when the directory cannot be made.
inline bool make_md_run_dir(const std::string &dir, const std::string &pdb, const char *use_SSE,
                            const std::string &more_lines = "") {
    const std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) return false;
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        put(dir + "/" + f, slurp(std::string(ZELKO_SOURCE_DIR) + "/data/" + f));
    put(dir + "/box.pdb", pdb);
    put(dir + "/zelko_input.txt",
        "zelko input file\n\n" + line("mode", "MD simulation") +
            line("input type [PDB,zmx]", "PDB") + line("input file", "box.pdb") +
            line("T [K]", "300") + line("use_SSE (0 = slow double prec.)", use_SSE) +
            line("use_pbc", "1") + line("cutoff [A]", "10") +
            line("cutoff_feather_depth [A]", "1") + line("cutoff_skin_depth [A]", "2") +
            line("MD timestep [fs]", "2") + line("thermostat", "0") + line("freq_E_out", "0") +
            line("freq_pdb_out", "0") + line("freq_xyz_out", "0") + line("freq_state_out", "0") +
            line("freq_state_restart_out", "0") + line("freq_check", "0") +
            line("print_speed", "0") + more_lines);
    return true;
}

// The PDB text of a box: the file `box` as it is (with its CRYST1 box), or else, `box` taken as
// a number of waters, a lattice box of that many at 0.997 g/cm^3 made by tools/make_water_box.py
// in the directory root. Empty when neither works.
inline std::string box_pdb(const std::string &box, const std::string &root) {
    std::string pdb = slurp(box);
    if (!pdb.empty()) return pdb;
    const std::string cmd = "python3 '" + std::string(ZELKO_SOURCE_DIR) +
                            "/tools/make_water_box.py' " + box + " 0.997 1 > '" + root +
                            "/box.pdb'";
    if (system(cmd.c_str()) != 0) return "";
    return slurp(root + "/box.pdb");
}
