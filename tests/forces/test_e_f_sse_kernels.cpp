// The water-residue kernel as separate units (the pair loops with a given switch value, and the
// list-entry forms that make the image shift of a code) against a pair sum written here in
// double precision from the pair energy q_i q_j / r + sqrtA_i sqrtA_j / r^12 - sqrtB_i sqrtB_j /
// r^6 (Lennard-Jones on the oxygen only); and the folding of the per-thread packed force arrays
// into the atom forces against sums formed here from the array layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "energy/nonbonded_dbl.h"
#include "energy/packed.h"
#include "force_system.h"
#include "forces/e_f_sse.h"
#include "forces/e_f_sse_kernels.h"
#include "model/helix.h"

namespace {

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

// The force arrays and packed arrays of the packed path for a built system.
void make_packed(forcetest::system &y) {
    y.s.use_SSE = 1;
    forcetest::number_atoms(y.s);
    build_mol_list(&y.s);
    y.s.grid = &y.g;
    init_forces(&y.s);
    init_constants_sse(&y.s);
}

// A residue of six atoms (one full block of four and a part block) near the lower x face of a
// box of half edge 10 A and a water near the upper face; packed arrays as on the packed path.
struct WaterResidue : ::testing::Test {
    forcetest::system y;
    res *R = nullptr, *W = nullptr;
    void SetUp() override {
        std::mt19937 rng(7);
        tiny::build(y, {{PROTEIN, 0, {6}}, {TIP3P, 1, {0}}}, rng);
        for (int i = 0; i < 6; i++) {
            const double p[3] = {-9.5 + 1.2 * i, 0.7 * std::sin(1.3 * i), 0.7 * std::cos(1.1 * i)};
            for (int k = 0; k < 3; k++)
                y.mols[0].atoms[i].x[k] = y.mols[0].atoms[i].x_old[k] = p[k];
        }
        const double o[3] = {7.0, 2.5, 2.0};
        tiny::place_water(y.mols[1], o, rng);
        tiny::set_cutoff_record(y.s, 15.0, 2.0, 1.0, 1);
        y.s.use_pbc = 1;
        y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = 10.0;
        make_packed(y);
        copy_all_to_SSE_xyz(&y.s);
        copy_to_SSE_tip3p_xyz_all(&y.s);
        R = &y.mols[0].res[0];
        W = &y.mols[1].res[0];
    }
    float *residue_f() { return static_cast<float **>(R->sse2_f)[0]; }
    float *water_f() { return y.s.SSE_tip3p_f[0]; }
    void clear() {
        memset(residue_f(), 0, sizeof(float) * size_floats_sse2_f(R->numatoms));
        memset(water_f(), 0, sizeof(float) * 12);
    }
    // The forces the kernels left: the three water sites, then the residue's atoms.
    std::vector<double> packed_forces() {
        std::vector<double> f;
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++)
                f.push_back(water_f()[12 * W->water_index + 4 * a + k]);
        for (int i = 0; i < R->numatoms; i++)
            for (int k = 0; k < 3; k++)
                f.push_back(residue_f()[get_sse2_f_pos(i) + 4 * k]);
        return f;
    }
};

struct pair_sum {
    double Ec = 0.0, Elj = 0.0;
    std::vector<double> f; // water sites, then residue atoms
};

// All site-atom pairs of the water (shifted by s) with the residue, in double precision.
pair_sum reference(const res *W, const res *R, const double *s) {
    pair_sum p;
    p.f.assign(3 * (3 + R->numatoms), 0.0);
    const atom *w = W->mol->atoms;
    for (int a = 0; a < 3; a++)
        for (int j = 0; j < R->numatoms; j++) {
            const atom *b = R->atoms[j];
            double d[3], r2 = 0.0;
            for (int k = 0; k < 3; k++) {
                d[k] = w[a].x[k] + s[k] - b->x[k];
                r2 += d[k] * d[k];
            }
            const double r = std::sqrt(r2);
            const double q = a == 0 ? tip3p_qO : tip3p_qH;
            const double ec = q * b->q / r;
            double g = ec / r2;
            p.Ec += ec;
            if (a == 0) {
                const double A = tip3p_AO * b->sqrtA / (r2 * r2 * r2 * r2 * r2 * r2);
                const double C = tip3p_BO * b->sqrtB / (r2 * r2 * r2);
                p.Elj += A - C;
                g += (12 * A - 6 * C) / r2;
            }
            for (int k = 0; k < 3; k++) {
                p.f[3 * a + k] += g * d[k];
                p.f[3 * (3 + j) + k] -= g * d[k];
            }
        }
    return p;
}

void expect_forces(const std::vector<double> &got, const std::vector<double> &want, double scale) {
    double fmax = 0.0;
    for (double x : want)
        fmax = std::max(fmax, std::fabs(x));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(got[i], scale * want[i], 2e-5 * fmax) << i;
}

// The pair loops alone: forces times the given switch value, energies unscaled, and no
// cut-off (the water lies 17 A from the residue without a shift, beyond the 15 A cut-off).
TEST_F(WaterResidue, PairLoopsScaleTheForcesByTheSwitchValue) {
    const double zero[3] = {0, 0, 0};
    const pair_sum ref = reference(W, R, zero);
    for (float S : {1.0f, 0.7f}) {
        SCOPED_TRACE(S);
        clear();
        const float shift[4] = {0, 0, 0, 0};
        float Ec = 0, Elj = 0;
        e_f_sse_TIP3P_RES__(W, R, shift, S, &Ec, &Elj, residue_f(), y.s.SSE_tip3p_xyz, water_f());
        EXPECT_NEAR(Ec, ref.Ec, 2e-5 * std::fabs(ref.Ec));
        EXPECT_NEAR(Elj, ref.Elj, 2e-5 * std::fabs(ref.Elj) + 1e-7);
        expect_forces(packed_forces(), ref.f, S);
    }
}

