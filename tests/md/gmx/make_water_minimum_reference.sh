#!/bin/bash
# Steepest-descent references from GROMACS (Debian packages gromacs and gromacs-data, OPLS-AA,
# TIP3P with SETTLE) for the minimiser tests, and zelko's energies of GROMACS's minima.
#   make_water_minimum_reference.sh OUTDIR [ZELKO_BIN]
# Writes to OUTDIR:
#   water510_solvate.pdb   gmx solvate -cs spc216.gro -box 2.5 2.5 2.5 (510 waters), as
#                          gmx editconf writes it; the second water box of the tests
#   water_minimum_ref.txt  per box (examples/tip3p_water_md/water512_eq.pdb and the solvate box)
#                          and per GROMACS electrostatics (plain cut-off, i.e. its reaction field
#                          with eps_rf = 1 as in bench/md_vs_gromacs.py, and PME), both with a
#                          0.9 nm cut-off and potential-shifted Lennard-Jones: GROMACS's Epot per
#                          water at the start and at the end of its steepest descent (mixed
#                          precision, emtol 0.1 kJ/mol/nm, at most 50,000 steps), then, with
#                          ZELKO_BIN, zelko's Epot per water (use_SSE 0, 9 A residue cut-off,
#                          0.5 A feathering) of GROMACS's final structure (which holds waters
#                          split across the box faces; zelko makes them whole), and zelko's own
#                          minimum from that structure and from the box itself
#                          (minimize_tol 0, lambda below 1e-10 or 50,000 steps).
#                          With ZELKO_BIN also the peptide of examples/peptide_minimize in vacuum:
#                          zelko's minimum to a largest force of 0.24 kcal/mol/A (1 kJ/mol/nm),
#                          and GROMACS's steepest descent (double precision, all pairs within
#                          14 nm, emtol 1 kJ/mol/nm) from that structure.
# kJ/mol are converted with 4.184. mdrun needs the preload library of
# ../shared/tools/gmx-rdtscp on machines that hide the rdtscp flag ($GMX_SHIM names a built
# library; otherwise it is built into the scratch directory when that folder is found).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
src=$(realpath "$here/../../..")
out=$(realpath "${1:-.}")
zelko=${2:-}
[ -n "$zelko" ] && zelko=$(realpath "$zelko")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
kj=4.184

shim=${GMX_SHIM:-}
if [ -z "$shim" ]; then
  for d in "$src/../shared/tools/gmx-rdtscp" "$src/../../shared/tools/gmx-rdtscp"; do
    if [ -f "$d/build.sh" ]; then sh "$d/build.sh" "$work/shim.so" > /dev/null; shim=$work/shim.so; break; fi
  done
fi
mdrun() { LD_PRELOAD=${shim} "$@"; }

gmx -quiet solvate -cs spc216.gro -box 2.5 2.5 2.5 -o solvate.gro > solvate.log 2>&1
gmx -quiet editconf -f solvate.gro -o "$out/water510_solvate.pdb" > /dev/null 2>&1
cp "$out/water510_solvate.pdb" solvate.pdb
cp "$src/examples/tip3p_water_md/water512_eq.pdb" example.pdb

# The example box as GROMACS coordinates (nm), atoms renamed OW HW1 HW2.
python3 - "$src/examples/tip3p_water_md/water512_eq.pdb" example.gro <<'PY'
import sys
box, xs = None, []
for l in open(sys.argv[1]):
    if l.startswith("CRYST1"):
        box = [float(l[6 + 9 * k:15 + 9 * k]) for k in range(3)]
    elif l.startswith(("ATOM", "HETATM")):
        xs.append([float(l[30 + 8 * k:38 + 8 * k]) for k in range(3)])
g = ["water512_eq", str(len(xs))]
for i, x in enumerate(xs):
    g.append("%5d%-5s%5s%5d%8.3f%8.3f%8.3f" % (i // 3 + 1, "SOL", ("OW", "HW1", "HW2")[i % 3],
                                             i + 1, *(0.1 * c for c in x)))
