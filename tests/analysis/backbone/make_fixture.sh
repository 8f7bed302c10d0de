#!/bin/bash
# Makes the backbone fixture of this directory and its reference dihedrals:
#   make_fixture.sh BUILD_DIR     (BUILD_DIR holds zelko_omp)
# 1. zelko_omp runs 3000 Monte Carlo steps of ACE-(ALA)5-AME at 600 K from its sequence
#    (zelko_input.txt of this directory), writing a frame every 100 steps -> movie.xyz (31
#    frames) and structure.pdb (the atom names in trajectory order);
# 2. phi_psi_reference.py measures phi and psi of the five alanines in every frame with
#    MDAnalysis -> phi_psi.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root"/data/oplsaa_forcefield.dat "$root"/data/zelko_protein_database.dat "$here/zelko_input.txt" .
echo "ACE ALA ALA ALA ALA ALA AME" > seq.txt
"$build/zelko_omp" new > /dev/null
cp movie.xyz "$here/"
cp structure_initial.pdb "$here/structure.pdb"
/usr/bin/python3 "$here/phi_psi_reference.py" "$here/structure.pdb" "$here/movie.xyz" \
  > "$here/phi_psi.txt"
head -3 "$here/phi_psi.txt"
