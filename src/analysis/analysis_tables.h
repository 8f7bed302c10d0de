// Small services of the analysis commands that write text tables from a trajectory: creating a
// table (refusing one that would overwrite the trajectory being read), closing it with a check
// that every line reached the disk, and the first analysed frame of an equilibration share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "analysis/xyz_read.h"

// Creates (mode "w") or opens for appending (mode "a") the text table `name`. A name that leads
// to the trajectory file ends the process with status 1 (writing would destroy the input), and
// so does a table that cannot be created: "Could not create file: %s \n" on standard output,
// preceded by `prefix` (e.g. "calc_hbond_graph: "; "" for none).
FILE *create_table(const char *name, const char *mode, const xyz_traj *t, const char *command,
                   const char *prefix = "");
// Closes a table; a write error (a full disk) ends the process with status 1 rather than leave
// a table cut short without notice.
void close_table(FILE *f, const char *name, const char *command);

// The first analysed frame of N frames when the first `share` per cent are left out:
// floor(N share 0.01). Prints "frames: start = %d  end = %d  equil = %.1f%%   numframes = %d\n".
// A share that leaves fewer than `min_frames` frames to analyse (or a negative share) ends the
// process with status 1, naming the command.
int64_t equilibration_start(const xyz_traj *t, double share, int64_t min_frames,
                            const char *command);

// A value that converted but that the system does not accept (a selection that holds no atom of
// this system, a molecule name it does not have): the command's usage on standard error, then
// the message as a failure (status 1).
[[noreturn]] void refuse_argument(const char *word, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Ends the process with status 1 when `have` frames are fewer than the `need` that the command
// requires; `what` says what they are needed for.
void check_frame_count(int64_t have, int64_t need, const xyz_traj *t, const char *command,
                       const char *what);
