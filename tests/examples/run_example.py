#!/usr/bin/python3
"""Runs the short form of one shipped example as a user would and checks what it computed.

    tests/examples/run_example.py NAME BINDIR SOURCEDIR [--full]

The example directory SOURCEDIR/examples/NAME is copied to a scratch directory; the lines of its
short_form.txt are appended to every zelko_input.txt of the copy (the last line of a label
decides, so they cut the run); then its run.sh runs there with ZELKO_BIN=BINDIR, and the checks
of NAME below look at the files it wrote: the expected file set, finite numbers, and a physical
quantity in a band (temperature, density, energy per water, agreement with GROMACS terms, the
symmetry of the membrane). With --full the example runs as shipped, without its short form.
Before the run, the copies of the data files in the example must be
those of SOURCEDIR/data, since every example directory carries its own so that a copy of it runs.
"""
import filecmp
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

DATA_FILES = ("oplsaa_forcefield.dat", "zelko_protein_database.dat")


class Failure(Exception):
    pass


def require(cond, message):
    if not cond:
        raise Failure(message)


def read_table(path):
    """A table with a header line of column names: the names and the rows as lists of floats."""
    require(os.path.isfile(path), "missing output file %s" % os.path.basename(path))
    with open(path) as f:
        lines = [l.split() for l in f if l.strip()]
    require(len(lines) >= 2, "%s has no rows" % os.path.basename(path))
    rows = []
    for words in lines[1:]:
        try:
            rows.append([float(w) for w in words])
        except ValueError:
            raise Failure("%s: a row that is not numbers: %s" % (path, " ".join(words)))
    return lines[0], rows


def column(path, name):
    header, rows = read_table(path)
    require(name in header, "%s has no column %s" % (os.path.basename(path), name))
    i = header.index(name)
    # A header word that spans two columns ("eq    %") would shift the index; every row must
    # be as wide as the header.
    require(all(len(r) == len(header) for r in rows), "%s: rows not as wide as the header" % path)
    return [r[i] for r in rows]


def expect_files(d, names):
    missing = [n for n in names if not os.path.isfile(os.path.join(d, n))]
    require(not missing, "%s: missing output files %s" % (d, ", ".join(missing)))


def expect_finite(d, since):
    """No output table written by the run holds a NaN or an infinity."""
    bad = re.compile(r"(?<![A-Za-z_])[-+]?(nan|inf)(inity)?(?![A-Za-z_])", re.IGNORECASE)
    for root, _, files in os.walk(d):
        for n in files:
            p = os.path.join(root, n)
            if not n.endswith(".dat") or n in DATA_FILES or os.path.getmtime(p) < since:
                continue
            with open(p, errors="replace") as f:
                for k, line in enumerate(f, 1):
                    require(not bad.search(line), "%s line %d: %s" % (p, k, line.strip()))


def in_band(values, lo, hi, what):
    out = [v for v in values if not lo <= v <= hi]
    require(not out, "%s outside [%g, %g]: %s" % (what, lo, hi, out[:5]))


def last_step(path):
    return column(path, column_names(path)[0])[-1]


def column_names(path):
    return read_table(path)[0]


def control_value(d, label):
    """The value of the last line of a label in a control file, as the program reads it."""
    want = label.replace(" ", "")
    value = None
    with open(os.path.join(d, "zelko_input.txt")) as f:
        next(f)
        for line in f:
            if line[:40].replace(" ", "").strip() == want:
                value = line[40:].strip()
    require(value is not None, "no %s in %s" % (label, d))
    return value


def steps(d):
    return int(float(control_value(d, "max_steps")))


def check_energy_sum(path, terms, total="E", tol=2e-3):
    """The total of every row is the sum of its terms (each printed to 4 decimals)."""
    cols = {n: column(path, n) for n in terms + [total]}
    for k, e in enumerate(cols[total]):
        s = sum(cols[n][k] for n in terms)
        require(abs(e - s) <= tol * len(terms), "%s row %d: %s %.4f, sum of %s %.4f"
                % (path, k + 1, total, e, "+".join(terms), s))


