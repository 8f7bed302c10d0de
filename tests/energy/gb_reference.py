#!/usr/bin/python3
"""Reference generalized Born numbers of a small system, computed apart from the engine.

The script builds a small system of four molecules (a three-residue chain with a methyl group,
a three-membered and a four-membered ring, a methanol, a rigid three-atom molecule and a
distant methanol), writes it, and computes with numpy, for two settings, every atom's Still
radius, GB charge, effective volume, constant part of the inverse Born radius and inverse Born
radius, and the system's GB energy and surface energy. The model:

  * rho = sigma/2; a hydrogen type with sigma 0 gets 1.15; OPLS types 302, 752 and 4030 are
    scaled by 1.3. In united-atom mode a hydrogen bonded to a carbon of type name CT or CY
    hands its GB charge to the carbon (bonds in order, both orientations); a merged charge
    below 1e-6 e counts as 0.
  * V = 4/3 pi rho^3, less per bond the cap pi/3 h^2 (3 rho_i - h) with d = 1.01 r0 and
    h = rho_i (1 + (rho_j^2 - rho_i^2 - d^2) / (2 d rho_i)), kept within [0, 2 rho_i].
  * constant inverse radius 1/(rho - 0.017); without flexible 1-2/1-3 terms it takes
    -P2/166 V_k / r0^4 per bond and w (-P3/166) V_k / d^4 per angle (law of cosines from the two
    bond lengths and the equilibrium angle), w = 0 for three-membered rings and 0.5 for
    four-membered rings, only when both atoms have a GB charge.
  * inverse radius = constant part + sum over the residue pairs of the pair list of the terms
    -P4/166 V_j C_ij / r^4 (1-4 and further pairs, and pairs of unlinked residues whose
    reference atoms are closer than the cut-off), with flexible terms -P2/166 V_j / r^4 (1-2)
    and -P3/166 V_j / r^4 (1-3); C_ij = 1 when r^2 > (rho_i + rho_j)^2 / P5, else
    (1/2 (1 - cos(pi P5 r^2 / (rho_i + rho_j)^2)))^2. Pairs with a zero GB charge take no
    part. Pairs inside the rigid molecule are not listed.
  * energy: self terms 1/2 c q^2 / alpha, pair terms c q_i q_j / sqrt(r^2 + a_i a_j
    exp(-r^2 / (4 a_i a_j))), c = -(1/eps_in - 1/80); a pair of different residues counts
    when the reference atoms are closer than the cut-off and is scaled by
    (rc^2 - r^2) / (rc^2 - (rc - f)^2) beyond rc - f.
  * surface: sigma 4 pi sum (r_probe + rho)^2 (rho / alpha)^6 over atoms with a GB charge.

Usage: gb_reference.py OUTFILE
"""
import math
import sys

import numpy as np

SEED = 20261214
P1, P2, P3, P4, P5 = 0.073, 0.921, 6.211, 15.236, 1.254
QSCALE = 18.222513547806734
RC, FEATHER, SKIN = 9.0, 2.0, 1.0
EPS_IN, R_PROBE, SIGMA_SURF = 1.0, 1.4, 0.0049

# name, element, sigma, OPLS type
TYPES = {
    "CT": ("CT", 6, 3.5, 135),
    "HC": ("HC", 1, 2.5, 140),
    "C": ("C", 6, 3.75, 235),
    "O": ("O", 8, 2.96, 236),
    "N": ("N", 7, 3.25, 752),
    "H": ("H", 1, 0.0, 302),
    "CY": ("CY", 6, 3.5, 4030),
    "CY2": ("CY", 6, 3.5, 136),
    "OH": ("OH", 8, 3.12, 154),
    "HO": ("HO", 1, 0.0, 155),
}

