#!/usr/bin/python3
"""Compares the parameters that data/oplsaa_forcefield.dat and
data/zelko_protein_database.dat give every fragment (assembled and typed the
way the engine does it) with those of `gmx_d dump` of the same fragment built
by pdb2gmx/grompp from Debian's OPLS-AA files.

    python3 tools/check_against_gromacs.py [fragment ...]

Our side is computed from the two data files only; the generator's modules
are used solely to set up the GROMACS runs. Prints each difference; exit
status 1 when a difference is not among the known ones listed below."""

import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import fragments as F  # noqa: E402
import make_oplsaa_data as M  # noqa: E402
import templates as T  # noqa: E402

KJ = 4.184
WORK = os.environ.get("ZELKO_CHECK_DIR") or os.path.join(tempfile.gettempdir(),
                                                          "zelko_oplsaa_check")

# Chains that join residue variants to each other (torsions across the
# peptide bond), checked at their start geometry.
JOINED = {
    "J_GLY_PRO": "ACE:N GLY:M PRO:M AME:C",
    "J_PRO_GLY": "ACE:N PRO:M GLY:M NH2:C",
    "J_PRO_HIS": "PRO:N HIS:M CYSH:C",
    "J_GLY_ILE": "GLY:N ILE:M VAL:M LYS:C",
    "J_TRP_GLU": "ACE:N TRP:M ASP:M ARG:M GLU:M ASN:M AME:C",
    "J_HID_ASH": "ACE:N HID:M HIP:M LYN:M ARN:M GLH:M ASH:C",
    "J_MET_ALA": "MET:N PHE:M SER:M THR:M TYR:M GLN:M LEU:M ALA:C",
    "J_VAL_GLY": "ACE:N VAL:M PRO:M PRO:M GLY:C",
    "J_ALA_PRO": "ALA:N PRO:C",
}

# Differences that are understood; each is (pattern, reason).
KNOWN = [
    (r"^mass of N\(\d+\): ours 14.0067, GROMACS 14.0027",
     "GROMACS's terminus entries give the terminal N the mass 14.0027; the atom "
     "type rows (and so our file) have 14.0067"),
]


# ----------------------------------------------------------------------
# our files
def read_forcefield(path):
    with open(path) as f:
        lines = f.read().split("\n")
    pos = 0

    def section(key):
        nonlocal pos
        while not lines[pos].startswith(key):
            pos += 1
        pos += 2
        out = []
        while pos < len(lines) and lines[pos].strip():
            out.append(lines[pos])
            pos += 1
        return out

    ff = {"atoms": {}, "bonds": [], "angles": [], "dih": {}, "rules": []}
    for line in section("ATOMTYPES:"):
        w = line.split()
        t = int(w[0])
        if t not in ff["atoms"]:
            ff["atoms"][t] = dict(name=w[1][:3], element=int(w[2]), charge=float(w[3]),
                                  sigma=float(w[4]), eps=float(w[5]), mass=float(w[6]))
    for line in section("BONDTYPES:"):
        w = line.split()
        ff["bonds"].append((w[0][:3], w[1][:3], float(w[2]), float(w[3])))
    for line in section("ANGLETYPES:"):
        w = line.split()
        ff["angles"].append((w[0][:3], w[1][:3], w[2][:3], float(w[3]), float(w[4])))
    dihs = []
    for line in section("DIHEDRALTYPES:"):
        v = [float(line[5 + 10 * i:14 + 10 * i]) for i in range(4)]
        dihs.append((int(line[0:4]), v, len(line) > 45 and line[45] == "i"))
    ff["dihlist"] = dihs
    for line in section("DIHEDRALS (OPLSTYPES):"):
        t = [int(line[5 * i:5 * i + 4]) for i in range(4)]
        a = [line[22 + 3 * i:24 + 3 * i].strip() for i in range(4)]
        typ = int(line[35:39])
        row = next(d for d in dihs if d[0] == typ)
        ff["rules"].append((t, a, row))
    return ff


