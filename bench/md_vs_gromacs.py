#!/usr/bin/python3
"""Molecular dynamics speed of zelko beside GROMACS on the same TIP3P boxes.

Two boxes of rigid TIP3P water, 895 waters (2,685 atoms) at 0.997 g/cm3 and the same box
repeated 2 x 2 x 2 (7,160 waters, 21,480 atoms); 10 A cut-off, 2 fs time step, SETTLE,
Lennard-Jones on the oxygens only, both programs coupled to 298 K. zelko runs its MD mode
with the residue cut-off, a 0.5 A feathering zone, 2 A list skin, the cell grid and its
Andersen thermostat; GROMACS (mixed precision, from Debian) runs the Verlet scheme with
plain cut-off Coulomb (its reaction field with eps_rf = 1), potential-shifted
Lennard-Jones, its default list buffer and the v-rescale thermostat.

Every run of every program is one process. The runs of the programs alternate (one round =
each program once on each box and thread count), so that load from other users of the
machine falls on all alike; the table gives the minimum over the rounds (the run least
disturbed by other load) and its ratio to GROMACS's minimum.
- GROMACS: ms/step from its own performance line, counted over the second half of the
  steps (mdrun -resethway), so its set-up is not in the figure.
- zelko: ms/step from the wall time of two runs of different length,
  (t(long) - t(short)) / (steps(long) - steps(short)), so start-up and output cancel.

The boxes are made once in the work directory from a lattice of randomly oriented waters
(tools/make_water_box.py); the large box repeats the small one, so both have the same local
structure and the same number of pairs per water.

Debian's GROMACS 2022.5 is built to use the rdtscp instruction and its mdrun refuses to start
on a virtual machine that hides the processor flag. When it refuses, the bench builds the
preload library of ../shared/tools/gmx-rdtscp (beside the checkout; --rdtscp-shim names another
folder) into the work directory and runs mdrun with LD_PRELOAD, as that folder's README says.

Usage:
  bench/md_vs_gromacs.py [--zelko PATH[,PATH...]] [--threads 1,8] [--rounds 3]
                         [--use-sse 0,1] [--workdir DIR] [--time-per-run 4]
                         [--rdtscp-shim DIR]

--zelko defaults to build/zelko_omp_tuned and build/zelko_omp. --use-sse lists the zelko
force paths to time ("use_SSE" 0 double precision, 1 packed single precision); a path that
the program refuses is reported as not available, with the program's message. GROMACS is
installed from Debian (apt-get install gromacs) when gmx is missing; a GROMACS that refuses
to run even with the preload library is reported with its message and the zelko figures are
printed without ratios.

Output: one row per box and thread count, one column per program and path (ms/step and the
ratio to GROMACS), then per program the packed path's speed-up over the double path and the
cost per step of the large box over the small one.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
NWATER = 895
DENSITY = 0.997
SEED = 15
DT_FS = 2.0

MDP_COMMON = """integrator      = md
dt              = 0.002
cutoff-scheme   = Verlet
coulombtype     = Cut-off
rcoulomb        = 1.0
vdwtype         = Cut-off
vdw-modifier    = Potential-shift
rvdw            = 1.0
pbc             = xyz
nstcalcenergy   = 100
nstenergy       = 0
nstlog          = 0
nstxout         = 0
nstvout         = 0
nstfout         = 0
nstxout-compressed = 0
"""


def run(cmd, cwd, log=None, check=True, env=None):
    out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, env=env)
    if log:
        with open(os.path.join(cwd, log), "w") as f:
            f.write(out.stdout)
    if check and out.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (out.returncode, " ".join(cmd), out.stdout[-3000:]))
    return out


def default_shim_dir():
    """../shared/tools/gmx-rdtscp beside the checkout (a worktree one level deeper finds it
    one folder further up)."""
    for up in ("..", os.path.join("..", "..")):
        d = os.path.normpath(os.path.join(SRC, up, "shared", "tools", "gmx-rdtscp"))
        if os.path.isfile(os.path.join(d, "build.sh")):
            return d
    return os.path.normpath(os.path.join(SRC, "..", "shared", "tools", "gmx-rdtscp"))


def shim_env(work, shim_dir):
    """Environment that preloads the rdtscp library, built once into the work directory; None
    when it cannot be built."""
    lib = os.path.join(os.path.abspath(work), "gmx_rdtscp_shim.so")
    if not os.path.exists(lib):
        build = os.path.join(shim_dir, "build.sh")
        if not os.path.isfile(build):
            return None
        out = run(["sh", build, lib], work, "gmx_rdtscp_shim_build.log", check=False)
        if out.returncode != 0 or not os.path.exists(lib):
            return None
    return dict(os.environ, LD_PRELOAD=lib)


def ensure_gromacs():
    if shutil.which("gmx"):
        return
    if os.geteuid() != 0:
        sys.exit("gmx is not installed; as root: apt-get install gromacs")
    print("installing GROMACS from Debian ...", flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "gromacs"], check=True,
                   env=env)
    if not shutil.which("gmx"):
        sys.exit("gmx still missing after apt-get install gromacs")


def topology(nwater):
    return ('#include "oplsaa.ff/forcefield.itp"\n#include "oplsaa.ff/tip3p.itp"\n\n'
            "[ system ]\nTIP3P\n\n[ molecules ]\nSOL %d\n" % nwater)


def read_lattice_pdb(text):
    """Box edges and (name, position) of every atom of a tools/make_water_box.py file."""
    box, atoms = None, []
    for ln in text.splitlines():
        if ln.startswith("CRYST1"):
            box = [float(ln[6 + 9 * k:15 + 9 * k]) for k in range(3)]
        elif ln.startswith("ATOM"):
            atoms.append((ln[12:16].strip(), [float(ln[30 + 8 * k:38 + 8 * k]) for k in range(3)]))
    return box, atoms


def write_boxes(work, box, atoms, name):
    """The same waters as name.pdb (A, one SOL residue per water, TER after each, as zelko
    reads it) and name.gro (nm, for GROMACS)."""
    pdb = ["REMARK   %d TIP3P waters" % (len(atoms) // 3),
           "CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1" % tuple(box)]
    gro = ["%d TIP3P waters" % (len(atoms) // 3), "%d" % len(atoms)]
    for i, (atom_name, x) in enumerate(atoms):
        w = i // 3 + 1
        pdb.append("ATOM  %5d  %-3s SOL %5d    %8.3f%8.3f%8.3f  1.00  0.00" %
                   ((i + 1) % 100000, atom_name, w % 10000, x[0], x[1], x[2]))
        if i % 3 == 2:
            pdb.append("TER")
        gro.append("%5d%-5s%5s%5d%8.3f%8.3f%8.3f" % (w % 100000, "SOL", atom_name,
                                                    (i + 1) % 100000, 0.1 * x[0], 0.1 * x[1],
                                                    0.1 * x[2]))
    pdb.append("END")
    gro.append("%10.5f%10.5f%10.5f" % tuple(0.1 * b for b in box))
    with open(os.path.join(work, name + ".pdb"), "w") as f:
        f.write("\n".join(pdb) + "\n")
    with open(os.path.join(work, name + ".gro"), "w") as f:
        f.write("\n".join(gro) + "\n")


def make_boxes(work):
    """small and large boxes, made once: a lattice of randomly oriented waters, and the same
    box repeated 2 x 2 x 2, so that both have the same local structure."""
    if all(os.path.exists(os.path.join(work, b + e)) for b in ("small", "large")
           for e in (".pdb", ".gro")):
        return
    text = run([sys.executable, os.path.join(SRC, "tools", "make_water_box.py"), str(NWATER),
                str(DENSITY), str(SEED)], work).stdout
    box, atoms = read_lattice_pdb(text)
    write_boxes(work, box, atoms, "small")
    large = []
    for i in range(2):
        for j in range(2):
            for k in range(2):
                t = (i * box[0], j * box[1], k * box[2])
                large += [(n, [x[0] + t[0], x[1] + t[1], x[2] + t[2]]) for n, x in atoms]
    write_boxes(work, [2 * b for b in box], large, "large")


def nwaters(work, box):
    with open(os.path.join(work, box + ".gro")) as f:
        f.readline()
        return int(f.readline()) // 3


class Gromacs:
    name = "GROMACS"

    def __init__(self, work, box, threads, steps, shim_dir):
        self.env = None
        self.dir = os.path.join(work, "gmx_%s_%d" % (box, threads))
        self.threads = threads
        self.steps = steps
        os.makedirs(self.dir, exist_ok=True)
        with open(os.path.join(self.dir, "topol.top"), "w") as f:
            f.write(topology(nwaters(work, box)))
        with open(os.path.join(self.dir, "md.mdp"), "w") as f:
            f.write(MDP_COMMON + "nsteps = %d\ntcoupl = v-rescale\ntc-grps = System\n"
                    "tau-t = 0.1\nref-t = 298\ngen-vel = yes\ngen-temp = 298\n"
                    "gen-seed = 15\n" % steps)
        run(["gmx", "grompp", "-f", "md.mdp", "-c", os.path.join(work, box + ".gro"), "-p",
             "topol.top", "-o", "md.tpr"], self.dir, "grompp.log")
        out = self.mdrun(["-nsteps", "10"])
        if out.returncode != 0 and "rdtscp" in out.stdout:
            # Debian's build refuses a processor whose rdtscp flag the virtual machine hides
            self.env = shim_env(work, shim_dir)
            if self.env:
                out = self.mdrun(["-nsteps", "10"])
        self.available = out.returncode == 0
        if not self.available:
            m = re.search(r"Fatal error:\n(.*?)\n\n", out.stdout, re.S)
            self.refusal = " ".join((m.group(1) if m else out.stdout[-300:]).split())

    def mdrun(self, extra):
        return run(["gmx", "mdrun", "-s", "md.tpr", "-ntmpi", "1", "-ntomp", str(self.threads),
                    "-pin", "off", "-resethway", "-noconfout", "-g", "md.log"] + extra, self.dir,
                   "mdrun.out", check=False, env=self.env)

    def ms_per_step(self):
        out = self.mdrun([])
        if out.returncode != 0:
            sys.exit("gmx mdrun failed in %s:\n%s" % (self.dir, out.stdout[-3000:]))
        with open(os.path.join(self.dir, "md.log")) as f:
            m = re.search(r"^Performance:\s+([0-9.]+)", f.read(), re.M)
        if not m:
            sys.exit("no performance line in %s/md.log" % self.dir)
        ns_per_day = float(m.group(1))
        return 86400e3 * (DT_FS * 1e-6) / ns_per_day


ZELKO_CONTROL = [
    ("mode", "MD simulation"),
    ("input type                   [PDB,zmx]", "PDB"),
    ("input file", "box.pdb"),
    ("  random number seed (must be < 0)", "-15"),
    ("max_steps", "{steps}"),
    ("T                                  [K]", "298"),
    ("use_SSE (0 = slow double prec.)", "{sse}"),
    ("use_pbc", "1"),
    ("use_cutoff", "1"),
    ("cutoff                             [A]", "10"),
    ("  cutoff_skin_depth                [A]", "2"),
    ("  use_feather", "1"),
    ("    cutoff_feather_depth           [A]", "0.5"),
    ("  use_grid", "1"),
    ("MD timestep                       [fs]", "2"),
    ("thermostat", "1"),
    ("openMP numthreads", "{threads}"),
    ("freq_E_out", "1000000"),
    ("  freq_dE_out", "0"),
    ("freq_pdb_out", "0"),
    ("freq_xyz_out", "0"),
    ("freq_state_out", "0"),
    ("freq_state_restart_out", "0"),
    ("freq_check", "0"),
    ("print_speed", "0"),
]


class Zelko:
    def __init__(self, program, work, box, threads, sse, steps):
        self.name = "%s use_SSE %d" % (os.path.basename(program), sse)
        self.program = program
        self.dir = os.path.join(work, "%s_%s_%d_sse%d" % (os.path.basename(program), box, threads,
                                                         sse))
        self.threads, self.sse = threads, sse
        self.short, self.long = 20, 20 + steps
        os.makedirs(self.dir, exist_ok=True)
        for f in ("oplsaa_forcefield.dat", "zelko_protein_database.dat"):
            shutil.copy(os.path.join(SRC, "data", f), self.dir)
        shutil.copy(os.path.join(work, box + ".pdb"), os.path.join(self.dir, "box.pdb"))
        self.available = self.timed_run(2) is not None

    def timed_run(self, steps):
        lines = ["zelko benchmark: %s" % self.dir]
        for label, value in ZELKO_CONTROL:
            value = value.format(steps=steps, sse=self.sse, threads=self.threads)
            lines.append("%-40s%s" % (label, value))
        with open(os.path.join(self.dir, "zelko_input.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        if os.path.exists(os.path.join(self.dir, "log.txt")):
            os.remove(os.path.join(self.dir, "log.txt"))
        t0 = time.perf_counter()
        out = run([self.program, "new"], self.dir, "zelko.out", check=False)
        t = time.perf_counter() - t0
        if out.returncode != 0:
            # the message is the last line of the log (and of standard error)
            log = os.path.join(self.dir, "log.txt")
            text = open(log).read() if os.path.exists(log) else out.stdout
            self.refusal = (text.strip().splitlines() or ["status %d" % out.returncode])[-1]
            return None
        return t

    def ms_per_step(self):
        t_short = self.timed_run(self.short)
        t_long = self.timed_run(self.long)
        if t_short is None or t_long is None:
            sys.exit("zelko failed in %s: %s" % (self.dir, self.refusal))
        return 1e3 * (t_long - t_short) / (self.long - self.short)


def column_label(name):
    """Short column title: GROMACS, or the program with "double" / "packed"."""
    if name == "GROMACS":
        return name
    program, sse = name.rsplit(" use_SSE ", 1)
    return "%s %s" % (program, "packed" if sse == "1" else "double")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--zelko", default=",".join(os.path.join(SRC, "build", p)
                                                 for p in ("zelko_omp_tuned", "zelko_omp")),
                    help="zelko program, or several separated by commas (each timed)")
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--use-sse", default="0,1")
    ap.add_argument("--workdir", default="/tmp/zelko_bench_md")
    ap.add_argument("--time-per-run", type=float, default=4.0,
                    help="seconds a long run should take at the expected speed")
    ap.add_argument("--rdtscp-shim", default=default_shim_dir(),
                    help="folder of the GROMACS rdtscp preload library (build.sh)")
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.zelko.split(",")]
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("no zelko program at %s (build it first or give --zelko)" % program)
    threads = [int(t) for t in args.threads.split(",")]
    sse_paths = [int(v) for v in args.use_sse.split(",")]
    ensure_gromacs()
    os.makedirs(args.workdir, exist_ok=True)
    make_boxes(args.workdir)

    # Step counts sized so that a timed run lasts about --time-per-run seconds at 1 ms/step
    # per 1,000 atoms and thread.
    rows = []
    for box in ("small", "large"):
        natoms = 3 * nwaters(args.workdir, box)
        for t in threads:
            per_step = 1e-3 * natoms / 1000.0 / t
            steps = max(50, int(args.time_per_run / per_step) // 10 * 10)
            progs = [Gromacs(args.workdir, box, t, 2 * steps, args.rdtscp_shim)]
            # columns: per program the double path, then the packed path
            for program in programs:
                for sse in sse_paths:
                    progs.append(Zelko(program, args.workdir, box, t, sse, steps))
            rows.append((box, natoms, t, progs, {p.name: [] for p in progs}))

    gmx = rows[0][3][0]
    print("zelko: %s" % ", ".join(programs))
    print("gmx:   %s (mdrun %s)" % (
        subprocess.run(["gmx", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True).stdout.split("GROMACS version:")[1].splitlines()[0].strip(),
        "with LD_PRELOAD=%s" % gmx.env["LD_PRELOAD"] if gmx.env else "as installed"))
    print("load before: %s" % os.getloadavg().__repr__(), flush=True)
    for r in range(args.rounds):
        for box, natoms, t, progs, times in rows:
            for p in progs:
                if p.available:
                    times[p.name].append(p.ms_per_step())
        print("round %d of %d done, load %.2f %.2f %.2f" % ((r + 1, args.rounds) +
                                                            os.getloadavg()), flush=True)

    names = [p.name for p in rows[0][3]]
    best = {}
    for box, natoms, t, progs, times in rows:
        for p in progs:
            if p.available:
                best[(p.name, box, t)] = min(times[p.name])
    print()
    print("ms per step, minimum of %d interleaved rounds (ratio to GROMACS)" % args.rounds)
    width = max(22, max(len(column_label(n)) for n in names) + 1)
    print("%-22s" % "atoms, threads" + "".join("%*s" % (width, column_label(n)) for n in names))
    for box, natoms, t, progs, times in rows:
        ref = best.get(("GROMACS", box, t))
        cells = []
        for p in progs:
            m = best.get((p.name, box, t))
            if m is None:
                cells.append("%*s" % (width, "n/a"))
            elif p.name == "GROMACS" or not ref:
                cells.append("%*.3f" % (width, m))
            else:
                cells.append("%*s" % (width, "%.3f (%.2fx)" % (m, m / ref)))
        print("%-22s" % ("{:,} atoms, {} thr".format(natoms, t)) + "".join(cells))
    for box, natoms, t, progs, times in rows:
        for p in progs:
            if not p.available:
                print("%s, %d atoms, %d thread(s): %s not available: %s" %
                      (box, natoms, t, p.name, p.refusal))
    print()
    for t in threads:
        for program in programs:
            base = os.path.basename(program)
            for box in ("small", "large"):
                d = best.get(("%s use_SSE 0" % base, box, t))
                q = best.get(("%s use_SSE 1" % base, box, t))
                if d and q:
                    print("%d thread(s), %s box, %-18s packed speed-up over double: %5.2f" %
                          (t, box, base, d / q))
    for t in threads:
        for name in names:
            if (name, "small", t) in best and (name, "large", t) in best:
                print("%d thread(s), %-26s cost per step large/small: %5.2f" %
                      (t, column_label(name), best[(name, "large", t)] / best[(name, "small", t)]))
    print("load after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
