#include "md/remc.h"

#include <mpi.h>

#include "control/log.h"

void remc(int argc, char **argv, state *s) {
    MPI_Init(&argc, &argv);
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    MPI_Comm_rank(MPI_COMM_WORLD, &s->mpi_rank);
    s->remc_active = 1;
    if (size < 2) {
        log_printf("REMC error: at least 2 processes required for replica exchange simulations.\n");
        MPI_Finalize();
        return;
    }
    MPI_Finalize();
    fatal("error: replica exchange is not available in this build yet\n");
}
