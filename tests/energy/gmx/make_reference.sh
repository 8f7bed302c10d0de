#!/bin/bash
# Reference energy terms of two peptides from GROMACS (Debian package, double precision),
# for comparison with "calc energy files" (use_SSE 0, use_cutoff 0) on the same structures.
#   make_reference.sh OUTDIR
# Writes OUTDIR/<name>_min.pdb (the minimised structure, residues renamed to ours) and
# OUTDIR/<name>_ref.txt with the terms mapped to ours in kcal/mol:
#   bonds = Bond; angles = Angle; dihedrals = Ryckaert-Bell. + Proper Dih.;
#   Lennard-Jones = LJ-14 + LJ (SR); Coulomb = (Coulomb-14 + Coulomb (SR)) * 332.06/332.0637133
# Structures: pept.pdb of the pymol-data package (13 residues, charged termini),
# ACE-ALA-NAC cut from its residues 2-4, and il2.pdb's residues 5-42 capped (il2capped).
set -euo pipefail
out=$(realpath "${1:-.}")
src=/usr/share/pymol/data/demo/pept.pdb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
kj=4.184

cat > em.mdp <<MDP
integrator = steep
nsteps = 2000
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
MDP
sed -e 's/^integrator.*/integrator = md/' -e 's/^nsteps.*/nsteps = 0/' -e '/^emtol/d' em.mdp > rerun.mdp

# ACE-ALA-NAC: CA, C, O of residue 2 become the acetyl group, N, CA of residue 4 the methylamide.
awk '$1=="ATOM" && $6==2 && ($3=="CA"||$3=="C"||$3=="O") {
       n=$3; if (n=="CA") n="CH3"; printf "ATOM  %5d  %-3s ACE E   1    %s\n", ++k, n, substr($0,31,24) }
     $1=="ATOM" && $6==3 { printf "ATOM  %5d  %-3s ALA E   2    %s\n", ++k, $3, substr($0,31,24) }
     $1=="ATOM" && $6==4 && ($3=="N"||$3=="CA") {
       n=$3; if (n=="CA") n="CH3"; printf "ATOM  %5d  %-3s NAC E   3    %s\n", ++k, n, substr($0,31,24) }
     END { print "END" }' "$src" > dipeptide.pdb
grep -E "^ATOM" "$src" > pept13.pdb; echo END >> pept13.pdb
# ACE-(40 residues of il2.pdb, 5-42)-NAC: residue 4 becomes the acetyl group, 43 the methylamide;
# the file's own hydrogens are left out (pdb2gmx places its own).
awk '$1!="ATOM" { next }
     { n=substr($0,13,4); gsub(/ /,"",n); r=substr($0,23,4)+0; xyz=substr($0,31,24) }
     n ~ /^[0-9]*H/ { next }
     r==4 && (n=="CA"||n=="C"||n=="O") {
       if (n=="CA") n="CH3"; printf "ATOM  %5d  %-3s ACE E%4d    %s\n", ++k, n, r, xyz }
     r>4 && r<43 { printf "ATOM  %5d  %-3s %s E%4d    %s\n", ++k, n, substr($0,18,3), r, xyz }
     r==43 && (n=="N"||n=="CA") {
       if (n=="CA") n="CH3"; printf "ATOM  %5d  %-3s NAC E%4d    %s\n", ++k, n, r, xyz }
     END { print "END" }' "$(dirname "$src")/il2.pdb" > il2capped.pdb

run() {
  local name=$1 pdb=$2 ter=$3
  # termini: 3 = None for the capped dipeptide (answered per chain end), 0 = charged
  printf "%s\n%s\n" "$ter" "$ter" | gmx -quiet pdb2gmx -f "$pdb" -o $name.gro -p $name.top -i $name.itp \
      -ff oplsaa -water tip3p -ignh -ter > $name.pdb2gmx.log 2>&1
  gmx -quiet editconf -f $name.gro -o ${name}_box.gro -c -box 30 30 30 > /dev/null 2>&1
  gmx_d -quiet grompp -f em.mdp -c ${name}_box.gro -p $name.top -o ${name}_em.tpr -maxwarn 2 > /dev/null 2>&1
  gmx_d -quiet mdrun -s ${name}_em.tpr -deffnm ${name}_em -nt 1 > /dev/null 2>&1
  # the structure the engine reads: PDB precision, and the rerun on exactly that file
  gmx -quiet editconf -f ${name}_em.gro -o ${name}_min_gmx.pdb > /dev/null 2>&1
  gmx_d -quiet grompp -f rerun.mdp -c ${name}_min_gmx.pdb -p $name.top -o ${name}_rr.tpr -maxwarn 2 > /dev/null 2>&1
  gmx_d -quiet mdrun -s ${name}_rr.tpr -rerun ${name}_min_gmx.pdb -deffnm ${name}_rr -nt 1 > /dev/null 2>&1
  printf "Bond\nAngle\nRyckaert-Bell.\nProper-Dih.\nLJ-14\nCoulomb-14\nLJ-(SR)\nCoulomb-(SR)\nPotential\n\n" |
      gmx_d -quiet energy -f ${name}_rr.edr -o ${name}_rr.xvg -dp > ${name}_energy.log 2>&1
  python3 - "$name" "$out" "$kj" <<'PY'
import sys
name, out, kj = sys.argv[1], sys.argv[2], float(sys.argv[3])
legends, vals = [], None
for line in open(f"{name}_rr.xvg"):
    if line.startswith("@ s") and "legend" in line:
        legends.append(line.split('"')[1])
    elif not line.startswith(("#", "@")) and line.strip():
        vals = [float(x) for x in line.split()[1:]]
t = {k: v / kj for k, v in zip(legends, vals)}
scale = 332.06 / 332.0637133
terms = {
    "Ebond": t["Bond"],
    "Eangle": t["Angle"],
    "Edihedral": t.get("Ryckaert-Bell.", 0.0) + t.get("Proper Dih.", 0.0),
    "Evdw": t["LJ-14"] + t["LJ (SR)"],
    "Ecoul": (t["Coulomb-14"] + t["Coulomb (SR)"]) * scale,
}
with open(f"{out}/{name}_ref.txt", "w") as f:
    f.write("# GROMACS %s terms, kcal/mol (gmx_d mdrun -rerun, cut-off 14 nm)\n" % name)
    for k, v in terms.items():
        f.write(f"{k} {v:.8f}\n")
    f.write("# raw [kJ/mol]: " + ", ".join(f"{k}={v*kj:.6f}" for k, v in t.items()) + "\n")
PY
  # residue names as our database calls them
  sed -e 's/HISE/HIS /; s/HISD/HID /; s/HISH/HIP /; s/CYS2/CYS /; s/LYSN/LYN /; s/ARGN/ARN /' \
      -e 's/ASPH/ASH /; s/GLUH/GLH /; s/NAC /AME /' ${name}_min_gmx.pdb > "$out/${name}_min.pdb"
  cp $name.top "$out/${name}.top"
}

run dipeptide dipeptide.pdb 3
run pept13 pept13.pdb 0
run il2capped il2capped.pdb 3
