#include "forces/nblist.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/log.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/nblist_blocks.h"
#include "forces/nblist_check.h"
#include "forces/nblist_twinrange.h"
#include "model/assembly.h"

namespace {

constexpr int32_t LIST_GROWTH = 100000;
constexpr int32_t CELL_GROWTH = 10;

inline bool is_water(const res *r) {
    return r->kind == TIP3P;
}

// Appends one entry to a flat list, growing it by LIST_GROWTH when full. Growth moves the
// storage, so the caller's pass is flagged for a repeat.
void append_entry(res **&partners, uint8_t *&codes, int32_t &n, int32_t &max, int32_t &owner_count,
                  res *partner, uint8_t code, state *s, int32_t *resize, const char *who) {
    if (n == max) {
        max += LIST_GROWTH;
        res **p = static_cast<res **>(realloc(partners, sizeof(res *) * max));
        if (!p) fatal("%s: out of mem\n", who);
        partners = p;
        uint8_t *c = static_cast<uint8_t *>(realloc(codes, max));
        if (!c) fatal("%s: out of mem\n", who);
        codes = c;
        log_printf("%s: realloc - step = %.f - size = %d\n", who, static_cast<double>(s->step),
                   max);
        if (logfile) fflush(logfile);
        *resize = 1;
    }
    owner_count++;
    partners[n] = partner;
    codes[n] = code;
    n++;
}

} // namespace

// The lists keep one box shift per axis. A listed pair whose reference atoms lie more than one
// box length apart after that shift (a molecule reaching far out of the box, or a box smaller
// than the molecules' spread) would lose its interaction in every kernel, so it is refused.
void refuse_far_pair(const res *owner, const res *partner, const double *half_box) {
    for (int k = 0; k < 3; k++) {
        const double d = owner->ref->x[k] - partner->ref->x[k];
        if (d <= 3.0 * half_box[k] && d >= -3.0 * half_box[k]) continue;
        char a[100], b[100];
        get_res_string(owner, a);
        get_res_string(partner, b);
        fatal("error: residues (%s) and (%s) are neighbours but their reference atoms lie %.3f A "
              "apart along %c, more than one box length (%.3f A) beyond the nearest image; the "
              "neighbour lists hold one box shift per axis: wrap the molecules into the box or "
              "use a larger box\n",
              a, b, d, "xyz"[k], 2.0 * half_box[k]);
    }
}

void run_nblist_passes(state *s, const char *who, const std::function<void()> &start,
                       const std::function<void(res *, int32_t *)> &per_owner) {
    int32_t resize;
    do {
        resize = 0;
        s->nresnb = s->nresnb_tip3p = s->nresnb_tip3p_skin = 0;
        start();
        for (int32_t i = 0; i < s->nres; i++) {
            res *r = s->res1_list[i];
            set_res_nblist_pointers(r, s);
            per_owner(r, &resize);
        }
        if (resize) log_printf("%s: resize at step = %.f\n", who, static_cast<double>(s->step));
    } while (resize);
}

// ---- grid -------------------------------------------------------------------------------

void init_grid(grid *g, double r_list, const double *half_box) {
    const double f = 4.0 / r_list;
    int32_t n[3];
    for (int k = 0; k < 3; k++) {
        n[k] = static_cast<int32_t>(half_box[k] * f);
        if (n[k] < 1) n[k] = 1;
    }
    g->nx = n[0];
    g->ny = n[1];
    g->nz = n[2];
    g->total = n[0] * n[1] * n[2];
    g->cells = static_cast<grid_cell *>(calloc(static_cast<size_t>(g->total), sizeof(grid_cell)));
    if (!g->cells) fatal_stdout("init_grid: out of mem\n");
    log_printf("init grid: %d x %d x %d cells (%d total)\n", g->nx, g->ny, g->nz, g->total);
}

void get_inbox_vector(const double *p, const double *half_box, const double *center, double *out) {
    for (int k = 0; k < 3; k++) {
        const double L = half_box[k], M = center[k];
        double v = p[k];
        while (v > M + L)
            v -= 2.0 * L;
        while (v < M - L)
            v += 2.0 * L;
        out[k] = v - (M - L);
    }
}

