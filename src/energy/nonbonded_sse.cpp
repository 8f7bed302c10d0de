#include "energy/nonbonded_sse.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "control/log.h"
#include "energy/enblist.h"
#include "energy/packed.h"
#include "model/reslists.h"
#include "tuning.h"

namespace {

constexpr int32_t GROUP = 4 * SSE_NVALUES; // floats per sse1 group or sse2 block

inline const float *group(const res *r, int32_t k) {
    return static_cast<const float *>(r->sse1) + GROUP * k;
}
inline const float *block(const res *r, int32_t b) {
    return static_cast<const float *>(r->sse2) + GROUP * b;
}
inline __m128 value(const float *g, int32_t v) {
    return _mm_load_ps(g + 4 * v);
}

// Squared distances of atom group gi to the four atoms of block bj; with a shift, the shift is
// added to every displacement.
template <bool SHIFT> inline __m128 pair_r2(const float *gi, const float *bj, const __m128 *shift) {
    __m128 r2 = _mm_setzero_ps();
    for (int c = 0; c < 3; c++) {
        __m128 d = _mm_sub_ps(value(gi, SSE_X + c), value(bj, SSE_X + c));
        if constexpr (SHIFT) d = _mm_add_ps(d, shift[c]);
        r2 = _mm_add_ps(r2, _mm_mul_ps(d, d));
    }
    return r2;
}

// 1/sqrt(r2) from the hardware estimate refined by one Newton step: y0 (r2 y0^2 - 3) (-1/2).
inline __m128 inv_r(__m128 r2) {
    const __m128 y0 = _mm_rsqrt_ps(r2);
    const __m128 t = _mm_sub_ps(_mm_mul_ps(r2, _mm_mul_ps(y0, y0)), _mm_set1_ps(3.0f));
    return _mm_mul_ps(_mm_mul_ps(y0, t), _mm_set1_ps(-0.5f));
}

// Accumulators of one kernel call.
struct acc {
    __m128 c = _mm_setzero_ps();
    __m128 v = _mm_setzero_ps();
};

// Coulomb q_i q_j u and Lennard-Jones (A_i A_j u^6 - B_i B_j) u^6 of four pairs, weighted by
// their factors when the kernel has them.
template <bool FACTOR>
inline void add_pairs(const float *gi, const float *bj, __m128 r2, const float *factor, acc &a) {
    const __m128 u = inv_r(r2);
    const __m128 u2 = _mm_mul_ps(u, u);
    const __m128 u6 = _mm_mul_ps(_mm_mul_ps(u2, u2), u2);
    __m128 ec = _mm_mul_ps(_mm_mul_ps(value(gi, SSE_Q), value(bj, SSE_Q)), u);
    const __m128 AA = _mm_mul_ps(value(gi, SSE_SQRTA), value(bj, SSE_SQRTA));
    const __m128 BB = _mm_mul_ps(value(gi, SSE_SQRTB), value(bj, SSE_SQRTB));
    __m128 ev = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(AA, u6), BB), u6);
    if constexpr (FACTOR) {
        const __m128 f = _mm_load_ps(factor);
        ec = _mm_mul_ps(ec, f);
        ev = _mm_mul_ps(ev, f);
    }
    a.c = _mm_add_ps(a.c, ec);
    a.v = _mm_add_ps(a.v, ev);
}

// Sum of the first n lanes, in lane order.
inline float lanes(__m128 v, int n) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    float s = 0.0f;
    for (int l = 0; l < n; l++)
        s += f[l];
    return s;
}

// Two different residues: every atom of a against b's full blocks, then b's remaining atoms
// against a's full blocks and, into separate accumulators, a's partial block, whose lanes beyond
// a's last atom are dropped. With factors, one group per four-pair step in exactly this order.
// Inlined into each kernel so that the processor-specific clones of the kernels cover it.
template <bool SHIFT, bool FACTOR>
[[gnu::always_inline]] inline void residue_pair(const res *a, const res *b, const __m128 *shift,
                                                const float *f, int32_t stride, float *Ec,
                                                float *Ev) {
    const int32_t na = a->numatoms, nb = b->numatoms;
    const int32_t Ba = na / 4, Bb = nb / 4, pa = na % 4;
    acc full, part;
    for (int32_t i = 0; i < na; i++) {
        const float *gi = group(a, i);
        for (int32_t k = 0; k < Bb; k++, f += stride) {
            const float *bj = block(b, k);
            add_pairs<FACTOR>(gi, bj, pair_r2<SHIFT>(gi, bj, shift), f, full);
        }
    }
    // The remaining atoms of b are the fixed atom, so the displacement changes sign.
    __m128 back[3];
    if constexpr (SHIFT)
        for (int c = 0; c < 3; c++)
            back[c] = _mm_sub_ps(_mm_setzero_ps(), shift[c]);
    for (int32_t j = 4 * Bb; j < nb; j++) {
        const float *gj = group(b, j);
        for (int32_t k = 0; k < Ba; k++, f += stride) {
            const float *ai = block(a, k);
            add_pairs<FACTOR>(gj, ai, pair_r2<SHIFT>(gj, ai, back), f, full);
        }
        if (pa > 0) {
            const float *ai = block(a, Ba);
            add_pairs<FACTOR>(gj, ai, pair_r2<SHIFT>(gj, ai, back), f, part);
            f += stride;
        }
    }
    *Ec = lanes(full.c, 4) + lanes(part.c, pa);
    *Ev = lanes(full.v, 4) + lanes(part.v, pa);
}

} // namespace

