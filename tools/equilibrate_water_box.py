#!/usr/bin/python3
"""Equilibrates a TIP3P box for the dynamics example with zelko itself and writes the final
structure as a PDB file.

    tools/equilibrate_water_box.py PROGRAM OUT.pdb [--waters N] [--steps N] [--work DIR]

The start is the lattice of tools/make_water_box.py (N waters at 0.997 g/cm3, seed 1), whose
potential energy is far above that of liquid water: dynamics from it heats to about 1000 K within
0.1 ps. Here it runs at constant volume, 300 K, 2 fs steps, 9 A cut-off, with the Berendsen
thermostat at a coupling time of 0.1 ps (the box's drift removed at every step, as that thermostat
needs), for STEPS steps (default 25,000 = 50 ps); the last
structure (with its CRYST1 box) is OUT.pdb, after a REMARK line that says so. The last fifth of the run's temperatures and
potential energies per water are printed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)


def control(lines):
    out = ["zelko input file: equilibration of a TIP3P box", ""]
    out += ["%-40s%s" % (label, value) for label, value in lines]
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("out")
    ap.add_argument("--waters", type=int, default=512)
    ap.add_argument("--steps", type=int, default=25000)
    ap.add_argument("--work")
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="zelko_water_eq.")
    os.makedirs(work, exist_ok=True)
    for f in ("oplsaa_forcefield.dat", "zelko_protein_database.dat"):
        shutil.copy(os.path.join(SRC, "data", f), work)
    with open(os.path.join(work, "lattice.pdb"), "w") as f:
        subprocess.run([sys.executable, os.path.join(HERE, "make_water_box.py"), str(a.waters),
                        "0.997", "1"], stdout=f, check=True)
    with open(os.path.join(work, "zelko_input.txt"), "w") as f:
        f.write(control([
            ("mode", "MD simulation"), ("input type [PDB,zmx]", "PDB"),
            ("input file", "lattice.pdb"), ("random number seed (must be < 0)", "-300"),
            ("max_steps", str(a.steps)), ("T [K]", "300"), ("use_SSE (0 = slow double prec.)", "0"),
            ("use_pbc", "1"), ("use_cutoff", "1"), ("cutoff [A]", "9"),
            ("cutoff_skin_depth [A]", "2"), ("use_feather", "1"),
            ("cutoff_feather_depth [A]", "0.5"), ("MD timestep [fs]", "2"), ("thermostat", "2"),
            ("Berendsen coupling rate [ps-1]", "0.1"), ("freq_remove_com_motion [steps]", "1"),
            ("freq_E_out", "100"),
            ("freq_pdb_out", "0"), ("freq_xyz_out", "0"), ("freq_state_out", "0"),
            ("freq_state_restart_out", "0"), ("freq_check", "0"), ("print_speed", "0")]))
    r = subprocess.run([os.path.abspath(a.program), "new"], cwd=work, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        sys.exit("%s failed in %s:\n%s" % (a.program, work, r.stdout[-2000:]))
    with open(os.path.join(work, "structure_last.pdb")) as f, open(a.out, "w") as out:
        out.write("REMARK   %d TIP3P waters, %g ps of dynamics at 300 K (tools/equilibrate_water_box.py)\n"
                  % (a.waters, a.steps * 0.002))
        out.write(f.read())

    def rows(name, col):
        with open(os.path.join(work, name)) as f:
            next(f)
            return [(int(l.split()[0]), float(l.split()[col])) for l in f if l.strip()]

    tail = a.steps - a.steps // 5
    T = [v for s, v in rows("NPT.dat", 2) if s >= tail]
    E = [v / a.waters for s, v in rows("E.dat", 4) if s >= tail]
    print("last %d steps: T %.1f K (%.1f-%.1f), Epot per water %.3f kcal/mol; work dir %s"
          % (a.steps - tail, sum(T) / len(T), min(T), max(T), sum(E) / len(E), work))


if __name__ == "__main__":
    main()
