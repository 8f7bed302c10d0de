#include "control/statefile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "control/averages.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/random.h"
#include "mc/conrot.h"
#include "model/records.h"
#include "model/zmatrix.h"

// ---- fixed-width little-endian fields ----------------------------------------------------

bool put_bytes(FILE *f, const void *p, size_t n) {
    return fwrite(p, 1, n, f) == n;
}

namespace {
bool put_le(FILE *f, uint64_t v, int n) {
    unsigned char b[8];
    for (int i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(v >> (8 * i));
    return put_bytes(f, b, n);
}
bool get_le(FILE *f, uint64_t *v, int n) {
    unsigned char b[8];
    if (fread(b, 1, n, f) != static_cast<size_t>(n)) return false;
    *v = 0;
    for (int i = 0; i < n; i++)
        *v |= static_cast<uint64_t>(b[i]) << (8 * i);
    return true;
}
} // namespace

bool put_i32(FILE *f, int32_t v) {
    return put_le(f, static_cast<uint32_t>(v), 4);
}
bool put_i64(FILE *f, int64_t v) {
    return put_le(f, static_cast<uint64_t>(v), 8);
}
bool put_f64(FILE *f, double v) {
    uint64_t u;
    memcpy(&u, &v, 8);
    return put_le(f, u, 8);
}
bool put_f32(FILE *f, float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    return put_le(f, u, 4);
}
bool get_bytes(FILE *f, void *p, size_t n) {
    return fread(p, 1, n, f) == n;
}
bool get_i32(FILE *f, int32_t *v) {
    uint64_t u;
    if (!get_le(f, &u, 4)) return false;
    *v = static_cast<int32_t>(static_cast<uint32_t>(u));
    return true;
}
bool get_i64(FILE *f, int64_t *v) {
    uint64_t u;
    if (!get_le(f, &u, 8)) return false;
    *v = static_cast<int64_t>(u);
    return true;
}
bool get_f64(FILE *f, double *v) {
    uint64_t u;
    if (!get_le(f, &u, 8)) return false;
    memcpy(v, &u, 8);
    return true;
}

// ---- layout ---------------------------------------------------------------------------------

namespace {

constexpr char STATE_MAGIC[16] = {'Z', 'e', 'l', 'k', 'o', ' ', 's', 't',
                                  'a', 't', 'e', ' ', 'f', 'i', 'l', 'e'};
// Earlier versions followed each state with this tag and the 64-bit checksum of its bytes (from
// the header text to the end of the generator section). Such files are still read, and their
// checksums verified; states are now written without it, in the layout that other readers of the
// format expect.
constexpr char STATE_CHECKSUM_TAG[8] = {'c', 'h', 'e', 'c', 'k', 's', 'u', 'm'};
constexpr int64_t STATE_TRAILER_BYTES = 16;
// Fixed part: header 68, run values 88, energies 144, averages 4172, move statistics 72,
// generator 140.
constexpr int64_t STATE_FIXED_BYTES = 68 + 88 + 144 + 4172 + 72 + 140;
// Per record: the record itself plus its links.
constexpr int64_t MOL_BYTES = 161 + 8, RES_BYTES = 137, ATOM_BYTES = 66 + 16, BND_BYTES = 52 + 8,
                  ANG_BYTES = 52 + 12, DIH_BYTES = 64 + 16;

// The energies section, in file order (E_rst and E_ksum are not stored).
constexpr double state::*STATE_ENERGIES[] = {
    &state::Etotal,    &state::Epot,    &state::Ekin,    &state::Ebond,   &state::Eangle,
    &state::Edihedral, &state::Ecoul,   &state::Evdw,    &state::EGB,     &state::ESASA,
    &state::E_inter,   &state::E_intra, &state::Esolute, &state::ESXcoul, &state::ESXvdw,
    &state::ESX,       &state::ESS,     &state::Ecut};

int64_t state_bytes(int64_t natoms, int64_t nres, int64_t nmol, int64_t nbnd, int64_t nang,
                    int64_t ndih) {
    return STATE_FIXED_BYTES + MOL_BYTES * nmol + RES_BYTES * nres + ATOM_BYTES * natoms +
           BND_BYTES * nbnd + ANG_BYTES * nang + DIH_BYTES * ndih;
}

// Stored form of an atom link: number - 1, so the origin atoms become -3, -2, -1.
int32_t atom_link(const atom *a) {
    return a ? a->number - 1 : -1;
}

bool write_state_body(FILE *f, const state *s) {
    bool ok = put_bytes(f, STATE_MAGIC, 16) && put_i32(f, 0);
    const int32_t counts[12] = {s->natoms,    s->nres,     s->nmol,      s->nbnd,
                                s->nang,      s->ndih,     s->nbnd_zmat, s->nang_zmat,
                                s->ndih_zmat, s->nbnd_add, s->nang_add,  s->ndih_add};
    for (int32_t c : counts)
        ok = ok && put_i32(f, c);

    // An MD replica of an exchange run is saved at its replica temperature, which its
    // continuation needs to find its place; its kinetic temperature follows from the velocities.
    const double T_saved = s->remc_active == 1 && s->time_stepping == 1 ? s->T0 : s->T;
    ok = ok && put_i64(f, s->step) && put_f64(f, s->time) && put_f64(f, T_saved) &&
         put_f64(f, s->P) && put_f64(f, s->V);
    for (int k = 0; k < 3; k++)
        ok = ok && put_f64(f, s->half_box[k]);
    for (int k = 0; k < 3; k++)
        ok = ok && put_f64(f, s->box_center[k]);

    for (double state::*e : STATE_ENERGIES)
        ok = ok && put_f64(f, s->*e);

    ok = ok && write_averages(f, s);

    ok = ok && put_i64(f, s->vol_accepted) && put_i64(f, s->vol_tried) &&
         put_i64(f, s->vol_accepted_since) && put_i64(f, s->vol_tried_since) &&
         put_f64(f, s->vol_update_period) && put_f64(f, s->dV_max) &&
         put_i64(f, s->remc_accepted) && put_i64(f, s->remc_tried) &&
         put_f64(f, s->window_step_sum);

    for (int32_t i = 0; i < s->nmol && ok; i++) {
        const mol &m = s->mol[i];
        ok = put_i32(f, m.number) && put_i32(f, m.pdb_number) && put_i32(f, m.type) &&
             put_i32(f, m.rigid) && put_i32(f, 0) && put_i32(f, m.numres) && put_i32(f, m.numatoms);
        for (int k = 0; k < 6; k++)
            ok = ok && put_f64(f, m.dof[k]);
        ok = ok && put_bytes(f, m.name, 20) && put_bytes(f, &m.chain, 1) &&
             put_i32(f, m.use_conrot) && put_i32(f, m.conrot_window) && put_f64(f, m.dx_max) &&
             put_f64(f, m.dphi_max) && put_i64(f, m.rb_tried) && put_i64(f, m.rb_accepted) &&
             put_i64(f, m.rb_tried_since) && put_i64(f, m.rb_accepted_since) &&
             put_f64(f, m.next_adapt);
    }
    for (int32_t i = 0; i < s->nres && ok; i++) {
        const res &r = s->res[i];
        ok = put_i32(f, r.number) && put_i32(f, r.index) && put_i32(f, r.kind) &&
             put_i32(f, r.fixed) && put_i32(f, r.conrot_inner) && put_i32(f, r.conrot_start) &&
             put_i32(f, r.numatoms) && put_bytes(f, &r.code, 1) && put_bytes(f, r.name, 5) &&
             put_bytes(f, r.descr, 30) && put_bytes(f, &r.seqpos, 1) && put_i64(f, r.side_tried) &&
             put_i64(f, r.start_tried) && put_i64(f, r.end_tried) && put_i64(f, r.window_tried) &&
             put_i64(f, r.window_no_closure) && put_i64(f, r.side_accepted) &&
             put_i64(f, r.start_accepted) && put_i64(f, r.end_accepted) &&
             put_i64(f, r.window_accepted);
    }
    for (int32_t i = 0; i < s->natoms && ok; i++) {
        const atom &a = s->atoms[i];
        ok = put_i32(f, a.number);
        for (int k = 0; k < 3; k++)
            ok = ok && put_f64(f, a.x[k]);
        for (int k = 0; k < 3; k++)
            ok = ok && put_f64(f, a.v[k]);
        ok = ok && put_bytes(f, a.name, 4) && put_bytes(f, a.name_alt, 4) &&
             put_bytes(f, &a.cat, 1) && put_bytes(f, &a.ref_flag, 1) && put_i32(f, a.type);
    }
    for (int32_t i = 0; i < s->nbnd && ok; i++) {
        const bnd &b = s->bnd[i];
        ok = put_i32(f, b.index) && put_i32(f, b.additional) && put_i32(f, b.excluded) &&
             put_f64(f, b.k0) && put_f64(f, b.r0) && put_f64(f, b.r) && put_f64(f, b.range) &&
             put_f64(f, b.E);
    }
    for (int32_t i = 0; i < s->nang && ok; i++) {
        const ang &a = s->ang[i];
        ok = put_i32(f, a.index) && put_i32(f, a.additional) && put_i32(f, a.excluded) &&
             put_f64(f, a.k0) && put_f64(f, a.alpha0) && put_f64(f, a.alpha) &&
             put_f64(f, a.range) && put_f64(f, a.E);
    }
    for (int32_t i = 0; i < s->ndih && ok; i++) {
        const dih &d = s->dih[i];
        ok = put_i32(f, d.index) && put_i32(f, d.additional) && put_i32(f, d.excluded) &&
             put_i32(f, d.improper) && put_f64(f, d.V1) && put_f64(f, d.V2) && put_f64(f, d.V3) &&
             put_f64(f, d.theta) && put_f64(f, d.range) && put_f64(f, d.E);
    }

    for (int32_t i = 0; i < s->nmol && ok; i++) {
        const mol &m = s->mol[i];
        ok = put_i32(f, m.atoms ? atom_link(m.atoms) : 0) && put_i32(f, m.res ? m.res->index : 0);
    }
    for (int32_t i = 0; i < s->natoms && ok; i++) {
        const atom &a = s->atoms[i];
        ok = put_i32(f, atom_link(a.ref1)) && put_i32(f, atom_link(a.ref2)) &&
             put_i32(f, atom_link(a.ref3)) && put_i32(f, a.res ? a.res->index : 0);
    }
    for (int32_t i = 0; i < s->nbnd && ok; i++)
        ok = put_i32(f, atom_link(s->bnd[i].atom1)) && put_i32(f, atom_link(s->bnd[i].atom2));
    for (int32_t i = 0; i < s->nang && ok; i++)
        ok = put_i32(f, atom_link(s->ang[i].atom1)) && put_i32(f, atom_link(s->ang[i].atom2)) &&
             put_i32(f, atom_link(s->ang[i].atom3));
    for (int32_t i = 0; i < s->ndih && ok; i++)
        ok = put_i32(f, atom_link(s->dih[i].atom1)) && put_i32(f, atom_link(s->dih[i].atom2)) &&
             put_i32(f, atom_link(s->dih[i].atom3)) && put_i32(f, atom_link(s->dih[i].atom4));

    ok = ok && put_i32(f, idum0) && put_i32(f, idum2) && put_i32(f, iy);
    for (int k = 0; k < RAN_NTAB; k++)
        ok = ok && put_i32(f, iv[k]);
    return ok;
}

} // namespace

namespace {

// The state serialised in memory.
std::string serialised_state(const state *s) {
    bool ok = true;
    std::string bytes = written_text([&](FILE *m) { ok = write_state_body(m, s); });
    if (!ok) fatal_stdout("out of mem\n");
    return bytes;
}

// The state as a save writes it. A run that moves atoms by their positions first takes every
// internal coordinate from them, so that both describe one structure in the file.
std::string state_to_save(state *s) {
    if (s->time_stepping == 1) get_all_internals_from_cartesians_state(s);
    return serialised_state(s);
}

// 0, or the errno of the first write, flush, sync or close that failed (a later sync on a
// device that cannot sync would otherwise hide a full disk behind "Invalid argument").
int write_and_close(FILE *f, const std::string &bytes, bool sync) {
    int err = 0;
    errno = 0;
    if (!put_bytes(f, bytes.data(), bytes.size())) err = errno ? errno : EIO;
    if (!err && fflush(f) != 0) err = errno ? errno : EIO;
    if (!err && sync && fsync(fileno(f)) != 0) err = errno;
    if (fclose(f) != 0 && !err) err = errno ? errno : EIO;
    return err;
}

} // namespace

uint64_t state_checksum(const void *data, size_t n, uint64_t h) {
    // 64-bit FNV-1a: each step is a bijection of the running value, so any change of one byte
    // changes the result.
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string state_copy_name(const char *filename) {
    return std::string(filename) + ".tmp";
}

void write_state_copy(const char *filename, state *s) {
    const std::string bytes = state_to_save(s);
    const std::string tmp = state_copy_name(filename);
    FILE *f = create_new_file(tmp.c_str());
    // The file that could not be created is the copy, and its cause tells what to mend.
    if (!f)
        fatal_stdout("Could not create file: %s \nsave_state: %s, the copy that is written whole "
                     "before it replaces %s, cannot be created: %s\n",
                     tmp.c_str(), tmp.c_str(), filename, strerror(errno));
    const int err = write_and_close(f, bytes, true);
    if (err) {
        remove(tmp.c_str());
        fatal("save_state: could not write state file %s: %s\n", filename, strerror(err));
    }
}

int put_state_copy_in_place(const char *filename) {
    const std::string tmp = state_copy_name(filename);
    return rename(tmp.c_str(), filename) == 0 ? 0 : errno;
}

void save_state(const char *filename, state *s, int mode) {
    if (mode == 1) {
        // Replace atomically: the restart file is loaded automatically by the next run, so it
        // must never be seen half written.
        write_state_copy(filename, s);
        if (const int err = put_state_copy_in_place(filename)) {
            remove(state_copy_name(filename).c_str());
            fatal("save_state: could not replace state file %s: %s\n", filename, strerror(err));
        }
        return;
    }
    const std::string bytes = state_to_save(s);
    FILE *f = fopen(filename, "ab");
    if (!f) fatal_stdout("Could not create file: %s \n", filename);
    // On failure, cut the partial state off again so the file stays a run of whole states.
    struct stat st;
    const off_t before = fstat(fileno(f), &st) == 0 ? st.st_size : -1;
    const int fd = dup(fileno(f));
    const int err = write_and_close(f, bytes, false);
    if (err) {
        if (before >= 0 && fd >= 0 && ftruncate(fd, before) != 0) {
            // nothing more can be done; the message below still reports the failure
        }
        if (fd >= 0) close(fd);
        fatal("save_state: could not append to state file %s: %s\n", filename, strerror(err));
    }
    if (fd >= 0) close(fd);
}

// ---- reading --------------------------------------------------------------------------------

namespace {

// Reads fields and keeps the first failure: once a read or a check has failed, further reads
// give zeros and the reader reports the first reason.
struct state_reader {
    FILE *f;
    std::string error;

    bool ok() const { return error.empty(); }
    void fail(const std::string &what) {
        if (ok()) error = what;
    }
    void need(bool cond, const char *what) {
        if (!cond) fail(what);
    }
    int32_t i32(const char *what) {
        int32_t v = 0;
        if (ok() && !get_i32(f, &v)) fail(what);
        return ok() ? v : 0;
    }
    int64_t i64(const char *what) {
        int64_t v = 0;
        if (ok() && !get_i64(f, &v)) fail(what);
        return ok() ? v : 0;
    }
    double f64(const char *what) {
        double v = 0;
        if (ok() && !get_f64(f, &v)) fail(what);
        // A saved state never holds NaN or infinity: every output is checked before writing.
        if (ok() && !std::isfinite(v)) fail("a stored number is not finite (damaged file)");
        return ok() ? v : 0;
    }
    void bytes(void *p, size_t n, const char *what) {
        if (ok() && !get_bytes(f, p, n)) fail(what);
        if (!ok()) memset(p, 0, n);
    }
    // A stored atom index of the system (0 .. natoms-1), or also an origin atom (-3 .. -1). An
    // index out of range fails the read and gives an origin atom, never an invalid pointer.
    atom *atom_at(int32_t idx, state *s, bool origin_allowed, const char *what) {
        if (idx >= s->natoms || idx < (origin_allowed ? -3 : 0)) {
            char msg[200];
            snprintf(msg, sizeof msg, "%s: atom index %d out of range", what, idx);
            fail(msg);
        }
        if (!ok()) return &a_origin0;
        return get_atom_via_offset(idx, s->atoms, s->natoms);
    }
};

constexpr const char *TRUNCATED = "file ends early (truncated)";

// The header: the text, the word 0 and the twelve record counts, none negative.
void read_state_header(state_reader &rd, int32_t c[12]) {
    char magic[16];
    rd.bytes(magic, 16, TRUNCATED);
    rd.need(memcmp(magic, STATE_MAGIC, 16) == 0, "not a state file (header text differs)");
    rd.need(rd.i32(TRUNCATED) == 0, "not a state file (header word is not 0)");
    for (int k = 0; k < 12; k++)
        c[k] = rd.i32(TRUNCATED);
    for (int k = 0; k < 12; k++)
        rd.need(c[k] >= 0, "negative record count in header");
}

// The run values and the energies, which follow the header.
void read_run_values(state_reader &rd, state *s) {
    s->step = rd.i64(TRUNCATED);
    rd.need(s->step >= 0, "negative step counter");
    s->time = rd.f64(TRUNCATED);
    s->T = rd.f64(TRUNCATED);
    s->P = rd.f64(TRUNCATED);
    s->V = rd.f64(TRUNCATED);
    for (int k = 0; k < 3; k++)
        s->half_box[k] = rd.f64(TRUNCATED);
    for (int k = 0; k < 3; k++)
        s->box_center[k] = rd.f64(TRUNCATED);
    for (double state::*e : STATE_ENERGIES)
        s->*e = rd.f64(TRUNCATED);
}

bool is_flag(int32_t v) {
    return v == 0 || v == 1;
}

// Whether a z-matrix term's atoms are its first atom and that atom's references, in order.
bool term_follows_links(const atom *a1, const atom *a2, const atom *a3, const atom *a4) {
    return a2 == a1->ref1 && (!a3 || a3 == a1->ref2) && (!a4 || a4 == a1->ref3);
}

// The links of a loaded system must describe one that the builders could have made: a damaged
// byte can otherwise leave an atom without the values that place it (rebuilding its position
// would read through a null pointer), or move atoms into other molecules' residues.
void check_loaded_system(state_reader &rd, state *s) {
    int32_t next_atom = 0, next_res = 0;
    for (int32_t i = 0; i < s->nmol; i++) {
        const mol &m = s->mol[i];
        rd.need(m.atoms == s->atoms + next_atom && m.res == s->res + next_res,
                "molecules do not follow each other in the atom and residue arrays");
        next_atom += m.numatoms;
        next_res += m.numres;
    }
    rd.need(next_atom == s->natoms && next_res == s->nres,
            "the molecules do not hold every atom and residue exactly once");
    if (!rd.ok()) return;
    std::vector<int32_t> count(s->nres, 0);
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        rd.need(a.res >= a.mol->res && a.res < a.mol->res + a.mol->numres,
                "an atom's residue lies outside its molecule");
        if (!rd.ok()) return;
        count[a.res - s->res]++;
        if (a.mol->type == TIP3P) continue;
        rd.need(a.r && a.alpha && a.theta,
                "an atom lacks the bond, angle or dihedral that places it");
    }
    // Pair matrices and atom lists are sized by the stored atom count of a residue (a water
    // residue has none of its own).
    for (int32_t i = 0; i < s->nres; i++) {
        const res &r = s->res[i];
        const bool water = r.mol->type == TIP3P;
        rd.need((r.kind == TIP3P) == water && (water || r.kind == PROTEIN || r.kind == SOLUTE),
                "a residue's kind does not fit its molecule");
        rd.need(r.numatoms == (water ? 0 : count[i]),
                "a residue's atom count differs from the atoms that belong to it");
    }
    // The z-matrix terms come first and each places its first atom from that atom's references.
    for (int32_t i = 0; i < s->nbnd; i++) {
        const bnd &b = s->bnd[i];
        rd.need((b.additional == 0) == (i < s->nbnd_zmat),
                "a bond's additional flag contradicts its place in the term array");
        rd.need(b.additional != 0 || term_follows_links(b.atom1, b.atom2, nullptr, nullptr),
                "a z-matrix bond differs from its atom's references");
    }
    for (int32_t i = 0; i < s->nang; i++) {
        const ang &a = s->ang[i];
        rd.need((a.additional == 0) == (i < s->nang_zmat),
                "an angle's additional flag contradicts its place in the term array");
        rd.need(a.additional != 0 || term_follows_links(a.atom1, a.atom2, a.atom3, nullptr),
                "a z-matrix angle differs from its atom's references");
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih &d = s->dih[i];
        rd.need((d.additional == 0) == (i < s->ndih_zmat),
                "a dihedral's additional flag contradicts its place in the term array");
        rd.need(d.additional != 0 || term_follows_links(d.atom1, d.atom2, d.atom3, d.atom4),
                "a z-matrix dihedral differs from its atom's references");
    }
}

// Bounds of the values that a run can save; beyond them a value is damage, found here rather
// than steps later in a failure that names no file.
// The coordinate columns of a PDB file: every structure a run starts from passes through them.
constexpr double MIN_POSITION = -999.9995, MAX_POSITION = 9999.9995; // [A]
// The speed of light [A/ps]: no atom moves faster.
constexpr double MAX_SPEED = 2.99792458e6;
// A dihedral is one turn at most either way (the residue database allows 360 degrees).
constexpr double MAX_DIHEDRAL = 2.0 * pi + 1e-9; // [rad]

// The values of the loaded records that no run writes: a dihedral beyond one turn, a position
// beyond the PDB columns, a velocity beyond the speed of light, a box edge of 0 or below in a
// state that has a box (a state without one holds three zero edges).
void check_stored_values(state_reader &rd, const state *s) {
    char what[200] = "";
    const double *h = s->half_box;
    const bool no_box = h[0] == 0 && h[1] == 0 && h[2] == 0;
    for (int k = 0; k < 3 && !no_box && !what[0]; k++)
        if (!(h[k] > 0)) snprintf(what, sizeof what, "box edge %c is %g A", "xyz"[k], 2 * h[k]);
    for (int32_t i = 0; i < s->natoms && !what[0]; i++) {
        const atom &a = s->atoms[i];
        for (int k = 0; k < 3 && !what[0]; k++) {
            if (a.x[k] < MIN_POSITION || a.x[k] > MAX_POSITION)
                snprintf(what, sizeof what,
                         "position %c of atom %d is %g A, beyond the PDB coordinate columns "
                         "(-999.999 to 9999.999 A)",
                         "xyz"[k], a.number, a.x[k]);
            else if (std::fabs(a.v[k]) > MAX_SPEED)
                snprintf(what, sizeof what,
                         "velocity %c of atom %d is %g A/ps, beyond the speed of light", "xyz"[k],
                         a.number, a.v[k]);
        }
    }
    for (int32_t i = 0; i < s->ndih && !what[0]; i++)
        if (std::fabs(s->dih[i].theta) > MAX_DIHEDRAL)
            snprintf(what, sizeof what, "dihedral %d is %g rad, beyond 2 pi in size", i + 1,
                     s->dih[i].theta);
    if (!what[0]) return;
    char msg[320];
    snprintf(msg, sizeof msg, "the state at step %lld: %s, which no run writes (damaged file)",
             static_cast<long long>(s->step), what);
    rd.fail(msg);
}

enum class trailer { checksum, none, cut, damaged };

// What follows the state of `bytes` bytes at `start`: the checksum trailer of an earlier version,
// nothing more of it (the end of the file, the next state, or the start of one whose append was
// torn before its header text was whole), or neither.
trailer state_trailer(FILE *f, int64_t start, int64_t bytes, int64_t file_bytes, uint64_t *sum) {
    const int64_t rest = file_bytes - start - bytes;
    if (rest == 0) return trailer::none;
    char next[16];
    if (fseeko(f, start + bytes, SEEK_SET) != 0 || rest < 0) return trailer::damaged;
    const size_t n = static_cast<size_t>(rest < 16 ? rest : 16);
    if (fread(next, 1, n, f) != n) return trailer::damaged;
    if (memcmp(next, STATE_CHECKSUM_TAG, n < 8 ? n : 8) == 0) {
        if (n < 16) return trailer::cut;
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(next[8 + i])) << (8 * i);
        *sum = v;
        return trailer::checksum;
    }
    if (memcmp(next, STATE_MAGIC, n) == 0) return trailer::none;
    return trailer::damaged;
}

// Whether the last `left` bytes of a file, from the stream's position, are the start of a state
// whose append was torn: fewer bytes than its header text, and those of the text.
bool is_torn_header(FILE *f, int64_t left) {
    char head[16];
    return left > 0 && left < 16 && get_bytes(f, head, static_cast<size_t>(left)) &&
           memcmp(head, STATE_MAGIC, static_cast<size_t>(left)) == 0;
}

bool checksum_matches(FILE *f, int64_t start, int64_t bytes, uint64_t stored) {
    if (fseeko(f, start, SEEK_SET) != 0) return false;
    uint64_t h = state_checksum(nullptr, 0);
    std::vector<char> buf(1 << 16);
    for (int64_t left = bytes; left > 0;) {
        const size_t n = static_cast<size_t>(left < (int64_t)buf.size() ? left : buf.size());
        if (fread(buf.data(), 1, n, f) != n) return false;
        h = state_checksum(buf.data(), n, h);
        left -= static_cast<int64_t>(n);
    }
    return h == stored;
}

} // namespace

