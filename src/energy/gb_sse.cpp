/*
 * Single-precision SSE form of the Monte Carlo GB model: pair Coulomb and Lennard-Jones energies
 * with the descreening sums of the inverse Born radii, pair GB energies and the surface term, all
 * on each residue's packed arrays. There, an atom group holds one atom's values in four lanes and
 * a block holds four atoms' values, one per lane, and every kernel steps one group against one
 * block. Descreening kernels accumulate into the RBINV slots, calc_atom_res_rbinv folds those sums
 * into the atoms' rbinvf, and copy_to_SSE_rb_rbinv then overwrites the same slots with the inverse
 * radii the GB kernels read, so that copy must come between the two. Both the move
 * (calc_segment_enb_gbsa_SSE) and the full recompute (calc_all_enb_gbsa_SSE) keep this order.
 */
#include "energy/gb_sse.h"

#include <cstring>

#include "control/log.h"
#include "energy/enblist.h"
#include "energy/gb.h"
#include "energy/nonbonded_dbl.h"
#include "energy/nonbonded_sse.h"
#include "energy/packed.h"
#include "energy/vecmath_sse.h"
#include "tuning.h"

namespace {

// Value v of a group or block sits at floats 4v..4v+3; atom groups lie back to back in sse1 and
// four-atom blocks in sse2.
constexpr int32_t GROUP = 4 * SSE_NVALUES; // floats per sse1 group or sse2 block
constexpr double FOUR_PI = 12.566370614359172;
constexpr float PI_P5 = 3.939557f; // pi * P5 of the close-contact cosine
// Written into the packed rb and rbinv slots of an atom whose rbinvf is negative, while the atom's
// own rbf keeps 1 / rbinvf.
constexpr float RB_NEGATIVE = 10000.0f, RBINV_NEGATIVE = 0.0001f;

// Atom k's group repeats each of its values in all four lanes, as copy_to_SSE_rb_rbinv writes
// them.
inline float *group(res *r, int32_t k) {
    return static_cast<float *>(r->sse1) + GROUP * k;
}
// Block b holds atoms 4b..4b+3, atom 4b+l in lane l.
inline float *block(res *r, int32_t b) {
    return static_cast<float *>(r->sse2) + GROUP * b;
}
inline const float *group(const res *r, int32_t k) {
    return static_cast<const float *>(r->sse1) + GROUP * k;
}
inline const float *block(const res *r, int32_t b) {
    return static_cast<const float *>(r->sse2) + GROUP * b;
}
inline __m128 value(const float *g, int32_t v) {
    return _mm_load_ps(g + 4 * v);
}
inline void add_value(float *g, int32_t v, __m128 x) {
    _mm_store_ps(g + 4 * v, _mm_add_ps(_mm_load_ps(g + 4 * v), x));
}

// Squared distance per lane between the atom of group gi and the four atoms of block bj; a given
// shift is added to each component of x(gi) - x(bj).
inline __m128 pair_r2(const float *gi, const float *bj, const __m128 *shift) {
    __m128 r2 = _mm_setzero_ps();
    for (int c = 0; c < 3; c++) {
        __m128 d = _mm_sub_ps(value(gi, SSE_X + c), value(bj, SSE_X + c));
        if (shift) d = _mm_add_ps(d, shift[c]);
        r2 = _mm_add_ps(r2, _mm_mul_ps(d, d));
    }
    return r2;
}

inline float lane_sum(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[0] + f[1] + f[2] + f[3];
}

inline __m128 all_lanes() {
    return _mm_castsi128_ps(_mm_set1_epi32(-1));
}
// Lanes 0..n-1 set.
inline __m128 first_lanes(int n) {
    // _mm_set_epi32 takes the highest lane first, so n = 2 sets lanes 0 and 1, and n <= 0 sets
    // none.
    return _mm_castsi128_ps(
        _mm_set_epi32(n > 3 ? -1 : 0, n > 2 ? -1 : 0, n > 1 ? -1 : 0, n > 0 ? -1 : 0));
}

// How a descreening kernel weighs its pairs.
enum class weights { none, factors, flexible };

// One four-pair step of the descreening kernels: atom group gi against block bj at squared
// distances r2, the step's factor group f (or none), the lanes that hold real pairs.
template <weights W>
[[gnu::always_inline]] inline void rbinv_step(float *gi, float *bj, __m128 r2, const float *f,
                                              __m128 lanes, __m128 &Ec, __m128 &Ev) {
    // u = 1/r per lane; its powers give 1/r^4 for descreening and 1/r^6 for the Lennard-Jones
    // term.
    const __m128 u = rsqrt_nr_ps(r2);
    const __m128 u2 = _mm_mul_ps(u, u);
    const __m128 u4 = _mm_mul_ps(u2, u2);
    const __m128 u6 = _mm_mul_ps(u4, u2);
    __m128 ec = _mm_mul_ps(_mm_mul_ps(value(gi, SSE_Q), value(bj, SSE_Q)), u);
    const __m128 AA = _mm_mul_ps(value(gi, SSE_SQRTA), value(bj, SSE_SQRTA));
    const __m128 BB = _mm_mul_ps(value(gi, SSE_SQRTB), value(bj, SSE_SQRTB));
    // ev = A/r^12 - B/r^6, with A and B formed as products of the two atoms' stored square roots.
    __m128 ev = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(AA, u6), BB), u6);

    // Close-contact factor, only where a lane is inside the contact distance.
    const __m128 rho = _mm_add_ps(value(gi, SSE_RHO), value(bj, SSE_RHO));
    const __m128 s = _mm_mul_ps(rho, rho);
    // A lane is close where born_p5inv * (rho_i + rho_j)^2 >= r^2, restricted to real lanes; the
    // cosine is evaluated only when at least one lane is close.
    const __m128 close = _mm_and_ps(
        lanes, _mm_cmpge_ps(_mm_mul_ps(_mm_set1_ps(static_cast<float>(born_p5inv)), s), r2));
    __m128 C = _mm_set1_ps(1.0f);
    if (_mm_movemask_ps(close)) {
        const __m128 x = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(PI_P5), r2), rcp_nr_ps(s));
        __m128 h = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_sub_ps(_mm_set1_ps(1.0f), cos_ps(x)));
        h = _mm_mul_ps(h, h);
        // On close lanes C = ((1 - cos x) / 2)^2 with x = PI_P5 * r^2 / (rho_i + rho_j)^2; all
        // other lanes keep C = 1.
        C = _mm_or_ps(_mm_and_ps(close, h), _mm_andnot_ps(close, C));
    }
    __m128 w;
    if constexpr (W == weights::none) {
        w = _mm_mul_ps(C, u4);
    } else {
        const __m128 fac = _mm_load_ps(f);
        ec = _mm_mul_ps(ec, fac);
        ev = _mm_mul_ps(ev, fac);
        // A lane counts for descreening only when its factor is above 0; its Coulomb and
        // Lennard-Jones terms are scaled by the factor either way.
        const __m128 counted = _mm_cmpgt_ps(fac, _mm_setzero_ps());
        if constexpr (W == weights::factors) {
            w = _mm_and_ps(counted, _mm_mul_ps(C, u4));
        } else {
            // 1-2 and 1-3 pairs (factor 0) take no close-contact factor, only their GB weight
            const __m128 c =
                _mm_or_ps(_mm_and_ps(counted, C), _mm_andnot_ps(counted, _mm_set1_ps(1.0f)));
            // Flexible tables hold 8 floats a step: the nonbonded factors at f, then the GB
            // weights at f + 4, which scale every lane's descreening.
            w = _mm_mul_ps(_mm_mul_ps(c, _mm_load_ps(f + 4)), u4);
        }
    }
    // The lane mask keeps the empty lanes of a partial block, and in rbinv_self the lanes of the
    // atom itself and of later atoms, out of every sum.
    w = _mm_and_ps(lanes, w);
    Ec = _mm_add_ps(Ec, _mm_and_ps(lanes, ec));
    Ev = _mm_add_ps(Ev, _mm_and_ps(lanes, ev));
    // Both partners are descreened: each of gi's four lanes collects a partial sum for atom i,
    // each lane of bj one for its atom; calc_atom_res_rbinv later adds the group lanes and the
    // atom's block lane.
    add_value(gi, SSE_RBINV, _mm_mul_ps(value(bj, SSE_VOL), w));
    add_value(bj, SSE_RBINV, _mm_mul_ps(value(gi, SSE_VOL), w));
}

