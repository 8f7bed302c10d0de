// Four-lane single-precision exponential and cosine for the packed generalized Born kernels,
// and the refined reciprocal estimates those kernels share.
//
// exp_ps: x = n ln2 + r with n = nearest integer to x / ln2 and |r| <= ln2 / 2 (ln2 split into
// a short head, exact in float for the n that occur, and a tail); e^r by its Taylor polynomial
// of degree 7 (truncation below 6e-9 relative), 2^n put into the exponent bits. Relative error
// below 2e-7 (one or two units in the last place; 1.0e-7 the worst of 4e6 random arguments in
// [-87, 0]) for -87 <= x <= 88; below -87.33 the result is 0 (the true value is under the
// smallest normal float), above 88.72 it is clamped there.
//
// cos_ps: x = n pi/2 + r with |r| <= pi/4 (pi/2 in three parts), then cos r or sin r by their
// Taylor polynomials of degree 8 and 9 (truncation below 3e-8), sign and choice by n mod 4.
// Absolute error below 2e-7 for |x| <= 1000 (worst of 4e6 random arguments: 8.8e-8 in [0, pi],
// 1.0e-7 in [-1000, 1000]); the kernels use 0 <= x <= pi.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

__m128 exp_ps(__m128 x);
__m128 cos_ps(__m128 x);

// 1/sqrt(x) and 1/x from the processor's estimates, each refined by one Newton step.
inline __m128 rsqrt_nr_ps(__m128 x) {
    const __m128 y0 = _mm_rsqrt_ps(x);
    const __m128 t = _mm_sub_ps(_mm_mul_ps(x, _mm_mul_ps(y0, y0)), _mm_set1_ps(3.0f));
    return _mm_mul_ps(_mm_mul_ps(y0, t), _mm_set1_ps(-0.5f));
}
inline __m128 rcp_nr_ps(__m128 x) {
    const __m128 y0 = _mm_rcp_ps(x);
    return _mm_mul_ps(y0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(x, y0)));
}
