// Time per MD step with twin-range lists ("use_twinrange" 1, short-range radius 8 A) beside plain
// lists, on a periodic TIP3P box (cut-off 10 A feathered over 1 A, skin 2 A, 2 fs, SETTLE, no
// thermostat), on the double-precision and the packed single-precision path: ms per step of each
// and the ratio twin-range / plain. The twin-range steps include their list builds, each of
// which evaluates the long-range pairs (8 to 10 A) once. Each measurement runs the program's own
// start-up in a child process from the shipped data files.
//
// Usage: bench_md_twinrange [steps] [box.pdb | waters] [threads] [short-range radius]
//        (defaults 500, the equilibrated 512-water box of examples/tip3p_water_md, 1, 8)
// A number makes a lattice box of that many waters at 0.997 g/cm^3 with tools/make_water_box.py
// (it heats up from the lattice, so its rebuilds come more often than in a liquid).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.h"

namespace {

// The ms per step of one run, measured in a child process and passed back through a pipe.
double measure(const std::string &dir, int64_t steps, int threads) {
    int fd[2];
    if (pipe(fd) != 0) return -1.0;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const double ms = ms_per_step(dir, steps, threads, 0);
        if (write(fd[1], &ms, sizeof ms) != sizeof ms) _exit(1);
        _exit(0);
    }
    close(fd[1]);
    double ms = -1.0;
    if (read(fd[0], &ms, sizeof ms) != sizeof ms) ms = -1.0;
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return ms;
}

} // namespace

int main(int argc, char **argv) {
    const int64_t steps = argc > 1 ? atoll(argv[1]) : 500;
    const std::string src = ZELKO_SOURCE_DIR;
    const std::string box = argc > 2 ? argv[2] : src + "/examples/tip3p_water_md/water512_eq.pdb";
    const int threads = argc > 3 ? atoi(argv[3]) : 1;
    const std::string r_short = argc > 4 ? argv[4] : "8";
    char tmpl[] = "/tmp/zelko_bench_twinrange.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;

    const std::string pdb = box_pdb(box, root);
    if (pdb.empty()) return 1;
    printf("cut-off 10 A, skin 2 A, short-range radius %s A, %lld steps, %d thread%s\n",
           r_short.c_str(), static_cast<long long>(steps), threads, threads == 1 ? "" : "s");
    for (const char *use_SSE : {"0", "1"}) {
        double ms[2];
        for (int twin = 0; twin < 2; twin++) {
            const std::string dir = root + "/" + use_SSE + "_" + std::to_string(twin);
            if (!make_md_run_dir(dir, pdb, use_SSE,
                                 line("use_twinrange", twin ? "1" : "0") +
                                     line("cutoff_shortrange", r_short)))
                return 1;
            ms[twin] = measure(dir, steps, threads);
            if (ms[twin] < 0) {
                fprintf(stderr, "use_SSE %s, use_twinrange %d failed; see %s/log.txt\n", use_SSE,
                        twin, dir.c_str());
                return 1;
            }
        }
        printf("%-32s plain %8.3f ms/step   twin-range %8.3f ms/step   ratio %.3f\n",
               use_SSE[0] == '1' ? "packed single precision" : "double precision", ms[0], ms[1],
               ms[1] / ms[0]);
    }
    return 0;
}