// Two different residues: every atom of a against b's full blocks, then b's remaining atoms
// against a's blocks, the last partial block with its empty lanes masked off. One factor group
// per step, in this order. step(gi, bj, shift, f, lanes).
template <class Step>
[[gnu::always_inline]] inline void walk_pair(res *a, res *b, const __m128 *shift, const float *f,
                                             int32_t stride, Step &&step) {
    const int32_t na = a->numatoms, nb = b->numatoms;
    // Ba and Bb count full blocks, pa the atoms in a's partial block. Example: na = 5, nb = 6
    // gives 5 steps of a's atoms against b's block 0, then b's atoms 4 and 5 each against a's
    // block 0 and a's one-lane partial block: 9 steps covering 30 pairs.
    const int32_t Ba = na / 4, Bb = nb / 4, pa = na % 4;
    const __m128 all = all_lanes(), part = first_lanes(pa);
    for (int32_t i = 0; i < na; i++)
        for (int32_t k = 0; k < Bb; k++, f += stride)
            step(group(a, i), block(b, k), shift, f, all);
    // b's atom is now the first of the pair, so the displacement changes sign
    __m128 back[3];
    const __m128 *bs = nullptr;
    if (shift) {
        for (int c = 0; c < 3; c++)
            back[c] = _mm_sub_ps(_mm_setzero_ps(), shift[c]);
        bs = back;
    }
    for (int32_t j = 4 * Bb; j < nb; j++) {
        for (int32_t k = 0; k < Ba; k++, f += stride)
            step(group(b, j), block(a, k), bs, f, all);
        if (pa > 0) {
            step(group(b, j), block(a, Ba), bs, f, part);
            f += stride;
        }
    }
}