MC_FILES = ["E.dat", "av.dat", "output.dat", "log.txt", "structure_initial.pdb",
            "structure_last.pdb", "last.xyz"]
VAC = ["Ebnd", "Eang", "Edih", "Ecoul", "Evdw"]


def mc_run(d, extra_terms=()):
    expect_files(d, MC_FILES)
    e = os.path.join(d, "E.dat")
    require(last_step(e) == steps(d), "%s: last row not at max_steps" % e)
    freq = int(float(control_value(d, "freq_E_out")))
    require(len(column(e, "E")) == 1 + steps(d) // freq,
            "%s: not one row at the start and one per freq_E_out steps" % e)
    check_energy_sum(e, VAC + list(extra_terms))


def check_peptide_mc(d):
    mc_run(d)
    expect_files(d, ["dE.dat", "movie.pdb"])
    # Monte Carlo at 300 K takes the built chain far down in energy.
    E = column(os.path.join(d, "E.dat"), "E")
    require(E[-1] < E[0] - 50, "E did not fall from the built chain: %g -> %g" % (E[0], E[-1]))


def check_gbsa_mc(d):
    mc_run(d, ["Egb", "Esasa"])
    e = os.path.join(d, "E.dat")
    # Solvation of a peptide with charged side chains lowers its energy; the non-polar surface
    # term is positive.
    in_band(column(e, "Egb"), -1000, -50, "Egb")
    in_band(column(e, "Esasa"), 1e-3, 200, "Esasa")


def check_membrane_mc(d):
    # With the membrane the surface term holds the depth-dependent insertion energy as well, so
    # its sign is not fixed; the polar solvation stays negative, and the built helix relaxes.
    mc_run(d, ["Egb", "Esasa"])
    e = os.path.join(d, "E.dat")
    in_band(column(e, "Egb"), -1000, -50, "Egb")
    E = column(e, "E")
    require(min(E[1:]) < E[0], "E never fell below that of the built helix: %s" % E[:5])


def check_water_mc(d):
    mc_run(d)
    expect_files(d, ["NPT.dat", "system_restart"])
    nwat = 512
    e = os.path.join(d, "E.dat")
    # Liquid TIP3P at 298 K and 1 atm: about -9.8 kcal/mol per water (all in Ecoul: the
    # water Lennard-Jones is counted there) and 0.98-1.0 g/cm3 with this cut-off.
    in_band([v / nwat for v in column(e, "E")], -10.3, -9.3, "E per water")
    in_band(column(os.path.join(d, "NPT.dat"), "d[g/cm^3]"), 0.95, 1.05, "density")
    with open(os.path.join(d, "output.dat")) as f:
        m = re.search(r"NPT Volume\s+moves:\s+(\d+)\s*/\s*(\d+)", f.read())
    require(m, "no volume-move line in output.dat")
    acc, tried = int(m.group(1)), int(m.group(2))
    require(tried >= 10 and 0 < acc < tried, "volume moves %d / %d" % (acc, tried))


def md_run(d):
    expect_files(d, MC_FILES + ["NPT.dat"])
    e = os.path.join(d, "E.dat")
    require(last_step(e) == steps(d), "%s: last row not at max_steps" % e)
    check_energy_sum(e, ["Ekin", "Epot"])
    return column(os.path.join(d, "NPT.dat"), "T[K]")


def check_water_md(d):
    # An equilibrated box holds 300 K without a thermostat (the lattice of
    # tools/make_water_box.py heats to about 1000 K in 0.1 ps) and keeps its total energy.
    T = md_run(d)
    expect_files(d, ["movie.xyz", "system_restart"])
    in_band(T, 270, 330, "T [K]")
    E = column(os.path.join(d, "E.dat"), "E")
    require(max(E) - min(E) < 3.0, "total energy drifts: %g to %g" % (min(E), max(E)))
    Epot = column(os.path.join(d, "E.dat"), "Epot")
    in_band([v / 512 for v in Epot], -10.3, -9.3, "Epot per water")


