#include "forces/nblist_check.h"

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

struct list_copy {
    std::vector<res *> p[3];
    std::vector<uint8_t> c[3];
};

void build_grid_sorted(state *s) {
    if (s->use_twinrange == 1) fatal("error: use_twinrange = 1 is not supported by this build\n");
    build_nblist_grid(s);
    sort_nblists_md(s);
}

void build_pairwise_sorted(state *s) {
    if (s->use_twinrange == 1) fatal("error: use_twinrange = 1 is not supported by this build\n");
    build_nblist_pairwise(s);
    sort_nblists_md(s);
}

void copy_lists(const state *s, list_copy *c) {
    res **const p[3] = {s->resnb, s->resnb_tip3p, s->resnb_tip3p_skin};
    uint8_t *const k[3] = {s->resnb_drcnb, s->resnb_tip3p_drcnb, s->resnb_tip3p_skin_drcnb};
    const int32_t n[3] = {s->nresnb, s->nresnb_tip3p, s->nresnb_tip3p_skin};
    for (int l = 0; l < 3; l++) {
        c->p[l].assign(p[l], p[l] + n[l]);
        c->c[l].assign(k[l], k[l] + n[l]);
    }
}

bool same_lists(const list_copy &a, const list_copy &b) {
    for (int l = 0; l < 3; l++)
        if (a.p[l] != b.p[l] || a.c[l] != b.c[l]) return false;
    return true;
}

} // namespace

int32_t test_nblist(state *s) {
    list_copy by_grid, by_pairs;
    build_grid_sorted(s);
    try {
        copy_lists(s, &by_grid);
        build_pairwise_sorted(s);
        copy_lists(s, &by_pairs);
    } catch (const std::bad_alloc &) {
        fatal("test_nblist: out of mem\n");
    }
    const bool differ = !same_lists(by_grid, by_pairs);
    if (differ) {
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
