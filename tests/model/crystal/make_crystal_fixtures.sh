#!/bin/sh
# Cuts the crystal-structure fixtures of this folder from real Protein Data Bank entries that
# Debian ships in python-biopython-doc (Tests/PDB):
#   1a7g_cut.pdb  entry 1A7G (E2 DNA-binding domain of human papillomavirus, X-ray, hexagonal
#                 cell P 61 2 2, alpha beta gamma 90 90 120), from 1A7G.cif.gz: residues
#                 355-372 of chain E (the chain's end, with OXT), both sulfate ions (SO4) and
#                 the first eight waters, all given by their oxygen, as HETATM records.
#   2xhe_gap.pdb  entry 2XHE (Unc18, X-ray, hexagonal cell P 65 2 2), from 2XHE.pdb.gz: residues
#                 186-192 and 210-215 of chain B, between which the entry has no residues
#                 (a real gap of 15 A in one chain), and the two waters of chain B.
# The atom records are copied unchanged (1A7G written from its mmCIF atom table in the fixed
# columns of a PDB file).
# Usage: sh make_crystal_fixtures.sh [folder of the entries]
set -e
src=${1:-/usr/share/doc/python-biopython-doc/Tests/PDB}
here=$(dirname "$0")
python3 - "$src" "$here" <<'PY'
import gzip, shlex, sys
src, here = sys.argv[1], sys.argv[2]

def cif_atoms(path):
    cell, cols, atoms, group = {}, [], [], ''
    for l in gzip.open(path, 'rt').read().splitlines():
        if l.startswith('_cell.'):
            k, v = l.split()[:2]
            cell[k[6:]] = v
        if l.startswith('_symmetry.space_group_name_H-M'):
            group = shlex.split(l)[1]
        if l.startswith('_atom_site.'):
            cols.append(l.strip()[11:])
        if l.startswith(('ATOM', 'HETATM')):
            atoms.append(dict(zip(cols, shlex.split(l))))
    return cell, group, atoms

def pdb_line(a, serial):
    name, element = a['auth_atom_id'], a['type_symbol']
    name = name.ljust(4) if len(name) == 4 or len(element) == 2 else ' ' + name.ljust(3)
    return '%-6s%5d %s%1s%-3s %1s%4s%1s   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n' % (
        a['group_PDB'], serial, name, '' if a['label_alt_id'] == '.' else a['label_alt_id'],
        a['auth_comp_id'], a['auth_asym_id'], a['auth_seq_id'],
        '' if a['pdbx_PDB_ins_code'] == '?' else a['pdbx_PDB_ins_code'],
        float(a['Cartn_x']), float(a['Cartn_y']), float(a['Cartn_z']),
        float(a['occupancy']), float(a['B_iso_or_equiv']), element)

cell, group, atoms = cif_atoms(src + '/1A7G.cif.gz')
waters = sorted({int(a['auth_seq_id']) for a in atoms if a['auth_comp_id'] == 'HOH'})[:8]
with open(here + '/1a7g_cut.pdb', 'w') as out:
    out.write('REMARK   1 CUT FROM PDB ENTRY 1A7G (PYTHON-BIOPYTHON-DOC TESTS/PDB/1A7G.CIF.GZ)\n')
    out.write('CRYST1%9.3f%9.3f%9.3f%7.2f%7.2f%7.2f %-11s\n' % tuple(
        [float(cell[k]) for k in ('length_a', 'length_b', 'length_c', 'angle_alpha',
                                  'angle_beta', 'angle_gamma')] + [group]))
    for i, a in enumerate(atoms, 1):
        n = int(a['auth_seq_id'])
        if (a['group_PDB'] == 'ATOM' and n >= 355) or a['auth_comp_id'] == 'SO4' or \
                (a['auth_comp_id'] == 'HOH' and n in waters):
            out.write(pdb_line(a, i))
            if a['auth_atom_id'] == 'OXT':
                out.write('TER     %3d      %3s %s %3d\n' % (i + 1, a['auth_comp_id'],
                                                            a['auth_asym_id'], n))
    out.write('END\n')

lines = gzip.open(src + '/2XHE.pdb.gz', 'rt').read().splitlines(True)
with open(here + '/2xhe_gap.pdb', 'w') as out:
    out.write('REMARK   1 CUT FROM PDB ENTRY 2XHE (PYTHON-BIOPYTHON-DOC TESTS/PDB/2XHE.PDB.GZ)\n')
    for l in lines:
        chain, number = l[21:22], l[22:26]
        if l.startswith('CRYST1'):
            out.write(l)
        elif l.startswith('ATOM') and chain == 'B' and (186 <= int(number) <= 192 or
                                                        210 <= int(number) <= 215):
            out.write(l)
        elif l.startswith('HETATM') and chain == 'B':
            out.write(l)
    out.write('END\n')
PY
