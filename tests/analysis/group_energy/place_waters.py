#!/usr/bin/python3
"""Puts TIP3P waters around a peptide: reads the peptide's ATOM lines (a PDB file written by a
run), writes them in the standard PDB columns with chain identifier A, then N waters (OW, HW1, HW2 of residue SOL) on a
3.1 A lattice, each oxygen at least 2.9 A from every peptide atom and within 6 A of one,
the nearest lattice points first.

Usage: place_waters.py PEPTIDE.pdb N > OUT.pdb
"""
import math
import sys

import numpy as np


def main(path, n):
    atoms = [l for l in open(path) if l.startswith("ATOM")]
    xyz = np.array([[float(l[30:38]), float(l[38:46]), float(l[46:54])] for l in atoms])
    centre = xyz.mean(axis=0)
    points = []
    for i in range(-6, 7):
        for j in range(-6, 7):
            for k in range(-6, 7):
                p = centre + 3.1 * np.array([i, j, k])
                d = np.sqrt(((xyz - p) ** 2).sum(axis=1)).min()
                if 2.9 <= d <= 6.0:
                    points.append((d, i, j, k, p))
    points.sort(key=lambda t: (t[0], t[1], t[2], t[3]))
    out = []
    for serial, (l, p) in enumerate(zip(atoms, xyz), start=1):
        name = l[12:17].strip()
        field = name if len(name) == 4 else " " + name
        out.append("ATOM  %5d %-4s %-3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00" %
                   (serial, field, l[17:21].strip(), int(l[22:26]), p[0], p[1], p[2]))
    out.append("TER")
    a = 104.52 * math.pi / 180
    X, Y, Z = np.eye(3)
    serial = len(atoms)
    for w, (_, _, _, _, p) in enumerate(points[:n]):
        # four orientations in turn, so that the waters do not all point the same way
        u, v = [(X, Y), (Z, X), (Y, Z), (-X, -Z)][w % 4]
        h1 = p + 0.9572 * u
        h2 = p + 0.9572 * (math.cos(a) * u + math.sin(a) * v)
        for name, q in (("OW", p), ("HW1", h1), ("HW2", h2)):
            serial += 1
            out.append("ATOM  %5d  %-3s SOL  %4d    %8.3f%8.3f%8.3f  1.00  0.00" %
                       (serial, name, w + 1, q[0], q[1], q[2]))
        out.append("TER")
    out.append("END")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
