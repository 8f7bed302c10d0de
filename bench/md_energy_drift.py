#!/usr/bin/python3
"""Energy conservation of constant-energy dynamics of the water example, plain or twin-range.

Runs zelko_omp on a copy of examples/tip3p_water_md (512 TIP3P waters, 2 fs, no thermostat,
start velocities at 300 K) with the cut-off, feathering, skin and force path given, writes an
E.dat row every 2 steps (--rows), and prints the drift of the total energy (least-squares slope
over the rows, kcal/mol/ps), its spread (largest minus smallest row, and the standard deviation
about the fitted line), and the temperature of the last row and the mean of the last ps.

--use_SSE, --seed and --shortrange take comma-separated lists, and every combination is run in
turn (one after the other), with a table of all at the end; a --shortrange of "plain" means
plain lists, a radius twin-range lists ("use_twinrange" 1) with that radius. So

    md_energy_drift.py --use_SSE 0,1 --seed=-2024,-1,-2 --shortrange plain,8

gives twin-range beside plain lists on both force paths from three start velocities.

Usage: md_energy_drift.py [--bin DIR] [--steps N] [--use_SSE 0|1[,..]] [--cutoff A] [--skin A]
                          [--feather A] [--shortrange plain|A[,..]] [--threads N] [--seed S[,..]]
                          [--rows N] [--dt FS] [--keep DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "tip3p_water_md")


def line(label, value):
    return label.ljust(40) + str(value) + "\n"


def control(a):
    text = "zelko input file\n\n"
    text += line("mode", "MD simulation") + line("input type [PDB,zmx]", "PDB")
    text += line("input file", "water512_eq.pdb")
    text += line("random number seed (must be < 0)", a.seed)
    text += line("max_steps", a.steps) + line("T [K]", "300")
    text += line("use_SSE (0 = slow double prec.)", a.use_SSE)
    text += line("use_pbc", "1") + line("use_cutoff", "1") + line("cutoff [A]", a.cutoff)
    text += line("cutoff_skin_depth [A]", a.skin) + line("use_feather", "1")
    text += line("cutoff_feather_depth [A]", a.feather) + line("MD timestep [fs]", a.dt)
    text += line("thermostat", "0") + line("generate_velocities", "1")
    text += line("freq_E_out", a.rows) + line("freq_pdb_out", "0") + line("freq_xyz_out", "0")
    text += line("freq_state_out", "0") + line("freq_state_restart_out", "0")
    text += line("freq_check", "0") + line("print_speed", "0")
    text += line("openMP numthreads", a.threads)
    if a.shortrange != "plain":
        text += line("use_twinrange", "1") + line("cutoff_shortrange", a.shortrange)
    return text


def rows(path):
    with open(path) as f:
        next(f)
        return [[float(v) for v in l.split()] for l in f if l.strip()]


def fit(t, y):
    n = len(t)
    mt, my = sum(t) / n, sum(y) / n
    stt = sum((x - mt) ** 2 for x in t)
    slope = sum((x - mt) * (v - my) for x, v in zip(t, y)) / stt
    res = [v - my - slope * (x - mt) for x, v in zip(t, y)]
    return slope, (sum(r * r for r in res) / n) ** 0.5


def run_one(a):
    """One run; returns (drift, spread, sd about the fit, T at the end, mean T of the last ps)."""
    d = a.keep or tempfile.mkdtemp(prefix="zelko_drift.")
    os.makedirs(d, exist_ok=True)
    for f in ("water512_eq.pdb", "oplsaa_forcefield.dat", "zelko_protein_database.dat"):
        shutil.copy(os.path.join(EXAMPLE, f), d)
    with open(os.path.join(d, "zelko_input.txt"), "w") as f:
        f.write(control(a))
    r = subprocess.run([os.path.join(a.bin, "zelko_omp"), "new"], cwd=d,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("zelko_omp failed: " + r.stderr + " (see " + d + "/log.txt)")
    E = rows(os.path.join(d, "E.dat"))
    T = rows(os.path.join(d, "NPT.dat"))
    t = [row[1] * 1000.0 for row in E]  # ps
    e = [row[2] for row in E]
    slope, sd = fit(t, e)
    last_ps = [row[2] for row in T if row[1] * 1000.0 >= t[-1] - 1.0]
    print("use_SSE %s cutoff %s skin %s feather %s %s seed %s: %d steps" %
          (a.use_SSE, a.cutoff, a.skin, a.feather,
           "plain" if a.shortrange == "plain" else "twin-range " + a.shortrange, a.seed, a.steps))
    print("  E start %.3f end %.3f kcal/mol; drift %.4f kcal/mol/ps; spread %.3f (max - min), "
          "%.3f (sd about the fit)" % (e[0], e[-1], slope, max(e) - min(e), sd))
    print("  T end %.1f K, mean of the last ps %.1f K" % (T[-1][2], sum(last_ps) / len(last_ps)),
          flush=True)
    if not a.keep:
        shutil.rmtree(d)
    return slope, max(e) - min(e), sd, T[-1][2], sum(last_ps) / len(last_ps)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default=os.path.join(HERE, "..", "build"))
    p.add_argument("--steps", type=int, default=5000)
    p.add_argument("--use_SSE", default="1")
    p.add_argument("--cutoff", default="10")
    p.add_argument("--skin", default="2")
    p.add_argument("--feather", default="0.5")
    p.add_argument("--shortrange", default="plain")
    p.add_argument("--threads", default="1")
    p.add_argument("--seed", default="-2024")
    p.add_argument("--rows", default="2")
    p.add_argument("--dt", default="2")
    p.add_argument("--keep", default=None)
    a = p.parse_args()
    cases = [(u, r, s) for u in a.use_SSE.split(",") for r in a.shortrange.split(",")
             for s in a.seed.split(",")]
    if a.keep and len(cases) > 1:
        sys.exit("--keep takes one run")
    table = []
    for u, r, s in cases:
        one = argparse.Namespace(**vars(a))
        one.use_SSE, one.shortrange, one.seed = u, r, s
        table.append((u, r, s) + run_one(one))
    if len(table) > 1:
        print("\n%-8s %-11s %-7s %12s %10s %8s %8s %8s" % ("use_SSE", "lists", "seed", "drift/ps",
                                                        "spread", "sd", "T end", "T last"))
        for u, r, s, slope, spread, sd, T_end, T_last in table:
            print("%-8s %-11s %-7s %12.4f %10.3f %8.3f %8.1f %8.1f" %
                  (u, "plain" if r == "plain" else "twin " + r, s, slope, spread, sd, T_end,
                   T_last))


if __name__ == "__main__":
    main()
