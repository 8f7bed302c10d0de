// Program entry: start-up in a fixed order, then exactly one run mode.
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "control/checks.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/runmode.h"
#ifdef ZELKO_MPI
#include "md/remc.h"
#endif
#include "state.h"

namespace {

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

    startup_system(s, argc, argv, apply_command_line);
    print_err_init("errors_E.dat", s);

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
