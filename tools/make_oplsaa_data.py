#!/usr/bin/python3
"""Generates data/oplsaa_forcefield.dat and data/zelko_protein_database.dat
from the OPLS-AA files of Debian's gromacs-data and the minimised fragment
structures in tools/fragments/.

    tools/make_oplsaa_data.py --minimise   # rerun GROMACS for all fragments
    tools/make_oplsaa_data.py              # write the data files
    tools/make_oplsaa_data.py --check      # regenerate in a scratch directory
                                           # and compare with data/ (status 1
                                           # if they differ)

Units: GROMACS nm, kJ/mol -> engine Angstrom, kcal/mol."""

import math
import os
import sys
import tempfile

import fragments as F
import geometry as G
import gmxff
import templates as T
import topology as TP

KJ = 4.184
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data")
WORK = os.path.join(os.path.dirname(HERE), "build-data", "gmx")

CT_NAMES = {"CT_2": "CT", "CT_3": "CT", "CT_4": "CT"}
# the engine's TIP3P water: types 111 (O) and 112 (H)
WATER_TYPES = ("opls_111", "opls_112")
CLONE_BASE = 2000
# Backbone psi that a chain built from a sequence starts with: the dihedral
# N(i+1)-C(i)-CA(i)-N(i) in every linked entry's N line. Each residue's
# carbonyl O is placed at this psi's opposite, so that O(i), C(i), N(i+1) and
# CA(i) lie in one plane whichever residue follows.
PSI_DEFAULT = 180.0


def engine_name(btype, width=3):
    return CT_NAMES.get(btype, btype)[:width]


def base_number(otype):
    digits = otype[5:]
    if digits.isdigit():
        return int(digits)
    return 1000 + int(digits.rstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))


def rb_to_fourier(c, where):
    """OPLS Fourier coefficients [kcal/mol] of Ryckaert-Bellemans C0..C5 [kJ/mol]."""
    c = list(c) + [0.0] * (6 - len(c))
    v1 = -2 * c[1] - 1.5 * c[3]
    v2 = -c[2] - c[4]
    v3 = -c[3] / 2
    v4 = -c[4] / 4
    problems = []
    if abs(c[0] - (v2 + (v1 + v3) / 2)) > 2e-4:
        problems.append("%s: C0 = %.5f but V2 + (V1 + V3)/2 = %.5f kJ/mol" %
                        (where, c[0], v2 + (v1 + v3) / 2))
    if abs(c[5]) > 0:
        problems.append("%s: C5 = %.5f is not representable" % (where, c[5]))
    if abs(v4) > 0 and where:
        problems.append("%s: V4 = %.5f kcal/mol is kept in the file but not used by the "
                        "engine's torsion energy" % (where, v4 / KJ))
    return tuple(round(v / KJ, 5) + 0.0 for v in (v1, v2, v3, v4)), problems


