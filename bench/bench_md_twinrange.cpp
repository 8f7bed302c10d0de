// Time per MD step with twin-range lists ("use_twinrange" 1, short-range radius 8 A) beside plain
// lists, on a periodic TIP3P box (cut-off 10 A feathered over 1 A, skin 2 A, 2 fs, SETTLE, no
// thermostat), on the double-precision and the packed single-precision path: ms per step of each
// and the ratio twin-range / plain. Twin-range dynamics builds its lists at every step, and each
// build evaluates the long-range pairs (8 to 10 A) in double precision. Each measurement runs the
// program's own start-up in a child process from the shipped data files, in a scratch folder
// under /tmp that the bench removes when it ends (kept, and named, when a run fails).
//
// Usage: bench_md_twinrange [steps] [box.pdb | waters] [threads] [short-range radius] [rounds]
//        (defaults 500, the equilibrated 512-water box of examples/tip3p_water_md, 1, 8, 5)
// The four runs alternate in each round; the table gives the minimum over the rounds (the run
// least disturbed by other load on the machine).
// A number makes a lattice box of that many waters at 0.997 g/cm^3 with tools/make_water_box.py
// (it heats up from the lattice, so its rebuilds come more often than in a liquid).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    const int rounds = argc > 5 ? atoi(argv[5]) : 5;
    char tmpl[] = "/tmp/zelko_bench_twinrange.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;

    const std::string pdb = box_pdb(box, root);
    if (pdb.empty()) {
        std::filesystem::remove_all(root);
        return 1;
    }
    printf("cut-off 10 A, skin 2 A, short-range radius %s A, %lld steps, %d thread%s, minimum of "
           "%d rounds\n",
           r_short.c_str(), static_cast<long long>(steps), threads, threads == 1 ? "" : "s",
           rounds);
    const char *paths[2] = {"0", "1"};
    double ms[2][2] = {{1e300, 1e300}, {1e300, 1e300}};
    // The runs alternate, so that load from other users of the machine falls on all alike.
    for (int round = 0; round < rounds; round++)
        for (int p = 0; p < 2; p++)
            for (int twin = 0; twin < 2; twin++) {
                const std::string dir = root + "/" + paths[p] + "_" + std::to_string(twin);
                if (round == 0 && !make_md_run_dir(dir, pdb, paths[p],
                                                   line("use_twinrange", twin ? "1" : "0") +
                                                       line("cutoff_shortrange", r_short))) {
                    std::filesystem::remove_all(root);
                    return 1;
                }
                const double t = measure(dir, steps, threads);
                if (t < 0) {
                    fprintf(stderr, "use_SSE %s, use_twinrange %d failed; see %s/log.txt\n",
                            paths[p], twin, dir.c_str());
                    return 1;
                }
                ms[p][twin] = std::min(ms[p][twin], t);
            }
    for (int p = 0; p < 2; p++)
        printf("%-32s plain %8.3f ms/step   twin-range %8.3f ms/step   ratio %.3f\n",
               p == 1 ? "packed single precision" : "double precision", ms[p][0], ms[p][1],
               ms[p][1] / ms[p][0]);
    std::filesystem::remove_all(root);
    return 0;
}
