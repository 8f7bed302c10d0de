#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "energy/packed.h"
#include "force_system.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/e_f_sse.h"
#include "forces/e_f_sse_twinrange.h"
#include "model/helix.h"

namespace {

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

struct quiet_log {
    FILE *saved = logfile;
    quiet_log() { logfile = nullptr; }
    ~quiet_log() { logfile = saved; }
};

// The solvated chain of the list tests (64 waters on a jittered lattice in a box of edge 19 A,
// the chain across the lower x face), cut-off 6 A with 1.5 A feathering, skin 1.5 A, on the
// packed or the double path; r_short < 0: plain lists.
void make(forcetest::system &y, bool packed, double r_short) {
    std::mt19937 rng(41);
    forcetest::make_water_box(y, rng, 4, 9.5, 6.0, 1.5, 1.5, true);
    y.s.use_SSE = packed ? 1 : 0;
    if (r_short >= 0.0) {
        y.s.use_twinrange = 1;
        y.s.cutoff_shortrange = r_short;
        y.s.cutoff_rec.r2_short = r_short * r_short;
    }
    build_mol_list(&y.s);
    y.s.grid = &y.g;
    init_forces(&y.s);
    init_nblist_md(&y.s);
    if (packed) init_constants_sse(&y.s);
}

void evaluate(state *s) {
    if (s->use_SSE == 1) {
        calc_e_f_all_sse(s);
    } else {
        zero_energy(s);
        e_f_dbl_normal(s);
    }
}

std::vector<double> forces_of(const state &s) {
    std::vector<double> f;
    for (int i = 0; i < s.natoms; i++)
        f.insert(f.end(), s.atoms[i].f, s.atoms[i].f + 3);
    return f;
}

double rms(const std::vector<double> &f) {
    double f2 = 0.0;
    for (double x : f)
        f2 += x * x;
    return std::sqrt(f2 / (f.size() / 3));
}

// The energy terms that the store and the drivers set.
std::vector<double> terms_of(const state &s) {
    return {s.Ecoul,  s.Evdw,    s.E_inter, s.E_intra, s.ESS,  s.ESXcoul,
            s.ESXvdw, s.Esolute, s.ESX,     s.Epot,    s.Ebond};
}

// At a list build the twin-range forces and energy terms (the short-range pairs of the lists
// plus the long-range store of the build) are those of a plain run with the same cut-off: to
// the last digits on the double path, to single-precision rounding on the packed path, on one
// and three threads, with long-range pairs inside and beyond the feathering zone (short-range
// radius 4 A, inner radius 4.5 A) and only inside it (4.9 A, which splits the nearest waters of
// the lattice). The store holds a large part of the forces, so that leaving it out would show.
TEST(TwinrangeStore, BuildStepEqualsThePlainRun) {
    quiet_log q;
    thread_count_guard guard;
    for (int packed : {0, 1})
        for (int nt : {1, 3})
            for (double r_short : {4.0, 4.9}) {
                SCOPED_TRACE(testing::Message() << "packed " << packed << ", " << nt
                                                << " threads, r_short " << r_short);
                numthreads = nt;
                forcetest::system p, t;
                make(p, packed, -1.0);
                make(t, packed, r_short);
                evaluate(&p.s);
                evaluate(&t.s);
                const std::vector<double> fp = forces_of(p.s), ft = forces_of(t.s);
                const std::vector<double> ep = terms_of(p.s), et = terms_of(t.s);
                const double tol_E = packed ? 1e-5 : 1e-12, tol_f = packed ? 2e-5 : 1e-12;
                for (size_t k = 0; k < ep.size(); k++)
                    EXPECT_NEAR(et[k], ep[k], tol_E * (std::fabs(ep[k]) + 1.0)) << "term " << k;
                const double scale = rms(fp);
                double worst = 0.0;
                for (size_t k = 0; k < fp.size(); k++)
                    worst = std::max(worst, std::fabs(ft[k] - fp[k]));
                EXPECT_LT(worst, tol_f * scale);

                std::vector<double> f_long;
                for (int i = 0; i < t.s.natoms; i++)
                    f_long.insert(f_long.end(), t.s.atoms[i].f_long, t.s.atoms[i].f_long + 3);
                EXPECT_GT(rms(f_long), 0.01 * scale);
                EXPECT_GT(std::fabs(t.s.E_longrange[4]), 0.1) << "ESS";
                EXPECT_GT(std::fabs(t.s.E_longrange[5]), 0.01) << "ESXcoul";
                EXPECT_GT(std::fabs(t.s.E_longrange[0]), 0.01) << "Ecoul";
            }
}

// TIP3P as published (charges -0.834 and 0.417 e, O-O A = 582000 kcal A^12/mol and
// C = 595 kcal A^6/mol, 332.06 kcal A/mol/e^2), switched on the O-O distance by the quintic
// 1 - 10x^3 + 15x^4 - 6x^5 between r_in and r_c: the energy of one water pair (O, H1, H2 of
// each) at displacement shift, and the forces on its six sites.
double water_pair(const double *a, const double *b, const double *shift, double r_in, double r_c,
                  double *fa, double *fb) {
    const double q[3] = {-0.834, 0.417, 0.417};
    double R[3], r2 = 0.0;
    for (int k = 0; k < 3; k++) {
        R[k] = a[k] + shift[k] - b[k];
        r2 += R[k] * R[k];
    }
    const double r = std::sqrt(r2);
    double E = 0.0, g[3][3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double d[3], s2 = 0.0;
            for (int k = 0; k < 3; k++) {
                d[k] = a[3 * i + k] + shift[k] - b[3 * j + k];
                s2 += d[k] * d[k];
            }
            const double s = std::sqrt(s2), qq = 332.06 * q[i] * q[j] / s;
            double dE_ds = -qq / s;
            E += qq;
            if (i == 0 && j == 0) {
                E += 582000.0 / std::pow(s, 12) - 595.0 / std::pow(s, 6);
                dE_ds += -12.0 * 582000.0 / std::pow(s, 13) + 6.0 * 595.0 / std::pow(s, 7);
            }
            for (int k = 0; k < 3; k++)
                g[i][j][k] = -dE_ds * d[k] / s; // force on site i of a from site j of b
        }
    double S = 1.0, dS = 0.0;
    if (r > r_in) {
        const double x = (r - r_in) / (r_c - r_in);
        S = 1.0 - 10 * std::pow(x, 3) + 15 * std::pow(x, 4) - 6 * std::pow(x, 5);
        dS = (-30 * x * x + 60 * x * x * x - 30 * x * x * x * x) / (r_c - r_in);
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) {
                fa[3 * i + k] += S * g[i][j][k];
                fb[3 * j + k] -= S * g[i][j][k];
            }
    for (int k = 0; k < 3; k++) {
        fa[k] -= E * dS * R[k] / r;
        fb[k] += E * dS * R[k] / r;
    }
    return S * E;
}

// After a build the store holds the pairs whose oxygens lie from the short-range radius to the
// cut-off apart (nearest image): in a box of waters its ESS and every atom's long-range force
// are the sums worked out here from the water model, its other terms are 0. The build leaves
// the atom forces and energy terms as they were, and a rebuild at moved positions renews it.
TEST(TwinrangeStore, HoldsTheWaterPairsBeyondTheShortRangeRadius) {
    quiet_log q;
    thread_count_guard guard;
    for (int nt : {1, 2}) {
        SCOPED_TRACE(nt);
        numthreads = nt;
        forcetest::system y;
        std::mt19937 rng(19);
        forcetest::make_water_box(y, rng, 4, 9.5, 6.0, 1.5, 1.5, false);
        y.s.use_twinrange = 1;
        y.s.cutoff_shortrange = 4.8;
        y.s.cutoff_rec.r2_short = 4.8 * 4.8;
        build_mol_list(&y.s);
        y.s.grid = &y.g;
        init_forces(&y.s);
        for (int i = 0; i < y.s.natoms; i++)
            for (int k = 0; k < 3; k++)
                y.s.atoms[i].f[k] = 0.25 * i + k;
        y.s.ESS = 17.0;
        init_nblist_md(&y.s);
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            if (round == 1) {
                // every oxygen moved: a rebuild gives the store of the new positions
                for (int w = 0; w < y.s.num_mol_tip3p; w++)
                    for (int a = 0; a < 3; a++)
                        y.s.mol_tip3p[w]->atoms[a].x[1] += 0.4 * std::sin(w);
                update_nblist_md(&y.s);
            }
            for (int i = 0; i < y.s.natoms; i++)
                for (int k = 0; k < 3; k++)
                    ASSERT_EQ(y.s.atoms[i].f[k], 0.25 * i + k) << "forces kept";
            EXPECT_EQ(y.s.ESS, 17.0) << "energy terms kept";
            const int nw = y.s.num_mol_tip3p;
            std::vector<double> f(9 * nw, 0.0);
            double E = 0.0;
            int pairs = 0;
            for (int i = 0; i < nw; i++)
                for (int j = i + 1; j < nw; j++) {
                    double a[9], b[9], shift[3], r2 = 0.0;
                    for (int site = 0; site < 3; site++)
                        for (int k = 0; k < 3; k++) {
                            a[3 * site + k] = y.s.mol_tip3p[i]->atoms[site].x[k];
                            b[3 * site + k] = y.s.mol_tip3p[j]->atoms[site].x[k];
                        }
                    for (int k = 0; k < 3; k++) {
                        const double d = a[k] - b[k], box = 2.0 * y.s.half_box[k];
                        shift[k] = -box * std::round(d / box);
                        r2 += (d + shift[k]) * (d + shift[k]);
                    }
                    if (r2 < 4.8 * 4.8 || r2 >= 36.0) continue;
                    pairs++;
                    E += water_pair(a, b, shift, 4.5, 6.0, &f[9 * i], &f[9 * j]);
                }
            ASSERT_GT(pairs, 50);
            EXPECT_NEAR(y.s.E_longrange[4], E, 1e-10 * std::fabs(E));
            for (int t : {0, 1, 2, 3, 5, 6})
                EXPECT_EQ(y.s.E_longrange[t], 0.0) << t;
            double worst = 0.0, f2 = 0.0;
            for (int w = 0; w < nw; w++)
                for (int site = 0; site < 3; site++)
                    for (int k = 0; k < 3; k++) {
                        const double want = f[9 * w + 3 * site + k];
                        worst = std::max(worst,
                                         std::fabs(y.s.mol_tip3p[w]->atoms[site].f_long[k] - want));
                        f2 += want * want;
                    }
            EXPECT_LT(worst, 1e-10 * std::sqrt(f2 / (3 * nw)));
        }
    }
}

