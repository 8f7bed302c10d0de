/*
 * Checks how per-pair byte codes are packed into 16-byte aligned float streams laid out in blocks
 * of four atoms, one atom per lane. Each test fills a byte matrix with pattern codes, builds the
 * expected stream by hand through factor and weight, and compares it float by float with what
 * build_nb123sse_from_nb123_self or build_nb123sse_from_nb123 returns. With flex set, each group
 * of four factors is followed by four weights. The last test builds two linked residues and a
 * water through toy_system and checks the shared array and the text dump.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/nb123_sse.h"
#include "model/reslists.h"
#include "model/toy_system.h"

namespace {

// The code of pair (i, j) is 2 + (i + 2j) % 4 so that every lane can be told apart.
int pattern(int i, int j) {
    // Example: pair (1, 2) gives 2 + 5 % 4 = 3. Real pairs yield codes 2 to 5 and never 0, the
    // code the expected streams give to empty lanes.
    return 2 + (i + 2 * j) % 4;
}

// Code 4 maps to 0.5 and code 5 to 1. Every other code (0, 2, 3) maps to 0.
float factor(int code) {
    return code == 4 ? 0.5f : code == 5 ? 1.0f : 0.0f;
}
// Indexed by code, so the code must lie in 0..5. Codes 0 and 1 give 0, and codes 4 and 5 give 1.
float weight(int code) {
    const float w[6] = {0, 0, 0.060448937f, 0.40765291f, 1, 1};
    return w[code];
}

// Atom count and the expected number of four-lane groups in the self stream. For n = 9, atoms 1–4
// need one block each and atoms 5–8 need two each: 4 + 8 = 12.
struct self_case {
    int n;
    int groups;
};

TEST(PackedFactors, OwnArrayGroupsByBlock) {
    for (int flex : {0, 1})
        for (self_case c : {self_case{1, 0}, {4, 3}, {5, 4}, {9, 12}}) {
            res r{};
            r.numatoms = c.n;
            // The triangle holds n(n-1)/2 pairs. The extra byte keeps the vector non-empty for n =
            // 1, which has no pairs.
            std::vector<uint8_t> m(c.n * (c.n - 1) / 2 + 1);
            for (int i = 0; i < c.n; ++i)
                for (int j = i + 1; j < c.n; ++j)
                    m[ind_self(i, j, c.n)] = pattern(i, j);
            float *a = build_nb123sse_from_nb123_self(&r, m.data(), flex);
            // The stream must start on a 16-byte boundary, which aligned SSE loads need.
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 16);
            // Expected stream: for each atom, full blocks before it, then its partial block.
            std::vector<float> want;
            for (int i = 0; i < c.n; ++i) {
                // Atom i meets the i atoms before it in ceil(i/4) blocks. For i = 5 this is 1 + 1
                // = 2 blocks, and the second holds only atom 4 plus three empty lanes.
                int nblocks = i / 4 + (i % 4 != 0);
                for (int b = 0; b < nblocks; ++b) {
                    int codes[4];
                    for (int k = 0; k < 4; ++k)
                        codes[k] = 4 * b + k < i ? pattern(4 * b + k, i) : 0;
                    for (int k = 0; k < 4; ++k)
                        want.push_back(factor(codes[k]));
                    if (flex)
                        for (int k = 0; k < 4; ++k)
                            want.push_back(weight(codes[k]));
                }
            }
            // Ties the hand-built length to the table's group count: 4 floats per group, or 8 with
            // weights.
            ASSERT_EQ(static_cast<size_t>(c.groups * 4 * (1 + flex)), want.size()) << c.n;
            // The allocation may exceed the filled stream. Every float past the filled part must
            // be zero.
            const int size = nb123_sse_self_size(c.n, flex);
            ASSERT_LE(want.size(), static_cast<size_t>(size));
            for (size_t k = 0; k < want.size(); ++k)
                EXPECT_EQ(want[k], a[k]) << c.n << " " << k;
            for (int k = static_cast<int>(want.size()); k < size; ++k)
                EXPECT_EQ(0.0f, a[k]);
        }
}

TEST(PackedFactors, PairArraySixAgainstThree) {
    res a{}, b{};
    a.numatoms = 6;
    b.numatoms = 3;
    // Row-major over A's atoms: entry i*3+j is A atom i against B atom j.
    std::vector<uint8_t> m(18);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 3 + j] = pattern(i, j);
    float *p = build_nb123sse_from_nb123(&a, &b, m.data(), 1);
    // B has no full block: each atom j of B meets A's full block, then A's partial block.
    std::vector<float> want;
    // Each of B's atoms meets A's block 0 (atoms 0–3), then block 1 (atoms 4 and 5 plus two empty
    // lanes). That gives 3 × 2 × 8 = 48 floats.
    for (int j = 0; j < 3; ++j)
        for (int blk = 0; blk < 2; ++blk) {
            int codes[4];
            for (int k = 0; k < 4; ++k)
                codes[k] = 4 * blk + k < 6 ? pattern(4 * blk + k, j) : 0;
            for (int k = 0; k < 4; ++k)
                want.push_back(factor(codes[k]));
            for (int k = 0; k < 4; ++k)
                want.push_back(weight(codes[k]));
        }
    // The filled count must equal exactly what was built by hand, so the comparison covers the
    // whole written stream.
    ASSERT_EQ(static_cast<size_t>(nb123_sse_pair_filled(6, 3, 1)), want.size());
    EXPECT_EQ(6 * 8, static_cast<int>(want.size()));
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(want[k], p[k]) << k;
}

TEST(PackedFactors, PairArrayFullBlocksFirst) {
    res a{}, b{};
    a.numatoms = 2;
    b.numatoms = 5;
    std::vector<uint8_t> m(10);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 5; ++j)
            m[i * 5 + j] = pattern(i, j);
    float *p = build_nb123sse_from_nb123(&a, &b, m.data(), 0);
    std::vector<float> want;
    // B has a full block (atoms 0–3). Each of A's two atoms meets it first, giving four factors
    // per atom and no weights, since flex is 0.
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            want.push_back(factor(pattern(i, k)));
    // Then B's leftover atom 4 meets A's atoms 0 and 1 in one block, with lanes 2 and 3 empty: 2 ×
    // 4 + 4 = 12 floats.
    for (int k = 0; k < 4; ++k)
        want.push_back(k < 2 ? factor(pattern(k, 4)) : 0.0f);
    ASSERT_EQ(static_cast<size_t>(nb123_sse_pair_filled(2, 5, 0)), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(want[k], p[k]) << k;
}

TEST(PackedFactors, LinkedResiduesShareTheirArray) {
    toy_system t;
    int m = t.add_mol(PROTEIN);
    for (int k = 0; k < 2; ++k) {
        int r = t.add_res(m, "GLY", k + 1);
        t.add_atom(r, "N", 0, 'M');
        t.add_atom(r, "CA", 0, 'M', '*');
        t.add_atom(r, "C", 0, 'M');
    }
    int w = t.add_res(t.add_mol(TIP3P), "HOH", 3);
    t.add_atom(w, "O"), t.add_atom(w, "HO1"), t.add_atom(w, "HO2");
    t.bond(1, 0), t.bond(2, 1), t.bond(3, 2), t.bond(4, 3), t.bond(5, 4);
    t.angle(1, 2, 3), t.dihedral(0, 1, 2, 3);
    state *s = t.finish();
    s->use_gb_flex123 = 0;
    build_res_lists_and_nb123(s);
    build_res_nb123_sse(s);
    res &A = s->res[0], &B = s->res[1], &W = s->res[2];
    ASSERT_NE(nullptr, A.cov[0].nb123_sse);
    // Both residues point at one array, so the A–B pair stream is stored once and reached from
    // either residue.
    EXPECT_EQ(A.cov[0].nb123_sse, B.cov[0].nb123_sse);
    // The pair N1-N2 is 1-4 (0.5), CA1-N2 1-3 (0), C1-N2 1-2 (0); A's partial block meets N2.
    const float *p = A.cov[0].nb123_sse;
    // The stream starts with N2 against A's partial block: N1, CA1 and C1 in lanes 0–2.
    EXPECT_EQ(0.5f, p[0]);
    EXPECT_EQ(0.0f, p[1]);
    EXPECT_EQ(0.0f, p[2]);
    EXPECT_EQ(0.0f, p[3]); // lane without an atom
    EXPECT_EQ(1.0f, p[4]); // N1-CA2
    // Water: six zero floats.
    ASSERT_NE(nullptr, W.nb123_sse);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(0.0f, W.nb123_sse[k]);

    std::string path = temp_path("out_res_nb123_sse.dat");
    print_res_nb123_sse(path.c_str(), s);
    std::string text = read_file(path);
    EXPECT_NE(std::string::npos, text.find("(GLY  A   1)  #*\n(GLY  A   2)  *#\n\n\n\n")) << text;
    // Own array of three atoms, 3 + 0 + 6 floats: atom 1 sees atom 0 (1-2); atom 2 sees atom 0
    // (no angle term: 1) and atom 1 (1-2).
    EXPECT_NE(std::string::npos,
              text.find(" (GLY  A   1) - self\n\n  0.0\n  0.0\n  0.0\n  0.0\n  1.0\n  0.0\n  0.0\n"
                        "  0.0\n  0.0\n\n\n (GLY  A   1) - (GLY  A   2)\n\n  0.5\n  0.0\n  0.0\n"
                        "  0.0\n  1.0\n"))
        << text;
}

} // namespace
