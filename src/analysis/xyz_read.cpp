/*
 * Reads the binary trajectory format, all little-endian. A fixed-size header holds a text
 * signature and the atom count; equal-sized frames follow. Each frame holds a 64-bit step, doubles
 * in slots 1 to 30, and after XYZ_FRAME_SLOTS 8-byte slots three 4-byte floats per atom.
 * open_xyz_checked validates the header against the system, and read_checked_frame with
 * check_xyz_frame validates each frame. load_xyz counts and pre-checks a whole trajectory for
 * load_x, while load_xyz_selection copies chosen frames into a memory buffer that load_x prefers
 * when one is present.
 */
#include "analysis/xyz_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "control/log.h"
#include "control/xyz.h"

namespace {

// Assembles n bytes with the least significant first, working from the last byte down: {0x01,
// 0x02} with n = 2 gives 0x0201 = 513 on any host byte order.
uint64_t le_bytes(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

double le_f64(const unsigned char *p) {
    const uint64_t u = le_bytes(p, 8);
    double v;
    memcpy(&v, &u, 8);
    return v;
}

float le_f32(const unsigned char *p) {
    const uint32_t u = static_cast<uint32_t>(le_bytes(p, 4));
    float v;
    memcpy(&v, &u, 4);
    return v;
}

char *copy_name(const char *name) {
    char *p = strdup(name);
    if (!p) fatal("load_xyz: out of mem\n");
    return p;
}

// calloc leaves f, frames, capacity and nframes at zero, which load_x and load_xyz_selection read
// as no buffered frames; scratch holds exactly one frame for reads from the file.
xyz_traj *new_traj(const char *filename, int32_t natoms, const char *who) {
    xyz_traj *t = static_cast<xyz_traj *>(calloc(1, sizeof(xyz_traj)));
    if (!t) fatal("%s: out of mem\n", who);
    t->name = copy_name(filename);
    t->natoms = natoms;
    t->frame_bytes = xyz_frame_bytes(natoms);
    t->scratch = static_cast<unsigned char *>(malloc(static_cast<size_t>(t->frame_bytes)));
    if (!t->scratch) fatal("%s: out of mem\n", who);
    return t;
}

// The names of the slots 1 to 30 of a frame, for messages.
constexpr const char *SLOT_NAMES[31] = {"step",
                                        "time",
                                        "T",
                                        "P",
                                        "V",
                                        "half box x",
                                        "half box y",
                                        "half box z",
                                        "box centre x",
                                        "box centre y",
                                        "box centre z",
                                        "Etotal",
                                        "Epot",
                                        "Ekin",
                                        "Ebond",
                                        "Eangle",
                                        "Edihedral",
                                        "Ecoul",
                                        "Evdw",
                                        "EGB",
                                        "ESASA",
                                        "E_inter",
                                        "E_intra",
                                        "Esolute",
                                        "ESXcoul",
                                        "ESXvdw",
                                        "ESX",
                                        "ESS",
                                        "Ecut",
                                        "E_rst",
                                        "E_ksum"};

// Reads every whole frame of a trajectory once and checks it, so that a damaged frame ends the
// command before it has written anything. The scan has a stream of its own: the frames that
// load_x reads later come from the file, not from what this scan left buffered.
void check_all_frames(xyz_traj *t) {
    // Uses a separate stream placed just after the header; the frames are contiguous, so reading
    // them in order needs no further seeks.
    FILE *f = fopen(t->name, "rb");
    if (!f || fseeko(f, XYZ_HEADER_BYTES, SEEK_SET) != 0)
        fatal("load_xyz: Could not open file: %s \n", t->name);
    for (int64_t k = 0; k < t->nframes; k++)
        read_checked_frame(f, t->scratch, t->natoms, k, t->name, "load_xyz");
    fclose(f);
}

// s->num_frames is 32-bit, so a larger count stops here instead of wrapping.
int32_t frames_for_state(int64_t n, const char *filename) {
    if (n > INT32_MAX)
        fatal("load_xyz: %s holds %lld frames, more than this program can count\n", filename,
              static_cast<long long>(n));
    return static_cast<int32_t>(n);
}

} // namespace

// Checks in order that the file exists, is not a directory and opens. It then checks that the file
// holds a whole header with the signature and the system's atom count, and, with need_frame, at
// least one whole frame. On success the stream is left just after the header.
FILE *open_xyz_checked(const char *filename, const state *s, const char *who, int64_t *size,
                       unsigned char *header, bool need_frame) {
    *size = get_file_size(filename);
    if (*size < 0) fatal("%s: Could not open file: %s \n", who, filename);
    // stat succeeds on a directory, so the size check alone does not exclude one.
    refuse_directory(filename, who, "a trajectory");
    FILE *f = fopen(filename, "rb");
    if (!f) fatal("%s: Could not open file: %s \n", who, filename);
    unsigned char own[XYZ_HEADER_BYTES];
    unsigned char *h = header ? header : own;
    if (*size < XYZ_HEADER_BYTES || fread(h, 1, XYZ_HEADER_BYTES, f) != XYZ_HEADER_BYTES)
        fatal("%s: %s is shorter than the %d-byte header of a trajectory\n", who, filename,
              XYZ_HEADER_BYTES);
    // Any other file whose bytes 32 to 35 happen to hold the atom count would be read as frames.
    if (memcmp(h, "zelko xyz file v", 16) != 0)
        fatal("%s: %s is not a trajectory: it does not start with \"zelko xyz file v\"\n", who,
              filename);
    // The atom count sits in bytes 32 to 35, little-endian, and is taken as signed 32-bit.
    const int32_t n = static_cast<int32_t>(le_bytes(h + 32, 4));
    // Frames of another system would put positions onto the wrong atoms, or past the last one.
    if (n != s->natoms)
        fatal("%s: %s holds %d atoms per frame, but the system has %d: the "
              "trajectory belongs to another system\n",
              who, filename, n, s->natoms);
    // A header alone (a run stopped before its first frame, or a file cut short) would give
    // tables of their title line alone.
    const int64_t frame = xyz_frame_bytes(n);
    // Integer division counts whole frames only: a file one byte short of a header plus one frame
    // holds zero frames.
    if (need_frame && (*size - XYZ_HEADER_BYTES) / frame < 1)
        fatal("%s: %s holds no frame: the %lld bytes after its %d-byte header are fewer than one "
              "frame of %d atoms (%lld bytes), so there is nothing to analyse\n",
              who, filename, static_cast<long long>(*size - XYZ_HEADER_BYTES), XYZ_HEADER_BYTES, n,
              static_cast<long long>(frame));
    return f;
}

// Takes the size from the file itself; the message reports the bytes after the header and the size
// of one frame.
void warn_no_frame(const char *command, const char *filename, const state *s, const char *outcome) {
    const int64_t size = get_file_size(filename);
    log_warning("%s: warning: %s holds no frame (the %lld bytes after its %d-byte header are "
                "fewer than one frame of %d atoms, %lld bytes): nothing more is done; %s\n",
                command, filename, static_cast<long long>(size - XYZ_HEADER_BYTES),
                XYZ_HEADER_BYTES, s->natoms, static_cast<long long>(xyz_frame_bytes(s->natoms)),
                outcome);
}

bool check_xyz_frame(const unsigned char *frame, int32_t natoms, char *why, size_t n) {
    // Slot 0 is the step as 64 bits, taken as signed, so a set top bit shows up as a negative
    // step.
    const int64_t step = static_cast<int64_t>(le_bytes(frame, 8));
    if (step < 0) {
        snprintf(why, n, "step %lld is negative", static_cast<long long>(step));
        return false;
    }
    for (int k = 1; k <= 30; k++) {
        const double v = le_f64(frame + 8 * k);
        // Slots 5 to 10 (half box and box centre) are lengths held to XYZ_MAX_COORDINATE; every
        // other slot is held to XYZ_MAX_VALUE.
        const bool length = k >= 5 && k <= 10;
        const double limit = length ? XYZ_MAX_COORDINATE : XYZ_MAX_VALUE;
        // The first failing test fills why and falls through to return false; a value that passes
        // all three tests reaches continue.
        if (!std::isfinite(v))
            snprintf(why, n, "%s = %g is not finite", SLOT_NAMES[k], v);
        else if (std::fabs(v) > limit)
            snprintf(why, n, "%s = %g lies beyond %g", SLOT_NAMES[k], v, limit);
        else if (k <= 7 && k >= 5 && v < 0)
            snprintf(why, n, "%s = %g is negative", SLOT_NAMES[k], v);
        else
            continue;
        return false;
    }
    // Positions start after the fixed slots, so coordinate k of atom i sits at 8 * XYZ_FRAME_SLOTS
    // + 12 i + 4 k.
    const unsigned char *p = frame + 8 * XYZ_FRAME_SLOTS;
    for (int32_t i = 0; i < natoms; i++)
        for (int k = 0; k < 3; k++, p += 4) {
            const float x = le_f32(p);
            if (std::isfinite(x) && std::fabs(x) <= XYZ_MAX_COORDINATE) continue;
            // The message numbers atoms from 1 and names the coordinate by the letter x, y or z.
            if (std::isfinite(x))
                snprintf(why, n, "the position of atom %d (%c = %g) lies beyond %g A", i + 1,
                         "xyz"[k], static_cast<double>(x), XYZ_MAX_COORDINATE);
            else
                snprintf(why, n, "the position of atom %d (%c = %g) is not finite", i + 1, "xyz"[k],
                         static_cast<double>(x));
            return false;
        }
    return true;
}

// Reads from the stream's current position, so the caller must seek first or read the frames in
// order. A short read and an invalid frame both end the process, naming the frame index and the
// file.
void read_checked_frame(FILE *f, unsigned char *frame, int32_t natoms, int64_t index,
                        const char *filename, const char *who) {
    const size_t bytes = static_cast<size_t>(xyz_frame_bytes(natoms));
    if (fread(frame, 1, bytes, f) != bytes)
        fatal("%s: could not read frame %lld of %s\n", who, static_cast<long long>(index),
              filename);
    char why[160];
    if (!check_xyz_frame(frame, natoms, why, sizeof why))
        fatal("%s: frame %lld of %s: %s; the trajectory is damaged\n", who,
              static_cast<long long>(index), filename, why);
}

int64_t get_file_size(const char *filename) {
    struct stat st;
    // Returns -1 for any stat failure, which callers treat as a file that cannot be opened.
    if (stat(filename, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// The order matters: header checks, then counting, then a scan of every frame, and only then is
// the trajectory attached to the state, so a damaged file never becomes s->traj. The stream f
// stays open for load_x.
xyz_traj *load_xyz(const char *filename, state *s, bool need_frame) {
    int64_t size;
    FILE *f = open_xyz_checked(filename, s, "load_xyz", &size, nullptr, need_frame);
    xyz_traj *t = new_traj(filename, s->natoms, "load_xyz");
    t->f = f;
    // A trailing partial frame is not counted and is never read.
    t->nframes = (size - XYZ_HEADER_BYTES) / t->frame_bytes;
    check_all_frames(t);
    s->traj = t;
    s->num_frames = frames_for_state(t->nframes, filename);
    log_printf("load_xyz: loaded simulation from xyz file:  numatoms = %d  numframes = %d \n",
               t->natoms, s->num_frames);
    return t;
}

void apply_xyz_frame(state *s, const unsigned char *frame) {
    // The step keeps its integer bits. Every other slot goes through the double array, whose
    // element 0 stays unused so that indices match slot numbers.
    s->step = static_cast<int64_t>(le_bytes(frame, 8));
    double v[31];
    for (int k = 1; k < 31; k++)
        v[k] = le_f64(frame + 8 * k);
    s->time = v[1];
    s->T = v[2];
    s->P = v[3];
    s->V = v[4];
    for (int k = 0; k < 3; k++) {
        s->half_box[k] = v[5 + k];
        s->box_center[k] = v[8 + k];
    }
    s->Etotal = v[11];
    s->Epot = v[12];
    s->Ekin = v[13];
    s->Ebond = v[14];
    s->Eangle = v[15];
    s->Edihedral = v[16];
    s->Ecoul = v[17];
    s->Evdw = v[18];
    s->EGB = v[19];
    s->ESASA = v[20];
    s->E_inter = v[21];
    s->E_intra = v[22];
    s->Esolute = v[23];
    s->ESXcoul = v[24];
    s->ESXvdw = v[25];
    s->ESX = v[26];
    s->ESS = v[27];
    s->Ecut = v[28];
    s->E_rst = v[29];
    s->E_ksum = v[30];
    const unsigned char *p = frame + 8 * XYZ_FRAME_SLOTS;
    for (int32_t i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++, p += 4)
            s->atoms[i].x[k] = static_cast<double>(le_f32(p));
}

// Takes frames from the memory buffer when load_xyz_selection has filled one, otherwise from the
// file at header + k * frame_bytes. The atom count is checked again because t and s are separate
// objects.
void load_x(state *s, xyz_traj *t, int64_t k) {
    if (k < 0 || k >= t->nframes)
        fatal("load_x: frame %lld of %s does not exist (frames 0 to %lld)\n",
              static_cast<long long>(k), t->name, static_cast<long long>(t->nframes - 1));
    if (t->natoms != s->natoms)
        fatal("load_x: %s holds %d atoms per frame, but the system has %d\n", t->name, t->natoms,
              s->natoms);
    if (t->frames) {
        apply_xyz_frame(s, t->frames + k * t->frame_bytes);
        return;
    }
    const int64_t offset = XYZ_HEADER_BYTES + k * t->frame_bytes;
    if (fseeko(t->f, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        fread(t->scratch, 1, static_cast<size_t>(t->frame_bytes), t->f) !=
            static_cast<size_t>(t->frame_bytes))
        fatal("load_x: could not read frame %lld of %s: the file is shorter than it "
              "was when it was opened\n",
              static_cast<long long>(k), t->name);
    apply_xyz_frame(s, t->scratch);
}

// Appends frames of a file to a buffer that may already hold frames from earlier calls, so several
// trajectories of the same system can be gathered in one buffer.
int64_t load_xyz_selection(const char *filename, state *s, xyz_traj **buffer, int64_t first,
                           int64_t stride) {
    const char *who = "load_xyz_selection";
    check_frame_stride(stride, who);
    int64_t size;
    FILE *f = open_xyz_checked(filename, s, who, &size, nullptr);
    const int64_t F = xyz_frame_bytes(s->natoms);
    const int64_t total = (size - XYZ_HEADER_BYTES) / F;
    if (first < 0 || first >= total)
        fatal("%s: first frame %lld is outside %s (frames 0 to %lld)\n", who,
              static_cast<long long>(first), filename, static_cast<long long>(total - 1));
    // k counts the frames taken: each block of stride frames after first gives its last frame.
    const int64_t k = (total - first) / stride;
    if (!*buffer) *buffer = new_traj(filename, s->natoms, who);
    xyz_traj *t = *buffer;
    if (t->natoms != s->natoms)
        fatal("%s: the frame buffer holds %d atoms per frame, but the system has %d\n", who,
              t->natoms, s->natoms);
    // Capacity grows exactly to the new total; the null check ignores cap 0, where realloc may
    // return null without failing.
    if (t->nframes + k > t->capacity) {
        const int64_t cap = t->nframes + k;
        void *p = realloc(t->frames, static_cast<size_t>(cap * F));
        if (!p && cap > 0) fatal("%s: out of mem\n", who);
        t->frames = static_cast<unsigned char *>(p);
        t->capacity = cap;
    }
    for (int64_t j = 0; j < k; j++) {
        // With first 5, stride 10 and total 100: k = 95 / 10 = 9, and the frames are 14, 24, ...,
        // 94. With stride 1 the frames run from first itself.
        const int64_t frame = first + (j + 1) * stride - 1;
        if (fseeko(f, static_cast<off_t>(XYZ_HEADER_BYTES + frame * F), SEEK_SET) != 0)
            fatal("%s: fseek error\n", who);
        read_checked_frame(f, t->frames + (t->nframes + j) * F, s->natoms, frame, filename, who);
    }
    fclose(f);
    // nframes rises only after every read has succeeded.
    t->nframes += k;
    return k;
}

// Leaves the whole trajectory loaded as s->traj with frame 0 applied; load_x ends the process when
// the file has no frame.
void load_single_xyz(state *s, const char *filename) {
    load_x(s, load_xyz(filename, s), 0);
}

void free_xyz(xyz_traj *t) {
    if (!t) return;
    if (t->f) fclose(t->f);
    free(t->frames);
    free(t->scratch);
    free(t->name);
    free(t);
}

void check_frame_stride(int64_t stride, const char *command) {
    if (stride < 1)
        fatal_stdout("%s: the frame stride must be 1 or more, not %lld\n", command,
                     static_cast<long long>(stride));
}

void check_first_frame(int64_t first, const xyz_traj *t, const char *command) {
    if (first < 0 || first >= t->nframes)
        fatal_stdout("%s: first frame %lld is outside %s, which has %lld frames (0 to %lld)\n",
                     command, static_cast<long long>(first), t->name,
                     static_cast<long long>(t->nframes), static_cast<long long>(t->nframes - 1));
}

// Compares device and inode, so two spellings or hard links of one file match. A path that does
// not exist yet never matches, which lets a new output pass.
bool is_same_file(const char *a, const char *b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A stat failure passes silently here; the later open reports a missing file.
void refuse_directory(const char *filename, const char *who, const char *what) {
    struct stat st;
    if (stat(filename, &st) == 0 && S_ISDIR(st.st_mode))
        fatal("%s: %s is a directory, not %s\n", who, filename, what);
}

void check_not_same_file(const char *input, const char *output, const char *command) {
    if (is_same_file(input, output))
        fatal_stdout("%s: %s and %s are the same file; writing it would destroy the input\n",
                     command, input, output);
}
