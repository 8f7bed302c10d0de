/*
 * Turns the byte exclusion codes of each residue, and of each covalently linked residue pair, into
 * aligned float arrays laid out in groups of four lanes. Each group of four codes becomes four
 * plain factors (code 4 gives 0.5, code 5 gives 1, any other 0) and, when flex is set, four
 * descreening weights after them. build_res_nb123_sse fills every residue and link, and
 * print_res_nb123_sse reads those arrays, so it must run after it.
 */
#include "model/nb123_sse.h"

#include "control/fileguard.h"
#include "control/log.h"
#include "control/memory.h"
#include "model/assembly.h"
#include "model/reslists.h"

namespace {

constexpr const char *OOM = "build_nb123sse_from_nb123: out of mem\n";

// Code 0 marks a lane that stands for no pair: factor and weight 0.
void put_group(float **cursor, const int32_t *codes, int32_t flex) {
    // A group is 4 floats, or 8 with flex: the four factors first, then the four weights of the
    // same lanes.
    for (int k = 0; k < 4; ++k)
        set_123_sse(cursor, codes[k]);
    if (flex)
        for (int k = 0; k < 4; ++k)
            set_123flex_sse(cursor, codes[k]);
}

bool is_water(const res *r) {
    return r->kind == TIP3P;
}

} // namespace

int32_t nb123_sse_self_size(int32_t n, int32_t flex) {
    // Upper bound on what the self builder writes: row i takes 4*ceil(i/4) floats, i.e. i plus 3,
    // 2, 1 or 0 padding lanes, which is 6 per run of four rows and at most 6 more. For n = 5: 10 +
    // 6 + 6 = 22 allocated, 16 written.
    int32_t size = n * (n - 1) / 2 + 6 * (n / 4) + 6;
    return flex ? 2 * size : size;
}

int32_t nb123_sse_pair_filled(int32_t na, int32_t nb, int32_t flex) {
    // Full column blocks for every row, then each leftover column over blocks of four rows. For na
    // = 5, nb = 6: 5*1 + 2*2 = 9 groups, 36 floats without flex.
    int32_t groups = na * (nb / 4) + (nb % 4) * ((na + 3) / 4);
    return groups * 4 * (flex ? 2 : 1);
}

void set_123_sse(float **cursor, int32_t code) {
    float v = 0.0f;
    if (code == 4)
        v = 0.5f;
    else if (code == 5)
        v = 1.0f;
    *(*cursor)++ = v;
}

void set_123flex_sse(float **cursor, int32_t code) {
    float v = 0.0f;
    if (code == 2)
        v = NB123_FLEX_12;
    else if (code == 3)
        v = NB123_FLEX_13;
    else if (code == 4 || code == 5)
        v = 1.0f;
    *(*cursor)++ = v;
}

float *build_nb123sse_from_nb123_self(res *r, const uint8_t *nb123, int32_t flex) {
    const int32_t n = r->numatoms;
    float *out = zalloc_aligned<float>(nb123_sse_self_size(n, flex), 16, OOM);
    float *cur = out;
    for (int32_t i = 0; i < n; ++i) {
        int32_t codes[4];
        // Row i pairs atom i only with earlier atoms j < i, in blocks of four j, so each pair is
        // stored once.
        for (int32_t b = 0; b < i / 4; ++b) {
            for (int k = 0; k < 4; ++k)
                codes[k] = nb123[ind_self(4 * b + k, i, n)];
            put_group(&cur, codes, flex);
        }
        // The last partial block pads the lanes with j >= i with code 0, which gives factor and
        // weight 0.
        if (i % 4) {
            const int32_t j0 = 4 * (i / 4);
            for (int k = 0; k < 4; ++k)
                codes[k] = j0 + k < i ? nb123[ind_self(j0 + k, i, n)] : 0;
            put_group(&cur, codes, flex);
        }
    }
    return out;
}

