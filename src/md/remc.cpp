#include "md/remc.h"

#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "constants.h"
#include "control/fileguard.h"
#include "control/log.h"
#include "control/random.h"
#include "control/runmode.h"
#include "control/schedule.h"
#include "control/statefile.h"
#include "control/summary.h"
#include "mc/mc.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/remc_exchange.h"

namespace {

const char *const TEMPERATURE_FILE = "remc_temperature.dat";

// Any end of the process while the message-passing layer is up, other than its orderly
// finalisation, is a failure (fatal errors, constraint failures): the other processes would
// otherwise wait at the next exchange for ever, so all of them are ended, with status 1.
void abort_all_processes() {
    int initialized = 0, finalized = 0;
    MPI_Initialized(&initialized);
    MPI_Finalized(&finalized);
    if (!initialized || finalized) return;
    if (logfile) fflush(logfile);
    fflush(stdout);
    fflush(stderr);
    // The process manager stops forwarding output once the abort reaches it: give it a moment
    // to pass on the message this process has just written to standard error.
    usleep(300000);
    MPI_Abort(MPI_COMM_WORLD, 1);
}

// Every replica needs one of the first n temperatures: with fewer, some would have none to run
// at, so the run ends rather than going on at an unset temperature.
void load_temperatures(int n, std::vector<double> *temperature) {
    load_temperature_list(TEMPERATURE_FILE, temperature);
    if (static_cast<size_t>(n) > temperature->size())
        fatal("REMC error: number of replicas (%d)  >  number of temperatures (%zu)  in %s\n", n,
              temperature->size(), TEMPERATURE_FILE);
}

// Two processes writing log.txt, E.dat and the state files of one directory would mix and
// overwrite each other's results: every process needs a directory of its own.
void refuse_shared_directories(int n, int rank) {
    struct stat here;
    uint64_t id[2] = {0, 0};
    if (stat(".", &here) == 0) {
        id[0] = static_cast<uint64_t>(here.st_dev);
        id[1] = static_cast<uint64_t>(here.st_ino);
    }
    std::vector<uint64_t> all(2 * static_cast<size_t>(n));
    MPI_Allgather(id, 2, MPI_UINT64_T, all.data(), 2, MPI_UINT64_T, MPI_COMM_WORLD);
    // Every process finds the same first pair, and all of them end; the lower rank reports.
    int a = -1, b = -1;
    for (int i = 0; i < n && a < 0; i++)
        for (int j = i + 1; j < n && a < 0; j++)
            if (all[2 * i] == all[2 * j] && all[2 * i + 1] == all[2 * j + 1]) {
                a = i;
                b = j;
            }
    if (a < 0) return;
    if (rank == a) {
        char cwd[4096] = "?";
        if (!getcwd(cwd, sizeof cwd)) snprintf(cwd, sizeof cwd, "?");
        const char *fmt =
            "error: processes %d and %d share the working directory %s; each process needs its "
            "own. Make the directories rep0 ... rep%d in the start directory, each with its "
            "zelko_input.txt, structure, remc_temperature.dat and data files, and start from the "
            "start directory with: mpiexec.mpich -n %d zelko_mpi\n";
        fprintf(stderr, fmt, a, b, cwd, n - 1, n);
        if (FILE *log = fopen("log.txt", "a")) {
            fprintf(log, fmt, a, b, cwd, n - 1, n);
            fclose(log);
        }
    }
    MPI_Finalize();
    exit(1);
}

// A refusal that every process reaches together: each writes the message to its own log, process
// 0 also to standard error (once, not once per replica), and all end with status 1 through the
// orderly finalisation, so that none is left waiting.
[[noreturn]] void refuse_on_every_process(int rank, const std::string &message) {
    log_printf("%s", message.c_str());
    flush_log();
    if (rank == 0) {
        fputs(message.c_str(), stderr);
        fflush(stderr);
    }
    fflush(stdout);
    MPI_Finalize();
    exit(1);
}

} // namespace

