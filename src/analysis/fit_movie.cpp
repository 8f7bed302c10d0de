/*
 * Writes PDB movies of a trajectory, with each frame first transformed in one of three ways.
 * fit_movie passes each kept frame through calc_rmsd against x0, which copy_positions_to_x0
 * refreshes after every write, so each frame is taken relative to the one written just before it.
 * fit_movie_membrane moves every frame so that the selected atoms have a mean x and y of zero.
 * fit_movie_phase shifts each frame along z so that the molecules of one name, taken as the images
 * nearest the first of them, have a mean centre height of zero; it then rewraps the box and writes
 * every frame to an xyz file, and every stride-th frame to the movie.
 */
#include "analysis/fit_movie.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/analysis_tables.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "control/superpose.h"
#include "control/vecmath.h"
#include "control/writers.h"
#include "control/xyz.h"

namespace {

// The PDB movie of a fitting command, refusing a name that leads to the trajectory read.
FILE *create_movie(const char *name, const char *trajectory, const char *command) {
    // Checked before fopen with "w", which would otherwise truncate the trajectory.
    check_not_same_file(trajectory, name, command);
    FILE *f = fopen(name, "w");
    if (!f) fatal_stdout("could not create file %s\n", name);
    return f;
}

void copy_positions_to_x0(state *s) {
    for (int32_t i = 0; i < s->natoms; i++)
        copy_vector(s->atoms[i].x, s->atoms[i].x0);
}

// Centre of a molecule for "fit_movie_phase": a water's oxygen (its first atom), else the
// mass-weighted mean of its atoms.
void molecule_centre(const mol *m, double *c) {
    // A water's centre is its first atom's position; no masses are read.
    if (m->type == TIP3P) {
        copy_vector(m->atoms[0].x, c);
        return;
    }
    // Mass-weighted mean: atoms of mass 1 and 3 at x = 0 and 4 give a centre of 3.
    double total = 0.0;
    zero_vector(c);
    for (int32_t j = 0; j < m->numatoms; j++) {
        const atom &a = m->atoms[j];
        for (int k = 0; k < 3; k++)
            c[k] += a.mass * a.x[k];
        total += a.mass;
    }
    for (int k = 0; k < 3; k++)
        c[k] /= total;
}

// x moved by whole box lengths 2h until it lies within h of the reference c0: the image of x
// nearest c0 (a coordinate exactly h above c0 stays, one exactly h below too).
double nearest_image(double x, double c0, double h) {
    // With h = 5 and c0 = 0, x = 12 gives d = 12, ceil(7/10) = 1, and returns 2. x = -16 gives
    // ceil(11/10) = 2 and returns 4. A d of exactly 5 or -5 returns x unchanged.
    const double d = x - c0;
    if (d > h) return x - 2.0 * h * std::ceil((d - h) / (2.0 * h));
    if (d < -h) return x + 2.0 * h * std::ceil((-d - h) / (2.0 * h));
    return x;
}

} // namespace

int fit_movie(state *s, const char *trajectory, const char *selection, int32_t stride,
              const char *movie, residue_range range) {
    const char *cmd = "fit_movie";
    check_frame_stride(stride, cmd);
    select_fit_atoms(s, is_backbone_word(selection), range, cmd);
    xyz_traj *t = nullptr;
    // m is the number of frames kept at this stride; t holds only those, indexed 0 to m - 1 below.
    const int64_t m = load_xyz_selection(trajectory, s, &t, 0, stride);
    if (m < 1)
        fatal_stdout("%s: %s holds fewer frames than the stride %d: no frame to write\n", cmd,
                     trajectory, stride);
    FILE *f = create_movie(movie, trajectory, cmd);
    // The first kept frame is written as it stands and becomes the first reference.
    load_x(s, t, 0);
    pdbsave_movie_append(s, f, 0, movie);
    copy_positions_to_x0(s);
    for (int64_t k = 1; k < m; k++) {
        load_x(s, t, k);
        // x0 holds the frame written just before, so consecutive frames are compared, not each
        // frame with the first.
        calc_rmsd(s->atoms, s->natoms, 1);
        pdbsave_movie_append(s, f, static_cast<int>(k), movie);
        copy_positions_to_x0(s);
    }
    close_table(f, movie, cmd);
    free_xyz(t);
    return 0;
}

