"""Readers for the GROMACS OPLS-AA files of Debian's gromacs-data, and the
parameter resolution that grompp applies to them (bonded type names, first
exact match for bonds and angles, most specific match for dihedrals).

Only numbers are taken from these files; every conversion lives in the
generator that imports this module.
"""

import os
import re

FFDIR = "/usr/share/gromacs/top/oplsaa.ff"


def strip_comment(line):
    return line.split(";", 1)[0].strip()


def itp_lines(path, defines):
    """Yields (section, fields) for the data lines of an itp file.

    Preprocessor conditionals are followed with the given set of defined
    symbols; #define lines with values are collected into defines."""
    section = None
    stack = []  # list of bools: is the current branch active
    with open(path) as f:
        for raw in f:
            line = strip_comment(raw)
            if not line:
                continue
            if line.startswith("#"):
                words = line.split()
                key = words[0]
                if key == "#ifdef":
                    stack.append(words[1] in defines)
                elif key == "#ifndef":
                    stack.append(words[1] not in defines)
                elif key == "#else":
                    stack[-1] = not stack[-1]
                elif key == "#endif":
                    stack.pop()
                elif key == "#define" and all(stack):
                    defines[words[1]] = words[2:]
                continue
            if not all(stack):
                continue
            m = re.match(r"\[\s*(\S+)\s*\]", line)
            if m:
                section = m.group(1)
                continue
            yield section, line.split()


class AtomType:
    def __init__(self, name, btype, element, mass, charge, ptype, sigma, eps):
        self.name = name  # opls_xxx
        self.btype = btype  # bonded type name as in GROMACS (CT_2 kept)
        self.element = element
        self.mass = mass
        self.charge = charge
        self.ptype = ptype
        self.sigma = sigma  # nm
        self.eps = eps  # kJ/mol


class ForceField:
    def __init__(self, ffdir=FFDIR):
        self.ffdir = ffdir
        self.defines = {}
        self.atomtypes = {}  # opls name -> AtomType, file order kept
        self.bondtypes = []  # (a1, a2, b0 nm, kb kJ/mol/nm2)
        self.angletypes = []  # (a1, a2, a3, theta deg, k kJ/mol/rad2)
        self.dihedraltypes = []  # (a1, a2, a3, a4, funct, params)
        self._read_nonbonded()
        self._read_bonded()

    def _read_nonbonded(self):
        path = os.path.join(self.ffdir, "ffnonbonded.itp")
        for section, w in itp_lines(path, self.defines):
            if section != "atomtypes" or not w[0].startswith("opls_"):
                continue
            name, btype, element, mass, charge, ptype, sigma, eps = w[:8]
            if name in self.atomtypes:
                raise ValueError("atom type %s twice" % name)
            self.atomtypes[name] = AtomType(
                name, btype, int(element), float(mass), float(charge), ptype,
                float(sigma), float(eps))

    def _read_bonded(self):
        path = os.path.join(self.ffdir, "ffbonded.itp")
        for section, w in itp_lines(path, self.defines):
            if section == "bondtypes":
                if w[2] != "1":
                    raise ValueError("bond function %s" % w[2])
                self.bondtypes.append((w[0], w[1], float(w[3]), float(w[4])))
            elif section == "angletypes":
                if w[3] != "1":
                    raise ValueError("angle function %s" % w[3])
                self.angletypes.append((w[0], w[1], w[2], float(w[4]), float(w[5])))
            elif section == "dihedraltypes":
                self.dihedraltypes.append(
                    (w[0], w[1], w[2], w[3], int(w[4]), tuple(float(x) for x in w[5:])))

    # grompp's resolution by bonded type names
    def bond(self, t1, t2):
        for a1, a2, b0, kb in self.bondtypes:
            if (a1, a2) == (t1, t2) or (a2, a1) == (t1, t2):
                return b0, kb
        return None

    def angle(self, t1, t2, t3):
        for a1, a2, a3, th, k in self.angletypes:
            if a2 == t2 and ((a1, a3) == (t1, t3) or (a3, a1) == (t1, t3)):
                return th, k
        return None

    def dihedral(self, t1, t2, t3, t4):
        """RB coefficients of the first dihedral type with the most
        non-wildcard matches, forward or reverse (grompp's rule)."""
        best, best_n = None, -1
        for a1, a2, a3, a4, funct, params in self.dihedraltypes:
            if funct != 3:
                continue
            for q in ((t1, t2, t3, t4), (t4, t3, t2, t1)):
                if all(a == "X" or a == t for a, t in zip((a1, a2, a3, a4), q)):
                    n = sum(a != "X" for a in (a1, a2, a3, a4))
                    if n > best_n:
                        best, best_n = params, n
        return best


