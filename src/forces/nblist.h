// Residue neighbour lists of molecular dynamics and minimisation: three flat lists of partner
// residues with one periodic image code byte per entry, laid out as one contiguous slice per
// owner residue in the order of res1_list; the cell grid that finds the pairs; the builders
// (cell grid or all pairs) and the rebuild that the displacement rule requests.
//
// Image code: bits 0-1 x, 2-3 y, 4-5 z; per axis 0 no shift, 1 adds -2L and 2 adds +2L to the
// displacement owner minus partner (L the half box length of that axis).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "state.h"

struct grid_cell {
    ::res **res;
    int32_t n;
    int32_t max;
};

struct grid {
    int32_t nx, ny, nz;
    int32_t total;
    double edge[3];
    double inv_edge[3];
    ::grid_cell *cells; // index (ix * ny + iy) * nz + iz
};

// Set-up and first build, once per run.
void init_nblist_md(state *s);
// Sizes the grid so that every cell edge is at least half the list radius, and allocates it.
void init_grid(grid *g, double r_list, const double *half_box);
void init_nblist_res1(state *s);
void fill_grid(state *s);
// Folds p into the box around `center` and returns it measured from the box's lower corner.
void get_inbox_vector(const double *p, const double *half_box, const double *center, double *out);
grid_cell *get_cell(grid *g, int32_t ix, int32_t iy, int32_t iz);
void add_res_to_cell(grid_cell *c, res *r);
void build_res1_list(state *s);
void set_res_nblist_pointers(res *r, state *s);
void add_resnb_entry(res *owner, res *partner, uint8_t code, state *s, int32_t *resize);
void add_resnb_entry_tip3p(res *owner, res *partner, uint8_t code, state *s, int32_t *resize);
void add_resnb_entry_tip3p_skin(res *owner, res *partner, uint8_t code, state *s, int32_t *resize);

// Builders. The cell-grid builder finds each owner's entries in the owner's share of a team
// (contiguous copies of the box positions in cell order, no residue record read per
// candidate) and lays them out in res1_list order, so the lists are those of one pass over
// the owners in order; when a list must grow or a pair is refused it runs that serial pass
// itself, which grows the lists and writes the log lines, or ends the run with its message.
struct nblist_part {
    std::vector<::res *> nb, skin;
    std::vector<uint8_t> nb_code, skin_code;
    std::vector<int32_t> n_nb, n_skin; // per owner
    int32_t lo = 0, hi = 0;            // owners: positions lo .. hi - 1 of res1_list
    bool far = false;
    mutable int64_t nb_offset = 0, skin_offset = 0;
};
struct nblist_team_build {
    std::vector<nblist_part> parts;
    std::vector<int32_t> cell_start;  // first position of each cell in res1_list, and the end
    std::vector<double> x_box, x_ref; // x_box and reference atom position, res1_list order
    std::vector<uint8_t> water;
    bool serial = false;
};
void build_nblist_grid(state *s);
// The state's working buffers of the builder, made at the first call (one thread).
nblist_team_build *nblist_build_buffers(state *s);
// The same for every thread of an enclosing parallel region (b shared by the team).
void build_nblist_grid_team(state *s, nblist_team_build *b);
void build_nblist_pairwise(state *s);
void add_res_cell_interactions(res *owner, const double *image, grid_cell *cell, state *s,
                               int32_t *resize);
void add_nblist_entry(res *owner, res *partner, cutoff *c, double r2, uint8_t code, state *s,
                      int32_t *resize);
uint8_t get_drcnb(const double *owner, const double *partner, const double *half_box);
// Cell range [*lo, *hi] along one axis within sqrt(r2) of coordinate v; table[k] receives the
// squared distance of cell k's nearest face (0 for the home cell).
void get_dx(int32_t n, double edge, double r2, double v, int32_t *lo, int32_t *hi, double *table);

// The water-water entries that the force kernels walk: in twin-range mode the short-range water
// pairs (the others are in the long-range store), otherwise every listed water pair.
struct water_list {
    ::res **partners;
    uint8_t *codes;
    int32_t n, max;
};
inline water_list force_water_list(const state *s) {
    if (s->use_twinrange == 1)
        return {s->resnb_tip3p, s->resnb_tip3p_drcnb, s->nresnb_tip3p, s->maxresnb_tip3p};
    return {s->resnb_tip3p_skin, s->resnb_tip3p_skin_drcnb, s->nresnb_tip3p_skin,
            s->maxresnb_tip3p_skin};
}
// The same for the slice of water residue r (max unused).
inline water_list force_water_slice(const res *r, bool twinrange) {
    if (twinrange) return {r->resnb_tip3p, r->resnb_tip3p_drcnb, r->nresnb_tip3p, 0};
    return {r->resnb_tip3p_skin, r->resnb_tip3p_skin_drcnb, r->nresnb_tip3p_skin, 0};
}

