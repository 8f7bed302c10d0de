// Molecular-dynamics steps of a periodic TIP3P box (cut-off 10 A, 2 fs, SETTLE, no thermostat),
// in ms per step, on the double-precision path and on the packed single-precision path with four
// lanes and, where the processor has them, eight lanes. Each measurement runs the program's own
// start-up in a child process from the shipped data files.
//
// Usage: bench_md [steps] [waters | box.pdb] [threads]   (defaults 200, 895, 1)
// A PDB file (with its CRYST1 box) is used as it is; a number makes a lattice box of that many
// waters at 0.997 g/cm^3 with tools/make_water_box.py.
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

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string line(const std::string &label, const std::string &value) {
    std::string l = label;
    l.resize(40, ' ');
    return l + value + "\n";
}

// Start-up as the program runs it, init_md, 10 steps to settle, then `steps` timed steps.
double ms_per_step(const std::string &dir, int64_t steps, int threads, int lanes) {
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

} // namespace

int main(int argc, char **argv) {
    const int64_t steps = argc > 1 ? atoll(argv[1]) : 200;
    const std::string box = argc > 2 ? argv[2] : "895";
    const int threads = argc > 3 ? atoi(argv[3]) : 1;
    const std::string src = ZELKO_SOURCE_DIR;
    char tmpl[] = "/tmp/zelko_bench_md.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;

    std::string pdb = slurp(box);
    if (pdb.empty()) {
        std::string cmd = "python3 '" + src + "/tools/make_water_box.py' " + box + " 0.997 1 > '" +
                          root + "/box.pdb'";
        if (system(cmd.c_str()) != 0) return 1;
        pdb = slurp(root + "/box.pdb");
    }
    struct job {
        const char *name;
        const char *use_SSE;
        int lanes;
    } jobs[3] = {{"double precision", "0", 0},
                 {"packed single precision, 4 lanes", "1", 4},
                 {"packed single precision, 8 lanes", "1", 8}};
    for (const job &j : jobs) {
        const std::string dir = root + "/" + j.use_SSE + "_" + std::to_string(j.lanes);
        std::string cmd = "mkdir -p '" + dir + "'";
        if (system(cmd.c_str()) != 0) return 1;
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            put(dir + "/" + f, slurp(src + "/data/" + f));
        put(dir + "/box.pdb", pdb);
        put(dir + "/zelko_input.txt",
            "zelko input file\n\n" + line("mode", "MD simulation") +
                line("input type [PDB,zmx]", "PDB") + line("input file", "box.pdb") +
                line("T [K]", "300") + line("use_SSE (0 = slow double prec.)", j.use_SSE) +
                line("use_pbc", "1") + line("cutoff [A]", "10") +
                line("cutoff_feather_depth [A]", "1") + line("cutoff_skin_depth [A]", "2") +
                line("MD timestep [fs]", "2") + line("thermostat", "0") + line("freq_E_out", "0") +
                line("freq_pdb_out", "0") + line("freq_xyz_out", "0") +
                line("freq_state_out", "0") + line("freq_state_restart_out", "0") +
                line("freq_check", "0") + line("print_speed", "0"));
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            const double ms = ms_per_step(dir, steps, threads, j.lanes);
            if (ms < 0)
                printf("%-36s not available on this processor\n", j.name);
            else
                printf("%-36s %9.3f ms/step  (%d thread%s)\n", j.name, ms, threads,
                       threads == 1 ? "" : "s");
            fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s failed; see %s/log.txt\n", j.name, dir.c_str());
            return 1;
        }
    }
    return 0;
}
