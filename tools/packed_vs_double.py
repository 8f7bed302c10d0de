#!/usr/bin/python3
"""Long runs of the packed single-precision path ("use_SSE" 1) beside the double-precision path
("use_SSE" 0) through the program, for the figures that the unit tests are too short to give.

nve  A TIP3P box (tools/make_water_box.py) equilibrated at 298 K with the Andersen thermostat
     (double path); from each of several states 10 ps apart, a run without thermostat on each
     path: the drift of the total energy per run (least-squares slope times the run length,
     from E.dat), its RMS over the runs, and the mean potential energy per water with its
     standard error over ten blocks.
npt  Capped peptides compressed from a sparse lattice at constant pressure by Monte Carlo with
     volume moves on the double path, then continued on each path from the same state (same
     seed, both runs at once): mean density with its standard error over ten blocks, from
     NPT.dat, and the volume moves made.

Usage: tools/packed_vs_double.py nve|npt PROGRAM WORKDIR [--steps N] [--waters N] [--segments N]
       [--equil N]
"""
import argparse
import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)


def control(lines):
    out = ["zelko input file", ""]
    for label, value in lines:
        out.append("%-40s%s" % (label, value))
    return "\n".join(out) + "\n"


def prepare(d):
    os.makedirs(d, exist_ok=True)
    for f in ("oplsaa_forcefield.dat", "zelko_protein_database.dat"):
        shutil.copy(os.path.join(SRC, "data", f), d)