class Build:
    def __init__(self):
        self.ff = gmxff.ForceField()
        self.rtp = gmxff.read_rtp()
        self.ntdb = gmxff.read_tdb(os.path.join(gmxff.FFDIR, "aminoacids.n.tdb"))
        self.ctdb = gmxff.read_tdb(os.path.join(gmxff.FFDIR, "aminoacids.c.tdb"))
        self.notes = []
        self.templates = T.protein_templates(self.rtp, self.ntdb, self.ctdb)
        for t in self.templates:
            T.layout(t, self.ff)
            T.pdb_names(t, self.ff)
        self.by = {(t.name, t.seqpos): t for t in self.templates}
        self.small = []
        for t, first in T.small_molecules(self.ff):
            T.layout(t, self.ff, first=first)
            T.pdb_names(t, self.ff)
            t.resnum = {}
            self.small.append(t)
        self.small.append(T.merge_caps(self.by[("ACE", "N")], self.by[("AME", "C")]))
        for t in self.small:
            self.by[(t.name, "S")] = t
        self.fragments = self.fragment_list()
        self.rb_cache = {}

    # ------------------------------------------------------------------
    # fragments
    def fragment_list(self):
        """name -> (list of (template key, chain), extra bonds, geometry
        sources {template key: residue index})."""
        out = {}
        ace, ame = ("ACE", "N"), ("AME", "C")
        for name, _, _, _ in T.PROTEIN:
            if name == "CYS":
                continue
            out[name + "_M"] = ([(ace, "A"), ((name, "M"), "A"), (ame, "A")], [],
                                {(name, "M"): 1})
            out[name + "_N"] = ([((name, "N"), "A"), (ame, "A")], [], {(name, "N"): 0})
            out[name + "_C"] = ([(ace, "A"), ((name, "C"), "A")], [], {(name, "C"): 1})
        out["ALA_M"][2].update({ace: 0, ame: 2})
        out["NH2"] = ([(ace, "A"), (("ALA", "M"), "A"), (("NH2", "C"), "A")], [],
                      {("NH2", "C"): 2})
        partner = [(ace, "B"), (("CYS", "M"), "B"), (ame, "B")]
        for sp, chain_a in (("M", [(ace, "A"), (("CYS", "M"), "A"), (ame, "A")]),
                            ("N", [(("CYS", "N"), "A"), (ame, "A")]),
                            ("C", [(ace, "A"), (("CYS", "C"), "A")])):
            ia = 0 if sp == "N" else 1
            ib = len(chain_a) + 1
            out["CYS_" + sp] = (chain_a + partner, [((ia, "SG"), (ib, "SG"))],
                                {("CYS", sp): ia})
        out["NMA"] = ([(ace, "A"), (ame, "A")], [], {})
        for t in self.small:
            if t.name != "NMA":
                out[t.name] = ([((t.name, "S"), "A")], [], {(t.name, "S"): 0})
        return out

    def itp_order(self, t):
        return sorted(t.atoms, key=lambda a: a.index)

    def itp_text(self, t):
        if t.block == "benzene":
            return T.benzene_itp(t, self.ff)
        with open(os.path.join(gmxff.FFDIR, t.block)) as f:
            return f.read()

    def residues(self, name):
        layout, extra, _ = self.fragments[name]
        return [F.Residue(self.by[key], chain) for key, chain in layout], extra

    def minimise(self, names):
        for name in names:
            frag, extra = self.residues(name)
            t = frag[0].t
            if t.seqpos == "S":
                F.minimise_molecule(name, t, self.itp_order(t), self.itp_text(t), self.ff, WORK)
            elif extra:
                self.start_disulfide(frag, extra)
                F.minimise_prebuilt(name, frag, WORK)
            else:
                F.minimise(name, frag, self.ff, T.CHIRAL, WORK)
            print("minimised", name, flush=True)

    def start_disulfide(self, frag, extra):
        """Start positions of two chains joined by an S-S bond: the second
        chain is the first's partner chain turned about a two-fold axis so
        that the sulphur atoms are 2.04 A apart."""
        chains = {}
        for i, r in enumerate(frag):
            chains.setdefault(r.chain, []).append(i)
        a_idx, b_idx = chains["A"], chains["B"]
        fa = [frag[i] for i in a_idx]
        fb = [frag[i] for i in b_idx]
        F.start_coordinates(fa, self.ff, T.CHIRAL)
        F.start_coordinates(fb, self.ff, T.CHIRAL)
        (ia, _), (ib, _) = extra[0]
        sa, ca = frag[ia].x["SG"], frag[ia].x["CB"]
        sb, cb = frag[ib].x["SG"], frag[ib].x["CB"]
        # frame of B's S-C bond mapped onto the wanted place next to A's sulphur
        c = G.scale(G.sub(ca, sa), 1 / G.norm(G.sub(ca, sa)))
        perp = G.cross(c, (0.3, 0.5, 0.8))
        perp = G.scale(perp, 1 / G.norm(perp))
        th = math.radians(104.0)
        w = G.add(G.scale(c, math.cos(th)), G.scale(perp, math.sin(th)))
        target_s = G.add(sa, G.scale(w, 2.04))
        # B's CB must lie on the far side: direction from target_s away from sa
        d_in = G.sub(cb, sb)
        d_out = G.add(G.scale(w, math.cos(math.radians(180 - 104))),
                      G.scale(G.cross(w, perp), math.sin(math.radians(76))))
        rot = rotation_between(G.scale(d_in, 1 / G.norm(d_in)), d_out)
        for r in fb:
            for k, p in r.x.items():
                r.x[k] = G.add(target_s, apply(rot, G.sub(p, sb)))

    # ------------------------------------------------------------------
    # geometry of the database entries
    def geometry(self):
        vals = {}
        for name, (layout, extra, sources) in self.fragments.items():
            path = os.path.join(F.STORE, name + ".g96")
            if not os.path.exists(path):
                raise SystemExit("missing %s: run with --minimise" % path)
            frag, _ = self.residues(name)
            small = frag[0].t.seqpos == "S"
            F.load_positions(frag, path, self.itp_order(frag[0].t) if small else None)
            if name == "NMA":
                t = self.by[("NMA", "S")]
                parts = [F.extract(frag, 0), F.extract(frag, 1)]
                v = {}
                for a in t.atoms:
                    src, n = a.source
                    v[a.gmx] = parts[0 if src.name == "ACE" else 1][n]
                a0, a1, a2 = t.atoms[:3]
                v[a0.gmx] = (1.0, 90.0, 0.0)
                v[a1.gmx] = (v[a1.gmx][0], 90.0, 0.0)
                v[a2.gmx] = (v[a2.gmx][0], v[a2.gmx][1], 180.0)
                vals[("NMA", "S")] = v
            for key, i in sources.items():
                v = F.extract(frag, i)
                t = self.by[key]
                first = t.atoms[0].kind == "dummy"
                if first:
                    # rigid-body values of the first three atoms: fixed
                    a0, a1, a2 = t.atoms[:3]
                    v[a0.gmx] = (1.0, 90.0, 0.0)
                    v[a1.gmx] = (v[a1.gmx][0], 90.0, 0.0)
                    v[a2.gmx] = (v[a2.gmx][0], v[a2.gmx][1], 180.0)
                vals[key] = v
                self.check_rebuild(frag, i, v)
        return vals

    def peptide_planes(self, vals):
        """Every linked entry's N line gets the default psi and every entry
        that a residue can follow gets its carbonyl O (the atoms placed about
        C-CA towards N, as the next N is) at psi + 180 degrees. The minimised
        fragments' own psi (about 145 degrees) does not hold here, because
        the next residue's N line, measured against the acetyl cap's methyl,
        sets psi to about 180 degrees in every built chain."""
        for key, t in self.by.items():
            if t.seqpos not in "NMC":
                continue
            v = vals[key]
            n = t.atoms[0]
            if n.refs == ("-C", "-CA", "-N"):
                r, al, _ = v[n.gmx]
                v[n.gmx] = (r, al, PSI_DEFAULT)
            if t.seqpos == "C":
                continue
            main = [m for m, _ in T.MAINCHAIN.get(t.name, T.DEFAULT_MAINCHAIN)]
            psi_refs = (main[2], main[1], main[0])
            for a in t.atoms:
                if a.refs == psi_refs:
                    r, al, _ = v[a.gmx]
                    v[a.gmx] = (r, al, (PSI_DEFAULT + 180.0) % 360.0)

    def check_peptide_planes(self, vals):
        """Builds every N-terminal and middle entry (and the acetyl cap)
        between an acetyl cap or nothing and ALA-AME from the written values
        and requires O(i)-C(i)-N(i+1)-CA(i+1) within 1 degree of 0 and omega
        within 1 degree of 180."""
        ace, ala, ame = ("ACE", "N"), ("ALA", "M"), ("AME", "C")
        keys = [k for k, t in self.by.items() if t.seqpos in "NM"]
        for key in keys:
            chain = ([key] if key[1] == "N" else [ace, key]) + [ala, ame]
            frag = [F.Residue(self.by[k]) for k in chain]
            values = [{n: (round(r, 4), round(al, 3), round(d % 360.0, 3))
                       for n, (r, al, d) in vals[k].items()} for k in chain]
            F.build(frag, values)
            i = chain.index(key)
            here, nxt = frag[i], frag[i + 1]
            main = [m for m, _ in T.MAINCHAIN.get(here.t.name, T.DEFAULT_MAINCHAIN)]
            o = [a.gmx for a in here.t.atoms if a.refs == (main[2], main[1], main[0])]
            c, ca = here.x[main[2]], here.x[main[1]]
            n1, ca1 = nxt.x["N"], nxt.x["CA"]
            for name in o:
                plane = G.dihedral(here.x[name], c, n1, ca1)
                if min(plane, 360.0 - plane) > 1.0:
                    raise ValueError("%s %s: %s-C-N-CA of the next residue is %.2f degrees" %
                                     (key[0], key[1], name, plane))
            omega = G.dihedral(ca, c, n1, ca1)
            if abs(omega - 180.0) > 1.0:
                raise ValueError("%s %s: omega is %.2f degrees" % (key[0], key[1], omega))

    def check_rebuild(self, frag, i, v):
        """The written internal coordinates must give back the minimised
        structure (after the rigid-body placement of a first residue)."""
        if frag[i].t.atoms[0].kind == "dummy":
            return
        saved = {k: p for k, p in frag[i].x.items()}
        for a in frag[i].t.atoms:
            q = [F.resolve(frag, i, n) for n in a.refs]
            r, al, d = v[a.gmx]
            frag[i].x[a.gmx] = G.place(q[0], q[1], q[2], round(r, 4), round(al, 3), round(d, 3))
        worst = max(G.distance(saved[k], frag[i].x[k]) for k in saved)
        if worst > 0.01:
            raise ValueError("%s %s: rebuilt structure deviates by %.4f A" %
                             (frag[i].t.name, frag[i].t.seqpos, worst))

    # ------------------------------------------------------------------
    # force-field tables
    def tables(self):
        ff = self.ff
        self.atomrows = []
        self.number = {}
        for at in ff.atomtypes.values():
            if at.ptype != "A" or at.element == 0:
                continue
            n = base_number(at.name)
            self.number[at.name] = n
            self.atomrows.append((n, engine_name(at.btype), at.element, at.charge,
                                  at.sigma * 10, round(at.eps / KJ, 6), at.mass))
        # the engine's TIP3P water takes its charges from these two rows
        water, _ = gmxff.read_itp_molecule(os.path.join(gmxff.FFDIR, "tip3p.itp"))
        for name, otype, q in water:
            if otype not in WATER_TYPES or abs(ff.atomtypes[otype].charge - q) > 1e-9:
                raise ValueError("tip3p.itp atom %s (%s, %g) does not match the type rows" %
                                 (name, otype, q))
        assert self.number["opls_111"] == 111 and self.number["opls_112"] == 112
        self.bondrows, seen = [], {}
        for a1, a2, b0, kb in ff.bondtypes:
            key = tuple(sorted((engine_name(a1), engine_name(a2))))
            val = (kb / (2 * KJ * 100), b0 * 10)
            if key in seen:
                if seen[key] != val:
                    self.notes.append("bond %s-%s: GROMACS also lists %s-%s with other values; "
                                      "the first row (%s-%s) is kept" % (key + (a1, a2) + key))
                continue
            seen[key] = val
            self.bondrows.append((engine_name(a1), engine_name(a2)) + val)
        self.anglerows, seen = [], {}
        for a1, a2, a3, th, k in ff.angletypes:
            n1, n2, n3 = engine_name(a1), engine_name(a2), engine_name(a3)
            key = (min(n1, n3), n2, max(n1, n3))
            val = (k / (2 * KJ), th)
            if key in seen:
                if seen[key] != val:
                    self.notes.append("angle %s-%s-%s: GROMACS also lists %s-%s-%s with other "
                                      "values; the first row is kept" % (key + (a1, a2, a3)))
                continue
            seen[key] = val
            self.anglerows.append((n1, n2, n3) + val)
        # dihedral parameter rows: 0 = no energy (proper), 1 = no energy (improper)
        self.dihrows = [((0.0, 0.0, 0.0, 0.0), False), ((0.0, 0.0, 0.0, 0.0), True)]
        self.dihindex = {self.dihrows[0]: 0, self.dihrows[1]: 1}
        for name, vals in ff.defines.items():
            if name.startswith("improper_"):
                self.improper_row(name)
        rb_problems = []
        for a1, a2, a3, a4, funct, params in ff.dihedraltypes:
            if funct == 3:
                v, p = rb_to_fourier(params, "%s-%s-%s-%s" % (a1, a2, a3, a4))
                rb_problems += p
                self.row(v, False)
        for name, vals in ff.defines.items():
            if name.startswith("dih_"):
                v, p = rb_to_fourier([float(x) for x in vals], name)
                rb_problems += p
                self.row(v, False)
        self.notes += rb_problems
        # dihedral name rules: GROMACS rows without wildcards whose names fit
        self.namerules, seen = [], set()
        for a1, a2, a3, a4, funct, params in ff.dihedraltypes:
            if funct != 3:
                continue
            names = tuple(CT_NAMES.get(a, a) for a in (a1, a2, a3, a4))
            if "X" in names or any(len(n) > 2 for n in names):
                continue
            if names in seen or names[::-1] in seen:
                continue
            seen.add(names)
            v, _ = rb_to_fourier(params, "")
            self.namerules.append((names, self.row(v, False)))

    def row(self, v, improper):
        key = (v, improper)
        if key not in self.dihindex:
            self.dihindex[key] = len(self.dihrows)
            self.dihrows.append(key)
        return self.dihindex[key]

    def improper_row(self, macro):
        phase, k, mult = (float(x) for x in self.ff.defines[macro])
        if phase != 180.0 or mult != 2.0:
            raise ValueError("improper %s is not k (1 + cos(2 phi - 180))" % macro)
        return self.row((0.0, round(2 * k / KJ, 5), 0.0, 0.0), True)

    def rb_row(self, params):
        v, _ = rb_to_fourier(params, "")
        return self.row(v, False)

    # ------------------------------------------------------------------
    # type numbers, clones and dihedral rules
    def type_number(self, t, a):
        at = self.ff.atomtypes[a.otype]
        tag = self.tags.get((t.name, t.seqpos, a.gmx), "")
        if not tag and abs(at.charge - a.charge) < 5e-7:
            return self.number[a.otype]
        key = (a.otype, round(a.charge, 6), tag)
        if key not in self.clones:
            self.clones[key] = CLONE_BASE + len(self.clones)
        return self.clones[key]

    def molecules(self):
        out = []
        for name in self.fragments:
            frag, extra = self.residues(name)
            out.append((name, TP.Mol(frag, extra)))
        out.append(("NMA_S", TP.Mol([F.Residue(self.by[("NMA", "S")])])))
        return out

    def wanted_dihedral(self, mol, d, over, imp):
        """Parameter row that GROMACS gives the engine dihedral d."""
        q = tuple(d[:4])
        if d[5]:
            macro = imp.get(q)
            return 1 if macro is None else self.improper_row(macro)
        macro = over.get(q)
        if macro is not None:
            return self.rb_row([float(x) for x in self.ff.defines[macro]])
        bt = tuple(self.ff.atomtypes[mol.atom(k).otype].btype for k in q)
        if bt not in self.rb_cache:
            self.rb_cache[bt] = self.ff.dihedral(*bt)
        params = self.rb_cache[bt]
        if params is None:
            raise ValueError("no GROMACS dihedral type for %s" % "-".join(bt))
        return self.rb_row(params)

    def junctions(self):
        """Molecules in which every N-terminal or middle entry (and the
        acetyl cap) is followed by every middle or C-terminal entry (and the
        C-terminal caps), for the torsions across the peptide bond."""
        firsts = [("ACE", "N")] + [(n, sp) for n, _, _, _ in T.PROTEIN for sp in "NM"]
        seconds = [(n, sp) for n, _, _, _ in T.PROTEIN for sp in "MC"] + [("AME", "C"),
                                                                           ("NH2", "C")]
        for x in firsts:
            for y in seconds:
                keys = ([] if x[1] == "N" else [("ACE", "N")]) + [x, y] + \
                       ([("AME", "C")] if y[1] == "M" else [])
                frag = [F.Residue(self.by[k]) for k in keys]
                ix = keys.index(x)
                yield TP.Mol(frag), ix, ix + 1

    def dihedral_items(self, mols):
        """(template atoms, improper flag, wanted row) of every torsion the
        engine meets, in order, without repeats."""
        items, seen = [], set()

        def add(mol, only=None):
            over, imp = mol.gmx_overrides()
            for d in mol.dihedrals:
                if only is not None:
                    res = {mol.atoms[k][0] for k in d[:4]}
                    if not set(only) <= res:
                        continue
                want = self.wanted_dihedral(mol, d, over, imp)
                refs = tuple((mol.residue(k).t, mol.atom(k)) for k in d[:4])
                key = (tuple((t.name, t.seqpos, a.gmx) for t, a in refs), d[5], want)
                if key not in seen:
                    seen.add(key)
                    items.append((refs, d[5], want))

        for _, mol in mols:
            add(mol)
        for mol, ix, iy in self.junctions():
            add(mol, (ix, iy))
        return items

    def rules(self, mols):
        """Numbers every atom, then makes one rule per type quadruple, in the
        order in which the engine meets them; where a quadruple already has
        a rule with other parameters, an atom of the later dihedral gets a
        cloned type and all is done again."""
        self.tags = {}
        self.clones = {}
        items = self.dihedral_items(mols)
        for rnd in range(200):
            self.clones = {}
            rules, index = [], {}
            conflict = None
            for refs, improper, want in items:
                tq = tuple(self.type_number(t, a) for t, a in refs)
                orders = [(0, 1, 2, 3), (3, 2, 1, 0)]
                if improper:
                    orders += [(0, 1, 3, 2), (2, 3, 1, 0)]
                hits = [index[k] for k in ((tuple(tq[i] for i in o), improper) for o in orders)
                        if k in index]
                if not hits:
                    index[(tq, improper)] = len(rules)
                    rules.append((tq, want))
                elif rules[min(hits)][1] != want:
                    conflict = refs
                    break
            if conflict is None:
                self.numrules = rules
                return
            self.clone_for(conflict)
        raise ValueError("dihedral rules did not settle")

    def clone_for(self, refs):
        backbone = {"N", "H", "CA", "HA", "C", "O", "O1", "O2", "H1", "H2", "H3", "HA1", "HA2"}
        cands = []
        for pos, (t, a) in enumerate(refs):
            if t.name in ("ACE", "AME", "NH2"):
                continue
            score = (a.gmx in backbone, pos not in (0, 3))
            cands.append((score, pos, t, a))
        cands.sort(key=lambda c: (c[0], c[1]))
        _, _, t, a = cands[0]
        key = (t.name, t.seqpos, a.gmx)
        old = self.tags.get(key, "")
        levels = [t.name, t.name + t.seqpos, t.name + t.seqpos + a.gmx]
        nxt = levels[levels.index(old) + 1] if old in levels else levels[0]
        for sp in "NMCS":
            if (t.name, sp) in self.by and self.by[(t.name, sp)].atom(a.gmx) is not None:
                if self.tags.get((t.name, sp, a.gmx), "") == old or sp == t.seqpos:
                    self.tags[(t.name, sp, a.gmx)] = nxt

    # ------------------------------------------------------------------
    # output
    def write_forcefield(self, path):
        cl = sorted(self.clones.items(), key=lambda kv: kv[1])
        rows = list(self.atomrows)
        for (otype, charge, tag), n in cl:
            at = self.ff.atomtypes[otype]
            rows.append((n, engine_name(at.btype), at.element, charge, at.sigma * 10,
                         round(at.eps / KJ, 6), at.mass))
        with open(path, "w") as f:
            f.write("ATOMTYPES:\n")
            f.write(" Type Name Element    Charge     Sigma      Epsilon   Mass\n")
            for n, name, el, q, sig, eps, m in rows:
                f.write("%4d  %-4s  %3d   % 11.6f% 11.6f% 11.6f %11.6f\n" %
                        (n, name, el, q, sig, eps, m))
            f.write("\nBONDTYPES:\n")
            f.write("A1  A2        k0        r0\n")
            for a1, a2, k, r in self.bondrows:
                f.write("%-4s%-4s%10.4f%10.4f\n" % (a1, a2, k, r))
            f.write("\nANGLETYPES:\n")
            f.write("A1  A2  A3        k0      alpha0\n")
            for a1, a2, a3, k, th in self.anglerows:
                f.write("%-4s%-4s%-4s%10.4f%10.4f\n" % (a1, a2, a3, k, th))
            f.write("\nDIHEDRALTYPES:\n")
            f.write(" Type     V1         V2        V3        V4\n")
            for n, (v, imp) in enumerate(self.dihrows):
                cols = " ".join(fit9(x) for x in v)
                f.write("%4d %s %c\n" % (n, cols, "i" if imp else " "))
            f.write("\nDIHEDRALS (OPLSTYPES):\n")
            f.write(" T1   T2   T3   T4    A1 A2 A3 A4  Type\n")
            for tq, row in self.numrules:
                f.write("%4d %4d %4d %4d   %-2s %-2s %-2s %-2s  %4d\n" % (tq + ("", "", "", "", row)))
            for names, row in self.namerules:
                f.write("%4d %4d %4d %4d   %-2s %-2s %-2s %-2s  %4d\n" % ((0, 0, 0, 0) + names + (row,)))

    def write_database(self, path, vals):
        order = []
        for name, _, _, _ in T.PROTEIN:
            order += [(name, "N"), (name, "M"), (name, "C")]
        order += [("ACE", "N"), ("AME", "C"), ("NH2", "C")]
        order += [(t.name, "S") for t in self.small]
        with open(path, "w") as f:
            f.write("Zelko database file\n")
            for key in order:
                t = self.by[key]
                write_entry(f, t, vals[key], lambda a, t=t: self.type_number(t, a))