grid_cell *get_cell(grid *g, int32_t ix, int32_t iy, int32_t iz) {
    return &g->cells[(ix * g->ny + iy) * g->nz + iz];
}

void add_res_to_cell(grid_cell *c, res *r) {
    if (c->n == c->max) {
        res **p = static_cast<res **>(realloc(c->res, sizeof(res *) * (c->max + CELL_GROWTH)));
        if (!p) fatal_stdout("add_res_to_cell: out of mem\n");
        c->res = p;
        c->max += CELL_GROWTH;
    }
    c->res[c->n++] = r;
}

static void check_position_foldable(const res *r, const state *s) {
    // The fold subtracts one box length at a time: a position that is not finite, or far
    // beyond any motion between two list builds, would never finish or overflow the cell index.
    constexpr double MAX_BOX_LENGTHS = 1000.0;
    for (int k = 0; k < 3; k++) {
        const double d = std::fabs(r->ref->x[k] - s->box_center[k]);
        if (!(d <= MAX_BOX_LENGTHS * 2.0 * s->half_box[k]))
            fatal("error: step %.0f: the reference atom of residue %s %d is at %g %g %g, not "
                  "finite or more than %.0f box lengths from the box; the system has blown up\n",
                  (double)s->step, r->name, r->number, r->ref->x[0], r->ref->x[1], r->ref->x[2],
                  MAX_BOX_LENGTHS);
    }
}

void fill_grid(state *s) {
    grid *g = s->grid;
    for (int32_t i = 0; i < g->total; i++)
        g->cells[i].n = 0;
    const int32_t n[3] = {g->nx, g->ny, g->nz};
    for (int k = 0; k < 3; k++) {
        g->edge[k] = 2.0 * s->half_box[k] / n[k];
        g->inv_edge[k] = 1.0 / g->edge[k];
    }
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        check_position_foldable(r, s);
        get_inbox_vector(r->ref->x, s->half_box, s->box_center, r->x_box);
        int32_t idx[3];
        for (int k = 0; k < 3; k++) {
            idx[k] = static_cast<int32_t>(r->x_box[k] * g->inv_edge[k]);
            if (idx[k] < 0) idx[k] = 0;
            if (idx[k] >= n[k]) idx[k] = n[k] - 1;
        }
        add_res_to_cell(get_cell(g, idx[0], idx[1], idx[2]), r);
    }
}

void build_res1_list(state *s) {
    grid *g = s->grid;
    int32_t k = 0;
    for (int32_t c = 0; c < g->total; c++)
        for (int32_t j = 0; j < g->cells[c].n; j++)
            s->res1_list[k++] = g->cells[c].res[j];
}

// ---- list storage -----------------------------------------------------------------------

void init_nblist_res1(state *s) {
    s->res1_list = static_cast<res **>(malloc(sizeof(res *) * (s->nres > 0 ? s->nres : 1)));
    if (!s->res1_list) fatal_stdout("init_nblist_md: out of mem\n");
    for (int32_t i = 0; i < s->nres; i++)
        s->res1_list[i] = &s->res[i];
}

void set_res_nblist_pointers(res *r, state *s) {
    r->resnb = s->resnb + s->nresnb;
    r->resnb_drcnb = s->resnb_drcnb + s->nresnb;
    r->nresnb = 0;
    r->resnb_tip3p = s->resnb_tip3p + s->nresnb_tip3p;
    r->resnb_tip3p_drcnb = s->resnb_tip3p_drcnb + s->nresnb_tip3p;
    r->nresnb_tip3p = 0;
    if (s->use_twinrange == 0) {
        r->resnb_tip3p_skin = s->resnb_tip3p_skin + s->nresnb_tip3p_skin;
        r->resnb_tip3p_skin_drcnb = s->resnb_tip3p_skin_drcnb + s->nresnb_tip3p_skin;
        r->nresnb_tip3p_skin = 0;
    }
}

void add_resnb_entry(res *owner, res *partner, uint8_t code, state *s, int32_t *resize) {
    append_entry(s->resnb, s->resnb_drcnb, s->nresnb, s->maxresnb, owner->nresnb, partner, code, s,
                 resize, "add_resnb_entry");
}

