"""Capped fragments: one per residue variant (and per small molecule), their
start coordinates built from the templates' z-matrix, and their energy
minimisation with GROMACS (pdb2gmx -ff oplsaa, then steepest descent in
double precision, no solvent, Coulomb screened by a relative permittivity of
80).

The minimised coordinates are kept in tools/fragments/<name>.g96 so that the
data files can be regenerated without running GROMACS again."""

import math
import os
import re
import subprocess

import geometry as G

HERE = os.path.dirname(os.path.abspath(__file__))
STORE = os.path.join(HERE, "fragments")

EM_MDP = """integrator      = steep
emtol           = 0.05
emstep          = 0.0005
nsteps          = 200000
cutoff-scheme   = Verlet
pbc             = xyz
coulombtype     = Cut-off
rcoulomb        = 2.0
vdwtype         = Cut-off
rvdw            = 2.0
rlist           = 2.0
constraints     = none
nstxout         = 0
nstenergy       = 0
; Screened Coulomb: without it the charged termini and side chains of these
; small fragments fold onto each other in vacuum and bend the bonds and
; angles near them far from the force field's minima (up to 13 degrees).
epsilon-r       = 80
"""

PSI, OMEGA, PHI = 150.0, 180.0, 280.0


class Residue:
    """One residue of a fragment: a template and its atoms' coordinates."""

    def __init__(self, t, chain="A"):
        self.t = t
        self.chain = chain
        self.x = {}


def find(res, name):
    """Atom of a residue by GROMACS name or alternative name."""
    for a in res.t.atoms:
        if a.gmx == name:
            return a
    for a in res.t.atoms:
        if a.alt == name:
            return a
    raise KeyError("%s: no atom %s" % (res.t.name, name))


def ring_sets(t):
    """Atom sets of the rings closed by the template's additional bonds."""
    parent = {a.gmx: a.parent for a in t.atoms}
    out = []
    for (_, x), (_, y) in t.add_bonds:
        px, py = [x], [y]
        while parent.get(px[-1]) in parent:
            px.append(parent[px[-1]])
        while parent.get(py[-1]) in parent:
            py.append(parent[py[-1]])
        common = next(n for n in px if n in py)
        out.append(set(px[:px.index(common) + 1] + py[:py.index(common)]))
    return out


def default_values(t, ff, sign=None):
    """Start values (r [A], angle, dihedral [deg]) for every atom."""
    sign = sign or {}
    bt = {a.gmx: ff.atomtypes[a.otype].btype for a in t.atoms}
    rings = ring_sets(t)
    nbcount = {}
    for pa, na, pb, nb in t.bonds:
        if pa == " ":
            nbcount[na] = nbcount.get(na, 0) + 1
        if pb == " ":
            nbcount[nb] = nbcount.get(nb, 0) + 1
    seen = {}
    vals = {}

    def btype(n):
        if n.startswith("-"):
            return {"C": "C", "CA": "CT", "N": "N"}[n[1:]]
        return bt[find_t(t, n).gmx]

    for a in t.atoms:
        x, (r1, r2, r3) = a.gmx, a.refs
        if a.kind == "dummy":
            if r1 == "DU3":
                vals[x] = (1.0, 90.0, 0.0)
                continue
            b = ff.bond(bt[x], btype(r1))
            if r2 == "DU3":
                vals[x] = (b[0] * 10, 90.0, 0.0)
                continue
            ang = ff.angle(bt[x], btype(r1), btype(r2))
            vals[x] = (b[0] * 10, ang[0], 180.0)
            continue
        b = ff.bond(bt[x], btype(r1))
        ang = ff.angle(bt[x], btype(r1), btype(r2))
        if b is None or ang is None:
            raise ValueError("%s %s: no bond/angle for %s" % (t.name, t.seqpos, x))
        if a.kind == "main":
            d = {"N": PSI, "CA": OMEGA, "C": PHI}.get(a.alt or a.gmx, 180.0)
        elif a.kind == "planar":
            d = 180.0
        elif a.kind == "sibling":
            if nbcount.get(r1, 0) <= 3:  # a planar centre
                d = 180.0
            else:
                key = a.refs
                d = 120.0 if key not in seen else 240.0
                seen[key] = True
                if sign.get(r1):
                    d = 360.0 - d
        else:
            quad = {x, r1, r2, r3}
            if any(quad <= ring for ring in rings):
                d = 0.0
            elif x in ("O", "O1") and r1 == "C":
                d = PSI + 180.0 - 360.0
            else:
                d = 180.0
        vals[x] = (b[0] * 10, ang[0], d % 360.0)
    return vals


def find_t(t, name):
    for a in t.atoms:
        if a.gmx == name or a.alt == name:
            return a
    raise KeyError(name)


DUMMY = {"DU1": (0.0, 0.0, 0.0), "DU2": (1.0, 0.0, 0.0), "DU3": (1.0, 1.0, 0.0)}


