// The binary xyz trajectory: a 36-byte header with the atom count, then fixed-size frames of
// step, thermodynamic values, box and energies in double precision and positions as floats.
#pragma once

#include <cstdint>
#include <cstdio>

#include "control/fileguard.h"
#include "state.h"

constexpr int XYZ_HEADER_BYTES = 36;
constexpr int XYZ_FRAME_SLOTS = 39;

// Bytes of one frame of a system of n atoms.
constexpr int64_t xyz_frame_bytes(int64_t n) {
    return 8 * XYZ_FRAME_SLOTS + 12 * n;
}

// Creates (or overwrites) the trajectory, writes its header and keeps the stream in *holder.
void file_xyz_init(FILE **holder, const char *filename, state *s);
// Appends one frame of the current state and flushes; a failed write ends the run naming
// `filename`.
void write_xyz(state *s, FILE *f, const char *filename);
// A one-frame trajectory, written whole ("last.xyz").
void write_single_xyz(state *s, const char *filename);
// Continuation: cuts the trajectory after the saved step and reopens it for appending as
// file_movie_xyz.
void print_xyz_trunc(const char *filename, state *s);
// The cut before the first frame whose step exceeds `step`, an incomplete last frame dropped too.
// Reads only. A trajectory of another atom count, or whose last frame that would stay is not one
// this run could have written, is refused (status 1).
output_cut plan_xyz_cut(const char *filename, int32_t natoms, int64_t step);
// plan_xyz_cut and the cut.
void truncate_xyz(const char *filename, int32_t natoms, int64_t step);
// Ends the run when the trajectory cannot be opened, is none, or holds another atom count.
void check_xyz_atoms(const char *filename, int32_t natoms);
