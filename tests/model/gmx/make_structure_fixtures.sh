#!/bin/bash
# Structures written by GROMACS (Debian packages gromacs and gromacs-data, OPLS-AA) for the
# structure-reading tests: a capped histidine in each of its three protonation forms as pdb2gmx
# writes it, and the same peptide solvated by gmx solvate with HETATM waters.
#   make_structure_fixtures.sh OUTDIR
# Input: residues 4-6 of pept_capped.pdb beside this script (TRP HIS LEU), residue 4 cut to an
# acetyl (ACE) and residue 6 to a methylamide, without hydrogens (pdb2gmx places its own).
# Writes to OUTDIR:
#   his_delta.pdb, his_epsilon.pdb, his_protonated.pdb
#       pdb2gmx -ff oplsaa -his with the choices HISD (H on ND1), HISE (H on NE2) and HISH (both);
#       the histidine keeps pdb2gmx's residue name (HISD, HISE, HISH)
#   solvated_sol.pdb   his_epsilon in a 16 A cubic box, solvated by gmx solvate from a water box
#                      of HETATM records (SOL, atoms OW HW1 HW2): the waters stay HETATM
#   solvated_hoh.pdb   the same with the water box named as the PDB names water (HOH, O H1 H2)
#   <name>_atoms.txt   for each of these, one line per atom record as the file holds it:
#                      RESNUM ATOMNAME X Y Z  (A, read from the fixed PDB columns)
# The methylamide cap is called NAC by GROMACS's OPLS-AA files; the script renames it to our
# AME (same atom names). Nothing else of GROMACS's output is changed.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
out=$(realpath "${1:-.}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

awk '
  $1!="ATOM" { next }
  { name=substr($0,13,4); gsub(/ /,"",name); rn=substr($0,18,3); num=substr($0,23,4)+0
    xyz=substr($0,31,24)
    if (name ~ /^[0-9]*H/) next }
  num==4 && (name=="CA"||name=="C"||name=="O") {
    if (name=="CA") name="CH3"; printf "ATOM  %5d  %-3s ACE A%4d    %s\n", ++k, name, num, xyz }
  num==5 { printf "ATOM  %5d  %-3s %s A%4d    %s\n", ++k, name, rn, num, xyz }
  num==6 && (name=="N"||name=="CA") {
    if (name=="CA") name="CH3"; printf "ATOM  %5d  %-3s NAC A%4d    %s\n", ++k, name, num, xyz }
  END { print "END" }' "$here/pept_capped.pdb" > in.pdb

ours() { sed -e 's/ NAC / AME /' "$1"; }

# pdb2gmx asks for the histidine form first, then for the two termini (None: both are caps).
forms=(his_delta his_epsilon his_protonated)
for choice in 0 1 2; do
  name=${forms[$choice]}
  printf "%d\n3\n3\n" $choice | gmx -quiet pdb2gmx -f in.pdb -o $name.pdb -p $name.top \
      -ff oplsaa -water tip3p -ignh -ter -his > $name.log 2>&1
  ours $name.pdb > "$out/$name.pdb"
done

# A water box of exactly the target size, as HETATM records, so that solvate copies it without
# replicating it and keeps the record kind.
gmx -quiet solvate -cs spc216.gro -box 1.6 -o water.pdb > water.log 2>&1
sed -e 's/^ATOM  /HETATM/' water.pdb > water_sol.pdb
sed -e 's/^ATOM  /HETATM/' -e 's/ SOL / HOH /' -e 's/  OW  HOH/  O   HOH/' \
    -e 's/  HW1 HOH/  H1  HOH/' -e 's/  HW2 HOH/  H2  HOH/' water.pdb > water_hoh.pdb
gmx -quiet editconf -f his_epsilon.pdb -o boxed.pdb -box 1.6 -c > editconf.log 2>&1
for w in sol hoh; do
  gmx -quiet solvate -cp boxed.pdb -cs water_$w.pdb -o solvated_$w.pdb > solvate_$w.log 2>&1
  ours solvated_$w.pdb > "$out/solvated_$w.pdb"
done

for name in "${forms[@]}" solvated_sol solvated_hoh; do
  python3 - "$out/$name.pdb" > "$out/${name}_atoms.txt" <<'PY'
import sys
for line in open(sys.argv[1]):
    if line.startswith(("ATOM  ", "HETATM")):
        print("%d %s %.3f %.3f %.3f" % (int(line[22:26]), line[12:16].strip(), float(line[30:38]),
                                        float(line[38:46]), float(line[46:54])))
PY
done
