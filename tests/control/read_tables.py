#!/usr/bin/python3
"""Runs short simulations and reads every text table they write exactly as docs/files.md says
(numpy.loadtxt, by words for dE.dat, by widths for errors_E.dat), then checks what the
document says the columns hold: one column per title word, the step first, the time in ns at
the simulated time, totals that are the sums of their documented parts.

    read_tables.py ZELKO_OMP SOURCE_DIR

Exit 0 when every table reads as documented, 1 otherwise, 77 when numpy is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

try:
    import numpy as np
except ImportError:
    print("numpy not available: skipped")
    sys.exit(77)

FAILURES = []


def require(cond, message):
    if not cond:
        FAILURES.append(message)
    return cond


def control(lines):
    out = "zelko input file\n\n"
    for label, value in lines:
        out += label.ljust(40) + str(value) + "\n"
    return out


QUIET = [("print_speed", 0), ("openMP numthreads", 1), ("freq_pdb_out", 0),
         ("freq_xyz_out", 0), ("freq_state_out", 0), ("freq_state_restart_out", 0),
         ("random number seed (must be < 0)", -4711)]
PEPTIDE = [("input type [PDB,zmx]", "seq"), ("input file", "sequence.txt"), ("T [K]", 300),
           ("use_cutoff", 0)]


def run(src, exe, name, lines, files=(), sequence=None):
    """Runs the program in a fresh directory; returns the directory."""
    d = tempfile.mkdtemp(prefix="zelko_tables_%s." % name)
    for f in ("oplsaa_forcefield.dat", "zelko_protein_database.dat"):
        shutil.copy(os.path.join(src, "data", f), d)
    shutil.copy(os.path.join(src, "examples", "peptide_mc", "sequence.txt"), d)
    if sequence:
        with open(os.path.join(d, "sequence.txt"), "w") as f:
            f.write(sequence + "\n")
    for f in files:
        shutil.copy(f, d)
    with open(os.path.join(d, "zelko_input.txt"), "w") as f:
        f.write(control(QUIET + lines))
    p = subprocess.run([exe, "new"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       universal_newlines=True, timeout=300)
    if p.returncode != 0:
        raise SystemExit("run %s failed (%d): %s" % (name, p.returncode, p.stderr))
    return d


def title_words(path):
    with open(path) as f:
        return f.readline().split()


def loadtxt(path, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # an empty table is a failure here, not a warning
        return np.loadtxt(path, **kw)


def plain_table(path, min_rows=1):
    """A table of numbers under one title line: np.loadtxt(name, skiprows=1, ndmin=2)."""
    name = os.path.basename(path)
    try:
        t = loadtxt(path, skiprows=1, ndmin=2)
    except Exception as e:
        require(False, "%s: np.loadtxt fails: %s" % (name, e))
        return None, {}
    words = title_words(path)
    require(t.shape[1] == len(words), "%s: %d columns, %d title words %s"
            % (name, t.shape[1], len(words), words))
    require(t.shape[0] >= min_rows, "%s: %d rows, expected at least %d" % (name, t.shape[0],
                                                                            min_rows))
    return t, {w: t[:, i] for i, w in enumerate(words)}


def near(a, b, tol, what):
    a, b = np.asarray(a, float), np.asarray(b, float)
    bad = np.abs(a - b) > tol
    require(not bad.any(), "%s: %s differ by up to %g (tolerance %g)"
            % (what, "rows" if a.ndim else "values", float(np.max(np.abs(a - b))), tol))


def check_energy_table(path, time_stepping, gbsa, dt_ps=None, steps=None):
    t, c = plain_table(path)
    if t is None:
        return
    name = os.path.basename(path)
    first = "timestep" if time_stepping else "MCstep"
    require(title_words(path)[0] == first, "%s: first column %s" % (name, title_words(path)[0]))
    if steps is not None:
        require(list(c[first]) == list(steps), "%s: steps %s" % (name, list(c[first])))
    # Enb = Ecoul + Evdw, Evac = Ebnd + Eang + Edih + Ecoul + Evdw (each printed to 4 decimals).
    near(c["Enb"], c["Ecoul"] + c["Evdw"], 2e-4, name + " Enb")
    near(c["Evac"], c["Ebnd"] + c["Eang"] + c["Edih"] + c["Ecoul"] + c["Evdw"], 5e-4,
         name + " Evac")
    require(("Egb" in c) == gbsa and ("ESX_coul" in c) != gbsa,
            "%s: the generalized Born columns do not follow use_gbsa" % name)
    if time_stepping:
        near(c["E"], c["Ekin"] + c["Epot"], 2e-4, name + " E = Ekin + Epot")
        # The time of every row, in ns, is its step times the time step.
        near(c["Time/ns"], c[first] * dt_ps / 1000.0, 0.51e-8, name + " Time/ns")
        require(np.all(np.diff(c["Time/ns"]) > 0), "%s: a time repeats: %s"
                % (name, c["Time/ns"][:6]))


def check_npt(path, time_stepping, npt):
    t, c = plain_table(path)
    if t is None:
        return
    require(("V[A^3]" in c) == npt, "NPT.dat: the volume columns do not follow use_NPT")
    if npt:
        # The density is the fixed mass over the volume: d V is the same in every row.
        m = c["d[g/cm^3]"] * c["V[A^3]"]
        near(m, np.full_like(m, m[0]), 1e-3 * m[0], "NPT.dat d V")


def check_averages(path, min_rows=1):
    t, c = plain_table(path, min_rows)
    if t is None or t.shape[0] == 0:
        return
    step = c[title_words(path)[0]]
    has = step > 0
    near(c["%"][has], 100.0 * c["eq"][has] / step[has], 0.051, os.path.basename(path) + " %")


def check_dE(path, gbsa):
    """By words: the step, the move kind, and the last 8 (10) words from Accept on."""
    n = 10 if gbsa else 8
    kinds = {"CHAIN_START", "CHAIN_END", "CHAIN_SIDE", "CHAIN_WINDOW", "RIGIDBODY", "VOLUME",
             "SOLVENT"}
    seen = set()
    rows = 0
    bad = []
    with open(path) as f:
        f.readline()
        for line in f:
            w = line.split()
            rows += 1
            try:
                step = int(w[0])
                values = [float(v) for v in w[-n:]]
            except (ValueError, IndexError):
                bad.append(line)
                continue
            require(step == rows, "dE.dat: row %d has the step %s" % (rows, w[0]))
            require(w[1] in kinds, "dE.dat: move kind %r" % w[1])
            seen.add(w[1])
            accept, dE, parts = values[0], values[1], values[2:7]
            require(accept in (0, 1), "dE.dat: Accept %g" % accept)
            near(values[7], parts[3] + parts[4], 2e-5, "dE.dat Ecoul+Evdw")
            total = sum(parts) + (values[8] + values[9] if gbsa else 0.0)
            near(dE, total, 5e-5 * n, "dE.dat dE = sum of its parts")
    require(not bad, "dE.dat: %d rows do not read by words, the first: %r"
            % (len(bad), bad[0] if bad else ""))
    require(rows > 0, "dE.dat has no rows")
    # The longest move name, which used to touch the step, must be among the rows read.
    require("CHAIN_WINDOW" in seen, "dE.dat: no window move among %s" % sorted(seen))


def check_errors(path, gbsa, min_rows):
    n = 9 if gbsa else 7
    require(len(title_words(path)) == 1 + n, "errors_E.dat: title %s" % title_words(path))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a table without rows is allowed here
        t = np.genfromtxt(path, skip_header=1, delimiter=[11] + [15] * n, ndmin=2)
    require(t.shape[0] >= min_rows and (t.shape[0] == 0 or t.shape[1] == 1 + n),
            "errors_E.dat: shape %s" % (t.shape,))
    if t.shape[0]:
        require(not np.isnan(t[:, 0]).any(), "errors_E.dat: a row without its step")
        vals = t[:, 1:]
        shown = vals[~np.isnan(vals)]
        require(shown.size > 0 and (shown >= 0).all(),
                "errors_E.dat: the differences are not absolute values: %s" % shown)


def check_etable_files(path, gbsa, names):
    cols = 11 if gbsa else 8
    require(len(title_words(path)) == cols, "E_table.dat: title %s" % title_words(path))
    t = loadtxt(path, skiprows=1, ndmin=2, usecols=range(1, cols))
    files = loadtxt(path, skiprows=1, usecols=0, dtype=str, ndmin=1)
    require(list(files) == names, "E_table.dat: file names %s" % list(files))
    words = title_words(path)[1:]
    c = {w: t[:, i] for i, w in enumerate(words)}
    near(c["Ecoul+Evdw"], c["Ecoul"] + c["Evdw"], 2e-4, "E_table.dat Ecoul+Evdw")
    total = c["Ebnd"] + c["Eang"] + c["Edih"] + c["Ecoul"] + c["Evdw"]
    if gbsa:
        near(c["DGsol"], c["Egb"] + c["Esasa"], 2e-4, "E_table.dat DGsol")
        total = total + c["Egb"] + c["Esasa"]
    near(c["E"], total, 1e-3, "E_table.dat E")


def check_transrot(d, name):
    ez, c = plain_table(os.path.join(d, "e_z_%s.dat" % name))
    ezt, ct = plain_table(os.path.join(d, "e_z_theta_%s.dat" % name))
    mpath = os.path.join(d, "e_z_theta_matrix_%s.dat" % name)
    tilts = loadtxt(mpath, max_rows=1, ndmin=1)
    m = loadtxt(mpath, skiprows=1, ndmin=2)
    if ez is None or ezt is None:
        return
    require(m.shape == (ez.shape[0], 1 + tilts.size), "matrix shape %s, tilts %s, depths %d"
            % (m.shape, tilts, ez.shape[0]))
    near(m[:, 0], c["Z-axis"], 1e-9, "matrix depths")
    require(ezt.shape[0] == ez.shape[0] * tilts.size, "e_z_theta rows")
    near(m[:, 1:].ravel(), ct["E-Einf"], 0.0051, "matrix E-Einf")
    near(c["E"], c["EGB"] + c["E_SASA"], 2e-5, "e_z E")


def check_appended(path, name, runs, depths):
    """e_z.dat: blocks of NAME, the title and the rows of one run each."""
    with open(path) as f:
        lines = f.read().splitlines()
    title = lines[1] if len(lines) > 1 else ""
    blocks = []
    for line in lines:
        w = line.split()
        if line == title:
            continue
        try:
            row = [float(v) for v in w]
        except ValueError:
            blocks.append((line, []))
            continue
        require(blocks, "e_z.dat: rows before the first name")
        if blocks:
            blocks[-1][1].append(row)
    require([b[0] for b in blocks] == [name] * runs, "e_z.dat names %s" % [b[0] for b in blocks])
    require(all(len(b[1]) == depths and len(b[1][0]) == 6 for b in blocks),
            "e_z.dat blocks: %s" % [len(b[1]) for b in blocks])


def main(exe, src):
    dirs = []
    # Monte Carlo of the example peptide in vacuum, double precision: every move in dE.dat.
    mc = run(src, exe, "mc", [("mode", "MC simulation"), ("max_steps", 400),
                              ("use_SSE (0 = slow double prec.)", 0), ("freq_E_out", 50),
                              ("freq_dE_out", 1), ("freq_check", 50), ("freq_pdb_out", 100)]
             + PEPTIDE)
    dirs.append(mc)
    check_energy_table(os.path.join(mc, "E.dat"), False, False, steps=range(0, 401, 50))
    check_npt(os.path.join(mc, "NPT.dat"), False, False)
    check_dE(os.path.join(mc, "dE.dat"), False)
    check_averages(os.path.join(mc, "av.dat"))
    check_errors(os.path.join(mc, "errors_E.dat"), False, 0)

    # The averages over growing blocks start after 100 sampling intervals (10 x residues
    # steps in Monte Carlo): a three-residue peptide gets rows within a few thousand steps.
    av = run(src, exe, "av", [("mode", "MC simulation"), ("max_steps", 6000),
                              ("use_SSE (0 = slow double prec.)", 0), ("freq_E_out", 1000),
                              ("freq_check", 0)] + PEPTIDE, sequence="ACE ALA AME")
    dirs.append(av)
    check_averages(os.path.join(av, "av.dat"))
    check_averages(os.path.join(av, "av_vs_step.dat"), 2)

    # The same in generalized Born with pair energies updated only within 2 A of a move: the
    # running Egb drifts past the report tolerance of the check, so errors_E.dat gets rows.
    gb = run(src, exe, "gbmc", [("mode", "MC simulation"), ("max_steps", 2000),
                                ("use_SSE (0 = slow double prec.)", 0), ("use_gbsa", 1),
                                ("gb_cutoff [A]", 2), ("freq_E_out", 100), ("freq_dE_out", 1),
                                ("freq_check", 100)]
             + PEPTIDE)
    dirs.append(gb)
    check_energy_table(os.path.join(gb, "E.dat"), False, True, steps=range(0, 2001, 100))
    check_dE(os.path.join(gb, "dE.dat"), True)
    check_averages(os.path.join(gb, "av.dat"))
    check_errors(os.path.join(gb, "errors_E.dat"), True, 1)

    # Dynamics at 2 fs with a row every 10 steps: rows 20 fs apart.
    md = run(src, exe, "md", [("mode", "MD simulation"), ("max_steps", 200),
                              ("use_SSE (0 = slow double prec.)", 0), ("use_gbsa", 1),
                              ("MD timestep [fs]", 2), ("thermostat", 1),
                              ("Collision frequency [steps]", 10), ("freq_E_out", 10)]
             + PEPTIDE)
    dirs.append(md)
    check_energy_table(os.path.join(md, "E.dat"), True, True, dt_ps=0.002,
                       steps=range(0, 201, 10))
    check_npt(os.path.join(md, "NPT.dat"), True, False)
    check_averages(os.path.join(md, "av.dat"))

    # A periodic water box at constant pressure: the volume columns.
    water = run(src, exe, "water", [("mode", "MC simulation"), ("input type [PDB,zmx]", "PDB"),
                                    ("input file", "water216.pdb"), ("max_steps", 3000),
                                    ("T [K]", 298), ("use_SSE (0 = slow double prec.)", 0),
                                    ("use_pbc", 1), ("use_NPT", 1), ("cutoff [A]", 7),
                                    ("cutoff_skin_depth [A]", 2), ("use_grid", 0),
                                    ("freq_E_out", 500), ("freq_check", 0)],
                files=[os.path.join(src, "tests", "model", "fixtures", "water216.pdb")])
    dirs.append(water)
    check_energy_table(os.path.join(water, "E.dat"), False, False, steps=range(0, 3001, 500))
    check_npt(os.path.join(water, "NPT.dat"), False, True)
    check_averages(os.path.join(water, "av.dat"))

    # Energies of given structures: two runs collect two rows; with and without solvent.
    for gbsa in (0, 1):
        d = run(src, exe, "etable%d" % gbsa,
                [("mode", "calc energy files"), ("input type [PDB,zmx]", "PDB"),
                 ("input file", "structure_initial.pdb"), ("use_SSE (0 = slow double prec.)", 0),
                 ("use_cutoff", 0), ("use_gbsa", gbsa)],
                files=[os.path.join(mc, "structure_initial.pdb"),
                       os.path.join(mc, "structure_last.pdb")])
        dirs.append(d)
        p = subprocess.run([exe, "structure_last.pdb"], cwd=d, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
        require(p.returncode == 0, "second calc energy files run: %s" % p.stderr)
        check_etable_files(os.path.join(d, "E_table.dat"), gbsa,
                           ["structure_initial.pdb", "structure_last.pdb"])
    movie = run(src, exe, "emovie",
                [("mode", "calc energy movie"), ("input type [PDB,zmx]", "PDB"),
                 ("input file", "movie.pdb"), ("use_SSE (0 = slow double prec.)", 0),
                 ("use_cutoff", 0)] + QUIET, files=[os.path.join(mc, "movie.pdb")])
    dirs.append(movie)
    check_energy_table(os.path.join(movie, "E_table.dat"), False, False)
    t, _ = plain_table(os.path.join(movie, "E_table.dat"))
    require(t is not None and t.shape[0] == 5, "E_table.dat of the movie: one row per model")

    # The membrane scan: the full tables, and two runs appended to e_z.dat.
    scan = [("input type [PDB,zmx]", "seq"), ("input file", "sequence.txt"),
            ("use_SSE (0 = slow double prec.)", 1), ("use_cutoff", 0), ("use_gbsa", 1),
            ("use_gb_membrane", 1), ("zmin (transrot scan) [A]", -20), ("zmax [A]", 20),
            ("dz [A]", 10), ("dtheta (tilt) [deg]", 45), ("dphi (twist) [deg]", 90)]
    full = run(src, exe, "scan", [("mode", "transrot scan")] + scan)
    dirs.append(full)
    check_transrot(full, "sequence")
    appended = run(src, exe, "scan3", [("mode", "transrot scan 3")] + scan)
    dirs.append(appended)
    p = subprocess.run([exe, "new"], cwd=appended, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    require(p.returncode == 0, "second transrot scan 3 run: %s" % p.stderr)
    check_appended(os.path.join(appended, "e_z.dat"), "sequence", 2, 5)

    for d in dirs:
        shutil.rmtree(d, ignore_errors=True)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
