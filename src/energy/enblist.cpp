#include "energy/enblist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <utility>
#include <vector>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/memory.h"
#include "energy/energy.h"
#include "energy/nonbonded_dbl.h"
#include "model/assembly.h"
#include "model/reslists.h"

enb_entry *add_enb_entry(enb_entry **array, int32_t *count, int32_t *capacity) {
    if (*count == *capacity) {
        int32_t grown = *capacity + ENB_GROWTH;
        *array = zrealloc(*array, static_cast<size_t>(*capacity), static_cast<size_t>(grown),
                          "add_enb_entry: out of mem\n", fail_to::out);
        *capacity = grown;
    }
    enb_entry *e = &(*array)[(*count)++];
    memset(static_cast<void *>(e), 0, sizeof *e);
    return e;
}

enb_entry *get_old_enb(const res *r1, const res *r2, int32_t nprev, int32_t *used,
                       enb_entry **cursor) {
    if (*used >= nprev) return nullptr;
    enb_entry *c = *cursor;
    if (c->res1 != r1 || c->res2 != r2) return nullptr;
    (*cursor)++;
    (*used)++;
    return c;
}

static float *born_contributions(int32_t n) {
    return zalloc_aligned<float>(static_cast<size_t>(n), 16, "out of mem\n", fail_to::out);
}

void init_enb(enb_entry *e, res *r1, res *r2, int32_t use_gbsa, int32_t use_SSE) {
    e->res1 = r1;
    e->res2 = r2;
    e->Ecoul = e->Ecoul_old = 0.0;
    e->Evdw = e->Evdw_old = 0.0;
    if (use_gbsa) e->EGB = e->EGB_old = 0.0;
    if (use_gbsa && use_SSE) {
        e->rbinv1 = born_contributions(r1->numatoms);
        e->rbinv1_old = born_contributions(r1->numatoms);
        e->rbinv2 = born_contributions(r2->numatoms);
        e->rbinv2_old = born_contributions(r2->numatoms);
    }
}

void init_res_enblist(state *s) {
    for (int32_t i = 0; i < s->nres; i++) {
        s->res[i].enb = nullptr;
        s->res[i].nenb = 0;
        s->res[i].max_enb = 0;
    }
}

void add_res_enblist_entry(res *r, enb_entry *e) {
    if (r->nenb == r->max_enb) {
        r->enb =
            zrealloc(r->enb, static_cast<size_t>(r->max_enb), static_cast<size_t>(r->max_enb) + 1,
                     "add_res_enblist_entry: out of mem\n", fail_to::out);
        r->max_enb++;
    }
    r->enb[r->nenb++] = e;
}

void build_res_enblist(state *s) {
    for (int32_t i = 0; i < s->nres; i++)
        s->res[i].nenb = 0;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        add_res_enblist_entry(e->res1, e);
        if (e->res2 != e->res1) add_res_enblist_entry(e->res2, e);
    }
}

void copy_x_to_x0(atom *first, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            first[i].x0[k] = first[i].x[k];
}

void copy_all_x_to_x0(state *s) {
    copy_x_to_x0(s->atoms, s->natoms);
}

// The walk over all residue pairs. With evaluate_new, a pair that was not listed before is
// evaluated at the current positions (which are the accepted ones when a Monte Carlo rebuild
// runs), its slots made equal, and its energy added to the running totals. Without it a new
// pair starts at zero, which is right only when a full recompute follows.
namespace {

// Squared reference distances of residue i to residues j0 .. n - 1 into d2[j], two at a time,
// each as get_ref_r2min_ forms it: without periodic boundaries the plain distance; with them,
// per axis |d|, less 2h when it exceeds h (subtracting a masked 0 leaves |d| as it is).
void reference_r2(const double *X, const double *Y, const double *Z, int32_t i, int32_t j0,
                  int32_t n, bool pbc, const double *h, double *d2) {
    const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d P[3] = {_mm_set1_pd(X[i]), _mm_set1_pd(Y[i]), _mm_set1_pd(Z[i])};
    const __m128d H[3] = {_mm_set1_pd(h[0]), _mm_set1_pd(h[1]), _mm_set1_pd(h[2])};
    const __m128d H2[3] = {_mm_set1_pd(2.0 * h[0]), _mm_set1_pd(2.0 * h[1]),
                           _mm_set1_pd(2.0 * h[2])};
    const double *Q[3] = {X, Y, Z};
    int32_t j = j0;
    for (; j + 1 < n; j += 2) {
        __m128d D[3];
        for (int k = 0; k < 3; k++) {
            D[k] = _mm_sub_pd(P[k], _mm_loadu_pd(Q[k] + j));
            if (pbc) {
                D[k] = _mm_and_pd(D[k], abs_mask);
                D[k] = _mm_sub_pd(D[k], _mm_and_pd(_mm_cmpgt_pd(D[k], H[k]), H2[k]));
            }
        }
        _mm_storeu_pd(d2 + j, _mm_add_pd(_mm_add_pd(_mm_mul_pd(D[0], D[0]), _mm_mul_pd(D[1], D[1])),
                                         _mm_mul_pd(D[2], D[2])));
    }
    for (; j < n; j++) {
        double D[3] = {X[i] - X[j], Y[i] - Y[j], Z[i] - Z[j]};
        if (pbc)
            for (int k = 0; k < 3; k++) {
                D[k] = std::fabs(D[k]);
                if (D[k] > h[k]) D[k] -= 2.0 * h[k];
            }
        d2[j] = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
    }
}

} // namespace

