// Lane-width abstraction of the packed force kernels: the same kernel template runs four
// single-precision lanes in 128-bit registers or eight in 256-bit registers.
//
// Everything here has internal linkage on purpose: the eight-lane kernels are compiled in their
// own translation unit with the 256-bit instruction set switched on, and no function of that
// unit may be merged by the linker with a baseline copy used elsewhere. The eight-lane type is
// only defined where the including unit asks for it (ZELKO_PACKED_LANES8) after enabling the
// instruction set.
//
// Packed residue arrays hold four atoms per block (44 floats: 11 values of four lanes) and four
// atoms per force block (12 floats: x, y, z of four lanes). A chunk of W lanes covers W / 4
// consecutive blocks; a chunk may reach past the last allocated block of a residue (the array
// holds n / 4 + 1 blocks), and such a missing block reads as the fill value 1.0 and is never
// written, since every lane in it lies beyond the residue's last atom.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

constexpr int32_t BLOCK_FLOATS = 44; // 11 four-lane values of one block or atom group
constexpr int32_t FORCE_FLOATS = 12; // x, y, z forces of four lanes
constexpr int32_t WATER_FLOATS = 12; // O, H1, H2 as x, y, z, 0

template <int W> struct lanes;

template <> struct lanes<4> {
    using v = __m128;
    static constexpr int width = 4;
    static v zero() { return _mm_setzero_ps(); }
    static v set1(float x) { return _mm_set1_ps(x); }
    static v load(const float *p) { return _mm_load_ps(p); }
    static v add(v a, v b) { return _mm_add_ps(a, b); }
    static v sub(v a, v b) { return _mm_sub_ps(a, b); }
    static v mul(v a, v b) { return _mm_mul_ps(a, b); }
    static v band(v a, v b) { return _mm_and_ps(a, b); }
    // Lanes where a > b all ones, the others zero.
    static v cmpgt(v a, v b) { return _mm_cmpgt_ps(a, b); }
    // a where the mask is all ones, b where it is zero.
    static v select(v mask, v a, v b) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    }
    static v rsqrt(v a) { return _mm_rsqrt_ps(a); }
    // A value held in all four lanes of an atom group.
    static v group(const float *p) { return _mm_load_ps(p); }
    // Lanes 0 .. n-1 all ones, the others zero.
    static v first_lanes(int n) {
        alignas(16) static const uint32_t m[8] = {~0u, ~0u, ~0u, ~0u, 0u, 0u, 0u, 0u};
        return _mm_loadu_ps(reinterpret_cast<const float *>(m + 4 - n));
    }
    static float lane(v a, int k) {
        alignas(16) float f[4];
        _mm_store_ps(f, a);
        return f[k];
    }
    // lane 0 + lane 1 + lane 2 + lane 3, in that order.
    static float hsum(v a) {
        alignas(16) float f[4];
        _mm_store_ps(f, a);
        return ((f[0] + f[1]) + f[2]) + f[3];
    }
    static double hsum_double(v a, int n) {
        alignas(16) float f[4];
        _mm_store_ps(f, a);
        double e = 0.0;
        for (int k = 0; k < n; k++)
            e += f[k];
        return e;
    }
    // Value `value` of the chunk `c` of a block array with `nblocks` blocks.
    static v chunk(const float *blocks, int32_t c, int value, int32_t) {
        return _mm_load_ps(blocks + BLOCK_FLOATS * c + 4 * value);
    }
    // Adds to component `comp` of force chunk `c`.
    static void chunk_add(float *f, int32_t c, int comp, v a, int32_t) {
        float *p = f + FORCE_FLOATS * c + 4 * comp;
        _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), a));
    }
    // Adds the lanes to the four lanes of an atom's force group.
    static void group_add(float *p, v a) { _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), a)); }
    // Rows of four floats (x, y, z, -): lane k of (X, Y, Z) = x, y, z of row k + offset.
    // Rows base + stride * idx[k] + offset (x, y, z, any) of the lanes k, as X, Y and Z.
    static void gather_rows(const float *base, int stride, const int32_t *idx, int offset, v *X,
                            v *Y, v *Z) {
        v a0 = _mm_load_ps(base + stride * idx[0] + offset);
        v a1 = _mm_load_ps(base + stride * idx[1] + offset);
        v a2 = _mm_load_ps(base + stride * idx[2] + offset);
        v a3 = _mm_load_ps(base + stride * idx[3] + offset);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        *X = a0;
        *Y = a1;
        *Z = a2;
    }
    // Adds (sum of the lanes of X, of Y, of Z, 0) to the four floats at p, each sum taken in
    // lane order.
    static void add_lane_sums(float *p, v X, v Y, v Z) {
        v a0 = X, a1 = Y, a2 = Z, a3 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        const v sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, a1), a2), a3);
        _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), sum));
    }
    // Adds lane k of (X, Y, Z) to site `site` of the water slot at base + at[k] for the first n
    // lanes.
    static void scatter_site(float *base, const int32_t *at, int site, v X, v Y, v Z, int n) {
        v a0 = X, a1 = Y, a2 = Z, a3 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        const v t[4] = {a0, a1, a2, a3};
        for (int k = 0; k < n; k++) {
            float *p = base + at[k] + 4 * site;
            _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), t[k]));
        }
    }
};

