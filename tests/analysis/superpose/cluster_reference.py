#!/usr/bin/python3
"""Clustering fixture and its reference: a trajectory of ACE-(ALA)5-AME in three well-separated
conformations, clustered by GROMACS (gmx cluster -method gromos), not by the engine's code.

Usage: cluster_reference.py STRUCTURE.pdb OUTDIR

STRUCTURE.pdb is the peptide as a run writes it (atoms in trajectory order). The conformations:
A, the structure itself; B, residues 4 to 6 turned by 60 degrees about an axis through the CA
of residue 3; C, residues 0 to 2 turned by -70 degrees about another axis through that CA. The
frames visit them in the order of LABELS; every frame is its conformation with Gaussian noise
on every atom (a spread drawn per frame from 0.15 to 0.3 A, none for the first frame of each
conformation), then
turned and moved as a rigid body, so that only a fit brings them together. A noisy copy is drawn
again until it lies within 0.85 cut-offs of its conformation. The seed is the first from 1 on
for which the clustering finds the three conformations, every step of it has a single frame
with the most neighbours (no tie for either program to break), and the conformations lie more
than three cut-offs apart.

Writes OUTDIR/movie1.xyz (the trajectory in the documented layout: a 36-byte header whose
last 4 bytes are the atom count, frames of 39 eight-byte slots, slot 0 the step as int64,
slot 2 the temperature, then 3 n float32 coordinates; frame k at step 1000 k) and
OUTDIR/gmx_cluster.txt: the cut-off, then "frame K cluster C" for every frame (GROMACS's
cluster numbers, -clid) and "cluster C size N" for every cluster (its log). gmx cluster fits
and measures on the atoms named CA (an index group), RMSD cut-off CUTOFF A.
"""
import os
import re
import subprocess
import sys
import tempfile
import warnings

import numpy as np

warnings.filterwarnings("ignore")
import MDAnalysis as mda  # noqa: E402
from MDAnalysis.analysis.rms import rmsd  # noqa: E402
from MDAnalysis.coordinates.memory import MemoryReader  # noqa: E402

LABELS = "AAAAABBBBAAACCCCCCBBBAAAACCBBBBBAAAACC"
CUTOFF = 0.5  # A


def read_pdb(path):
    atoms = []
    for line in open(path):
        if line.startswith("ATOM") or line.startswith("HETATM"):
            atoms.append((int(line[22:26]), line[12:17].strip(), line[17:21].strip(),
                          [float(line[30:38]), float(line[38:46]), float(line[46:54])]))
    return atoms


def rotation(axis, deg):
    k = np.asarray(axis, float) / np.linalg.norm(axis)
    t = np.radians(deg)
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K


def conformations(atoms):
    x = np.array([a[3] for a in atoms])
    resid = np.array([a[0] for a in atoms])
    pivot = x[[i for i, a in enumerate(atoms) if a[0] == 3 and a[1] == "CA"][0]]
    b = x.copy()
    moved = resid >= 4
    b[moved] = (x[moved] - pivot) @ rotation([0.3, 1, 0.2], 100).T + pivot
    c = x.copy()
    moved = resid <= 2
    c[moved] = (x[moved] - pivot) @ rotation([1, -0.4, 0.6], -110).T + pivot
    return {"A": x, "B": b, "C": c}


def gromos(d, cutoff):
    """Cluster sizes and whether every step had a single best centre."""
    left = np.ones(len(d), bool)
    sizes, unique = [], True
    while left.any():
        counts = np.where(left, ((d < cutoff) & left[None, :]).sum(axis=1), -1)
        best = counts.max()
        unique = unique and (counts == best).sum() == 1
        centre = int(np.argmax(counts))
        members = left & (d[centre] < cutoff)
        sizes.append(int(members.sum()))
        left &= ~members
    return sizes, unique