def read_database(path):
    entries = {}
    with open(path) as f:
        lines = f.read().split("\n")
    pos = 1
    while pos < len(lines) and lines[pos].strip():
        head = lines[pos]
        e = dict(name=head[0:4].strip(), seqpos=head[8], atoms=[], bonds=[], dihs=[])
        pos += 2
        section = 0
        while pos < len(lines) and lines[pos].strip():
            line = lines[pos]
            pos += 1
            if line.startswith("  Additional bonds"):
                section = 1
            elif line.startswith("  Additional dihedrals"):
                section = 2
            elif section == 0:
                e["atoms"].append(dict(
                    name=line[3:7].strip(), alt=line[8:12].strip(), type=int(line[13:17]),
                    refs=[(line[20 + 7 * k], line[21 + 7 * k:25 + 7 * k].strip()) for k in range(3)],
                    name2=line[79:84].strip()))
            else:
                n = 2 if section == 1 else 4
                refs = [(line[2 + 6 * k], line[3 + 6 * k:7 + 6 * k].strip()) for k in range(n)]
                e["bonds" if section == 1 else "dihs"].append(refs)
        entries[(e["name"], e["seqpos"])] = e
        pos += 1
    return entries


class Ours:
    """A fragment assembled from database entries as the engine does."""

    def __init__(self, db, ff, residues, extra_bonds):
        self.ff = ff
        self.res = residues  # (entry, chain)
        self.atoms = []  # (residue index, db atom)
        for i, (e, _) in enumerate(residues):
            for a in e["atoms"]:
                self.atoms.append((i, a))
        self.find_cache = {}
        self.construct(extra_bonds)

    def find(self, i, pre, name):
        if pre == "-":
            i -= 1
        elif pre == "+":
            i += 1
        cands = [k for k, (r, a) in enumerate(self.atoms) if r == i and a["name"] == name]
        cands += [k for k, (r, a) in enumerate(self.atoms) if r == i and a["alt"] == name]
        if not cands:
            raise KeyError("no atom %s%s near residue %d" % (pre.strip(), name, i))
        return cands[0]

    def construct(self, extra_bonds):
        n = len(self.atoms)
        bonds, angles, dihs = [], [], []
        start = {}
        zmat = set()
        for k, (i, a) in enumerate(self.atoms):
            chain = self.res[i][1]
            start.setdefault(chain, k)
            pos = k - start[chain]
            if pos >= 3:
                r = [self.find(i, p, nm) for p, nm in a["refs"]]
                if any(x >= k for x in r):
                    raise ValueError("atom %s placed by a later atom" % a["name"])
                bonds.append((k, r[0]))
                angles.append((k, r[0], r[1]))
                dihs.append([k, r[0], r[1], r[2], None])
                zmat.add((k, r[0], r[1], r[2]))
            elif pos == 2:
                bonds.append((k, k - 1))
                angles.append((k, k - 1, k - 2))
            elif pos == 1:
                bonds.append((k, k - 1))
        nz_ang = set(angles)
        for i, (e, _) in enumerate(self.res):
            for (p1, n1), (p2, n2) in e["bonds"]:
                bonds.append((self.find(i, p2, n2), self.find(i, p1, n1)))
        for (i, n1), (j, n2) in extra_bonds:
            bonds.append((self.find(j, " ", n2), self.find(i, " ", n1)))
        cov = [[] for _ in range(n)]
        for a, b in bonds:
            cov[a].append(b)
            cov[b].append(a)
        for d in dihs:
            d[4] = not (d[1] in cov[d[0]] and d[3] in cov[d[2]])
        for i, (e, _) in enumerate(self.res):
            for refs in e["dihs"]:
                q = [self.find(i, p, nm) for p, nm in refs]
                if q[2] < q[1]:
                    q = q[::-1]
                dihs.append(q + [True])
        for i in range(n):
            for j in cov[i]:
                for k in cov[j]:
                    if k > i and (k, j, i) not in nz_ang and (i, j, k) not in nz_ang:
                        angles.append((i, j, k))
        for i in range(n):
            for j in cov[i]:
                for k in cov[j]:
                    if k == i:
                        continue
                    for l in cov[k]:
                        if l > i and l != j and (l, k, j, i) not in zmat and (i, j, k, l) not in zmat:
                            dihs.append(([i, j, k, l] if j < k else [l, k, j, i]) + [False])
        self.bonds, self.angles, self.dihs = bonds, angles, dihs

    def atomtype(self, k):
        return self.ff["atoms"][self.atoms[k][1]["type"]]

    def bond_params(self, a, b):
        s1, s2 = self.atomtype(a)["name"], self.atomtype(b)["name"]
        for x, y, k0, r0 in self.ff["bonds"]:
            if (x, y) in ((s1, s2), (s2, s1)):
                return k0, r0
        return None

    def angle_params(self, a, b, c):
        s1, s2, s3 = (self.atomtype(x)["name"] for x in (a, b, c))
        for x, y, z, k0, th in self.ff["angles"]:
            if y == s2 and (x, z) in ((s1, s3), (s3, s1)):
                return k0, th
        return None

    def dihedral_params(self, d):
        q, imp = d[:4], d[4]
        t = [self.atoms[k][1]["type"] for k in q]
        s = [self.atomtype(k)["name"][:2] for k in q]
        orders = [(0, 1, 2, 3), (3, 2, 1, 0)] + ([(0, 1, 3, 2), (2, 3, 1, 0)] if imp else [])
        for rt, ra, row in self.ff["rules"]:
            if row[2] == imp and any(rt == [t[i] for i in o] for o in orders):
                return row, "number"
        found = None
        for rt, ra, row in self.ff["rules"]:
            if row[2] == imp and any(ra == [s[i] for i in o] for o in orders):
                found = row
        if found:
            return found, "name"
        return self.ff["dihlist"][0], "none"