void add_resnb_entry_tip3p(res *owner, res *partner, uint8_t code, state *s, int32_t *resize) {
    append_entry(s->resnb_tip3p, s->resnb_tip3p_drcnb, s->nresnb_tip3p, s->maxresnb_tip3p,
                 owner->nresnb_tip3p, partner, code, s, resize, "add_resnb_entry_tip3p");
}

void add_resnb_entry_tip3p_skin(res *owner, res *partner, uint8_t code, state *s, int32_t *resize) {
    append_entry(s->resnb_tip3p_skin, s->resnb_tip3p_skin_drcnb, s->nresnb_tip3p_skin,
                 s->maxresnb_tip3p_skin, owner->nresnb_tip3p_skin, partner, code, s, resize,
                 "add_resnb_entry_tip3p");
}

// ---- builders ---------------------------------------------------------------------------

void add_nblist_entry(res *owner, res *partner, cutoff *c, double r2, uint8_t code, state *s,
                      int32_t *resize) {
    c->r2_short = 0.0;
    const bool ww = is_water(owner) && is_water(partner);
    if (r2 < c->r2_short) {
        if (ww)
            add_resnb_entry_tip3p(owner, partner, code, s, resize);
        else
            add_resnb_entry(owner, partner, code, s, resize);
    } else if (r2 < c->r2_list) {
        if (ww)
            add_resnb_entry_tip3p_skin(owner, partner, code, s, resize);
        else
            add_resnb_entry(owner, partner, code, s, resize);
    }
}

uint8_t get_drcnb(const double *owner, const double *partner, const double *half_box) {
    uint8_t code = 0;
    for (int k = 0; k < 3; k++) {
        const double d = owner[k] - partner[k];
        if (d > half_box[k])
            code |= static_cast<uint8_t>(1 << (2 * k));
        else if (d < -half_box[k])
            code |= static_cast<uint8_t>(2 << (2 * k));
    }
    return code;
}

void get_dx(int32_t n, double edge, double r2, double v, int32_t *lo, int32_t *hi, double *table) {
    const double inv = 1.0 / edge;
    const int32_t g = static_cast<int32_t>(v * inv + n) - n;
    int32_t down, up;
    if (g < 0) {
        *lo = 0;
        *hi = -1;
        down = -1;
        up = 0;
    } else if (g >= n) {
        *lo = n;
        *hi = n - 1;
        down = n - 1;
        up = n;
    } else {
        table[g] = 0.0;
        *lo = *hi = g;
        down = g - 1;
        up = g + 1;
    }
    for (int32_t k = down; k >= 0; k--) {
        const double t = (k + 1) * edge - v;
        if (t * t >= r2) break;
        table[k] = t * t;
        *lo = k;
    }
    for (int32_t k = up; k < n; k++) {
        const double t = k * edge - v;
        if (t * t >= r2) break;
        table[k] = t * t;
        *hi = k;
    }
}

void add_res_cell_interactions(res *owner, const double *image, grid_cell *cell, state *s,
                               int32_t *resize) {
    visit_cell_partners(owner, image, cell, s->cutoff_rec.r2_list, s,
                        [&](res *p, double r2, uint8_t code) {
                            add_nblist_entry(owner, p, &s->cutoff_rec, r2, code, s, resize);
                        });
}

