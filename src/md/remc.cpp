#include "md/remc.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "constants.h"
#include "control/log.h"
#include "control/random.h"
#include "control/summary.h"
#include "mc/mc.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/remc_exchange.h"

namespace {

const char *const TEMPERATURE_FILE = "remc_temperature.dat";

// A replica that cannot go on would leave the others waiting at the next exchange for ever:
// end every process of the run.
[[noreturn]] void remc_abort() {
    if (logfile) fflush(logfile);
    fflush(stdout);
    MPI_Abort(MPI_COMM_WORLD, 1);
    exit(1);
}

// Every replica needs one of the first n temperatures: with fewer, some would have none to run
// at, so the run ends rather than going on at an unset temperature.
void load_temperatures(int n, double *temperature) {
    int32_t ntemp = 0;
    load_temperature_list(TEMPERATURE_FILE, temperature, &ntemp);
    if (n > ntemp) {
        log_printf("REMC error: number of replicas (%d)  >  number of temperatures (%d)  in %s\n",
                   n, ntemp, TEMPERATURE_FILE);
        remc_abort();
    }
}

void set_temperature(state *s, double t) {
    s->T = t;
    s->T0 = t;
    s->beta = 1.0 / (kb * t);
}

} // namespace

void remc(int argc, char **argv, state *s) {
    MPI_Init(&argc, &argv);
    int n = 0;
    int rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    char host[MPI_MAX_PROCESSOR_NAME + 1] = {0};
    int host_len = 0;
    MPI_Get_processor_name(host, &host_len);
    s->remc_active = 1;
    s->mpi_rank = rank;
    if (n < 2) {
        log_printf("REMC error: at least 2 processes required for replica exchange simulations.\n");
        MPI_Finalize();
        return;
    }
    // Without steps between exchanges the step counter would never reach max_steps.
    if (s->freq_remc_swap <= 0) {
        log_printf("REMC error: freq_remc_swap must be positive (%.0f)\n",
                   (double)s->freq_remc_swap);
        remc_abort();
    }
    if (n > REMC_MAX) {
        log_printf("REMC error: at most %d processes, not %d\n", REMC_MAX, n);
        remc_abort();
    }

    double temperature[REMC_MAX] = {0};
    int32_t map[REMC_MAX] = {0};
    double gathered[REMC_MAX] = {0};
    if (s->new_run == 1) {
        s->remc_accepted = 0;
        s->remc_tried = 0;
        for (int j = 0; j < n; j++)
            map[j] = j;
        idum0 *= rank + 1;
        log_printf("REMC: ran seed idum0 = %d\n", idum0);
        load_temperatures(n, temperature);
        set_temperature(s, temperature[map[rank]]);
    } else {
        load_temperatures(n, temperature);
        MPI_Gather(&s->T, 1, MPI_DOUBLE, gathered, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        if (rank == 0 && !remc_restart_map(n, temperature, gathered, map)) {
            log_printf("REMC error: the saved temperatures of the replicas are not the first %d "
                       "temperatures of %s, one process each\n",
                       n, TEMPERATURE_FILE);
            remc_abort();
        }
    }
    log_printf("REMC: process %2d of %2d - running on %s - T = %.0f K\n", rank + 1, n, host, s->T);

    if (s->time_stepping == 1)
        init_md(s);
    else
        init_mc(s);
    while (s->step < s->max_steps) {
        MPI_Gather(&s->Etotal, 1, MPI_DOUBLE, gathered, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        if (rank == 0)
            remc_exchange(n, map, gathered, temperature, ran, &s->remc_tried, &s->remc_accepted);
        MPI_Bcast(map, n, MPI_INT, 0, MPI_COMM_WORLD);
        set_temperature(s, temperature[map[rank]]);
        for (int64_t k = 0; k < s->freq_remc_swap; k++) {
            if (s->time_stepping == 1)
                md_step(s);
            else
                mc_step(s);
            if (rank == 0 && s->print_speed == 1 &&
                (s->step % s->freq_progress == 0 || s->step == s->max_steps))
                print_time(s);
        }
    }
    print_out(s);
    MPI_Finalize();
}
