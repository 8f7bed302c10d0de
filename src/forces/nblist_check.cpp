#include "forces/nblist_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/writers.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/nblist.h"
#include "forces/nblist_blocks.h"
#include "forces/nblist_twinrange.h"
#include "forces/pair_forces_dbl.h"
#include "model/assembly.h"

void sort_nblist_md(res **partners, uint8_t *codes, int32_t n) {
    // No two entries of a slice share a partner, so any sort gives the same order; slices of
    // a few hundred water neighbours make a quadratic one cost more than the build.
    thread_local std::vector<std::pair<res *, uint8_t>> v;
    v.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        v[i] = {partners[i], codes[i]};
    std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (int32_t i = 0; i < n; i++) {
        partners[i] = v[i].first;
        codes[i] = v[i].second;
    }
}

void sort_nblists_md(state *s) {
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        sort_nblist_md(r->resnb, r->resnb_drcnb, r->nresnb);
        sort_nblist_md(r->resnb_tip3p, r->resnb_tip3p_drcnb, r->nresnb_tip3p);
        sort_nblist_md(r->resnb_tip3p_skin, r->resnb_tip3p_skin_drcnb, r->nresnb_tip3p_skin);
    }
    s->nblist_version++;
}

namespace {

// The entries the all-pairs builder makes, found in time proportional to the number of
// residues: residues are binned by their folded reference positions into cells at least half a
// list radius wide, and each pair within two cells of each other is classified by the
// all-pairs rule (one nearest-image shift per axis from the raw positions, strict radius, no
// self entry for water). A pair within the list radius lies within two cells, so this finds
// what the quadratic builder finds, without sharing the grid builder's code. In twin-range mode
// the rule is that of the twin-range lists (the short-range radius, never beyond the list
// radius) and of their long-range pairs (list 3: from the short-range radius to the cut-off).
class all_pairs_reference {
  public:
    explicit all_pairs_reference(const state *s) : s_(s) {
        const int32_t nres = s->nres;
        const double R = std::sqrt(s->cutoff_rec.r2_list);
        const double *L = s->half_box;
        for (int k = 0; k < 3; k++) {
            n_[k] = std::max(1, static_cast<int32_t>(4.0 * L[k] / R));
            // the distinct cells within two along the axis (a few cells wrap onto themselves)
            near_[k].resize(n_[k]);
            for (int32_t i = 0; i < n_[k]; i++)
                for (int d = -2; d <= 2; d++) {
                    const int32_t j = ((i + d) % n_[k] + n_[k]) % n_[k];
                    if (std::find(near_[k][i].begin(), near_[k][i].end(), j) == near_[k][i].end())
                        near_[k][i].push_back(j);
                }
        }
        cell_.resize(nres);
        pos_.resize(3 * static_cast<size_t>(nres));
        start_.assign(static_cast<size_t>(n_[0]) * n_[1] * n_[2] + 1, 0);
        for (int32_t i = 0; i < nres; i++) {
            int32_t idx[3];
            for (int k = 0; k < 3; k++) {
                const double x = s->res[i].ref->x[k];
                pos_[3 * static_cast<size_t>(i) + k] = x;
                double u = (x - (s->box_center[k] - L[k])) / (2.0 * L[k]);
                u -= std::floor(u);
                idx[k] = std::min(static_cast<int32_t>(u * n_[k]), n_[k] - 1);
            }
            cell_[i] = (idx[0] * n_[1] + idx[1]) * n_[2] + idx[2];
            start_[cell_[i] + 1]++;
        }
        for (size_t c = 1; c < start_.size(); c++)
            start_[c] += start_[c - 1];
        members_.resize(nres);
        std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
        for (int32_t i = 0; i < nres; i++)
            members_[fill[cell_[i]]++] = i;
    }

    // The list of a pair at squared distance r2 (0 resnb, 1 resnb_tip3p, 2 resnb_tip3p_skin, 3
    // the long-range pairs), -1 when it is not listed.
    int32_t list_of(bool self, bool water_pair, double r2) const {
        const cutoff &c = s_->cutoff_rec;
        if (s_->use_twinrange != 1) return r2 < c.r2_list ? (water_pair ? 2 : 0) : -1;
        if (self || r2 < c.r2_short) return water_pair ? 1 : 0;
        return r2 < c.r2_cut ? 3 : -1;
    }

