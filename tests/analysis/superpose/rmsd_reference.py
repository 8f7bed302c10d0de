#!/usr/bin/python3
"""Reference RMSD values for the superposition commands, computed with MDAnalysis (Debian
python3-mdanalysis, MDAnalysis.analysis.rms.rmsd with superposition), not with the engine's code.

Usage: rmsd_reference.py STRUCTURE.pdb TRAJECTORY.xyz OUTDIR

STRUCTURE.pdb names the atoms in trajectory order (the structure a run writes) and is also the
reference of the fits. The trajectory is read here from its documented layout: a 36-byte header
whose last 4 bytes are the atom count n (int32), then frames of 39 eight-byte slots (slot 0 the
step as int64) followed by 3 n float32 coordinates.

Writes OUTDIR/partial.pdb, the reference without the hydrogens of residues 2 and 3 and without
the CA of residue 4, and OUTDIR/rmsd_mdanalysis.txt with lines "CASE STEP RMSD" for the cases:
  ca          atoms named CA, reference STRUCTURE.pdb, every frame
  all_2_4_s3  all atoms of residues 2 to 4, every third frame
  partial_all all atoms that partial.pdb holds, every frame
  partial_ca  atoms named CA that partial.pdb holds, every frame
  step_ca     atoms named CA of frame k fitted on frame k - 1 (k = 1, 2, ...), the step of k
  rg          radius of gyration of all atoms, unweighted (numpy), every frame
and lines "ca_disp RESID MEAN SIGMA": over frames 2, 5, 8, ... fitted on the atoms named CA
(MDAnalysis.analysis.align.rotation_matrix), the mean and standard deviation of the distance of
residue RESID's CA from its reference position.
Atoms are paired by residue number and name, both read from the fixed PDB columns (the name
from columns 13 to 17, so that four-character names written one column late read whole).
"""
import os
import sys
import warnings

import numpy as np

warnings.filterwarnings("ignore")
from MDAnalysis.analysis.align import rotation_matrix  # noqa: E402
from MDAnalysis.analysis.rms import rmsd  # noqa: E402


def read_xyz(path):
    raw = open(path, "rb").read()
    n = int(np.frombuffer(raw[32:36], dtype="<i4")[0])
    size = 312 + 12 * n
    steps, coords = [], []
    for p in range(36, len(raw) - size + 1, size):
        steps.append(int(np.frombuffer(raw[p:p + 8], dtype="<i8")[0]))
        coords.append(np.frombuffer(raw[p + 312:p + size], dtype="<f4").reshape(n, 3))
    return steps, np.array(coords, dtype=np.float64)


def read_pdb(path):
    lines, atoms = [], []
    for line in open(path):
        if line.startswith("ATOM") or line.startswith("HETATM"):
            name, resid = line[12:17].strip(), int(line[22:26])
            xyz = [float(line[30:38]), float(line[38:46]), float(line[46:54])]
            atoms.append((resid, name, np.array(xyz)))
            lines.append(line)
    return lines, atoms


def fit_set(topology, reference, keep):
    """Indices into the trajectory and reference positions of the atoms `keep` accepts and the
    reference holds."""
    where = {(r, n): x for r, n, x in reference}
    idx, ref = [], []
    for i, (r, n, _) in enumerate(topology):
        if keep(r, n) and (r, n) in where:
            idx.append(i)
            ref.append(where[(r, n)])
    return np.array(idx), np.array(ref)


def main():
    structure, trajectory, outdir = sys.argv[1], sys.argv[2], sys.argv[3]
    steps, coords = read_xyz(trajectory)
    lines, topology = read_pdb(structure)
    if len(topology) != coords.shape[1]:
        sys.exit("atom counts differ")

    partial = os.path.join(outdir, "partial.pdb")
    with open(partial, "w") as f:
        for line, (r, n, _) in zip(lines, topology):
            if (r in (2, 3) and n.startswith("H")) or (r == 4 and n == "CA"):
                continue
            f.write(line)
        f.write("END\n")
    _, part = read_pdb(partial)

    ca = lambda r, n: n == "CA"  # noqa: E731
    everything = lambda r, n: True  # noqa: E731
    cases = [
        ("ca", topology, ca, 1),
        ("all_2_4_s3", topology, lambda r, n: 2 <= r <= 4, 3),
        ("partial_all", part, everything, 1),
        ("partial_ca", part, ca, 1),
    ]
    out = open(os.path.join(outdir, "rmsd_mdanalysis.txt"), "w")
    out.write("# case step rmsd[A]: MDAnalysis %s\n" % __import__("MDAnalysis").__version__)
    for name, reference, keep, stride in cases:
        idx, ref = fit_set(topology, reference, keep)
        for k in range(0, len(steps), stride):
            value = rmsd(coords[k][idx], ref, center=True, superposition=True)
            out.write("%s %d %.8f\n" % (name, steps[k], value))
    idx, _ = fit_set(topology, [(r, n, x) for r, n, x in topology], ca)
    for k in range(1, len(steps)):
        value = rmsd(coords[k][idx], coords[k - 1][idx], center=True, superposition=True)
        out.write("step_ca %d %.8f\n" % (steps[k], value))
    for k in range(len(steps)):
        x = coords[k]
        rg = np.sqrt(np.mean(np.sum((x - x.mean(axis=0)) ** 2, axis=1)))
        out.write("rg %d %.8f\n" % (steps[k], rg))
    idx, ref = fit_set(topology, [(r, n, x) for r, n, x in topology], ca)
    dist = []
    for k in range(2, len(steps), 3):
        mobile = coords[k][idx]
        rot, _ = rotation_matrix(mobile - mobile.mean(axis=0), ref - ref.mean(axis=0))
        fitted = (mobile - mobile.mean(axis=0)) @ rot.T + ref.mean(axis=0)
        dist.append(np.linalg.norm(fitted - ref, axis=1))
    dist = np.array(dist)
    for j, i in enumerate(idx):
        out.write("ca_disp %d %.8f %.8f\n" % (topology[i][0], dist[:, j].mean(), dist[:, j].std()))


main()
