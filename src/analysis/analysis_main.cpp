// The program zelko_analysis: run in the working directory of a simulation, it builds the
// system from the control file and the structure it names, as a run does, and runs one analysis
// command on it. It runs no mode, so it checks only the settings that build the system (those of
// dynamics, Monte Carlo and replica exchange are the modes' own), and writes no output of a run
// (no tables, trajectories, state or restart files); the start-up appends its lines to log.txt.
//
// Command line: zelko_analysis COMMAND ARG...  The arguments fill, in order, the positions of the
// entry's argument vector that the command reads (see analysis.h); "zelko_analysis" alone or
// with --help lists the commands with their arguments.
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "analysis/analysis.h"
#include "control/log.h"
#include "control/runmode.h"
#include "state.h"

int main(int argc, char **argv) {
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        print_analysis_commands(stdout);
        return argc < 2 ? 1 : 0;
    }
    const analysis_command *c = find_analysis_command(argv[1]);
    if (!c) {
        fprintf(stderr,
                "zelko_analysis: unknown command \"%s\"; zelko_analysis --help lists the "
                "commands\n",
                argv[1]);
        return 1;
    }
    // The arguments are checked before the system is built, so that a typing error costs
    // nothing.
    char *vec[ANALYSIS_MAX_POSITION];
    char err[512];
    const int32_t vargc =
        map_analysis_command_line(c, argv[0], argc - 2, argv + 2, vec, err, sizeof err);
    analysis_values values;
    if (vargc < 0 || !parse_analysis_args(c, vargc, vec, &values, err, sizeof err)) {
        fprintf(stderr, "zelko_analysis %s\n", err);
        print_analysis_usage(stderr, c);
        return 1;
    }

    state *s = &state0;
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    startup_globals(s);
    s->time_start = run_clock::now();
    print_log_init("log.txt");
    print_analyse_revision_prompt();
    startup_system(s, 0, nullptr, nullptr, startup_checks::system_only);
    if (s->nmol == 0)
        fatal_stdout("zelko_analysis: input type '%s' loaded no molecular system to analyse\n",
                     s->input_type);
    s->time_run_start = run_clock::now();
    print_log_dt(s, "--> Analysis at ");
    analysis(s, vargc, vec);
    fflush(stdout);
    if (logfile) fflush(logfile);
    return 0;
}