#ifdef ZELKO_PACKED_LANES8
template <> struct lanes<8> {
    using v = __m256;
    static constexpr int width = 8;
    static v zero() { return _mm256_setzero_ps(); }
    static v set1(float x) { return _mm256_set1_ps(x); }
    static v load(const float *p) { return _mm256_load_ps(p); }
    static v add(v a, v b) { return _mm256_add_ps(a, b); }
    static v sub(v a, v b) { return _mm256_sub_ps(a, b); }
    static v mul(v a, v b) { return _mm256_mul_ps(a, b); }
    static v band(v a, v b) { return _mm256_and_ps(a, b); }
    static v cmpgt(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    // Bitwise, as with four lanes: g++ 12 turns _mm256_blendv_ps into lane-by-lane branches
    // when only AVX (no AVX2) is enabled.
    static v select(v mask, v a, v b) {
        return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
    }
    static v rsqrt(v a) { return _mm256_rsqrt_ps(a); }
    static v group(const float *p) { return _mm256_broadcast_ss(p); }
    static v first_lanes(int n) {
        alignas(32) static const uint32_t m[16] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
                                                   0u,  0u,  0u,  0u,  0u,  0u,  0u,  0u};
        return _mm256_loadu_ps(reinterpret_cast<const float *>(m + 8 - n));
    }
    static v join(__m128 lo, __m128 hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    }
    static __m128 lo(v a) { return _mm256_castps256_ps128(a); }
    static __m128 hi(v a) { return _mm256_extractf128_ps(a, 1); }
    static float lane(v a, int k) {
        alignas(32) float f[8];
        _mm256_store_ps(f, a);
        return f[k];
    }
    static float hsum(v a) {
        alignas(32) float f[8];
        _mm256_store_ps(f, a);
        float s = f[0];
        for (int k = 1; k < 8; k++)
            s += f[k];
        return s;
    }
    static double hsum_double(v a, int n) {
        alignas(32) float f[8];
        _mm256_store_ps(f, a);
        double e = 0.0;
        for (int k = 0; k < n; k++)
            e += f[k];
        return e;
    }
    static v chunk(const float *blocks, int32_t c, int value, int32_t nblocks) {
        const float *p = blocks + BLOCK_FLOATS * 2 * c + 4 * value;
        const __m128 h = 2 * c + 1 < nblocks ? _mm_load_ps(p + BLOCK_FLOATS) : _mm_set1_ps(1.0f);
        return join(_mm_load_ps(p), h);
    }
    static void chunk_add(float *f, int32_t c, int comp, v a, int32_t nblocks) {
        float *p = f + FORCE_FLOATS * 2 * c + 4 * comp;
        _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), lo(a)));
        if (2 * c + 1 < nblocks) {
            p += FORCE_FLOATS;
            _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), hi(a)));
        }
    }
    static void group_add(float *p, v a) {
        _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), _mm_add_ps(lo(a), hi(a))));
    }
    // Rows k and k + 4 share a register, so one in-lane transpose serves all eight.
    static void gather_rows(const float *base, int stride, const int32_t *idx, int offset, v *X,
                            v *Y, v *Z) {
        v a[4];
        for (int k = 0; k < 4; k++)
            a[k] = _mm256_insertf128_ps(
                _mm256_castps128_ps256(_mm_load_ps(base + stride * idx[k] + offset)),
                _mm_load_ps(base + stride * idx[k + 4] + offset), 1);
        const v t0 = _mm256_unpacklo_ps(a[0], a[1]), t1 = _mm256_unpacklo_ps(a[2], a[3]);
        const v t2 = _mm256_unpackhi_ps(a[0], a[1]), t3 = _mm256_unpackhi_ps(a[2], a[3]);
        *X = _mm256_shuffle_ps(t0, t1, 0x44);
        *Y = _mm256_shuffle_ps(t0, t1, 0xEE);
        *Z = _mm256_shuffle_ps(t2, t3, 0x44);
    }
    static void add_lane_sums(float *p, v X, v Y, v Z) {
        __m128 a0 = _mm_add_ps(lo(X), hi(X)), a1 = _mm_add_ps(lo(Y), hi(Y));
        __m128 a2 = _mm_add_ps(lo(Z), hi(Z)), a3 = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, a1), a2), a3);
        _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), sum));
    }
    // The rows (x, y, z, 0) of lanes k and k + 4 come out of one in-lane transpose.
    static void scatter_site(float *base, const int32_t *at, int site, v X, v Y, v Z, int n) {
        const v zero = _mm256_setzero_ps();
        const v t0 = _mm256_unpacklo_ps(X, Y), t1 = _mm256_unpackhi_ps(X, Y);
        const v t2 = _mm256_unpacklo_ps(Z, zero), t3 = _mm256_unpackhi_ps(Z, zero);
        const v r[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                        _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
        for (int k = 0; k < 4 && k < n; k++) {
            float *p = base + at[k] + 4 * site;
            _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), lo(r[k])));
        }
        for (int k = 4; k < n; k++) {
            float *p = base + at[k] + 4 * site;
            _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), hi(r[k - 4])));
        }
    }
};
#endif

// Reciprocal square root: the processor's estimate refined by one Newton step,
// y <- y (r2 y^2 - 3) (-0.5).
template <class L> inline typename L::v rsqrt_newton(typename L::v r2) {
    const typename L::v y = L::rsqrt(r2);
    return L::mul(L::mul(y, L::sub(L::mul(r2, L::mul(y, y)), L::set1(3.0f))), L::set1(-0.5f));
}

} // namespace