# Molecules: (kind 1 polymer / 2 template, rigid, residues, bonds, offset).
# A residue: (name, [(atom name, type key, charge in e, is reference)]).
MOLECULES = [
    (1, 0, [
        ("MEU", [("C1", "CT", -0.18, True), ("H11", "HC", 0.06, False),
                 ("H12", "HC", 0.06, False), ("H13", "HC", 0.06, False),
                 ("C2", "C", 0.5, False), ("O2", "O", -0.5, False)]),
        ("RNG", [("N", "N", -0.5, True), ("HN", "H", 0.3, False), ("CA", "CY", 0.05, False),
                 ("CB", "CY2", -0.12, False), ("CG", "CY2", -0.12, False),
                 ("HB", "HC", 0.06, False), ("HG", "HC", 0.06, False)]),
        ("SQR", [("CP", "CT", 0.0, True), ("CQ", "CT", -0.12, False),
                 ("CR", "CT", 0.145, False), ("CS", "CT", -0.12, False),
                 ("HP", "HC", 0.06, False), ("OH", "OH", -0.683, False),
                 ("HO", "HO", 0.418, False), ("HQ1", "HC", 0.06, False),
                 ("HQ2", "HC", 0.06, False), ("HS", "HC", 0.06, False)]),
    ], [("C1", "H11"), ("C1", "H12"), ("H13", "C1"), ("C1", "C2"), ("C2", "O2"), ("C2", "N"),
        ("N", "HN"), ("N", "CA"), ("CA", "CB"), ("CB", "CG"), ("CG", "CA"), ("CB", "HB"),
        ("HG", "CG"), ("CA", "CP"), ("CP", "CQ"), ("CQ", "CR"), ("CR", "CS"), ("CS", "CP"),
        ("CP", "HP"), ("CR", "OH"), ("OH", "HO"), ("CQ", "HQ1"), ("CQ", "HQ2"), ("CS", "HS")],
     (0.0, 0.0, 0.0)),
    (2, 0, [("MOH", [("CM", "CT", 0.145, True), ("HM1", "HC", 0.04, False),
                     ("HM2", "HC", 0.04, False), ("HM3", "HC", 0.04, False),
                     ("OM", "OH", -0.683, False), ("HOM", "HO", 0.418, False)])],
     [("CM", "HM1"), ("CM", "HM2"), ("CM", "HM3"), ("CM", "OM"), ("OM", "HOM")],
     (3.0, 5.5, 1.0)),
    (2, 1, [("RGD", [("OX", "OH", -0.8, True), ("HX1", "HO", 0.4, False),
                     ("HX2", "HO", 0.4, False)])],
     [("OX", "HX1"), ("OX", "HX2")],
     (9.5, 1.0, 1.8)),
    (2, 0, [("MOF", [("CF", "CT", 0.145, True), ("HF1", "HC", 0.04, False),
                     ("HF2", "HC", 0.04, False), ("HF3", "HC", 0.04, False),
                     ("OF", "OH", -0.683, False), ("HOF", "HO", 0.418, False)])],
     [("CF", "HF1"), ("CF", "HF2"), ("CF", "HF3"), ("CF", "OF"), ("OF", "HOF")],
     (3.0, 14.5, 2.0)),
]


def grow(names, bonds, rng):
    """Positions: atoms placed one by one next to an already placed bonded atom, at 1.0-1.55 A,
    at least 1.9 A from every other placed atom that is not a 1-2 or 1-3 neighbour."""
    idx = {n: i for i, n in enumerate(names)}
    nb = [set() for _ in names]
    for a, b in bonds:
        nb[idx[a]].add(idx[b])
        nb[idx[b]].add(idx[a])
    pos = [None] * len(names)
    pos[0] = np.zeros(3)
    placed = {0}
    while len(placed) < len(names):
        for i in range(len(names)):
            if i in placed:
                continue
            anchors = [j for j in nb[i] if j in placed]
            if not anchors:
                continue
            for _ in range(20000):
                heavy = names[i][0] != "H"
                r = rng.uniform(1.4, 1.55) if heavy else rng.uniform(1.0, 1.1)
                u = rng.normal(size=3)
                u /= np.linalg.norm(u)
                p = pos[anchors[0]] + r * u
                ok = all(abs(np.linalg.norm(p - pos[a]) - 1.5) < 0.12 for a in anchors[1:])
                near = set(nb[i]) | {k for j in nb[i] for k in nb[j]}
                for j in placed:
                    d = np.linalg.norm(p - pos[j])
                    if j in near and j not in anchors and d < 1.6:
                        ok = False
                    if j not in near and d < 1.9:
                        ok = False
                if ok:
                    pos[i] = p
                    placed.add(i)
                    break
            else:
                raise SystemExit("could not place " + names[i])
    return np.array(pos)


def build(rng):
    atoms, residues, mols, bonds = [], [], [], []
    for m, (kind, rigid, res_list, mbonds, offset) in enumerate(MOLECULES):
        names = [a[0] for r in res_list for a in r[1]]
        first = len(atoms)
        if m == 0:
            # ring closures need partners at bond length: grow with rings placed by hand
            pos = grow_chain(names, rng)
        else:
            pos = grow(names, mbonds, rng)
        pos = pos + np.array(offset)
        k = 0
        for r, (rname, ratoms) in enumerate(res_list):
            rid = len(residues)
            ref = None
            for (aname, tkey, q, isref) in ratoms:
                if isref:
                    ref = len(atoms)
                atoms.append(dict(name=aname, type=tkey, q=q * QSCALE, res=rid, x=pos[k]))
                k += 1
            residues.append(dict(name=rname, mol=m, kind=kind, ref=ref))
        mols.append(dict(kind=kind, rigid=rigid))
        idx = {atoms[i]["name"]: i for i in range(first, len(atoms))}
        for a, b in mbonds:
            i, j = idx[a], idx[b]
            d = np.linalg.norm(atoms[i]["x"] - atoms[j]["x"])
            # equilibrium lengths near, not at, the actual ones
            bonds.append((i, j, round(d * rng.uniform(0.97, 1.03), 4)))
    return atoms, residues, mols, bonds