float *build_nb123sse_from_nb123(res *a, res *b, const uint8_t *nb123, int32_t flex) {
    const int32_t na = a->numatoms, nb = b->numatoms;
    // Covers the filled count: na*nb plus at most 3 padding lanes per leftover column; 5 by 6
    // atoms allocate 38 floats for 36 written.
    const int32_t nfloats = (na * nb + 4 * (nb % 4)) * (flex ? 2 : 1);
    float *out = zalloc_aligned<float>(nfloats, 16, OOM);
    float *cur = out;
    int32_t codes[4];
    for (int32_t i = 0; i < na; ++i)
        for (int32_t blk = 0; blk < nb / 4; ++blk) {
            // The pair codes are row-major: na rows of nb codes.
            for (int k = 0; k < 4; ++k)
                codes[k] = nb123[i * nb + 4 * blk + k];
            put_group(&cur, codes, flex);
        }
    // Leftover columns of b, when nb is not a multiple of four, are walked transposed: four atoms
    // of a per group, padded with code 0.
    for (int32_t j = 4 * (nb / 4); j < nb; ++j) {
        for (int32_t blk = 0; blk < na / 4; ++blk) {
            for (int k = 0; k < 4; ++k)
                codes[k] = nb123[(4 * blk + k) * nb + j];
            put_group(&cur, codes, flex);
        }
        if (na % 4) {
            const int32_t i0 = 4 * (na / 4);
            for (int k = 0; k < 4; ++k)
                codes[k] = i0 + k < na ? nb123[(i0 + k) * nb + j] : 0;
            put_group(&cur, codes, flex);
        }
    }
    return out;
}

void build_res_nb123_sse(state *s) {
    const int32_t flex = s->use_gb_flex123 == 1;
    for (int32_t i = 0; i < s->nres; ++i) {
        res *r = &s->res[i];
        r->nb123_sse = build_nb123sse_from_nb123_self(r, r->nb123, flex);
        for (int32_t c = 0; c < r->ncov; ++c) {
            res_cov *e = &r->cov[c];
            // Only the link seen from the lower-indexed residue builds an array; the partner's
            // entry takes that same pointer, so both entries hold one buffer.
            if (e->res->index > r->index) {
                e->nb123_sse = build_nb123sse_from_nb123(r, e->res, e->nb123, flex);
                continue;
            }
            // The partner's index is not higher, so it came earlier in this loop and its array
            // exists; with no entry back to r this link keeps its previous value.
            for (int32_t k = 0; k < e->res->ncov; ++k)
                if (e->res->cov[k].res == r) e->nb123_sse = e->res->cov[k].nb123_sse;
        }
    }
}

void print_res_nb123_sse(const char *filename, state *s) {
    FILE *f = fopen(filename, "wt");
    if (!f) fatal_stdout("Could not create file: %s \n", filename);
    const int32_t flex = s->use_gb_flex123 == 1;
    fprintf(f, "nb123_sse covalent lists\n\n type      description\n"
               "   #       res->nb123_sse self interaction set \n"
               "   *       cov->nb123_sse set \n   !       cov->nb123_sse NULL\n"
               "   .       not covalently connected  \n\n");
    char label[64] = "", label2[64] = "";
    print_res_labels_vertical(f, s);
    for (int32_t i = 0; i < s->nres; ++i) {
        res *r = &s->res[i];
        if (is_water(r)) continue;
        get_res_string(r, label);
        fprintf(f, "(%s)  ", label);
        for (int32_t j = 0; j < s->nres; ++j) {
            res *q = &s->res[j];
            if (is_water(q)) continue;
            char c = '.';
            // '!' marks an array left null, for the residue itself or for a link.
            if (q == r) c = r->nb123_sse ? '#' : '!';
            for (int32_t k = 0; k < r->ncov; ++k)
                if (r->cov[k].res == q) c = r->cov[k].nb123_sse ? '*' : '!';
            fputc(c, f);
        }
        fprintf(f, "\n");
    }
    fprintf(f, "\n\n\n");
    for (int32_t i = 0; i < s->nres; ++i) {
        res *r = &s->res[i];
        if (is_water(r)) continue;
        get_res_string(r, label);
        fprintf(f, " (%s) - self\n\n", label);
        const int32_t n = nb123_sse_self_size(r->numatoms, flex);
        for (int32_t k = 0; k < n && r->nb123_sse; ++k)
            fprintf(f, "%5.1f\n", r->nb123_sse[k]);
        fprintf(f, "\n\n");
        for (int32_t c = 0; c < r->ncov; ++c) {
            res *q = r->cov[c].res;
            // Each pair is dumped once, from its lower-indexed residue, and only its filled count,
            // not the allocated one.
            if (q->index <= r->index) continue;
            get_res_string(q, label2);
            fprintf(f, " (%s) - (%s)\n\n", label, label2);
            const int32_t m = nb123_sse_pair_filled(r->numatoms, q->numatoms, flex);
            for (int32_t k = 0; k < m && r->cov[c].nb123_sse; ++k)
                fprintf(f, "%5.1f\n", r->cov[c].nb123_sse[k]);
            fprintf(f, "\n\n");
        }
    }
    close_or_die(f, filename);
}