// A list entry with an image code: the water owns it with the code that brings it across the
// upper x face (x - 2h), or the residue owns it with the opposite code (x + 2h); both give the
// pair sum of the nearest image, added to the sums the caller holds.
TEST_F(WaterResidue, ListEntriesOfEitherOwnerGiveTheNearestImage) {
    const double shift[3] = {-20.0, 0, 0};
    const pair_sum ref = reference(W, R, shift);
    const float h[3] = {10.0f, 10.0f, 10.0f};
    for (bool water_owns : {true, false}) {
        SCOPED_TRACE(water_owns);
        clear();
        double Ec = 100.0, Elj = -100.0;
        if (water_owns)
            e_f_sse2_TIP3P_RES(W, R, 1, &y.s.cutoff_rec, h, &Ec, &Elj, residue_f(),
                               y.s.SSE_tip3p_xyz, water_f());
        else
            e_f_sse2_RES_TIP3P(R, W, 2, &y.s.cutoff_rec, h, &Ec, &Elj, residue_f(),
                               y.s.SSE_tip3p_xyz, water_f());
        EXPECT_NEAR(Ec - 100.0, ref.Ec, 2e-5 * std::fabs(ref.Ec));
        EXPECT_NEAR(Elj + 100.0, ref.Elj, 2e-5 * std::fabs(ref.Elj) + 1e-5);
        expect_forces(packed_forces(), ref.f, 1.0);
    }
}

// The per-thread packed force arrays of every non-water residue are folded into thread 0's and
// each atom's packed force (its four sse1_f lanes at 12 i + 4 k, plus lane i mod 4 of block
// i div 4 of sse2_f at 12 (i div 4) + 4 k + i mod 4) is added to the force it holds; water atoms
// keep theirs.
TEST(AddPackedForces, FoldsThreadsAndAddsToTheAtomForces) {
    thread_count_guard guard;
    numthreads = 3;
    forcetest::system y;
    std::mt19937 rng(3);
    tiny::build(y, {{PROTEIN, 0, {6, 3, 9}}, {TIP3P, 1, {0}}}, rng);
    make_packed(y);
    // Values on a grid of quarters: every sum is exact in single precision.
    const auto lane = [](int r, int t, int i, int k, int l) {
        return 0.25f * float((r + 1) * (t + 2) + 3 * i - 2 * k + l);
    };
    const auto block = [](int r, int t, int i, int k) { return 0.5f * float(t - r + i * k - 1); };
    for (int r = 0; r < y.s.nres; r++) {
        res *R = &y.s.res[r];
        if (R->kind == TIP3P) continue;
        for (int t = 0; t < numthreads; t++) {
            float *f1 = static_cast<float **>(R->sse1_f)[t],
                  *f2 = static_cast<float **>(R->sse2_f)[t];
            memset(f2, 0, sizeof(float) * (12 * (R->numatoms / 4) + 12));
            for (int i = 0; i < R->numatoms; i++)
                for (int k = 0; k < 3; k++) {
                    for (int l = 0; l < 4; l++)
                        f1[12 * i + 4 * k + l] = lane(r, t, i, k, l);
                    f2[12 * (i / 4) + 4 * k + i % 4] = block(r, t, i, k);
                }
        }
    }
    for (int a = 0; a < y.s.natoms; a++)
        for (int k = 0; k < 3; k++)
            y.s.atoms[a].f[k] = 1.0 + a - k;
    add_sse_f_to_forces(&y.s);
    for (int r = 0; r < y.s.nres; r++) {
        res *R = &y.s.res[r];
        if (R->kind == TIP3P) {
            for (int a = 0; a < 3; a++) {
                const atom *w = &R->mol->atoms[a];
                const int n = int(w - y.s.atoms);
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(1.0 + n - k, w->f[k]);
            }
            continue;
        }
        for (int i = 0; i < R->numatoms; i++) {
            const int n = int(R->atoms[i] - y.s.atoms);
            for (int k = 0; k < 3; k++) {
                double want = 1.0 + n - k;
                for (int t = 0; t < numthreads; t++) {
                    want += block(r, t, i, k);
                    for (int l = 0; l < 4; l++)
                        want += lane(r, t, i, k, l);
                }
                EXPECT_EQ(want, R->atoms[i]->f[k]) << "residue " << r << " atom " << i;
                // thread 0 now holds the sum over the threads
                float lanes0 = 0.0f;
                for (int t = 0; t < numthreads; t++)
                    lanes0 += lane(r, t, i, k, 0);
                EXPECT_EQ(lanes0, static_cast<float **>(R->sse1_f)[0][12 * i + 4 * k]);
            }
        }
    }
    // One residue alone, once more: its atoms gain the folded force a second time (thread 0
    // alone now, plus the unchanged arrays of threads 1 and 2); the other residues keep theirs.
    res *R = &y.s.res[1];
    const double before = R->atoms[2]->f[1], other = y.s.res[0].atoms[0]->f[0];
    add_sse_f_to_forces_res(R);
    double twice = 0.0;
    for (int t = 0; t < numthreads; t++) {
        const double mult = t == 0 ? 1.0 : 2.0;
        twice += mult * block(1, t, 2, 1);
        for (int l = 0; l < 4; l++)
            twice += mult * lane(1, t, 2, 1, l);
    }
    EXPECT_EQ(before + twice, R->atoms[2]->f[1]);
    EXPECT_EQ(other, y.s.res[0].atoms[0]->f[0]);
}

} // namespace
