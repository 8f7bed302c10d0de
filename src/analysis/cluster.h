// Clustering of the frames of one or more trajectories by their RMSD ("cluster"): the RMSD of
// every pair of frames is computed once and kept as a packed triangle; then the frame with the
// most unassigned neighbours (RMSD below the cut-off, itself included) becomes the centre of the
// next cluster, which takes it and those neighbours, until every frame is assigned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state.h"

// Element of the pair (i, k), i <= k, in the packed triangle (the pair (k, i) shares it).
inline size_t triangle_index(int64_t i, int64_t k) {
    if (i > k) {
        const int64_t t = i;
        i = k;
        k = t;
    }
    return static_cast<size_t>(i) + static_cast<size_t>(k) * static_cast<size_t>(k + 1) / 2;
}

// The search state of the clustering: per frame its flag (1 = assigned) and its number of
// unassigned neighbours.
struct cluster_search {
    const double *rmsd; // packed triangle of m frames
    int64_t m;
    double cutoff;
    int32_t *assigned;
    int64_t *neighbours;
};

// Counts every frame's neighbours; no frame assigned.
void init_cluster_search(cluster_search *c);
// The next cluster: the unassigned frame with the most unassigned neighbours (the lowest index
// on a tie) and those neighbours are assigned. Returns the centre and sets *n to the size; when
// no frame is left, n = 0 and frame 0 stands as the centre.
int64_t next_cluster(cluster_search *c, int64_t *n);

// Visits of the trajectory to the cluster of centre `centre`: a visit starts at a frame within
// 1.05 cutoff of the centre whose next three frames (as far as they exist, itself included) lie
// within 2 A; it lasts while one of the next five frames (itself included) lies within 1.5
// cutoff, dt per frame. t is the mean and sig_t the spread of the finished visits' durations (a
// visit still open at the end counts but has no duration); both 0 without visits.
struct cluster_visits {
    int32_t count;
    double t, sig_t;
};
cluster_visits count_cluster_visits(const double *rmsd, int64_t m, int64_t centre, double cutoff,
                                    double dt);

// "cluster": the frames skip + stride - 1, skip + 2 stride - 1, ... of movie1.xyz ... movie<N>.xyz,
// the RMSD of the selection ("backbone": the atoms named "CA"; any other word: all atoms) after
// superposition. Writes "cluster.dat" (one row per cluster, and a last row with n = 0), and for
// every cluster of two frames or more the centre "cluster%04d.pdb" and the RMSD of every frame
// from it, "cluster%04d.dat". The time per frame is 0.2 steps (steps of the second frame below
// 10000) or steps / 10^6. Fewer than two frames, an empty selection or a cut-off that is not
// positive end the process with status 1.
int cluster_analysis(state *s, const char *selection, int32_t stride, int32_t skip, int32_t nfiles,
                     double cutoff);