def grow_chain(names, rng):
    """The chain molecule: the three-membered ring CA-CB-CG and the square CP-CQ-CR-CS built
    explicitly, everything else grown around them."""
    idx = {n: i for i, n in enumerate(names)}
    pos = {}
    pos["C1"] = np.array([0.0, 0.0, 0.0])
    pos["C2"] = np.array([1.52, 0.0, 0.0])
    pos["O2"] = np.array([2.1, 1.1, 0.0])
    pos["N"] = np.array([2.25, -1.2, 0.1])
    pos["HN"] = np.array([1.75, -2.05, 0.2])
    pos["CA"] = np.array([3.7, -1.25, 0.0])
    pos["CB"] = np.array([4.45, -2.5, 0.3])
    pos["CG"] = np.array([4.55, -1.75, -1.05])
    pos["HB"] = np.array([4.2, -3.4, 0.85])
    pos["HG"] = np.array([4.5, -2.25, -2.0])
    pos["CP"] = np.array([4.3, 0.15, 0.35])
    pos["CQ"] = np.array([5.85, 0.15, 0.35])
    pos["CR"] = np.array([5.85, 1.7, 0.35])
    pos["CS"] = np.array([4.3, 1.7, 0.35])
    pos["HP"] = np.array([3.8, -0.1, 1.3])
    pos["OH"] = np.array([6.7, 2.6, -0.3])
    pos["HO"] = np.array([7.55, 2.2, -0.5])
    pos["HQ1"] = np.array([6.35, -0.75, 0.0])
    pos["HQ2"] = np.array([6.2, 0.3, 1.38])
    pos["HS"] = np.array([3.75, 2.45, 0.95])
    pos["H11"] = np.array([-0.37, 1.02, 0.0])
    pos["H12"] = np.array([-0.37, -0.52, 0.88])
    pos["H13"] = np.array([-0.37, -0.52, -0.88])
    jitter = rng.normal(scale=0.03, size=(len(names), 3))
    return np.array([pos[n] for n in names]) + jitter


def terms(bonds, natoms, rng, atoms):
    nb = [[] for _ in range(natoms)]
    for i, j, _ in bonds:
        nb[i].append(j)
        nb[j].append(i)
    angles, dihedrals = [], []
    for m in range(natoms):
        for a in range(len(nb[m])):
            for b in range(a + 1, len(nb[m])):
                i, k = nb[m][a], nb[m][b]
                u, w = atoms[i]["x"] - atoms[m]["x"], atoms[k]["x"] - atoms[m]["x"]
                th = math.acos(np.dot(u, w) / np.linalg.norm(u) / np.linalg.norm(w))
                angles.append((i, m, k, round(th + rng.uniform(-0.05, 0.05), 5)))
    for i, j, _ in bonds:
        for a in nb[i]:
            for d in nb[j]:
                if a != j and d != i and a != d:
                    dihedrals.append((a, i, j, d))
    return angles, dihedrals


def codes_of(natoms, bonds, angles, dihedrals):
    code = {}

    def put(a, b, c):
        key = (min(a, b), max(a, b))
        code[key] = min(code.get(key, 5), c)

    for a, _, _, d in dihedrals:
        put(a, d, 4)
    for a, _, k, _ in angles:
        put(a, k, 3)
    for a, b, _ in bonds:
        put(a, b, 2)
    return code


def contact(r2, ri, rj):
    s = (ri + rj) ** 2
    if r2 > s / P5:
        return 1.0
    return (0.5 * (1.0 - math.cos(math.pi * P5 * r2 / s))) ** 2