bool read_state(FILE *f, int64_t file_bytes, state *s, std::string *error, bool *checksum_found) {
    state_reader rd{f, ""};
    const int64_t start = ftello(f);
    auto done = [&]() {
        *error = rd.error;
        return rd.ok();
    };

    int32_t c[12];
    read_state_header(rd, c);
    const int64_t after_header = ftello(f);
    for (int k = 0; k < 3; k++) {
        rd.need(c[6 + k] <= c[3 + k] && c[9 + k] <= c[3 + k],
                "z-matrix or additional term count exceeds the term count");
    }
    if (!rd.ok()) return done();
    const int64_t need_bytes = state_bytes(c[0], c[1], c[2], c[3], c[4], c[5]);
    if (need_bytes > file_bytes - start) {
        char msg[200];
        snprintf(msg, sizeof msg, "header counts need %lld bytes, file has %lld (truncated)",
                 static_cast<long long>(need_bytes), static_cast<long long>(file_bytes - start));
        rd.fail(msg);
    }
    if (!rd.ok()) return done();
    uint64_t stored_sum = 0;
    const trailer kind = state_trailer(f, start, need_bytes, file_bytes, &stored_sum);
    if (checksum_found) *checksum_found = kind == trailer::checksum;
    if (kind == trailer::cut)
        rd.fail("the checksum after the state is cut off (truncated file)");
    else if (kind == trailer::damaged)
        rd.fail("the state is followed by neither a further state nor the checksum of earlier "
                "versions (the header counts are damaged, or the file was cut or extended)");
    else if (kind == trailer::checksum && !checksum_matches(f, start, need_bytes, stored_sum))
        rd.fail("the checksum does not match the stored state (the file was changed or damaged "
                "after it was written)");
    if (rd.ok() && fseeko(f, after_header, SEEK_SET) != 0) rd.fail(TRUNCATED);
    if (!rd.ok()) return done();
    s->natoms = c[0];
    s->nres = c[1];
    s->nmol = c[2];
    s->nbnd = c[3];
    s->nang = c[4];
    s->ndih = c[5];
    s->nbnd_zmat = c[6];
    s->nang_zmat = c[7];
    s->ndih_zmat = c[8];
    s->nbnd_add = c[9];
    s->nang_add = c[10];
    s->ndih_add = c[11];

    read_run_values(rd, s);

    rd.need(read_averages(f, s),
            "averages section truncated, not finite, or ring index outside 0..9");

    s->vol_accepted = rd.i64(TRUNCATED);
    s->vol_tried = rd.i64(TRUNCATED);
    s->vol_accepted_since = rd.i64(TRUNCATED);
    s->vol_tried_since = rd.i64(TRUNCATED);
    s->vol_update_period = rd.f64(TRUNCATED);
    s->dV_max = rd.f64(TRUNCATED);
    s->remc_accepted = rd.i64(TRUNCATED);
    s->remc_tried = rd.i64(TRUNCATED);
    s->window_step_sum = rd.f64(TRUNCATED);

    if (!rd.ok()) return done();
    // Every record starts zeroed: fields the file does not hold (cyclical, fixed, pointers,
    // old slots) must not carry garbage into the continued run.
    s->mol = zalloc<mol>(s->nmol, "out of mem\n", fail_to::out);
    s->res = zalloc<res>(s->nres, "out of mem\n", fail_to::out);
    s->atoms = zalloc<atom>(s->natoms, "out of mem\n", fail_to::out);
    s->bnd = zalloc<bnd>(s->nbnd, "out of mem\n", fail_to::out);
    s->ang = zalloc<ang>(s->nang, "out of mem\n", fail_to::out);
    s->dih = zalloc<dih>(s->ndih, "out of mem\n", fail_to::out);

    for (int32_t i = 0; i < s->nmol; i++) {
        mol &m = s->mol[i];
        m.number = rd.i32(TRUNCATED);
        m.pdb_number = rd.i32(TRUNCATED);
        m.type = rd.i32(TRUNCATED);
        m.rigid = rd.i32(TRUNCATED);
        rd.i32(TRUNCATED); // reserved
        m.numres = rd.i32(TRUNCATED);
        m.numatoms = rd.i32(TRUNCATED);
        for (int k = 0; k < 6; k++)
            m.dof[k] = rd.f64(TRUNCATED);
        rd.bytes(m.name, 20, TRUNCATED);
        m.name[19] = 0;
        rd.bytes(&m.chain, 1, TRUNCATED);
        m.use_conrot = rd.i32(TRUNCATED);
        m.conrot_window = rd.i32(TRUNCATED);
        m.dx_max = rd.f64(TRUNCATED);
        m.dphi_max = rd.f64(TRUNCATED);
        m.rb_tried = rd.i64(TRUNCATED);
        m.rb_accepted = rd.i64(TRUNCATED);
        m.rb_tried_since = rd.i64(TRUNCATED);
        m.rb_accepted_since = rd.i64(TRUNCATED);
        m.next_adapt = rd.f64(TRUNCATED);
        rd.need(m.type == PROTEIN || m.type == SOLUTE || m.type == TIP3P, "unknown molecule type");
        rd.need(m.type != TIP3P || (m.numatoms == 3 && m.numres == 1),
                "a water molecule without exactly three atoms and one residue");
        rd.need(m.numres >= 1 && m.numres <= s->nres, "molecule residue count out of range");
        rd.need(m.numatoms >= 1 && m.numatoms <= s->natoms, "molecule atom count out of range");
        rd.need(is_flag(m.rigid) && is_flag(m.use_conrot), "a molecule flag is neither 0 nor 1");
        rd.need(m.conrot_window == 0 || m.conrot_window == CONROT_WINDOW_LENGTH,
                "a molecule's window length is out of range");
    }
    for (int32_t i = 0; i < s->nres; i++) {
        res &r = s->res[i];
        r.number = rd.i32(TRUNCATED);
        r.index = rd.i32(TRUNCATED);
        r.kind = rd.i32(TRUNCATED);
        r.fixed = rd.i32(TRUNCATED);
        r.conrot_inner = rd.i32(TRUNCATED);
        r.conrot_start = rd.i32(TRUNCATED);
        r.numatoms = rd.i32(TRUNCATED);
        rd.bytes(&r.code, 1, TRUNCATED);
        rd.bytes(r.name, 5, TRUNCATED);
        r.name[4] = 0;
        rd.bytes(r.descr, 30, TRUNCATED);
        r.descr[29] = 0;
        rd.bytes(&r.seqpos, 1, TRUNCATED);
        int64_t *counters[9] = {&r.side_tried,     &r.start_tried,       &r.end_tried,
                                &r.window_tried,   &r.window_no_closure, &r.side_accepted,
                                &r.start_accepted, &r.end_accepted,      &r.window_accepted};
        for (int64_t *p : counters)
            *p = rd.i64(TRUNCATED);
        rd.need(r.index == i, "residue index differs from its position");
        // Later lists reserve room for this many atoms per residue.
        rd.need(r.numatoms >= 0 && r.numatoms <= s->natoms, "residue atom count out of range");
        rd.need(is_flag(r.fixed) && is_flag(r.conrot_inner) && is_flag(r.conrot_start),
                "a residue flag is neither 0 nor 1");
    }
    for (int32_t i = 0; i < s->natoms; i++) {
        atom &a = s->atoms[i];
        a.number = rd.i32(TRUNCATED);
        for (int k = 0; k < 3; k++)
            a.x[k] = rd.f64(TRUNCATED);
        for (int k = 0; k < 3; k++)
            a.v[k] = rd.f64(TRUNCATED);
        rd.bytes(a.name, 4, TRUNCATED);
        rd.bytes(a.name_alt, 4, TRUNCATED);
        rd.bytes(&a.cat, 1, TRUNCATED);
        rd.bytes(&a.ref_flag, 1, TRUNCATED);
        a.type = rd.i32(TRUNCATED);
        rd.need(a.number == i + 1, "atom number differs from its position");
    }
    for (int32_t i = 0; i < s->nbnd; i++) {
        bnd &b = s->bnd[i];
        b.index = rd.i32(TRUNCATED);
        b.additional = rd.i32(TRUNCATED);
        b.excluded = rd.i32(TRUNCATED);
        b.k0 = rd.f64(TRUNCATED);
        b.r0 = rd.f64(TRUNCATED);
        b.r = rd.f64(TRUNCATED);
        b.range = rd.f64(TRUNCATED);
        b.E = rd.f64(TRUNCATED);
        rd.need(is_flag(b.additional) && is_flag(b.excluded), "a bond flag is neither 0 nor 1");
    }
    for (int32_t i = 0; i < s->nang; i++) {
        ang &a = s->ang[i];
        a.index = rd.i32(TRUNCATED);
        a.additional = rd.i32(TRUNCATED);
        a.excluded = rd.i32(TRUNCATED);
        a.k0 = rd.f64(TRUNCATED);
        a.alpha0 = rd.f64(TRUNCATED);
        a.alpha = rd.f64(TRUNCATED);
        a.range = rd.f64(TRUNCATED);
        a.E = rd.f64(TRUNCATED);
        rd.need(is_flag(a.additional) && is_flag(a.excluded), "an angle flag is neither 0 nor 1");
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        dih &d = s->dih[i];
        d.index = rd.i32(TRUNCATED);
        d.additional = rd.i32(TRUNCATED);
        d.excluded = rd.i32(TRUNCATED);
        d.improper = rd.i32(TRUNCATED);
        d.V1 = rd.f64(TRUNCATED);
        d.V2 = rd.f64(TRUNCATED);
        d.V3 = rd.f64(TRUNCATED);
        d.theta = rd.f64(TRUNCATED);
        d.range = rd.f64(TRUNCATED);
        d.E = rd.f64(TRUNCATED);
        rd.need(is_flag(d.additional) && is_flag(d.excluded) && is_flag(d.improper),
                "a dihedral flag is neither 0 nor 1");
    }
    if (rd.ok()) check_stored_values(rd, s);

    if (!rd.ok()) return done();

    // Links.
    for (int32_t i = 0; i < s->nmol; i++) {
        mol &m = s->mol[i];
        int32_t first_atom = rd.i32(TRUNCATED);
        int32_t first_res = rd.i32(TRUNCATED);
        rd.need(first_atom >= 0 && first_atom <= s->natoms - m.numatoms,
                "molecule atom range outside the atom array");
        rd.need(first_res >= 0 && first_res <= s->nres - m.numres,
                "molecule residue range outside the residue array");
        m.atoms = rd.atom_at(first_atom, s, false, "molecule");
        m.res = rd.ok() ? s->res + first_res : s->res;
    }
    if (!rd.ok()) return done();
    int32_t *first_ref1 = zalloc<int32_t>(s->natoms, "out of mem\n", fail_to::out);
    for (int32_t i = 0; i < s->natoms; i++) {
        atom &a = s->atoms[i];
        first_ref1[i] = rd.i32(TRUNCATED);
        a.ref1 = rd.atom_at(first_ref1[i], s, true, "atom reference");
        a.ref2 = rd.atom_at(rd.i32(TRUNCATED), s, true, "atom reference");
        a.ref3 = rd.atom_at(rd.i32(TRUNCATED), s, true, "atom reference");
        int32_t r = rd.i32(TRUNCATED);
        rd.need(r >= 0 && r < s->nres, "atom residue index out of range");
        a.res = rd.ok() ? s->res + r : s->res;
    }
    for (int32_t i = 0; i < s->nbnd; i++) {
        bnd &b = s->bnd[i];
        b.atom1 = rd.atom_at(rd.i32(TRUNCATED), s, false, "bond");
        b.atom2 = rd.atom_at(rd.i32(TRUNCATED), s, false, "bond");
        if (b.additional == 0 && rd.ok()) b.atom1->r = &b.r;
    }
    for (int32_t i = 0; i < s->nang; i++) {
        ang &a = s->ang[i];
        a.atom1 = rd.atom_at(rd.i32(TRUNCATED), s, false, "angle");
        a.atom2 = rd.atom_at(rd.i32(TRUNCATED), s, false, "angle");
        a.atom3 = rd.atom_at(rd.i32(TRUNCATED), s, false, "angle");
        if (a.additional == 0 && rd.ok()) a.atom1->alpha = &a.alpha;
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        dih &d = s->dih[i];
        d.atom1 = rd.atom_at(rd.i32(TRUNCATED), s, false, "dihedral");
        d.atom2 = rd.atom_at(rd.i32(TRUNCATED), s, false, "dihedral");
        d.atom3 = rd.atom_at(rd.i32(TRUNCATED), s, false, "dihedral");
        d.atom4 = rd.atom_at(rd.i32(TRUNCATED), s, false, "dihedral");
        if (d.additional == 0 && rd.ok()) d.atom1->theta = &d.theta;
    }

    int32_t gen[3 + RAN_NTAB];
    for (int32_t &v : gen)
        v = rd.i32(TRUNCATED);
    // iy selects a shuffle-table slot (iy / (1 + (m1 - 1) / 32)), so it must stay below the
    // first modulus 2147483563.
    rd.need(gen[2] >= 0 && gen[2] < 2147483563, "generator state out of range");
    // The table and the second generator hold residues of their moduli; others would overflow
    // the difference that the generator forms of them.
    rd.need(gen[1] >= 0 && gen[1] < 2147483399, "generator state out of range");
    for (int k = 0; k < RAN_NTAB; k++)
        rd.need(gen[3 + k] >= 0 && gen[3 + k] < 2147483563, "generator state out of range");
    if (!rd.ok()) {
        free(first_ref1);
        return done();
    }
    idum0 = gen[0];
    idum2 = gen[1];
    iy = gen[2];
    for (int k = 0; k < RAN_NTAB; k++)
        iv[k] = gen[3 + k];

    for (int32_t i = 0; i < s->nmol; i++) {
        mol &m = s->mol[i];
        for (int32_t k = 0; k < m.numatoms; k++)
            m.atoms[k].mol = &m;
        for (int32_t k = 0; k < m.numres; k++)
            m.res[k].mol = &m;
        // A ring molecule places its first atom from atoms of its own, not from the origin;
        // its first atoms keep the ring terms that placed them instead of the rigid-body values.
        atom *a = m.atoms;
        int32_t ia = static_cast<int32_t>(a - s->atoms);
        m.cyclical = (m.type != TIP3P && m.numatoms > 3 && first_ref1[ia] >= 0) ? 1 : 0;
        if (m.cyclical) continue;
        a[0].r = &m.dof[0];
        a[0].alpha = &m.dof[1];
        a[0].theta = &m.dof[2];
        if (m.numatoms >= 2) {
            a[1].alpha = &m.dof[3];
            a[1].theta = &m.dof[4];
        }
        if (m.numatoms >= 3) a[2].theta = &m.dof[5];
    }
    free(first_ref1);
    for (int32_t i = 0; i < s->natoms; i++) {
        atom &a = s->atoms[i];
        a.ref1_x = a.ref1->x;
        a.ref2_x = a.ref2->x;
        a.ref3_x = a.ref3->x;
    }
    check_loaded_system(rd, s);
    return done();
}

