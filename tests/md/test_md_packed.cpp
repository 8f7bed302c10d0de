#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "control/vecmath.h"
#include "md/integrator_dbl.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/wrap.h"
#include "md_system.h"

namespace {

// The 216 waters of an equilibrated box (tests/forces/water216.py) in an MD system of the
// given path, cut-off 7.5 A with 2 A feathering, skin 1 A.
mdtest::md_system equilibrated_box(const char *use_SSE, const char *dt_fs) {
    std::ifstream in(ZELKO_SOURCE_DIR "/tests/forces/data/water216.xyz");
    int n = 0;
    double edge = 0;
    in >> n >> edge;
    mdtest::md_system m = mdtest::build({.nwater = n,
                                         .box_edge = edge,
                                         .lines = {{"use_SSE (0 = slow double prec.)", use_SSE},
                                                   {"cutoff [A]", "7.5"},
                                                   {"cutoff_feather_depth [A]", "2"},
                                                   {"cutoff_skin_depth [A]", "1"},
                                                   {"MD timestep [fs]", dt_fs},
                                                   {"generate_velocities", "1"}}});
    for (int w = 0; w < m.s->num_mol_tip3p; w++)
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++)
                in >> m.s->mol_tip3p[w]->atoms[a].x[k];
    EXPECT_TRUE(in.good() && n == 216);
    return m;
}

struct nve_run {
    std::vector<double> Etot, Epot;
    double drift = 0; // least-squares slope of Etot times the run length
};

nve_run run_nve(const char *use_SSE, int steps) {
    mdtest::md_system m = equilibrated_box(use_SSE, "2");
    state *s = m.s;
    init_md(s);
    nve_run r;
    for (int i = 0; i < steps; i++) {
        md_step(s);
        r.Epot.push_back(s->Epot);
        r.Etot.push_back(s->Epot + mdtest::kinetic(s));
    }
    const double n = steps, tm = 0.5 * (n - 1);
    double em = 0, num = 0, den = 0;
    for (double e : r.Etot)
        em += e / n;
    for (int i = 0; i < steps; i++) {
        num += (i - tm) * (r.Etot[i] - em);
        den += (i - tm) * (i - tm);
    }
    r.drift = num / den * n;
    return r;
}

// Mean and its standard error from ten blocks.
void block_mean(const std::vector<double> &x, double *mean, double *err) {
    const size_t nb = 10, len = x.size() / nb;
    std::vector<double> b(nb, 0.0);
    for (size_t i = 0; i < nb * len; i++)
        b[i / len] += x[i] / len;
    double m = 0, v = 0;
    for (double e : b)
        m += e / nb;
    for (double e : b)
        v += (e - m) * (e - m) / (nb - 1);
    *mean = m;
    *err = std::sqrt(v / nb);
}

// An equilibrated TIP3P box at 2 fs: the packed step keeps the total energy as well as the
// double-precision step (drift at most twice the double path's, beyond the noise of the drift
// estimate) and samples the same mean potential energy per water.
TEST(PackedVelocityVerlet, WaterBoxConservesEnergyLikeTheDoublePath) {
    const int steps = 1500;
    const nve_run d = run_nve("0", steps), p = run_nve("1", steps);
    double md, ed, mp, ep;
    block_mean(d.Epot, &md, &ed);
    block_mean(p.Epot, &mp, &ep);
    // Spread of the total energy about its trend: the noise floor of a drift estimate.
    double sd = 0;
    for (double e : d.Etot)
        sd += (e - d.Etot[0]) * (e - d.Etot[0]) / steps;
    sd = std::sqrt(sd);
    printf("drift over %d steps: double %.4f  packed %.4f  (spread %.4f)   Epot per water: "
           "double %.4f +- %.4f  packed %.4f +- %.4f\n",
           steps, d.drift, p.drift, sd, md / 216, ed / 216, mp / 216, ep / 216);
    EXPECT_LT(std::fabs(p.drift), 2.0 * std::fabs(d.drift) + sd);
    EXPECT_LT(std::fabs(mp - md), 3.0 * std::sqrt(ed * ed + ep * ep) + 1e-6 * std::fabs(md));
    // an equilibrated liquid, not a lattice
    EXPECT_LT(md / 216, -8.0);
}

} // namespace
