// Double-precision lanes for the kernels that are compiled twice: for the x86-64 baseline (two
// lanes in a 128-bit register) and for AVX2 (four lanes in a 256-bit register), in a unit of
// their own that the tuned programs call where the processor has it. The arithmetic of a lane is
// plain IEEE double arithmetic (square roots and divisions correctly rounded, no contraction), so
// a kernel whose every lane does the scalar formula's operations in the scalar order gives the
// scalar result to the last bit in either compilation.
//
// Everything here has internal linkage: the including unit may have switched on an instruction
// set, and no function of it may be merged by the linker with a copy compiled for another.
// A unit that compiles for AVX2 defines ZELKO_DBL_LANES_AVX2 before including this header.
#pragma once

#include <cstdint>
#include <cstring>

// The vectors never cross a call boundary to another unit: the ABI note of GCC about passing
// 256-bit vectors without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

#define ZELKO_LANES_INLINE inline __attribute__((always_inline))

#ifdef ZELKO_DBL_LANES_AVX2
constexpr int32_t LANES = 4;
typedef double vec __attribute__((vector_size(32)));
typedef long long vmask __attribute__((vector_size(32)));
// Correctly rounded square root of every lane, as std::sqrt gives it.
ZELKO_LANES_INLINE vec vsqrt(vec x) {
    return __builtin_ia32_sqrtpd256(x);
}
#else
constexpr int32_t LANES = 2;
typedef double vec __attribute__((vector_size(16)));
typedef long long vmask __attribute__((vector_size(16)));
ZELKO_LANES_INLINE vec vsqrt(vec x) {
    return __builtin_ia32_sqrtpd(x);
}
#endif

// The vector whose lane l is f(l); built in registers (a lane written one at a time would go
// through memory).
template <class F> ZELKO_LANES_INLINE vec lanes_of(F &&f) {
#ifdef ZELKO_DBL_LANES_AVX2
    return vec{f(0), f(1), f(2), f(3)};
#else
    return vec{f(0), f(1)};
#endif
}

ZELKO_LANES_INLINE vec splat(double a) {
    return lanes_of([a](int) { return a; });
}

ZELKO_LANES_INLINE vec load(const double *p) {
    vec v;
    memcpy(&v, p, sizeof v);
    return v;
}

ZELKO_LANES_INLINE void store(double *p, vec v) {
    memcpy(p, &v, sizeof v);
}

} // namespace