namespace {

// Calls visit(image, ix, iy, iz) for every periodic image of the position x (in the box) and
// every grid cell whose nearest face lies within the list radius of that image, in the order
// of the builders (images z, y, x from -1 to 1; cells x, y, z ascending). The tables hold one
// double per cell of each axis.
template <class F>
void visit_list_cells(const grid *g, const double *x, double R2, const double *L,
                      std::vector<double> &tx, std::vector<double> &ty, std::vector<double> &tz,
                      F &&visit) {
    const int32_t n[3] = {g->nx, g->ny, g->nz};
    double image[3];
    for (int sz = -1; sz <= 1; sz++) {
        int32_t zlo, zhi, ylo, yhi, xlo, xhi;
        image[2] = x[2] + 2.0 * sz * L[2];
        get_dx(n[2], g->edge[2], R2, image[2], &zlo, &zhi, tz.data());
        if (zlo > zhi) continue;
        for (int sy = -1; sy <= 1; sy++) {
            image[1] = x[1] + 2.0 * sy * L[1];
            get_dx(n[1], g->edge[1], R2, image[1], &ylo, &yhi, ty.data());
            if (ylo > yhi) continue;
            for (int sx = -1; sx <= 1; sx++) {
                image[0] = x[0] + 2.0 * sx * L[0];
                get_dx(n[0], g->edge[0], R2, image[0], &xlo, &xhi, tx.data());
                if (xlo > xhi) continue;
                for (int32_t ix = xlo; ix <= xhi; ix++)
                    for (int32_t iy = ylo; iy <= yhi; iy++) {
                        const double dxy = tx[ix] + ty[iy];
                        if (dxy >= R2) continue;
                        for (int32_t iz = zlo; iz <= zhi; iz++) {
                            if (dxy + tz[iz] >= R2) continue;
                            visit(image, ix, iy, iz);
                        }
                    }
            }
        }
    }
}

} // namespace

void walk_grid_cells(
    state *s, const char *who, double R2, const std::function<void()> &start,
    const std::function<void(res *, const double *, grid_cell *, int32_t *)> &per_cell) {
    grid *g = s->grid;
    // Per-axis tables sized by the grid, so any cell count is supported.
    std::vector<double> tx(g->nx), ty(g->ny), tz(g->nz);
    run_nblist_passes(s, who, start, [&](res *r, int32_t *resize) {
        // Dynamics moves every atom of a non-water molecule, rigid or not, so each such
        // residue keeps its own pairs (its self entry); waters are held rigid by SETTLE.
        if (!is_water(r)) add_resnb_entry(r, r, 0, s, resize);
        visit_list_cells(g, r->x_box, R2, s->half_box, tx, ty, tz,
                         [&](const double *image, int32_t ix, int32_t iy, int32_t iz) {
                             per_cell(r, image, get_cell(g, ix, iy, iz), resize);
                         });
    });
}