def frames_for(seed, conf, ca):
    rng = np.random.default_rng(seed)
    seen, frames = set(), []
    for label in LABELS:
        x = conf[label]
        if label in seen:
            # Noisy copies stay well within the cut-off of their conformation, but two of them
            # may lie beyond it from each other.
            while True:
                x = conf[label] + rng.normal(0.0, rng.uniform(0.15, 0.3), x.shape)
                if rmsd(x[ca], conf[label][ca], superposition=True) < 0.85 * CUTOFF:
                    break
        seen.add(label)
        rot = rotation(rng.normal(size=3), rng.uniform(0, 360))
        frames.append(x @ rot.T + rng.uniform(-5, 5, 3))
    frames = np.array(frames)
    m = len(frames)
    d = np.zeros((m, m))
    for i in range(m):
        for k in range(i + 1, m):
            d[i, k] = d[k, i] = rmsd(frames[i][ca], frames[k][ca], superposition=True)
    return frames, d


def write_xyz(path, frames):
    n = frames.shape[1]
    with open(path, "wb") as f:
        f.write(b"zelko xyz file v1".ljust(32) + np.int32(n).tobytes())
        for k, x in enumerate(frames):
            slots = np.zeros(38)
            slots[1] = 300.0  # slot 2: temperature
            f.write(np.int64(1000 * k).tobytes() + slots.tobytes())
            f.write(x.astype("<f4").tobytes())


def run_gromacs(atoms, frames, ca):
    work = tempfile.mkdtemp()
    with open(os.path.join(work, "ref.gro"), "w") as g:
        g.write("cluster fixture\n%5d\n" % len(atoms))
        for i, (r, name, resname, _) in enumerate(atoms):
            x = frames[0][i] / 10.0
            g.write("%5d%-5s%5s%5d%8.3f%8.3f%8.3f\n" % (r, resname, name[:5], i + 1, *x))
        g.write("%10.5f%10.5f%10.5f\n" % (10, 10, 10))
    with open(os.path.join(work, "index.ndx"), "w") as f:
        f.write("[ CA ]\n" + " ".join(str(i + 1) for i in ca) + "\n")
    u = mda.Universe.empty(len(atoms), trajectory=True)
    u.load_new(frames.astype(np.float32), format=MemoryReader, dt=1.0)
    with mda.Writer(os.path.join(work, "traj.trr"), len(atoms)) as w:
        for ts in u.trajectory:
            w.write(u.atoms)
    subprocess.run(["gmx", "cluster", "-f", "traj.trr", "-s", "ref.gro", "-n", "index.ndx",
                    "-method", "gromos", "-cutoff", "%g" % (CUTOFF / 10.0), "-g", "cluster.log",
                    "-clid", "clid.xvg", "-o", "rmsd-clust.xpm", "-dist", "rmsd-dist.xvg"],
                   cwd=work, input="0\n0\n", text=True, check=True, capture_output=True)
    clid = {}
    for line in open(os.path.join(work, "clid.xvg")):
        if line[0] in "#@":
            continue
        t, c = line.split()
        clid[int(round(float(t)))] = int(c)
    sizes = {}
    for line in open(os.path.join(work, "cluster.log")):
        m = re.match(r"\s*(\d+)\s*\|\s*(\d+)\s", line)
        if m:
            sizes[int(m.group(1))] = int(m.group(2))
    return clid, sizes


def main():
    structure, outdir = sys.argv[1], sys.argv[2]
    atoms = read_pdb(structure)
    ca = [i for i, a in enumerate(atoms) if a[1] == "CA"]
    conf = conformations(atoms)
    for seed in range(1, 100):
        frames, d = frames_for(seed, conf, ca)
        labels = np.array(list(LABELS))
        apart = d[labels[:, None] != labels[None, :]].min()
        within = d[labels[:, None] == labels[None, :]].max()
        sizes, unique = gromos(d, CUTOFF)
        if unique and apart > 3 * CUTOFF and len(sizes) == 3:
            break
    write_xyz(os.path.join(outdir, "movie1.xyz"), frames)
    clid, gsizes = run_gromacs(atoms, frames, ca)
    with open(os.path.join(outdir, "gmx_cluster.txt"), "w") as out:
        out.write("# gmx cluster -method gromos -cutoff %g nm on the atoms named CA; seed %d; "
                  "conformations %.3f A apart at least, frames of one within %.3f A\n"
                  % (CUTOFF / 10.0, seed, apart, within))
        out.write("cutoff %g\n" % CUTOFF)
        for k in sorted(clid):
            out.write("frame %d cluster %d\n" % (k, clid[k]))
        for c in sorted(gsizes):
            out.write("cluster %d size %d\n" % (c, gsizes[c]))


main()
