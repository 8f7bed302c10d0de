/*
 * Computes two membrane properties from a trajectory: the xy box area per frame, and the diffusion
 * coefficient of molecule centres. calc_area reads all frames before it writes anything.
 * calc_diffusion_graph first stores each molecule's centre (calc_mol_cm) and every frame's half
 * box. It then unfolds the centres frame by frame so that jumps across the box vanish. Only then
 * does it average squared displacements over time lags, using the interval from frame_interval.
 */
#include "analysis/membrane_area.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/xyz_read.h"

namespace {

// The frame interval in ns, from the stored steps and times of the frames; refuses uneven
// spacing.
double frame_interval(state *s, const std::vector<int64_t> &step, const std::vector<double> &time,
                      const char *trajectory, const char *cmd) {
    const size_t N = step.size();
    // Needs at least two frames, which calc_diffusion_graph checks first. Every gap must equal the
    // first, and a first gap of zero or less is refused.
    const int64_t dstep = step[1] - step[0];
    for (size_t f = 1; f < N; f++)
        if (step[f] - step[f - 1] != dstep || dstep <= 0)
            fatal_stdout("%s: the frames of %s are not evenly spaced in steps (frames %zu and "
                         "%zu are %lld steps apart, frames 0 and 1 %lld)\n",
                         cmd, trajectory, f - 1, f, static_cast<long long>(step[f] - step[f - 1]),
                         static_cast<long long>(dstep));
    // When the stored times do not advance, the interval falls back on the step gap times s->dt,
    // divided by 1000 as the stored times are.
    if (time[N - 1] == time[0]) return static_cast<double>(dstep) * s->dt / 1000.0;
    const double dt = (time[N - 1] - time[0]) / static_cast<double>(N - 1);
    // Each gap may differ from the mean by at most 1e-6 of it. The negated test also refuses NaN
    // times.
    for (size_t f = 1; f < N; f++)
        if (!(std::fabs(time[f] - time[f - 1] - dt) <= 1e-6 * std::fabs(dt)))
            fatal_stdout("%s: the frames of %s are not evenly spaced in time (frames %zu and "
                         "%zu are %g ps apart, %g ps on average)\n",
                         cmd, trajectory, f - 1, f, time[f] - time[f - 1], dt);
    if (!(dt > 0)) fatal_stdout("%s: the stored time of %s runs backwards\n", cmd, trajectory);
    return dt / 1000.0;
}

} // namespace

void calc_mol_cm(mol *m) {
    // A TIP3P molecule's centre is its first atom's position, not a mass-weighted mean.
    if (m->type == TIP3P) {
        for (int k = 0; k < 3; k++)
            m->com[k] = m->atoms[0].x[k];
        return;
    }
    double sum[3] = {0.0, 0.0, 0.0}, M = 0.0;
    for (int32_t i = 0; i < m->numatoms; i++) {
        const atom *a = &m->atoms[i];
        for (int k = 0; k < 3; k++)
            sum[k] += a->mass * a->x[k];
        M += a->mass;
    }
    for (int k = 0; k < 3; k++)
        m->com[k] = sum[k] / M;
}

void unfold_pbc_position(const double *r, double *p, const double *h) {
    for (int k = 0; k < 3; k++) {
        // A half box length that is not positive and finite is taken as no periodicity in that
        // direction.
        if (!(h[k] > 0) || !std::isfinite(h[k])) continue;
        // Shifts by whole box lengths (2 h) until p lies within h of r. Example: h = 10, r = 0, p
        // = 27 gives 7.
        while (p[k] - r[k] > h[k])
            p[k] -= 2.0 * h[k];
        while (p[k] - r[k] < -h[k])
            p[k] += 2.0 * h[k];
    }
}

void unfold_pbc_dx(const double *h, double *d) {
    const double zero[3] = {0.0, 0.0, 0.0};
    unfold_pbc_position(zero, d, h);
}

