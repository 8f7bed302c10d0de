"""Residue and molecule templates built from the GROMACS building blocks:
atoms with their OPLS types and charges, bonds, the residue-specific
dihedrals and the impropers, after the terminus modifications; and the
z-matrix layout that the engine's Monte Carlo moves expect.

Atoms are named by their GROMACS names inside this module; the structure
(PDB) names are derived at the end (pdb_names)."""

import os

import gmxff

# Our residue name -> GROMACS building block, one-letter code, description.
PROTEIN = [
    ("ALA", "ALA", "A", "Alanine"),
    ("ARG", "ARG", "R", "Arginine (protonated)"),
    ("ARN", "ARGN", " ", "Arginine (neutral)"),
    ("ASN", "ASN", "N", "Asparagine"),
    ("ASP", "ASP", "D", "Aspartate (charged)"),
    ("ASH", "ASPH", " ", "Aspartic acid (neutral)"),
    ("CYS", "CYS2", " ", "Cystine (disulfide-bonded cysteine)"),
    ("CYSH", "CYSH", "C", "Cysteine"),
    ("GLN", "GLN", "Q", "Glutamine"),
    ("GLU", "GLU", "E", "Glutamate (charged)"),
    ("GLH", "GLUH", " ", "Glutamic acid (neutral)"),
    ("GLY", "GLY", "G", "Glycine"),
    ("HIS", "HISE", "H", "Histidine (H on NE2)"),
    ("HID", "HISD", " ", "Histidine (H on ND1)"),
    ("HIP", "HISH", " ", "Histidine (protonated)"),
    ("ILE", "ILE", "I", "Isoleucine"),
    ("LEU", "LEU", "L", "Leucine"),
    ("LYS", "LYSH", "K", "Lysine (protonated)"),
    ("LYN", "LYS", " ", "Lysine (neutral)"),
    ("MET", "MET", "M", "Methionine"),
    ("PHE", "PHE", "F", "Phenylalanine"),
    ("PRO", "PRO", "P", "Proline"),
    ("SER", "SER", "S", "Serine"),
    ("THR", "THR", "T", "Threonine"),
    ("TRP", "TRP", "W", "Tryptophan"),
    ("TYR", "TYR", "Y", "Tyrosine"),
    ("VAL", "VAL", "V", "Valine"),
]
CAPS = [
    ("ACE", "ACE", " ", "Acetyl N-terminal cap", "N"),
    ("AME", "NAC", " ", "N-methylamide C-terminal cap", "C"),
    ("NH2", "NH2", " ", "Amide C-terminal cap", "C"),
]

# Main-chain atoms (GROMACS name, alternative name) in chain order. The
# acetyl cap's HH31 and CH3 are found as "N" and "CA": the first residue
# after it places its N and CA against -N, -CA, -C. The methylamide's CH3 is
# found as "CA" for per-residue alpha-carbon tables; nothing is placed
# against a "+C", so its HH31 has no alternative name.
MAINCHAIN = {
    "ACE": [("HH31", "N"), ("CH3", "CA"), ("C", "")],
    "AME": [("N", ""), ("CH3", "CA"), ("HH31", "")],
    "NH2": [("N", ""), ("H1", "CA")],
}
DEFAULT_MAINCHAIN = [("N", ""), ("CA", ""), ("C", "")]

# Stereo centres: (centre, p1, p2, p3) with (p1 x p2) . p3 > 0 around the
# centre for the natural L-amino acids (S at CA; ILE CB S; THR CB R).
CHIRAL = {
    "ILE": [("CB", "CA", "CG1", "CG2")],
    "THR": [("CB", "CG2", "CA", "OG1")],
}


class Atom:
    def __init__(self, name, otype, charge):
        self.gmx = name
        self.otype = otype
        self.charge = charge
        self.pdb = name
        self.alt = ""
        self.main = False
        self.ref = False
        self.refs = None  # three (prefix, gmx name)
        self.kind = None  # 'dummy', 'main', 'planar', 'sibling', 'proper'
        self.parent = None


class Template:
    def __init__(self, name, code, descr, seqpos, block):
        self.name = name
        self.code = code
        self.descr = descr
        self.seqpos = seqpos
        self.block = block  # GROMACS building block name
        self.atoms = []  # in z-matrix order after layout
        self.bonds = []  # (prefix a, name a, prefix b, name b), gmx names
        self.dihedrals = []  # ((p, n) x 4, macro) residue-specific overrides
        self.impropers = []  # ((p, n) x 4, macro)
        self.add_bonds = []  # ring closures ((p, n), (p, n))
        self.add_impropers = []  # impropers not realised by the z-matrix
        self.tdb = None
        self.resnum = None  # per-atom residue index for multi-residue molecules

    def atom(self, name):
        for a in self.atoms:
            if a.gmx == name:
                return a
        return None


