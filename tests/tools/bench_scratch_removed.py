#!/usr/bin/python3
"""The twin-range step-time bench leaves no scratch folder behind.

Runs bench_md_twinrange for a few steps on the example water box (one round, one thread) and
checks that it ends with status 0, prints its two ratio lines, and that the set of its scratch
folders under /tmp is the same afterwards as before.

Usage: bench_scratch_removed.py BENCH_BINARY SOURCE_DIR
"""
import glob
import os
import subprocess
import sys


def scratch():
    return set(glob.glob("/tmp/zelko_bench_twinrange.*"))


def main():
    before = scratch()
    box = os.path.join(sys.argv[2], "examples", "tip3p_water_md", "water512_eq.pdb")
    r = subprocess.run([sys.argv[1], "3", box, "1", "8", "1"], capture_output=True, text=True,
                       timeout=300)
    left = scratch() - before
    ok = True
    if r.returncode != 0:
        print("bench ended with status %d: %s" % (r.returncode, r.stderr))
        ok = False
    if r.stdout.count("ratio") != 2:
        print("expected two ratio lines, got:\n" + r.stdout)
        ok = False
    if left:
        print("scratch folders left: " + ", ".join(sorted(left)))
        ok = False
    print(r.stdout, end="")
    print("1 passed, 0 failed" if ok else "0 passed, 1 failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
