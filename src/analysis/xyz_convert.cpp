/*
 * Converts between trajectories and PDB movies, and thins trajectories, checking every input
 * against the built system before it creates an output. reduce_xyz_10 validates the frames it will
 * copy in a first pass and copies them in a second. convert_pdb_to_xyz reads the movie twice: once
 * in check_pdb_movie to match every model, and once to rebuild and write each model.
 * calc_PDB_movie loads and checks the whole trajectory through load_xyz, then writes one model per
 * chosen frame.
 */
#include "analysis/xyz_convert.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/pdb_models.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "control/writers.h"
#include "control/xyz.h"
#include "model/match.h"
#include "model/pdb.h"

void reduce_xyz_10(const char *input, const char *output, const state *s) {
    printf("in reduce_xyz_10\n");
    const char *who = "generate_xyz_remc";
    unsigned char header[XYZ_HEADER_BYTES];
    int64_t size;
    // need_frame is false, so a header-only input passes here and only draws the warning below.
    FILE *in = open_xyz_checked(input, s, who, &size, header, false);
    check_not_same_file(input, output, "reduce_xyz_10");
    std::vector<unsigned char> frame(static_cast<size_t>(xyz_frame_bytes(s->natoms)));
    // The frames to copy are checked before the output is created: a damaged one leaves no
    // thinned trajectory cut short behind.
    const int64_t F = static_cast<int64_t>(frame.size());
    if ((size - XYZ_HEADER_BYTES) / F < 1)
        warn_no_frame("reduce_xyz_10", input, s, "the output holds the header alone");
    // Checks only the frames that will be copied: with 25 whole frames these are frames 0, 10 and
    // 20.
    for (int64_t i = 0; i < (size - XYZ_HEADER_BYTES) / F; i += 10) {
        if (fseeko(in, static_cast<off_t>(XYZ_HEADER_BYTES + i * F), SEEK_SET) != 0)
            fatal("%s: could not read frame %lld of %s\n", who, static_cast<long long>(i), input);
        read_checked_frame(in, frame.data(), s->natoms, i, input, who);
    }
    // Goes back to the first frame for the copy pass, which reads every frame in turn and writes
    // one in ten.
    if (fseeko(in, XYZ_HEADER_BYTES, SEEK_SET) != 0)
        fatal("%s: could not read %s: %s\n", who, input, strerror(errno));
    FILE *out = fopen(output, "wb");
    if (!out) fatal("%s: Could not create file: %s \n", who, output);
    bool ok = fwrite(header, 1, XYZ_HEADER_BYTES, out) == XYZ_HEADER_BYTES;
    // The loop ends at the first short read, so a trailing partial frame is dropped; ok also stops
    // it after a failed write.
    for (int64_t i = 0; ok && fread(frame.data(), 1, frame.size(), in) == frame.size(); i++) {
        printf("reading frame %lld\n", static_cast<long long>(i));
        if (i % 10 == 0) ok = fwrite(frame.data(), 1, frame.size(), out) == frame.size();
    }
    if (ferror(in)) fatal("%s: could not read %s: %s\n", who, input, strerror(errno));
    fclose(in);
    // fclose is checked because buffered bytes are written there, and that write can fail.
    if (!ok || fclose(out) != 0)
        fatal("%s: could not write %s: %s\n", who, output, strerror(errno));
}