namespace {

// The serial builder on the cell grid: one pass per growth of a list. It is the reference
// that the team build below reproduces entry for entry, and the path taken whenever a list
// must grow or a pair must be refused (its log lines and messages come from here).
void build_nblist_grid_serial(state *s) {
    walk_grid_cells(
        s, "build_nblist_grid", s->cutoff_rec.r2_list, [] {},
        [s](res *r, const double *image, grid_cell *cell, int32_t *resize) {
            add_res_cell_interactions(r, image, cell, s, resize);
        });
}

// True when the reference atoms lie more than one box length apart along an axis (the pair
// that refuse_far_pair refuses).
inline bool far_pair(const double *a, const double *b, const double *half_box) {
    for (int k = 0; k < 3; k++) {
        const double d = a[k] - b[k];
        if (!(d <= 3.0 * half_box[k] && d >= -3.0 * half_box[k])) return true;
    }
    return false;
}

// The list entries of owners [lo, hi) of res1_list, as the serial builder makes them, into
// the thread's own buffers; reads the contiguous copies of the build context only.
void find_owner_entries(const state *s, const nblist_team_build *b, nblist_part *part) {
    const grid *g = s->grid;
    const double R2 = s->cutoff_rec.r2_list;
    const int32_t n[3] = {g->nx, g->ny, g->nz};
    std::vector<double> tx(n[0]), ty(n[1]), tz(n[2]);
    std::vector<int32_t> hits;
    const double *L = s->half_box;
    res *const *list = s->res1_list;
    const double *xb = b->x_box.data(), *xr = b->x_ref.data();
    const uint8_t *water = b->water.data();
    const int32_t *start = b->cell_start.data();
    part->nb.clear();
    part->nb_code.clear();
    part->skin.clear();
    part->skin_code.clear();
    part->n_nb.assign(static_cast<size_t>(part->hi - part->lo), 0);
    part->n_skin.assign(static_cast<size_t>(part->hi - part->lo), 0);
    part->far = false;
    for (int32_t i = part->lo; i < part->hi; i++) {
        res *r = list[i];
        const size_t o = static_cast<size_t>(i - part->lo);
        if (!water[i]) {
            part->nb.push_back(r);
            part->nb_code.push_back(0);
            part->n_nb[o]++;
        }
        visit_list_cells(
            g, &xb[3 * i], R2, L, tx, ty, tz,
            [&](const double *image, int32_t ix, int32_t iy, int32_t iz) {
                const int32_t c = (ix * n[1] + iy) * n[2] + iz;
                // a cell holds its residues in array order, so the partners after r are the tail
                // of its run
                res *const *first = std::upper_bound(list + start[c], list + start[c + 1], r);
                // The distance test writes the positions of the candidates inside the list
                // radius without a branch per candidate (about one in four is listed, a
                // branch the processor cannot predict); they are listed in order below.
                const int32_t k0 = static_cast<int32_t>(first - list), k1 = start[c + 1];
                if (hits.size() < static_cast<size_t>(k1 - k0)) hits.resize(k1 - k0);
                int32_t m = 0;
                for (int32_t k = k0; k < k1; k++) {
                    double r2 = 0.0;
                    for (int a = 0; a < 3; a++) {
                        const double d = image[a] - xb[3 * k + a];
                        r2 += d * d;
                    }
                    hits[m] = k;
                    m += r2 < R2 ? 1 : 0;
                }
                for (int32_t h = 0; h < m; h++) {
                    const int32_t k = hits[h];
                    res *p = list[k];
                    if (far_pair(&xr[3 * i], &xr[3 * k], L)) part->far = true;
                    const uint8_t code = get_drcnb(&xr[3 * i], &xr[3 * k], L);
                    if (water[i] && water[k]) {
                        part->skin.push_back(p);
                        part->skin_code.push_back(code);
                        part->n_skin[o]++;
                    } else {
                        part->nb.push_back(p);
                        part->nb_code.push_back(code);
                        part->n_nb[o]++;
                    }
                }
            });
    }
}

// Cell grid, res1_list and the contiguous copies the team reads (one thread).
void prepare_team_build(state *s, nblist_team_build *b, int nparts) {
    grid *g = s->grid;
    fill_grid(s);
    build_res1_list(s);
    s->cutoff_rec.r2_short = 0.0; // as every classification sets it, even with nothing listed
    const size_t nres = static_cast<size_t>(s->nres);
    b->cell_start.resize(static_cast<size_t>(g->total) + 1);
    int32_t k = 0;
    for (int32_t c = 0; c < g->total; c++) {
        b->cell_start[c] = k;
        k += g->cells[c].n;
    }
    b->cell_start[g->total] = k;
    b->x_box.resize(3 * nres);
    b->x_ref.resize(3 * nres);
    b->water.resize(nres);
    for (size_t i = 0; i < nres; i++) {
        const res *r = s->res1_list[i];
        for (int a = 0; a < 3; a++) {
            b->x_box[3 * i + a] = r->x_box[a];
            b->x_ref[3 * i + a] = r->ref->x[a];
        }
        b->water[i] = is_water(r) ? 1 : 0;
    }
    b->parts.resize(static_cast<size_t>(nparts));
    for (int t = 0; t < nparts; t++) {
        b->parts[t].lo = static_cast<int32_t>(nres * t / nparts);
        b->parts[t].hi = static_cast<int32_t>(nres * (t + 1) / nparts);
    }
}

// After the parts: the flat lists are laid out from the parts when they fit and no pair is
// refused; otherwise the serial builder runs (it grows the lists, or ends the run with its
// message). One thread.
void place_or_fall_back(state *s, nblist_team_build *b) {
    int64_t nb = 0, skin = 0;
    bool far = false;
    for (const nblist_part &p : b->parts) {
        p.nb_offset = nb;
        p.skin_offset = skin;
        nb += static_cast<int64_t>(p.nb.size());
        skin += static_cast<int64_t>(p.skin.size());
        far = far || p.far;
    }
    b->serial = far || nb > s->maxresnb || skin > s->maxresnb_tip3p_skin || s->use_twinrange != 0;
    if (b->serial) return;
    s->nresnb = static_cast<int32_t>(nb);
    s->nresnb_tip3p = 0;
    s->nresnb_tip3p_skin = static_cast<int32_t>(skin);
}

// One part's entries into the flat lists and its owners' slices.
void place_part(state *s, const nblist_part &p) {
    if (!p.nb.empty()) {
        memcpy(s->resnb + p.nb_offset, p.nb.data(), sizeof(res *) * p.nb.size());
        memcpy(s->resnb_drcnb + p.nb_offset, p.nb_code.data(), p.nb_code.size());
    }
    if (!p.skin.empty()) {
        memcpy(s->resnb_tip3p_skin + p.skin_offset, p.skin.data(), sizeof(res *) * p.skin.size());
        memcpy(s->resnb_tip3p_skin_drcnb + p.skin_offset, p.skin_code.data(), p.skin_code.size());
    }
    int64_t nb = p.nb_offset, skin = p.skin_offset;
    for (int32_t i = p.lo; i < p.hi; i++) {
        res *r = s->res1_list[i];
        const size_t o = static_cast<size_t>(i - p.lo);
        r->resnb = s->resnb + nb;
        r->resnb_drcnb = s->resnb_drcnb + nb;
        r->nresnb = p.n_nb[o];
        r->resnb_tip3p = s->resnb_tip3p;
        r->resnb_tip3p_drcnb = s->resnb_tip3p_drcnb;
        r->nresnb_tip3p = 0;
        r->resnb_tip3p_skin = s->resnb_tip3p_skin + skin;
        r->resnb_tip3p_skin_drcnb = s->resnb_tip3p_skin_drcnb + skin;
        r->nresnb_tip3p_skin = p.n_skin[o];
        nb += p.n_nb[o];
        skin += p.n_skin[o];
    }
}

} // namespace

