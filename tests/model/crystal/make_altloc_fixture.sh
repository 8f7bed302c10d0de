#!/bin/bash
# The fixture of a crystal structure with alternate locations, and GROMACS's energy terms of it
# reduced to the first locations.
#   make_altloc_fixture.sh OUTDIR [folder of the entries]
# Source: Protein Data Bank entry 3JQH (X-ray, 23 residues of chain A), from 3JQH.cif.gz of
# Debian's python-biopython-doc (Tests/PDB). Its atom table holds alternate locations: residue
# 1 as PRO (A) and SER (B), residue 15 as ARG (A), GLN (B) and GLU (C), and two locations of
# side-chain atoms of residues 3 (LYS) and 11 (GLN).
# Writes to OUTDIR:
#   3jqh_altloc.pdb      the protein (ATOM records) reduced to the first location of each atom
#                        (blank or the first letter met; records of another residue at the same
#                        place left out), with the hydrogens and the C-terminal oxygens that
#                        gmx pdb2gmx adds (OPLS-AA, charged termini, -ignh), as pdb2gmx writes
#                        it; then the entry's records of the other locations are put back after
#                        their residue's records, and the first-location records carry their
#                        letters of the entry again.
#   3jqh_altloc_ref.txt  GROMACS's terms (gmx_d mdrun -rerun, double precision, cut-off 14 nm
#                        in a 30 nm box, no modifiers) of the file that pdb2gmx wrote, mapped to
#                        ours in kcal/mol as in tests/energy/gmx/make_reference.sh.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../../..")
out=$(realpath "${1:-.}")
src=${2:-/usr/share/doc/python-biopython-doc/Tests/PDB}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
kj=4.184

# mdrun needs the preload library of ../shared/tools/gmx-rdtscp on machines that hide the
# rdtscp flag ($GMX_SHIM names a built library; otherwise it is built here when found).
shim=${GMX_SHIM:-}
if [ -z "$shim" ]; then
  for d in "$root/../shared/tools/gmx-rdtscp" "$root/../../shared/tools/gmx-rdtscp"; do
    if [ -f "$d/build.sh" ]; then sh "$d/build.sh" "$work/shim.so" > /dev/null; shim=$work/shim.so; break; fi
  done
fi

# The entry's protein atoms in PDB columns: the first location of each atom with a blank
# location (first.pdb, for pdb2gmx), the records of the other locations (others.pdb), and the
# letters of the first locations that have one (letters.txt).
python3 - "$src/3JQH.cif.gz" <<'PY'
import gzip, shlex, sys
cols, atoms = [], []
for l in gzip.open(sys.argv[1], 'rt').read().splitlines():
    if l.startswith('_atom_site.'):
        cols.append(l.strip()[11:])
    if l.startswith('ATOM'):
        atoms.append(dict(zip(cols, shlex.split(l))))

def pdb_line(a, alt):
    name, element = a['auth_atom_id'], a['type_symbol']
    name = name.ljust(4) if len(name) == 4 or len(element) == 2 else ' ' + name.ljust(3)
    return 'ATOM  %5d %s%1s%-3s %1s%4s    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n' % (
        int(a['id']), name, alt, a['auth_comp_id'], a['auth_asym_id'], a['auth_seq_id'],
        float(a['Cartn_x']), float(a['Cartn_y']), float(a['Cartn_z']), float(a['occupancy']),
        float(a['B_iso_or_equiv']), element)

first, others, letters = open('first.pdb', 'w'), open('others.pdb', 'w'), open('letters.txt', 'w')
resname, seen = {}, set()
for a in atoms:
    alt = '' if a['label_alt_id'] == '.' else a['label_alt_id']
    res = (a['auth_asym_id'], a['auth_seq_id'])
    resname.setdefault(res, a['auth_comp_id'])
    key = res + (a['auth_atom_id'],)
    if alt and (key in seen or resname[res] != a['auth_comp_id']):
        others.write(pdb_line(a, alt))
        continue
    seen.add(key)
    first.write(pdb_line(a, ''))
    if alt:
        letters.write('%s %s %s\n' % (a['auth_seq_id'], a['auth_atom_id'], alt))