def resolve(frag, i, ref):
    """Coordinates of a reference atom of residue i of a fragment."""
    if ref in DUMMY:
        return DUMMY[ref]
    if ref.startswith("-"):
        prev = frag[i - 1]
        return prev.x[find(prev, ref[1:]).gmx]
    return frag[i].x[find(frag[i], ref).gmx]


def build(frag, values):
    """Cartesian positions of a fragment from per-residue values."""
    for i, res in enumerate(frag):
        res.x = {}
        for a in res.t.atoms:
            r, al, d = values[i][a.gmx]
            q = [resolve(frag, i, n) for n in a.refs]
            res.x[a.gmx] = G.place(q[0], q[1], q[2], r, al, d)


def extract(frag, i):
    """Internal values of residue i from the fragment's positions."""
    res = frag[i]
    out = {}
    for a in res.t.atoms:
        p = res.x[a.gmx]
        q = [resolve(frag, i, n) for n in a.refs]
        out[a.gmx] = (G.distance(p, q[0]), G.angle(p, q[0], q[1]), G.dihedral(p, q[0], q[1], q[2]))
    return out


def start_coordinates(frag, ff, chiral):
    """Start positions with L-amino-acid stereo centres."""
    signs = [dict() for _ in frag]
    for _ in range(3):
        values = [default_values(r.t, ff, signs[i]) for i, r in enumerate(frag)]
        build(frag, values)
        wrong = False
        for i, res in enumerate(frag):
            names = {a.gmx for a in res.t.atoms}
            centres = list(chiral.get(res.t.name, []))
            if {"N", "CA", "C", "CB"} <= names:
                centres.append(("CA", "N", "C", "CB"))
            for c, p1, p2, p3 in centres:
                x0 = res.x[c]
                v = [G.sub(res.x[p], x0) for p in (p1, p2, p3)]
                if G.dot(G.cross(v[0], v[1]), v[2]) < 0:
                    signs[i][c] = not signs[i].get(c, False)
                    wrong = True
        if not wrong:
            return
    raise ValueError("stereo centres could not be set")


def input_name(t):
    """Residue name that makes pdb2gmx choose the template's building block
    (its renaming table maps LYS to the protonated block, and bonded CYS to
    CYS2)."""
    return {"CYS2": "CYS", "LYS": "LYSN"}.get(t.block, t.block)


def write_pdb(frag, path):
    with open(path, "w") as f:
        n = 0
        for i, res in enumerate(frag):
            for a in res.t.atoms:
                n += 1
                x, y, z = res.x[a.gmx]
                name = a.gmx if len(a.gmx) == 4 else " " + a.gmx
                f.write("ATOM  %5d %-4s %-4s%s%4d    %8.3f%8.3f%8.3f  1.00  0.00\n" %
                        (n, name, input_name(res.t), res.chain,
                         i + 1, x, y, z))
            if i + 1 < len(frag) and frag[i + 1].chain != res.chain:
                f.write("TER\n")
        f.write("END\n")


def run(cmd, cwd, stdin=""):
    p = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("%s failed in %s:\n%s" % (" ".join(cmd), cwd, p.stderr[-3000:]))
    return p.stdout + p.stderr


def terminus_choices(frag):
    """Wanted terminus entries per chain: caps take none."""
    out = []
    chains = []
    for res in frag:
        if not chains or chains[-1][0] != res.chain:
            chains.append((res.chain, []))
        chains[-1][1].append(res)
    for _, residues in chains:
        first, last = residues[0].t, residues[-1].t
        out.append(first.tdb if first.seqpos == "N" and first.tdb else "None")
        out.append(last.tdb if last.seqpos == "C" and last.tdb else "None")
    return out


def pdb2gmx(workdir, frag, gmx="gmx"):
    """Runs pdb2gmx with the protonation states and terminus entries of the
    templates; a first run lists the choices that pdb2gmx offers."""
    wanted = terminus_choices(frag)
    blocks = [r.t.block for r in frag]
    cmd = [gmx, "pdb2gmx", "-f", "start.pdb", "-o", "conf.gro", "-p", "topol.top",
           "-ff", "oplsaa", "-water", "none", "-ter", "-merge", "all", "-asp", "-glu"]
    p = subprocess.run(cmd, cwd=workdir, input="0\n" * 40, capture_output=True, text=True)
    out = p.stdout + p.stderr
    prompts = re.finditer(r"(Which .* type do you want for residue (\d+)\n((?:\d+\. .*\n)+))|"
                          r"(Select (?:start|end) terminus type for \S+\n((?: *\d+: .*\n)+))", out)
    picks = []
    ends = iter(wanted)
    for m in prompts:
        if m.group(1):
            block = blocks[int(m.group(2)) - 1]
            opts = re.findall(r"(\d+)\. .*\((\S+)\)", m.group(3))
            picks.append(next(n for n, name in opts if name == block))
        else:
            want = next(ends)
            opts = {x.group(2).split()[0]: x.group(1)
                    for x in re.finditer(r" *(\d+): (.*)", m.group(5))}
            picks.append(opts[want])
    return run(cmd, workdir, "".join(p + "\n" for p in picks))


