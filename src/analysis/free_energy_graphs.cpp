/*
 * Builds one series of samples per command from the frames of an xyz trajectory and hands it to
 * the table writers of free_energy.h. Each command checks its bins, stride and output names before
 * the frame loop. It then loads each chosen frame into the state with load_x and derives one or
 * two values from the current positions. Only after the loop does it read the temperature, so the
 * tables use the value stored with the last frame. The two-dimensional commands hold their samples
 * in series2D, which frees its arrays when the command returns.
 */
#include "analysis/free_energy_graphs.h"

#include <cmath>
#include <cstdio>

#include "analysis/analysis_tables.h"
#include "analysis/depth_tilt.h"
#include "analysis/free_energy.h"
#include "analysis/histogram.h"
#include "analysis/selections.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "control/memory.h"

namespace {

// Degrees per radian, 180 / pi, to turn the tilt angle into degrees.
constexpr double DEG = 57.29577951308232;

// The temperature of the tables: the one stored with the last frame read.
double table_temperature(const state *s, const char *command) {
    // Written as a negated comparison so that a NaN temperature is refused as well, since every
    // comparison with NaN is false.
    if (!(s->T > 0.0) || !std::isfinite(s->T))
        fatal_stdout("%s: the trajectory stores the temperature %g K with its last frame; free "
                     "energies need a positive temperature\n",
                     command, s->T);
    return s->T;
}

// The command builds one series; a larger count would make the table writer read past it.
void check_one_series(int32_t nseries, const char *command) {
    // calc_spread_hist_and_DG reads nseries entries from the array it gets, and here that array is
    // one local series.
    if (nseries != 1)
        refuse_argument(command, "SERIES must be 1 (the command builds one series), not %d",
                        nseries);
}

template <class T> T *alloc_samples(int64_t n) {
    // A count of zero or below allocates no elements.
    return zalloc<T>(static_cast<size_t>(n > 0 ? n : 0), "out of mem\n", fail_to::out);
}

// Frames first, first + stride, ... below the frame count.
int64_t sample_count(const xyz_traj *t, int32_t first, int32_t stride, const char *command) {
    // first is checked against the trajectory before the subtraction.
    check_first_frame(first, t, command);
    // Integer division rounds down: 10 frames, first 2 and stride 3 give (10 - 2) / 3 = 2 samples,
    // frames 2 and 5.
    return (t->nframes - first) / stride;
}

// Owns the three arrays of one two-dimensional series; copying is deleted so that the destructor
// frees each array once.
struct series2D {
    dg_series2D s{};
    explicit series2D(int64_t n) {
        s.x = alloc_samples<double>(n);
        s.y = alloc_samples<double>(n);
        s.step = alloc_samples<double>(n);
        // The 64-bit count is narrowed to the int32 field of dg_series2D.
        s.n = static_cast<int32_t>(n);
    }
    ~series2D() {
        free(s.x);
        free(s.y);
        free(s.step);
    }
    series2D(const series2D &) = delete;
    series2D &operator=(const series2D &) = delete;
};

} // namespace