void load_state(const char *filename, state *s) {
    FILE *f = fopen(filename, "rb");
    if (!f) fatal_stdout("Could not open file: %s \n", filename);
    struct stat st;
    std::string error = "cannot determine the file size";
    bool ok = fstat(fileno(f), &st) == 0;
    // A directory opens for reading but yields no bytes: its reads would fail as if the file
    // ended early.
    if (ok && S_ISDIR(st.st_mode)) {
        ok = false;
        error = "is a directory, not a state file";
    } else if (ok && !S_ISREG(st.st_mode)) {
        ok = false;
        error = "is not a regular file (a state file is read by its size)";
    }
    ok = ok && read_state(f, st.st_size, s, &error);
    fclose(f);
    if (!ok) fatal("load_state: %s: %s\n", filename, error.c_str());
    log_printf("note: %s holds no position or helical restraints; a continued run has none "
               "unless they are read again from the original structure file\n",
               filename);
}

bool read_state_energies(const char *filename, state *s) {
    FILE *f = fopen(filename, "rb");
    if (!f) return false;
    state_reader rd{f, ""};
    int32_t counts[12];
    read_state_header(rd, counts);
    read_run_values(rd, s);
    fclose(f);
    return rd.ok();
}

bool state_file_holds(double state::*term) {
    for (double state::*e : STATE_ENERGIES)
        if (e == term) return true;
    return false;
}

