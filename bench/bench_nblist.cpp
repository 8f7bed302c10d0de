// Cost of the neighbour-list self-test beside one list build, on cubic TIP3P boxes of growing
// size (10 A cut-off, 2 A skin, cell grid): the self-test must stay linear in the number of
// residues, within a small factor of one build, where an all-pairs build grows with the square.
//
// Usage: bench_nblist [repeats]   (prints ms per operation, the minimum over the repeats)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "../tests/forces/force_system.h"
#include "forces/nblist_check.h"

namespace {

template <class F> double min_ms(int repeats, F &&f) {
    double best = 1e300;
    for (int r = 0; r < repeats; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? atoi(argv[1]) : 5;
    logfile = fopen("/dev/null", "w");
    printf("%8s %12s %14s %14s %16s\n", "waters", "build (ms)", "self-test (ms)", "test / build",
           "all-pairs (ms)");
    for (int n : {10, 14, 20, 28}) {
        forcetest::system y;
        std::mt19937 rng(3);
        // about 1 g/cm3: 3.1 A per water along each axis
        forcetest::make_water_box(y, rng, n, 1.55 * n, 10.0, 0.5, 2.0, false);
        forcetest::prepare(y);
        state &s = y.s;
        const double build = min_ms(repeats, [&] { update_nblist_md(&s); });
        const double test = min_ms(repeats, [&] { test_nblist(&s); });
        const double pairs = n <= 20 ? min_ms(1, [&] { build_nblist_pairwise(&s); }) : -1.0;
        printf("%8d %12.2f %14.2f %14.2f %16.1f\n", n * n * n, build, test, test / build, pairs);
    }
    return 0;
}
