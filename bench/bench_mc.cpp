// Monte Carlo moves per second ("use_SSE" 0) for the example peptide in vacuum and for a periodic
// box of TIP3P water (cut-off 9 A), each built by the program's own start-up in a scratch
// directory from the shipped data files.
//
// Usage: bench_mc [steps] [waters]     (defaults 200000 and 512)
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
#include "mc/mc.h"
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

// Start-up as the program runs it, then init_mc and timed Monte Carlo steps.
double moves_per_second(const std::string &dir, int64_t steps) {
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "cannot enter %s\n", dir.c_str());
        exit(1);
    }
    state *s = &state0;
    startup_globals(s);
    print_log_init("log.txt");
    load_input_file("zelko_input.txt", s);
    numthreads = 1;
    startup_load_system(s);
    s->beta = 1.0 / (kb * s->T0);
    set_cutoff(&s->cutoff_rec, s);
    check_input_parameters(s);
    startup_build_system(s);
    s->time_run_start = time(nullptr);
    init_mc(s);
    s->max_steps = s->step + steps;
    auto t0 = std::chrono::steady_clock::now();
    while (s->step < s->max_steps)
        mc_step(s);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (double)steps / secs;
}

} // namespace

int main(int argc, char **argv) {
    const int64_t steps = argc > 1 ? atoll(argv[1]) : 200000;
    const int waters = argc > 2 ? atoi(argv[2]) : 512;
    const std::string src = ZELKO_SOURCE_DIR;
    char tmpl[] = "/tmp/zelko_bench_mc.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    const std::string data[2] = {"oplsaa_forcefield.dat", "zelko_protein_database.dat"};

    // The process holds one system: the two measurements run in two child processes.
    const std::string peptide = root + "/peptide", water = root + "/water";
    for (const std::string &d : {peptide, water}) {
        std::string cmd = "mkdir -p '" + d + "'";
        if (system(cmd.c_str()) != 0) return 1;
        for (const std::string &f : data)
            put(d + "/" + f, slurp(src + "/data/" + f));
    }
    for (const char *f : {"zelko_input.txt", "sequence.txt"})
        put(peptide + "/" + f, slurp(src + "/examples/peptide_mc/" + f));
    std::string cmd = "python3 '" + src + "/tools/make_water_box.py' " + std::to_string(waters) +
                      " 0.997 1 > '" + water + "/box.pdb'";
    if (system(cmd.c_str()) != 0) return 1;
    put(water + "/zelko_input.txt",
        "zelko input file\n\n" + line("mode", "MC simulation") +
            line("input type [PDB,zmx]", "PDB") + line("input file", "box.pdb") +
            line("T [K]", "298") + line("use_SSE (0 = slow double prec.)", "0") +
            line("use_pbc", "1") + line("cutoff [A]", "9") + line("cutoff_skin_depth [A]", "2") +
            line("use_grid", "0") + line("freq_E_out", "0") + line("freq_pdb_out", "0") +
            line("freq_xyz_out", "0") + line("freq_state_out", "0") +
            line("freq_state_restart_out", "0") + line("freq_check", "0") +
            line("print_speed", "0"));

    struct job {
        const char *name;
        std::string dir;
    } jobs[2] = {{"peptide (capped 10 residues, vacuum)", peptide},
                 {"TIP3P water box, cut-off 9 A", water}};
    for (const job &j : jobs) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            double rate = moves_per_second(j.dir, steps);
            printf("%-40s %12.0f MC moves / s\n", j.name, rate);
            fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s failed; see %s/log.txt\n", j.name, j.dir.c_str());
            return 1;
        }
    }
    return 0;
}
