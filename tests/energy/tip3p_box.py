#!/usr/bin/python3
"""Reference energy of a periodic TIP3P box under the residue (group) cut-off rule.

Written apart from the engine: it makes a box of waters, writes their positions, and sums the
pair energies with numpy:
  * each pair of waters is decided on the O-O displacement, taken to its minimum image per axis
    (shift -2h when d > h, +2h when d < -h);
  * the same shift is applied to all nine site pairs of the two waters;
  * pairs with O-O distance r >= rc give nothing;
  * O-O Lennard-Jones 582000/r^12 - 595/r^6 plus the nine charge pairs q_i q_j 332.06 / r_ij;
  * with feathering, pairs with r > rc - f are scaled by 1 - 10x^3 + 15x^4 - 6x^5,
    x = (r - (rc - f)) / f.
Energies within a water are not counted (rigid molecules).

Usage: tip3p_box.py OUTDIR   (writes tip3p_box.xyz and tip3p_box_ref.txt)
"""
import sys

import numpy as np

N_SIDE = 8
SPACING = 3.1036  # A; 512 waters at about 1 g/cm^3
SEED = 20240611
RC, FEATHER = 9.0, 1.0
Q = np.array([-0.834, 0.417, 0.417])
ROH, HOH_DEG = 0.9572, 104.52


def make_box(rng):
    n = N_SIDE ** 3
    half = 0.5 * N_SIDE * SPACING
    g = np.stack(np.meshgrid(*[np.arange(N_SIDE)] * 3, indexing="ij"), -1).reshape(n, 3)
    O = -half + SPACING * (g + 0.5) + rng.uniform(-0.3, 0.3, (n, 3))
    u = rng.normal(size=(n, 3))
    u /= np.linalg.norm(u, axis=1)[:, None]
    v = rng.normal(size=(n, 3))
    v -= (v * u).sum(1)[:, None] * u
    v /= np.linalg.norm(v, axis=1)[:, None]
    a = 0.5 * np.radians(HOH_DEG)
    H1 = O + ROH * (np.cos(a) * u + np.sin(a) * v)
    H2 = O + ROH * (np.cos(a) * u - np.sin(a) * v)
    return np.stack([O, H1, H2], 1), half


def box_energy(X, half, rc, feather):
    n = len(X)
    i, j = np.triu_indices(n, 1)
    d = X[i, 0] - X[j, 0]
    shift = np.where(d > half, -2 * half, np.where(d < -half, 2 * half, 0.0))
    r_oo = np.linalg.norm(d + shift, axis=1)
    inside = r_oo < rc
    i, j, shift, r_oo = i[inside], j[inside], shift[inside], r_oo[inside]
    E = 582000.0 / r_oo ** 12 - 595.0 / r_oo ** 6
    for a in range(3):
        for b in range(3):
            r = np.linalg.norm(X[i, a] - X[j, b] + shift, axis=1)
            E = E + Q[a] * Q[b] * 332.06 / r
    if feather > 0:
        x = np.clip((r_oo - (rc - feather)) / feather, 0.0, None)
        E = E * (1 - 10 * x ** 3 + 15 * x ** 4 - 6 * x ** 5)
    return E.sum(), int(inside.sum())


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    X, half = make_box(np.random.default_rng(SEED))
    with open(f"{out}/tip3p_box.xyz", "w") as f:
        f.write(f"{len(X)} {half:.10f}\n")
        for w in X:
            f.write(" ".join(f"{c:.10f}" for c in w.ravel()) + "\n")
    e_f, n_f = box_energy(X, half, RC, FEATHER)
    e_0, n_0 = box_energy(X, half, RC, 0.0)
    with open(f"{out}/tip3p_box_ref.txt", "w") as f:
        f.write("# cutoff feather use_feather pairs_in_cutoff energy[kcal/mol]\n")
        f.write(f"{RC} {FEATHER} 1 {n_f} {e_f:.10f}\n")
        f.write(f"{RC} {FEATHER} 0 {n_0} {e_0:.10f}\n")
    print(f"feathered {e_f:.6f} ({n_f} pairs), plain {e_0:.6f} kcal/mol")


if __name__ == "__main__":
    main()