def check_peptide_md(d):
    # Andersen collisions at 300 K from a structure equilibrated at 300 K: the temperature of
    # ~120 atoms fluctuates by about 25 K about 300 K.
    T = md_run(d)
    in_band(T, 180, 430, "T [K]")
    mean = sum(T[1:]) / len(T[1:])
    require(260 < mean < 340, "mean T %.1f K" % mean)
    check_energy_sum(os.path.join(d, "E.dat"), VAC + ["Egb", "Esasa"], total="Epot")


def check_minimize(d):
    expect_files(d, ["E.dat", "structure_last.pdb", "log.txt"])
    E = column(os.path.join(d, "E.dat"), "Epot")
    require(all(b <= a + 1e-6 for a, b in zip(E, E[1:])), "Epot rose during minimisation: %s" % E)
    with open(os.path.join(d, "log.txt")) as f:
        m = re.search(r"minimizer: final Epot = (\S+) kcal/mol after (\d+) iterations.*"
                      r"largest force (\S+) kcal/mol/A.*RMS force (\S+) kcal/mol/A", f.read())
    require(m, "no final minimiser line in log.txt")
    final, fmax, frms = float(m.group(1)), float(m.group(3)), float(m.group(4))
    # the chain built from the sequence starts about 80 kcal/mol above what 200 steps reach
    require(final < E[0] - 50, "Epot fell only from %g to %g" % (E[0], final))
    require(0 < frms <= fmax < 50, "forces after minimisation: largest %g, RMS %g" % (fmax, frms))


def reference_terms(path):
    terms = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) == 2 and not line.startswith("#"):
                terms[w[0]] = float(w[1])
    return terms


def energy_table(path):
    """E_table.dat: header, then one row per structure: a name, then numbers."""
    with open(path) as f:
        lines = [l.split() for l in f if l.strip()]
    require(len(lines) >= 2, "%s has no rows" % path)
    header = lines[0]
    rows = []
    for w in lines[1:]:
        require(len(w) == len(header), "%s: row and header differ in width: %s" % (path, w))
        rows.append(dict(zip(header[1:], (float(v) for v in w[1:]))))
    return rows


def check_calc_energy_files(d):
    expect_files(d, ["E_table.dat", "log.txt"])
    rows = energy_table(os.path.join(d, "E_table.dat"))
    require(len(rows) == 1, "E_table.dat: %d rows for one structure" % len(rows))
    # The same structure and force field in GROMACS (gromacs_reference.txt).
    ref = reference_terms(os.path.join(d, "gromacs_reference.txt"))
    pairs = {"Ebond": "Ebnd", "Eangle": "Eang", "Edihedral": "Edih", "Ecoul": "Ecoul",
             "Evdw": "Evdw"}
    for r, c in pairs.items():
        require(abs(rows[0][c] - ref[r]) < 1e-3 + 1e-6 * abs(ref[r]),
                "%s %.5f, GROMACS %.5f" % (c, rows[0][c], ref[r]))
    require(abs(rows[0]["E"] - sum(ref.values())) < 2e-3, "E %.4f, GROMACS sum %.4f"
            % (rows[0]["E"], sum(ref.values())))


def check_calc_energy_movie(d):
    expect_files(d, ["E_table.dat", "log.txt"])
    with open(os.path.join(d, "movie.pdb")) as f:
        models = sum(1 for l in f if l.startswith("MODEL"))
    e = os.path.join(d, "E_table.dat")
    require(len(column(e, "E")) == models, "E_table.dat: not one row per model (%d)" % models)
    check_energy_sum(e, VAC)
    # Models of a 300 K Monte Carlo run: each far below the energy of the built chain (the first).
    E = column(e, "E")
    require(all(v < E[0] - 50 for v in E[1:]), "model energies %s" % E)