// ---- continuation of the appended state file ------------------------------------------------

namespace {

// The record counts of the state at the stream's position and its step, which follows them
// (into *step unless null); false when the stream does not hold a whole header and step there.
bool read_state_counts(FILE *f, int32_t c[12], int64_t *step = nullptr) {
    state_reader rd{f, ""};
    read_state_header(rd, c);
    const int64_t at = rd.i64(TRUNCATED);
    if (step) *step = at;
    return rd.ok();
}

// The step of the one state that the stream holds from its start, when the reader takes it and
// nothing follows it but the checksum of an earlier version, as save_state's mode 1 leaves it;
// -1 otherwise. The state is read into a scratch record that is freed again; the reader also
// sets the generator, which keeps the state it had.
int64_t single_state_step(FILE *f, int64_t file_bytes) {
    const int32_t generator[3] = {idum0, idum2, iy};
    int32_t table[RAN_NTAB];
    memcpy(table, iv, sizeof table);
    const auto scratch = std::make_unique<state>();
    std::string error;
    bool checksum = false;
    const bool ok = read_state(f, file_bytes, scratch.get(), &error, &checksum);
    const int64_t bytes = state_bytes(scratch->natoms, scratch->nres, scratch->nmol, scratch->nbnd,
                                      scratch->nang, scratch->ndih);
    const int64_t step =
        ok && file_bytes == bytes + (checksum ? STATE_TRAILER_BYTES : 0) ? scratch->step : -1;
    idum0 = generator[0];
    idum2 = generator[1];
    iy = generator[2];
    memcpy(iv, table, sizeof table);
    for (void *records : {static_cast<void *>(scratch->mol), static_cast<void *>(scratch->res),
                          static_cast<void *>(scratch->atoms), static_cast<void *>(scratch->bnd),
                          static_cast<void *>(scratch->ang), static_cast<void *>(scratch->dih)})
        free(records);
    free_averages(scratch.get());
    return step;
}

} // namespace

