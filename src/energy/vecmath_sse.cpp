#include "energy/vecmath_sse.h"

#include "tuning.h"

namespace {

// Horner evaluation of c[0] + c[1] x + ... + c[N-1] x^(N-1).
template <int N> inline __m128 poly(__m128 x, const float (&c)[N]) {
    __m128 p = _mm_set1_ps(c[N - 1]);
    for (int k = N - 2; k >= 0; k--)
        p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(c[k]));
    return p;
}

// 1/k! for k = 0..7
constexpr float EXP_C[8] = {1.0f,         1.0f,          0.5f,          1.0f / 6.0f,
                            1.0f / 24.0f, 1.0f / 120.0f, 1.0f / 720.0f, 1.0f / 5040.0f};
// cos r = 1 - r^2/2! + r^4/4! - r^6/6! + r^8/8!, as a polynomial in r^2
constexpr float COS_C[5] = {1.0f, -0.5f, 1.0f / 24.0f, -1.0f / 720.0f, 1.0f / 40320.0f};
// sin r / r = 1 - r^2/3! + r^4/5! - r^6/7! + r^8/9!
constexpr float SIN_C[5] = {1.0f, -1.0f / 6.0f, 1.0f / 120.0f, -1.0f / 5040.0f, 1.0f / 362880.0f};

} // namespace

ZELKO_HOT __m128 exp_ps(__m128 x) {
    const __m128 underflow = _mm_cmplt_ps(x, _mm_set1_ps(-87.33f));
    x = _mm_min_ps(x, _mm_set1_ps(88.72f));
    x = _mm_max_ps(x, _mm_set1_ps(-87.33f));
    const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)));
    const __m128 nf = _mm_cvtepi32_ps(n);
    // ln2 = 0.693359375 (9 significant bits, so n * head is exact) - 2.12194440e-4
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693359375f)));
    r = _mm_add_ps(r, _mm_mul_ps(nf, _mm_set1_ps(2.12194440e-4f)));
    const __m128 p = poly(r, EXP_C);
    // 2^n for -126 <= n <= 127; n = 128 (x near the upper clamp) is split into two factors
    const __m128i n1 = _mm_srai_epi32(n, 1);
    const __m128i n2 = _mm_sub_epi32(n, n1);
    const __m128i bias = _mm_set1_epi32(127);
    const __m128 s1 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n1, bias), 23));
    const __m128 s2 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n2, bias), 23));
    const __m128 e = _mm_mul_ps(_mm_mul_ps(p, s1), s2);
    return _mm_andnot_ps(underflow, e);
}

ZELKO_HOT __m128 cos_ps(__m128 x) {
    const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(0.636619772367581343f)));
    const __m128 nf = _mm_cvtepi32_ps(n);
    // pi/2 in three parts: 1.5703125 (8 bits) + 4.83751297e-4 (12 bits) + the rest
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(1.5703125f)));
    r = _mm_sub_ps(r, _mm_mul_ps(nf, _mm_set1_ps(4.83751297e-4f)));
    r = _mm_sub_ps(r, _mm_mul_ps(nf, _mm_set1_ps(7.54978942e-8f)));
    const __m128 r2 = _mm_mul_ps(r, r);
    const __m128 c = poly(r2, COS_C);
    const __m128 s = _mm_mul_ps(r, poly(r2, SIN_C));
    // quadrant n mod 4: cos r, -sin r, -cos r, sin r
    const __m128 use_sin =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(n, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
    const __m128i sign =
        _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(n, _mm_set1_epi32(1)), _mm_set1_epi32(2)), 30);
    const __m128 v = _mm_or_ps(_mm_and_ps(use_sin, s), _mm_andnot_ps(use_sin, c));
    return _mm_xor_ps(v, _mm_castsi128_ps(sign));
}
