/*
 * Clusters trajectory frames by RMSD over the selected atoms. cluster_analysis loads the movie
 * files into one trajectory and takes the time per frame from the first two frames. rmsd_triangle
 * then fills a packed triangle with the RMSD of every pair of frames. init_cluster_search counts
 * each frame's neighbours below the cut-off, and each call to next_cluster assigns the frame with
 * the most unassigned neighbours together with those neighbours, keeping the counts current. The
 * cluster_search only points into the triangle and into two per-frame arrays owned by
 * cluster_analysis. Each cluster gets a row in cluster.dat with visit statistics from
 * count_cluster_visits, and clusters of two frames or more also get PDB and RMSD files.
 */
#include "analysis/cluster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/analysis_tables.h"
#include "analysis/rmsd.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/superpose.h"
#include "control/writers.h"

namespace {

// Names the command in the messages of the checks that end the process and in close_table.
const char *CMD = "cluster";

// RMSD of every pair of the m frames of the buffer over the selected atoms, as calc_rmsd of the
// whole frames gives it: the selected atoms' positions are copied once per frame, in atom order,
// so that the sums run over the same atoms in the same order.
double *rmsd_triangle(state *s, xyz_traj *t) {
    const int64_t m = t->nframes;
    std::vector<int32_t> sel;
    for (int32_t i = 0; i < s->natoms; i++)
        if (s->atoms[i].selected == 1) sel.push_back(i);
    const size_t nsel = sel.size();
    // Positions as stored (floats): converted to double they equal what load_x puts.
    std::vector<float> pos(static_cast<size_t>(m) * nsel * 3);
    // Each frame is loaded once here; the pair loop below reads only this buffer, so the m(m+1)/2
    // RMSDs need no further frame loads.
    for (int64_t f = 0; f < m; f++) {
        load_x(s, t, f);
        float *p = &pos[static_cast<size_t>(f) * nsel * 3];
        for (size_t j = 0; j < nsel; j++)
            for (int k = 0; k < 3; k++)
                p[3 * j + k] = static_cast<float>(s->atoms[sel[j]].x[k]);
    }
    // m(m+1)/2 elements, diagonal included: for m = 4, triangle_index(0, 3) = 6, plus 4 gives 10.
    double *tri = zalloc<double>(triangle_index(0, m - 1) + static_cast<size_t>(m), "out of mem\n",
                                 fail_to::out);
    // A scratch array of nsel atoms, all marked selected so that calc_rmsd uses every one; x0
    // holds reference frame i and x the compared frame k.
    std::vector<atom> pair(nsel, atom{});
    for (atom &a : pair)
        a.selected = 1;
    for (int64_t i = 0; i < m; i++) {
        const float *ref = &pos[static_cast<size_t>(i) * nsel * 3];
        for (size_t j = 0; j < nsel; j++)
            for (int k = 0; k < 3; k++)
                pair[j].x0[k] = ref[3 * j + k];
        // k starts at i, so a frame is also compared with itself; init_cluster_search and
        // next_cluster count that diagonal entry like any other pair.
        for (int64_t k = i; k < m; k++) {
            const float *cur = &pos[static_cast<size_t>(k) * nsel * 3];
            for (size_t j = 0; j < nsel; j++)
                for (int c = 0; c < 3; c++)
                    pair[j].x[c] = cur[3 * j + c];
            const double r = calc_rmsd(pair.data(), static_cast<int32_t>(nsel), 0);
            if (!std::isfinite(r))
                fatal_stdout("%s: the RMSD of frames %lld and %lld is not a number: the frames "
                             "hold positions that are not numbers\n",
                             CMD, static_cast<long long>(i), static_cast<long long>(k));
            tri[triangle_index(i, k)] = r;
        }
        // cluster_analysis refuses fewer than two frames, so m - 1 is at least 1 here.
        printf("\rRMSD matrix calc: %4.1f%% done", 100.0 * i / (m - 1));
    }
    printf("\n");
    return tri;
}

// The flag only picks the message: PDB files are named in it, the .dat tables are not.
FILE *create_cluster_file(const char *name, bool pdb) {
    FILE *f = fopen(name, "w");
    if (!f) {
        if (pdb) fatal_stdout("Could not create file: %s \n", name);
        fatal_stdout("could not create file \n");
    }
    return f;
}

} // namespace