    // Calls f(partner index, list, code) for every entry of owner i, in no particular order.
    template <class F> void owner_entries(int32_t i, F &&f) const {
        const double *L = s_->half_box;
        const bool water = s_->res[i].kind == TIP3P;
        const double *pa = &pos_[3 * static_cast<size_t>(i)];
        const int32_t ci = cell_[i], iz = ci % n_[2], iy = (ci / n_[2]) % n_[1],
                      ix = ci / (n_[1] * n_[2]);
        for (int32_t jx : near_[0][ix])
            for (int32_t jy : near_[1][iy])
                for (int32_t jz : near_[2][iz]) {
                    const int32_t c = (jx * n_[1] + jy) * n_[2] + jz;
                    for (int32_t m = start_[c]; m < start_[c + 1]; m++) {
                        const int32_t j = members_[m];
                        if (j < i || (j == i && water)) continue;
                        const double *pb = &pos_[3 * static_cast<size_t>(j)];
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
                        const int32_t l = list_of(j == i, water && s_->res[j].kind == TIP3P, r2);
                        if (l >= 0) f(j, l, code);
                    }
                }
    }

  private:
    const state *s_;
    int32_t n_[3];
    std::vector<std::vector<int32_t>> near_[3];
    std::vector<int32_t> cell_, start_, members_;
    std::vector<double> pos_;
};

// Every owner's entries in the three lists (and the long-range pairs of a twin-range build)
// against the all-pairs rule: each listed partner is marked with its list and code, then every
// entry of the rule must find its mark and the counts must agree.
bool lists_match_all_pairs_rule(const state *s) {
    const all_pairs_reference ref(s);
    std::vector<int32_t> owner_of(s->nres, -1), mark(s->nres, 0);
    std::vector<std::vector<std::pair<int32_t, uint8_t>>> far(s->nres);
    if (s->use_twinrange == 1) {
        const longrange_pairs *lr = s->longrange;
        for (size_t k = 0; k < lr->owner.size(); k++)
            far[lr->owner[k] - s->res].emplace_back(lr->partner[k] - s->res, lr->code[k]);
    }
    for (int32_t i = 0; i < s->nres; i++) {
        const res *r = &s->res[i];
        res **const p[3] = {r->resnb, r->resnb_tip3p, r->resnb_tip3p_skin};
        uint8_t *const c[3] = {r->resnb_drcnb, r->resnb_tip3p_drcnb, r->resnb_tip3p_skin_drcnb};
        const int32_t n[3] = {r->nresnb, r->nresnb_tip3p, r->nresnb_tip3p_skin};
        for (int32_t l = 0; l < 3; l++)
            for (int32_t k = 0; k < n[l]; k++) {
                const int32_t j = static_cast<int32_t>(p[l][k] - s->res);
                if (owner_of[j] == i) return false; // listed twice
                owner_of[j] = i;
                mark[j] = 256 * l + c[l][k];
            }
        for (const auto &[j, code] : far[i]) {
            if (owner_of[j] == i) return false;
            owner_of[j] = i;
            mark[j] = 256 * 3 + code;
        }
        int32_t found = 0;
        bool same = true;
        ref.owner_entries(i, [&](int32_t j, int32_t l, int32_t code) {
            same = same && owner_of[j] == i && mark[j] == 256 * l + code;
            found++;
        });
        if (!same || found != n[0] + n[1] + n[2] + static_cast<int32_t>(far[i].size()))
            return false;
    }
    return true;
}

void build_grid_sorted(state *s) {
    if (s->use_twinrange == 1)
        build_nblist_grid_twinrange(s);
    else
        build_nblist_grid(s);
    sort_nblists_md(s);
}

} // namespace

int32_t test_nblist(state *s) {
    build_grid_sorted(s);
    bool differ;
    try {
        differ = !lists_match_all_pairs_rule(s);
    } catch (const std::bad_alloc &) {
        fatal("test_nblist: out of mem\n");
    }
    if (differ) {
        // the quadratic builder only to show what it lists
        if (s->use_twinrange == 1)
            build_nblist_pairwise_twinrange(s);
        else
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
    close_or_die(f, filename);
}