void remc_check_replicas(const state *s) {
    int n = 1, rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (n < 2) return;
    // Independent runs of other modes may share one start; a replica-exchange run needs every
    // process, in the same mode.
    char mine[TEXT_LEN] = {};
    snprintf(mine, sizeof mine, "%s", s->mode);
    std::vector<char> all(static_cast<size_t>(n) * TEXT_LEN);
    MPI_Allgather(mine, TEXT_LEN, MPI_CHAR, all.data(), TEXT_LEN, MPI_CHAR, MPI_COMM_WORLD);
    auto mode_of = [&](int r) { return &all[static_cast<size_t>(r) * TEXT_LEN]; };
    bool any = false, same = true;
    for (int r = 0; r < n; r++) {
        any = any || is_replica_mode(mode_of(r));
        same = same && strcmp(mode_of(r), mode_of(0)) == 0;
    }
    if (!any) return;
    if (!same) {
        std::string message = "REMC error: the processes run in different modes; every replica "
                              "of a replica-exchange run needs the same \"mode\", REMC "
                              "simulation or REMD simulation:\n";
        for (int r = 0; r < n; r++)
            message += "  rep" + std::to_string(r) + " (process " + std::to_string(r + 1) +
                       ") runs \"" + mode_of(r) + "\"\n";
        refuse_on_every_process(rank, message);
    }
    // The list is read again, and logged, when the run starts; a list that cannot be used ends
    // the run here already, on every process, with the reason of each replica that has one.
    std::vector<double> temperature;
    constexpr int WHY_LEN = 1024;
    char why[WHY_LEN] = {};
    snprintf(why, sizeof why, "%s",
             read_temperature_list(TEMPERATURE_FILE, &temperature, true).c_str());
    std::vector<char> whys(static_cast<size_t>(n) * WHY_LEN);
    MPI_Allgather(why, WHY_LEN, MPI_CHAR, whys.data(), WHY_LEN, MPI_CHAR, MPI_COMM_WORLD);
    std::string unusable;
    for (int r = 0; r < n; r++)
        if (const char *w = &whys[static_cast<size_t>(r) * WHY_LEN]; *w) {
            unusable += "  rep" + std::to_string(r) + ": " + w;
            if (unusable.back() != '\n') unusable += "...\n";
        }
    if (!unusable.empty())
        refuse_on_every_process(rank, "REMC error: the temperature list of a replica cannot be "
                                      "used:\n" +
                                          unusable);
    const remc_replica record = remc_describe_replica(s, temperature.size());
    std::vector<remc_replica> records(static_cast<size_t>(n));
    MPI_Allgather(&record, sizeof record, MPI_BYTE, records.data(), sizeof record, MPI_BYTE,
                  MPI_COMM_WORLD);
    std::vector<double> first(static_cast<size_t>(n), 0.0);
    for (size_t k = 0; k < first.size() && k < temperature.size(); k++)
        first[k] = temperature[k];
    std::vector<double> lists(static_cast<size_t>(n) * static_cast<size_t>(n));
    MPI_Allgather(first.data(), n, MPI_DOUBLE, lists.data(), n, MPI_DOUBLE, MPI_COMM_WORLD);
    const std::string message = remc_compare_replicas(n, records.data(), lists.data());
    if (!message.empty()) refuse_on_every_process(rank, message);
}