template <weights W>
[[gnu::always_inline]] inline void rbinv_pair(res *a, res *b, const __m128 *shift,
                                              const float *factors, float *Ec, float *Ev) {
    __m128 c = _mm_setzero_ps(), v = _mm_setzero_ps();
    // Flexible tables take 8 floats per step, the others 4; with weights::none the factor pointer
    // is never read.
    walk_pair(a, b, shift, factors, W == weights::flexible ? 8 : 4,
              [&](float *gi, float *bj, const __m128 *sh, const float *f, __m128 lanes) {
                  rbinv_step<W>(gi, bj, pair_r2(gi, bj, sh), f, lanes, c, v);
              });
    *Ec = lane_sum(c);
    *Ev = lane_sum(v);
}

// A residue with itself: atom i against the earlier blocks, then against its own block's lanes
// of earlier atoms; the lanes of the atom itself and of later atoms take lane 0's distance (no
// division by zero) and have factor 0.
template <weights W>
[[gnu::always_inline]] inline void rbinv_self(res *r, const float *f, float *Ec, float *Ev) {
    const int32_t stride = W == weights::flexible ? 8 : 4;
    const __m128 all = all_lanes();
    __m128 c = _mm_setzero_ps(), v = _mm_setzero_ps();
    for (int32_t i = 0; i < r->numatoms; i++) {
        float *gi = group(r, i);
        // m is atom i's block and l its lane: the atom meets the m earlier blocks in full and,
        // when l > 0, the l earlier atoms of its own block. Example: 6 atoms take 0, 1, 1, 1, 1
        // and 2 steps, 6 steps for 15 pairs.
        const int32_t m = i / 4, l = i % 4;
        for (int32_t k = 0; k < m; k++, f += stride) {
            float *bj = block(r, k);
            rbinv_step<W>(gi, bj, pair_r2(gi, bj, nullptr), f, all, c, v);
        }
        if (l == 0) continue;
        float *bj = block(r, m);
        const __m128 before = first_lanes(l);
        __m128 r2 = pair_r2(gi, bj, nullptr);
        // Whenever l > 0, lane 0 of the own block is an earlier atom, so its distance is a real
        // pair distance.
        const __m128 r2_0 = _mm_shuffle_ps(r2, r2, 0);
        r2 = _mm_or_ps(_mm_and_ps(before, r2), _mm_andnot_ps(before, r2_0));
        rbinv_step<W>(gi, bj, r2, f, before, c, v);
        f += stride;
    }
    *Ec = lane_sum(c);
    *Ev = lane_sum(v);
}