def pair_list(atoms, residues, mols, x, code):
    """The residue pairs (A, B, squared reference-atom distance) within cut-off plus skin, none
    inside a rigid molecule; each residue's atoms; the residue pairs joined by a coded pair."""
    n = len(atoms)
    res_atoms = [[i for i in range(n) if atoms[i]["res"] == r] for r in range(len(residues))]
    linked = set()
    for (a, b), c in code.items():
        ra, rb = atoms[a]["res"], atoms[b]["res"]
        if ra != rb and c < 5:
            linked.add((min(ra, rb), max(ra, rb)))
    entries = []
    for A in range(len(residues)):
        for B in range(A, len(residues)):
            ma = residues[A]["mol"]
            if ma == residues[B]["mol"] and mols[ma]["rigid"]:
                continue
            d2 = np.sum((x[residues[A]["ref"]] - x[residues[B]["ref"]]) ** 2) if A != B else 0.0
            if d2 < (RC + SKIN) ** 2:
                entries.append((A, B, d2))
    return entries, res_atoms, linked


def atom_pairs(res_atoms, A, B):
    if A == B:
        return [(i, j) for ii, i in enumerate(res_atoms[A]) for j in res_atoms[A][ii + 1:]]
    return [(i, j) for i in res_atoms[A] for j in res_atoms[B]]


def inverse_radii(start, vol, x, rho, qb, lists, code, flex):
    """start plus the descreening sum over the pair list with the volumes vol."""
    entries, res_atoms, linked = lists
    rbinv = start.copy()
    for A, B, d2 in entries:
        unlinked = A != B and (A, B) not in linked
        if unlinked and not RC * RC > d2:
            continue
        for i, j in atom_pairs(res_atoms, A, B):
            if qb[i] == 0 or qb[j] == 0:
                continue
            r2 = np.sum((x[i] - x[j]) ** 2)
            c = 5 if unlinked else code.get((min(i, j), max(i, j)), 5)
            if c >= 4:
                t = -P4 / 166.0 * contact(r2, rho[i], rho[j]) / r2 ** 2
            elif flex and c == 2:
                t = -P2 / 166.0 / r2 ** 2
            elif flex and c == 3:
                t = -P3 / 166.0 / r2 ** 2
            else:
                continue
            rbinv[i] += vol[j] * t
            rbinv[j] += vol[i] * t
    return rbinv


def gb_energy(alpha, qb, x, lists, cgb):
    """The GB energy over the pair list with the Born radii alpha, and the number of switched
    entries."""
    entries, res_atoms, _ = lists
    egb = 0.0
    nfeather = 0
    for A, B, d2 in entries:
        e = 0.0
        if A == B:
            for i in res_atoms[A]:
                if qb[i] != 0:
                    e += 0.5 * cgb * qb[i] ** 2 / alpha[i]
        elif not RC * RC > d2:
            continue
        for i, j in atom_pairs(res_atoms, A, B):
            if qb[i] == 0 or qb[j] == 0:
                continue
            r2 = np.sum((x[i] - x[j]) ** 2)
            f = math.sqrt(r2 + alpha[i] * alpha[j] * math.exp(-r2 / (4.0 * alpha[i] * alpha[j])))
            e += cgb * qb[i] * qb[j] / f
        if A != B and d2 > (RC - FEATHER) ** 2:
            e *= (RC * RC - d2) / (RC * RC - (RC - FEATHER) ** 2)
            nfeather += 1
        egb += e
    return egb, nfeather


