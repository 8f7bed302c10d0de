/*
 * Writes and continues a binary trajectory: a 32-byte text tag and the atom count as the header,
 * then fixed-size frames, each holding the step, a row of state values padded with zeros up to
 * XYZ_FRAME_SLOTS, and float coordinates. file_xyz_init creates the file and hands its stream to
 * the caller, and write_xyz appends one frame to that stream. write_single_xyz makes a file with
 * one frame. On continuation, plan_xyz_cut walks the frames by their fixed size to find where to
 * cut, and print_xyz_trunc applies that cut and reopens the file for appending.
 */
#include "control/xyz.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/statefile.h"

namespace {

constexpr int XYZ_VERSION = 1;

bool write_xyz_header(FILE *f, int32_t natoms) {
    char text[33];
    // The tag is padded with spaces to exactly 32 characters. The buffer has one more byte for
    // snprintf's terminator, which is not written. Readers compare only its first 16 bytes.
    snprintf(text, sizeof text, "zelko xyz file v%-2d              ", XYZ_VERSION);
    return put_bytes(f, text, 32) && put_i32(f, natoms);
}

bool write_xyz_frame(FILE *f, const state *s) {
    bool ok = put_i64(f, s->step);
    // Slot 0 of a frame is the step, written above as an int64. These values fill slots 1 to 30,
    // and is_xyz_frame reads back the same number of doubles.
    const double slots[30] = {s->time,
                              s->T,
                              s->P,
                              s->V,
                              s->half_box[0],
                              s->half_box[1],
                              s->half_box[2],
                              s->box_center[0],
                              s->box_center[1],
                              s->box_center[2],
                              s->Etotal,
                              s->Epot,
                              s->Ekin,
                              s->Ebond,
                              s->Eangle,
                              s->Edihedral,
                              s->Ecoul,
                              s->Evdw,
                              s->EGB,
                              s->ESASA,
                              s->E_inter,
                              s->E_intra,
                              s->Esolute,
                              s->ESXcoul,
                              s->ESXvdw,
                              s->ESX,
                              s->ESS,
                              s->Ecut,
                              s->E_rst,
                              s->E_ksum};
    for (double v : slots)
        ok = ok && put_f64(f, v);
    // Slots 31 and up are zeros up to XYZ_FRAME_SLOTS, so every frame has the same size and a
    // frame can be found from its offset alone.
    for (int k = 31; k < XYZ_FRAME_SLOTS; k++)
        ok = ok && put_f64(f, 0.0);
    // Coordinates are narrowed to float, and the loop stops at the first failed write.
    for (int32_t i = 0; i < s->natoms && ok; i++)
        for (int k = 0; k < 3; k++)
            ok = ok && put_f32(f, static_cast<float>(s->atoms[i].x[k]));
    return ok;
}

} // namespace

void file_xyz_init(FILE **holder, const char *filename, state *s) {
    FILE *f = fopen(filename, "wb");
    if (!f) fatal("file_xyz_init: Could not create file: %s \n", filename);
    write_xyz_header(f, s->natoms);
    // The header is flushed at once, so a crash before the first frame still leaves a file with a
    // whole header.
    flush_or_die(f, filename);
    *holder = f;
}

void write_xyz(state *s, FILE *f, const char *filename) {
    write_xyz_frame(f, s);
    flush_or_die(f, filename);
}

void write_single_xyz(state *s, const char *filename) {
    FILE *f = fopen(filename, "wb");
    if (!f) fatal("file_xyz_init: Could not create file: %s \n", filename);
    write_xyz_header(f, s->natoms);
    write_xyz_frame(f, s);
    close_or_die(f, filename);
}

namespace {

// Reads the header of a trajectory that a run will append to; ends the run when it is no
// trajectory or holds frames of another atom count (appending to it would make it unreadable).
int32_t read_xyz_atoms(FILE *f, int64_t size, const char *filename, int32_t natoms) {
    char text[32];
    int32_t n;
    // A file shorter than the header is refused before anything is read.
    if (size < XYZ_HEADER_BYTES || !get_bytes(f, text, 32) || !get_i32(f, &n))
        fatal("truncate_xyz: %s has no complete header\n", filename);
    if (memcmp(text, "zelko xyz file v", 16) != 0)
        fatal("truncate_xyz: %s is not an xyz trajectory\n", filename);
    if (n != natoms)
        fatal("truncate_xyz: %s holds %d atoms per frame, the system has %d; move it away, or "
              "start a new run with the argument \"new\"\n",
              filename, n, natoms);
    return n;
}

FILE *open_xyz(const char *filename, int64_t *size) {
    FILE *f = fopen(filename, "rb");
    if (!f) fatal("truncate_xyz: Could not open file: %s \n", filename);
    struct stat st;
    // The size comes from fstat, so plan_xyz_cut knows where the last frame ends without reading
    // to the end of the file.
    if (fstat(fileno(f), &st) != 0) fatal("truncate_xyz: Could not open file: %s \n", filename);
    *size = st.st_size;
    return f;
}

} // namespace