// GB pair terms qb_i qb_j / sqrt(r^2 + a_i a_j exp(-r^2 / (4 a_i a_j))) of four pairs, weighted.
[[gnu::always_inline]] inline __m128 gb_step(const float *gi, const float *bj, __m128 r2,
                                             __m128 weight) {
    // The product of inverse radii is 1 / (a_i a_j), so the exponent is -r^2 / (4 a_i a_j); rb and
    // rbinv are read from the packed slots that copy_to_SSE_rb_rbinv fills.
    const __m128 ab_inv = _mm_mul_ps(value(gi, SSE_RBINV), value(bj, SSE_RBINV));
    const __m128 e = exp_ps(_mm_mul_ps(_mm_mul_ps(r2, ab_inv), _mm_set1_ps(-0.25f)));
    const __m128 f2 =
        _mm_add_ps(r2, _mm_mul_ps(_mm_mul_ps(value(gi, SSE_RB), value(bj, SSE_RB)), e));
    const __m128 t = _mm_mul_ps(_mm_mul_ps(value(gi, SSE_QB), value(bj, SSE_QB)), rsqrt_nr_ps(f2));
    return _mm_mul_ps(t, weight);
}

// Every atom pair of two different residues once, each at weight 1; the lane masks drop the empty
// lanes of a's partial block.
inline float gb_pair(const res *a, const res *b, const __m128 *shift) {
    __m128 sum = _mm_setzero_ps();
    // lane masks as weights: 1.0 where a pair is real
    walk_pair(const_cast<res *>(a), const_cast<res *>(b), shift, nullptr, 0,
              [&](const float *gi, const float *bj, const __m128 *sh, const float *, __m128 lanes) {
                  sum = _mm_add_ps(sum, _mm_and_ps(lanes, gb_step(gi, bj, pair_r2(gi, bj, sh),
                                                                  _mm_set1_ps(1.0f))));
              });
    return lane_sum(sum);
}

// Residue pair geometry on the reference atoms: squared distance and, with use_pbc, the one
// image shift (added to x(a) - x(b)) that brings the reference atoms closest.
double ref_geometry(const res *a, const res *b, int32_t use_pbc, const double *h, double *shift) {
    // At most one image per axis, with h the half box: for h = 10 and d = 15 the shift is -20 and
    // d becomes -5, while |d| <= h leaves the shift at 0.
    double d2 = 0.0;
    for (int k = 0; k < 3; k++) {
        double d = a->ref->x[k] - b->ref->x[k];
        shift[k] = 0.0;
        if (use_pbc) {
            if (d > h[k])
                shift[k] = -2.0 * h[k];
            else if (d < -h[k])
                shift[k] = 2.0 * h[k];
            d += shift[k];
        }
        d2 += d * d;
    }
    return d2;
}

inline bool packed(const res *r) {
    // A residue with no atoms or no packed arrays enters no kernel, and the callers then leave the
    // entry's energies at 0.
    return r->numatoms > 0 && r->sse1;
}

inline bool in_range(const res *r, const res *first, const res *last) {
    return r >= first && r <= last;
}

inline float pow6(float x) {
    const float x2 = x * x;
    return x2 * x2 * x2;
}

} // namespace

ZELKO_HOT void e_nb_rbinv_self_sse(res *r, const float *factors, float *Ec, float *Ev) {
    rbinv_self<weights::factors>(r, factors, Ec, Ev);
}
ZELKO_HOT void e_nb_rbinv_self_gb123flexible_sse(res *r, const float *factors, float *Ec,
                                                 float *Ev) {
    rbinv_self<weights::flexible>(r, factors, Ec, Ev);
}
ZELKO_HOT void e_nb_rbinv_nb123_sse(res *a, res *b, const float *factors, float *Ec, float *Ev) {
    rbinv_pair<weights::factors>(a, b, nullptr, factors, Ec, Ev);
}
ZELKO_HOT void e_nb_rbinv_nb123_gb123flexible_sse(res *a, res *b, const float *factors, float *Ec,
                                                  float *Ev) {
    rbinv_pair<weights::flexible>(a, b, nullptr, factors, Ec, Ev);
}
ZELKO_HOT void e_nb_rbinv_sse(res *a, res *b, float *Ec, float *Ev) {
    rbinv_pair<weights::none>(a, b, nullptr, nullptr, Ec, Ev);
}
ZELKO_HOT void e_nb_rbinv_pbc_sse(res *a, res *b, const float *shift, float *Ec, float *Ev) {
    const __m128 s[3] = {_mm_set1_ps(shift[0]), _mm_set1_ps(shift[1]), _mm_set1_ps(shift[2])};
    rbinv_pair<weights::none>(a, b, s, nullptr, Ec, Ev);
}

