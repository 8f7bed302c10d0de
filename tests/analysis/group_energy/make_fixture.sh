#!/bin/bash
# Makes the group-energy fixture of this directory and its reference values:
#   make_fixture.sh BUILD_DIR     (BUILD_DIR holds zelko_omp)
# 1. zelko_omp builds ACE-ALA-ALA-AME from its sequence (no steps) and writes the structure;
# 2. place_waters.py puts twelve TIP3P waters around it -> peptide_water.pdb;
# 3. zelko_omp runs 400 Monte Carlo steps of it (zelko_input.txt of this directory), writing a
#    frame every 100 steps -> movie.xyz (5 frames) and structure.pdb (the atom names in
#    trajectory order);
# 4. group_energy_reference.py computes the peptide-water energies of every frame from the
#    GROMACS OPLS-AA files -> reference.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root"/data/oplsaa_forcefield.dat "$root"/data/zelko_protein_database.dat .
echo "ACE ALA ALA AME" > seq.txt
{
  echo "zelko input file"; echo
  printf '%-40s%s\n' "mode" "MC simulation" "input type [PDB,zmx]" "seq" "input file" "seq.txt" \
    "max_steps" "0" "use_SSE (0 = slow double prec.)" "0" "use_cutoff" "0" "freq_check" "0" \
    "print_speed" "0"
} > zelko_input.txt
"$build/zelko_omp" new > /dev/null
/usr/bin/python3 "$here/place_waters.py" structure_initial.pdb 12 > peptide_water.pdb
mkdir run
cp oplsaa_forcefield.dat zelko_protein_database.dat peptide_water.pdb run/
cp "$here/zelko_input.txt" run/
(cd run && "$build/zelko_omp" new > /dev/null)
cp peptide_water.pdb run/movie.xyz "$here/"
cp run/structure_initial.pdb "$here/structure.pdb"
/usr/bin/python3 "$here/group_energy_reference.py" "$here/structure.pdb" "$here/movie.xyz" \
  > "$here/reference.txt"
cat "$here/reference.txt"