static void build_enblist_(state *s, bool evaluate_new) {
    const int32_t n = s->nres;
    const double r2_list = s->cutoff_rec.r2_list;
    const bool packed_gb = s->use_gbsa && s->use_SSE;
    const bool pbc = s->use_pbc != 0;
    // The reference positions and molecules side by side: the walk over all residue pairs reads
    // them n^2 / 2 times, and the residue records are far apart in memory.
    std::vector<double> X(n), Y(n), Z(n), d2(n);
    std::vector<const mol *> mols(n);
    for (int32_t i = 0; i < n; i++) {
        X[i] = s->res[i].ref->x[0];
        Y[i] = s->res[i].ref->x[1];
        Z[i] = s->res[i].ref->x[2];
        mols[i] = s->res[i].mol;
    }
    int32_t used = 0;
    enb_entry *cursor = s->entries_prev;
    double dEcoul = 0.0, dEvdw = 0.0;
    for (int32_t i = 0; i < n; i++) {
        res *Ri = &s->res[i];
        // The residues of a molecule follow each other: those of a rigid one after i are skipped
        // as a block.
        int32_t j = i;
        if (Ri->mol->rigid)
            while (j < n && mols[j] == mols[i])
                j++;
        reference_r2(X.data(), Y.data(), Z.data(), i, i + 1, n, pbc, s->half_box, d2.data());
        d2[i] = 0.0; // the residue with itself
        for (; j < n; j++) {
            res *Rj = &s->res[j];
            // get_old_enb, asked only when the entry under the cursor is this pair
            enb_entry *old = nullptr;
            if (used < s->nentries_prev && cursor->res1 == Ri && cursor->res2 == Rj)
                old = get_old_enb(Ri, Rj, s->nentries_prev, &used, &cursor);
            if (d2[j] < r2_list) {
                enb_entry *e = add_enb_entry(&s->entries, &s->nentries, &s->max_entries);
                if (old) {
                    *e = *old;
                } else {
                    init_enb(e, Ri, Rj, s->use_gbsa, s->use_SSE);
                    if (evaluate_new) {
                        calc_enb_entry(e, s);
                        e->Ecoul_old = e->Ecoul;
                        e->Evdw_old = e->Evdw;
                        dEcoul += e->Ecoul;
                        dEvdw += e->Evdw;
                    }
                }
            } else if (old && packed_gb) {
                free(old->rbinv1);
                free(old->rbinv1_old);
                free(old->rbinv2);
                free(old->rbinv2_old);
            }
        }
    }
    build_res_enblist(s);
    if (evaluate_new) {
        s->Ecoul += dEcoul;
        s->Evdw += dEvdw;
        s->Esolute += dEcoul + dEvdw;
        s->Epot += dEcoul + dEvdw;
        s->Etotal += dEcoul + dEvdw;
    }
}

void build_enblist(state *s) {
    build_enblist_(s, false);
}

void init_nb_lists(state *s) {
    s->entries = nullptr;
    s->entries_prev = nullptr;
    s->nentries = s->nentries_prev = 0;
    s->max_entries = s->max_entries_prev = 0;
    s->nupdates = 0;
    init_res_enblist(s);
    build_enblist(s);
    copy_all_x_to_x0(s);
}

void update_enblist(state *s) {
    if (s->max_entries_prev < s->max_entries) {
        s->entries_prev = zrealloc(s->entries_prev, static_cast<size_t>(s->max_entries_prev),
                                   static_cast<size_t>(s->max_entries),
                                   "update_enblist: out of mem\n", fail_to::out);
        s->max_entries_prev = s->max_entries;
    }
    // Both arrays hold at least max_entries entries, so the capacities need no exchange.
    std::swap(s->entries, s->entries_prev);
    s->nentries_prev = s->nentries;
    s->nentries = 0;
    build_enblist_(s, true);
}