// Each unordered pair once and each atom's own pair with weight 1/2. Blocks run up to the last
// one, the partial block or the last full block: an atom of an earlier block meets its own
// block's later lanes and the blocks after it but the last; an atom of the last block meets all
// earlier blocks and its own block's earlier lanes. An own pair alone in its step is formed
// directly as qb^2 / (2 a).
ZELKO_HOT float e_gb_sse_self(const res *r) {
    const int32_t n = r->numatoms;
    if (n == 0) return 0.0f;
    // Index of the block holding the last atom; for n = 5 it is 1, so atoms 0..3 take the
    // earlier-block branch and atom 4 the last-block branch.
    const int32_t last = (n - 1) / 4;
    const __m128 one = _mm_set1_ps(1.0f);
    // own-block weights of lane l, for an earlier and for the last block
    const __m128 w_early[4] = {_mm_setr_ps(0.5f, 1, 1, 1), _mm_setr_ps(0, 0.5f, 1, 1),
                               _mm_setr_ps(0, 0, 0.5f, 1), _mm_setr_ps(0, 0, 0, 0.5f)};
    const __m128 w_last[4] = {_mm_setr_ps(0.5f, 0, 0, 0), _mm_setr_ps(1, 0.5f, 0, 0),
                              _mm_setr_ps(1, 1, 0.5f, 0), _mm_setr_ps(1, 1, 1, 0.5f)};
    __m128 sum = _mm_setzero_ps();
    float own = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        const float *gi = group(r, i);
        const int32_t m = i / 4, l = i % 4;
        auto meet = [&](int32_t k, __m128 w) {
            const float *bj = block(r, k);
            sum = _mm_add_ps(sum, gb_step(gi, bj, pair_r2(gi, bj, nullptr), w));
        };
        // Equals that lane's step at weight 1/2: at r = 0 the GB term reduces to qb^2 * rbinv.
        auto self_term = [&] {
            const float q = gi[4 * SSE_QB];
            own += 0.5f * q * q * gi[4 * SSE_RBINV];
        };
        // An atom of an earlier block meets only blocks m+1..last-1; its pairs with the last block
        // are counted by the last block's atoms, which meet every earlier block.
        if (m < last) {
            if (l == 3)
                self_term();
            else
                meet(m, w_early[l]);
            for (int32_t k = m + 1; k < last; k++)
                meet(k, one);
        } else {
            for (int32_t k = 0; k < m; k++)
                meet(k, one);
            if (l == 0)
                self_term();
            else
                meet(m, w_last[l]);
        }
    }
    // Example n = 5: 6 pairs within block 0, 4 pairs of atom 4 with block 0, and 5 own terms at
    // weight 1/2.
    return lane_sum(sum) + own;
}

ZELKO_HOT float e_gb_sse(const res *a, const res *b) {
    return gb_pair(a, b, nullptr);
}

ZELKO_HOT float e_gb_pbc_sse(const res *a, const res *b, const float *shift) {
    const __m128 s[3] = {_mm_set1_ps(shift[0]), _mm_set1_ps(shift[1]), _mm_set1_ps(shift[2])};
    return gb_pair(a, b, s);
}

// The descreening kernels add into these slots, so each entry must start from zero; blocks
// 0..numatoms/4 are cleared, the partial block included.
void set_sse_rbinv_0(res *r) {
    if (!packed(r)) return;
    for (int32_t k = 0; k < r->numatoms; k++)
        _mm_store_ps(group(r, k) + 4 * SSE_RBINV, _mm_setzero_ps());
    for (int32_t b = 0; b <= r->numatoms / 4; b++)
        _mm_store_ps(block(r, b) + 4 * SSE_RBINV, _mm_setzero_ps());
}

void calc_atom_res_rbinv(res *r, float *N, const float *O) {
    const float p4 = static_cast<float>(born_p4_invd);
    for (int32_t k = 0; k < r->numatoms; k++) {
        const float *g = group(r, k) + 4 * SSE_RBINV;
        // Atom k's descreening sum from this entry: its group's four lanes plus its lane in block
        // k/4, scaled by born_p4_invd.
        const float sum = g[0] + g[1] + g[2] + g[3] + block(r, k / 4)[4 * SSE_RBINV + k % 4];
        N[k] = sum * p4;
        atom *a = r->atoms[k];
        // The entry's previous contribution O[k] is swapped for N[k], so rbinvf stays the baseline
        // plus the current contribution of each entry.
        a->rbinvf = a->rbinvf - O[k] + N[k];
    }
}