std::string remc_restart_file(const state *s, bool continuing) {
    int n = 1, rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (n < 2) return "";
    const std::string copy = state_copy_name(REMC_RESTART_FILE);
    // What the replica holds, and why a file of the two names cannot be a restart. The type is
    // checked before a file is opened: opening a FIFO would wait for a writer, and the other
    // replicas with it, for ever.
    struct held_record {
        int64_t continuing; // whether the process continues a replica: the others go their own way
        int64_t has_restart, restart_step, copy_step;
        char problem[512];
    } mine{};
    mine.continuing = continuing && is_replica_mode(s->mode) ? 1 : 0;
    std::string problem;
    for (const char *name : {REMC_RESTART_FILE, copy.c_str()}) {
        struct stat st;
        if (lstat(name, &st) != 0) continue;
        if (strcmp(name, REMC_RESTART_FILE) == 0) mine.has_restart = 1;
        const std::string why = file_access_problem(name, false);
        if (!why.empty()) problem += (problem.empty() ? "" : "; ") + std::string(name) + ": " + why;
    }
    snprintf(mine.problem, sizeof mine.problem, "%s", problem.c_str());
    mine.restart_step = problem.empty() ? whole_state_file_step(REMC_RESTART_FILE) : -1;
    mine.copy_step = problem.empty() ? whole_state_file_step(copy.c_str()) : -1;
    std::vector<held_record> all(static_cast<size_t>(n));
    MPI_Allgather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, MPI_COMM_WORLD);
    for (const held_record &h : all)
        if (h.continuing == 0) return "";
    std::string problems;
    for (int r = 0; r < n; r++)
        if (all[r].problem[0])
            problems += "  rep" + std::to_string(r) + ": " + all[r].problem + "\n";
    if (!problems.empty())
        refuse_on_every_process(
            rank, "REMC error: a replica's restart file or its copy is not a file that a "
                  "continuation can read (no stop of a run leaves one):\n" +
                      problems +
                      "Nothing was changed: move it away, then continue; or start afresh with: "
                      "mpiexec.mpich -n " +
                      std::to_string(n) + " zelko_mpi new\n");
    std::vector<remc_restart_held> held(static_cast<size_t>(n));
    for (int r = 0; r < n; r++)
        held[r] = {all[r].has_restart, all[r].restart_step, all[r].copy_step};
    const int64_t step = remc_common_restart_step(n, held.data());
    if (step < 0) return "";
    log_printf("%s", remc_restart_choice(held[rank], step).c_str());
    return remc_restart_source(held[rank], step);
}

void remc_save_restart(state *s) {
    write_state_copy(REMC_RESTART_FILE, s);
    MPI_Barrier(MPI_COMM_WORLD);
    remc_put_restart_in_place(s->step);
}

void remc_start(int *argc, char ***argv) {
    MPI_Init(argc, argv);
    int n = 1, rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // Each process runs in "rep<rank>" below the start directory when that exists.
    char dir[32];
    snprintf(dir, sizeof dir, "rep%d", rank);
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && chdir(dir) != 0) {
        fprintf(stderr, "error: cannot enter the directory %s of process %d\n", dir, rank);
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    if (n > 1) refuse_shared_directories(n, rank);
    atexit(abort_all_processes);
}

void remc_finish() {
    int initialized = 0, finalized = 0;
    MPI_Initialized(&initialized);
    MPI_Finalized(&finalized);
    if (initialized && !finalized) MPI_Finalize();
}

