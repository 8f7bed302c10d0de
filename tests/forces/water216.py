#!/usr/bin/python3
"""An equilibrated box of 216 rigid TIP3P waters for the force tests, from the equilibrated
SPC box that GROMACS ships (gromacs-data, /usr/share/gromacs/top/spc216.gro, 300 K, 1 g/cm^3).

Each oxygen keeps its place, folded into the box with its molecule; the hydrogens are put on the TIP3P geometry (0.9572 A, 104.52
degrees) in the plane of the SPC molecule, symmetric about its bisector. Positions in A, the
box centred at the origin.

Usage: water216.py > data/water216.xyz
Output: first line "N edge", then one line per water: O, H1, H2 as x y z.
"""
import math

GRO = "/usr/share/gromacs/top/spc216.gro"
R_OH = 0.9572
HALF_ANGLE = math.radians(104.52) / 2


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def main():
    with open(GRO) as f:
        lines = f.read().splitlines()
    n_atoms = int(lines[1])
    atoms = [[10.0 * float(l[20 + 8 * k:28 + 8 * k]) for k in range(3)] for l in lines[2:2 + n_atoms]]
    edge = 10.0 * float(lines[2 + n_atoms].split()[0])
    half = edge / 2
    print(f"{n_atoms // 3} {edge:.10f}")
    for w in range(n_atoms // 3):
        o, h1, h2 = atoms[3 * w:3 * w + 3]
        fold = [edge * math.floor(o[k] / edge) for k in range(3)]
        o, h1, h2 = ([p[k] - fold[k] for k in range(3)] for p in (o, h1, h2))
        a = [h1[k] - o[k] for k in range(3)]
        b = [h2[k] - o[k] for k in range(3)]
        bis = unit([a[k] + b[k] for k in range(3)])
        perp = [a[k] - b[k] for k in range(3)]
        dot = sum(perp[k] * bis[k] for k in range(3))
        perp = unit([perp[k] - dot * bis[k] for k in range(3)])
        c, s = R_OH * math.cos(HALF_ANGLE), R_OH * math.sin(HALF_ANGLE)
        sites = [o, [o[k] + c * bis[k] + s * perp[k] for k in range(3)],
                 [o[k] + c * bis[k] - s * perp[k] for k in range(3)]]
        print(" ".join(f"{x - half:.10f}" for p in sites for x in p))


if __name__ == "__main__":
    main()
