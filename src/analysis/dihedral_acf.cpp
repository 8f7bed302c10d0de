/*
 * Samples backbone dihedrals along a trajectory and writes each series, its autocorrelation and
 * the mean of all autocorrelations. calc_backbone_dihedral_acf builds a list of dih_series, with
 * first_of_res marking each residue's slice of it. It reads every sampled frame once, converting
 * positions to internal coordinates and appending each listed atom's dihedral. It then walks the
 * residues, writing each series with write_dih_series and its autocorrelation with dih_acf, and
 * sums the autocorrelations. calc_dih_graph samples a single atom's dihedral on the trajectory
 * attached to the state.
 */
#include "analysis/dihedral_acf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/series.h"
#include "analysis/xyz_read.h"
#include "model/assembly.h"
#include "model/zmatrix.h"

namespace {

// Series are kept in radians; only written values are converted.
constexpr double RAD_TO_DEG = 180.0 / pi;
const char *CMD = "calc_backbone_dihedral_acf";

// Frames first, first + stride, ... up to last must lie in the trajectory; `who` names the
// caller in the message.
void check_frame_range(const xyz_traj *t, int first, int last, int stride, const char *trajectory,
                       const char *who) {
    check_frame_stride(stride, who);
    check_first_frame(first, t, who);
    // last must neither precede first nor pass the final frame: with 100 frames and first 10, last
    // 99 is accepted and last 100 ends the process.
    if (last < first || last >= t->nframes)
        fatal_stdout("%s: the last frame %d must lie from the first frame %d to the last frame "
                     "%lld of %s\n",
                     who, last, first, static_cast<long long>(t->nframes - 1), trajectory);
}

// The step distance of two sampled frames, from the frames 0 and stride (0 when the trajectory
// has no frame stride).
double sampled_step_distance(state *s, xyz_traj *t, int stride) {
    // With no second sampled frame the lag axis collapses to 0.
    if (stride >= t->nframes) return 0.0;
    // Frame stride is loaded, then frame 0, so frame 0 is left loaded. The distance is measured
    // from frame 0, not from frame first: steps 0, 500, 1000 with stride 2 give 1000.
    load_x(s, t, stride);
    const double later = static_cast<double>(s->step);
    load_x(s, t, 0);
    return later - static_cast<double>(s->step);
}

// The series file of atom a's dihedral, named after residue r: the step and the value in
// degrees per sampled frame.
void write_dih_series(const xyz_traj *t, const res *r, const atom *a,
                      const std::vector<double> &steps, const std::vector<double> &x) {
    char name[128];
    dih_file_name(name, sizeof name, false, r, a);
    FILE *f = create_table(name, "w", t, CMD);
    fputs("   mcstep                phi\n", f);
    for (size_t k = 0; k < x.size(); k++)
        fprintf(f, "%14.5f %15.8f\n", steps[k], x[k] * RAD_TO_DEG);
    close_table(f, name, CMD);
}

} // namespace

void dih_file_name(char *buf, size_t size, bool acf, const res *r, const atom *a) {
    snprintf(
        buf, size,
        acf ? "dih_acf_%-4s %c%4d___%-4s%-4s%-4s%-4s.dat" : "dih_(%-4s %c%4d)_%-4s%-4s%-4s%-4s.dat",
        r->name, r->mol->chain, r->number, a->name, a->ref1->name, a->ref2->name, a->ref3->name);
    // Example: chain 'A' and residue number 5 print "A   5" through "%c%4d", which becomes
    // "A___5".
    for (char *p = buf; *p; p++)
        if (*p == ' ') *p = '_';
}

std::vector<double> dih_acf(const dih_series &d, double dstep) {
    char name[128];
    dih_file_name(name, sizeof name, true, d.acf_res, d.a);
    FILE *f = create_table(name, "w", nullptr, CMD);
    fputs("   d_step                acf\n", f);
    double *acf = nullptr;
    int32_t nacf = 0;
    // calc_acf allocates the array and reports its length; it is copied into out and freed, so the
    // caller owns only the vector.
    calc_acf(d.x.data(), static_cast<int32_t>(d.x.size()), &acf, &nacf);
    std::vector<double> out(acf, acf + nacf);
    free(acf);
    for (int32_t h = 0; h < nacf; h++)
        fprintf(f, "%14.5f %15.8f\n", h * dstep, out[h]);
    close_table(f, name, CMD);
    return out;
}