# ----------------------------------------------------------------------
# GROMACS side
def dump_tpr(tpr):
    out = subprocess.run(["gmx_d", "dump", "-s", tpr], capture_output=True, text=True).stdout
    ftypes = {}
    for m in re.finditer(r"functype\[(\d+)\]=(\w+), (.*)", out):
        vals = dict(re.findall(r"(\w+(?:\[\d\])?)=\s*([-+0-9.eE]+)", m.group(3)))
        ftypes[int(m.group(1))] = (m.group(2), {k: float(v) for k, v in vals.items()})
    atnr = int(re.search(r"atnr=(\d+)", out).group(1))
    body = out[out.index("moltype (0):"):]
    if "moltype (1):" in out:
        raise ValueError("more than one molecule type in %s" % tpr)
    atoms = [dict(type=int(m.group(1)), m=float(m.group(2)), q=float(m.group(3)),
                  res=int(m.group(4)))
             for m in re.finditer(r"atom\[\s*\d+\]=\{type=\s*(\d+), typeB=.*?m=\s*(\S+), "
                                  r"q=\s*(\S+),.*?resind=\s*(\d+)", body)]
    names = re.findall(r"atom\[\d+\]=\{name=\"(\S+)\"\}", body)
    tnames = re.findall(r"type\[\d+\]=\{name=\"(\S+)\",", body)
    for a, n, tn in zip(atoms, names, tnames):
        a["name"], a["otype"] = n, tn
    terms = {}
    for m in re.finditer(r"^\s+\d+ type=(\d+) \((\w+)\)((?:\s+\d+)+)$", body, re.M):
        ft = int(m.group(1))
        terms.setdefault(m.group(2), []).append((tuple(int(x) for x in m.group(3).split()), ftypes[ft][1]))
    lj = {}
    for t in range(atnr):
        lj[t] = ftypes[t * atnr + t][1]
    return atoms, terms, lj


def rb_energy(p, phi):
    psi = phi - math.pi
    return sum(p["rbcA[%d]" % n] * math.cos(psi) ** n for n in range(6)) / KJ


def pdih_energy(p, phi):
    return p["cpA"] * (1 + math.cos(p["mult"] * phi - math.radians(p["phiA"]))) / KJ


def opls_energy(v, phi):
    return 0.5 * (v[0] * (1 + math.cos(phi)) + v[1] * (1 - math.cos(2 * phi)) +
                  v[2] * (1 + math.cos(3 * phi)))


GRID = [math.radians(x) for x in range(0, 360, 15)]


