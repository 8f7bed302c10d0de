#!/bin/sh
# The run of this example, in this directory; the programs from $ZELKO_BIN when it is set,
# otherwise from the PATH.
set -e
"${ZELKO_BIN:+$ZELKO_BIN/}zelko_omp" new
