#!/usr/bin/python3
"""Independent reader of the binary xyz trajectory, written from the file layout alone.

Usage: read_xyz.py FILE
Prints one line per frame: step, time, T, P, V, half box (3), box centre (3), Etotal, Epot,
Ekin, the five bonded/nonbonded terms, the ten further terms, E_rst, E_ksum, the largest
magnitude among the eight reserved slots, then every coordinate. Exits 1 when the file is not
a whole number of frames or its header is wrong.
"""
import sys

import numpy as np


def main(path):
    raw = open(path, "rb").read()
    if len(raw) < 36:
        print("short header", file=sys.stderr)
        return 1
    header = np.frombuffer(raw[:36], dtype=np.dtype([("text", "S32"), ("n", "<i4")]))[0]
    text = header["text"].decode("ascii")
    if text != "zelko xyz file v1" + " " * 15:
        print("bad header text %r" % text, file=sys.stderr)
        return 1
    n = int(header["n"])
    frame = np.dtype([("step", "<i8"), ("values", "<f8", 30), ("reserved", "<f8", 8),
                      ("x", "<f4", (n, 3))])
    if frame.itemsize != 312 + 12 * n:
        print("frame layout mismatch", file=sys.stderr)
        return 1
    body = len(raw) - 36
    if body % frame.itemsize != 0:
        print("file is not a whole number of frames", file=sys.stderr)
        return 1
    frames = np.frombuffer(raw, dtype=frame, offset=36)
    print("atoms %d frames %d" % (n, len(frames)))
    for fr in frames:
        cols = [str(int(fr["step"]))]
        cols += ["%.17g" % v for v in fr["values"]]
        cols.append("%.17g" % float(np.max(np.abs(fr["reserved"]))))
        cols += ["%.9g" % v for v in fr["x"].reshape(-1)]
        print(" ".join(cols))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