def model(atoms, residues, mols, bonds, angles, dihedrals, united, flex):
    n = len(atoms)
    el = np.array([TYPES[a["type"]][1] for a in atoms])
    sig = np.array([TYPES[a["type"]][2] for a in atoms])
    typ = np.array([TYPES[a["type"]][3] for a in atoms])
    tname = [TYPES[a["type"]][0] for a in atoms]
    x = np.array([a["x"] for a in atoms])
    rho = sig / 2.0
    rho[(el == 1) & (sig == 0.0)] = 1.15
    rho[np.isin(typ, [302, 752, 4030])] *= 1.3
    qb = np.array([a["q"] for a in atoms])
    if united:
        for i, k, _ in bonds:
            if tname[i] in ("CT", "CY") and el[k] == 1:
                qb[i] += qb[k]
                qb[k] = 0.0
            if tname[k] in ("CT", "CY") and el[i] == 1:
                qb[k] += qb[i]
                qb[i] = 0.0
        # a merged charge below 1e-6 e is a rounding remainder (a methyl group), not a charge
        qb[np.abs(qb) < 1e-6 * QSCALE] = 0.0
    vol = 4.0 / 3.0 * math.pi * rho ** 3
    for i in range(n):
        for a, b, r0 in bonds:
            if i not in (a, b):
                continue
            j = b if a == i else a
            d = 1.01 * r0
            h = rho[i] * (1.0 + (rho[j] ** 2 - rho[i] ** 2 - d * d) / (2.0 * d * rho[i]))
            h = min(max(h, 0.0), 2.0 * rho[i])  # the cap lies on the sphere
            vol[i] -= math.pi / 3.0 * h * h * (3.0 * rho[i] - h)
    assert (vol > 0).all()
    const = 1.0 / (rho - 0.017)
    if not flex:
        for i, k, r0 in bonds:
            if qb[i] != 0 and qb[k] != 0:
                const[i] += -P2 / 166.0 * vol[k] / r0 ** 4
                const[k] += -P2 / 166.0 * vol[i] / r0 ** 4
        for i, m, k, a0 in angles:
            if qb[i] == 0 or qb[k] == 0:
                continue
            b1 = [r0 for a, b, r0 in bonds if {a, b} == {i, m}]
            b2 = [r0 for a, b, r0 in bonds if {a, b} == {m, k}]
            if not b1 or not b2:
                continue
            w = 1.0
            for a, b, _ in bonds:
                if i not in (a, b):
                    continue
                v = b if a == i else a
                if v == m:
                    continue
                if v == k:
                    w = 0.0
                for c, d, _ in bonds:
                    if {c, d} == {k, v}:
                        w = 0.5
            r1, r2 = b1[-1], b2[-1]
            d2 = r1 * r1 + r2 * r2 - 2.0 * r1 * r2 * math.cos(a0)
            const[i] += w * (-P3 / 166.0) * vol[k] / d2 ** 2
            const[k] += w * (-P3 / 166.0) * vol[i] / d2 ** 2

    code = codes_of(n, bonds, angles, dihedrals)
    lists = pair_list(atoms, residues, mols, x, code)
    entries, res_atoms, _ = lists
    rbinv = inverse_radii(const, vol, x, rho, qb, lists, code, flex)
    alpha = 1.0 / rbinv
    egb, nfeather = gb_energy(alpha, qb, x, lists, -(1.0 / EPS_IN - 1.0 / 80.0))
    take = qb != 0
    esasa = SIGMA_SURF * 4.0 * math.pi * np.sum(
        ((R_PROBE + rho) ** 2 * (rho / alpha) ** 6)[take])
    info = dict(entries=len(entries), feathered=nfeather,
                beyond=sum(1 for A, B, d2 in entries if A != B and d2 >= RC * RC),
                close=sum(1 for A, B, _ in entries for i, j in atom_pairs(res_atoms, A, B)
                          if np.sum((x[i] - x[j]) ** 2) <= (rho[i] + rho[j]) ** 2 / P5))
    return dict(rho=rho, qb=qb, vol=vol, const=const, rbinv=rbinv, egb=egb, esasa=esasa,
                info=info)


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(SEED)
    atoms, residues, mols, bonds = build(rng)
    angles, dihedrals = terms(bonds, len(atoms), rng, atoms)
    with open(out, "w") as f:
        f.write("# written by tests/energy/gb_reference.py\n")
        f.write("settings %.17g %.17g %.17g %.17g %.17g %.17g\n"
                % (RC, FEATHER, SKIN, EPS_IN, R_PROBE, SIGMA_SURF))
        for key, (name, el, sig, typ) in TYPES.items():
            f.write("atomtype %s %s %d %.17g %d\n" % (key, name, el, sig, typ))
        for m in mols:
            f.write("mol %d %d\n" % (m["kind"], m["rigid"]))
        for r in residues:
            f.write("res %s %d %d\n" % (r["name"], r["mol"], r["ref"]))
        for a in atoms:
            f.write("atom %s %s %d %.17g %.17g %.17g %.17g\n"
                    % (a["name"], a["type"], a["res"], a["q"], *a["x"]))
        for i, j, r0 in bonds:
            f.write("bond %d %d %.17g\n" % (i, j, r0))
        for i, m, k, a0 in angles:
            f.write("angle %d %d %d %.17g\n" % (i, m, k, a0))
        for a, b, c, d in dihedrals:
            f.write("dihedral %d %d %d %d\n" % (a, b, c, d))
        for united, flex in ((0, 0), (1, 1), (1, 0)):
            r = model(atoms, residues, mols, bonds, angles, dihedrals, united, flex)
            sys.stderr.write("united %d flex %d: %s\n" % (united, flex, r["info"]))
            f.write("scenario %d %d %.17g %.17g\n" % (united, flex, r["egb"], r["esasa"]))
            for i in range(len(atoms)):
                f.write("ref %d %.17g %.17g %.17g %.17g %.17g\n"
                        % (i, r["rho"][i], r["qb"][i], r["vol"][i], r["const"][i],
                           r["rbinv"][i]))


if __name__ == "__main__":
    main()
