#!/usr/bin/python3
"""Loads the PDB files that zelko writes with MDTraj and MDAnalysis: every
ATOM line must come back as one atom with the written name and element, and
neither library may warn about alternate locations.

    load_written_pdb.py ZELKO_OMP SOURCE_DIR

Three runs of 40 Monte Carlo steps write the files: a capped peptide of every
residue form of the shipped database, the GROMACS-named capped peptide with
a disulfide, and a box of 216 waters. Each run's "structure_initial.pdb",
"structure_last.pdb" and second "movie.pdb" frame are loaded. Ends with
status 1 and a line per fault if anything differs."""

import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import MDAnalysis
import mdtraj

PEPTIDE = ("ACE PRO ALA ARG ARN ASN ASP ASH CYSH GLN GLU GLH GLY HIS HID HIP ILE LEU "
           "LYS LYN MET PHE SER THR TRP TYR VAL AME\n")


def control(input_type, input_file, extra):
    lines = [("mode", "MC simulation"), ("input type [PDB,zmx]", input_type),
             ("input file", input_file), ("random number seed (must be < 0)", "-4711"),
             ("max_steps", "40"), ("T [K]", "600"), ("use_SSE (0 = slow double prec.)", "0"),
             ("freq_E_out", "20"), ("freq_pdb_out", "20"), ("freq_xyz_out", "0"),
             ("freq_check", "0"), ("print_speed", "0"), ("openMP numthreads", "1")] + extra
    return "zelko input file\n\n" + "".join("%-40s%s\n" % (k, v) for k, v in lines)


def written_atoms(text):
    """(name, element) of every ATOM/HETATM line as the file holds them."""
    out = []
    for line in text.splitlines():
        if line.startswith(("ATOM", "HETATM")):
            out.append((line[12:16].strip(), line[76:78].strip()))
    return out


def second_frame(movie):
    frames, cur = [], []
    for line in movie.splitlines(keepends=True):
        cur.append(line)
        if line.startswith("ENDMDL"):
            frames.append("".join(cur))
            cur = []
    return frames[1]


def check(path, faults):
    with open(path) as f:
        want = written_atoms(f.read())
    label = os.path.basename(path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t = mdtraj.load_pdb(path, standard_names=False)
        u = MDAnalysis.Universe(path)
    for w in caught:
        if "alt" in str(w.message).lower():
            faults.append("%s: warning %s" % (label, w.message))
    got_md = [(a.name, a.element.symbol if a.element is not None else "") for a in t.topology.atoms]
    got_mda = list(zip(u.atoms.names, u.atoms.elements))
    for lib, got in (("MDTraj", got_md), ("MDAnalysis", got_mda)):
        if len(got) != len(want):
            faults.append("%s: %s loaded %d of %d atoms" % (label, lib, len(got), len(want)))
            continue
        for i, (g, w) in enumerate(zip(got, want)):
            if g[0] != w[0] or g[1].upper() != w[1].upper():
                faults.append("%s: %s atom %d is %s %s, written %s %s" %
                              (label, lib, i + 1, g[0], g[1], w[0], w[1]))
                break
    print("%-22s %5d atoms: MDTraj %d, MDAnalysis %d" % (label, len(want), len(got_md),
                                                         len(got_mda)))


def main(argv):
    program, src = os.path.abspath(argv[1]), argv[2]
    cases = [
        ("every residue form", "seq", "seq.txt", PEPTIDE, [("use_cutoff", "0")]),
        ("GROMACS-named disulfide peptide", "PDB", "in.pdb",
         open(os.path.join(src, "tests/model/gmx/pept_capped.pdb")).read(), [("use_cutoff", "0")]),
        ("water box", "PDB", "in.pdb",
         open(os.path.join(src, "tests/model/fixtures/water216.pdb")).read(),
         [("use_pbc", "1"), ("use_cutoff", "1"), ("cutoff [A]", "7"), ("cutoff_skin_depth [A]", "2")]),
    ]
    faults = []
    for what, itype, name, text, extra in cases:
        print(what)
        work = tempfile.mkdtemp(prefix="zelko_readers_")
        try:
            for f in ("oplsaa_forcefield.dat", "zelko_protein_database.dat"):
                shutil.copy(os.path.join(src, "data", f), work)
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
            with open(os.path.join(work, "zelko_input.txt"), "w") as f:
                f.write(control(itype, name, extra))
            run = subprocess.run([program, "new"], cwd=work, capture_output=True, text=True)
            if run.returncode != 0:
                faults.append("%s: run ended with status %d\n%s" % (what, run.returncode,
                                                                    run.stdout + run.stderr))
                continue
            with open(os.path.join(work, "movie.pdb")) as f:
                frame = second_frame(f.read())
            with open(os.path.join(work, "frame.pdb"), "w") as f:
                f.write(frame)
            for pdb in ("structure_initial.pdb", "structure_last.pdb", "frame.pdb"):
                check(os.path.join(work, pdb), faults)
        finally:
            shutil.rmtree(work)
    for f in faults:
        print("FAULT", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
