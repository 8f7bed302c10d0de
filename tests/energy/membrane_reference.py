#!/usr/bin/python3
"""Reference energies of the double-precision implicit-membrane model, computed apart from the
engine.

The system is the one of gb_reference.py (a three-residue chain joined by an amide bond, two
methanols and a rigid three-atom molecule), read from tests/energy/data/gb_system.txt, with
gb_reference.py's cut-off, feather, skin, inner dielectric, probe radius and surface tension,
its Still radii, GB charges and full volumes, its pair list, descreening sum and GB energy. For
every row below the system is shifted along z by dz, so that it lies inside, across or beyond a
membrane of half thickness L centred on z = 0, and the model is evaluated, with d = |z| of each
atom:

  * volume fraction fz by v(z) mode: 1 linear, 0 for d <= L - rho, 1 for d >= L + rho,
    (rho + d - L) / (2 rho) between; 2 1 - exp(gamma_vz d^2 / L^2); 3 1 / (1 + exp(gamma_vz
    (d - L))). Membrane volume fz V.
  * baseline gm by born mode, b = 1 / (rho - 0.017), g = ln 2 / L: 1 b + (g - b) / (1 + exp(
    gamma_born (d - L + rho))); 2 b + (g - b) exp(gamma_born d^2 / L^2).
  * bulk inverse radius: b + the descreening sum with the full volumes; membrane inverse radius:
    gm + the descreening sum with the membrane volumes. The descreening sum is that of
    gb_reference.py: -P4/166 V_j C_ij / r^4 for 1-4 and further pairs and pairs of unlinked
    residues within the cut-off, and with flexible terms -P2/166 V_j / r^4 (1-2) and -P3/166
    V_j / r^4 (1-3); without them 1-2 and 1-3 pairs add nothing (the membrane baselines hold no
    fixed terms). Atoms without a GB charge neither descreen nor are descreened.
  * GB energy from the membrane radii, as in gb_reference.py.
  * per-atom surface estimate from the bulk radius: sasa = 4 pi (r_probe + rho)^2 (rho /
    alpha_bulk)^6, and the surface energy sum sasa s(z) over the atoms with a GB charge, with s
    by sasa mode: 1 fz sigma; 2 sigma + (sigma_m - sigma) exp(gamma_sasa d^2 / L^2); 3 sigma_m +
    (sigma - sigma_m) / (1 + exp(gamma_sasa (d - L))). Mode 0 is read as mode 1 (the mode
    keyword groups 0 and 1 as the v(z) mode; a factor of 1 would add an area in A^2 to an
    energy in kcal/mol).

Usage: membrane_reference.py OUTFILE (writes one line per row: the row's settings, EGB, ESASA)
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gb_reference as gbr  # noqa: E402

SIGMA_M = -0.025
GAMMA_SASA = -1.5
GAMMA_VZ = -3.0
GAMMA_BORN = {1: 3.0, 2: -3.0}  # by born mode; the system has no atom of the second type set
L = 2.0

# born mode, v(z) mode, sasa mode, flexible 1-2/1-3, united atoms, shift dz along z
ROWS = [
    (2, 2, 2, 1, 0, -0.75),
    (1, 1, 1, 0, 0, 1.25),
    (2, 3, 3, 0, 1, 1.25),
    (1, 2, 0, 1, 0, 1.25),
    (2, 1, 1, 1, 1, -0.75),
    (1, 3, 2, 0, 0, 3.5),
    (2, 2, 3, 1, 0, 3.5),
]


def read_system(path):
    atoms, residues, mols, bonds, angles, dihedrals = [], [], [], [], [], []
    settings = None
    for line in open(path):
        w = line.split()
        if not w or w[0].startswith("#"):
            continue
        if w[0] == "settings":
            settings = [float(v) for v in w[1:]]
        elif w[0] == "mol":
            mols.append(dict(kind=int(w[1]), rigid=int(w[2])))
        elif w[0] == "res":
            residues.append(dict(name=w[1], mol=int(w[2]), ref=int(w[3])))
        elif w[0] == "atom":
            atoms.append(dict(name=w[1], type=w[2], res=int(w[3]), q=float(w[4]),
                              x=np.array([float(v) for v in w[5:8]])))
        elif w[0] == "bond":
            bonds.append((int(w[1]), int(w[2]), float(w[3])))
        elif w[0] == "angle":
            angles.append((int(w[1]), int(w[2]), int(w[3]), float(w[4])))
        elif w[0] == "dihedral":
            dihedrals.append(tuple(int(v) for v in w[1:5]))
    return settings, atoms, residues, mols, bonds, angles, dihedrals


def fraction(mode, d, rho):
    if mode == 1:
        if d <= L - rho:
            return 0.0
        if d >= L + rho:
            return 1.0
        return (rho + d - L) / (2.0 * rho)
    if mode == 2:
        return 1.0 - math.exp(GAMMA_VZ * d * d / (L * L))
    return 1.0 / (1.0 + math.exp(GAMMA_VZ * (d - L)))


def baseline(mode, d, rho):
    b, g, gamma = 1.0 / (rho - 0.017), math.log(2.0) / L, GAMMA_BORN[mode]
    if mode == 1:
        return b + (g - b) / (1.0 + math.exp(gamma * (d - L + rho)))
    return b + (g - b) * math.exp(gamma * d * d / (L * L))


def tension(mode, d, fz, sigma):
    if mode in (0, 1):
        return fz * sigma
    if mode == 2:
        return sigma + (SIGMA_M - sigma) * math.exp(GAMMA_SASA * d * d / (L * L))
    return SIGMA_M + (sigma - SIGMA_M) / (1.0 + math.exp(GAMMA_SASA * (d - L)))


def evaluate(system, row):
    settings, atoms, residues, mols, bonds, angles, dihedrals = system
    # the settings with which gb_reference.py wrote the system
    assert settings == [gbr.RC, gbr.FEATHER, gbr.SKIN, gbr.EPS_IN, gbr.R_PROBE, gbr.SIGMA_SURF]
    born, vz, sasa_mode, flex, united, dz = row
    base = gbr.model(atoms, residues, mols, bonds, angles, dihedrals, united, 1)
    rho, qb, vol0 = base["rho"], base["qb"], base["vol"]
    n = len(atoms)
    x = np.array([a["x"] for a in atoms]) + np.array([0.0, 0.0, dz])
    code = gbr.codes_of(n, bonds, angles, dihedrals)
    lists = gbr.pair_list(atoms, residues, mols, x, code)

    depth = np.abs(x[:, 2])
    fz = np.array([fraction(vz, depth[i], rho[i]) for i in range(n)])
    gm = np.array([baseline(born, depth[i], rho[i]) for i in range(n)])
    bulk = gbr.inverse_radii(1.0 / (rho - 0.017), vol0, x, rho, qb, lists, code, flex)
    alpha = 1.0 / gbr.inverse_radii(gm, fz * vol0, x, rho, qb, lists, code, flex)
    egb, _ = gbr.gb_energy(alpha, qb, x, lists, -(1.0 / gbr.EPS_IN - 1.0 / 80.0))

    esasa = 0.0
    for i in range(n):
        if qb[i] != 0:
            area = 4.0 * math.pi * (gbr.R_PROBE + rho[i]) ** 2 * (rho[i] * bulk[i]) ** 6
            esasa += area * tension(sasa_mode, depth[i], fz[i], gbr.SIGMA_SURF)
    partial = int(np.sum((fz > 0.01) & (fz < 0.99)))
    return egb, esasa, partial


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    system = read_system(os.path.join(here, "data", "gb_system.txt"))
    with open(sys.argv[1], "w") as f:
        f.write("# written by tests/energy/membrane_reference.py\n")
        f.write("# L sigma_membrane gamma_sasa gamma_v(z), gamma_born (= gamma_born2) with born "
                "mode 1 and with 2\n")
        f.write("membrane %.17g %.17g %.17g %.17g %.17g %.17g\n"
                % (L, SIGMA_M, GAMMA_SASA, GAMMA_VZ, GAMMA_BORN[1], GAMMA_BORN[2]))
        f.write("# born v(z) sasa flex united dz EGB ESASA\n")
        for row in ROWS:
            egb, esasa, partial = evaluate(system, row)
            sys.stderr.write("row %s: %d atoms with 0.01 < fz < 0.99\n" % (row, partial))
            f.write("row %d %d %d %d %d %.17g %.17g %.17g\n" % (*row, egb, esasa))


if __name__ == "__main__":
    main()
