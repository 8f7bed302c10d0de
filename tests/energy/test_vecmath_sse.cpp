// The four-lane exponential and cosine against the double-precision library functions over the
// ranges the generalized Born kernels use (exponent arguments -r^2/(4 a_i a_j) <= 0, cosine
// arguments in [0, pi]) and somewhat beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "energy/vecmath_sse.h"

namespace {

// Applies f to four values at a time.
template <class F> void lanes_of(F f, const float *in, float *out) {
    _mm_storeu_ps(out, f(_mm_loadu_ps(in)));
}

struct range_case {
    const char *name;
    double lo, hi;
    double tol; // relative for exp, absolute for cos
};

// Largest error of f against ref over random arguments in [lo, hi], relative or absolute.
template <class F, class R> double worst_error(F f, R ref, const range_case &c, bool relative) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> U(c.lo, c.hi);
    double worst = 0.0;
    for (int t = 0; t < 20000; t++) {
        float in[4], out[4];
        for (float &x : in)
            x = static_cast<float>(U(rng));
        lanes_of(f, in, out);
        for (int l = 0; l < 4; l++) {
            const double r = ref(static_cast<double>(in[l]));
            worst = std::max(worst, std::fabs(out[l] - r) / (relative ? r : 1.0));
        }
    }
    return worst;
}

TEST(VecmathSse, ExpRelativeErrorOverRange) {
    const range_case cases[] = {{"kernel range", -87.0, 0.0, 2e-7},
                                {"near zero", -1e-3, 1e-3, 2e-7},
                                {"positive", 0.0, 88.0, 2e-7}};
    for (const auto &c : cases)
        EXPECT_LT(worst_error(
                      exp_ps, [](double x) { return std::exp(x); }, c, true),
                  c.tol)
            << c.name;
}

TEST(VecmathSse, ExpEdges) {
    const float in[4] = {0.0f, -88.0f, -200.0f, 1.0f};
    float out[4];
    lanes_of(exp_ps, in, out);
    EXPECT_EQ(1.0f, out[0]);
    EXPECT_EQ(0.0f, out[1]); // below the smallest normal float
    EXPECT_EQ(0.0f, out[2]);
    EXPECT_NEAR(std::exp(1.0), out[3], 3e-7);
}

TEST(VecmathSse, CosAbsoluteErrorOverRange) {
    const range_case cases[] = {{"kernel range", 0.0, M_PI, 2e-7},
                                {"negative and wider", -50.0, 50.0, 2e-7},
                                {"large", -1000.0, 1000.0, 2e-7}};
    for (const auto &c : cases)
        EXPECT_LT(worst_error(
                      cos_ps, [](double x) { return std::cos(x); }, c, false),
                  c.tol)
            << c.name;
}

// Every quadrant, with its sign, at and between the multiples of pi/2.
TEST(VecmathSse, CosQuadrants) {
    for (int q = -8; q <= 8; q++)
        for (double frac : {0.0, 0.2, 0.49, 0.51, 0.8}) {
            const float x = static_cast<float>((q + frac) * M_PI / 2);
            float in[4] = {x, x, x, x}, out[4];
            lanes_of(cos_ps, in, out);
            EXPECT_NEAR(std::cos(static_cast<double>(x)), out[0], 3e-7) << x;
        }
}

TEST(VecmathSse, RefinedReciprocals) {
    const float in[4] = {1e-4f, 0.5f, 3.0f, 1e6f};
    float rs[4], rc[4];
    _mm_storeu_ps(rs, rsqrt_nr_ps(_mm_loadu_ps(in)));
    _mm_storeu_ps(rc, rcp_nr_ps(_mm_loadu_ps(in)));
    for (int l = 0; l < 4; l++) {
        EXPECT_NEAR(1.0 / std::sqrt(in[l]), rs[l], 1e-6 / std::sqrt(in[l])) << in[l];
        EXPECT_NEAR(1.0 / in[l], rc[l], 1e-6 / in[l]) << in[l];
    }
}

} // namespace
