#!/bin/bash
# Reference topologies of capped peptides from GROMACS's pdb2gmx (Debian packages gromacs and
# gromacs-data, OPLS-AA), for comparison with the atoms and exclusion codes that start-up builds.
#   make_topology_reference.sh OUTDIR
# For each peptide writes
#   OUTDIR/<name>.pdb      the structure with pdb2gmx's hydrogens, residues renamed to ours
#   OUTDIR/<name>_top.txt  one line per atom:
#       atom NR RESNR RESNAME NAME OPLSTYPE BONDTYPE CHARGE MASS SIGMA[A] EPSILON[kcal/mol]
#     (charge and mass as the topology gives them, sigma and epsilon of the atom type), and one
#     line per atom pair that is not an ordinary non-bonded pair:
#       pair I J CODE    2 = bonded, 3 = two bonds apart, 4 = 1-4 pair of [ pairs ],
#                        0 = excluded (within three bonds) without a 1-4 pair
# Peptides (from the pymol-data package):
#   pept_capped: pept.pdb with residue 1 cut to an acetyl and residue 13 to a methylamide
#                (ACE CYS ALA TRP HIS LEU GLY GLU LEU VAL TRP CYS NAC, with the disulfide 2-12)
#   il2_capped:  il2.pdb residues 4-43 capped the same way (SER THR LYS GLN LEU GLU HIS ASP MET
#                ILE ASN GLY TYR PRO ARG PHE ...)
set -euo pipefail
out=$(realpath "${1:-.}")
demo=/usr/share/pymol/data/demo
ff=/usr/share/gromacs/top/oplsaa.ff
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# cap FILE FIRST LAST: residue FIRST becomes ACE (CA, C, O), LAST becomes NAC (N, CA), the
# residues between are kept without their hydrogens.
cap() {
  awk -v first="$2" -v last="$3" '
    $1!="ATOM" { next }
    { name=substr($0,13,4); gsub(/ /,"",name); rn=substr($0,18,3); num=substr($0,23,4)+0
      alt=substr($0,17,1); if (alt!=" " && alt!="A") next; xyz=substr($0,31,24)
      if (name ~ /^[0-9]*H/) next }   # pdb2gmx -ignh places its own hydrogens
    num==first && (name=="CA"||name=="C"||name=="O") {
      if (name=="CA") name="CH3"; printf "ATOM  %5d  %-3s ACE E%4d    %s\n", ++k, name, num, xyz }
    num>first && num<last { printf "ATOM  %5d  %-3s %s E%4d    %s\n", ++k, name, rn, num, xyz }
    num==last && (name=="N"||name=="CA") {
      if (name=="CA") name="CH3"; printf "ATOM  %5d  %-3s NAC E%4d    %s\n", ++k, name, num, xyz }
    END { print "END" }' "$1"
}

run() {
  local name=$1
  # both chain ends are caps: no terminus groups
  printf "3\n3\n" | gmx -quiet pdb2gmx -f $name.in.pdb -o $name.gro -p $name.top -ff oplsaa \
      -water tip3p -ignh -ter > $name.pdb2gmx.log 2>&1
  gmx -quiet editconf -f $name.gro -o $name.out.pdb > /dev/null 2>&1
  # residue names as our database calls them, from the building block pdb2gmx chose (its
  # output keeps the input name, HIS for any of HISD, HISE and HISH)
  python3 - "$name.top" "$name.out.pdb" > "$out/$name.pdb" <<'PY'
import sys
ours = {"HISE": "HIS", "HISD": "HID", "HISH": "HIP", "CYS2": "CYS", "LYSH": "LYS", "LYSN": "LYN",
        "ARGN": "ARN", "ASPH": "ASH", "GLUH": "GLH", "NAC": "AME"}
rtp = {}
for line in open(sys.argv[1]):
    w = line.split()
    if line.startswith("; residue") and len(w) >= 6 and w[4] == "rtp":
        rtp[int(w[2])] = ours.get(w[5], w[5])
for line in open(sys.argv[2]):
    if line.startswith("ATOM"):
        line = line[:17] + "%-4s" % rtp[int(line[22:26])] + line[21:]
    if line.startswith(("ATOM", "TER", "END")):
        sys.stdout.write(line)
PY
  python3 - "$name.top" "$ff/ffnonbonded.itp" > "$out/${name}_top.txt" <<'PY'
import sys
from collections import defaultdict
top, nonbonded = sys.argv[1], sys.argv[2]
types = {}
for line in open(nonbonded):
    w = line.split(";")[0].split()
    if len(w) >= 8 and w[0].startswith("opls_"):
        # name bond_type atomic-number mass charge ptype sigma[nm] epsilon[kJ/mol]
        types[w[0]] = (w[1], float(w[6]) * 10.0, float(w[7]) / 4.184)
section, atoms, bonds, pairs = None, [], [], set()
for line in open(top):
    s = line.split(";")[0].strip()
    if not s:
        continue
    if s.startswith("["):
        section = s.strip("[] ")
        continue
    w = s.split()
    if section == "atoms":
        atoms.append((int(w[0]), w[1], int(w[2]), w[3], w[4], float(w[6]), float(w[7])))
    elif section == "bonds":
        bonds.append((int(w[0]), int(w[1])))
    elif section == "pairs":
        i, j = sorted((int(w[0]), int(w[1])))
        pairs.add((i, j))
print("# gmx pdb2gmx -ff oplsaa -ter (None at both capped ends)")
for nr, t, resnr, resname, name, q, m in atoms:
    bt, sig, eps = types[t]
    print(f"atom {nr} {resnr} {resname} {name} {t} {bt} {q:.6f} {m:.5f} {sig:.6f} {eps:.6f}")
nb = defaultdict(set)
for i, j in bonds:
    nb[i].add(j)
    nb[j].add(i)
codes = {}
for i, _, *rest in atoms:
    # breadth-first to three bonds; the shortest path gives the code
    dist, front = {i: 0}, [i]
    for d in (1, 2, 3):
        front = [k for f in front for k in nb[f] if k not in dist]
        for k in front:
            dist.setdefault(k, d)
    for k, d in dist.items():
        if k > i and d > 0:
            codes[(i, k)] = {1: 2, 2: 3, 3: 4 if (i, k) in pairs else 0}[d]
for (i, j) in sorted(pairs):
    if codes.get((i, j)) != 4:
        sys.exit(f"[ pairs ] entry {i} {j} is not three bonds apart")
for (i, j), c in sorted(codes.items()):
    print(f"pair {i} {j} {c}")
PY
}

cap $demo/pept.pdb 1 13 > pept_capped.in.pdb
cap $demo/il2.pdb 4 43 > il2_capped.in.pdb
for name in pept_capped il2_capped; do run $name; done