// The saved part is added to every force evaluation: the forces and terms of an evaluation are
// those of the lists plus the store, on either path, however the positions moved since.
TEST(TwinrangeStore, AddedToEveryEvaluation) {
    quiet_log q;
    for (int packed : {0, 1}) {
        SCOPED_TRACE(packed);
        forcetest::system y;
        make(y, packed, 4.0);
        for (int i = 0; i < y.s.natoms; i++)
            y.s.atoms[i].x[2] += 0.05 * std::cos(i);
        evaluate(&y.s);
        const std::vector<double> f = forces_of(y.s), E = terms_of(y.s);
        const double stored[7] = {y.s.E_longrange[0], y.s.E_longrange[1], y.s.E_longrange[2],
                                  y.s.E_longrange[3], y.s.E_longrange[4], y.s.E_longrange[5],
                                  y.s.E_longrange[6]};
        // the lists alone: the same evaluation with an empty store
        for (double &e : y.s.E_longrange)
            e = 0.0;
        for (int i = 0; i < y.s.natoms; i++)
            for (double &x : y.s.atoms[i].f_long)
                x = 0.0;
        evaluate(&y.s);
        const std::vector<double> f0 = forces_of(y.s), E0 = terms_of(y.s);
        for (int t = 0; t < 7; t++)
            EXPECT_NEAR(E[t], E0[t] + stored[t], 1e-9 * (std::fabs(E[t]) + 1.0)) << t;
        EXPECT_NEAR(E[9], E0[9] + stored[0] + stored[1] + stored[4] + stored[5] + stored[6],
                    1e-9 * std::fabs(E[9]))
            << "Epot";
        EXPECT_NEAR(E[7], E0[7] + stored[0] + stored[1], 1e-9 * std::fabs(E[7])) << "Esolute";
        EXPECT_NEAR(E[8], E0[8] + stored[5] + stored[6], 1e-9 * std::fabs(E[8])) << "ESX";
        EXPECT_GT(std::fabs(E[9] - E0[9]), 1.0);
    }
}

