#!/bin/sh
# The run of this example, in this directory, then the analysis commands on its trajectory
# movie.xyz; the programs from $ZELKO_BIN when it is set, otherwise from the PATH.
set -e
bin=${ZELKO_BIN:+$ZELKO_BIN/}
"${bin}zelko_omp" new
"${bin}zelko_analysis" energy movie.xyz E_stored.dat 1
"${bin}zelko_analysis" energy_recalc movie.xyz E_recalc.dat 1
"${bin}zelko_analysis" e_hist movie.xyz Epot_hist.dat -340 -160 4 pot
"${bin}zelko_analysis" pdbmovie movie.xyz every10.pdb 10
"${bin}zelko_analysis" reduce_xyz_10 movie.xyz movie10.xyz