def split_prefix(name):
    if name[0] in "-+":
        return name[0], name[1:]
    return " ", name


def from_rtp(rtp, name, block, code, descr, seqpos):
    r = rtp[block]
    t = Template(name, code, descr, seqpos, block)
    t.atoms = [Atom(n, ty, q) for n, ty, q in r.atoms]
    for a, b in r.bonds:
        pa, na = split_prefix(a)
        pb, nb = split_prefix(b)
        t.bonds.append((pa, na, pb, nb))
    for d in r.dihedrals:
        t.dihedrals.append((tuple(split_prefix(x) for x in d[:4]), d[4]))
    for d in r.impropers:
        t.impropers.append((tuple(split_prefix(x) for x in d[:4]), d[4]))
    return t


def apply_tdb(t, entry):
    """Terminus modification: replace, delete, add atoms, add impropers."""
    t.tdb = entry.name
    for old, new, otype, charge in entry.replace:
        a = t.atom(old)
        if a is None:
            continue
        a.otype, a.charge = otype, charge
        if new != old:
            rename(t, old, new)
    for name in entry.delete:
        t.atoms = [a for a in t.atoms if a.gmx != name]
        t.bonds = [b for b in t.bonds
                   if not (b[0] == " " and b[1] == name or b[2] == " " and b[3] == name)]
    for count, kind, base, i, j, k, otype, charge in entry.add:
        if kind == 8:  # carboxyl: the existing O became O1, O2 is new
            names = [base + "2"] if t.atom(base + "1") else [base + "1", base + "2"]
        elif count == 1:
            names = [base]
        else:
            names = [base + str(n + 1) for n in range(count)]
        after = base + "1" if kind == 8 and t.atom(base + "1") else i
        pos = t.atoms.index(t.atom(after)) + 1
        for n in names:
            if t.atom(n):
                continue
            t.atoms.insert(pos, Atom(n, otype, charge))
            pos += 1
            t.bonds.append((" ", i, " ", n))
    for d in entry.impropers:
        t.impropers.append((tuple(split_prefix(x) for x in d[:4]), d[4]))


def rename(t, old, new):
    t.atom(old).gmx = new
    t.bonds = [(pa, new if (pa == " " and na == old) else na, pb,
                new if (pb == " " and nb == old) else nb) for pa, na, pb, nb in t.bonds]


def drop_missing(t):
    """Removes bonds and dihedral terms that reach a missing neighbour or atom."""
    have_prev = t.seqpos in "MC"
    have_next = t.seqpos in "NM"
    names = {a.gmx for a in t.atoms}

    def ok(p, n):
        if p == "-":
            return have_prev
        if p == "+":
            return have_next
        return n in names

    t.bonds = [b for b in t.bonds if ok(b[0], b[1]) and ok(b[2], b[3])]
    t.dihedrals = [d for d in t.dihedrals if all(ok(p, n) for p, n in d[0])]
    t.impropers = [d for d in t.impropers if all(ok(p, n) for p, n in d[0])]


def protein_templates(rtp, ntdb, ctdb):
    out = []
    for name, block, code, descr in PROTEIN:
        for seqpos in "NMC":
            t = from_rtp(rtp, name, block, code, descr, seqpos)
            if seqpos == "N":
                key = {"GLY": "GLY-NH3+", "PRO": "PRO-NH2+"}.get(name, "NH3+")
                apply_tdb(t, ntdb[key])
            elif seqpos == "C":
                key = {"GLY": "GLY-COO-", "PRO": "PRO-COO-"}.get(name, "COO-")
                apply_tdb(t, ctdb[key])
            drop_missing(t)
            out.append(t)
    for name, block, code, descr, seqpos in CAPS:
        t = from_rtp(rtp, name, block, code, descr, seqpos)
        drop_missing(t)
        out.append(t)
    return out


def element_of(ff, otype):
    return ff.atomtypes[otype].element


def neighbours(t):
    """Adjacency inside the residue (gmx names), external links kept apart."""
    nb = {a.gmx: [] for a in t.atoms}
    ext = {}
    for pa, na, pb, nb_ in t.bonds:
        if pa == " " and pb == " ":
            nb[na].append(nb_)
            nb[nb_].append(na)
        elif pa == " ":
            ext.setdefault(na, []).append(pb + nb_)
        else:
            ext.setdefault(nb_, []).append(pa + na)
    return nb, ext


