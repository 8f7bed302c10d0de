#!/usr/bin/python3
"""Writes a periodic cubic box of TIP3P waters as a PDB file (CRYST1 record, one
water per residue "SOL", TER after each) for the Monte Carlo water runs.

    tools/make_water_box.py N DENSITY SEED > box.pdb

N waters (rounded up to a cube number of lattice sites, the first N of them
filled) at DENSITY g/cm^3 on a simple cubic lattice with random orientations,
so that no two molecules overlap at the start."""

import math
import random
import sys

MW = 18.0153            # g/mol
AVOGADRO_1E24 = 0.602214  # mol^-1 * 1e-24 (A^3 -> cm^3)
R_OH = 0.9572
ANGLE_HOH = math.radians(104.52)


def rotation(rng):
    """A uniformly random rotation matrix (from a random unit quaternion)."""
    u1, u2, u3 = rng.random(), rng.random(), rng.random()
    a, b = math.sqrt(1 - u1), math.sqrt(u1)
    q = (a * math.sin(2 * math.pi * u2), a * math.cos(2 * math.pi * u2),
         b * math.sin(2 * math.pi * u3), b * math.cos(2 * math.pi * u3))
    x, y, z, w = q
    return ((1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)),
            (2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)),
            (2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)))


def main():
    n, density, seed = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    edge = (n * MW / (density * AVOGADRO_1E24)) ** (1.0 / 3.0)
    side = 1
    while side ** 3 < n:
        side += 1
    spacing = edge / side
    local = ((0.0, 0.0, 0.0), (R_OH, 0.0, 0.0),
             (R_OH * math.cos(ANGLE_HOH), R_OH * math.sin(ANGLE_HOH), 0.0))
    out = ["REMARK   %d TIP3P waters, %.4f g/cm3, seed %d" % (n, density, seed),
           "CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1" % (edge, edge, edge)]
    atom = 1
    for w in range(n):
        i, j, k = w % side, (w // side) % side, w // (side * side)
        o = ((i + 0.5) * spacing, (j + 0.5) * spacing, (k + 0.5) * spacing)
        m = rotation(rng)
        for name, p in zip(("OW", "HW1", "HW2"), local):
            x = [o[c] + sum(m[c][d] * p[d] for d in range(3)) for c in range(3)]
            out.append("ATOM  %5d  %-3s SOL  %4d    %8.3f%8.3f%8.3f  1.00  0.00" %
                       (atom % 100000, name, (w + 1) % 10000, x[0], x[1], x[2]))
            atom += 1
        out.append("TER")
    out.append("END")
    print("\n".join(out))


if __name__ == "__main__":
    main()