class RtpResidue:
    def __init__(self, name):
        self.name = name
        self.atoms = []  # (name, opls type, charge)
        self.bonds = []  # (a, b) with '-'/'+' prefixes
        self.dihedrals = []  # (a, b, c, d, macro)
        self.impropers = []  # (a, b, c, d, macro)


def blocks(path, subsections):
    """Yields (block name, subsection, header word or None, fields) for the
    data lines of a building-block file (rtp, tdb)."""
    block, sub = None, None
    with open(path) as f:
        for raw in f:
            line = strip_comment(raw)
            if not line:
                continue
            m = re.match(r"\[\s*(\S+)\s*\]", line)
            if m:
                word = m.group(1)
                if word in subsections:
                    sub = word
                else:
                    block, sub = word, None
                    yield block, None, word, None
                continue
            yield block, sub, None, line.split()


def read_rtp(path=os.path.join(FFDIR, "aminoacids.rtp")):
    residues = {}
    cur = None
    for block, sub, header, w in blocks(path, ("atoms", "bonds", "dihedrals", "impropers")):
        if header:
            cur = None if header == "bondedtypes" else RtpResidue(header)
            if cur:
                residues[header] = cur
            continue
        if cur is not None:
            if sub == "atoms":
                cur.atoms.append((w[0], w[1], float(w[2])))
            elif sub == "bonds":
                cur.bonds.append((w[0], w[1]))
            elif sub == "dihedrals":
                cur.dihedrals.append(tuple(w[:5]))
            elif sub == "impropers":
                cur.impropers.append(tuple(w[:5]))
    return residues


class TdbEntry:
    def __init__(self, name):
        self.name = name
        self.replace = []  # (old name, new name, type, charge)
        self.add = []  # (count, kind, base name, i, j, k, type, charge)
        self.delete = []
        self.impropers = []


def read_tdb(path):
    entries = {}
    cur, pending = None, None
    for block, sub, header, w in blocks(path, ("replace", "add", "delete", "impropers")):
        if header:
            cur = entries[header] = TdbEntry(header)
        elif sub == "replace":
            if len(w) == 4:  # old name kept
                w = [w[0], w[0]] + w[1:]
            cur.replace.append((w[0], w[1], w[2], float(w[4])))
        elif sub == "add":
            if pending is None:
                pending = w
            else:
                cur.add.append((int(pending[0]), int(pending[1]), pending[2], pending[3],
                                pending[4], pending[5], w[0], float(w[2])))
                pending = None
        elif sub == "delete":
            cur.delete.append(w[0])
        elif sub == "impropers":
            cur.impropers.append(tuple(w[:5]))
    return entries


def read_itp_molecule(path):
    """Atoms (name, type, charge), bonds (1-based pairs) of a one-molecule itp."""
    atoms, bonds = [], []
    for section, w in itp_lines(path, {}):
        if section == "atoms":
            atoms.append((w[4], w[1], float(w[6])))
        elif section == "bonds":
            bonds.append((int(w[0]), int(w[1])))
    return atoms, bonds


def source_version():
    """The installed gromacs-data version, from dpkg's status file."""
    pkg, version = None, None
    with open("/var/lib/dpkg/status") as f:
        for line in f:
            if line.startswith("Package: "):
                pkg = line.split()[1]
            elif line.startswith("Version: ") and pkg == "gromacs-data":
                version = line.split()[1]
                break
    return version
