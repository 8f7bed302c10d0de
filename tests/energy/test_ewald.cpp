/*
 * Checks the Ewald reciprocal-space helpers on a record whose work tables are vectors owned by a
 * fixture. get_ewald_alpha is tested against the erfc tolerance at the cut-off. calc_kvec is
 * called with the box volume and half lengths before any charge is added. add_term_to_strfac then
 * adds each charge into the structure factors S, and calc_E_ksum reads S to give the energy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "energy/ewald.h"

namespace {

// A record with work tables, as an implementation that switched the term on would set it up.
struct ewald_fixture {
    ewald e{};
    std::vector<double> pref;
    std::vector<std::complex<double>> S, ex, ey, ez;
    ewald_fixture(int kmax, int k2max, double alpha) {
        e.ewald_alpha = alpha;
        e.ewald_kmax = kmax;
        e.ewald_k2max = k2max;
        // With kmax 4 this gives 5 * 9 * 9 = 405 slots, which sizes both pref and S.
        e.ewald_nslots = (kmax + 1) * (2 * kmax + 1) * (2 * kmax + 1);
        pref.assign(e.ewald_nslots, 0.0);
        S.assign(e.ewald_nslots, 0.0);
        ex.assign(kmax + 1, 0.0);
        ey.assign(2 * kmax + 1, 0.0);
        ez.assign(2 * kmax + 1, 0.0);
        // The record holds raw pointers into these vectors, so they must not be resized while the
        // record is in use.
        e.ewald_pref = pref.data();
        e.ewald_S = S.data();
        e.ewald_ex = ex.data();
        e.ewald_ey = ey.data();
        e.ewald_ez = ez.data();
    }
};

TEST(Ewald, AlphaMeetsTheToleranceAtTheCutoff) {
    for (double tol : {1e-3, 1e-5, 1e-8}) {
        double a = get_ewald_alpha(9.0, tol);
        EXPECT_NEAR(tol, std::erfc(a * 9.0) / 9.0, 1e-9 * tol) << tol;
    }
}

// A charge moved by a whole box length leaves every structure factor unchanged; moving all
// charges together leaves the energy unchanged.
TEST(Ewald, PeriodicAndTranslationInvariant) {
    ewald_fixture f(4, 17, 0.35);
    const double h[3] = {10.0, 11.0, 12.0};
    // h holds half lengths, so 8 * 10 * 11 * 12 = 10560 is the full box volume.
    calc_kvec(&f.e, 8 * h[0] * h[1] * h[2], h);
    const double xs[3][3] = {{1.0, 2.0, 3.0}, {-4.0, 0.5, 7.0}, {2.5, -6.0, -1.0}};
    const double q[3] = {5.0, -3.0, -2.0};
    for (int i = 0; i < 3; i++)
        add_term_to_strfac(xs[i], h, &f.e, q[i]);
    const double E = calc_E_ksum(&f.e);
    EXPECT_GT(E, 0.0);
    std::vector<std::complex<double>> S0 = f.S;
    // The offsets 20, -22 and 48 are one, one and two whole box lengths (2h) on each axis.
    const double moved[3] = {1.0 + 20.0, 2.0 - 22.0, 3.0 + 48.0};
    // A move is applied by subtracting the old term with -q and adding the new one.
    add_term_to_strfac(xs[0], h, &f.e, -q[0]);
    add_term_to_strfac(moved, h, &f.e, q[0]);
    for (int s = 0; s < f.e.ewald_nslots; s++)
        EXPECT_NEAR(0.0, std::abs(f.S[s] - S0[s]), 1e-11);
    for (auto &c : f.S)
        c = 0.0;
    for (int i = 0; i < 3; i++) {
        double p[3] = {xs[i][0] + 1.7, xs[i][1] - 0.3, xs[i][2] + 4.1};
        add_term_to_strfac(p, h, &f.e, q[i]);
    }
    EXPECT_NEAR(E, calc_E_ksum(&f.e), 1e-12 * E);
}

} // namespace
