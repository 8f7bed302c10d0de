#!/usr/bin/python3
"""Reference distributions for "Gkr" on a box of TIP3P water, computed apart from the engine:
the oxygen-oxygen radial distribution function with MDAnalysis (Debian python3-mdanalysis,
InterRDF), and the dipole-dipole cosine sums with numpy.

Usage: gkr_reference.py BOX.pdb TRAJECTORY.xyz WIDTH > gkr.txt

BOX.pdb is the structure of the run (its CRYST1 record gives the box; waters O, H, H in order).
The trajectory is read from its documented layout: a 36-byte header whose last 4 bytes are the
atom count n (int32), then frames of 39 eight-byte slots (slot 0 the step as int64, slot 4 the
volume, slots 5-7 the half box edges) followed by 3 n float32 coordinates.

Frames: those after the first tenth (from floor(0.1 N) on). Shells of WIDTH from 0 to the half
box edge in x of BOX.pdb, floor(half edge / WIDTH) of them; the last one is not printed.
- g_mda: InterRDF of the oxygens with themselves (exclusion_block (1, 1) leaves out the self
  pairs), which normalises by the pair density M (M - 1) / <V>; the engine's definition uses
  M^2 / <V> (density M/V around every molecule), so g_mda is multiplied by (M - 1)/M.
- Gkr, cos_av, g_numpy: every pair of molecules at the minimum-image distance of their oxygens
  (the last shell also takes larger distances), the cosine of their dipoles sum(q r) with the
  TIP3P charges O -0.834 e, H +0.417 e; count and cosine sum per shell normalised by
  2 / (M frames); Gkr the running sum of the normalised cosine sums, cos_av the cosine sum over
  the count, g_numpy the count over the shell volume times M / <V>.
Prints "r g_mda Gkr cos_av g_numpy" per shell, and the dipole moment of the first water of the
last frame in Debye (e A to Debye: 4.802813198) on a line starting with '#'.
"""
import sys
import warnings

import numpy as np

warnings.filterwarnings("ignore")
import MDAnalysis as mda  # noqa: E402
from MDAnalysis.analysis.rdf import InterRDF  # noqa: E402
from MDAnalysis.coordinates.memory import MemoryReader  # noqa: E402

CHARGES = np.array([-0.834, 0.417, 0.417])


def read_xyz(path):
    raw = open(path, "rb").read()
    n = int(np.frombuffer(raw[32:36], dtype="<i4")[0])
    size = 312 + 12 * n
    frames = []
    for p in range(36, len(raw) - size + 1, size):
        slots = np.frombuffer(raw[p + 8:p + 312], dtype="<f8")
        x = np.frombuffer(raw[p + 312:p + size], dtype="<f4").reshape(n, 3)
        frames.append((slots[3], slots[4:7].copy(), x))  # volume, half edges, positions
    return frames


def main():
    structure, trajectory, dr = sys.argv[1], sys.argv[2], float(sys.argv[3])
    frames = read_xyz(trajectory)
    first = int(0.1 * len(frames))
    frames = frames[first:]
    u = mda.Universe(structure)
    hx = u.dimensions[0] / 2.0
    nbins = int(np.floor(hx / dr + 1e-9))
    M = len(u.atoms) // 3
    nf = len(frames)
    coords = np.array([x for _, _, x in frames], dtype=np.float32)
    dims = np.array([[2 * h[0], 2 * h[1], 2 * h[2], 90.0, 90.0, 90.0] for _, h, _ in frames])
    u.load_new(coords, format=MemoryReader, dimensions=dims)
    oxygens = u.atoms[::3]
    rdf = InterRDF(oxygens, oxygens, nbins=nbins, range=(0.0, nbins * dr),
                   exclusion_block=(1, 1)).run()
    g_mda = rdf.results.rdf * (M - 1) / M

    count = np.zeros(nbins)
    cos_sum = np.zeros(nbins)
    volume = 0.0
    for V, h, x in frames:
        volume += V
        x = x.astype(np.float64).reshape(M, 3, 3)
        centre = x[:, 0, :]
        dipole = np.einsum("k,mkc->mc", CHARGES, x)
        i, j = np.triu_indices(M, 1)
        d = centre[i] - centre[j]
        d -= 2 * h * np.round(d / (2 * h))
        r = np.sqrt((d * d).sum(axis=1))
        c = (dipole[i] * dipole[j]).sum(axis=1)
        c /= np.sqrt((dipole[i] ** 2).sum(axis=1) * (dipole[j] ** 2).sum(axis=1))
        b = np.minimum(np.floor(r / dr).astype(int), nbins - 1)
        np.add.at(count, b, 1.0)
        np.add.at(cos_sum, b, np.clip(c, -1.0, 1.0))
    count *= 2.0 / (M * nf)
    cos_sum *= 2.0 / (M * nf)
    rho = M / (volume / nf)
    left = np.arange(nbins) * dr
    shell = 4.0 / 3.0 * np.pi * ((left + dr) ** 3 - left ** 3)
    g_np = count / (shell * rho)
    Gkr = np.cumsum(cos_sum)
    cos_av = np.where(count > 0, cos_sum / np.where(count > 0, count, 1), 0.0)
    print("r g_mda Gkr cos_av g_numpy")
    for b in range(nbins - 1):
        print("%.3f %.10f %.10f %.10f %.10f" % (left[b], g_mda[b], Gkr[b], cos_av[b], g_np[b]))
    mu = np.linalg.norm(np.einsum("k,kc->c", CHARGES, frames[-1][2][:3].astype(np.float64)))
    print("# dipole %.6f" % (mu * 4.802813198))


main()