void build_nblist_grid_team(state *s, nblist_team_build *b) {
#pragma omp master
    prepare_team_build(s, b, omp_get_num_threads());
#pragma omp barrier
    nblist_part *part = &b->parts[static_cast<size_t>(omp_get_thread_num())];
    find_owner_entries(s, b, part);
#pragma omp barrier
#pragma omp master
    place_or_fall_back(s, b);
#pragma omp barrier
    if (!b->serial) place_part(s, *part);
#pragma omp barrier
#pragma omp master
    if (b->serial) build_nblist_grid_serial(s);
#pragma omp barrier
}

nblist_team_build *nblist_build_buffers(state *s) {
    // Kept for the whole run: fresh buffers at every build cost the system a page fault and
    // a cleared page per 4 kB of lists.
    if (!s->nblist_build) s->nblist_build = new nblist_team_build;
    return s->nblist_build;
}

void build_nblist_grid(state *s) {
    nblist_team_build &b = *nblist_build_buffers(s);
    if (omp_in_parallel() || numthreads <= 1) {
        // one part: the same lists without a team
        prepare_team_build(s, &b, 1);
        find_owner_entries(s, &b, &b.parts[0]);
        place_or_fall_back(s, &b);
        if (b.serial)
            build_nblist_grid_serial(s);
        else
            place_part(s, b.parts[0]);
        return;
    }
#pragma omp parallel num_threads(numthreads)
    build_nblist_grid_team(s, &b);
}

void build_nblist_pairwise(state *s) {
    walk_all_pairs(
        s, "build_nblist_pairwise", s->cutoff_rec.r2_list, [] {},
        [s](res *r, res *p, double r2, uint8_t code, int32_t *resize) {
            add_nblist_entry(r, p, &s->cutoff_rec, r2, code, s, resize);
        });
}

// ---- set-up and rebuild -----------------------------------------------------------------

void copy_res_x_to_x0(state *s) {
    for (int32_t i = 0; i < s->nres; i++) {
        atom *a = s->res[i].ref;
        a->x0[0] = a->x[0];
        a->x0[1] = a->x[1];
        a->x0[2] = a->x[2];
    }
}

