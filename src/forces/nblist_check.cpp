#include "forces/nblist_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "control/log.h"
#include "control/writers.h"
#include "forces/nblist.h"
#include "forces/nblist_blocks.h"
#include "forces/pair_forces_dbl.h"
#include "model/assembly.h"

void sort_nblist_md(res **partners, uint8_t *codes, int32_t n) {
    for (int32_t i = 0; i + 1 < n; i++)
        for (int32_t j = i + 1; j < n; j++)
            if (partners[j] < partners[i]) {
                res *p = partners[i];
                partners[i] = partners[j];
                partners[j] = p;
                uint8_t c = codes[i];
                codes[i] = codes[j];
                codes[j] = c;
            }
}

void sort_nblists_md(state *s) {
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        sort_nblist_md(r->resnb, r->resnb_drcnb, r->nresnb);
        sort_nblist_md(r->resnb_tip3p, r->resnb_tip3p_drcnb, r->nresnb_tip3p);
        sort_nblist_md(r->resnb_tip3p_skin, r->resnb_tip3p_skin_drcnb, r->nresnb_tip3p_skin);
    }
}

namespace {

// One list entry: owner and partner residue indices, list (0 resnb, 1 resnb_tip3p, 2
// resnb_tip3p_skin) and image code.
struct entry {
    int32_t owner, partner;
    int32_t list;
    int32_t code;
    auto operator<=>(const entry &) const = default;
};

std::vector<entry> entries_of_lists(const state *s) {
    std::vector<entry> e;
    e.reserve(static_cast<size_t>(s->nresnb) + s->nresnb_tip3p + s->nresnb_tip3p_skin);
    for (int32_t i = 0; i < s->nres; i++) {
        const res *r = &s->res[i];
        res **const p[3] = {r->resnb, r->resnb_tip3p, r->resnb_tip3p_skin};
        uint8_t *const c[3] = {r->resnb_drcnb, r->resnb_tip3p_drcnb, r->resnb_tip3p_skin_drcnb};
        const int32_t n[3] = {r->nresnb, r->nresnb_tip3p, r->nresnb_tip3p_skin};
        for (int32_t l = 0; l < 3; l++)
            for (int32_t k = 0; k < n[l]; k++)
                e.push_back({i, static_cast<int32_t>(p[l][k] - s->res), l, c[l][k]});
    }
    std::sort(e.begin(), e.end());
    return e;
}

// The entries the all-pairs builder makes, found in time proportional to the number of
// residues: residues are binned by their folded reference positions into cells at least one
// list radius wide, and every pair in the same or neighbouring cells is classified by the
// all-pairs rule (one nearest-image shift per axis from the raw positions, strict radius, no
// self entry for water). A pair within the list radius lies in neighbouring cells, so this
// finds what the quadratic builder finds, without sharing the grid builder's code.
std::vector<entry> all_pairs_entries(const state *s) {
    const int32_t nres = s->nres;
    const double R2 = s->cutoff_rec.r2_list, R = std::sqrt(R2);
    const double *L = s->half_box;
    int32_t n[3];
    for (int k = 0; k < 3; k++) {
        n[k] = static_cast<int32_t>(2.0 * L[k] / R);
        if (n[k] < 1) n[k] = 1;
    }
    std::vector<int32_t> cell(nres), start(static_cast<size_t>(n[0]) * n[1] * n[2] + 1, 0);
    std::vector<double> pos(3 * static_cast<size_t>(nres));
    for (int32_t i = 0; i < nres; i++) {
        int32_t idx[3];
        for (int k = 0; k < 3; k++) {
            const double x = s->res[i].ref->x[k];
            pos[3 * static_cast<size_t>(i) + k] = x;
            double u = (x - (s->box_center[k] - L[k])) / (2.0 * L[k]);
            u -= std::floor(u);
            idx[k] = std::min(static_cast<int32_t>(u * n[k]), n[k] - 1);
        }
        cell[i] = (idx[0] * n[1] + idx[1]) * n[2] + idx[2];
        start[cell[i] + 1]++;
    }
    for (size_t c = 1; c < start.size(); c++)
        start[c] += start[c - 1];
    std::vector<int32_t> members(nres), fill(start.begin(), start.end() - 1);
    for (int32_t i = 0; i < nres; i++)
        members[fill[cell[i]]++] = i;

    // the distinct neighbouring cell indices along each axis (fewer than three cells wrap
    // onto themselves)
    auto neighbours = [](int32_t i, int32_t cells) {
        std::vector<int32_t> v;
        for (int d = -1; d <= 1; d++) {
            const int32_t j = ((i + d) % cells + cells) % cells;
            if (std::find(v.begin(), v.end(), j) == v.end()) v.push_back(j);
        }
        return v;
    };
    std::vector<entry> e;
    for (int32_t i = 0; i < nres; i++) {
        const res *a = &s->res[i];
        const double *pa = &pos[3 * static_cast<size_t>(i)];
        const int32_t ci = cell[i], iz = ci % n[2], iy = (ci / n[2]) % n[1],
                      ix = ci / (n[1] * n[2]);
        for (int32_t jx : neighbours(ix, n[0]))
            for (int32_t jy : neighbours(iy, n[1]))
                for (int32_t jz : neighbours(iz, n[2])) {
                    const int32_t c = (jx * n[1] + jy) * n[2] + jz;
                    for (int32_t m = start[c]; m < start[c + 1]; m++) {
                        const int32_t j = members[m];
                        if (j < i) continue;
                        const res *b = &s->res[j];
                        const bool ww = a->kind == TIP3P && b->kind == TIP3P;
                        if (j == i && a->kind == TIP3P) continue;
                        const double *pb = &pos[3 * static_cast<size_t>(j)];
                        double r2 = 0.0;
                        int32_t code = 0;
                        for (int k = 0; k < 3; k++) {
                            double d = pa[k] - pb[k];
                            if (d > L[k]) {
                                code |= 1 << (2 * k);
                                d -= 2.0 * L[k];
                            } else if (d < -L[k]) {
                                code |= 2 << (2 * k);
                                d += 2.0 * L[k];
                            }
                            r2 += d * d;
                        }
                        if (r2 < R2) e.push_back({i, j, ww ? 2 : 0, code});
                    }
                }
    }
    std::sort(e.begin(), e.end());
    return e;
}

void build_grid_sorted(state *s) {
    if (s->use_twinrange == 1) fatal("error: use_twinrange = 1 is not supported by this build\n");
    build_nblist_grid(s);
    sort_nblists_md(s);
}

} // namespace