int calc_rmsd_free_energy_graph(state *s, const char *trajectory, const char *reference,
                                const char *selection, double min, double max, double width,
                                const char *table, residue_range range) {
    const char *cmd = "rmsdDG";
    // The bins are checked before the trajectory is read, so a bad range stops the command before
    // any loading.
    count_bins(min, max, width, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(trajectory, table, cmd);
    check_not_same_file(reference, table, cmd);
    // Only whether the selection is the backbone word reaches set_rmsd_reference, together with
    // the residue range.
    set_rmsd_reference(s, reference, is_backbone_word(selection), range, cmd);
    dg_series series = {};
    series.samples = alloc_samples<dg_sample>(t->nframes);
    series.n = static_cast<int32_t>(t->nframes);
    for (int64_t f = 0; f < t->nframes; f++) {
        load_x(s, t, f);
        // Each sample pairs the RMSD with the frame's potential energy and step; the energy feeds
        // the dE and sigE columns.
        series.samples[f] = {frame_rmsd(s, 0, cmd), s->Epot, s->step};
    }
    // table_temperature is evaluated after the loop, so s->T is that of the last frame loaded.
    calc_spread_hist_and_DG_singletraj(&series, min, max, width, table, table_temperature(s, cmd));
    free(series.samples);
    return 0;
}

int calc_rmsd_free_energy_graph2D(state *s, const char *trajectory, const char *reference,
                                  const char *selection, int32_t stride, int32_t first, double xmin,
                                  double xmax, double dx, double ymin, double ymax, double dy,
                                  const char *table, residue_range range) {
    const char *cmd = "rmsdDG2";
    check_frame_stride(stride, cmd);
    count_bins(xmin, xmax, dx, cmd);
    count_bins(ymin, ymax, dy, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(trajectory, table, cmd);
    check_not_same_file(reference, table, cmd);
    const int64_t n = sample_count(t, first, stride, cmd);
    set_rmsd_reference(s, reference, is_backbone_word(selection), range, cmd);
    series2D series(n);
    for (int64_t j = 0; j < n; j++) {
        // Frame of sample j: first 2 and stride 3 read frames 2, 5, 8, ...
        load_x(s, t, first + j * stride);
        series.s.x[j] = frame_rmsd(s, 0, cmd);
        // Rg is taken over every atom, not over the fit selection.
        series.s.y[j] = calc_Rg(s->atoms, s->natoms);
        series.s.step[j] = static_cast<double>(s->step);
    }
    calc_spread_hist2D_and_DG2(&series.s, 1, xmin, xmax, dx, ymin, ymax, dy, table,
                               table_temperature(s, cmd), "RMSD", "Rg");
    // The state must not keep a trajectory that is gone.
    free_xyz(t);
    s->traj = nullptr;
    s->num_frames = 0;
    return 0;
}

int calc_z_free_energy_graph(state *s, const char *trajectory, int32_t nseries, double min,
                             double max, double width) {
    const char *cmd = "zDG";
    check_one_series(nseries, cmd);
    count_bins(min, max, width, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    // The two output names are fixed, so each is checked against the trajectory to keep the input
    // from being overwritten.
    for (const char *out : {"zsigma.dat", "zDG.dat"})
        check_not_same_file(trajectory, out, cmd);
    dg_series series = {};
    series.samples = alloc_samples<dg_sample>(t->nframes);
    series.n = static_cast<int32_t>(t->nframes);
    for (int64_t f = 0; f < t->nframes; f++) {
        load_x(s, t, f);
        double z = 0.0;
        for (int32_t i = 0; i < s->natoms; i++)
            z += s->atoms[i].x[2];
        // Unweighted mean z of all atoms, paired with the total energy rather than Epot.
        series.samples[f] = {z / s->natoms, s->Etotal, s->step};
    }
    calc_spread_hist_and_DG(&series, 1, min, max, width, "zsigma.dat", "zDG.dat",
                            table_temperature(s, cmd));
    free(series.samples);
    return 0;
}

int calc_tilt_z_free_energy_graph(state *s, const char *trajectory, const char *selection,
                                  int32_t stride, int32_t first, int32_t nseries, double zmin,
                                  double zmax, double dz, double tmin, double tmax, double dt,
                                  residue_range range) {
    const char *cmd = "tilt_z_DG";
    const char *table = "tilt_z_DG2.dat";
    check_one_series(nseries, cmd);
    check_frame_stride(stride, cmd);
    count_bins(zmin, zmax, dz, cmd);
    count_bins(tmin, tmax, dt, cmd);
    // The selection is set before the trajectory is loaded; an empty one ends the process here.
    select_fit_atoms(s, is_backbone_word(selection), range, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(trajectory, table, cmd);
    printf("startframe = %d  numframes = %d   T = %f K\n", first, s->num_frames, s->T);
    const int64_t n = sample_count(t, first, stride, cmd);
    series2D series(n);
    for (int64_t j = 0; j < n; j++) {
        load_x(s, t, first + j * stride);
        // The axis is taken about the mean of all atoms, not of the selection.
        double m[3] = {0, 0, 0}, v[3];
        for (int32_t i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                m[k] += s->atoms[i].x[k];
        for (int k = 0; k < 3; k++)
            m[k] /= s->natoms;
        for (int32_t i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                s->atoms[i].x[k] -= m[k];
        get_long_axis(s->atoms, s->natoms, v);
        // x is the mean z taken before centring, while the atoms themselves now sit around the
        // origin.
        series.s.x[j] = m[2];
        // The tilt is multiplied by DEG, so it comes in radians and leaves in degrees.
        series.s.y[j] = get_axis_tilt(v) * DEG;
        series.s.step[j] = static_cast<double>(s->step);
    }
    calc_spread_hist2D_and_DG2(&series.s, 1, zmin, zmax, dz, tmin, tmax, dt, table,
                               table_temperature(s, cmd), "z", "tilt");
    return 0;
}
