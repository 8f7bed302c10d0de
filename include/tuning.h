// Processor-specific code paths of the tuned programs: the hot kernels are compiled twice, for
// AVX2 and for the x86-64 baseline, and the loader picks one at start. Contraction into FMA is
// off in every build, so the two clones give the same numbers.
#pragma once

#if defined(ZELKO_TUNED) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define ZELKO_HOT __attribute__((target_clones("avx2", "default")))
#else
#define ZELKO_HOT
#endif

// True in the tuned programs on a processor with AVX2: kernels compiled for it in units of their
// own run only then. The plain programs keep the baseline instructions everywhere.
inline bool tuned_avx2() {
#if defined(ZELKO_TUNED) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}
