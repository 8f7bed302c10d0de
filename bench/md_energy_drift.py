#!/usr/bin/python3
"""Energy conservation of constant-energy dynamics of the water example, plain or twin-range.

Runs zelko_omp on a copy of examples/tip3p_water_md (512 TIP3P waters, 2 fs, no thermostat,
start velocities at 300 K) with the cut-off, feathering, skin and force path given, writes an
E.dat row every 2 steps (--rows; twin-range dynamics builds its lists at even steps, where its
energy is exact), and prints the drift of the total energy (least-squares slope over the
rows, kcal/mol/ps), its spread (largest minus smallest row, and the standard deviation about the
fitted line), and the temperature of the last row and the mean of the last ps.

Usage: md_energy_drift.py [--bin DIR] [--steps N] [--use_SSE 0|1] [--cutoff A] [--skin A]
                          [--feather A] [--shortrange A] [--threads N] [--seed S] [--rows N] [--dt FS] [--keep DIR]
       --shortrange switches twin-range lists on ("use_twinrange" 1) with that radius.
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
    if a.shortrange is not None:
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


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default=os.path.join(HERE, "..", "build"))
    p.add_argument("--steps", type=int, default=5000)
    p.add_argument("--use_SSE", default="1")
    p.add_argument("--cutoff", default="10")
    p.add_argument("--skin", default="2")
    p.add_argument("--feather", default="0.5")
    p.add_argument("--shortrange", default=None)
    p.add_argument("--threads", default="1")
    p.add_argument("--seed", default="-2024")
    p.add_argument("--rows", default="2")
    p.add_argument("--dt", default="2")
    p.add_argument("--keep", default=None)
    a = p.parse_args()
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
    print("use_SSE %s cutoff %s skin %s feather %s %s: %d steps" %
          (a.use_SSE, a.cutoff, a.skin, a.feather,
           "plain" if a.shortrange is None else "twin-range " + a.shortrange, a.steps))
    print("  E start %.3f end %.3f kcal/mol; drift %.4f kcal/mol/ps; spread %.3f (max - min), "
          "%.3f (sd about the fit)" % (e[0], e[-1], slope, max(e) - min(e), sd))
    print("  T end %.1f K, mean of the last ps %.1f K" % (T[-1][2], sum(last_ps) / len(last_ps)))
    if not a.keep:
        shutil.rmtree(d)


if __name__ == "__main__":
    main()