int calc_area(state *s, const char *trajectory, const char *output, int nlipids) {
    const char *cmd = "area";
    if (nlipids < 1)
        fatal_stdout("%s: the number of lipids must be 1 or more, not %d\n", cmd, nlipids);
    xyz_traj *t = load_xyz(trajectory, s);
    // Every frame is read before the table is made: a frame without a periodic box (whose area
    // would be 0) ends the command with no table cut short behind.
    std::vector<std::pair<double, double>> rows;
    for (int64_t f = 0; f < t->nframes; f++) {
        load_x(s, t, f);
        if (!(s->half_box[0] > 0) || !(s->half_box[1] > 0))
            fatal_stdout("%s: frame %lld of %s holds no periodic box (half box lengths %g and "
                         "%g A in x and y): the area of a membrane needs one\n",
                         cmd, static_cast<long long>(f), trajectory, s->half_box[0],
                         s->half_box[1]);
        // Example: half lengths of 30 and 30 A give A = 3600, and with 72 lipids the last column
        // is 2 * 3600 / 72 = 100.
        rows.emplace_back(static_cast<double>(s->step), 4.0 * s->half_box[0] * s->half_box[1]);
    }
    FILE *out = create_table(output, "w", t, cmd);
    fputs("   mcstep                A          A/lipid \n", out);
    for (const auto &[step, A] : rows)
        fprintf(out, "%14.5f %15.8f %15.8f\n", step, A, 2.0 * A / nlipids);
    close_table(out, output, cmd);
    return 0;
}

int calc_diffusion_graph(state *s, const char *trajectory, const char *output) {
    const char *cmd = "diffusion";
    xyz_traj *t = load_xyz(trajectory, s);
    check_frame_count(t->nframes, 2, t, cmd, "a displacement");
    check_not_same_file(trajectory, output, cmd);
    const int64_t N = t->nframes;
    const size_t M = static_cast<size_t>(s->nmol);
    std::vector<double> centre(static_cast<size_t>(N) * M * 3), box(static_cast<size_t>(N) * 3);
    std::vector<int64_t> step(static_cast<size_t>(N));
    std::vector<double> time(static_cast<size_t>(N));
    auto at = [&](int64_t f, size_t m) { return &centre[(static_cast<size_t>(f) * M + m) * 3]; };
    for (int64_t f = 0; f < N; f++) {
        load_x(s, t, f);
        step[f] = s->step;
        time[f] = s->time;
        for (int k = 0; k < 3; k++)
            box[3 * f + k] = s->half_box[k];
        for (size_t m = 0; m < M; m++) {
            calc_mol_cm(&s->mol[m]);
            for (int k = 0; k < 3; k++)
                at(f, m)[k] = s->mol[m].com[k];
        }
    }
    const double dt = frame_interval(s, step, time, trajectory, cmd);
    FILE *out = create_table(output, "w", t, cmd);
    fprintf(out, "%12s%15s%15s%15s%15s%22s%15s\n", "frame", "t[ns]", "frame_dt", "dt[ns]", "numav",
            "D [1e-5 cm^2/sec]", "sigD");
    printf("here1 %d %d\n", static_cast<int>(N), static_cast<int>(M));
    for (int64_t f = 1; f < N; f++)
        for (size_t m = 0; m < M; m++)
            unfold_pbc_position(at(f - 1, m), at(f, m), &box[3 * f]);
    // The first tenth of the frames is never a time origin. Example: N = 50 gives t0 = 5 and lags
    // 1 to 44.
    const int64_t t0 = static_cast<int64_t>(0.1 * static_cast<double>(N));
    for (int64_t k = 1; k < N - t0; k++) {
        double n = 0.0, s2 = 0.0, s4 = 0.0;
        for (int64_t o = t0; o + k < N; o++)
            for (size_t m = 0; m < M; m++) {
                const double *a = at(o, m), *b = at(o + k, m);
                const double d2 = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                                  (b[2] - a[2]) * (b[2] - a[2]);
                n += 1;
                s2 += d2;
                s4 += d2 * d2;
            }
        // From MSD = 6 D t. With positions in A and times in ns, A^2/ns is 1e-7 cm^2/s, so the
        // factor 100 gives D in units of 1e-5 cm^2/s.
        const double norm = 6.0 * static_cast<double>(k) * dt * 100.0;
        const double msd = s2 / n;
        fprintf(out, "%12.0f% 15.4f% 15.0f% 15.4f% 15.0f% 22.4f% 15.4f\n", static_cast<double>(N),
                static_cast<double>(N) * dt, static_cast<double>(k), static_cast<double>(k) * dt, n,
                msd / norm, std::sqrt(std::fabs(s4 / n - msd * msd)) / norm);
        fflush(out);
    }
    close_table(out, output, cmd);
    return 0;
}
