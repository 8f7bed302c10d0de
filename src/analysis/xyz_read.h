// Readers of the binary xyz trajectory (header of 36 bytes with the atom count, then frames of
// 39 eight-byte slots and three floats per atom; see control/xyz.h for the writer).
//
// A trajectory must come from the system the analysis has built: every reader refuses a file
// whose atom count differs from the system's. Offsets and sizes are 64-bit, so trajectories
// beyond 2 GiB read like small ones. A file-backed trajectory is read frame by frame when a
// frame is loaded; a selection of frames (load_xyz_selection) is held in memory.
//
// Typical use in a command:
//     xyz_traj *t = load_xyz(name, s);
//     check_frame_stride(stride, "energy");
//     for (int64_t f = 0; f < t->nframes; f += stride) { load_x(s, t, f); ... }
#pragma once

#include <cstdint>
#include <cstdio>

#include "state.h"

struct xyz_traj {
    char *name;             // file name, for messages
    FILE *f;                // open file of a file-backed trajectory; nullptr for one in memory
    unsigned char *frames;  // frames in memory (load_xyz_selection), else nullptr
    unsigned char *scratch; // one frame read from the file
    int32_t natoms;
    int64_t frame_bytes;
    int64_t nframes;
    int64_t capacity; // frames the memory buffer can hold
};

// Size of the file in bytes, or -1 when it cannot be examined.
int64_t get_file_size(const char *filename);

// Opens the file for reading and checks its header: whole, and with the system's atom count.
// Copies the header to `header` (36 bytes) unless it is null and leaves the stream after it;
// *size receives the file size. Failures name `who` and end the process with status 1.
FILE *open_xyz_checked(const char *filename, const state *s, const char *who, int64_t *size,
                       unsigned char *header);
// Opens a trajectory of the system: checks its header (whole, atom count equal to the system's),
// counts its whole frames (a trailing incomplete frame is ignored), logs
// "load_xyz: loaded simulation from xyz file:  numatoms = %d  numframes = %d \n", and makes it
// the state's trajectory (traj, num_frames). Every failure ends the process with status 1.
xyz_traj *load_xyz(const char *filename, state *s);
// Puts frame k into the state: step, time, temperature, pressure, volume, box, every energy
// term, and every atom's current position. Nothing else changes. A frame index outside the
// trajectory, or a frame that can no longer be read whole, ends the process with status 1.
void load_x(state *s, xyz_traj *t, int64_t k);
// Appends to *buffer (created in memory on the first call) the frames first + stride - 1,
// first + 2 stride - 1, ... of the file: the last frame of each group of stride frames after
// the first `first` frames. Returns the number of frames appended. A stride below 1, a negative
// first frame or one at or beyond the end of the file end the process with status 1.
int64_t load_xyz_selection(const char *filename, state *s, xyz_traj **buffer, int64_t first,
                           int64_t stride);
// Reads a one-frame trajectory (such as "last.xyz") and applies its frame 0.
void load_single_xyz(state *s, const char *filename);
// Closes the file and releases the buffers of a trajectory.
void free_xyz(xyz_traj *t);

// A frame stride below 1 ends the process with status 1, naming the command.
void check_frame_stride(int64_t stride, const char *command);
// A first frame outside [0, nframes) ends the process with status 1, naming the command.
void check_first_frame(int64_t first, const xyz_traj *t, const char *command);
// Ends the process with status 1 when the two names lead to the same existing file: writing the
// output would destroy the input before it is read.
void check_not_same_file(const char *input, const char *output, const char *command);

// Decoding of one frame's bytes into the state (used by load_x and by the thinning test).
void apply_xyz_frame(state *s, const unsigned char *frame);
