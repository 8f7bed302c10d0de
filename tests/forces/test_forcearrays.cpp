#include <gtest/gtest.h>

#include <vector>

#include "forces/forcearrays.h"
#include "state.h"

namespace {

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

// The atom force is set (not added) to the arrays' sum taken in increasing array number:
// 1e16 + 1 - 1e16 rounds to 0 in that order, to 1 in most others.
TEST(ForceArrays, SumSetsForcesInArrayOrder) {
    thread_count_guard guard;
    numthreads = 3;
    std::vector<atom> atoms(2);
    state s{};
    s.atoms = atoms.data();
    s.natoms = 2;
    s.nforce_atoms = 2;
    for (int i = 0; i < 2; i++)
        atoms[i].force_index = i;
    init_forces(&s);
    zero_forces(&s);
    s.fmp[0][0] = 1e16;
    s.fmp[1][0] = 1.0;
    s.fmp[2][0] = -1e16;
    s.fmp[1][4] = 2.5;
    atoms[1].f[1] = 99.0;
    sum_force_threads(&s);
    sum_force_threads(&s);
    EXPECT_EQ(atoms[0].f[0], 0.0);
    EXPECT_EQ(atoms[1].f[1], 2.5);
    EXPECT_EQ(atoms[1].f[0], 0.0);
}

// With use_SSE 1 only non-water atoms have slots: clearing and summing touch those slots only
// and leave the forces of unnumbered (water) atoms as they were.
TEST(ForceArrays, PackedNumberingTouchesNumberedAtomsOnly) {
    thread_count_guard guard;
    numthreads = 2;
    std::vector<atom> atoms(5);
    state s{};
    s.atoms = atoms.data();
    s.natoms = 5;
    s.use_SSE = 1;
    const int index[5] = {0, -1, -1, -1, 1};
    for (int i = 0; i < 5; i++)
        atoms[i].force_index = index[i];
    s.nforce_atoms = 2;
    init_forces(&s);
    zero_forces(&s);
    s.fmp[0][3] = 4.0;
    s.fmp[1][3] = 1.0;
    atoms[2].f[0] = 7.0;
    sum_force_threads(&s);
    EXPECT_EQ(atoms[4].f[0], 5.0);
    EXPECT_EQ(atoms[0].f[0], 0.0);
    EXPECT_EQ(atoms[2].f[0], 7.0);
}

} // namespace
