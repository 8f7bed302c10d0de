/*
 * Tests the marking of concerted-rotation windows on small molecules built in memory. A System
 * sets up a state whose molecules hold residues with a given number of main-chain atoms, and links
 * each atom to the three main-chain atoms before it in the same molecule. The tests then call
 * calc_conrot_segments on that state and read back the residue flags (conrot_start, conrot_inner)
 * and the molecule fields (use_conrot, conrot_window). Separate cases vary the chain length, the
 * molecule type, a fixed residue, the main-chain atom counts and a broken reference chain;
 * collect_conrot_window is also checked on its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mc/conrot_segments.h"
#include "state.h"

namespace {

// Molecules of residues with main-chain atoms only, each atom placed by the three main-chain
// atoms before it, as in a protein z-matrix.
struct System {
    // Only its mol, nmol, res and nres fields are set, at the end of the constructor; they point
    // into the vectors below, so the state is usable only while this System lives.
    state s{};
    std::vector<mol> mols;
    std::vector<res> residues;
    std::vector<std::unique_ptr<atom[]>> atoms;
    std::vector<std::unique_ptr<atom *[]>> mainchains;
    // Each atom takes two slots, theta then alpha, so the 4096 entries hold 2048 atoms; every
    // value is 1.0.
    std::vector<double> values = std::vector<double>(4096, 1.0);

    // counts: main-chain atoms per residue of each molecule; types per molecule
    System(const std::vector<std::vector<int>> &counts, const std::vector<int> &types) {
        size_t nres = 0;
        for (const auto &c : counts)
            nres += c.size();
        // The residues are sized once, before any pointer into them is taken. If the vector grew
        // later, m.res, r.mol and a->res would dangle.
        residues.assign(nres, res{});
        mols.assign(counts.size(), mol{});
        size_t ir = 0, iv = 0;
        for (size_t im = 0; im < counts.size(); im++) {
            mol &m = mols[im];
            m.type = types[im];
            m.numres = (int)counts[im].size();
            m.res = &residues[ir];
            // The tests expect 0 or 1 after the call, so this -1 shows whether
            // calc_conrot_segments wrote the field.
            m.use_conrot = -1; // must be written
            // The last three atoms placed, oldest first. They are reset for each molecule but
            // carried across its residues, so references cross residue boundaries and the first
            // atoms of a molecule get null references.
            atom *prev[3] = {nullptr, nullptr, nullptr};
            for (int n : counts[im]) {
                res &r = residues[ir++];
                r.index = (int)(ir - 1);
                r.numatoms_M = n;
                r.mol = &m;
                // Arrays of at least one element are allocated even when n is 0, but a residue
                // with no main-chain atoms still gets a null mainchain.
                atoms.emplace_back(new atom[n > 0 ? n : 1]());
                mainchains.emplace_back(new atom *[n > 0 ? n : 1]());
                r.mainchain = n > 0 ? mainchains.back().get() : nullptr;
                for (int k = 0; k < n; k++) {
                    atom *a = &atoms.back()[k];
                    a->res = &r;
                    // ref1 is the direct predecessor and ref3 the oldest of the three. For
                    // example, the third atom of a molecule gets ref1 = the second atom, ref2 =
                    // the first atom and ref3 = null.
                    a->ref1 = prev[2];
                    a->ref2 = prev[1];
                    a->ref3 = prev[0];
                    a->theta = &values[iv++];
                    a->alpha = &values[iv++];
                    r.mainchain[k] = a;
                    prev[0] = prev[1];
                    prev[1] = prev[2];
                    prev[2] = a;
                }
            }
        }
        s.mol = mols.data();
        s.nmol = (int)mols.size();
        s.res = residues.data();
        s.nres = (int)residues.size();
    }
    // Indices, within molecule im, of the residues whose conrot_start is set; inner does the same
    // for conrot_inner.
    std::vector<int> starts(int im) const {
        std::vector<int> out;
        for (int i = 0; i < mols[im].numres; i++)
            if (mols[im].res[i].conrot_start) out.push_back(i);
        return out;
    }
    std::vector<int> inner(int im) const {
        std::vector<int> out;
        for (int i = 0; i < mols[im].numres; i++)
            if (mols[im].res[i].conrot_inner) out.push_back(i);
        return out;
    }
};

// n residues with three main-chain atoms each.
std::vector<int> three(int n) {
    return std::vector<int>(n, 3);
}

} // namespace

TEST(ConrotSegments, StartsAndInnerResiduesByChainLength) {
    struct Case {
        int n;
        std::vector<int> starts, inner;
    };
    // Starts are the residues j whose window j..j+5 fits in the chain. With 10 residues that gives
    // j = 0..4; with 6 only j = 0; with 5 or fewer there is none.
    const Case cases[] = {
        {1, {}, {}},
        {5, {}, {}},
        {6, {0}, {}},
        {7, {0, 1}, {3}},
        {10, {0, 1, 2, 3, 4}, {3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        System sys({three(c.n)}, {PROTEIN});
        calc_conrot_segments(&sys.s);
        EXPECT_EQ(c.starts, sys.starts(0)) << c.n;
        EXPECT_EQ(c.inner, sys.inner(0)) << c.n;
        // use_conrot is 1 exactly when the chain has at least one start.
        EXPECT_EQ(c.starts.empty() ? 0 : 1, sys.mols[0].use_conrot) << c.n;
        // A protein gets window 5 even when it is too short for any start.
        EXPECT_EQ(5, sys.mols[0].conrot_window) << c.n;
    }
}

TEST(ConrotSegments, OtherMoleculesAreLeftAlone) {
    // A solute and a protein of ten residues each, plus a water of one residue without main-chain
    // atoms. Only the protein is expected to get flags.
    System sys({three(10), three(10), {0}}, {SOLUTE, PROTEIN, TIP3P});
    calc_conrot_segments(&sys.s);
    EXPECT_EQ(0, sys.mols[0].use_conrot);
    EXPECT_EQ(0, sys.mols[0].conrot_window);
    EXPECT_TRUE(sys.starts(0).empty());
    EXPECT_TRUE(sys.inner(0).empty());
    EXPECT_EQ(1, sys.mols[1].use_conrot);
    EXPECT_EQ(0, sys.mols[2].use_conrot);
    EXPECT_EQ(0, sys.mols[2].res[0].conrot_start);
}

TEST(ConrotSegments, FixedResidueBlocksEveryWindowContainingIt) {
    System sys({three(12)}, {PROTEIN});
    sys.mols[0].res[7].fixed = 1;
    calc_conrot_segments(&sys.s);
    // windows j .. j+5 avoiding residue 7: j = 0, 1 and none after
    EXPECT_EQ((std::vector<int>{0, 1}), sys.starts(0));
}

// A window has room for exactly three atoms of each moving residue. Residues with other counts
// must not be started over, and a start residue without main-chain atoms must not be read.
TEST(ConrotSegments, MainChainCountsDecideStarts) {
    struct Case {
        const char *what;
        std::vector<int> counts;
        std::vector<int> starts;
    };
    // The last residue may have any count: with 4 atoms there, starts 0..2 remain. A 4 inside a
    // window removes every start whose window covers it. A start residue with 0 atoms is skipped,
    // while one with 1 atom is still used.
    const Case cases[] = {
        {"four in a moving residue", {3, 3, 3, 4, 3, 3, 3, 3}, {}},
        {"two in a moving residue", {3, 3, 3, 3, 3, 3, 2, 3}, {0}},
        {"four in the last residue", {3, 3, 3, 3, 3, 3, 3, 4}, {0, 1, 2}},
        {"two in the last residue", {3, 3, 3, 3, 3, 3, 3, 2}, {0, 1}},
        {"start without main chain", {0, 3, 3, 3, 3, 3, 3, 3}, {1, 2}},
        {"start with one", {1, 3, 3, 3, 3, 3, 3}, {0, 1}},
    };
    for (const auto &c : cases) {
        System sys({c.counts}, {PROTEIN});
        calc_conrot_segments(&sys.s);
        EXPECT_EQ(c.starts, sys.starts(0)) << c.what;
    }
}

TEST(ConrotSegments, WindowAtomsAndBrokenReferenceChain) {
    System sys({{3, 3, 3, 3, 3, 3, 4}}, {PROTEIN});
    atom *w[CONROT_WINDOW_ATOMS];
    res *r = sys.mols[0].res;
    // w[0] is the third main-chain atom of the start residue, followed by three atoms from each of
    // the next five residues at w[3k-2+m]. For example, k = 1 fills w[1..3] and k = 5 fills
    // w[13..15]. The fourth atom of residue 6 is not taken.
    ASSERT_EQ(1, collect_conrot_window(&r[1], w));
    EXPECT_EQ(r[1].mainchain[2], w[0]);
    for (int k = 1; k <= 5; k++)
        for (int m = 0; m < 3; m++)
            EXPECT_EQ(r[1 + k].mainchain[m], w[3 * k - 2 + m]) << k << " " << m;

    // an atom of a moving residue placed by another atom than its predecessor
    r[3].mainchain[1]->ref3 = r[0].mainchain[0];
    // After the reference chain is broken, the window reports failure, and no start is left in the
    // molecule, including start 0 whose window also covers residue 3.
    EXPECT_EQ(0, collect_conrot_window(&r[1], w));
    calc_conrot_segments(&sys.s);
    EXPECT_TRUE(sys.starts(0).empty());
}
