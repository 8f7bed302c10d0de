// The binary state (restart) file: the whole simulation written field by field in fixed-width
// little-endian types, and read back into a fresh system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "control/fileguard.h"
#include "state.h"

// Fixed-width little-endian field writers and readers shared by the binary formats. Each
// returns false when the stream failed (short write or short read).
bool put_i32(FILE *f, int32_t v);
bool put_i64(FILE *f, int64_t v);
bool put_f64(FILE *f, double v);
bool put_f32(FILE *f, float v);
bool put_bytes(FILE *f, const void *p, size_t n);
bool get_i32(FILE *f, int32_t *v);
bool get_i64(FILE *f, int64_t *v);
bool get_f64(FILE *f, double *v);
bool get_bytes(FILE *f, void *p, size_t n);

// mode 1 replaces the file (written to a temporary name first, then renamed over it, so a crash
// never leaves a half-written restart file); any other mode appends one further state.
// A run that moves atoms by their positions (dynamics, minimisation) first takes every internal
// coordinate from the positions, so that both describe one structure in the file.
// A failed write ends the run with status 1.
void save_state(const char *filename, state *s, int mode);
// The two halves of save_state's mode 1, for writers that must wait between them (the replicas
// of an exchange run): write_state_copy writes the whole state to the temporary name
// state_copy_name (FILE.tmp) and syncs it (a failure ends the run); put_state_copy_in_place
// renames it over the file and returns 0, or the errno of a failed rename, which leaves the copy
// as it was.
std::string state_copy_name(const char *filename);
void write_state_copy(const char *filename, state *s);
int put_state_copy_in_place(const char *filename);
// The step of the state that the file holds when it is a regular file of one whole state as
// save_state's mode 1 leaves it (an earlier version's checksum after it included) that the state
// reader takes; -1 otherwise: no such file, one cut short while it was written, no state file, a
// checksum that does not match or a damaged value. A file that is not a regular file (a FIFO) is
// not opened.
int64_t whole_state_file_step(const char *filename);
// 64-bit FNV-1a, the checksum that earlier versions wrote after each state (the tag "checksum",
// then the sum as int64); h continues an earlier sum over the bytes before these.
uint64_t state_checksum(const void *data, size_t n, uint64_t h = 0xcbf29ce484222325ULL);
// Reads the first state of a stream of file_bytes bytes (the state starting at the stream's
// position) into the state record and links the records; returns false with the reason in
// *error when the data are damaged or foreign (the record arrays may then be partly
// allocated). A state followed by the checksum of an earlier version is refused when the sum
// does not match; *checksum_found tells whether the state had one.
bool read_state(FILE *f, int64_t file_bytes, state *s, std::string *error,
                bool *checksum_found = nullptr);
// Reads the first state of the file into the state record and links the records. Every read,
// count and stored index is checked; a damaged or foreign file ends the run with status 1.
void load_state(const char *filename, state *s);
// The run values (step, time, T, pressure, volume, box) and the energies of the first state of a
// state file into the state record's fields, which are otherwise left alone; false when the file
// holds no whole, finite header, run values and energies. The energies are the terms for which
// state_file_holds is true.
bool read_state_energies(const char *filename, state *s);
// Whether a state file holds this energy term of the state record (Etotal to Ecut; not E_rst and
// E_ksum).
bool state_file_holds(double state::*term);
// Continuation: ends the run when the appended state file exists but holds states of another
// system (other record counts) or is no state file.
void check_state_file_system(const char *filename, const state *s);
// Continuation of the appended state file: the cut before the first state whose step exceeds
// `step` (and an incomplete last state), so that no step is held twice. Reads only; ends the run
// when what would stay is not a run of whole states, when the steps of the states do not rise
// from one to the next (a damaged step would move the cut), or when a state that would stay
// carries a checksum that does not match.
output_cut plan_state_file_cut(const char *filename, int64_t step);