def fit9(x):
    """A coefficient in nine columns with as many decimals as fit (at most 5)."""
    for dec in (5, 4, 3):
        s = "%9.*f" % (dec, x)
        if len(s) == 9:
            return s
    raise ValueError("coefficient %f does not fit" % x)


def rotation_between(u, v):
    """Rotation matrix that turns unit vector u onto unit vector v."""
    axis = G.cross(u, v)
    s = G.norm(axis)
    c = G.dot(u, v)
    if s < 1e-9:
        return ((1, 0, 0), (0, 1, 0), (0, 0, 1))
    k = G.scale(axis, 1 / s)
    kx, ky, kz = k
    t = 1 - c
    return ((c + kx * kx * t, kx * ky * t - kz * s, kx * kz * t + ky * s),
            (ky * kx * t + kz * s, c + ky * ky * t, ky * kz * t - kx * s),
            (kz * kx * t - ky * s, kz * ky * t + kx * s, c + kz * kz * t))


def apply(m, p):
    return tuple(G.dot(row, p) for row in m)


def write_entry(f, t, vals, number):
    f.write("%-4s %c  %c   %s\n" % (t.name, t.code, t.seqpos, t.descr))
    if t.seqpos == "S":
        f.write("  Atom1 (A)  Type   Atom2  Atom3  Atom4    Bond    Angle   Dihedral Ref Chain  Gro  Res\n")
    else:
        f.write("  Atom1 (A)  Type   Atom2  Atom3  Atom4    Bond    Angle   Dihedral Ref Chain  Gro \n")
    names = {a.gmx: a.pdb for a in t.atoms}

    def refname(n):
        if n in ("DU1", "DU2", "DU3"):
            return " ", n
        if n.startswith("-") or n.startswith("+"):
            return n[0], n[1:]
        return " ", names[n]

    for a in t.atoms:
        r, al, d = vals[a.gmx]
        refs = [refname(n) for n in a.refs]
        name2 = a.gmx if a.gmx != a.pdb else ""
        tail = "%3d" % (t.resnum.get(a.gmx, 0) if t.resnum else 0) if t.seqpos == "S" else "   "
        f.write("   %-4s %-4s %4d   %1c%-4s  %1c%-4s  %1c%-4s %9.4f%9.3f%9.3f  %c    %c    %-5s%s\n" %
                (a.pdb, a.alt, number(a), refs[0][0], refs[0][1], refs[1][0], refs[1][1],
                 refs[2][0], refs[2][1], r, al, d % 360.0, "*" if a.ref else " ",
                 "M" if a.main else " ", name2, tail))
    if t.add_bonds:
        f.write("  Additional bonds\n")
        for (pa, na), (pb, nb) in t.add_bonds:
            f.write("  %1c%-4s %1c%-4s\n" % (pa, pdbref(t, pa, na), pb, pdbref(t, pb, nb)))
    if t.add_impropers:
        f.write("  Additional dihedrals\n")
        for d in t.add_impropers:
            f.write("  " + " ".join("%1c%-4s" % (p, pdbref(t, p, n)) for p, n in d) + "\n")
    f.write("\n")


