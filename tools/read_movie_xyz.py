#!/usr/bin/python3
"""Reader of the binary trajectory "movie.xyz" (also "last.xyz") of zelko; needs numpy only.

The file name ends in .xyz, but the file is binary, not the text XYZ format: load it with this
reader (or convert it, see below) instead of handing it to a text-XYZ reader.

    python3 tools/read_movie_xyz.py movie.xyz     # summary: atoms, frames, steps

For programs that need a file they can read, `zelko_analysis pdbmovie movie.xyz all.pdb 1`
(in the run's directory) writes every frame as a PDB model.

From Python:

    from read_movie_xyz import read_movie_xyz
    t = read_movie_xyz("movie.xyz")
    t.xyz          # (frames, atoms, 3) float32 positions in Angstrom, atoms in file order
    t.step         # (frames,) int64 step of each frame
    t["Epot"]      # (frames,) float64, any name of VALUE_NAMES
    t.box          # (frames, 3) box edges in Angstrom (twice the stored half edges)

The atoms are in the order of the run's PDB outputs (structure_initial.pdb, movie.pdb), so a
PDB file of the run serves as topology, e.g. MDAnalysis:
    mda.Universe("structure_initial.pdb", t.xyz, format=MemoryReader)
or MDTraj (nanometres): md.Trajectory(t.xyz / 10, md.load_topology("structure_initial.pdb")).

Layout (all little-endian): a 36-byte header, 32 ASCII bytes "zelko xyz file v1" padded with
blanks and the atom count as int32; then frames of 312 + 12 * atoms bytes each: the step as
int64, 30 float64 values (VALUE_NAMES), 8 reserved float64 (0), and the positions as float32
x, y, z per atom.
"""
import sys

import numpy as np

HEADER_BYTES = 36
MAGIC = b"zelko xyz file v"
VALUE_NAMES = ("time", "T", "P", "V",
               "half_box_x", "half_box_y", "half_box_z",
               "box_center_x", "box_center_y", "box_center_z",
               "Etotal", "Epot", "Ekin", "Ebond", "Eangle", "Edihedral", "Ecoul", "Evdw",
               "EGB", "ESASA", "E_inter", "E_intra", "Esolute", "ESXcoul", "ESXvdw", "ESX",
               "ESS", "Ecut", "E_rst", "E_ksum")


class Trajectory:
    def __init__(self, natoms, frames):
        self.natoms = natoms
        self.step = frames["step"]
        self.values = frames["values"]
        self.xyz = frames["xyz"]
        self.box = 2.0 * self.values[:, 4:7]

    def __len__(self):
        return len(self.step)

    def __getitem__(self, name):
        return self.values[:, VALUE_NAMES.index(name)]


def frame_dtype(natoms):
    return np.dtype([("step", "<i8"), ("values", "<f8", (len(VALUE_NAMES),)),
                     ("reserved", "<f8", (8,)), ("xyz", "<f4", (natoms, 3))])


def read_movie_xyz(path):
    """All frames of a trajectory. A file that is not one, or does not end on a frame
    boundary, raises ValueError."""
    raw = open(path, "rb").read()
    if len(raw) < HEADER_BYTES or raw[:len(MAGIC)] != MAGIC:
        raise ValueError("%s: not a zelko binary trajectory (no header)" % path)
    natoms = int(np.frombuffer(raw, dtype="<i4", count=1, offset=32)[0])
    if natoms < 0:
        raise ValueError("%s: negative atom count in the header" % path)
    dt = frame_dtype(natoms)
    body = len(raw) - HEADER_BYTES
    if body % dt.itemsize:
        raise ValueError("%s: %d bytes after the header are not whole frames of %d bytes "
                         "(%d atoms)" % (path, body, dt.itemsize, natoms))
    return Trajectory(natoms, np.frombuffer(raw, dtype=dt, offset=HEADER_BYTES))


def main(argv):
    if len(argv) != 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        t = read_movie_xyz(argv[1])
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 1
    steps = (" steps %d .. %d" % (t.step[0], t.step[-1])) if len(t) else ""
    print("%s: %d atoms, %d frames%s" % (argv[1], t.natoms, len(t), steps))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
