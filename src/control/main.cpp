// Program entry: start-up in a fixed order, then exactly one run mode.
#include <omp.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/runmode.h"
#ifdef ZELKO_MPI
#include "md/remc.h"
#endif
#include "state.h"

namespace {

// Returns the number of threads that the runtime offers by default.
int probe_threads() {
    int available = 1;
#pragma omp parallel
    {
        thread = omp_get_thread_num();
#pragma omp master
        available = omp_get_num_threads();
    }
    return available;
}

void apply_command_line(int argc, char **argv, state *s) {
    if (argc < 2) {
        s->file_restart = fopen("system_restart", "rb");
        if (s->file_restart) {
            fclose(s->file_restart);
            s->file_restart = nullptr;
            log_printf("restarting\n");
            snprintf(s->input_type, TEXT_LEN, "%s", "zelko system");
            snprintf(s->input_file, TEXT_LEN, "%s", "system_restart");
        }
        return;
    }
    if (strcmp(argv[1], "new") == 0) return;
    if (strlen(argv[1]) >= (size_t)TEXT_LEN)
        fatal("error: structure file name longer than %d characters: %.40s...\n", TEXT_LEN - 1,
              argv[1]);
    snprintf(s->input_file, TEXT_LEN, "%s", argv[1]);
}

void set_thread_count(state *s) {
    int available = probe_threads();
    if (s->openmp_numthreads < 0)
        fatal("error: openMP numthreads must not be negative (%d)\n", s->openmp_numthreads);
    if (s->openmp_numthreads == 0) s->openmp_numthreads = available;
    numthreads = s->openmp_numthreads;
    omp_set_num_threads(numthreads);
    log_printf("Using %d of %d available threads\n", numthreads, available);
}

} // namespace

int main(int argc, char **argv) {
    state *s = &state0;
#ifdef ZELKO_MPI
    // Each process must be in its own directory before the log is opened.
    remc_start(&argc, &argv);
#endif

    // Underflowing packed single-precision results become 0; set before the first parallel
    // region so that every thread of the runtime inherits it.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);

    startup_globals(s);

    s->time_start = time(nullptr);

    print_log_init("log.txt");
    print_zelko_revision_prompt();

    load_input_file("zelko_input.txt", s);
    apply_command_line(argc, argv, s);
    set_thread_count(s);

    startup_load_system(s);

    s->beta = 1.0 / (kb * s->T0);
    s->freq_progress = 1;
    set_cutoff(&s->cutoff_rec, s);
    check_input_parameters(s);
    write_input_to_log(s);
    if (s->use_gb_membrane == 1) s->tol_E_sasa_membrane = 0.15;

    startup_build_system(s);

    s->time_run_start = time(nullptr);
#ifdef ZELKO_MPI
    int status = run_mode(argc, argv, s, remc);
#else
    int status = run_mode(argc, argv, s, nullptr);
#endif
    if (logfile) fflush(logfile);
#ifdef ZELKO_MPI
    remc_finish();
#endif
    return status;
}