int fit_movie_membrane(state *s, const char *trajectory, const char *selection, int32_t stride,
                       const char *movie, residue_range range) {
    const char *cmd = "fit_movie_membrane";
    check_frame_stride(stride, cmd);
    // n is the number of selected atoms; the mean is taken over them, but the shift moves every
    // atom.
    const int32_t n = select_fit_atoms(s, is_backbone_word(selection), range, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    FILE *f = create_movie(movie, trajectory, cmd);
    // k numbers the written models 0, 1, 2, ... while frame advances by stride.
    int k = 0;
    for (int64_t frame = 0; frame < t->nframes; frame += stride) {
        load_x(s, t, frame);
        double mx = 0.0, my = 0.0;
        for (int32_t i = 0; i < s->natoms; i++)
            if (s->atoms[i].selected == 1) {
                mx += s->atoms[i].x[0];
                my += s->atoms[i].x[1];
            }
        mx /= n;
        my /= n;
        for (int32_t i = 0; i < s->natoms; i++) {
            s->atoms[i].x[0] -= mx;
            s->atoms[i].x[1] -= my;
        }
        pdbsave_movie_append(s, f, k++, movie);
    }
    close_table(f, movie, cmd);
    return 0;
}

int fit_movie_phase(state *s, const char *trajectory, const char *molname, const char *movie,
                    const char *output, int32_t stride) {
    const char *cmd = "fit_movie_phase";
    check_frame_stride(stride, cmd);
    // The loop stops at the first molecule with the name; its centre becomes each frame's
    // reference.
    int32_t first = -1;
    for (int32_t i = 0; i < s->nmol && first < 0; i++)
        if (strcmp(s->mol[i].name, molname) == 0) first = i;
    if (first < 0)
        refuse_argument(cmd,
                        "no molecule of the system is named %s (the names are those of "
                        "the structure file, e.g. the residue name of a single-residue molecule)",
                        molname);
    check_not_same_file(trajectory, output, cmd);
    check_not_same_file(movie, output, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    file_xyz_init(&s->file_movie_xyz, output, s);
    FILE *f = create_movie(movie, trajectory, cmd);
    for (int64_t frame = 0; frame < t->nframes; frame++) {
        load_x(s, t, frame);
        // nearest_image divides by the box length, so each frame must have a positive half box on
        // all three axes.
        for (int k = 0; k < 3; k++)
            if (!(s->half_box[k] > 0.0))
                fatal_stdout("%s: frame %lld of %s has no periodic box (half box length %g on "
                             "axis %c): the images of the molecules are not defined\n",
                             cmd, static_cast<long long>(frame), trajectory, s->half_box[k],
                             "xyz"[k]);
        double c0[3];
        molecule_centre(&s->mol[first], c0);
        double zsum = 0.0;
        int32_t count = 0;
        // The scan starts at first, since no molecule before it has the name. The first molecule
        // itself lies at distance zero from c0 and keeps its centre.
        for (int32_t i = first; i < s->nmol; i++) {
            mol *m = &s->mol[i];
            if (strcmp(m->name, molname) != 0) continue;
            molecule_centre(m, m->com);
            for (int k = 0; k < 3; k++)
                m->com[k] = nearest_image(m->com[k], c0[k], s->half_box[k]);
            zsum += m->com[2];
            count++;
        }
        // count is at least 1, because the first molecule always matches; a NaN position makes the
        // shift non-finite.
        const double shift = zsum / count;
        if (!std::isfinite(shift))
            fatal_stdout("%s: frame %lld of %s holds positions that are not numbers\n", cmd,
                         static_cast<long long>(frame), trajectory);
        // Only z moves; x and y keep their positions until the wrap.
        for (int32_t i = 0; i < s->natoms; i++)
            s->atoms[i].x[2] -= shift;
        // The box is centred on z = 0 for the wrap, so the molecules of the name end up around the
        // middle of the box height.
        s->box_center[2] = 0.0;
        wrap_system_pbc(s, s->half_box, s->box_center);
        write_xyz(s, s->file_movie_xyz, output);
        // Every frame goes to the xyz file, but only frames that are multiples of stride go to the
        // movie, numbered by their frame index.
        if (frame % stride == 0) pdbsave_movie_append(s, f, static_cast<int>(frame), movie);
    }
    close_table(f, movie, cmd);
    close_table(s->file_movie_xyz, output, cmd);
    // Cleared so that the state holds no pointer to the closed stream.
    s->file_movie_xyz = nullptr;
    return 0;
}