void update_nb_lists(state *s) {
    if (s->print_debug > 1) {
        log_printf("nb list update: mcstep = %.0f", static_cast<double>(s->step));
        if (logfile) fflush(logfile);
    }
    s->nupdates++;
    update_enblist(s);
    copy_all_x_to_x0(s);
    if (s->print_debug >= 2) {
        log_printf("  - done\n");
        if (logfile) fflush(logfile);
    }
}

// Room for any label: four name characters and two 32-bit numbers with signs.
constexpr size_t LABEL_LEN = 48;

// Labels of residue kinds without a label form stay empty.
static void res_label(const res *r, char (&buf)[LABEL_LEN]) {
    buf[0] = '\0';
    get_res_string(r, buf);
}

void print_enb(const char *filename, state *s) {
    FILE *fp = fopen(filename, "wt");
    if (!fp) fatal_stdout("Could not create file: %s \n", filename);
    const size_t n = static_cast<size_t>(s->nres);
    fprintf(fp, "nonbonded energy details \n\n");
    fprintf(fp, " use_cutoff = %d\n", s->use_cutoff);
    fprintf(fp, " use_pbc    = %d\n", s->use_pbc);
    fprintf(fp, "\n\n\n");
    fprintf(fp, "system enb structures\n\n");
    fprintf(fp, " type      res1 - res2            enb         nb123\n");
    fprintf(fp, "   #    covalently bonded     permanent        set\n");
    fprintf(fp, "   *    in cutoff range       exists           NULL\n");
    fprintf(fp, "   .    not in cutoff range   does not exist \n\n");

    const char *margin = "\n              ";
    for (int c = 0; c < 4; c++) {
        fputs(margin, fp);
        for (size_t i = 0; i < n; i++) {
            char ch = s->res[i].name[c];
            // a shorter name keeps its column: the character is left out, the blank is not
            if (ch)
                fprintf(fp, "%c ", ch);
            else
                fputc(' ', fp);
        }
    }
    fputs(margin, fp);
    fputs(margin, fp);
    fputs(margin, fp);
    for (size_t i = 0; i < n; i++)
        fprintf(fp, "%c ", s->res[i].mol ? s->res[i].mol->chain : ' ');
    fputs(margin, fp);
    fputs(margin, fp);
    for (int c = 0; c < 5; c++) {
        fputs(margin, fp);
        for (size_t i = 0; i < n; i++) {
            char num[16];
            snprintf(num, sizeof num, "%-5d", s->res[i].number);
            fprintf(fp, "%c ", num[c]);
        }
    }
    fputs("\n", fp);

    char *cell = n ? zalloc<char>(n * n, "print_enb: out of mem\n", fail_to::out) : nullptr;
    if (n) memset(cell, '.', n * n);
    for (int32_t k = 0; k < s->nentries; k++) {
        const enb_entry *e = &s->entries[k];
        bool has_codes;
        if (e->res1 == e->res2) {
            has_codes = e->res1->nb123 != nullptr;
        } else {
            has_codes = false;
            for (int32_t c = 0; c < e->res1->ncov; c++)
                if (e->res1->cov[c].res == e->res2) has_codes = e->res1->cov[c].nb123 != nullptr;
        }
        cell[static_cast<size_t>(e->res1->index) * n + static_cast<size_t>(e->res2->index)] =
            has_codes ? '#' : '*';
    }
    char label[LABEL_LEN], label2[LABEL_LEN];
    for (size_t i = 0; i < n; i++) {
        res_label(&s->res[i], label);
        fprintf(fp, "(%s)  ", label);
        for (size_t j = 0; j < n; j++)
            fprintf(fp, "%c ", cell[i * n + j]);
        fprintf(fp, "\n");
    }
    free(cell);

    fprintf(fp, "\n\n\n");
    fprintf(fp, "all enb energies\n");
    fprintf(fp, "\n");
    fprintf(fp, " enb                                        Ecoul        Evdw");
    if (s->use_gbsa) fprintf(fp, "          Egb");
    fprintf(fp, "\n");
    for (int32_t k = 0; k < s->nentries; k++) {
        const enb_entry *e = &s->entries[k];
        res_label(e->res1, label);
        res_label(e->res2, label2);
        fprintf(fp, "%6d    (%s) - (%s) %12.5f %12.5f", k, label, label2, e->Ecoul, e->Evdw);
        if (s->use_gbsa) fprintf(fp, " %12.5f", e->EGB);
        fprintf(fp, "\n");
    }
    close_or_die(fp, filename);
}