def layout(t, ff, mainchain=None, first=None):
    """Puts the atoms into z-matrix order and chooses each atom's three
    reference atoms.

    Heavy atoms come first, depth-first from the main chain, so that every
    side-chain torsion is a z-matrix dihedral; hydrogens follow, each placed
    by the improper that GROMACS defines for it when there is one, else by a
    substituent of its parent (so that it follows the heavy atoms in moves),
    else by a proper torsion."""
    order = {a.gmx: i for i, a in enumerate(t.atoms)}
    nb, ext = neighbours(t)
    heavy = {a.gmx: element_of(ff, a.otype) > 1 for a in t.atoms}
    polymer = t.seqpos in "NMC"
    if mainchain is None:
        mainchain = MAINCHAIN.get(t.name, DEFAULT_MAINCHAIN) if polymer else []
    placed = []
    parent = {}
    refs = {}
    kind = {}
    linked_prev = t.seqpos in "MC" and t.name != "ACE"
    virtual_parent = {"-C": "-CA", "-CA": "-N", "-N": None}

    if linked_prev:
        prev = ["-N", "-CA", "-C"]
        chain = prev + [m[0] for m in mainchain]
        for i, (m, _) in enumerate(mainchain):
            k = i + 3
            refs[m] = (chain[k - 1], chain[k - 2], chain[k - 3])
            kind[m] = "main"
            parent[m] = chain[k - 1]
            placed.append(m)
    else:
        start = [m[0] for m in mainchain] if polymer else list(first)
        dummies = ["DU1", "DU2", "DU3"]
        chain = dummies + start[:3]
        for k in range(3):
            x = start[k]
            refs[x] = (chain[k + 2], chain[k + 1], chain[k])
            kind[x] = "dummy"
            parent[x] = start[k - 1] if k else None
            placed.append(x)
        if len(start) > 3:
            raise ValueError("%s: main chain longer than three atoms" % t.name)
    for m, alt in mainchain:
        a = t.atom(m)
        a.main = True
        a.alt = alt
    # the amide hydrogen is found under its other common name too
    amide_h = t.atom("H")
    if polymer and amide_h is not None and not amide_h.alt:
        amide_h.alt = "HN"

    def placed_nbrs(x, before):
        out = []
        for y in nb[x] + ext.get(x, []):
            if y.startswith("+"):
                continue
            if y.startswith("-") or y in before:
                out.append(y)
        return sorted(out, key=lambda y: -1 if y.startswith("-") else before.index(y))

    def choose(x, p):
        before = placed[:]
        for (i, j, k, l), macro in t.impropers:
            if l == (" ", x) and k == (" ", p) and j[0] == " " and j[1] in before \
                    and j[1] in nb[p] and (i[0] == "-" and linked_prev or i[1] in before):
                return (p, j[1], (i[0].strip() + i[1])), "planar"
        pn = placed_nbrs(p, before)
        g = parent.get(p)
        if g is None or g not in pn and not g.startswith("-"):
            g = pn[0]
        others = [y for y in pn if y != g]
        if others:
            return (p, g, others[0]), "sibling"
        gp = parent.get(g) if not g.startswith("-") else virtual_parent[g]
        if gp is None or gp == p:
            cand = [y for y in placed_nbrs(g, before) if y != p]
            gp = cand[0]
        return (p, g, gp), "proper"

    ring_bonds = []

    def dfs(x):
        for y in sorted(nb[x], key=lambda n: order[n]):
            if not heavy[y]:
                continue
            if y in placed:
                if parent.get(x) != y and parent.get(y) != x:
                    key = tuple(sorted((x, y), key=lambda n: order[n]))
                    if key not in ring_bonds:
                        ring_bonds.append(key)
                continue
            refs[y], kind[y] = choose(y, x)
            parent[y] = x
            placed.append(y)
            dfs(y)

    roots = [m[0] for m in mainchain] if polymer else list(first[:3])
    if polymer and len(roots) == 3:
        roots = [roots[1], roots[0], roots[2]]
    for r in roots:
        dfs(r)
    for a in t.atoms:
        if a.gmx in placed:
            continue
        p = [y for y in nb[a.gmx] if y in placed]
        if not p:
            raise ValueError("%s %s: %s not reachable" % (t.name, t.seqpos, a.gmx))
        refs[a.gmx], kind[a.gmx] = choose(a.gmx, p[0])
        parent[a.gmx] = p[0]
        placed.append(a.gmx)
        if heavy[a.gmx]:
            dfs(a.gmx)
    # remaining unplaced atoms reachable only through later hydrogens
    if len(placed) != len(t.atoms):
        raise ValueError("%s: not all atoms placed" % t.name)
    byname = {a.gmx: a for a in t.atoms}
    t.atoms = [byname[n] for n in placed]
    for a in t.atoms:
        a.refs = refs[a.gmx]
        a.kind = kind[a.gmx]
        a.parent = parent[a.gmx]
    t.add_bonds = [((" ", x), (" ", y)) for x, y in ring_bonds]
    # every GROMACS improper is either the dihedral that places its last
    # atom by (k, j, i) or an additional dihedral
    t.add_impropers = []
    for d, macro in t.impropers:
        i, j, k, l = d
        a = byname.get(l[1]) if l[0] == " " else None
        want = (k[0].strip() + k[1], j[0].strip() + j[1], i[0].strip() + i[1])
        if a is not None and a.refs == want:
            continue
        t.add_impropers.append(d)
    # the reference atom: CA for amino acids, else the heavy atom nearest the
    # middle of the z-matrix order
    refname = "CA" if t.atom("CA") else None
    if refname is None:
        if t.name == "ACE":
            refname = "CH3"
        elif t.name in ("AME", "NH2"):
            refname = "N"
        else:
            heavies = [a.gmx for a in t.atoms if heavy[a.gmx]]
            refname = heavies[(len(heavies) - 1) // 2]
    t.atom(refname).ref = True


def pdb_names(t, ff):
    """Structure-file names: methylene hydrogens 2/3 instead of 1/2, Ile CD1,
    carboxylate O/OXT; the GROMACS name is kept where it differs."""
    nb, _ = neighbours(t)
    for a in t.atoms:
        a.pdb = a.gmx
    if t.block == "ILE":
        for a in t.atoms:
            if a.gmx == "CD":
                a.pdb = "CD1"
            elif a.gmx.startswith("HD") and len(a.gmx) == 3:
                a.pdb = "HD1" + a.gmx[2]
    for a in t.atoms:
        if element_of(ff, a.otype) != 6:
            continue
        hs = [n for n in nb[a.gmx] if element_of(ff, t.atom(n).otype) == 1]
        if len(hs) == 2 and sorted(h[-1] for h in hs) == ["1", "2"] and t.name not in ("ACE", "AME"):
            for h in hs:
                atom = t.atom(h)
                atom.pdb = atom.pdb[:-1] + ("2" if h[-1] == "1" else "3")
    if t.seqpos == "C" and t.atom("O1") and t.atom("O2"):
        t.atom("O1").pdb = "O"
        t.atom("O2").pdb = "OXT"


def small_molecules(ff):
    """'S' templates: the OPLS-AA molecule files of the force field, and
    N-methylacetamide and benzene from the force field's types."""
    out = []
    for fname, name, descr, first in (
            ("methanol.itp", "MEOH", "Methanol", ("C1", "O1", "H4")),
            ("ethanol.itp", "ETOH", "Ethanol", ("C1", "C2", "O1")),
            ("1propanol.itp", "PROH", "1-Propanol", ("C1", "C2", "C3"))):
        atoms, bonds = gmxff.read_itp_molecule(os.path.join(gmxff.FFDIR, fname))
        t = Template(name, " ", descr, "S", fname)
        names = unique_names(atoms, ff)
        t.atoms = [Atom(n, ty, q) for n, (_, ty, q) in zip(names, atoms)]
        for k, a in enumerate(t.atoms):
            a.index = k
        t.bonds = [(" ", names[i - 1], " ", names[j - 1]) for i, j in bonds]
        out.append((t, first))
    # benzene: six CA (opls_145) and six HA (opls_146)
    t = Template("BENZ", " ", "Benzene", "S", "benzene")
    cs = ["C%d" % i for i in range(1, 7)]
    hs = ["H%d" % i for i in range(1, 7)]
    for c, h in zip(cs, hs):
        t.atoms.append(Atom(c, "opls_145", ff.atomtypes["opls_145"].charge))
        t.atoms.append(Atom(h, "opls_146", ff.atomtypes["opls_146"].charge))
    for k, a in enumerate(t.atoms):
        a.index = k
    for i in range(6):
        t.bonds.append((" ", cs[i], " ", cs[(i + 1) % 6]))
        t.bonds.append((" ", cs[i], " ", hs[i]))
    for i in range(6):
        # the ring hydrogens are kept in plane as in the aromatic residues
        t.impropers.append((((" ", cs[i - 1]), (" ", cs[(i + 1) % 6]), (" ", cs[i]),
                             (" ", hs[i])), "improper_Z_CA_X_Y"))
    out.append((t, ("C1", "C2", "C3")))
    return out


def benzene_itp(t, ff):
    """GROMACS description of the benzene template: every angle and torsion
    of its bond graph, parameters by atom type, and the ring impropers."""
    atoms = sorted(t.atoms, key=lambda a: a.index)
    idx = {a.gmx: a.index + 1 for a in atoms}
    nb, _ = neighbours(t)
    lines = ["[ moleculetype ]", "BNZ 3", "", "[ atoms ]"]
    for a in atoms:
        lines.append("%4d %s 1 BNZ %s %d %8.4f" % (idx[a.gmx], a.otype, a.gmx, idx[a.gmx], a.charge))
    lines += ["", "[ bonds ]"]
    bonds = sorted({tuple(sorted((idx[x], idx[y]))) for x in nb for y in nb[x]})
    lines += ["%d %d 1" % b for b in bonds]
    lines += ["", "[ angles ]"]
    for j in nb:
        for i in nb[j]:
            for k in nb[j]:
                if idx[i] < idx[k]:
                    lines.append("%d %d %d 1" % (idx[i], idx[j], idx[k]))
    lines += ["", "[ dihedrals ]"]
    pairs = set()
    for j in nb:
        for k in nb[j]:
            if idx[j] > idx[k]:
                continue
            for i in nb[j]:
                for l in nb[k]:
                    if i != k and l != j and i != l:
                        lines.append("%d %d %d %d 3" % (idx[i], idx[j], idx[k], idx[l]))
                        pairs.add(tuple(sorted((idx[i], idx[l]))))
    for d, macro in t.impropers:
        lines.append("%d %d %d %d 1 %s" % (tuple(idx[n] for _, n in d) + (macro,)))
    lines += ["", "[ pairs ]"]
    lines += ["%d %d 1" % p for p in sorted(pairs)]
    return "\n".join(lines) + "\n"


def merge_caps(ace, ame):
    """N-methylacetamide as one template from the acetyl and methylamide
    caps (GROMACS building blocks ACE and NAC)."""
    t = Template("NMA", " ", "N-methylacetamide", "S", "ACE+NAC")
    rn_ace = {"CH3": "C1", "HH31": "H11", "HH32": "H12", "HH33": "H13", "C": "C", "O": "O"}
    rn_ame = {"N": "N", "H": "H", "CH3": "C3", "HH31": "H31", "HH32": "H32", "HH33": "H33"}
    alias_ace = {"N": "HH31", "CA": "CH3", "C": "C"}

    def rname(n, own, other):
        if n.startswith("-"):
            return other[alias_ace.get(n[1:], n[1:])]
        return own.get(n, n)

    for a, rn in [(x, rn_ace) for x in ace.atoms] + [(x, rn_ame) for x in ame.atoms]:
        b = Atom(rn[a.gmx], a.otype, a.charge)
        b.refs = tuple(rname(n, rn, rn_ace) for n in a.refs)
        b.kind = a.kind
        b.parent = rname(a.parent, rn, rn_ace) if a.parent else None
        b.source = (ace if rn is rn_ace else ame, a.gmx)
        t.atoms.append(b)
    t.atom("C").ref = True
    t.bonds = [(" ", "C1", " ", "C"), (" ", "C", " ", "O"), (" ", "C", " ", "N"),
               (" ", "N", " ", "H"), (" ", "N", " ", "C3")] + \
              [(" ", "C1", " ", h) for h in ("H11", "H12", "H13")] + \
              [(" ", "C3", " ", h) for h in ("H31", "H32", "H33")]
    t.impropers = [(((" ", "C1"), (" ", "N"), (" ", "C"), (" ", "O")), "improper_O_C_X_Y"),
                   (((" ", "C"), (" ", "C3"), (" ", "N"), (" ", "H")), "improper_Z_N_X_Y")]
    t.add_impropers = [t.impropers[0][0]]
    t.resnum = {}
    return t


def unique_names(atoms, ff):
    """Atom names for itp molecules whose names repeat (C, H, ...): element
    letter and a running number per element."""
    count = {}
    out = []
    for name, ty, q in atoms:
        base = name[0]
        count[base] = count.get(base, 0) + 1
        out.append("%s%d" % (base, count[base]))
    return out