first.write('END\n')
PY

printf "0\n0\n" | gmx -quiet pdb2gmx -f first.pdb -o gmx.pdb -p topol.top -ff oplsaa -water tip3p \
    -ignh -ter > pdb2gmx.log 2>&1
gmx -quiet editconf -f gmx.pdb -o box.gro -box 30 30 30 -noc > /dev/null 2>&1
cat > rerun.mdp <<MDP
integrator = md
nsteps = 0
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
# The rerun reads the positions of the PDB file itself (three decimals, as zelko reads them),
# given the box.
{ echo "CRYST1  300.000  300.000  300.000  90.00  90.00  90.00 P 1           1"; grep -v '^CRYST1' gmx.pdb; } > rerun.pdb
gmx_d -quiet grompp -f rerun.mdp -c box.gro -p topol.top -o rr.tpr -maxwarn 2 > grompp.log 2>&1
LD_PRELOAD=$shim gmx_d -quiet mdrun -s rr.tpr -rerun rerun.pdb -deffnm rr -nt 1 > mdrun.log 2>&1
printf "Bond\nAngle\nRyckaert-Bell.\nProper-Dih.\nLJ-14\nCoulomb-14\nLJ-(SR)\nCoulomb-(SR)\nPotential\n\n" |
    gmx_d -quiet energy -f rr.edr -o rr.xvg -dp > energy.log 2>&1

python3 - gmx.pdb rr.xvg "$kj" "$out" <<'PY'
import sys
gmx, xvg, kj, out = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
letters = {}
for l in open('letters.txt'):
    res, name, alt = l.split()
    letters[(int(res), name)] = alt
others = {}
for l in open('others.pdb'):
    others.setdefault(int(l[22:26]), []).append(l)
records = [l for l in open(gmx) if l.startswith('ATOM')]
text = ['REMARK   1 CUT FROM PDB ENTRY 3JQH (PYTHON-BIOPYTHON-DOC TESTS/PDB/3JQH.CIF.GZ): FIRST\n',
        'REMARK   1 LOCATIONS WITH THE HYDROGENS OF GMX PDB2GMX, THEN THE OTHER LOCATIONS\n']
for i, l in enumerate(records):
    res, name = int(l[22:26]), l[12:16].strip()
    if (res, name) in letters:
        l = l[:16] + letters[(res, name)] + l[17:]
    text.append(l)
    if i + 1 == len(records) or int(records[i + 1][22:26]) != res:
        text.extend(others.get(res, []))
text.append('END\n')
open(out + '/3jqh_altloc.pdb', 'w').write(''.join(text))

legends, vals = [], None
for line in open(xvg):
    if line.startswith('@ s') and 'legend' in line:
        legends.append(line.split('"')[1])
    elif not line.startswith(('#', '@')) and line.strip():
        vals = [float(x) for x in line.split()[1:]]
t = {k: v / kj for k, v in zip(legends, vals)}
scale = 332.06 / 332.0637133
terms = {
    'Ebond': t['Bond'],
    'Eangle': t['Angle'],
    'Edihedral': t.get('Ryckaert-Bell.', 0.0) + t.get('Proper Dih.', 0.0),
    'Evdw': t['LJ-14'] + t['LJ (SR)'],
    'Ecoul': (t['Coulomb-14'] + t['Coulomb (SR)']) * scale,
}
with open(out + '/3jqh_altloc_ref.txt', 'w') as f:
    f.write('# GROMACS 3jqh_altloc terms of the first locations, kcal/mol '
            '(gmx_d mdrun -rerun, cut-off 14 nm)\n')
    for k, v in terms.items():
        f.write(f'{k} {v:.8f}\n')
    f.write('# raw [kJ/mol]: ' + ', '.join(f'{k}={v*kj:.6f}' for k, v in t.items()) + '\n')
PY
