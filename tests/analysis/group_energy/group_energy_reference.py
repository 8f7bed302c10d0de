#!/usr/bin/python3
"""Reference group-group energies for "energy_protein_group": the Coulomb and Lennard-Jones
energy between the peptide and the waters of every frame of a trajectory, computed here from
the OPLS-AA files of GROMACS (Debian package gromacs-data), not from the engine's force-field
file or code.

Usage: group_energy_reference.py STRUCTURE.pdb TRAJECTORY.xyz > reference.txt

STRUCTURE.pdb names the atoms in the order of the trajectory (a PDB file written by the run,
e.g. structure_initial.pdb); its coordinates must equal those of the first frame to PDB
precision, which checks the order. Parameters: residue atom types and charges from
aminoacids.rtp (the C-terminal N-methylamide "AME" is GROMACS' "NAC"), sigma and epsilon from
ffnonbonded.itp, the TIP3P charges from tip3p.itp. Every peptide-water atom pair counts (no
cut-off, no box), with Coulomb 332.06 qi qj / r (the engine's unit constant) and
4 eps_ij ((s_ij/r)^12 - (s_ij/r)^6), eps_ij = sqrt(eps_i eps_j), s_ij = sqrt(s_i s_j).
Prints one line per frame: step, Ecoul, Evdw, Ecoul + Evdw (kcal/mol).
"""
import re
import sys

import numpy as np

FF = "/usr/share/gromacs/top/oplsaa.ff"
COULOMB = 332.06
KJ = 4.184
GROMACS_NAME = {"AME": "NAC"}


def read_rtp(path):
    """Residue -> atom name -> (type, charge)."""
    res, section, out = None, None, {}
    for line in open(path):
        line = line.split(";")[0].strip()
        if not line:
            continue
        m = re.match(r"\[\s*(\S+)\s*\]", line)
        if m:
            if section is None or m.group(1) not in ("atoms", "bonds", "impropers", "dihedrals",
                                                     "exclusions", "cmap", "bondedtypes"):
                res = m.group(1)
                out.setdefault(res, {})
            section = m.group(1)
            continue
        if section == "atoms" and res is not None:
            w = line.split()
            out[res][w[0]] = (w[1], float(w[2]))
    return out


def section_rows(path, section, width):
    """The words of the lines of a [ section ] of an .itp file that have `width` words or more."""
    on = False
    for line in open(path):
        line = line.split(";")[0].strip()
        if line.startswith("["):
            on = line.strip("[] ") == section
            continue
        w = line.split()
        if on and len(w) >= width:
            yield w


def read_atomtypes(path):
    """Type -> (sigma [A], epsilon [kcal/mol])."""
    return {w[0]: (10.0 * float(w[6]), float(w[7]) / KJ)
            for w in section_rows(path, "atomtypes", 8)}


def read_tip3p(path):
    """Atom name -> (type, charge)."""
    return {w[4]: (w[1], float(w[6])) for w in section_rows(path, "atoms", 7)}


def read_structure(path):
    atoms = []
    for l in open(path):
        if l.startswith("ATOM"):
            atoms.append((l[12:17].strip(), l[17:21].strip(),
                          [float(l[30:38]), float(l[38:46]), float(l[46:54])]))
    return atoms


def read_xyz(path):
    raw = open(path, "rb").read()
    n = int(np.frombuffer(raw[32:36], dtype="<i4")[0])
    frame = np.dtype([("step", "<i8"), ("values", "<f8", 38), ("x", "<f4", (n, 3))])
    count = (len(raw) - 36) // frame.itemsize
    return np.frombuffer(raw[36:36 + count * frame.itemsize], dtype=frame)


def main(structure, trajectory):
    rtp = read_rtp(FF + "/aminoacids.rtp")
    types = read_atomtypes(FF + "/ffnonbonded.itp")
    tip3p = read_tip3p(FF + "/tip3p.itp")
    atoms = read_structure(structure)
    frames = read_xyz(trajectory)
    if frames["x"].shape[1] != len(atoms):
        sys.exit("the structure has %d atoms, the trajectory %d" %
                 (len(atoms), frames["x"].shape[1]))
    if np.abs(frames["x"][0] - np.array([a[2] for a in atoms])).max() > 1.1e-3:
        sys.exit("the structure is not in the order of the trajectory")

    q, sig, eps, water = [], [], [], []
    for name, resname, _ in atoms:
        if resname == "SOL":
            # our water names O, HO1, HO2 are GROMACS' OW, HW1, HW2
            t, c = tip3p["OW" if name.startswith("O") else "HW1"]
            water.append(True)
        else:
            t, c = rtp[GROMACS_NAME.get(resname, resname)][name]
            water.append(False)
        q.append(c)
        sig.append(types[t][0])
        eps.append(types[t][1])
    q, sig, eps, water = map(np.array, (q, sig, eps, water))
    P, W = ~water, water

    print("# step  Ecoul  Evdw  Ecoul+Evdw  (peptide-water, kcal/mol)")
    for f in frames:
        x = f["x"].astype(np.float64)
        d = x[P][:, None, :] - x[W][None, :, :]
        r = np.sqrt((d * d).sum(axis=2))
        ecoul = COULOMB * (q[P][:, None] * q[W][None, :] / r).sum()
        s = np.sqrt(sig[P][:, None] * sig[W][None, :])
        e = np.sqrt(eps[P][:, None] * eps[W][None, :])
        sr6 = (s / r) ** 6
        evdw = (4 * e * (sr6 * sr6 - sr6)).sum()
        print("%d %.8f %.8f %.8f" % (f["step"], ecoul, evdw, ecoul + evdw))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
