/*
 * Checks the packed single-precision layout that init_constants_sse and copy_xyz_to_sse build,
 * plus its constants and debug printers. The sized_residues fixture makes residues of 1 to 9 atoms
 * and a water, gives each atom distinct values, then calls init_constants_sse before
 * copy_xyz_to_sse, the same order make_packed uses. Per-atom sse1 groups repeat each value over
 * four lanes, while sse2 packs four atoms per block. The copy tests then change x and x_old and
 * check that each copy refreshes only the residues it is given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "energy/gb.h"
#include "energy/packed.h"
#include "model/nb123_sse.h"
#include "tiny_system.h"

namespace {

// _mm_store_ps needs a 16-byte aligned target, hence the alignas buffer.
float lane(__m128 v, int l) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[l];
}

// One chain residue of each size 1..9, then a water.
struct sized_residues {
    tiny::system y;
    sized_residues() {
        std::mt19937 rng(5);
        std::vector<tiny::molecule_layout> layout;
        for (int n = 1; n <= 9; n++)
            layout.push_back({SOLUTE, 0, {n}});
        layout.push_back({TIP3P, 1, {0}});
        tiny::build(y, layout, rng);
        // Values grow with the atom index, so a value read from the wrong atom or slot fails the
        // comparison; k/3 is not exact in float, so the rounding is tested too.
        for (int i = 0; i < y.s.natoms; i++) {
            y.atoms[i].qb = 0.1 * i;
            y.atoms[i].rho = 1.5 + 0.01 * i;
            y.atoms[i].vol = 10.0 + i;
            for (int k = 0; k < 3; k++)
                y.atoms[i].x[k] = 0.1 * i + 1.0 / 3.0 * k;
        }
        y.s.num_mol_tip3p = 1;
        tiny::set_cutoff_record(y.s, 12.0, 1.5, 2.0, 1);
        init_constants_sse(&y.s);
        copy_xyz_to_sse(&y.s);
    }
};

TEST(PackedLayout, SizesAndPositions) {
    // Eleven values times four lanes is 44 floats, 176 bytes per atom in sse1; sse2 uses one
    // 176-byte block per four atoms, counted as n/4+1 blocks, so 5 atoms give 2 and 4 atoms also
    // give 2.
    EXPECT_EQ(176 * 5, get_sse1_size(5));
    EXPECT_EQ(2 * 176, get_sse2_size(5));
    EXPECT_EQ(2 * 176, get_sse2_size(4)); // a whole spare block
    EXPECT_EQ(176, get_sse2_size(3));
    // Atom 6 sits in block 6/4 = 1, lane 2, so its slot is 44*1 + 2 = 46; atom 3 is lane 3 of
    // block 0.
    EXPECT_EQ(44 + 2, get_sse2_pos(6));
    EXPECT_EQ(3, get_sse2_pos(3));
}

// Every value of every atom stands in its sse1 group (all four lanes) and in its sse2 lane;
// positions and parameters are the doubles rounded to float, Born radii not written yet, and
// every lane beyond the last atom holds 1.0.
TEST(PackedLayout, ResidueArraysHoldTheAtomValues) {
    sized_residues t;
    for (int r = 0; r < 9; r++) {
        const res &R = t.y.residues[r];
        const int n = R.numatoms;
        ASSERT_EQ(r + 1, n);
        const float *s1 = static_cast<const float *>(R.sse1);
        const float *s2 = static_cast<const float *>(R.sse2);
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(s1) % 16);
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(s2) % 16);
        for (int k = 0; k < n; k++) {
            const atom &a = *R.atoms[k];
            const float expect[SSE_NVALUES] = {static_cast<float>(a.x[0]),
                                               static_cast<float>(a.x[1]),
                                               static_cast<float>(a.x[2]),
                                               static_cast<float>(a.q),
                                               static_cast<float>(a.sqrtA),
                                               static_cast<float>(a.sqrtB),
                                               static_cast<float>(a.qb),
                                               1.0f,
                                               1.0f,
                                               static_cast<float>(a.rho),
                                               static_cast<float>(a.vol)};
            for (int v = 0; v < SSE_NVALUES; v++) {
                for (int l = 0; l < 4; l++)
                    EXPECT_EQ(expect[v], s1[44 * k + 4 * v + l]) << r << " " << k << " " << v;
                EXPECT_EQ(expect[v], s2[get_sse2_pos(k) + 4 * v]) << r << " " << k << " " << v;
            }
            EXPECT_EQ(static_cast<float>(a.x[1]), a.xf[1]);
            EXPECT_EQ(static_cast<float>(a.sqrtB), a.sqrtBf);
        }
        // lanes of the last block beyond the last atom
        for (int k = n; k < 4 * (n / 4 + 1); k++)
            for (int v = 0; v < SSE_NVALUES; v++)
                EXPECT_EQ(1.0f, s2[get_sse2_pos(k) + 4 * v]) << r << " lane " << k;
        ASSERT_TRUE(R.sse1_f && R.sse2_f);
        float *f1 = static_cast<float **>(R.sse1_f)[0];
        float *f2 = static_cast<float **>(R.sse2_f)[0];
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(f1) % 128);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(f2) % 128);
        // the last float of each force array is ours (the sanitizer build checks the sizes)
        f1[12 * n - 1] = 0.0f;
        f2[12 * (n / 4 + 1) - 1] = 0.0f;
    }
    // the water has no residue arrays but its slot and the per-thread water arrays
    const res &W = t.y.residues[9];
    EXPECT_EQ(nullptr, W.sse1);
    EXPECT_EQ(nullptr, W.sse2);
    ASSERT_NE(nullptr, t.y.s.SSE_tip3p_xyz);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(t.y.s.SSE_tip3p_xyz) % 128);
    // One water is indexed up to float 11 here; with two waters the last index is 23, as in
    // WaterOnlySystem.
    t.y.s.SSE_tip3p_xyz[11] = 0.0f;
    t.y.s.SSE_tip3p_f[0][11] = 0.0f;
    t.y.s.SSE_tip3p_work[0][119] = 0.0f;
    EXPECT_EQ(static_cast<float>(tip3p_qO), t.y.atoms[t.y.s.natoms - 3].qf);
}

// The copies from x and from x_old refresh the positions of the residues asked for, and only
// those.
TEST(PackedLayout, CopiesRefreshOnlyTheirResidues) {
    sized_residues t;
    for (int i = 0; i < t.y.s.natoms; i++)
        for (int k = 0; k < 3; k++) {
            // x_old keeps the values already packed, and x moves by 0.5+i, so every packed x shows
            // which of the two it came from.
            t.y.atoms[i].x_old[k] = t.y.atoms[i].x[k];
            t.y.atoms[i].x[k] += 0.5 + i;
        }
    auto packed_x = [&](int r, int k) {
        const res &R = t.y.residues[r];
        // Position x is value 0, so it sits at lane 0 of the atom's sse1 group and at its sse2
        // position; both must agree.
        const float a = static_cast<const float *>(R.sse1)[44 * k];
        const float b = static_cast<const float *>(R.sse2)[get_sse2_pos(k)];
        EXPECT_EQ(a, b);
        return a;
    };
    // The range is inclusive: residues 4, 5 and 6 take x, all others keep x_old.
    copy_to_SSE_xyz(&t.y.residues[4], &t.y.residues[6]);
    for (int r = 0; r < 9; r++)
        for (int k = 0; k < t.y.residues[r].numatoms; k++) {
            const atom &a = *t.y.residues[r].atoms[k];
            const bool moved = r >= 4 && r <= 6;
            EXPECT_EQ(static_cast<float>(moved ? a.x[0] : a.x_old[0]), packed_x(r, k)) << r;
        }
    // Only residue 5 goes back to x_old, and the atom's own float copy xf follows.
    copy_to_SSE_res_xyz_old(&t.y.residues[5]);
    EXPECT_EQ(static_cast<float>(t.y.residues[5].atoms[3]->x_old[0]), packed_x(5, 3));
    EXPECT_EQ(static_cast<float>(t.y.residues[5].atoms[3]->x_old[0]),
              t.y.residues[5].atoms[3]->xf[0]);
    copy_all_to_SSE_xyz(&t.y.s);
    EXPECT_EQ(static_cast<float>(t.y.residues[0].atoms[0]->x[0]), packed_x(0, 0));
    copy_all_to_SSE_xyz_old(&t.y.s);
    EXPECT_EQ(static_cast<float>(t.y.residues[8].atoms[8]->x_old[0]), packed_x(8, 8));
}

TEST(PackedConstants, Values) {
    sized_residues t;
    struct {
        const char *name;
        __m128 v;
        float expect;
    } cases[] = {
        {"c1", const_sse_c1, 3.0f},
        {"c2", const_sse_c2, -0.5f},
        {"-1", const_sse_minus_one, -1.0f},
        {"-6", const_sse_minus_six, -6.0f},
        {"60", const_sse_60, 60.0f},
        {"cut_A", const_sse_cut_A, 10.5f},
        {"cut_ABinv", const_sse_cut_ABinv, static_cast<float>(1.0 / 1.5)},
        {"qqOH", const_sse_qqOH_tip3p, static_cast<float>(tip3p_qqOH)},
        {"AAOO", const_sse_AAOO_tip3p, 582000.0f},
        {"BBOO", const_sse_BBOO_tip3p, 595.0f},
        {"BO", const_sse_BO_tip3p, static_cast<float>(tip3p_BO)},
    };
    for (const auto &c : cases)
        for (int l = 0; l < 4; l++)
            EXPECT_EQ(c.expect, lane(c.v, l)) << c.name;
    const __m128 masks[4] = {const_sse_mask_tip3p_1, const_sse_mask_tip3p_2, const_sse_mask_tip3p_3,
                             const_sse_mask_tip3p_4};
    // Mask m has all bits set in lane m only and zero bits in the other three lanes.
    for (int m = 0; m < 4; m++)
        for (int l = 0; l < 4; l++) {
            uint32_t bits;
            float f = lane(masks[m], l);
            memcpy(&bits, &f, 4);
            EXPECT_EQ(m == l ? 0xFFFFFFFFu : 0u, bits) << m << " " << l;
        }
}

// A system of water only gets the water slots and no residue arrays.
TEST(PackedLayout, WaterOnlySystem) {
    tiny::system y;
    std::mt19937 rng(2);
    tiny::build(y, {{TIP3P, 1, {0}}, {TIP3P, 1, {0}}}, rng);
    y.s.num_mol_tip3p = 2;
    // Only init_constants_sse runs here; water-only systems still get the water slots but no
    // residue arrays.
    init_constants_sse(&y.s);
    for (int r = 0; r < 2; r++)
        EXPECT_EQ(nullptr, y.residues[r].sse1);
    ASSERT_NE(nullptr, y.s.SSE_tip3p_xyz);
    y.s.SSE_tip3p_xyz[23] = 1.0f;
    y.s.SSE_tip3p_f[0][23] = 1.0f;
}

TEST(PackedDebug, PrintsLanes) {
    testing::internal::CaptureStdout();
    show_xmm(_mm_setr_ps(1.0f, -2.5f, 0.0f, 3.25f));
    show_xmm_hex(_mm_setr_ps(1.0f, 0.0f, -2.0f, 0.5f));
    // born_c is a global read by show_xmm_b, so it is restored before the test ends.
    const double c = born_c;
    born_c = -2.0;
    show_xmm_b(_mm_setr_ps(1.0f, 0.0f, -2.0f, 0.5f));
    born_c = c;
    // The hex printer shows a zero lane as a bare 0, not eight zero digits.
    EXPECT_EQ("   1.00000  -2.50000   0.00000   3.25000\n3F000000 C0000000 0 3F800000\n"
              "-1.000000  4.000000 -0.000000 -2.000000\n",
              testing::internal::GetCapturedStdout());
}

} // namespace