void set_atom_res_rbinv_to_0(res *r, float *N, const float *O) {
    for (int32_t k = 0; k < r->numatoms; k++) {
        N[k] = 0.0f;
        // Beyond the cut-off an entry contributes nothing, so only its old contribution is
        // removed.
        r->atoms[k]->rbinvf -= O[k];
    }
}

void copy_to_SSE_rb_rbinv(res *r) {
    if (!packed(r)) return;
    for (int32_t k = 0; k < r->numatoms; k++) {
        atom *a = r->atoms[k];
        // The packed copies, which gb_step reads, take the fixed values for a negative rbinvf.
        a->rbf = 1.0f / a->rbinvf;
        const bool negative = a->rbinvf < 0.0f;
        const float rb = negative ? RB_NEGATIVE : a->rbf;
        const float rbinv = negative ? RBINV_NEGATIVE : a->rbinvf;
        float *g = group(r, k);
        float *b = block(r, k / 4);
        // The group lanes all carry the atom's values and the block carries them in lane k % 4;
        // this also overwrites the descreening sums left in the RBINV slots.
        for (int l = 0; l < 4; l++) {
            g[4 * SSE_RB + l] = rb;
            g[4 * SSE_RBINV + l] = rbinv;
        }
        b[4 * SSE_RB + k % 4] = rb;
        b[4 * SSE_RBINV + k % 4] = rbinv;
    }
}

void calc_enb_rbinv_SSE(enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h,
                        int32_t flex) {
    res *A = e->res1, *B = e->res2;
    float Ec = 0.0f, Ev = 0.0f;
    // water residues list no atoms and hold no contributions
    if (packed(A) && packed(B)) {
        // Pairs within one residue, weighted by the residue's own factor table, with no cut-off
        // test.
        if (A == B) {
            set_sse_rbinv_0(A);
            if (flex)
                e_nb_rbinv_self_gb123flexible_sse(A, A->nb123_sse, &Ec, &Ev);
            else
                e_nb_rbinv_self_sse(A, A->nb123_sse, &Ec, &Ev);
            calc_atom_res_rbinv(A, e->rbinv1, e->rbinv1_old);
        } else if (const float *f = get_nb123_sse_SOLUTE_SOLUTE(A, B)) {
            set_sse_rbinv_0(A);
            set_sse_rbinv_0(B);
            if (flex)
                e_nb_rbinv_nb123_gb123flexible_sse(A, B, f, &Ec, &Ev);
            else
                e_nb_rbinv_nb123_sse(A, B, f, &Ec, &Ev);
            calc_atom_res_rbinv(A, e->rbinv1, e->rbinv1_old);
            calc_atom_res_rbinv(B, e->rbinv2, e->rbinv2_old);
        } else {
            double shift[3];
            const double d2 = ref_geometry(A, B, use_pbc, h, shift);
            if (c->r2_cut > d2) {
                set_sse_rbinv_0(A);
                set_sse_rbinv_0(B);
                if (use_pbc) {
                    const float sf[3] = {static_cast<float>(shift[0]), static_cast<float>(shift[1]),
                                         static_cast<float>(shift[2])};
                    e_nb_rbinv_pbc_sse(A, B, sf, &Ec, &Ev);
                } else {
                    e_nb_rbinv_sse(A, B, &Ec, &Ev);
                }
                calc_atom_res_rbinv(A, e->rbinv1, e->rbinv1_old);
                calc_atom_res_rbinv(B, e->rbinv2, e->rbinv2_old);
                // the Born radius contributions are not switched
                if (c->use_feather == 1) feather_sse(d2, c, &Ec, &Ev);
            } else {
                // Beyond the reference-atom cut-off, both residues' atoms lose this entry's old
                // contribution.
                set_atom_res_rbinv_to_0(A, e->rbinv1, e->rbinv1_old);
                set_atom_res_rbinv_to_0(B, e->rbinv2, e->rbinv2_old);
            }
        }
    }
    // An entry with an unpacked residue ends with Ecoul = Evdw = 0 and leaves rbinvf unchanged.
    e->Ecoul = Ec;
    e->Evdw = Ev;
}

