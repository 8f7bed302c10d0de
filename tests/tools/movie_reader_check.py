#!/usr/bin/python3
"""Runs short simulations and checks that tools/read_movie_xyz.py reads each run's binary
trajectory movie.xyz to the coordinates of the same run's movie.pdb (to the 0.001 A of the PDB
columns), frame by frame, with the steps of the PDB models.

    movie_reader_check.py ZELKO_OMP SOURCE_DIR

Exit 0 when all agree, 1 on a difference, 77 when numpy is missing (the test is skipped).
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("numpy not available: skipped")
    sys.exit(77)


def control(lines):
    out = "zelko input file\n\n"
    for label, value in lines:
        out += label.ljust(40) + str(value) + "\n"
    return out


COMMON = [("freq_E_out", 5), ("freq_pdb_out", 5), ("freq_xyz_out", 5), ("freq_state_out", 0),
          ("freq_state_restart_out", 0), ("freq_check", 0), ("print_speed", 0),
          ("openMP numthreads", 1), ("random number seed (must be < 0)", -77)]

CASES = {
    # a capped peptide in vacuum: Monte Carlo moves of internal coordinates
    "peptide_mc": (control([("mode", "MC simulation"), ("input type [PDB,zmx]", "seq"),
                            ("input file", "sequence.txt"), ("max_steps", 40), ("T [K]", 300),
                            ("use_SSE (0 = slow double prec.)", 0), ("use_cutoff", 0)] + COMMON),
                   {"sequence.txt": "ACE ALA GLU LYS PHE GLY AME\n"}),
    # a periodic water box in dynamics: molecules cross the box faces
    "water_md": (control([("mode", "MD simulation"), ("input type [PDB,zmx]", "PDB"),
                          ("input file", "box.pdb"), ("max_steps", 20), ("T [K]", 300),
                          ("use_pbc", 1), ("cutoff [A]", 7), ("cutoff_skin_depth [A]", 1),
                          ("MD timestep [fs]", 1)] + COMMON), {}),
}


def pdb_models(path):
    """(model number, positions) of every MODEL of a PDB movie."""
    models, number, xyz = [], None, []
    for line in open(path):
        if line.startswith("MODEL"):
            number, xyz = int(line.split()[1]), []
        elif line.startswith(("ATOM", "HETATM")):
            xyz.append((float(line[30:38]), float(line[38:46]), float(line[46:54])))
        elif line.startswith("ENDMDL"):
            models.append((number, np.array(xyz)))
    return models


def pdb_models_plain(path):
    """Positions of the ATOM records of a one-structure PDB file."""
    return np.array([(float(l[30:38]), float(l[38:46]), float(l[46:54])) for l in open(path)
                     if l.startswith(("ATOM", "HETATM"))])


def check(name, omp, src, work):
    text, files = CASES[name]
    d = os.path.join(work, name)
    os.mkdir(d)
    for f in ("oplsaa_forcefield.dat", "zelko_protein_database.dat"):
        shutil.copy(os.path.join(src, "data", f), d)
    for f, content in files.items():
        open(os.path.join(d, f), "w").write(content)
    if name == "water_md":
        box = subprocess.run([sys.executable, os.path.join(src, "tools", "make_water_box.py"),
                              "216", "0.997", "3"], capture_output=True, text=True, check=True)
        open(os.path.join(d, "box.pdb"), "w").write(box.stdout)
    open(os.path.join(d, "zelko_input.txt"), "w").write(text)
    run = subprocess.run([omp, "new"], cwd=d, capture_output=True, text=True)
    if run.returncode != 0:
        print("%s: the run failed (%d): %s" % (name, run.returncode, run.stderr))
        return False

    sys.path.insert(0, os.path.join(src, "tools"))
    from read_movie_xyz import read_movie_xyz
    t = read_movie_xyz(os.path.join(d, "movie.xyz"))
    models = pdb_models(os.path.join(d, "movie.pdb"))
    ok = True
    if len(t) != len(models) or len(t) < 3:
        print("%s: %d trajectory frames, %d PDB models" % (name, len(t), len(models)))
        return False
    for k, (number, xyz) in enumerate(models):
        if xyz.shape != (t.natoms, 3):
            print("%s: model %d has %d atoms, the trajectory %d" % (name, number, len(xyz),
                                                                   t.natoms))
            return False
        if t.step[k] != number * 5:
            print("%s: frame %d is step %d, PDB model %d" % (name, k, t.step[k], number))
            ok = False
        worst = float(np.max(np.abs(t.xyz[k].astype(np.float64) - xyz)))
        # the PDB rounds to 0.001 A; the trajectory holds floats of the same positions
        if worst > 0.0005 + 1e-5:
            print("%s: frame %d differs from model %d by %.4f A" % (name, k, number, worst))
            ok = False
    # the run's start structure lists the atoms in the trajectory's order (it serves as
    # topology for other programs)
    start = pdb_models_plain(os.path.join(d, "structure_initial.pdb"))
    if start.shape != t.xyz[0].shape or np.max(np.abs(start - t.xyz[0])) > 0.0005 + 1e-5:
        print("%s: structure_initial.pdb does not match the first frame" % name)
        ok = False
    # the frames are not all alike: the reader does not return one frame over and over
    if not np.any(t.xyz[-1] != t.xyz[0]):
        print("%s: first and last frame are equal" % name)
        ok = False
    if not np.all(np.isfinite(t.values)):
        print("%s: non-finite stored values" % name)
        ok = False
    print("%s: %d frames of %d atoms agree with movie.pdb" % (name, len(t), t.natoms))
    return ok


def main(argv):
    omp, src = argv[1], argv[2]
    work = tempfile.mkdtemp(prefix="zelko_reader.")
    try:
        results = [check(name, omp, src, work) for name in CASES]
    finally:
        shutil.rmtree(work)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
