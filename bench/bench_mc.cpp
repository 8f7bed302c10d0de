// Monte Carlo moves per second for the example peptide in vacuum and for a periodic box of TIP3P
// water (cut-off 9 A), on the double-precision path ("use_SSE" 0) and on the packed path
// ("use_SSE" 1), each built by the program's own start-up in a scratch directory from the shipped
// data files. Besides the overall rate, each case lists the time per move of every move type
// that occurred (the type the step recorded in last_move), so that the costly rare moves, the
// concerted-rotation window of the peptide and the volume move of the constant-pressure water
// box, can be followed on their own. The packed Monte Carlo path refuses water, so the water
// cases run on the double path only.
//
// Rates are given per second of the process's own processor time, with the wall-clock rate
// beside it: on a shared machine the wall clock also counts the time the process waits for a
// processor. The time of each move type is its wall time scaled by the ratio of processor time
// to wall time of the whole run.
//
// Usage: bench_mc [steps] [waters] [case]   (defaults 200000, 512 and every case; a case is
// named by a word of its label, e.g. "peptide", "water", "pressure", "packed", "double")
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

#include "bench_common.h"

namespace {

// The example's control file with its "use_SSE" line set to the given value.
std::string with_use_SSE(const std::string &text, int use_SSE) {
    std::istringstream in(text);
    std::string out, l;
    while (std::getline(in, l)) {
        if (l.rfind("use_SSE", 0) == 0)
            out += line("use_SSE (0 = slow double prec.)", std::to_string(use_SSE));
        else
            out += l + "\n";
    }
    return out;
}

constexpr int NTYPES = 7;

// Start-up as the program runs it, then init_mc and timed Monte Carlo steps; prints the overall
// rate and the time per move of each move type.
void run_case(const char *name, const std::string &dir, int64_t steps) {
    state *s = start_program(dir, 1);
    s->time_run_start = run_clock::now();
    init_mc(s);
    s->max_steps = s->step + steps;
    using clock = std::chrono::steady_clock;
    double secs[NTYPES] = {};
    int64_t count[NTYPES] = {}, accepted[NTYPES] = {};
    timespec c0, c1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const auto t0 = clock::now();
    auto t = t0;
    while (s->step < s->max_steps) {
        mc_step(s);
        const auto t1 = clock::now();
        const int k = s->last_move.type;
        if (k >= 0 && k < NTYPES) {
            secs[k] += std::chrono::duration<double>(t1 - t).count();
            count[k]++;
            accepted[k] += s->last_move.accept;
        }
        t = t1;
    }
    const double total = std::chrono::duration<double>(clock::now() - t0).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    const double cpu = (double)(c1.tv_sec - c0.tv_sec) + 1e-9 * (double)(c1.tv_nsec - c0.tv_nsec);
    printf("%-44s %10.0f MC moves / s (wall clock: %.0f)\n", name, (double)steps / cpu,
           (double)steps / total);
    for (int k = 0; k < NTYPES; k++)
        if (count[k] > 0)
            printf("    %-14s %9lld moves %6.1f%% accepted %10.2f us / move\n", move_name[k],
                   (long long)count[k], 100.0 * (double)accepted[k] / (double)count[k],
                   1e6 * secs[k] * (cpu / total) / (double)count[k]);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const int64_t steps = argc > 1 ? atoll(argv[1]) : 200000;
    const int waters = argc > 2 ? atoi(argv[2]) : 512;
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string src = ZELKO_SOURCE_DIR;
    char tmpl[] = "/tmp/zelko_bench_mc.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    const std::string data[2] = {"oplsaa_forcefield.dat", "zelko_protein_database.dat"};

    const std::string peptide_input = slurp(src + "/examples/peptide_mc/zelko_input.txt");
    const std::string sequence = slurp(src + "/examples/peptide_mc/sequence.txt");
    const std::string water_box = root + "/box.pdb";
    std::string cmd = "python3 '" + src + "/tools/make_water_box.py' " + std::to_string(waters) +
                      " 0.997 1 > '" + water_box + "'";
    if (system(cmd.c_str()) != 0) return 1;
    auto water_input = [](bool npt) {
        return "zelko input file\n\n" + line("mode", "MC simulation") +
               line("input type [PDB,zmx]", "PDB") + line("input file", "box.pdb") +
               line("T [K]", "298") + line("use_SSE (0 = slow double prec.)", "0") +
               line("use_pbc", "1") + line("use_NPT", npt ? "1" : "0") +
               line("pressure [atm]", "1") + line("cutoff [A]", "9") +
               line("cutoff_skin_depth [A]", "2") + line("use_grid", "0") +
               line("freq_E_out", "0") + line("freq_pdb_out", "0") + line("freq_xyz_out", "0") +
               line("freq_state_out", "0") + line("freq_state_restart_out", "0") +
               line("freq_check", "0") + line("print_speed", "0");
    };

    struct job {
        std::string name, dir, input, extra;
    } jobs[] = {
        {"peptide (capped 10 residues, vacuum), double", "peptide_dbl",
         with_use_SSE(peptide_input, 0), "sequence.txt"},
        {"peptide (capped 10 residues, vacuum), packed", "peptide_sse",
         with_use_SSE(peptide_input, 1), "sequence.txt"},
        {"TIP3P water box, cut-off 9 A, double", "water_dbl", water_input(false), "box.pdb"},
        {"TIP3P water box, constant pressure, double", "water_npt_dbl", water_input(true),
         "box.pdb"},
    };
    for (const job &j : jobs) {
        if (!only.empty() && j.name.find(only) == std::string::npos) continue;
        const std::string dir = root + "/" + j.dir;
        std::string mk = "mkdir -p '" + dir + "'";
        if (system(mk.c_str()) != 0) return 1;
        for (const std::string &f : data)
            put(dir + "/" + f, slurp(src + "/data/" + f));
        put(dir + "/zelko_input.txt", j.input);
        put(dir + "/" + j.extra, j.extra == "box.pdb" ? slurp(water_box) : sequence);
        // The process holds one system: each measurement runs in its own child process.
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            run_case(j.name.c_str(), dir, steps);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s failed; see %s/log.txt\n", j.name.c_str(), dir.c_str());
            return 1;
        }
    }
    if (only.empty() || std::string("TIP3P water box, packed").find(only) != std::string::npos)
        printf("%-44s %s\n", "TIP3P water box, packed",
               "not run: packed Monte Carlo refuses water (\"use_SSE\" 1)");
    return 0;
}