// What the builders share. A listed pair whose reference atoms lie more than one box length
// beyond each other's nearest image cannot be held with one box shift per axis: the run ends
// with a message naming the pair.
void refuse_far_pair(const res *owner, const res *partner, const double *half_box);
// Build passes over the owners in res1_list order, each owner's slices started at the list
// ends, until a pass completes without growing a list (growth moves the storage that earlier
// slices point into); start runs at the start of every pass.
void run_nblist_passes(state *s, const char *who, const std::function<void()> &start,
                       const std::function<void(res *, int32_t *)> &per_owner);
// The passes of the all-pairs builders: classify(owner, partner, r2, code, resize) for every
// owner with every later residue of res1_list and itself when it is not water, r2 the squared
// distance after one nearest-image shift per axis of the reference atoms (plain without
// periodic boundaries) and code its image code; a pair whose nearest image lies within sqrt(R2)
// is refused when that shift does not reach it. A template, so that the call per pair is
// inlined.
template <class Classify>
void walk_all_pairs(state *s, const char *who, double R2, const std::function<void()> &start,
                    Classify &&classify) {
    const double *L = s->half_box;
    run_nblist_passes(s, who, start, [&](res *r, int32_t *resize) {
        for (int32_t j = 0; j < s->nres; j++) {
            res *p = s->res1_list[j];
            if (p < r) continue;
            // rigid flags aside, as the grid builder
            if (p == r && r->kind == TIP3P) continue;
            double r2 = 0.0, r2_nearest = 0.0;
            uint8_t code = 0;
            for (int k = 0; k < 3; k++) {
                double d = r->ref->x[k] - p->ref->x[k];
                if (s->use_pbc == 1) {
                    const double box = 2.0 * L[k];
                    const double dn = d - box * std::nearbyint(d / box);
                    r2_nearest += dn * dn;
                    if (d > L[k]) {
                        code |= static_cast<uint8_t>(1 << (2 * k));
                        d -= 2.0 * L[k];
                    } else if (d < -L[k]) {
                        code |= static_cast<uint8_t>(2 << (2 * k));
                        d += 2.0 * L[k];
                    }
                }
                r2 += d * d;
            }
            if (s->use_pbc == 1 && r2_nearest < R2) refuse_far_pair(r, p, s->half_box);
            classify(r, p, r2, code, resize);
        }
    });
}
// Calls f(partner, r2, code) for every residue of the cell that stands later in the residue
// array than the owner and lies closer than sqrt(R2) to the image of the owner's in-box
// position: r2 is that squared distance, code the image code of the two reference atoms. Such a
// pair that one box shift per axis cannot hold ends the run (refuse_far_pair).
template <class F>
void visit_cell_partners(res *owner, const double *image, const grid_cell *cell, double R2,
                         const state *s, F &&f) {
    for (int32_t j = 0; j < cell->n; j++) {
        res *p = cell->res[j];
        if (p <= owner) continue;
        double r2 = 0.0;
        for (int k = 0; k < 3; k++) {
            const double d = image[k] - p->x_box[k];
            r2 += d * d;
        }
        // Only a listed pair needs its code: reading the partner's reference atom for every
        // candidate of the cell scan would cost more than the scan itself.
        if (r2 >= R2) continue;
        refuse_far_pair(owner, p, s->half_box);
        f(p, r2, get_drcnb(owner->ref->x, p->ref->x, s->half_box));
    }
}
// The passes of the cell-grid builders: every owner in res1_list order with its self entry
// when it is not water, and every cell whose nearest face lies within sqrt(R2) of one of the 27
// periodic images of the owner's in-box position (the image and the cell to per_cell). The
// residues must have been filed (fill_grid).
void walk_grid_cells(
    state *s, const char *who, double R2, const std::function<void()> &start,
    const std::function<void(res *, const double *, grid_cell *, int32_t *)> &per_cell);

// Rebuild now: builder by use_twinrange and use_grid, reference positions, thread blocks.
void update_nblist_md(state *s);
// The same for every thread of an enclosing parallel region (b shared by the team): the
// cell-grid lists are found by the team, everything else as update_nblist_md on the master.
void update_nblist_md_team(state *s, nblist_team_build *b);
// The same without log lines and without counting the update.
void build_nblist_md(state *s);
void copy_res_x_to_x0(state *s);
// Rebuilds when a reference atom moved more than 0.49 of the skin (minimum image).
void check_nblist_md(state *s);