ZELKO_HOT void e_nb_self_sse(const res *r, const float *factors, int32_t flex123, float *Ec,
                             float *Ev) {
    const int32_t stride = flex123 ? 8 : 4;
    // lanes of the atoms before atom i in its own block
    const __m128 before[4] = {
        _mm_setzero_ps(),
        _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, -1)),
        _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1)),
        _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)),
    };
    const float *f = factors;
    acc a;
    for (int32_t i = 0; i < r->numatoms; i++) {
        const float *gi = group(r, i);
        const int32_t m = i / 4, l = i % 4;
        for (int32_t k = 0; k < m; k++, f += stride) {
            const float *bj = block(r, k);
            add_pairs<true>(gi, bj, pair_r2<false>(gi, bj, nullptr), f, a);
        }
        if (l == 0) continue;
        // The lanes of atom i itself and of later atoms take lane 0's distance, so that none
        // divides by zero; their factors are 0.
        const float *bj = block(r, m);
        __m128 r2 = pair_r2<false>(gi, bj, nullptr);
        const __m128 r2_0 = _mm_shuffle_ps(r2, r2, 0);
        r2 = _mm_or_ps(_mm_and_ps(before[l], r2), _mm_andnot_ps(before[l], r2_0));
        add_pairs<true>(gi, bj, r2, f, a);
        f += stride;
    }
    *Ec = lanes(a.c, 4);
    *Ev = lanes(a.v, 4);
}

ZELKO_HOT void e_nb_123_sse(const res *a, const res *b, const float *factors, int32_t flex123,
                            float *Ec, float *Ev) {
    residue_pair<false, true>(a, b, nullptr, factors, flex123 ? 8 : 4, Ec, Ev);
}

ZELKO_HOT void e_nb_sse(const res *a, const res *b, float *Ec, float *Ev) {
    residue_pair<false, false>(a, b, nullptr, nullptr, 0, Ec, Ev);
}

ZELKO_HOT void e_nb_pbc_sse(const res *a, const res *b, const float *shift, float *Ec, float *Ev) {
    const __m128 s[3] = {_mm_set1_ps(shift[0]), _mm_set1_ps(shift[1]), _mm_set1_ps(shift[2])};
    residue_pair<true, false>(a, b, s, nullptr, 0, Ec, Ev);
}

const float *get_nb123_sse_SOLUTE_SOLUTE(const res *a, const res *b) {
    for (int32_t k = 0; k < a->ncov; k++)
        if (a->cov[k].res == b) return a->cov[k].nb123_sse;
    return nullptr;
}

void feather_sse(double d2, const cutoff *c, float *E1, float *E2) {
    if (d2 <= c->r2_inner) return;
    const double S = (c->r2_cut - d2) * c->inv_switch_r2;
    *E1 = static_cast<float>(static_cast<double>(*E1) * S);
    *E2 = static_cast<float>(static_cast<double>(*E2) * S);
}

namespace {

// One entry; the reference-atom decisions are taken on x, or on x_old when the packed arrays
// hold the accepted positions.
void entry_energy(const enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h,
                  int32_t flex123, bool accepted, double *E1, double *E2) {
    const res *a = e->res1, *b = e->res2;
    float Ec = 0.0f, Ev = 0.0f;
    *E1 = *E2 = 0.0;
    // water residues have no packed atoms
    if (a->kind == TIP3P || b->kind == TIP3P || a->numatoms == 0 || b->numatoms == 0) return;
    if (!a->sse1 || !b->sse1)
        fatal("calc_enb_SSE: residue %d or %d has no packed arrays (init_constants_sse)\n",
              a->number, b->number);
    if (a == b) {
        if (!a->nb123_sse)
            fatal("calc_enb_SSE: residue %d has no packed exclusion factors\n", a->number);
        e_nb_self_sse(a, a->nb123_sse, flex123, &Ec, &Ev);
    } else if (const float *f = get_nb123_sse_SOLUTE_SOLUTE(a, b)) {
        e_nb_123_sse(a, b, f, flex123, &Ec, &Ev);
    } else {
        // One image for the residue pair, found on the reference atoms. The shift keeps the
        // sign of the reference displacement, so an atom pair whose own displacement points the
        // other way still gets the residue pair's image rather than its mirror.
        double d[3], shift[3] = {0.0, 0.0, 0.0};
        double d2 = 0.0;
        for (int k = 0; k < 3; k++) {
            d[k] = accepted ? a->ref->x_old[k] - b->ref->x_old[k] : a->ref->x[k] - b->ref->x[k];
            if (use_pbc) {
                if (d[k] > h[k])
                    shift[k] = -2.0 * h[k];
                else if (d[k] < -h[k])
                    shift[k] = 2.0 * h[k];
                d[k] += shift[k];
            }
            d2 += d[k] * d[k];
        }
        if (d2 >= c->r2_cut) return;
        if (use_pbc) {
            const float sf[3] = {static_cast<float>(shift[0]), static_cast<float>(shift[1]),
                                 static_cast<float>(shift[2])};
            e_nb_pbc_sse(a, b, sf, &Ec, &Ev);
        } else {
            e_nb_sse(a, b, &Ec, &Ev);
        }
        if (c->use_feather) feather_sse(d2, c, &Ec, &Ev);
    }
    *E1 = Ec;
    *E2 = Ev;
}

} // namespace