def check_transrot(d):
    name = "helix"
    tables = ["e_z_%s.dat", "e_z_theta_%s.dat", "e_z_theta_matrix_%s.dat", "%s_global_min.pdb"]
    expect_files(d, [t % name for t in tables])
    header, rows = read_table(os.path.join(d, "e_z_%s.dat" % name))
    zmin, zmax, dz = (float(control_value(d, k)) for k in
                      ("zmin (transrot scan) [A]", "zmax [A]", "dz [A]"))
    require(len(rows) == int(round((zmax - zmin) / dz)) + 1, "not one row per depth")
    z = [r[0] for r in rows]
    e = [r[5] for r in rows]
    tilt = [r[1] for r in rows]
    # The membrane is symmetric about z = 0: the best energy at depth z and at -z are the same,
    # with the helix turned over (tilt t and 180 - t).
    for k in range(len(rows)):
        m = len(rows) - 1 - k
        require(abs(z[k] + z[m]) < 1e-6, "depth grid not symmetric")
        require(abs(e[k] - e[m]) < 1e-3 + 1e-5 * abs(e[k]), "E(%g) %g, E(%g) %g"
                % (z[k], e[k], z[m], e[m]))
        if abs(z[k]) > 1e-6:
            require(abs(tilt[k] + tilt[m] - 180) < 1e-6, "tilt at %g and %g" % (z[k], z[m]))
    # Far from the membrane the energy approaches that in water (E - Einf -> 0).
    spread = max(e) - min(e)
    require(spread > 1, "no depth dependence: %s" % e)
    require(abs(e[0]) < 0.1 * spread and abs(e[-1]) < 0.1 * spread, "E - Einf at the ends %s" % e)


def replicas(d):
    return sorted(os.path.join(d, n) for n in os.listdir(d) if re.fullmatch(r"rep\d+", n))


def remc_line(d):
    with open(os.path.join(d, "output.dat")) as f:
        m = re.search(r"REMC moves\s*:\s*(\d+)\s*/\s*(\d+)", f.read())
    require(m, "no REMC line in %s/output.dat" % d)
    return int(m.group(1)), int(m.group(2))


def temperature_ladder(d):
    """The temperatures of remc_temperature.dat, up to the first empty line."""
    ladder = []
    with open(os.path.join(d, "remc_temperature.dat")) as f:
        for line in f:
            if not line.strip():
                break
            ladder.append(float(line.split()[0]))
    return ladder


def set_temperature_of_rows(r, start, steps_):
    """The set temperature of every row step of replica directory r, from the start temperature
    and the exchange lines of its log.txt ("REMC: exchange at step S: T = A K -> B K": rows up
    to step S at A, later ones at B)."""
    changes = []
    with open(os.path.join(r, "log.txt")) as f:
        for line in f:
            m = re.match(r"REMC: exchange at step (\d+): T = (\S+) K -> (\S+) K$", line.rstrip("\n"))
            if m:
                changes.append((int(m.group(1)), float(m.group(2)), float(m.group(3))))
    T, out, k = start, [], 0
    for s in steps_:
        while k < len(changes) and changes[k][0] < s:
            require(changes[k][1] == T, "%s: an exchange leaves %g K, not %g K" % (r, changes[k][1], T))
            T = changes[k][2]
            k += 1
        out.append(T)
    return out