namespace {

void run_builder(state *s) {
    if (s->use_twinrange == 1) {
        if (s->use_grid == 1)
            build_nblist_grid_twinrange(s);
        else
            build_nblist_pairwise_twinrange(s);
    } else if (s->use_grid == 1) {
        build_nblist_grid(s);
    } else {
        build_nblist_pairwise(s);
    }
    // Twin-range builds store no build positions (dynamics and the minimiser build at every
    // step in that mode).
    if (s->use_twinrange != 1) copy_res_x_to_x0(s);
}

} // namespace

void build_nblist_md(state *s) {
    run_builder(s);
    s->nblist_version++;
    assign_nblist_blocks(s);
    assign_nblist_blocks2(s);
}

void update_nblist_md(state *s) {
    if (s->print_debug >= 2) {
        log_printf("nb list update: mcstep = %.0f\n", static_cast<double>(s->step));
        if (logfile) fflush(logfile);
    }
    s->nupdates++;
    build_nblist_md(s);
    if (s->print_debug >= 2) {
        log_printf("done\n");
        if (logfile) fflush(logfile);
    }
}

void update_nblist_md_team(state *s, nblist_team_build *b) {
    const bool twin = s->use_twinrange == 1;
    if (!twin && s->use_grid != 1) {
#pragma omp master
        update_nblist_md(s);
#pragma omp barrier
        return;
    }
#pragma omp master
    {
        if (s->print_debug >= 2) {
            log_printf("nb list update: mcstep = %.0f\n", static_cast<double>(s->step));
            if (logfile) fflush(logfile);
        }
        s->nupdates++;
        if (twin) list_nblist_twinrange(s);
    }
    if (twin) {
        // the long-range pairs of the lists just made, by the team
#pragma omp barrier
        e_f_nb_longrange_team(s);
    } else {
        build_nblist_grid_team(s, b);
    }
#pragma omp master
    {
        s->nblist_version++;
        if (!twin) copy_res_x_to_x0(s);
        assign_nblist_blocks(s);
        assign_nblist_blocks2(s);
        if (s->print_debug >= 2) {
            log_printf("done\n");
            if (logfile) fflush(logfile);
        }
    }
#pragma omp barrier
}

void check_nblist_md(state *s) {
    // The self-test builds on the cell grid, which exists only with use_grid 1; a freq_check of
    // 0 or less means no self-test.
    if (s->use_grid == 1 && s->freq_check > 0 && s->step % s->freq_check == 0) test_nblist(s);
    if (s->use_twinrange == 1) {
        if (s->step % 5 == 0) update_nblist_md(s);
        return;
    }
    for (int32_t i = 0; i < s->nres; i++) {
        const atom *a = s->res[i].ref;
        double r2 = 0.0;
        for (int k = 0; k < 3; k++) {
            double d = a->x[k] - a->x0[k];
            if (d < 0) d = -d;
            if (d > s->half_box[k]) d -= 2.0 * s->half_box[k];
            r2 += d * d;
        }
        if (r2 > s->skin_move2) {
            update_nblist_md(s);
            return;
        }
    }
}

void init_nblist_md(state *s) {
    if (s->use_grid == 1) {
        init_grid(s->grid, s->cutoff_rec.r_list, s->half_box);
        fill_grid(s);
        test_grid(s);
    }
    s->nupdates = 0;
    s->resnb = s->resnb_tip3p = s->resnb_tip3p_skin = nullptr;
    s->resnb_drcnb = s->resnb_tip3p_drcnb = s->resnb_tip3p_skin_drcnb = nullptr;
    s->nresnb = s->maxresnb = 0;
    s->nresnb_tip3p = s->maxresnb_tip3p = 0;
    s->nresnb_tip3p_skin = s->maxresnb_tip3p_skin = 0;
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        r->resnb = r->resnb_tip3p = r->resnb_tip3p_skin = nullptr;
        r->resnb_drcnb = r->resnb_tip3p_drcnb = r->resnb_tip3p_skin_drcnb = nullptr;
        r->nresnb = r->nresnb_tip3p = r->nresnb_tip3p_skin = 0;
    }
    init_nblist_res1(s);
    init_nblist_blocks(s);
    init_nblist_blocks2(s);
    if (s->use_twinrange == 1) init_longrange(s);
    update_nblist_md(s);
}
