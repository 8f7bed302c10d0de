#!/bin/sh
# The run of this example, from this directory (the start directory of rep0 ... rep3); the
# programs from $ZELKO_BIN when it is set, otherwise from the PATH.
set -e
mpiexec.mpich -n 4 "${ZELKO_BIN:+$ZELKO_BIN/}zelko_mpi" new
