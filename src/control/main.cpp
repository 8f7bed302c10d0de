// Program entry: start-up in a fixed order, then exactly one run mode.
#include <xmmintrin.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "control/checks.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/runmode.h"
#ifdef ZELKO_MPI
#include "md/remc.h"
#endif
#include "state.h"

namespace {

constexpr const char *LOCK_FILE = "zelko.lock";

std::string usage_text(const char *argv0) {
    const char *slash = strrchr(argv0, '/');
    const std::string program = slash ? slash + 1 : argv0;
    return "usage: " + program +
           " [new | STRUCTURE_FILE]\n"
           "  Runs in the working directory, as zelko_input.txt there says.\n"
           "  (no argument)    continues from \"system_restart\" when that file exists,\n"
           "                   otherwise starts the run that zelko_input.txt describes\n"
           "  new              starts that run; it moves a \"system_restart\" of an earlier\n"
           "                   run to \"system_restart.old\" (.old.2, .old.3, ... when taken)\n"
           "  STRUCTURE_FILE   reads this structure file in place of \"input file\" of\n"
           "                   zelko_input.txt (a name starting with '-' is written ./-name)\n"
           "  --help           prints this text\n"
           "  Messages go to log.txt; a failure also writes its message to standard error\n"
           "  and ends with exit status 1. Status 0 means the run completed.\n";
}

// One run per working directory: a second run would write into the same tables. The lock is
// held until the process ends, however it ends.
void lock_working_directory() {
    int fd = open(LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fatal("error: could not open the lock file %s in the working directory: %s\n", LOCK_FILE,
              strerror(errno));
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) != 0) {
        if (errno == EACCES || errno == EAGAIN)
            fatal("error: another run is using this working directory (it holds %s); two runs in "
                  "one directory would overwrite each other's output\n",
                  LOCK_FILE);
        fatal("error: could not lock %s in the working directory: %s\n", LOCK_FILE,
              strerror(errno));
    }
    // fd stays open for the rest of the process.
}

void apply_command_line(int argc, char **argv, state *s) {
#ifdef ZELKO_MPI
    // A stop while the replicas wrote their restart files can leave them at two steps: the
    // replicas agree on the one to go on from. Every process takes part.
    const std::string replica_restart = remc_restart_file(s, argc < 2);
#else
    const std::string replica_restart;
#endif
    if (argc < 2) {
        const char *restart = replica_restart.empty() ? "system_restart" : replica_restart.c_str();
        if (restart_file_found(restart)) {
            log_printf("restarting\n");
            snprintf(s->input_type, TEXT_LEN, "%s", "zelko system");
            snprintf(s->input_file, TEXT_LEN, "%s", restart);
        }
        return;
    }
    if (strcmp(argv[1], "new") == 0) return;
    if (argv[1][0] == '-')
        fatal("error: unknown option '%s'\n%s", argv[1], usage_text(argv[0]).c_str());
    if (strlen(argv[1]) >= (size_t)TEXT_LEN)
        fatal("error: structure file name longer than %d characters: %.40s...\n", TEXT_LEN - 1,
              argv[1]);
    snprintf(s->input_file, TEXT_LEN, "%s", argv[1]);
}

} // namespace

int main(int argc, char **argv) {
    state *s = &state0;
    // Before the message-passing start-up, which would turn an early exit into an abort.
    if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
        fputs(usage_text(argv[0]).c_str(), stdout);
        return 0;
    }
#ifdef ZELKO_MPI
    // Each process must be in its own directory before the log is opened.
    remc_start(&argc, &argv);
#endif

    // Underflowing packed single-precision results become 0; set before the first parallel
    // region so that every thread of the runtime inherits it.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);

    startup_globals(s);

    s->time_start = run_clock::now();

    print_log_init("log.txt");
    print_zelko_revision_prompt();
    lock_working_directory();

    startup_system(s, argc, argv, apply_command_line, startup_checks::with_run_mode);
#ifdef ZELKO_MPI
    remc_check_replicas(s);
#endif
    print_err_init("errors_E.dat", s);

    s->time_run_start = run_clock::now();
#ifdef ZELKO_MPI
    int status = run_mode(argc, argv, s, remc);
#else
    int status = run_mode(argc, argv, s, nullptr);
#endif
    flush_log();
#ifdef ZELKO_MPI
    remc_finish();
#endif
    return status;
}