// Both arrays must hold m elements; a frame's count includes its own diagonal entry whenever that
// lies below the cut-off.
void init_cluster_search(cluster_search *c) {
    for (int64_t i = 0; i < c->m; i++) {
        c->assigned[i] = 0;
        int64_t n = 0;
        for (int64_t k = 0; k < c->m; k++)
            n += c->rmsd[triangle_index(i, k)] < c->cutoff;
        c->neighbours[i] = n;
    }
}

int64_t next_cluster(cluster_search *c, int64_t *n) {
    int64_t centre = 0, best = 0;
    // Strict > keeps the lowest index on a tie and leaves centre 0 with best 0 when no unassigned
    // frame has a neighbour left.
    for (int64_t i = 0; i < c->m; i++)
        if (!c->assigned[i] && c->neighbours[i] > best) {
            best = c->neighbours[i];
            centre = i;
        }
    *n = best;
    if (best == 0) return centre;
    std::vector<int64_t> members;
    // Members come from the centre's row only. With cutoff 1, RMSD(centre, a) = 0.8, RMSD(a, b) =
    // 0.5 and RMSD(centre, b) = 1.2, frame a joins and b stays unassigned.
    for (int64_t k = 0; k < c->m; k++)
        if (!c->assigned[k] && c->rmsd[triangle_index(centre, k)] < c->cutoff) {
            c->assigned[k] = 1;
            members.push_back(k);
        }
    // The frames left lose the neighbours just assigned: the counts stay those a fresh count
    // over the unassigned frames would give.
    for (int64_t k : members)
        for (int64_t i = 0; i < c->m; i++)
            if (!c->assigned[i] && c->rmsd[triangle_index(i, k)] < c->cutoff) c->neighbours[i]--;
    return centre;
}

cluster_visits count_cluster_visits(const double *rmsd, int64_t m, int64_t centre, double cutoff,
                                    double dt) {
    // RMSD of frame k from the centre, read from the centre's row of the triangle.
    auto r = [&](int64_t k) { return rmsd[triangle_index(centre, k)]; };
    cluster_visits v = {0, 0.0, 0.0};
    bool inside = false;
    double duration = 0.0, sum = 0.0, sumsq = 0.0;
    // Example with cutoff 1, dt 1 and RMSDs 0.5, 0.6, 0.7, 3, 3, 3, 3, 3. Frame 0 starts a visit
    // with duration 1. Frames 1 and 2 each find a value below 1.5 among the next five and add 1.
    // Frame 3 sees only 3s and closes the visit with duration 3.
    for (int64_t k = 0; k < m; k++) {
        if (!inside) {
            bool start = r(k) < 1.05 * cutoff;
            for (int64_t l = k; start && l < std::min(k + 3, m); l++)
                start = r(l) <= 2.0;
            if (start) {
                v.count++;
                duration = dt;
                inside = true;
            }
            continue;
        }
        bool stay = false;
        for (int64_t l = k; !stay && l < std::min(k + 5, m); l++)
            stay = r(l) < 1.5 * cutoff;
        if (stay) {
            duration += dt;
        } else {
            sum += duration;
            sumsq += duration * duration;
            // The frame that closes a visit is not tested as a new start; the earliest new visit
            // begins at the next frame.
            inside = false;
        }
    }
    if (v.count > 0) {
        // Example: durations 2 and 4 give t = 3, mean square 10 and sig_t = sqrt(10 - 9) = 1.
        v.t = sum / v.count;
        // Rounding can leave the mean square a hair below the squared mean.
        v.sig_t = std::sqrt(std::fabs(sumsq / v.count - v.t * v.t));
    }
    return v;
}