// dEcoul and dEvdw become the summed trial minus accepted energies of every entry touching
// first..last, each entry's rbinvf contribution updated on the way.
void calc_segment_enb_rbinv_SSE(res *first, res *last, state *s, double *dEcoul, double *dEvdw) {
    *dEcoul = *dEvdw = 0.0;
    const int32_t flex = s->use_gb_flex123 == 1;
    for (res *p = first; p <= last; p++)
        for (int32_t k = 0; k < p->nenb; k++) {
            enb_entry *e = p->enb[k];
            const res *partner = e->res1 == p ? e->res2 : e->res1;
            // an entry with an earlier residue of the range was taken there
            if (partner >= first && partner < p) continue;
            calc_enb_rbinv_SSE(e, &s->cutoff_rec, s->use_pbc, s->half_box, flex);
            *dEcoul += e->Ecoul - e->Ecoul_old;
            *dEvdw += e->Evdw - e->Evdw_old;
        }
}

void calc_res_enb_rbinv_SSE(res *r, state *s, double *dEcoul, double *dEvdw) {
    calc_segment_enb_rbinv_SSE(r, r, s, dEcoul, dEvdw);
}

void calc_egb_SSE_nopbc(const res *a, const res *b, const cutoff *c, double *out) {
    calc_egb_SSE(a, b, c, 0, nullptr, out);
}

void calc_egb_SSE_pbc(const res *a, const res *b, const cutoff *c, const double *h, double *out) {
    calc_egb_SSE(a, b, c, 1, h, out);
}

// born_c times the summed pair terms: a self entry always counts, two residues only when their
// reference atoms lie inside r2_cut, feathered when use_feather is 1; otherwise out stays 0.
void calc_egb_SSE(const res *a, const res *b, const cutoff *c, int32_t use_pbc, const double *h,
                  double *out) {
    *out = 0.0;
    if (!packed(a) || !packed(b)) return;
    if (a == b) {
        *out = born_c * static_cast<double>(e_gb_sse_self(a));
        return;
    }
    double shift[3];
    const double d2 = ref_geometry(a, b, use_pbc, h, shift);
    if (!(c->r2_cut > d2)) return;
    float sum;
    if (use_pbc) {
        const float sf[3] = {static_cast<float>(shift[0]), static_cast<float>(shift[1]),
                             static_cast<float>(shift[2])};
        sum = e_gb_pbc_sse(a, b, sf);
    } else {
        sum = e_gb_sse(a, b);
    }
    double E = born_c * static_cast<double>(sum);
    if (c->use_feather == 1) feather_egb(d2, c, &E);
    *out = E;
}

// Surface change of a residue's charged atoms between rbinvf_old and rbinvf, before the factor
// sigma * 4 pi: each adds (r_probe + rho)^2 ((rho/a)^6 - (rho/a_old)^6).
float calc_res_esasa_SSE(const res *r, float r_probe) {
    float sum = 0.0f;
    for (int32_t k = 0; k < r->numatoms; k++) {
        const atom *a = r->atoms[k];
        if (a->qbf == 0.0f) continue;
        const float rr = r_probe + a->rhof;
        sum += rr * rr * (pow6(a->rhof * a->rbinvf) - pow6(a->rhof * a->rbinvf_old));
    }
    return sum;
}

void calc_segment_enb_gbsa_SSE(res *first, res *last, state *s, double *dEcoul, double *dEvdw,
                               double *dEGB, double *dESASA) {
    *dEGB = 0.0;
    // Every residue's flags are cleared first, so only this move's residues and their partners
    // carry them.
    for (int32_t i = 0; i < s->nres; i++)
        s->res[i].gb_affected = s->res[i].gb_near = 0;
    for (res *p = first; p <= last; p++) {
        p->gb_affected = 1;
        for (int32_t k = 0; k < p->nenb; k++) {
            enb_entry *e = p->enb[k];
            res *partner = e->res1 == p ? e->res2 : e->res1;
            if (partner >= first && partner < p) continue;
            // rbinvf of the partner's atoms changes through the entry, so its packed radii must be
            // refreshed as well.
            partner->gb_affected = 1;
            // Both residues become near when their reference atoms lie within gb_cutoff, measured
            // with no image shift.
            if (get_r2_(p->ref->x, partner->ref->x) < s->gb_cutoff2)
                p->gb_near = partner->gb_near = 1;
        }
    }
    calc_segment_enb_rbinv_SSE(first, last, s, dEcoul, dEvdw);
    // Only affected residues had their rbinvf changed; their packed radii must be refreshed before
    // the GB passes, which read the packed slots.
    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].gb_affected == 1) copy_to_SSE_rb_rbinv(&s->res[i]);
    const cutoff *c = &s->cutoff_rec;
    // Pass 1: the entries of the moved residues.
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        // Any entry touching a moved residue has both residues flagged affected, so the range test
        // is what selects here.
        if (e->res1->gb_affected != 1 || e->res2->gb_affected != 1) continue;
        if (!in_range(e->res1, first, last) && !in_range(e->res2, first, last)) continue;
        calc_egb_SSE(e->res1, e->res2, c, s->use_pbc, s->half_box, &e->EGB);
        *dEGB += e->EGB - e->EGB_old;
    }
    // Pass 2: entries between unmoved residues near the move.
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        if (e->res1->gb_near != 1 || e->res2->gb_near != 1) continue;
        if (in_range(e->res1, first, last) || in_range(e->res2, first, last)) continue;
        // Both residues lie near some moved residue and within gb_cutoff of each other; any other
        // entry between unmoved residues keeps its EGB.
        if (!(get_r2_(e->res1->ref->x, e->res2->ref->x) < s->gb_cutoff2)) continue;
        calc_egb_SSE(e->res1, e->res2, c, s->use_pbc, s->half_box, &e->EGB);
        *dEGB += e->EGB - e->EGB_old;
    }
    *dESASA = 0.0;
    const float r_probe = static_cast<float>(s->r_probe);
    // sigma is rounded to float and widened again, as in calc_all_esasa_SSE, so a move and the
    // full recompute use the same prefactor.
    const double sigma = static_cast<float>(s->sigma);
    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].gb_affected == 1)
            *dESASA +=
                sigma * FOUR_PI * static_cast<double>(calc_res_esasa_SSE(&s->res[i], r_probe));
}