int calc_backbone_dihedral_acf(state *s, const char *trajectory, int first, int last, int stride) {
    printf("calc_backbone_dihedral_acf\n");
    xyz_traj *t = load_xyz(trajectory, s);
    printf("total frames = %7d\n", static_cast<int>(t->nframes));
    check_frame_range(t, first, last, stride, trajectory, CMD);

    // The series in the order of the residues: phi of R, then psi of R (the "N" of the next
    // residue), each with the residue whose label its output lines print.
    std::vector<dih_series> series;
    // first_of_res[i] is where residue i's entries start in series, and first_of_res[i + 1] ends
    // them. A capped residue records its start before being skipped, so its slice is empty.
    // Example: three uncapped residues, each with "C" and "N", give entries 0 and 1 for residue 0,
    // 2 and 3 for residue 1, and first_of_res = 0, 2, 4, 4.
    std::vector<size_t> first_of_res(static_cast<size_t>(s->nres) + 1, 0);
    for (int32_t i = 0; i + 1 < s->nres; i++) {
        first_of_res[i] = series.size();
        res *r = &s->res[i], *next = &s->res[i + 1];
        if (strcmp(r->name, "ACE") == 0 || strncmp(r->name, "AME", 3) == 0) continue;
        // phi: both the series and the autocorrelation file are named after r.
        if (atom *c = get_atom_by_name_from_res(r, "C")) series.push_back({r, r, c, {}});
        // psi: the series file is named after the next residue, whose atom "N" it places; the
        // autocorrelation file is named after r.
        if (atom *n = get_atom_by_name_from_res(next, "N")) series.push_back({next, r, n, {}});
    }
    // The last residue gets no entries; it and the closing sentinel both take the full size.
    if (s->nres > 0) first_of_res[s->nres - 1] = first_of_res[s->nres] = series.size();

    // Example: first 10, last 100 and stride 20 give n = 5 frames, 10 to 90; last itself is
    // sampled only when last - first is a multiple of stride.
    const int32_t n = (last - first) / stride + 1;
    const double dstep = sampled_step_distance(s, t, stride);
    std::vector<double> steps;
    for (int32_t k = 0; k < n; k++) {
        load_x(s, t, first + static_cast<int64_t>(k) * stride);
        // The conversion refreshes the values each atom's theta points to, so the pushes below
        // read this frame's dihedrals.
        get_internals_from_cartesians_state(s);
        steps.push_back(static_cast<double>(s->step));
        for (dih_series &d : series)
            d.x.push_back(*d.a->theta);
    }

    std::vector<double> av;
    int32_t nav = 0, nacf = 0;
    for (int32_t i = 0; i + 1 < s->nres; i++) {
        char label[64] = "";
        get_res_string(&s->res[i], label);
        printf("(%s)\n", label);
        for (size_t j = first_of_res[i]; j < first_of_res[i + 1]; j++) {
            const dih_series &d = series[j];
            printf("start = %d  end = %d  freq = %d  numframes = %d\n", first, last, stride, n);
            write_dih_series(t, d.series_res, d.a, steps, d.x);
            const std::vector<double> acf = dih_acf(d, dstep);
            nacf = static_cast<int32_t>(acf.size());
            // av takes its length from the first autocorrelation; the bound on av.size() below
            // keeps a longer later one from writing past it.
            if (nav == 0) {
                // A phi series belongs to its own residue, a psi series to the next one.
                printf("initializing%d num_acf = %7d\n", d.series_res == d.acf_res ? 1 : 2, nacf);
                av.assign(acf.size(), 0.0);
            }
            for (size_t k = 0; k < acf.size() && k < av.size(); k++)
                av[k] += acf[k];
            nav++;
        }
    }
    if (nav == 0)
        fatal_stdout("%s: no residue of the system has a backbone dihedral (an atom \"C\", or a "
                     "following residue with an atom \"N\")\n",
                     CMD);
    // nacf is the length of the last autocorrelation written.
    printf("calculating av acf, num_acf = %7d\n", nacf);
    FILE *f = create_table("acf_av.dat", "w", t, CMD);
    fputs("   d_step                acf\n", f);
    for (size_t k = 0; k < av.size(); k++)
        fprintf(f, "%14.5f %15.8f\n", k * dstep, av[k] / nav);
    close_table(f, "acf_av.dat", CMD);
    return 0;
}

std::vector<double> calc_dih_graph(state *s, res *r, atom *a, int first, int last, int stride,
                                   double *dstep) {
    // Uses the trajectory attached to the state instead of loading one.
    xyz_traj *t = static_cast<xyz_traj *>(s->traj);
    if (!t) fatal_stdout("calc_dih_graph: no trajectory is loaded\n");
    check_frame_range(t, first, last, stride, t->name, "calc_dih_graph");
    const int32_t n = (last - first) / stride + 1;
    printf("start = %d  end = %d  freq = %d  numframes = %d\n", first, last, stride, n);
    *dstep = sampled_step_distance(s, t, stride);
    std::vector<double> steps, x;
    for (int32_t k = 0; k < n; k++) {
        load_x(s, t, first + static_cast<int64_t>(k) * stride);
        get_internals_from_cartesians_state(s);
        steps.push_back(static_cast<double>(s->step));
        x.push_back(*a->theta);
    }
    write_dih_series(t, r, a, steps, x);
    return x;
}