int64_t whole_state_file_step(const char *filename) {
    // Only a regular file holds a state, and opening a FIFO would wait for a writer for ever.
    struct stat st;
    if (stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    FILE *f = fopen(filename, "rb");
    if (!f) return -1;
    // A continuation loads the file it chooses: one that the reader refuses (a checksum that
    // does not match, a damaged value) would leave no way on.
    const int64_t step = fstat(fileno(f), &st) == 0 ? single_state_step(f, st.st_size) : -1;
    fclose(f);
    return step;
}

void check_state_file_system(const char *filename, const state *s) {
    FILE *f = fopen(filename, "rb");
    if (!f) return; // appending creates it
    struct stat st;
    const bool empty = fstat(fileno(f), &st) == 0 && st.st_size == 0;
    int32_t c[12];
    const bool ok = empty || read_state_counts(f, c);
    fclose(f);
    if (empty) return;
    if (!ok)
        fatal("error: %s is not a state file; a continued run would append states to it; move "
              "it away, or start a new run with the argument \"new\"\n",
              filename);
    const int32_t mine[6] = {s->natoms, s->nres, s->nmol, s->nbnd, s->nang, s->ndih};
    for (int k = 0; k < 6; k++)
        if (c[k] != mine[k])
            fatal("error: %s holds states of another system (%d atoms, %d residues, %d "
                  "molecules; this run has %d, %d, %d); move it away, or start a new run with "
                  "the argument \"new\"\n",
                  filename, c[0], c[1], c[2], s->natoms, s->nres, s->nmol);
}

output_cut plan_state_file_cut(const char *filename, int64_t step) {
    output_cut cut{filename, -1, ""};
    FILE *f = fopen(filename, "rb");
    if (!f) return cut;
    struct stat st;
    int32_t c[12];
    if (fstat(fileno(f), &st) != 0 || st.st_size == 0 || !read_state_counts(f, c)) {
        fclose(f);
        return cut;
    }
    const int64_t size = st.st_size, bytes = state_bytes(c[0], c[1], c[2], c[3], c[4], c[5]);
    // Every state is appended after the one before it, so the steps rise through the file: a
    // step out of that order is a damaged step field, and cutting at it would drop the kept
    // states after it. The states beyond the saved step are read on for that reason only; where
    // they stop being whole states, the rest is dropped unread.
    int64_t p = 0, previous_at = -1, previous_step = 0;
    std::string problem;
    char what[300];
    while (p < size) {
        const bool kept = cut.length < 0;
        char magic[16];
        int64_t s_step = 0;
        const bool header = fseeko(f, p, SEEK_SET) == 0 && get_bytes(f, magic, 16) &&
                            memcmp(magic, STATE_MAGIC, 16) == 0;
        if (!header && p > 0 && fseeko(f, p, SEEK_SET) == 0 && is_torn_header(f, size - p)) {
            // A state cut short by a crash while it was appended, as below.
            if (kept) cut.length = p;
            break;
        }
        if (!header) {
            if (kept) problem = "the bytes at " + std::to_string(p) + " do not start a state";
            break;
        }
        if (size - p < bytes) {
            // A state cut short by a crash while it was appended.
            if (kept) cut.length = p;
            break;
        }
        int32_t counts[12];
        if (fseeko(f, p, SEEK_SET) != 0 || !read_state_counts(f, counts, &s_step)) {
            if (kept) problem = "the state at byte " + std::to_string(p) + " has a damaged header";
            break;
        }
        if (s_step < 0 || (previous_at >= 0 && s_step <= previous_step)) {
            if (s_step < 0)
                snprintf(what, sizeof what, "the state at byte %lld holds the negative step %lld",
                         static_cast<long long>(p), static_cast<long long>(s_step));
            else
                snprintf(what, sizeof what,
                         "the states at bytes %lld and %lld hold the steps %lld and %lld, out of "
                         "order: a step field is damaged",
                         static_cast<long long>(previous_at), static_cast<long long>(p),
                         static_cast<long long>(previous_step), static_cast<long long>(s_step));
            problem = what;
            break;
        }
        uint64_t sum = 0;
        const trailer kind = state_trailer(f, p, bytes, size, &sum);
        if (kind == trailer::cut) { // its checksum was being written
            if (kept) cut.length = p;
            break;
        }
        if (kind == trailer::damaged) {
            if (kept)
                problem = "the state at byte " + std::to_string(p) +
                          " is followed by neither a further state nor the checksum of earlier "
                          "versions";
            break;
        }
        if (kept && s_step > step) cut.length = p;
        if (cut.length < 0 && kind == trailer::checksum && !checksum_matches(f, p, bytes, sum)) {
            snprintf(what, sizeof what,
                     "the checksum of the state at byte %lld (step %lld), which would be kept, "
                     "does not match",
                     static_cast<long long>(p), static_cast<long long>(s_step));
            problem = what;
            break;
        }
        previous_at = p;
        previous_step = s_step;
        p += bytes + (kind == trailer::checksum ? STATE_TRAILER_BYTES : 0);
    }
    fclose(f);
    if (!problem.empty()) refuse_continued_output(filename, problem);
    if (cut.length >= 0) {
        char note[300];
        snprintf(note, sizeof note, "truncated %s after step %.0f\n", filename,
                 static_cast<double>(step));
        cut.note = note;
    }
    return cut;
}