namespace {

// Reads every model of the movie and checks it against the system before the trajectory is
// created: a model must hold the system's atoms and no other (each found by its name in its
// residue), or its frame would hold positions made up from database defaults, or would put the
// positions of another system onto this one. A file without any model is no PDB movie.
void check_pdb_movie(state *s, const char *pdb_name) {
    const char *cmd = "convert_pdb_xyz";
    FILE *f = fopen(pdb_name, "r");
    if (!f) fatal_stdout("Could not open file: %s \n", pdb_name);
    pdb p{};
    int64_t line_no = 0, models = 0;
    while (!feof(f)) {
        if (read_pdb_model(f, &p, pdb_name, &line_no)) {
            const int64_t held = pdb_model_atoms(&p);
            // The loop below treats an atom left with selected 1 after the match as found.
            // Counting these finds the atoms the model lacks, and the atom count held is compared
            // afterwards to catch extra atoms.
            match_pdb_xyz(s, &p);
            int32_t found = 0;
            const atom *missing = nullptr;
            for (int32_t i = 0; i < s->natoms; i++) {
                if (s->atoms[i].selected == 1)
                    found++;
                else if (!missing)
                    missing = &s->atoms[i];
            }
            if (missing)
                fatal_stdout("%s: model %lld of %s (read up to line %lld) lacks %d of the %d "
                             "atoms of the system, the first %s of residue %s %d: it is not a "
                             "movie of this system\n",
                             cmd, static_cast<long long>(models), pdb_name,
                             static_cast<long long>(line_no), s->natoms - found, s->natoms,
                             missing->name, missing->res->name, missing->res->number);
            if (held != s->natoms)
                fatal_stdout("%s: model %lld of %s (read up to line %lld) holds %lld atoms, the "
                             "system %d: it is not a movie of this system\n",
                             cmd, static_cast<long long>(models), pdb_name,
                             static_cast<long long>(line_no), static_cast<long long>(held),
                             s->natoms);
            models++;
        }
        // The model is freed on every pass, including a pass that read no model.
        pdb_free(&p);
    }
    fclose(f);
    if (models == 0)
        fatal_stdout("%s: %s holds no model (no ATOM record): it is not a PDB movie\n", cmd,
                     pdb_name);
}

} // namespace

void convert_pdb_to_xyz(const char *pdb_name, const char *xyz_name, state *s) {
    s->time_stepping = 0;
    check_not_same_file(pdb_name, xyz_name, "convert_pdb_xyz");
    refuse_directory(pdb_name, "convert_pdb_xyz", "a PDB movie");
    // The movie is read and checked first, so that a missing, foreign or empty one leaves no
    // trajectory behind.
    check_pdb_movie(s, pdb_name);
    FILE *f = fopen(pdb_name, "r");
    if (!f) fatal_stdout("Could not open file: %s \n", pdb_name);
    file_xyz_init(&s->file_movie_xyz, xyz_name, s);
    pdb p{};
    int64_t line_no = 0;
    while (!feof(f)) {
        if (read_pdb_model(f, &p, pdb_name, &line_no)) {
            rebuild_pdb_model(s, &p);
            const double edges[3] = {p.a, p.b, p.c};
            double c[3] = {0, 0, 0};
            for (int32_t i = 0; i < s->natoms; i++)
                for (int k = 0; k < 3; k++)
                    c[k] += s->atoms[i].x[k];
            // The half-edges are taken as absolute values. Edges 10, 20, 30 give half box 5, 10,
            // 15 and V = 8 * 5 * 10 * 15 = 6000. The centre is the mean atom position, not the
            // midpoint of the box.
            for (int k = 0; k < 3; k++) {
                s->half_box[k] = std::fabs(edges[k] / 2);
                s->box_center[k] = c[k] / s->natoms;
            }
            s->V = 8 * s->half_box[0] * s->half_box[1] * s->half_box[2];
            write_xyz(s, s->file_movie_xyz, xyz_name);
        }
        pdb_free(&p);
    }
    fclose(f);
}

void calc_PDB_movie(state *s, const char *xyz_name, const char *pdb_name, int stride) {
    // The stride is checked before the trajectory is loaded, so a bad stride fails before any file
    // is read.
    check_frame_stride(stride, "pdbmovie");
    // need_frame is false, so an empty trajectory is accepted and gives an empty movie with a
    // warning.
    xyz_traj *t = load_xyz(xyz_name, s, false);
    check_not_same_file(xyz_name, pdb_name, "pdbmovie");
    s->file_movie_pdb = fopen(pdb_name, "w");
    if (!s->file_movie_pdb) fatal("print_movie_init: Could not create file: %s \n", pdb_name);
    if (t->nframes == 0) warn_no_frame("pdbmovie", xyz_name, s, "the PDB movie is left empty");
    int model = 0;
    // Model numbers count the written models, not the frames: stride 5 writes frames 0, 5 and 10
    // as models 0, 1 and 2.
    for (int64_t f = 0; f < t->nframes; f += stride) {
        load_x(s, t, f);
        pdbsave_movie_append(s, s->file_movie_pdb, model++, pdb_name);
    }
}