# ----------------------------------------------------------------------
def compare(name, ours, gmx, mapping, report):
    atoms, terms, lj = gmx
    gi = {}  # our atom index -> gromacs index
    for k, (i, a) in enumerate(ours.atoms):
        g = mapping(k, i, a)
        if g is None:
            report(name, "atom %s of residue %d not in the GROMACS topology" % (a["name"], i))
            continue
        gi[k] = g
    if len(gi) != len(atoms):
        report(name, "atom counts differ: ours %d, GROMACS %d" % (len(ours.atoms), len(atoms)))
    for k, g in gi.items():
        at, ga = ours.atomtype(k), atoms[g]
        label = "%s(%d)" % (ours.atoms[k][1]["name"], ours.atoms[k][0])
        if abs(at["charge"] - ga["q"]) > 1e-5:
            report(name, "charge of %s: ours %.4f, GROMACS %.4f" % (label, at["charge"], ga["q"]))
        if abs(at["mass"] - ga["m"]) > 1e-3:
            report(name, "mass of %s: ours %.4f, GROMACS %.4f" % (label, at["mass"], ga["m"]))
        c6 = 4 * at["eps"] * KJ * (at["sigma"] / 10) ** 6
        c12 = 4 * at["eps"] * KJ * (at["sigma"] / 10) ** 12
        p = lj[ga["type"]]
        if abs(c6 - p["c6"]) > 1e-6 * max(1e-12, p["c6"]) + 1e-12 or \
                abs(c12 - p["c12"]) > 1e-6 * max(1e-12, p["c12"]) + 1e-15:
            report(name, "Lennard-Jones of %s (%s): c6 %.6e/%.6e c12 %.6e/%.6e" %
                   (label, ga["otype"], c6, p["c6"], c12, p["c12"]))
    inv = {g: k for k, g in gi.items()}

    def lab(ks):
        return "-".join("%s(%d)" % (ours.atoms[k][1]["name"], ours.atoms[k][0]) for k in ks)

    gb = {}
    for q, p in terms.get("BONDS", []):
        gb[frozenset(inv[x] for x in q)] = p
    for a, b in ours.bonds:
        key = frozenset((a, b))
        p = gb.pop(key, None)
        mine = ours.bond_params(a, b)
        if p is None:
            report(name, "bond %s: not in GROMACS" % lab((a, b)))
        elif mine is None:
            report(name, "bond %s: no bond type in our file" % lab((a, b)))
        elif abs(mine[1] - p["b0A"] * 10) > 1e-4 or abs(mine[0] - p["cbA"] / (2 * KJ * 100)) > 1e-5 * mine[0] + 2e-3:
            report(name, "bond %s: ours k0 %.3f r0 %.4f, GROMACS %.3f %.4f" %
                   (lab((a, b)), mine[0], mine[1], p["cbA"] / (2 * KJ * 100), p["b0A"] * 10))
    for key in gb:
        report(name, "bond %s: only in GROMACS" % lab(sorted(key)))
    ga_ = {}
    for q, p in terms.get("ANGLES", []):
        q = tuple(inv[x] for x in q)
        ga_[(min(q[0], q[2]), q[1], max(q[0], q[2]))] = p
    for a, b, c in ours.angles:
        key = (min(a, c), b, max(a, c))
        p = ga_.pop(key, None)
        mine = ours.angle_params(a, b, c)
        if p is None:
            report(name, "angle %s: not in GROMACS" % lab((a, b, c)))
        elif mine is None:
            report(name, "angle %s: no angle type in our file" % lab((a, b, c)))
        elif abs(mine[1] - p["thA"]) > 1e-3 or abs(mine[0] - p["ctA"] / (2 * KJ)) > 1e-5 * mine[0] + 2e-3:
            report(name, "angle %s: ours k0 %.3f theta %.3f, GROMACS %.3f %.3f" %
                   (lab((a, b, c)), mine[0], mine[1], p["ctA"] / (2 * KJ), p["thA"]))
    for key in ga_:
        report(name, "angle %s: only in GROMACS" % lab(key))
    gd = {}
    for kind in ("RBDIHS", "PDIHS"):
        for q, p in terms.get(kind, []):
            q = tuple(inv[x] for x in q)
            key = q if q[1] < q[2] else q[::-1]
            gd.setdefault(key, []).append((kind, p))
    stats = {"number": 0, "name": 0, "none": 0, "zero": 0}
    for d in ours.dihs:
        q = tuple(d[:4])
        key = q if q[1] < q[2] else q[::-1]
        row, how = ours.dihedral_params(d)
        stats[how] += 1
        plist = gd.pop(key, [])
        e_ours = [opls_energy(row[1], phi) for phi in GRID]
        if not plist:
            if max(abs(e) for e in e_ours) < 1e-9:
                # grompp leaves out torsions without energy; ours keep a zero row
                stats["zero"] += 1
            else:
                report(name, "dihedral %s (%s): only ours, type %d" % (lab(q), how, row[0]))
            continue
        e_gmx = [sum(rb_energy(p, phi) if kind == "RBDIHS" else pdih_energy(p, phi)
                     for kind, p in plist) for phi in GRID]
        diff = max(abs(x - y) for x, y in zip(e_ours, e_gmx))
        if diff > 2e-4:
            report(name, "dihedral %s%s (%s, type %d): energies differ by up to %.5f kcal/mol" %
                   (lab(q), " improper" if d[4] else "", how, row[0], diff))
    for key in gd:
        report(name, "dihedral %s: only in GROMACS" % lab(key))
    return stats