def minimise(name, frag, ff, chiral, workroot):
    """Builds, minimises and stores one fragment; returns the g96 path."""
    start_coordinates(frag, ff, chiral)
    return minimise_prebuilt(name, frag, workroot)


def minimise_prebuilt(name, frag, workroot):
    """Minimises and stores a fragment whose start positions are set."""
    wd = os.path.join(workroot, name)
    os.makedirs(wd, exist_ok=True)
    write_pdb(frag, os.path.join(wd, "start.pdb"))
    pdb2gmx(wd, frag)
    return energy_minimise(name, wd)


def minimise_molecule(name, t, order, itp, ff, workroot):
    """Minimises a one-template molecule described by an itp text; order is
    the template's atoms in the itp's order."""
    wd = os.path.join(workroot, name)
    os.makedirs(wd, exist_ok=True)
    res = Residue(t)
    start_coordinates([res], ff, {})
    write_molecule(name, order, itp, res.x, wd)
    return energy_minimise(name, wd)


def write_molecule(name, order, itp, x, wd):
    """Topology and coordinates of a molecule given by an itp text."""
    with open(os.path.join(wd, "mol.itp"), "w") as f:
        f.write(itp)
    molname = re.search(r"\[ *moleculetype *\]\s*(?:;.*\n)*\s*(\S+)", itp).group(1)
    with open(os.path.join(wd, "topol.top"), "w") as f:
        f.write('#include "oplsaa.ff/forcefield.itp"\n#include "mol.itp"\n\n'
                "[ system ]\n%s\n\n[ molecules ]\n%s 1\n" % (name, molname))
    with open(os.path.join(wd, "conf.gro"), "w") as f:
        f.write("%s\n%5d\n" % (name, len(order)))
        for k, a in enumerate(order):
            px, py, pz = x[a.gmx]
            f.write("%5d%-5s%5s%5d%8.3f%8.3f%8.3f\n" % (1, molname[:5], a.gmx[:5], k + 1,
                                                       px / 10, py / 10, pz / 10))
        f.write("   3.00000   3.00000   3.00000\n")


def fragment_tpr(frag, wd):
    """Run input of a fragment at its current positions (for the checks)."""
    write_pdb(frag, os.path.join(wd, "start.pdb"))
    pdb2gmx(wd, frag)
    prepare(wd)


def molecule_tpr(name, t, order, itp, x, wd):
    write_molecule(name, order, itp, x, wd)
    prepare(wd)


def prepare(wd):
    with open(os.path.join(wd, "em.mdp"), "w") as f:
        f.write(EM_MDP)
    run(["gmx_d", "editconf", "-f", "conf.gro", "-o", "box.gro", "-d", "2.5", "-bt", "cubic"], wd)
    run(["gmx_d", "grompp", "-f", "em.mdp", "-c", "box.gro", "-p", "topol.top", "-o", "em.tpr",
         "-maxwarn", "5"], wd)


def energy_minimise(name, wd):
    prepare(wd)
    run(["gmx_d", "mdrun", "-deffnm", "em", "-c", "em.g96", "-nt", "1"], wd)
    os.makedirs(STORE, exist_ok=True)
    dest = os.path.join(STORE, name + ".g96")
    keep = False
    with open(os.path.join(wd, "em.g96")) as f, open(dest, "w") as g:
        g.write("TITLE\n%s minimised without solvent, epsilon-r 80 (gmx_d, steepest descent)\n"
                "END\n" % name)
        for line in f:
            if line.startswith("POSITION"):
                keep = True
            if keep:
                g.write(line)
            if keep and line.startswith("END"):
                keep = False
    return dest


def read_g96(path):
    """Atom records (residue number, residue name, atom name, x, y, z [A])."""
    atoms = []
    section = None
    with open(path) as f:
        for line in f:
            if line.startswith("END"):
                section = None
                continue
            if line[:1] not in " \t" and not line.startswith("#"):
                section = line.strip()
                continue
            if section == "POSITION":
                w = line.split()
                atoms.append((int(w[0]), w[1], w[2], float(w[4]) * 10, float(w[5]) * 10,
                              float(w[6]) * 10))
    return atoms


def load_positions(frag, path, order=None):
    """Sets the fragment's positions from a stored minimised structure; the
    atoms are matched by residue index and GROMACS name, or by position in
    the given order."""
    atoms = read_g96(path)
    if order is not None:
        for a, rec in zip(order, atoms):
            frag[0].x[a.gmx] = rec[3:]
        return
    by = {}
    for rn, _, an, x, y, z in atoms:
        by[(rn, an)] = (x, y, z)
    for i, res in enumerate(frag):
        for a in res.t.atoms:
            res.x[a.gmx] = by[(i + 1, a.gmx)]