g.append("%10.5f%10.5f%10.5f" % tuple(0.1 * b for b in box))
open(sys.argv[2], "w").write("\n".join(g) + "\n")
PY

# zelko's control file for a box: minimise (max_steps 0: only evaluate) with the example's model.
zelko_box() {  # DIR PDB MAX_STEPS
  mkdir -p "$1"
  cp "$src/data/oplsaa_forcefield.dat" "$src/data/zelko_protein_database.dat" "$1/"
  cp "$2" "$1/box.pdb"
  cat > "$1/zelko_input.txt" <<EOF
zelko input: steepest descent of a water box
mode                                    minimize
input type [PDB,zmx]                    PDB
input file                              box.pdb
max_steps                               $3
use_SSE (0 = slow double prec.)         0
use_pbc                                 1
use_cutoff                              1
cutoff [A]                              9
  cutoff_skin_depth [A]                 2
  use_feather                           1
    cutoff_feather_depth [A]            0.5
minimize_tol [kcal/mol]                 0
freq_E_out                              0
freq_pdb_out                            0
freq_xyz_out                            0
print_speed                             0
EOF
  (cd "$1" && "$zelko/zelko_omp" new > /dev/null)
  sed -n 's/^minimizer: final Epot = \([-0-9.]*\) kcal\/mol.*/\1/p' "$1/log.txt"
}

{
echo "# GROMACS steepest descent of two TIP3P boxes (kcal/mol per water), and zelko's energies"
echo "# box model nwater gmx_start gmx_end gmx_steps zelko_at_gmx_end zelko_min_from_gmx_end zelko_min_from_box"
for box in example solvate; do
  for model in cutoff pme; do
    mkdir -p $box.$model && cd $box.$model
    coul=Cut-off; [ $model = pme ] && coul=PME
    cat > em.mdp <<MDP
integrator = steep
nsteps = 50000
emtol = 0.1
emstep = 0.01
cutoff-scheme = Verlet
coulombtype = $coul
rcoulomb = 0.9
vdwtype = Cut-off
vdw-modifier = Potential-shift
rvdw = 0.9
pbc = xyz
nstenergy = 1
MDP
    nw=$(( $(sed -n 2p ../$box.gro) / 3 ))
    printf '#include "oplsaa.ff/forcefield.itp"\n#include "oplsaa.ff/tip3p.itp"\n[ system ]\nTIP3P\n[ molecules ]\nSOL %d\n' $nw > topol.top
    gmx -quiet grompp -f em.mdp -c ../$box.gro -p topol.top -o em.tpr -maxwarn 2 > grompp.log 2>&1
    mdrun gmx -quiet mdrun -s em.tpr -deffnm em -nt 1 -ntmpi 1 -ntomp 1 -pin off > mdrun.log 2>&1
    echo Potential | gmx -quiet energy -f em.edr -o e.xvg > /dev/null 2>&1
    read -r e0 e1 n < <(awk '!/^[#@]/ { if (n == 0) first = $2; last = $2; n++ } END { print first, last, n - 1 }' e.xvg)
    line="$box $model $nw $(echo "$e0 $e1" | awk -v kj=$kj -v nw=$nw '{ printf "%.4f %.4f", $1 / kj / nw, $2 / kj / nw }') $n"
    if [ -n "$zelko" ]; then
      gmx -quiet editconf -f em.gro -o em.pdb > /dev/null 2>&1
      at=$(zelko_box at em.pdb 0)
      from=$(zelko_box from em.pdb 50000)
      own=$(zelko_box own ../$box.pdb 50000)
      line="$line $(echo "$at $from $own" | awk -v nw=$nw '{ printf "%.4f %.4f %.4f", $1 / nw, $2 / nw, $3 / nw }')"
    fi
    echo "$line"
    cd ..
  done
done
} > "$out/water_minimum_ref.txt"
[ -z "$zelko" ] && exit 0