void calc_enb_SSE_nosave(const enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h,
                         int32_t flex123, double *E1, double *E2) {
    entry_energy(e, c, use_pbc, h, flex123, false, E1, E2);
}

void calc_enb_SSE(enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h,
                  int32_t flex123) {
    calc_enb_SSE_nosave(e, c, use_pbc, h, flex123, &e->Ecoul, &e->Evdw);
}

void calc_all_enb_SSE(state *s, const cutoff *c, int32_t use_pbc, const double *h,
                      int32_t flex123) {
    s->Ecoul = s->Evdw = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        calc_enb_SSE(e, c, use_pbc, h, flex123);
        s->Ecoul += e->Ecoul;
        s->Evdw += e->Evdw;
    }
}

void calc_all_enb_SSE_nosave(state *s, const cutoff *c, int32_t use_pbc, const double *h,
                             int32_t flex123) {
    s->Ecoul = s->Evdw = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        double E1, E2;
        calc_enb_SSE_nosave(&s->entries[k], c, use_pbc, h, flex123, &E1, &E2);
        s->Ecoul += E1;
        s->Evdw += E2;
    }
}

namespace {

// Every entry touching first..last once, with the first residue of the range it contains.
template <class F> void walk_segment(res *first, res *last, F &&visit) {
    for (res *r = first; r <= last; r++)
        for (int32_t k = 0; k < r->nenb; k++) {
            enb_entry *e = r->enb[k];
            const res *p = e->res1 == r ? e->res2 : e->res1;
            if (p < first || p >= r) visit(e);
        }
}

} // namespace

void calc_segment_enb_SSE(res *first, res *last, const cutoff *c, int32_t use_pbc, const double *h,
                          int32_t flex123, double *dEcoul, double *dEvdw) {
    double dc = 0.0, dv = 0.0;
    walk_segment(first, last, [&](enb_entry *e) {
        calc_enb_SSE(e, c, use_pbc, h, flex123);
        dc += e->Ecoul - e->Ecoul_old;
        dv += e->Evdw - e->Evdw_old;
    });
    *dEcoul = dc;
    *dEvdw = dv;
}

void calc_res_enb_SSE(res *r, const cutoff *c, int32_t use_pbc, const double *h, int32_t flex123,
                      double *dEcoul, double *dEvdw) {
    calc_segment_enb_SSE(r, r, c, use_pbc, h, flex123, dEcoul, dEvdw);
}

void enb_sse__volume(state *s, const cutoff *c, int32_t use_pbc, const double *h, int32_t flex123,
                     double *dEcoul, double *dEvdw) {
    *dEcoul = *dEvdw = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        if (e->res1->mol == e->res2->mol) continue;
        calc_enb_SSE(e, c, use_pbc, h, flex123);
        *dEcoul += e->Ecoul - e->Ecoul_old;
        *dEvdw += e->Evdw - e->Evdw_old;
    }
}

void calc_segment_enb_SSE_nosave(res *first, res *last, const cutoff *c, int32_t use_pbc,
                                 const double *h, int32_t flex123, double *dEcoul, double *dEvdw) {
    double dc = 0.0, dv = 0.0;
    // The accepted energies are taken at the accepted positions throughout, also for the
    // cut-off and switch of the reference atoms.
    auto add = [&](double sign) {
        walk_segment(first, last, [&](enb_entry *e) {
            double E1, E2;
            entry_energy(e, c, use_pbc, h, flex123, sign < 0.0, &E1, &E2);
            dc += sign * E1;
            dv += sign * E2;
        });
    };
    copy_to_SSE_xyz_old(first, last);
    add(-1.0);
    copy_to_SSE_xyz(first, last);
    add(1.0);
    *dEcoul = dc;
    *dEvdw = dv;
}
