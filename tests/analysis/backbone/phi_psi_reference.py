#!/usr/bin/python3
"""Reference backbone dihedrals for the dihedral analyses: phi and psi of every residue that has
both, in every frame of a trajectory, measured with MDAnalysis (Debian python3-mdanalysis), not
with the engine's code.

Usage: phi_psi_reference.py STRUCTURE.pdb TRAJECTORY.xyz > phi_psi.txt

STRUCTURE.pdb names the atoms in trajectory order (the structure a run writes). The trajectory
is read here from its documented layout: a 36-byte header whose last 4 bytes are the atom count
n (int32), then frames of 39 eight-byte slots (slot 0 the step as int64) followed by 3 n float32
coordinates. MDAnalysis selects the backbone atoms of phi (C of the previous residue, N, CA, C)
and psi (N, CA, C, N of the next residue) by name and measures the dihedrals.

Prints a header line naming the columns, then one line per frame: the step, then phi and psi of
every residue that has both, in degrees within [0, 360).
"""
import sys
import warnings

import numpy as np

warnings.filterwarnings("ignore")
import MDAnalysis as mda  # noqa: E402
from MDAnalysis.coordinates.memory import MemoryReader  # noqa: E402
from MDAnalysis.lib.distances import calc_dihedrals  # noqa: E402


def read_xyz(path):
    raw = open(path, "rb").read()
    n = int(np.frombuffer(raw[32:36], dtype="<i4")[0])
    size = 312 + 12 * n
    steps, coords = [], []
    for p in range(36, len(raw) - size + 1, size):
        steps.append(int(np.frombuffer(raw[p:p + 8], dtype="<i8")[0]))
        coords.append(np.frombuffer(raw[p + 312:p + size], dtype="<f4").reshape(n, 3))
    return steps, np.array(coords)


def main():
    structure, trajectory = sys.argv[1], sys.argv[2]
    steps, coords = read_xyz(trajectory)
    u = mda.Universe(structure)
    if len(u.atoms) != coords.shape[1]:
        sys.exit("atom counts differ: %d in %s, %d in %s" % (len(u.atoms), structure,
                                                              coords.shape[1], trajectory))
    # The first frame must be the structure (to PDB precision): the same atoms in the same order.
    if np.max(np.abs(u.atoms.positions - coords[0])) > 1e-3:
        sys.exit("the first frame is not the structure")
    u.load_new(coords.astype(np.float32), format=MemoryReader)
    columns, groups = [], []
    for r in u.residues:
        phi, psi = r.phi_selection(), r.psi_selection()
        if phi is None or psi is None:
            continue
        columns += ["phi_%s%d" % (r.resname, r.resid), "psi_%s%d" % (r.resname, r.resid)]
        groups += [phi, psi]
    print("step " + " ".join(columns))
    for k, ts in enumerate(u.trajectory):
        values = []
        for g in groups:
            p = g.positions.astype(np.float64)
            a = np.degrees(calc_dihedrals(p[0], p[1], p[2], p[3]))
            values.append(a % 360.0)
        print("%d " % steps[k] + " ".join("%.6f" % v for v in values))


main()