# The peptide: zelko's minimum in vacuum, then GROMACS from there. Hydrogens of CH2 groups are
# HB2/HB3 in our files and HB1/HB2 in GROMACS's; the methylamide cap is NAC there.
mkdir -p pep && cd pep
cp "$src/examples/peptide_minimize/sequence.txt" "$src/data/oplsaa_forcefield.dat" \
   "$src/data/zelko_protein_database.dat" .
cat > zelko_input.txt <<EOF
zelko input: steepest descent of the example peptide in vacuum
mode                                    minimize
input type [PDB,zmx]                    seq
input file                              sequence.txt
max_steps                               200000
use_SSE (0 = slow double prec.)         0
use_cutoff                              0
use_gbsa                                0
minimize_tol [kcal/mol]                 0
minimize_fmax [kcal/mol/A]              0.24
freq_E_out                              0
freq_pdb_out                            0
freq_xyz_out                            0
print_speed                             0
EOF
"$zelko/zelko_omp" new > /dev/null
python3 - structure_last.pdb zelko_min.pdb <<'PY'
import collections, re, sys
res = collections.OrderedDict()
for l in open(sys.argv[1]):
    if l.startswith(("ATOM", "HETATM")):
        res.setdefault(l[17:27], []).append(l)
out = []
for lines in res.values():
    names = [l[12:16].strip() for l in lines]
    ren = {}
    for n in names:
        m = re.match(r"^(H[A-Z]*)([23])$", n)
        if m and m.group(1) + "1" not in names and m.group(1) + "3" in names:
            ren[n] = m.group(1) + str(int(m.group(2)) - 1)
    for l in lines:
        n = ren.get(l[12:16].strip(), l[12:16].strip())
        out.append(l[:12] + (" %-3s" % n if len(n) < 4 else n) + l[16:17] +
                   l[17:20].replace("AME", "NAC") + l[20:])
open(sys.argv[2], "w").write("".join(out) + "END\n")
PY
printf "3\n3\n" | gmx -quiet pdb2gmx -f zelko_min.pdb -o pep.gro -p pep.top -ff oplsaa \
    -water tip3p -ter > pdb2gmx.log 2>&1
gmx -quiet editconf -f pep.gro -o box.gro -c -box 30 30 30 > /dev/null 2>&1
cat > em.mdp <<MDP
integrator = steep
nsteps = 100000
emtol = 1
cutoff-scheme = Verlet
pbc = xyz
rlist = 14
rcoulomb = 14
rvdw = 14
coulombtype = Cut-off
coulomb-modifier = None
epsilon-rf = 1
vdwtype = Cut-off
vdw-modifier = None
DispCorr = no
constraints = none
verlet-buffer-tolerance = -1
nstenergy = 1
MDP
gmx_d -quiet grompp -f em.mdp -c box.gro -p pep.top -o em.tpr -maxwarn 2 > grompp.log 2>&1
mdrun gmx_d -quiet mdrun -s em.tpr -deffnm em -nt 1 > mdrun.log 2>&1
echo Potential | gmx_d -quiet energy -f em.edr -o e.xvg > /dev/null 2>&1
zmin=$(sed -n 's/^minimizer: final Epot = \([-0-9.]*\) kcal\/mol.*largest force \([0-9.]*\).*/\1 \2/p' log.txt)
read -r g0 g1 n < <(awk '!/^[#@]/ { if (n == 0) first = $2; last = $2; n++ } END { print first, last, n - 1 }' e.xvg)
fmax=$(sed -n 's/^Maximum force *= *\([0-9.e+-]*\).*/\1/p' mdrun.log)
cd ..
{
  echo "# The peptide of examples/peptide_minimize in vacuum (kcal/mol, kcal/mol/A)"
  echo "# zelko_min zelko_largest_force gmx_at_zelko_min gmx_end gmx_steps gmx_largest_force"
  echo "$zmin $g0 $g1 $n $fmax" | awk -v kj=$kj '{ printf "peptide %.4f %.4f %.4f %.4f %d %.4f\n", $1, $2, $3 / kj, $4 / kj, $5, $6 / kj / 10 }'
} >> "$out/water_minimum_ref.txt"
