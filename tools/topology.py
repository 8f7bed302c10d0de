"""The bonded terms that the engine builds for a molecule made of database
entries (z-matrix terms, additional bonds and impropers, and the angles and
dihedrals implied by the covalent graph), and the parameters that GROMACS
gives the same atoms."""

import fragments as F


class Mol:
    """Atoms of a fragment in engine order, with their template atoms."""

    def __init__(self, frag, extra_bonds=()):
        self.frag = frag
        self.atoms = []  # (residue index, template atom)
        self.index = {}
        for i, res in enumerate(frag):
            for a in res.t.atoms:
                self.index[(i, a.gmx)] = len(self.atoms)
                self.atoms.append((i, a))
        self.extra_bonds = list(extra_bonds)  # ((i, name), (j, name))
        self._build()

    def ref(self, i, name):
        """Atom index of a reference written in residue i."""
        if name.startswith("-"):
            j = self.prev(i)
            return self.index[(j, F.find(self.frag[j], name[1:]).gmx)]
        if name.startswith("+"):
            j = i + 1
            return self.index[(j, F.find(self.frag[j], name[1:]).gmx)]
        return self.index[(i, F.find(self.frag[i], name).gmx)]

    def prev(self, i):
        return i - 1

    def _build(self):
        n = len(self.atoms)
        self.bonds, self.angles, self.dihedrals = [], [], []
        self.refs = [None] * n
        first = {}
        for k, (i, a) in enumerate(self.atoms):
            chain = self.frag[i].chain
            if chain not in first:
                first[chain] = k
            pos = k - first[chain]
            if pos == 0:
                continue
            if pos == 1:
                self.bonds.append((k, k - 1, False))
                continue
            if pos == 2:
                self.bonds.append((k, k - 1, False))
                self.angles.append((k, k - 1, k - 2, False))
                continue
            r = [self.ref(i, x) for x in a.refs]
            self.refs[k] = r
            self.bonds.append((k, r[0], False))
            self.angles.append((k, r[0], r[1], False))
            self.dihedrals.append([k, r[0], r[1], r[2], False, None])
        nzb = len(self.bonds)
        for i, res in enumerate(self.frag):
            for (pa, na), (pb, nb) in res.t.add_bonds:
                self.bonds.append((self.ref(i, pb.strip() + nb), self.ref(i, pa.strip() + na), True))
        for (i, na), (j, nb) in self.extra_bonds:
            self.bonds.append((self.index[(j, nb)], self.index[(i, na)], True))
        cov = [[] for _ in range(n)]
        for a, b, _ in self.bonds:
            cov[a].append(b)
            cov[b].append(a)
        self.cov = cov
        for d in self.dihedrals:
            d[5] = not (d[1] in cov[d[0]] and d[3] in cov[d[2]])
        self.zmat_angles = {(a, b, c) for a, b, c, _ in self.angles}
        zd = {(d[0], d[1], d[2], d[3]) for d in self.dihedrals}
        for i, res in enumerate(self.frag):
            for d in res.t.add_impropers:
                q = [self.ref(i, p.strip() + x) for p, x in d]
                if q[2] < q[1]:
                    q = q[::-1]
                self.dihedrals.append([q[0], q[1], q[2], q[3], True, True])
        for i in range(n):
            for j in cov[i]:
                for k in cov[j]:
                    if k > i and (i, j, k) not in self.zmat_angles and (k, j, i) not in self.zmat_angles:
                        self.angles.append((i, j, k, True))
        for i in range(n):
            for j in cov[i]:
                for k in cov[j]:
                    if k == i:
                        continue
                    for l in cov[k]:
                        if l <= i or l == j:
                            continue
                        if (l, k, j, i) in zd or (i, j, k, l) in zd:
                            continue
                        q = [i, j, k, l] if j < k else [l, k, j, i]
                        self.dihedrals.append(q + [True, False])
        self.nzb = nzb

    def atom(self, k):
        return self.atoms[k][1]

    def residue(self, k):
        return self.frag[self.atoms[k][0]]

    def gmx_overrides(self):
        """Residue-specific dihedrals and impropers as atom quadruples."""
        over, imp = {}, {}
        for i, res in enumerate(self.frag):
            for d, macro in res.t.dihedrals:
                q = tuple(self.ref_gmx(i, p, x) for p, x in d)
                over[q] = macro
                over[q[::-1]] = macro
            for d, macro in res.t.impropers:
                try:
                    q = tuple(self.ref_gmx(i, p, x) for p, x in d)
                except (KeyError, IndexError):
                    continue
                imp[q] = macro
                imp[q[::-1]] = macro
        return over, imp

    def ref_gmx(self, i, p, x):
        """Atom index of a GROMACS atom reference (prefix and name)."""
        if p == "-":
            j = i - 1
            if j < 0 or self.frag[j].chain != self.frag[i].chain:
                raise KeyError(x)
            i = j
        elif p == "+":
            j = i + 1
            if j >= len(self.frag) or self.frag[j].chain != self.frag[i].chain:
                raise KeyError(x)
            i = j
        return self.index[(i, x)]