// Only checks the header against the system's atom count; the file is closed again.
void check_xyz_atoms(const char *filename, int32_t natoms) {
    int64_t size;
    FILE *f = open_xyz(filename, &size);
    read_xyz_atoms(f, size, filename, natoms);
    fclose(f);
}

namespace {

// Whether a stored frame is one that the writer makes: a step from 0 to `step`, finite values,
// the reserved slots zero and finite positions.
bool is_xyz_frame(FILE *f, int64_t at, int32_t natoms, int64_t step) {
    int64_t frame_step;
    if (fseeko(f, at, SEEK_SET) != 0 || !get_i64(f, &frame_step)) return false;
    if (frame_step < 0 || frame_step > step) return false;
    // The loop starts at 1 because slot 0 is the step just read. Slots past 30 must be zero, as
    // write_xyz_frame leaves them.
    for (int k = 1; k < XYZ_FRAME_SLOTS; k++) {
        double v;
        if (!get_f64(f, &v) || !std::isfinite(v) || (k > 30 && v != 0.0)) return false;
    }
    for (int64_t i = 0; i < 3 * static_cast<int64_t>(natoms); i++) {
        uint32_t u;
        float x;
        // Each coordinate is read as four raw bytes, copied into a float, and must be finite.
        if (!get_bytes(f, &u, 4)) return false;
        memcpy(&x, &u, 4);
        if (!std::isfinite(x)) return false;
    }
    return true;
}

} // namespace

output_cut plan_xyz_cut(const char *filename, int32_t natoms, int64_t step) {
    // A length of -1 means no cut has been found yet. Every later test of cut.length >= 0 asks
    // whether the cut is already fixed.
    output_cut cut{filename, -1, ""};
    cut.kept = 0;
    int64_t size;
    FILE *f = open_xyz(filename, &size);
    const int32_t n = read_xyz_atoms(f, size, filename, natoms);

    const int64_t frame = xyz_frame_bytes(n);
    int64_t p = XYZ_HEADER_BYTES;
    step_order order{filename};
    char note[300];
    // Take H as XYZ_HEADER_BYTES and F as the frame size, with steps 0, 100 and 200 and step 150.
    // The frames at H and H+F are kept, so p becomes H+2F, kept is 2 and spacing is 100. The frame
    // at H+2F then sets the cut at H+2F.
    for (int64_t q = XYZ_HEADER_BYTES; q < size; q += frame) {
        // A frame cut short by a crash would shift every frame appended after it.
        if (size - q < frame) {
            // If an earlier frame already set the cut, this partial frame lies beyond it and goes
            // with the rest.
            if (cut.length >= 0) break;
            cut.length = q;
            snprintf(note, sizeof note, "truncate_xyz: dropped the incomplete last frame of %s\n",
                     filename);
            cut.note = note;
            break;
        }
        int64_t frame_step;
        if (fseeko(f, q, SEEK_SET) != 0 || !get_i64(f, &frame_step))
            fatal("truncate_xyz: could not read %s\n", filename);
        // No writer makes a negative step: such a frame is foreign bytes, not a damaged order.
        if (frame_step < 0 && cut.length < 0) {
            fclose(f);
            refuse_continued_output(filename, "the frame at byte " + std::to_string(q) +
                                                  ", which would be kept, is not a frame of this "
                                                  "run (its step is " +
                                                  std::to_string(frame_step) + ")");
        }
        // Every whole frame goes through the order check, including frames past the cut.
        order.next(f, static_cast<double>(frame_step), "the frame at byte " + std::to_string(q));
        if (cut.length >= 0) continue; // beyond the cut only the order counts
        if (frame_step > step) {
            cut.length = q;
            snprintf(note, sizeof note, "truncated %s after MC step %.0f\n", filename,
                     static_cast<double>(step));
            cut.note = note;
            continue;
        }
        // spacing is the step gap between the last two kept frames, and 0 while only one frame is
        // kept.
        cut.spacing = cut.kept > 0 ? frame_step - cut.last_step : 0;
        cut.last_step = frame_step;
        cut.kept++;
        p = q + frame;
    }
    // p is now the end of what stays; its last frame must be one the writer made.
    const bool ok = p == XYZ_HEADER_BYTES || is_xyz_frame(f, p - frame, n, step);
    fclose(f);
    if (!ok) {
        char what[200];
        snprintf(what, sizeof what,
                 "the frame at byte %lld, the last that would be kept, is not a frame of this run "
                 "up to step %.0f",
                 static_cast<long long>(p - frame), static_cast<double>(step));
        refuse_continued_output(filename, what);
    }
    return cut;
}

void truncate_xyz(const char *filename, int32_t natoms, int64_t step) {
    apply_output_cut(plan_xyz_cut(filename, natoms, step));
}

// The cut leaves the file ending on a whole frame at or before the current step, so "ab" places
// each new frame right after it.
void print_xyz_trunc(const char *filename, state *s) {
    truncate_xyz(filename, s->natoms, s->step);
    s->file_movie_xyz = fopen(filename, "ab");
    if (!s->file_movie_xyz) fatal("print_xyz_init: Could not find file: %s \n", filename);
}