def run(program, d, args=("new",)):
    r = subprocess.run([program, *args], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    if r.returncode != 0:
        sys.exit("%s failed in %s:\n%s" % (program, d, r.stdout[-2000:]))


def table(path, columns):
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            p = line.split()
            if len(p) > max(abs(c) for c in columns):
                rows.append([float(p[c]) for c in columns])
    return rows


def block_mean(x, nblocks=10):
    n = len(x) // nblocks
    b = [sum(x[i * n:(i + 1) * n]) / n for i in range(nblocks)]
    m = sum(b) / nblocks
    v = sum((e - m) ** 2 for e in b) / (nblocks - 1)
    return m, math.sqrt(v / nblocks)


def slope_times_length(t, e):
    n = len(t)
    tm, em = sum(t) / n, sum(e) / n
    s = sum((a - tm) * (b - em) for a, b in zip(t, e)) / sum((a - tm) ** 2 for a in t)
    return s * (t[-1] - t[0])


MD_COMMON = [("use_pbc", "1"), ("cutoff [A]", "10"), ("cutoff_feather_depth [A]", "1"),
             ("cutoff_skin_depth [A]", "2"), ("MD timestep [fs]", "2"), ("T [K]", "298"),
             ("freq_pdb_out", "0"), ("freq_xyz_out", "0"), ("freq_state_out", "0"),
             ("freq_check", "0"), ("print_speed", "0")]


def continue_run(program, src, dst, lines):
    """A continuation of the run in src (its state and tables copied to dst)."""
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(src, dst)
    shutil.copy(os.path.join(src, "system_restart"), os.path.join(dst, "start_state"))
    with open(os.path.join(dst, "zelko_input.txt"), "w") as f:
        f.write(control([("mode", "MD simulation"), ("input type [PDB,zmx]", "zelko system"),
                         ("input file", "start_state")] + lines + MD_COMMON))
    run(program, dst, ("start_state",))


def nve(program, work, steps, waters, segments):
    eq = os.path.join(work, "equilibrate")
    prepare(eq)
    with open(os.path.join(eq, "box.pdb"), "w") as f:
        subprocess.run([sys.executable, os.path.join(SRC, "tools", "make_water_box.py"),
                        str(waters), "0.997", "7"], stdout=f, check=True)
    thermostat = [("use_SSE (0 = slow double prec.)", "0"), ("thermostat", "1"),
                  ("Collision frequency [steps]", "50"), ("freq_E_out", "1000")]
    with open(os.path.join(eq, "zelko_input.txt"), "w") as f:
        f.write(control([("mode", "MD simulation"), ("input type [PDB,zmx]", "PDB"),
                         ("input file", "box.pdb"), ("max_steps", "10000"),
                         ("freq_state_restart_out", "10000")] + thermostat + MD_COMMON))
    run(program, eq)
    print("NVE, %d waters, 2 fs, cut-off 10 A with 1 A feathering; %d segments of %d steps, each "
          "from a state 10 ps of Andersen dynamics after the last" % (waters, segments, steps))
    drift = {"0": [], "1": []}
    epot = {"0": [], "1": []}
    start, at = eq, 10000
    for seg in range(segments):
        if seg > 0:
            nxt = os.path.join(work, "equilibrate%d" % seg)
            continue_run(program, start, nxt,
                         [("max_steps", str(at + 5000)), ("freq_state_restart_out", "5000")] +
                         thermostat)
            start, at = nxt, at + 5000
        for sse in ("0", "1"):
            d = os.path.join(work, "nve%d_sse%s" % (seg, sse))
            continue_run(program, start, d,
                         [("max_steps", str(at + steps)), ("use_SSE (0 = slow double prec.)", sse),
                          ("thermostat", "0"), ("freq_E_out", "10"),
                          ("freq_state_restart_out", "0")])
            rows = [r for r in table(os.path.join(d, "E.dat"), (0, 2, 4)) if r[0] > at]
            drift[sse].append(slope_times_length([r[0] for r in rows], [r[1] for r in rows]))
            epot[sse] += [r[2] / waters for r in rows]
        print("  segment %d: drift of Etot  use_SSE 0 %+8.4f   use_SSE 1 %+8.4f kcal/mol"
              % (seg, drift["0"][-1], drift["1"][-1]), flush=True)
    for sse in ("0", "1"):
        rms = math.sqrt(sum(x * x for x in drift[sse]) / len(drift[sse]))
        m, e = block_mean(epot[sse])
        print("  use_SSE %s: RMS drift %.4f kcal/mol per %d steps   Epot per water %.4f +- %.4f "
              "kcal/mol" % (sse, rms, steps, m, e))


def npt(program, work, steps, equil):
    start = os.path.join(work, "peptide")
    prepare(start)
    with open(os.path.join(start, "sequence.txt"), "w") as f:
        f.write("ACE ALA ALA AME\n")
    with open(os.path.join(start, "zelko_input.txt"), "w") as f:
        f.write(control([("mode", "MC simulation"), ("input type [PDB,zmx]", "seq"),
                         ("input file", "sequence.txt"), ("max_steps", "0"),
                         ("use_cutoff", "0"), ("print_speed", "0")]))
    run(program, start)
    atoms = [l for l in open(os.path.join(start, "structure_initial.pdb"))
             if l.startswith("ATOM") or l.startswith("HETATM")]
    side, spacing = 3, 11.0
    edge = side * spacing
    out = ["CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1" % (edge, edge, edge)]
    cx = [sum(float(a[30 + 8 * k:38 + 8 * k]) for a in atoms) / len(atoms) for k in range(3)]
    chain = 0
    for i in range(side):
        for j in range(side):
            for k in range(side):
                shift = ((i + 0.5) * spacing, (j + 0.5) * spacing, (k + 0.5) * spacing)
                for a in atoms:
                    x = [float(a[30 + 8 * c:38 + 8 * c]) - cx[c] + shift[c] for c in range(3)]
                    out.append("%s%s%s%8.3f%8.3f%8.3f%s" % (a[:21], chr(ord("A") + chain), a[22:30],
                                                           x[0], x[1], x[2], a[54:].rstrip("\n")))
                out.append("TER")
                chain += 1
    out.append("END")
    # The list range (8 + 1 A) stays within half the box of the liquid (about 21 A at 1000 atm).
    common = [("T [K]", "300"), ("use_pbc", "1"), ("use_NPT", "1"), ("pressure [atm]", "1000"),
              ("LJ cutoff correction", "1"), ("cutoff [A]", "8"), ("cutoff_skin_depth [A]", "1"),
              ("freq_pdb_out", "0"), ("freq_xyz_out", "0"), ("freq_state_out", "0"),
              ("freq_check", "0"), ("print_speed", "0")]
    # Compression from the lattice on the double path; both paths then go on from its last state
    # with the same seed, at the same time.
    eq = os.path.join(work, "compress")
    prepare(eq)
    with open(os.path.join(eq, "start.pdb"), "w") as f:
        f.write("\n".join(out) + "\n")
    with open(os.path.join(eq, "zelko_input.txt"), "w") as f:
        f.write(control([("mode", "MC simulation"), ("input type [PDB,zmx]", "PDB"),
                         ("input file", "start.pdb"), ("max_steps", str(equil)),
                         ("use_SSE (0 = slow double prec.)", "0"), ("freq_E_out", "100"),
                         ("freq_state_restart_out", str(equil))] + common))
    run(program, eq)
    print("NPT Monte Carlo, %d capped dialanines, 300 K, 1000 atm, cut-off 8 A; %d steps from the "
          "lattice on the double path, then %d steps on each path from its last state"
          % (chain, equil, steps))
    procs = {}
    for sse in ("0", "1"):
        d = os.path.join(work, "npt_sse%s" % sse)
        shutil.rmtree(d, ignore_errors=True)
        shutil.copytree(eq, d)
        shutil.copy(os.path.join(eq, "system_restart"), os.path.join(d, "start_state"))
        with open(os.path.join(d, "zelko_input.txt"), "w") as f:
            f.write(control([("mode", "MC simulation"), ("input type [PDB,zmx]", "zelko system"),
                             ("input file", "start_state"), ("max_steps", str(equil + steps)),
                             ("use_SSE (0 = slow double prec.)", sse),
                             ("freq_E_out", str(max(1, steps // 20000))),
                             ("freq_state_restart_out", "0")] + common))
        procs[sse] = (d, subprocess.Popen([program, "start_state"], cwd=d, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True))
    for sse, (d, p) in procs.items():
        text = p.communicate()[0]
        if p.returncode != 0:
            sys.exit("%s failed in %s:\n%s" % (program, d, text[-2000:]))
    rows = table(os.path.join(eq, "NPT.dat"), (0, -2, -1))
    print("  after compression: density %.4f g/cm3" % rows[-1][2])
    for sse in ("0", "1"):
        d = procs[sse][0]
        rows = [r for r in table(os.path.join(d, "NPT.dat"), (0, -2, -1)) if r[0] > equil]
        m, e = block_mean([r[2] for r in rows])
        tried = None
        for line in open(os.path.join(d, "output.dat")):
            if "NPT Volume" in line:
                tried = " ".join(line.split())
        print("  use_SSE %s: density %.4f +- %.4f g/cm3   (%s)" % (sse, m, e, tried))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("study", choices=("nve", "npt"))
    ap.add_argument("program")
    ap.add_argument("workdir")
    ap.add_argument("--steps", type=int, default=None,
                    help="steps per run (nve: 25000, npt: 500000 after the compression)")
    ap.add_argument("--waters", type=int, default=895)
    ap.add_argument("--segments", type=int, default=4)
    ap.add_argument("--equil", type=int, default=1000000, help="npt: compression steps")
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    if a.study == "nve":
        nve(program, a.workdir, a.steps or 25000, a.waters, a.segments)
    else:
        npt(program, a.workdir, a.steps or 500000, a.equil)


if __name__ == "__main__":
    main()