def pdbref(t, p, n):
    """Name of an atom reference in the database: own atoms by their
    structure name, neighbours' main-chain atoms by their plain names."""
    if p != " ":
        return n
    return t.atom(n).pdb


def main(argv):
    b = Build()
    if "--minimise" in argv:
        names = [a for a in argv[1:] if not a.startswith("--")] or list(b.fragments)
        b.minimise(names)
        return 0
    vals = b.geometry()
    b.peptide_planes(vals)
    b.check_peptide_planes(vals)
    b.tables()
    mols = b.molecules()
    b.rules(mols)
    out = DATA
    if "--check" in argv:
        out = tempfile.mkdtemp(prefix="zelko_oplsaa_")
    os.makedirs(out, exist_ok=True)
    b.write_forcefield(os.path.join(out, "oplsaa_forcefield.dat"))
    b.write_database(os.path.join(out, "zelko_protein_database.dat"), vals)
    write_source(b, os.path.join(out, "oplsaa_source.txt"))
    if out == DATA:
        return 0
    status = 0
    for name in FILES:
        with open(os.path.join(out, name), "rb") as f, open(os.path.join(DATA, name), "rb") as g:
            same = f.read() == g.read()
        print("%s: %s" % (name, "identical" if same else "DIFFERS from the regenerated file"))
        status |= not same
        os.remove(os.path.join(out, name))
    os.rmdir(out)
    return status


