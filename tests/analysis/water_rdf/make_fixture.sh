#!/bin/bash
# Makes the water fixture of this directory and its reference distributions:
#   make_fixture.sh BUILD_DIR     (BUILD_DIR holds zelko_omp)
# 1. tools/make_water_box.py puts 216 TIP3P waters on a lattice -> box.pdb;
# 2. zelko_omp runs 100000 Monte Carlo steps of it at 298 K (zelko_input.txt of this directory),
#    writing a frame every 10000 steps -> movie.xyz (11 frames; the first, the lattice, is left out by the analysis);
# 3. gkr_reference.py computes the oxygen-oxygen g(r) with MDAnalysis and the dipole cosine sums
#    with numpy -> gkr.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root"/data/oplsaa_forcefield.dat "$root"/data/zelko_protein_database.dat "$here/zelko_input.txt" .
/usr/bin/python3 "$root/tools/make_water_box.py" 216 0.997 7 > box.pdb
"$build/zelko_omp" new > /dev/null
cp box.pdb movie.xyz "$here/"
/usr/bin/python3 "$here/gkr_reference.py" "$here/box.pdb" "$here/movie.xyz" 0.1 > "$here/gkr.txt"
head -3 "$here/gkr.txt"
