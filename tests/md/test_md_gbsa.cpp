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
#include "control/vecmath.h"
#include "md/com.h"
#include "model/restraints.h"
#include "captured_log.h"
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

// Bonds to hydrogen, as RATTLE holds them with "use rattle for H bonds" 1.
int bonds_to_hydrogen(const state *s) {
    int held = 0;
    for (int b = 0; b < s->nbnd; b++)
        held += s->bnd[b].atom1->atomtype->element == 1 || s->bnd[b].atom2->atomtype->element == 1;
    return held;
}

// What the run removes of the motion of the peptide as a whole, counts out of its degrees of
// freedom and says in the log: all six motions in implicit solvent, the translation in x and y
// and the rotation about z in the implicit membrane (which pushes along its normal z and turns
// about x and y), nothing with position restraints, whichever of the periodic removal and
// thermostat 4 asks for it.
TEST(GbDynamics, RemovedMotionIsCountedAndNamed) {
    struct row {
        const char *name;
        bool membrane, restrained;
        const char *thermostat, *com;
        int removed;
        const char *log;
    };
    const row rows[] = {
        {"implicit solvent, thermostat 4", false, false, "4", "0", 6,
         "Thermostat 4 removes centre of mass translation+rotation every 10 steps\n"},
        {"membrane, removal every 10 steps", true, false, "1", "10", 3,
         "Removing centre of mass translation in x and y+rotation about z every 10 steps (the "
         "implicit membrane holds the rest)\n"},
        {"membrane, thermostat 4", true, false, "4", "0", 3,
         "Thermostat 4 removes centre of mass translation in x and y+rotation about z every 10 "
         "steps (the implicit membrane holds the rest)\n"},
        {"membrane with a position restraint, removal every step", true, true, "0", "1", 0,
         "Removing no centre of mass motion every 1 steps (the position restraints hold the "
         "system in space)\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::pair<std::string, std::string>> lines = gb_lines("2", "0", r.membrane);
        lines.push_back({"thermostat", r.thermostat});
        lines.push_back({"freq_remove_com_motion [steps]", r.com});
        lines.push_back({"Collision frequency [steps]", "10"});
        lines.push_back({"use rattle for H bonds", "1"});
        mdtest::md_system m =
            mdtest::build({.sequence = PEPTIDE, .lines = lines, .shipped_data = true});
        state *s = m.s;
        start_gb(s);
        posres p{&s->atoms[5], {s->atoms[5].x[0], s->atoms[5].x[1], s->atoms[5].x[2]}, 5.0};
        if (r.restrained) {
            s->posres = &p;
            s->num_posres = 1;
        }
        const std::string log = captured_log([&] { init_md(s); });
        EXPECT_EQ(s->num_constraints, r.removed + bonds_to_hydrogen(s));
        EXPECT_EQ(s->num_dof, 3 * s->natoms - s->num_constraints);
        EXPECT_NE(log.find(r.log), std::string::npos) << log;
        s->posres = nullptr;
        s->num_posres = 0;
    }
}

// In the implicit membrane the forces keep the momentum in x and y and the angular momentum about
// z, but not the motion along the membrane normal: the peptide as a whole moves along z as any
// degree of freedom at T0 does, <M Vz^2> / kT = 1 by equipartition, under thermostat 1 with the
// centre-of-mass motion removed every 10 steps and under thermostat 4 (both once froze it at 0).
// Dynamics at 2 fs with bonds to hydrogen held, half the peptide in the slab, 5,000 steps to
// settle, then 30 blocks of 1,000 steps sampled at every step: the mean lies within three
// standard errors (from the block means) of 1, and the standard error is below 0.06. The
// momentum in x and y and the angular momentum about z stay at zero; the temperature the program
// prints, over the degrees of freedom it counts (all but those three), averages T0 within 1 %.
TEST(MembraneDynamicsSlow, CentreOfMassMovesAlongTheNormalAtTheTemperature) {
    struct row {
        const char *name, *thermostat, *com;
    };
    const row rows[] = {
        {"thermostat 1, removal every 10 steps", "1", "10"},
        {"thermostat 4", "4", "0"},
    };
    const double T0 = 300.0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::pair<std::string, std::string>> lines = gb_lines("2", "0", true);
        for (const auto &l : std::vector<std::pair<std::string, std::string>>{
                 {"thermostat", r.thermostat},
                 {"freq_remove_com_motion [steps]", r.com},
                 {"use rattle for H bonds", "1"},
                 {"Collision frequency [steps]", "1"},
                 {"Collision ratio [of all atoms]", "0.1"},
                 {"generate_velocities", "1"},
                 {"random number seed (must be < 0)", "-4711"},
                 {"T [K]", "300"}})
            lines.push_back(l);
        mdtest::md_system m =
            mdtest::build({.sequence = PEPTIDE, .lines = lines, .shipped_data = true});
        state *s = m.s;
        start_gb(s);
        for (int i = 0; i < s->natoms; i++) // half the peptide in the slab
            s->atoms[i].x[2] += 12.0;
        init_md(s);
        ASSERT_EQ(s->num_dof, 3 * s->natoms - bonds_to_hydrogen(s) - 3);
        double M = 0.0;
        for (int i = 0; i < s->natoms; i++)
            M += s->atoms[i].mass;
        const double pscale = std::sqrt(M * kb * T0);
        const int settle = 5000, blocks = 30, per_block = 1000;
        for (int i = 0; i < settle; i++)
            md_step(s);
        double sum = 0.0, bsum = 0.0, bsum2 = 0.0, printed = 0.0, kept = 0.0;
        for (int b = 0; b < blocks; b++) {
            double block = 0.0;
            for (int i = 0; i < per_block; i++) {
                md_step(s);
                double P[3], R[3], V[3], E, L[3];
                mdtest::momentum(s, P);
                calc_com_motion(s->atoms, s->natoms, R, V, &E);
                calc_angular_momentum(s->atoms, s->natoms, R, V, L);
                kept = std::max({kept, std::fabs(P[0]), std::fabs(P[1]), std::fabs(L[2])});
                const double x = P[2] * P[2] / (M * kb * T0);
                block += x / per_block;
                sum += x;
                printed += current_temperature(s);
            }
            bsum += block;
            bsum2 += block * block;
        }
        const double n = static_cast<double>(blocks) * per_block;
        const double mean = sum / n;
        const double se =
            std::sqrt((bsum2 / blocks - (bsum / blocks) * (bsum / blocks)) / (blocks - 1));
        printf("%s: <M Vz^2>/kT %.3f (standard error %.3f), printed T %.2f K, largest kept "
               "momentum %.2e (scale %.2e)\n",
               r.name, mean, se, printed / n, kept, pscale);
        EXPECT_NEAR(mean, 1.0, 3.0 * se);
        EXPECT_LT(se, 0.06);
        EXPECT_NEAR(printed / n, T0, 0.01 * T0);
        EXPECT_LT(kept, 1e-6 * pscale);
    }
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