FILES = ("oplsaa_forcefield.dat", "zelko_protein_database.dat", "oplsaa_source.txt")


def write_source(b, path):
    with open(path, "w") as f:
        f.write("Generated by tools/make_oplsaa_data.py from Debian gromacs-data %s\n" %
                gmxff.source_version())
        f.write("(%s: ffnonbonded.itp, ffbonded.itp, aminoacids.rtp, aminoacids.n.tdb,\n"
                " aminoacids.c.tdb, tip3p.itp, methanol.itp, ethanol.itp, 1propanol.itp)\n" %
                gmxff.FFDIR)
        f.write("Atom types: %d (of which %d cloned), dihedral parameter rows: %d,\n"
                "dihedral rules: %d by type number, %d by type name.\n" %
                (len(b.atomrows) + len(b.clones), len(b.clones), len(b.dihrows),
                 len(b.numrules), len(b.namerules)))
        notes = b.notes + [
            "AIB (alpha-aminoisobutyric acid) has no entry: GROMACS's OPLS-AA files lack "
            "torsion types for its C-alpha, so grompp cannot build it.",
            "The N of a charged N terminus keeps its type row's mass 14.0067; GROMACS's "
            "terminus entries give it 14.0027.",
            "Water: the file's OW-HW bond and HW-OW-HW angle rows are GROMACS's flexible-"
            "water values; the engine keeps TIP3P water rigid (0.9572 A, 104.52 deg).",
            "Geometry: fragments minimised without solvent with the Coulomb energy screened "
            "by a relative permittivity of 80 (see tools/README.md)."]
        f.write("\nNotes on the conversion:\n")
        for n in notes:
            f.write("- %s\n" % n)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