int32_t test_nblist(state *s) {
    build_grid_sorted(s);
    bool differ;
    try {
        differ = entries_of_lists(s) != all_pairs_entries(s);
    } catch (const std::bad_alloc &) {
        fatal("test_nblist: out of mem\n");
    }
    if (differ) {
        // the quadratic builder only to show what it lists
        build_nblist_pairwise(s);
        sort_nblists_md(s);
        print_nblist2("out_check_nblist_pairwise.dat", s);
        build_grid_sorted(s);
        print_nblist2("out_check_nblist_grid.dat", s);
        pdbsave_with_info("out_check_structure.pdb", s);
        log_printf("nblist error at step = %.f\n", static_cast<double>(s->step));
        if (logfile) fflush(logfile);
    }
    // The blocks of the build before the test point into the list storage of that build.
    assign_nblist_blocks(s);
    assign_nblist_blocks2(s);
    return differ ? 1 : 0;
}

int32_t test_grid(state *s) {
    grid *g = s->grid;
    int32_t bad = 0;
    for (int32_t ix = 0; ix < g->nx; ix++)
        for (int32_t iy = 0; iy < g->ny; iy++)
            for (int32_t iz = 0; iz < g->nz; iz++) {
                grid_cell *c = get_cell(g, ix, iy, iz);
                const int32_t idx[3] = {ix, iy, iz};
                for (int32_t j = 0; j < c->n; j++) {
                    res *r = c->res[j];
                    get_inbox_vector(r->ref->x, s->half_box, s->box_center, r->x_box);
                    double lo[3], hi[3];
                    bool out = false;
                    for (int k = 0; k < 3; k++) {
                        lo[k] = idx[k] * g->edge[k];
                        hi[k] = (idx[k] + 1) * g->edge[k];
                        out = out || r->x_box[k] < lo[k] || r->x_box[k] > hi[k];
                    }
                    if (!out) continue;
                    bad++;
                    log_printf("test_grid: error with res %-4s %c %3d  cm = %10f %10f %10f  cell = "
                               "%3d %3d %3d x = %10f %10f y = %10f %10f z = %10f %10f\n",
                               r->name, r->mol->chain, r->number, r->x_box[0], r->x_box[1],
                               r->x_box[2], ix, iy, iz, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
                }
            }
    return bad;
}

void print_nblist2(const char *filename, state *s) {
    FILE *f = fopen(filename, "w");
    if (!f) fatal_stdout("Could not create file: %s \n", filename);
    char l1[100], l2[100];
    double dr[3];
    fprintf(f, "nblist\n\n   num_resnb = %11d\n   max_resnb = %11d\n\n", s->nresnb, s->maxresnb);
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = s->res1_list[i];
        if (r->kind == TIP3P) continue;
        get_res_string(r, l1);
        for (int32_t k = 0; k < r->nresnb; k++) {
            get_res_string(r->resnb[k], l2);
            get_dr_from_drcnb(dr, r->resnb_drcnb[k], s->half_box);
            fprintf(f, "    (%s) - (%s)   dr = %10.3f %10.3f %10.3f\n", l1, l2, dr[0], dr[1],
                    dr[2]);
        }
    }
    fprintf(f, "\n\ntip3p - tip3p nblist\n\n   num_resnb = %11d\n   max_resnb = %11d\n\n",
            s->nresnb_tip3p, s->maxresnb_tip3p);
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = s->res1_list[i];
        if (r->kind != TIP3P) continue;
        get_res_string(r, l1);
        for (int32_t k = 0; k < r->nresnb_tip3p; k++) {
            get_res_string(r->resnb_tip3p[k], l2);
            get_dr_from_drcnb(dr, r->resnb_tip3p_drcnb[k], s->half_box);
            fprintf(f, "    (%s) - (%s)   dr = %10.3f %10.3f %10.3f   drcnb = %d\n", l1, l2, dr[0],
                    dr[1], dr[2], r->resnb_tip3p_drcnb[k]);
        }
    }
    fprintf(f, "\n\ntip3p_skin - tip3p_skin nblist\n\n   num_resnb = %11d\n   max_resnb = %11d\n\n",
            s->nresnb_tip3p_skin, s->maxresnb_tip3p_skin);
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = s->res1_list[i];
        if (r->kind != TIP3P) continue;
        get_res_string(r, l1);
        for (int32_t k = 0; k < r->nresnb_tip3p_skin; k++) {
            res *p = r->resnb_tip3p_skin[k];
            get_res_string(p, l2);
            get_dr_from_drcnb(dr, r->resnb_tip3p_skin_drcnb[k], s->half_box);
            double r2 = 0.0;
            for (int a = 0; a < 3; a++) {
                double d = std::fabs(r->ref->x[a] - p->ref->x[a]);
                if (d > s->half_box[a]) d -= 2.0 * s->half_box[a];
                r2 += d * d;
            }
            fprintf(f, "    (%s) - (%s)   dr = %10.3f %10.3f %10.3f   drcnb = %3d  r2 = %10.3f\n",
                    l1, l2, dr[0], dr[1], dr[2], r->resnb_tip3p_skin_drcnb[k], std::sqrt(r2));
        }
    }
    fclose(f);
}