int cluster_analysis(state *s, const char *selection, int32_t stride, int32_t skip, int32_t nfiles,
                     double cutoff) {
    check_frame_stride(stride, CMD);
    select_fit_atoms(s, is_backbone_word(selection), residue_range{0, 0, 0}, CMD);

    xyz_traj *t = nullptr;
    // Every file is appended to the same trajectory through &t; skip and stride choose the frames
    // while loading.
    for (int32_t n = 1; n <= nfiles; n++) {
        char name[32];
        snprintf(name, sizeof name, "movie%1d.xyz", n);
        printf("loading %s\n", name);
        load_xyz_selection(name, s, &t, skip, stride);
    }
    const int64_t m = t->nframes;
    printf("numframes = %d\n", static_cast<int>(m));
    if (m < 2)
        fatal_stdout("%s: %lld frames to cluster; at least two are needed (the time per frame "
                     "is taken from the first two)\n",
                     CMD, static_cast<long long>(m));
    // Frame 0 is loaded only for its step. Steps 100 and 150 give ds = 50 and, since 150 < 10000,
    // dt = 10; steps 1000000 and 2000000 give dt = 1.
    load_x(s, t, 0);
    const int64_t step0 = s->step;
    load_x(s, t, 1);
    const double ds = static_cast<double>(s->step - step0);
    const double dt = s->step < 10000 ? ds * 0.2 : ds / 1000000.0;

    double *tri = rmsd_triangle(s, t);
    std::vector<int32_t> assigned(static_cast<size_t>(m));
    std::vector<int64_t> neighbours(static_cast<size_t>(m));
    // c points into the vectors declared above and must not outlive them.
    cluster_search c = {tri, m, cutoff, assigned.data(), neighbours.data()};
    init_cluster_search(&c);

    FILE *table = create_cluster_file("cluster.dat", false);
    fprintf(table, " Cluster   n      %%     cumul num_visit   t    sig_t         ntotal=%d\n",
            static_cast<int>(m));
    int64_t cumul = 0;
    // Clusters are numbered from 1; the loop ends after printing the row of the call that found no
    // frame left.
    for (int32_t number = 1;; number++) {
        int64_t n;
        const int64_t centre = next_cluster(&c, &n);
        // One-frame clusters get a table row but no files, yet they use up a number, so the file
        // numbers can have gaps.
        if (n >= 2) {
            char name[32];
            snprintf(name, sizeof name, "cluster%04d.pdb", number);
            // The centre frame is loaded so that save_pdb_atoms writes its positions.
            load_x(s, t, centre);
            FILE *f = create_cluster_file(name, true);
            save_pdb_atoms(f, s);
            fputs("END \n", f);
            close_table(f, name, CMD);
            snprintf(name, sizeof name, "cluster%04d.dat", number);
            f = create_cluster_file(name, false);
            for (int64_t k = 0; k < m; k++)
                fprintf(f, "%10d % 10.4f\n", static_cast<int>(k), tri[triangle_index(centre, k)]);
            close_table(f, name, CMD);
        }
        // The closing row (no frame left) has no centre to visit.
        const cluster_visits v =
            n > 0 ? count_cluster_visits(tri, m, centre, cutoff, dt) : cluster_visits{0, 0.0, 0.0};
        cumul += n;
        // Percentages are of all m frames: with m = 200, a cluster of 30 after 50 frames already
        // assigned prints 15.0% and a cumulative 40.0%.
        fprintf(table, "%5d %7d   %4.1f%%   %4.1f%% %5d   % 7.0f% 7.0f\n", number,
                static_cast<int>(n), 100.0 * n / m, 100.0 * cumul / m, v.count, v.t, v.sig_t);
        printf("\rclustering: %4.1f%% done", 100.0 * cumul / m);
        if (n == 0) break;
    }
    printf("\n");
    close_table(table, "cluster.dat", CMD);
    // tri comes from rmsd_triangle's zalloc and is owned here.
    free(tri);
    free_xyz(t);
    return 0;
}
