/*
 * Writes the time series and the distribution of the system's first bond length or first dihedral
 * over a trajectory. Both commands share one template that loads each frame after the first tenth,
 * recomputes every dihedral from the positions, and hands the frame to a lambda that returns the
 * coordinate and formats its series line. The lines are kept in memory and the histogram is filled
 * as the frames go by. Both tables are created only after the loop, so a frame whose coordinate is
 * not finite ends the run with neither table written.
 */
#include "analysis/distributions.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/dihpop.h"
#include "analysis/histogram.h"
#include "analysis/series.h"
#include "analysis/xyz_read.h"
#include "control/vecmath.h"

namespace {

// Reads the frames after the first tenth; per frame `value` recomputes the coordinate and
// formats the series line (into line, size n). Both tables are written after the last frame,
// so that a frame whose coordinate is not defined leaves neither behind.
template <class Value>
void coordinate_graph(state *s, const char *trajectory, const char *series,
                      const char *distribution, double min, double max, double width,
                      const char *cmd, const char *what, Value value) {
    hist1 *h;
    init_hist1(&h, min, max, width);
    xyz_traj *t = load_xyz(trajectory, s);
    check_frame_count(t->nframes, 1, t, cmd, cmd);
    // The first tenth is skipped, truncated toward zero: with 25 frames t0 is 2, and frames 2 to
    // 24 (23 frames) are read.
    const int64_t t0 = static_cast<int64_t>(0.1 * static_cast<double>(t->nframes));
    printf("start = %d  numframes = %d\n", static_cast<int>(t0), static_cast<int>(t->nframes - t0));
    std::vector<std::string> lines;
    for (int64_t f = t0; f < t->nframes; f++) {
        load_x(s, t, f);
        // Called for both commands; dihgraph reads d->theta, which follows the frame only after
        // this recomputation.
        get_all_dihedrals_from_cartesians(s);
        char line[512];
        const double x = value(line, sizeof line);
        if (!std::isfinite(x))
            fatal_stdout("%s: the %s of the system is not defined in frame %lld of %s (step "
                         "%.0f): its atoms lie on top of each other or on one line\n",
                         cmd, what, static_cast<long long>(f), trajectory,
                         static_cast<double>(s->step));
        lines.emplace_back(line);
        add_to_hist1(h, x, 0.0);
    }
    FILE *out = create_table(series, "w", t, cmd);
    fputs("   mcstep                r          abs(r-r0)            E\n", out);
    for (const std::string &l : lines)
        fputs(l.c_str(), out);
    close_table(out, series, cmd);
    out = create_table(distribution, "w", t, cmd);
    fputs("   E                  p \n", out);
    for (int32_t i = 0; i < h->nbins; i++)
        fprintf(out, "%14.5f %15.8f\n", h->bins[i].left, h->bins[i].count / h->total);
    close_table(out, distribution, cmd);
}

} // namespace

int calc_bndgraph(state *s, const char *trajectory, const char *series, const char *distribution,
                  double min, double max, double width) {
    // Refused before anything is read, since the lambda below dereferences the first record of the
    // bond array.
    if (s->nbnd < 1) fatal_stdout("bndgraph: the system has no bond\n");
    bnd *b = &s->bnd[0];
    coordinate_graph(s, trajectory, series, distribution, min, max, width, "bndgraph", "first bond",
                     [s, b](char *line, size_t n) {
                         // Only an additional bond has its length recomputed here from its two
                         // atom positions; for any other bond, b->r is used as the state holds it.
                         if (b->additional == 1) b->r = getdistance(b->atom1->x, b->atom2->x);
                         snprintf(line, n, "%14.5f %15.8f %15.8f %15.8f\n",
                                  static_cast<double>(s->step), b->r, std::fabs(b->r - b->r0),
                                  s->Ebond);
                         return b->r;
                     });
    return 0;
}

int calc_dihgraph(state *s, const char *trajectory, const char *series, const char *distribution,
                  double min, double max, double width) {
    if (s->ndih < 1) fatal_stdout("dihgraph: the system has no dihedral\n");
    const dih *d = &s->dih[0];
    coordinate_graph(s, trajectory, series, distribution, min, max, width, "dihgraph",
                     "first dihedral", [s, d](char *line, size_t n) {
                         // Radians to degrees: a theta of pi/2 is recorded and binned as 90.
                         const double x = d->theta * 180.0 / pi;
                         snprintf(line, n, "%14.5f %15.8f %15.8f\n", static_cast<double>(s->step),
                                  x, s->Edihedral);
                         return x;
                     });
    return 0;
}