void remc(int argc, char **argv, state *s) {
    int initialized = 0;
    MPI_Initialized(&initialized);
    if (!initialized) remc_start(&argc, &argv);
    int n = 0;
    int rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    char host[MPI_MAX_PROCESSOR_NAME + 1] = {0};
    int host_len = 0;
    MPI_Get_processor_name(host, &host_len);
    s->remc_active = 1;
    s->mpi_rank = rank;
    // One process exchanges with nobody: a run that simulated no exchange has failed.
    if (n < 2)
        fatal("REMC error: at least 2 processes required for replica exchange simulations.\n"
              "Start one process per replica from the directory that holds rep0, rep1, ...: "
              "mpiexec.mpich -n N zelko_mpi\n");
    // Without steps between exchanges the step counter would never reach max_steps.
    if (s->freq_remc_swap <= 0)
        fatal("REMC error: freq_remc_swap must be positive (%.0f)\n", (double)s->freq_remc_swap);

    std::vector<double> temperature;
    std::vector<int32_t> map(static_cast<size_t>(n), 0);
    std::vector<double> gathered(static_cast<size_t>(n), 0.0);
    load_temperatures(n, &temperature);
    // All replicas continue from the same step: a run already at its end has nothing to do,
    // which the user who asked for a continuation needs to hear.
    if (s->new_run == 0 && s->step >= s->max_steps) {
        const char *fmt = "REMC: the continued run is at step %lld and max_steps is %lld: there "
                          "is nothing to simulate. Raise max_steps in the zelko_input.txt of "
                          "every replica to go on, or start afresh with: mpiexec.mpich -n %d "
                          "zelko_mpi new\n";
        log_printf(fmt, static_cast<long long>(s->step), static_cast<long long>(s->max_steps), n);
        if (rank == 0)
            printf(fmt, static_cast<long long>(s->step), static_cast<long long>(s->max_steps), n);
        MPI_Finalize();
        return;
    }
    if (s->new_run == 1) {
        s->remc_accepted = 0;
        s->remc_tried = 0;
        for (int j = 0; j < n; j++)
            map[j] = j;
        idum0 = remc_seed(idum0, rank);
        log_printf("REMC: ran seed idum0 = %d\n", idum0);
    } else {
        // Each replica was saved at its replica temperature (MC and MD alike).
        MPI_Gather(&s->T, 1, MPI_DOUBLE, gathered.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        int ok = 1;
        if (rank == 0) ok = remc_restart_map(n, temperature.data(), gathered.data(), map.data());
        MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (!ok)
            fatal("REMC error: the saved temperatures of the replicas are not the first %d "
                  "temperatures of %s, one process each\n",
                  n, TEMPERATURE_FILE);
        MPI_Bcast(map.data(), n, MPI_INT, 0, MPI_COMM_WORLD);
    }
    remc_set_temperature(s, temperature[map[rank]]);
    log_printf("REMC: process %2d of %2d - running on %s - T = %.0f K\n", rank + 1, n, host, s->T);

    // No replica changes a file before every replica's checks have passed: a refusal in one
    // would otherwise leave the others' files changed, and a way on that was open closed. A
    // replica that refuses ends all processes while the others wait here.
    if (s->new_run == 0) check_continued_outputs(s);
    MPI_Barrier(MPI_COMM_WORLD);
    if (s->new_run == 1) {
        // No replica writes a table before all have moved their earlier run's files aside, so
        // a stop before then leaves every table of the earlier run as it was: with its restart
        // files moved aside in some replicas, a mix that a continuation refuses and that
        // putting the moved files back continues.
        move_earlier_run_aside(s);
        MPI_Barrier(MPI_COMM_WORLD);
    } else {
        remc_settle_restart(s);
    }
    if (s->time_stepping == 1)
        init_md(s);
    else
        init_mc(s);
    while (s->step < s->max_steps) {
        const int32_t before = map[rank];
        const double E = remc_energy(s);
        MPI_Gather(&E, 1, MPI_DOUBLE, gathered.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        if (rank == 0)
            remc_exchange(n, map.data(), gathered.data(), temperature.data(), ran, &s->remc_tried,
                          &s->remc_accepted);
        MPI_Bcast(map.data(), n, MPI_INT, 0, MPI_COMM_WORLD);
        // Each replica's log says when its temperature changed: the trajectories hold no
        // record of it (MD stores the instantaneous temperature), and without it their frames
        // cannot be sorted by temperature.
        if (map[rank] != before)
            log_printf("%s",
                       remc_exchange_log_line(s->step, temperature[before], temperature[map[rank]])
                           .c_str());
        remc_set_temperature(s, temperature[map[rank]]);
        for (int64_t k = 0; k < s->freq_remc_swap; k++) {
            if (s->time_stepping == 1)
                md_step(s);
            else
                mc_step(s);
            if (is_due(s->freq_state_restart_out, s->step)) remc_save_restart(s);
            if (rank == 0 && s->print_speed == 1 &&
                (s->step % s->freq_progress == 0 || s->step == s->max_steps))
                print_time(s);
        }
    }
    print_out(s);
    MPI_Finalize();
}