def check_replicas(d, md):
    reps = replicas(d)
    require(len(reps) == 4, "four replica directories")
    temps = []
    for r in reps:
        if md:
            T = md_run(r)
            in_band(T, 150, 600, "T [K] of %s" % r)
            temps.append(T[1:])
        else:
            mc_run(r)
        expect_files(r, ["system_restart"])
    if md:
        # Gathered by the exchange lines of the logs, the rows of each set temperature average to
        # it: the ladder's steps are 9 % or more, the rows of one temperature agree with it to
        # about 1 % (the first tenth left out, as below).
        ladder = temperature_ladder(reps[0])[:len(reps)]
        gathered = {t: [] for t in ladder}
        for k, r in enumerate(reps):
            npt = os.path.join(r, "NPT.dat")
            steps_, T = column(npt, "timestep"), column(npt, "T[K]")
            sets = set_temperature_of_rows(r, ladder[k], steps_)
            for j in range(len(T) // 10, len(T)):
                gathered[sets[j]].append(T[j])
        for t in ladder:
            require(gathered[t], "no rows at %g K" % t)
            mean = sum(gathered[t]) / len(gathered[t])
            require(abs(mean - t) <= 0.03 * t, "rows gathered at %g K by the exchange lines average "
                    "%.1f K (3 %% band)" % (t, mean))
    if md:
        # The replicas hold the ladder's temperatures between them at every moment, and an
        # exchange swaps temperatures without touching velocities, which leaves the kinetic
        # energy summed over the replicas as it was: averaged over replicas and rows, the
        # temperature is the ladder's mean. Collisions that lose kinetic energy to the bonds
        # RATTLE holds read 2-4 % low here. The first tenth of the rows is left out: the chain
        # built from the sequence settles there.
        ladder = temperature_ladder(reps[0])[:len(reps)]
        target = sum(ladder) / len(ladder)
        rows = [t[len(t) // 10:] for t in temps]
        mean = sum(sum(t) for t in rows) / sum(len(t) for t in rows)
        require(abs(mean - target) <= 0.01 * target,
                "mean T over the replicas %.2f K, ladder mean %.2f K (1 %% band)" % (mean, target))
    acc, tried = remc_line(reps[0])
    swaps = steps(reps[0]) // int(float(control_value(reps[0], "freq_remc_swap")))
    # Each exchange tries the even or the odd neighbour pairs (two or one of three).
    require(swaps <= tried <= 2 * swaps, "exchanges tried: %d for %d exchange steps"
            % (tried, swaps))
    require(0 <= acc <= tried, "exchanges accepted: %d / %d" % (acc, tried))
    energies = [tuple(column(os.path.join(r, "E.dat"), "E")) for r in reps]
    require(len(set(energies)) == len(energies), "two replicas ran the same trajectory")


def check_analysis(d):
    mc_run(d)
    expect_files(d, ["movie.xyz", "E_stored.dat", "E_recalc.dat", "Epot_hist.dat", "every10.pdb",
                     "movie10.xyz"])
    n = steps(d) // int(float(control_value(d, "freq_xyz_out"))) + 1
    stored = os.path.join(d, "E_stored.dat")
    recalc = os.path.join(d, "E_recalc.dat")
    Es, Er = column(stored, "E"), column(recalc, "E")
    require(len(Es) == n and len(Er) == n, "frames: %d stored, %d recomputed, %d written"
            % (len(Es), len(Er), n))
    # Energies recomputed from the stored single-precision coordinates agree with those the
    # run stored in the frames and with E.dat at the same steps.
    steps_e = column(os.path.join(d, "E.dat"), "MCstep")
    e_dat = dict(zip(steps_e, column(os.path.join(d, "E.dat"), "E")))
    for k, (a, b) in enumerate(zip(Es, Er)):
        require(abs(a - b) < 0.01, "frame %d: stored E %.4f, recomputed %.4f" % (k, a, b))
    for s, a in zip(column(stored, "timestep"), Es):
        if s in e_dat:
            require(abs(e_dat[s] - a) < 1e-3, "step %g: E.dat %.4f, frame %.4f" % (s, e_dat[s], a))
    with open(os.path.join(d, "every10.pdb")) as f:
        models = sum(1 for l in f if l.startswith("MODEL"))
    require(models == (n + 9) // 10, "every10.pdb: %d models of %d frames" % (models, n))
    # The histogram of Epot over the frames after the first tenth: fractions that sum to 1 and
    # a mean within a bin of the mean of those frames' stored Epot.
    _, hist = read_table(os.path.join(d, "Epot_hist.dat"))
    require(abs(sum(r[1] for r in hist) - 1) < 1e-3, "Epot histogram fractions do not sum to 1")
    width = hist[1][0] - hist[0][0]
    require(hist[0][1] == 0 and hist[-1][1] == 0, "Epot outside the histogram range")
    tail = column(stored, "Epot")[n // 10:]
    mean_hist = sum((r[0] + width / 2) * r[1] for r in hist)
    require(abs(mean_hist - sum(tail) / len(tail)) < width,
            "histogram mean %.2f, frames %.2f" % (mean_hist, sum(tail) / len(tail)))


CHECKS = {
    "peptide_mc": check_peptide_mc,
    "peptide_mc_gbsa": check_gbsa_mc,
    "peptide_mc_membrane": check_membrane_mc,
    "tip3p_water_mc": check_water_mc,
    "tip3p_water_md": check_water_md,
    "peptide_md_gbsa": check_peptide_md,
    "peptide_minimize": check_minimize,
    "calc_energy_files": check_calc_energy_files,
    "calc_energy_movie": check_calc_energy_movie,
    "transrot_scan": check_transrot,
    "remc": lambda d: check_replicas(d, md=False),
    "remd": lambda d: check_replicas(d, md=True),
    "analysis": check_analysis,
}


# The examples whose whole run takes more than a few seconds show the progress line, so that a
# user sees the run advance: their standard output must hold it, up to the last step.
PROGRESS_LINE = {"peptide_mc_gbsa", "peptide_mc_membrane", "peptide_md_gbsa", "tip3p_water_mc",
                 "tip3p_water_md", "remd"}


def check_progress_line(d, output):
    first = (replicas(d) or [d])[0]
    n = steps(first)
    # The line is rewritten after a carriage return, which the text mode of the run turned into
    # a line end.
    lines = re.findall(r"^\s*(\d+) / (\d+) ", output, re.MULTILINE)
    require(("%d" % n, "%d" % n) in lines,
            "no progress line up to step %d on standard output (print_speed 1 in the example's "
            "zelko_input.txt)" % n)


def check_data_copies(example, data):
    for root, _, files in os.walk(example):
        if "zelko_input.txt" not in files:
            continue
        for n in DATA_FILES:
            p = os.path.join(root, n)
            require(os.path.isfile(p) and filecmp.cmp(p, os.path.join(data, n), shallow=False),
                    "%s is not a copy of data/%s (copy data/*.dat into every example directory)"
                    % (p, n))


def main():
    args = [a for a in sys.argv[1:] if a != "--full"]
    full = len(args) < len(sys.argv) - 1
    if len(args) != 3 or args[0] not in CHECKS:
        sys.exit("usage: run_example.py NAME BINDIR SOURCEDIR [--full] (NAME one of %s)"
                 % ", ".join(sorted(CHECKS)))
    name, bindir, src = args[0], os.path.abspath(args[1]), os.path.abspath(args[2])
    example = os.path.join(src, "examples", name)
    work = tempfile.mkdtemp(prefix="zelko_example.")
    d = os.path.join(work, name)
    try:
        check_data_copies(example, os.path.join(src, "data"))
        shutil.copytree(example, d)
        short = os.path.join(d, "short_form.txt")
        if os.path.isfile(short) and not full:
            with open(short) as f:
                lines = f.read()
            for root, _, files in os.walk(d):
                if "zelko_input.txt" in files:
                    with open(os.path.join(root, "zelko_input.txt"), "a") as f:
                        f.write(lines)
        since = os.path.getmtime(os.path.join(d, "run.sh"))
        env = dict(os.environ, ZELKO_BIN=bindir)
        r = subprocess.run(["sh", "run.sh"], cwd=d, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True,
                           timeout=None if full else 240)
        require(r.returncode == 0, "run.sh ended with status %d:\n%s" % (r.returncode,
                                                                          r.stdout[-3000:]))
        expect_finite(d, since)
        CHECKS[name](d)
        if name in PROGRESS_LINE:
            check_progress_line(d, r.stdout)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAIL %s: %s" % (name, e))
        for root, _, files in os.walk(d):
            if "log.txt" in files:
                with open(os.path.join(root, "log.txt"), errors="replace") as f:
                    print("--- %s/log.txt (end)\n%s" % (root, "".join(f.readlines()[-15:])))
        shutil.rmtree(work, ignore_errors=True)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("example %s: %s ran and passed its checks" % (name, "the whole run" if full else
                                                        "the short form"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
