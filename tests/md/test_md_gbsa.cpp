// Dynamics and minimisation in implicit solvent, through the generalized Born force driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "energy/gb.h"
#include "energy/membrane.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/minimize.h"
#include "control/log.h"
#include "md_system.h"

namespace {

const char *const PEPTIDE = "ACE ALA GLU LYS ALA LEU AME";

std::vector<std::pair<std::string, std::string>> gb_lines(const char *dt, const char *use_sse,
                                                          bool membrane) {
    std::vector<std::pair<std::string, std::string>> l = {
        {"MD timestep [fs]", dt},
        {"use_gbsa", "1"},
        {"use_SSE (0 = slow double prec.)", use_sse},
        {"intra molecule epsilon", "4"},
    };
    if (membrane) {
        l.push_back({"  use_gb_membrane", "1"});
        l.push_back({"    L                              [A]", "12"});
    }
    return l;
}

// The start-up's generalized Born steps for a system built by the test start-up.
void start_gb(state *s) {
    s->LJ_cutoff_correction = 0;
    init_gb(s);
    if (s->use_gb_membrane == 1) init_gb_membrane(s);
}

struct nve_result {
    double Ekin0 = 0, max_dev = 0, drift = 0, EGB = 0;
};

nve_result run_nve(const char *dt, const char *use_sse, bool membrane, int steps) {
    mdtest::md_system m = mdtest::build(
        {.sequence = PEPTIDE, .lines = gb_lines(dt, use_sse, membrane), .shipped_data = true});
    state *s = m.s;
    start_gb(s);
    if (membrane) // half the peptide inside the slab
        for (int i = 0; i < s->natoms; i++)
            s->atoms[i].x[2] += 12.0;
    init_md(s);
    nve_result r;
    r.Ekin0 = mdtest::kinetic(s);
    r.EGB = s->EGB;
    std::vector<double> E{s->Epot + mdtest::kinetic(s)};
    for (int i = 0; i < steps; i++) {
        md_step(s);
        E.push_back(s->Epot + mdtest::kinetic(s));
    }
    for (double e : E)
        r.max_dev = std::max(r.max_dev, std::fabs(e - E[0]));
    const size_t tenth = E.size() / 10;
    double a = 0, b = 0;
    for (size_t i = 0; i < tenth; i++) {
        a += E[i];
        b += E[E.size() - 1 - i];
    }
    r.drift = (b - a) / static_cast<double>(tenth);
    return r;
}

// A peptide in implicit solvent, with and without the membrane and on either "use_SSE" path
// (which both take the generalized Born driver): over 0.2 ps at 0.5 fs the total energy stays
// within 1% of the start kinetic energy without drift, and halving the step shrinks the
// fluctuation about fourfold, as a second-order integrator of exact forces must.
TEST(GbDynamics, PeptideInImplicitSolventConservesEnergy) {
    struct row {
        const char *use_sse;
        bool membrane;
    };
    nve_result plain[2];
    for (const row &w : {row{"0", false}, row{"1", false}, row{"0", true}}) {
        SCOPED_TRACE(std::string("use_SSE ") + w.use_sse + (w.membrane ? " membrane" : ""));
        const nve_result a = run_nve("0.5", w.use_sse, w.membrane, 400);
        if (!w.membrane) plain[w.use_sse[0] - '0'] = a;
        const nve_result b = run_nve("0.25", w.use_sse, w.membrane, 800);
        printf("EGB %.3f Ekin0 %.4f  dt 0.5: max|dE| %.6f drift %.6f   dt 0.25: max|dE| %.6f\n",
               a.EGB, a.Ekin0, a.max_dev, a.drift, b.max_dev);
        EXPECT_LT(a.EGB, -20.0);
        EXPECT_GT(a.Ekin0, 5.0);
        EXPECT_LT(a.max_dev, 0.01 * a.Ekin0);
        EXPECT_LT(std::fabs(a.drift), 0.002 * a.Ekin0);
        const double ratio = a.max_dev / b.max_dev;
        EXPECT_GT(ratio, 3.0);
        EXPECT_LT(ratio, 5.5);
    }
    // "use_SSE" 1 takes the same generalized Born forces, not the packed driver without
    // implicit solvent: the same trajectory to the last bit.
    EXPECT_EQ(plain[0].EGB, plain[1].EGB);
    EXPECT_EQ(plain[0].max_dev, plain[1].max_dev);
    EXPECT_EQ(plain[0].drift, plain[1].drift);
}

double max_abs_force(const state *s) {
    double m = 0.0;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            m = std::max(m, std::fabs(s->atoms[i].f[k]));
    return m;
}

// The minimiser lowers the implicit-solvent energy of a strained peptide and stops at a largest
// force below 1 kcal/mol/A with a tight tolerance; the forces it leaves are those of the final
// positions.
TEST(GbMinimize, LowersTheEnergyToSmallForces) {
    mdtest::md_system m =
        mdtest::build({.sequence = "ACE ALA GLU AME",
                       .lines = {{"use_gbsa", "1"}, {"intra molecule epsilon", "4"}},
                       .shipped_data = true});
    state *s = m.s;
    start_gb(s);
    for (int i = 0; i < s->natoms; i++)
        s->atoms[i].x[i % 3] += 0.15 * std::sin(1.7 * i);
    init_nblist_md(s);
    e_f_dbl(s);
    const double E_start = s->Epot, F_start = max_abs_force(s);
    s->max_steps = 20000;
    s->minimize_tol = 1e-8;
    strcpy(s->minimize_mode, "steepest_descent");
    minimize_steepest_descent(s, s->minimize_tol);
    e_f_dbl(s);
    printf("Epot %.4f -> %.4f, max |F| %.3f -> %.5f after %lld iterations\n", E_start, s->Epot,
           F_start, max_abs_force(s), static_cast<long long>(s->step));
    EXPECT_LT(s->step, s->max_steps); // ended by the tolerance
    EXPECT_LT(s->Epot, E_start - 20.0);
    EXPECT_LT(s->EGB, 0.0);
    EXPECT_GT(F_start, 50.0);
    EXPECT_LT(max_abs_force(s), 1.0);
}

// Generalized Born dynamics and minimisation refuse water, which the driver leaves without
// forces.
TEST(GbDynamicsDeathTest, RefuseWater) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mdtest::md_system m = mdtest::build({.nwater = 8, .lines = {{"use_gbsa", "1"}}});
    EXPECT_EXIT((logfile = stderr, init_md(m.s)), testing::ExitedWithCode(1),
                "generalized Born .* and TIP3P water");
    EXPECT_EXIT((logfile = stderr, minimize(m.s)), testing::ExitedWithCode(1),
                "generalized Born .* and TIP3P water");
}

} // namespace
