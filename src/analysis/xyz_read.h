// Readers of the binary xyz trajectory (header of 36 bytes with the atom count, then frames of
// 39 eight-byte slots and three floats per atom; see control/xyz.h for the writer).
//
// A trajectory must come from the system the analysis has built: every reader refuses a file
// that does not start with the text "zelko xyz file v" or whose atom count differs from the
// system's. The frames a reader uses are checked before any of them is used (see
// check_xyz_frame), so that a damaged file ends the command before it writes anything. Offsets and
// sizes are 64-bit, so trajectories beyond 2 GiB read like small ones. A file-backed trajectory is
// read frame by frame when a frame is loaded; a selection of frames (load_xyz_selection) is held in
// memory.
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

// The largest magnitude of a position or box length (A) and of any other stored value that a
// frame may hold. Runs stop before their values come near these; beyond them the bytes are not
// a frame of a run (and squares or sums of them could overflow to inf and NaN).
constexpr double XYZ_MAX_COORDINATE = 1e6;
constexpr double XYZ_MAX_VALUE = 1e100;

// Whether the bytes of one frame can be a frame of a run: a step of at least 0, every value
// that the readers put into the state (slots 1 to 30) finite and at most XYZ_MAX_VALUE in
// magnitude, the half box edges from 0 to XYZ_MAX_COORDINATE, the box centre and every position
// finite and at most XYZ_MAX_COORDINATE in magnitude. Otherwise returns false with the first
// fault in why (size n), e.g. "Epot = nan is not finite".
bool check_xyz_frame(const unsigned char *frame, int32_t natoms, char *why, size_t n);
// Reads the frame at the stream's position into `frame` and checks it (check_xyz_frame); a
// short read or a damaged frame ends the process with status 1, naming `who`, the frame's index
// and the file.
void read_checked_frame(FILE *f, unsigned char *frame, int32_t natoms, int64_t index,
                        const char *filename, const char *who);

// Size of the file in bytes, or -1 when it cannot be examined.
int64_t get_file_size(const char *filename);

// Opens the file for reading and checks it: no directory, a whole header with the text of a
// trajectory and the system's atom count, and at least one whole frame unless need_frame is
// false (for the commands that only convert, which do nothing more with a header alone).
// Copies the header to `header` (36 bytes) unless it is null and leaves the stream after it;
// *size receives the file size. Failures name `who` and end the process with status 1.
FILE *open_xyz_checked(const char *filename, const state *s, const char *who, int64_t *size,
                       unsigned char *header, bool need_frame = true);
// The warning of a converting command whose trajectory holds no whole frame, to the log and
// standard error; outcome says what the command leaves behind.
void warn_no_frame(const char *command, const char *filename, const state *s, const char *outcome);
// Opens a trajectory of the system: checks it as open_xyz_checked does, counts its whole frames
// (a trailing incomplete frame is ignored), reads every frame once and checks it (check_xyz_frame),
// logs "load_xyz: loaded simulation from xyz file:  numatoms = %d  numframes = %d \n", and makes it
// the state's trajectory (traj, num_frames). Every failure ends the process with status 1; so
// does a trajectory without a whole frame, unless need_frame is false.
xyz_traj *load_xyz(const char *filename, state *s, bool need_frame = true);
// Puts frame k into the state: step, time, temperature, pressure, volume, box, every energy
// term, and every atom's current position. Nothing else changes. A frame index outside the
// trajectory, or a frame that can no longer be read whole, ends the process with status 1.
void load_x(state *s, xyz_traj *t, int64_t k);
// Appends to *buffer (created in memory on the first call) the frames first + stride - 1,
// first + 2 stride - 1, ... of the file: the last frame of each group of stride frames after
// the first `first` frames, each checked as load_xyz checks it. Returns the number of frames
// appended. A stride below 1, a negative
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
// Whether the two names lead to the same existing file (compared as files: "./a" and a link to
// "a" lead to "a").
bool is_same_file(const char *a, const char *b);
// Ends the process with status 1 when the file is a directory: "<who>: <name> is a directory,
// not <what>" (what the command reads there, e.g. "a trajectory").
void refuse_directory(const char *filename, const char *who, const char *what);
// Ends the process with status 1 when the two names lead to the same existing file: writing the
// output would destroy the input before it is read.
void check_not_same_file(const char *input, const char *output, const char *command);

// Decoding of one frame's bytes into the state (used by load_x and by the thinning test).
void apply_xyz_frame(state *s, const unsigned char *frame);
