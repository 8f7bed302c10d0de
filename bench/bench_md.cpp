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

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.h"

int main(int argc, char **argv) {
    const int64_t steps = argc > 1 ? atoll(argv[1]) : 200;
    const std::string box = argc > 2 ? argv[2] : "895";
    const int threads = argc > 3 ? atoi(argv[3]) : 1;
    const std::string src = ZELKO_SOURCE_DIR;
    char tmpl[] = "/tmp/zelko_bench_md.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;

    const std::string pdb = box_pdb(box, root);
    if (pdb.empty()) return 1;
    struct job {
        const char *name;
        const char *use_SSE;
        int lanes;
    } jobs[3] = {{"double precision", "0", 0},
                 {"packed single precision, 4 lanes", "1", 4},
                 {"packed single precision, 8 lanes", "1", 8}};
    for (const job &j : jobs) {
        const std::string dir = root + "/" + j.use_SSE + "_" + std::to_string(j.lanes);
        if (!make_md_run_dir(dir, pdb, j.use_SSE)) return 1;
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