// The two frames that nothing calls: the vector pair is negated for a non-water residue with a
// water only, and the walk over the first lists changes no term, force or list.
TEST(TwinrangeStore, FramesOfTheLongRangeEvaluation) {
    const struct {
        int a, b;
        bool negated;
    } rows[] = {{PROTEIN, TIP3P, true}, {SOLUTE, TIP3P, true},    {TIP3P, PROTEIN, false},
                {TIP3P, TIP3P, false},  {PROTEIN, SOLUTE, false}, {SOLUTE, SOLUTE, false}};
    for (const auto &r : rows) {
        res a{}, b{};
        a.kind = r.a;
        b.kind = r.b;
        double v1[3] = {1.5, -2.0, 0.25}, v2[3] = {-3.0, 0.0, 7.0};
        e_f_sse_nb_longrange(&a, &b, v1, v2);
        const double s = r.negated ? -1.0 : 1.0;
        EXPECT_EQ(v1[0], 1.5 * s);
        EXPECT_EQ(v1[2], 0.25 * s);
        EXPECT_EQ(v2[0], -3.0 * s);
        EXPECT_EQ(v2[2], 7.0 * s);
    }
    quiet_log q;
    forcetest::system y;
    make(y, false, 4.0);
    evaluate(&y.s);
    const std::vector<double> f = forces_of(y.s), E = terms_of(y.s);
    const int32_t n = y.s.nresnb;
    std::vector<res *> partners(y.s.resnb, y.s.resnb + n);
    e_f_sse_nb_all_twinrange(&y.s, y.s.half_box);
    EXPECT_EQ(forces_of(y.s), f);
    EXPECT_EQ(terms_of(y.s), E);
    EXPECT_EQ(std::vector<res *>(y.s.resnb, y.s.resnb + y.s.nresnb), partners);
}

} // namespace