// Each atom's rbinvf starts from its rbinv_const baseline; calc_all_enb_rbinv_SSE then adds the
// contribution of each entry.
void calc_all_enb_rbinv_init_SSE(state *s) {
    for (int32_t i = 0; i < s->natoms; i++)
        s->atoms[i].rbinvf = static_cast<float>(s->atoms[i].rbinv_const);
    calc_all_enb_rbinv_SSE(s);
}

void calc_all_enb_rbinv_SSE(state *s) {
    s->Ecoul = s->Evdw = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        // With the old contributions zeroed, calc_atom_res_rbinv only adds, so rbinvf must already
        // hold the baseline.
        if (e->rbinv1_old) memset(e->rbinv1_old, 0, sizeof(float) * e->res1->numatoms);
        if (e->rbinv2_old) memset(e->rbinv2_old, 0, sizeof(float) * e->res2->numatoms);
    }
    const int32_t flex = s->use_gb_flex123 == 1;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        calc_enb_rbinv_SSE(e, &s->cutoff_rec, s->use_pbc, s->half_box, flex);
        s->Ecoul += e->Ecoul;
        s->Evdw += e->Evdw;
    }
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        if (a->rbinvf < 0.0f)
            log_printf(" Info: negative born radius (too many terms in descreening sum - use "
                       "cutoff) t = %11.0f  rbinvf = %10.5f (ATOM: %4d %4s %4d %4s)\n",
                       static_cast<double>(s->step), static_cast<double>(a->rbinvf), a->number,
                       a->name, a->res->number, a->res->name);
    }
    // Every packed residue takes its radii here, which calc_all_egb_SSE reads.
    for (int32_t i = 0; i < s->nres; i++)
        copy_to_SSE_rb_rbinv(&s->res[i]);
}

// EGB of each entry from the packed radii, so calc_all_enb_rbinv_SSE must run first.
void calc_all_egb_SSE(state *s) {
    s->EGB = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        calc_egb_SSE(e->res1, e->res2, &s->cutoff_rec, s->use_pbc, s->half_box, &e->EGB);
        s->EGB += e->EGB;
    }
}

// Full surface term: each charged atom adds (r_probe + rho)^2 (rho/a)^6, summed in float and
// scaled by sigma * 4 pi.
void calc_all_esasa_SSE(state *s) {
    const float r_probe = static_cast<float>(s->r_probe);
    float S = 0.0f;
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        if (a->qbf == 0.0f) continue;
        const float rr = r_probe + a->rhof;
        S += rr * rr * pow6(a->rhof * a->rbinvf);
    }
    s->ESASA = static_cast<double>(static_cast<float>(s->sigma)) * FOUR_PI * static_cast<double>(S);
}

// The radii and their packed copies come first, since EGB reads the copies and ESASA reads rbinvf.
void calc_all_enb_gbsa_SSE(state *s) {
    calc_all_enb_rbinv_init_SSE(s);
    calc_all_egb_SSE(s);
    calc_all_esasa_SSE(s);
}