def gmx_name_map(ours, atoms, name_of):
    """Our atom -> GROMACS atom by residue index and GROMACS name."""
    by = {(a["res"], a["name"]): g for g, a in enumerate(atoms)}

    def f(k, i, a):
        return by.get((i, name_of(i, a)))
    return f


def main(argv):
    b = M.Build()
    ff = read_forcefield(os.path.join(ROOT, "data", "oplsaa_forcefield.dat"))
    db = read_database(os.path.join(ROOT, "data", "zelko_protein_database.dat"))
    for name, seq in JOINED.items():
        b.fragments[name] = ([(tuple(w.split(":")), "A") for w in seq.split()], [], {})
    names = argv[1:] or list(b.fragments)
    problems, known = [], {}
    totals = {"number": 0, "name": 0, "none": 0, "zero": 0}

    def report(frag, msg):
        for pat, why in KNOWN:
            if re.search(pat, msg):
                known[pat] = known.get(pat, 0) + 1
                return
        problems.append("%s: %s" % (frag, msg))

    for name in names:
        layout, extra, _ = b.fragments[name]
        frag, _ = b.residues(name)
        small = frag[0].t.seqpos == "S"
        wd = os.path.join(WORK, name)
        os.makedirs(wd, exist_ok=True)
        if name in JOINED:
            F.start_coordinates(frag, b.ff, T.CHIRAL)
        else:
            F.load_positions(frag, os.path.join(F.STORE, name + ".g96"),
                             b.itp_order(frag[0].t) if small else None)
        if small:
            t = frag[0].t
            F.molecule_tpr(name, t, b.itp_order(t), b.itp_text(t), frag[0].x, wd)
        else:
            F.fragment_tpr(frag, wd)
        gmx = dump_tpr(os.path.join(wd, "em.tpr"))
        if name == "NMA":
            res = [(db[("NMA", "S")], "A")]
            ours = Ours(db, ff, res, [])
            table = {"C1": (0, "CH3"), "H11": (0, "HH31"), "H12": (0, "HH32"),
                     "H13": (0, "HH33"), "C": (0, "C"), "O": (0, "O"), "N": (1, "N"),
                     "H": (1, "H"), "C3": (1, "CH3"), "H31": (1, "HH31"), "H32": (1, "HH32"),
                     "H33": (1, "HH33")}
            by = {(a["res"], a["name"]): g for g, a in enumerate(gmx[0])}
            mapping = lambda k, i, a: by.get(table[a["name"]])  # noqa: E731
        else:
            res = [(db[key], chain) for key, chain in layout]
            ours = Ours(db, ff, res, extra)
            if small:
                order = {a.gmx: a.index for a in frag[0].t.atoms}
                mapping = lambda k, i, a, order=order: order[a["name"]]  # noqa: E731
            else:
                mapping = gmx_name_map(ours, gmx[0], lambda i, a: a["name2"] or a["name"])
        stats = compare(name, ours, gmx, mapping, report)
        for k in totals:
            totals[k] += stats[k]
    for p in problems:
        print(p)
    print("%d fragments checked; dihedrals found by type number %d, by type name %d, "
          "without rule %d;\n%d of them have zero energy and no GROMACS term (grompp drops "
          "such torsions)" % (len(names), totals["number"], totals["name"], totals["none"],
                              totals["zero"]))
    for pat, why in KNOWN:
        if pat in known:
            print("known difference (%d terms): %s -- %s" % (known[pat], pat.strip("^"), why))
    print("%d unexplained differences" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
