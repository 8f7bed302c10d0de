#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "control/random.h"
#include "md/com.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/minimize.h"
#include "md/rattle.h"
#include "model/forcefield.h"
#include "model/restraints.h"
#include "captured_log.h"
#include "md_system.h"

namespace {

using mdtest::normal_from;

// Degrees of freedom: 3 per atom less 3 per water, the bonds RATTLE holds (counted here from the
// bonds to hydrogen) and the motion of the system as a whole that the run removes or keeps at
// zero: with thermostat 4 or any positive "freq_remove_com_motion" the translation (3) and,
// without periodic boundaries, the rotation (3 more; a periodic box has none); Lowe-Andersen
// keeps the momentum (3) and, in vacuum, the angular momentum (3 more). freq_output_variables
// follows freq_E_out up to 100.
TEST(InitMd, ConstraintsDegreesOfFreedomAndOutputInterval) {
    struct row {
        bool water;
        const char *thermostat, *com, *rattle, *freq_E;
        int momentum;
        long long freq_out;
    };
    const row rows[] = {
        {true, "0", "0", "0", "50", 0, 50},    {true, "0", "1", "0", "500", 3, 100},
        {true, "0", "2", "1", "0", 3, 0},      {true, "3", "1", "0", "100", 3, 100},
        {true, "1", "0", "1", "7", 0, 7},      {true, "4", "0", "0", "100", 3, 100},
        {false, "0", "0", "1", "100", 0, 100}, {false, "2", "1", "1", "100", 6, 100},
        {false, "1", "5", "1", "100", 6, 100}, {false, "4", "0", "1", "100", 6, 100},
        {false, "4", "0", "0", "100", 6, 100}, {false, "3", "0", "1", "100", 6, 100},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.water ? "waters" : "peptide") + " thermostat " + r.thermostat +
                     " com " + r.com + " rattle " + r.rattle);
        mdtest::md_options o{.nwater = r.water ? 8 : 0,
                             .box_edge = 14.0,
                             .lines = {{"thermostat", r.thermostat},
                                       {"freq_remove_com_motion [steps]", r.com},
                                       {"use rattle for H bonds", r.rattle},
                                       {"freq_E_out", r.freq_E}}};
        if (!r.water) {
            o.sequence = "ACE ALA GLU LYS ALA LEU AME";
            o.shipped_data = true;
        }
        mdtest::md_system m = mdtest::build(o);
        state *s = m.s;
        init_md(s);
        int held = 0;
        if (r.rattle[0] == '1')
            for (int b = 0; b < s->nbnd; b++)
                held += s->bnd[b].atom1->atomtype->element == 1 ||
                        s->bnd[b].atom2->atomtype->element == 1;
        if (!r.water && r.rattle[0] == '1') {
            EXPECT_GT(held, 20);
        }
        const int waters = r.water ? 8 : 0;
        EXPECT_EQ(s->time_stepping, 1);
        EXPECT_EQ(s->freq_output_variables, r.freq_out);
        EXPECT_EQ(s->num_constraints, r.momentum + 3 * waters + held);
        EXPECT_EQ(s->num_dof, 3 * s->natoms - 3 * waters - held - r.momentum);
        if (r.water) {
            EXPECT_DOUBLE_EQ(s->num_collisions, 8 * s->collision_ratio);
        }
        EXPECT_DOUBLE_EQ(s->Etotal, s->Epot + s->Ekin);
    }
}

// Lowe-Andersen keeps what the forces keep: its pair impulses, the forces and the constraint
// forces act along lines between atoms. In vacuum that is the momentum and the angular momentum:
// the start velocities lose both, and 6 degrees of freedom are counted for them, or the rotation
// drawn at the start would stay in the temperature for the whole run. A periodic box turns the
// system: only the momentum counts, and the start velocities keep their rotation. The implicit
// membrane, a slab normal to z, pushes the system along z and turns it about x and y: only the
// momentum in x and y and the angular momentum about z count, and the start velocities keep the
// rest.
TEST(InitMd, LoweAndersenCountsTheMomentaItKeeps) {
    struct row {
        const char *name;
        bool water, membrane;
        int momentum;
        bool P[3], L[3]; // components kept at zero
    };
    const row rows[] = {
        {"peptide in vacuum", false, false, 6, {1, 1, 1}, {1, 1, 1}},
        {"peptide in the implicit membrane", false, true, 3, {1, 1, 0}, {0, 0, 1}},
        {"periodic box of 64 waters", true, false, 3, {1, 1, 1}, {0, 0, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mdtest::md_options o =
            mdtest::peptide_or_water_box(r.water, {{"thermostat", "3"},
                                                   {"use rattle for H bonds", "1"},
                                                   {"generate_velocities", "1"},
                                                   {"T [K]", "300"}});
        if (r.membrane) {
            o.lines.push_back({"use_gbsa", "1"});
            o.lines.push_back({"  use_gb_membrane", "1"});
        }
        mdtest::md_system m = mdtest::build(o);
        state *s = m.s;
        init_rattle(s);
        count_constraints(s);
        EXPECT_EQ(s->num_constraints, r.momentum + 3 * s->num_mol_tip3p + s->num_rattle_bnd);
        EXPECT_EQ(s->num_dof, 3 * s->natoms - s->num_constraints);
        init_velocities(s);
        fit_start_velocities(s);
        double R[3], V[3], E, L[3], M = 0.0;
        calc_com_motion(s->atoms, s->natoms, R, V, &E);
        calc_angular_momentum(s->atoms, s->natoms, R, V, L);
        for (int i = 0; i < s->natoms; i++)
            M += s->atoms[i].mass;
        // The angular momentum a draw leaves is of order sqrt(kT trace(I)), the centre-of-mass
        // velocity of order sqrt(kT / M).
        double I[9];
        calc_inertia_tensor(s->atoms, s->natoms, R, I);
        const double Lscale = std::sqrt(kb * s->T0 * (I[0] + I[4] + I[8]));
        const double Vscale = std::sqrt(kb * s->T0 / M);
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE("axis " + std::to_string(k));
            if (r.P[k]) {
                EXPECT_NEAR(V[k], 0.0, 1e-12);
            } else {
                EXPECT_GT(std::fabs(V[k]), 0.01 * Vscale);
            }
            if (r.L[k]) {
                EXPECT_LT(std::fabs(L[k]), 1e-10 * Lscale);
            } else {
                EXPECT_GT(std::fabs(L[k]), 0.01 * Lscale);
            }
        }
    }
}

// Start velocities, molecule by molecule: the peptide's atoms take x, y, z components from two
// draws each; every water takes a rigid-body draw of twelve.
TEST(InitVelocities, DrawOrderAndCount) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA CYSH GLY ALA ALA"});
    state *s = m.s;
    s->T0 = 280.0;
    s->generate_velocities = 1;
    const std::vector<double> u = mctest::peek_draws(6 * s->natoms);
    const auto from = mctest::ran_state::save();
    init_velocities(s);
    EXPECT_EQ(mctest::draws_since(from, 10000), 6 * s->natoms);
    for (int i = 0; i < s->natoms; i++) {
        const double sig = std::sqrt(kb * s->T0 / s->atoms[i].mass);
        for (int k = 0; k < 3; k++)
            ASSERT_NEAR(s->atoms[i].v[k], sig * normal_from(u[6 * i + 2 * k], u[6 * i + 2 * k + 1]),
                        1e-12)
                << "atom " << i << " axis " << k;
    }
    mdtest::md_system w = mdtest::build({.nwater = 27, .box_edge = 14.0});
    const auto from_w = mctest::ran_state::save();
    init_velocities(w.s);
    EXPECT_EQ(mctest::draws_since(from_w, 10000), 12 * 27);
    // generate_velocities 0: all zero, and so the first kinetic energy.
    w.s->generate_velocities = 0;
    init_velocities(w.s);
    for (int i = 0; i < w.s->natoms; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(w.s->atoms[i].v[k], 0.0);
}

// The kinetic temperature of the start velocities over many atoms and rigid waters is T0.
TEST(InitVelocities, KineticTemperatureIsT0) {
    mdtest::md_system m = mdtest::build({.nwater = 64, .box_edge = 14.0});
    mdtest::md_system p = mdtest::build({.sequence = "ALA CYSH GLY ALA ALA GLY ALA ALA CYSH ALA"});
    for (mdtest::md_system *y : {&m, &p}) {
        state *s = y->s;
        s->T0 = 320.0;
        s->generate_velocities = 1;
        int nwater = 0;
        for (int i = 0; i < s->nmol; i++)
            nwater += s->mol[i].type == TIP3P;
        s->num_dof = 3 * s->natoms - 3 * nwater;
        const int rounds = 400;
        double sum = 0.0;
        for (int r = 0; r < rounds; r++) {
            init_velocities(s);
            calc_Ekin(s);
            sum += s->T;
        }
        // Relative spread of one draw sqrt(2 / dof); five standard errors of the mean.
        const double tol = 5.0 * s->T0 * std::sqrt(2.0 / s->num_dof) / std::sqrt(rounds);
        EXPECT_NEAR(sum / rounds, s->T0, tol) << "dof " << s->num_dof;
        EXPECT_LT(tol, 0.03 * s->T0);
    }
}

// The start velocities of a new run read the target temperature at step 0 over the degrees of
// freedom the constraints leave: nothing moves along a held bond, the removed centre-of-mass
// motion is gone, and the kinetic temperature is T0. Before the final scaling, the draw with
// the constrained motion removed must already sit at T0 on average (mean of ten seeds within
// 3 %): that checks that what is removed and what is counted agree (drawing 3N degrees of
// freedom and counting 3N minus the constraints read 350 K for 300 K in a protein).
TEST(InitMd, StartTemperatureIsTheTargetWithConstraints) {
    // Ubiquitin's sequence, as a helix in vacuum: 1231 atoms, 629 bonds to hydrogen.
    const std::string protein = "(MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQ"
                                "KESTLHLVLRLRGG)";
    struct row {
        const char *name;
        bool water;
        const char *thermostat, *com, *rattle;
    };
    const row rows[] = {
        {"protein, bonds to hydrogen held", false, "0", "0", "1"},
        {"protein, held bonds, motion removed every step", false, "0", "1", "1"},
        {"protein, Lowe-Andersen keeps the momentum", false, "3", "0", "0"},
        {"2001-atom water box, motion removed every step", true, "0", "1", "0"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mdtest::md_options o{.lines = {{"thermostat", r.thermostat},
                                       {"Collision frequency [steps]", "10"},
                                       {"freq_remove_com_motion [steps]", r.com},
                                       {"use rattle for H bonds", r.rattle},
                                       {"generate_velocities", "1"},
                                       {"T [K]", "300"}},
                             .shipped_data = true};
        if (r.water) {
            o.nwater = 667;
            o.box_edge = 28.0;
        } else {
            o.sequence = protein;
        }
        mdtest::md_system m = mdtest::build(o);
        state *s = m.s;
        init_md(s);
        if (s->use_rattle == 1) {
            ASSERT_EQ(s->num_rattle_bnd, 629);
        }
        // Step 0 of the run reads the target.
        EXPECT_NEAR(s->T, 300.0, 1e-9);
        double mean_drawn = 0.0;
        for (int seed = 1; seed <= 10; seed++) {
            // The draw and the fit of a new run, from ten seeds.
            idum0 = -seed;
            init_velocities(s);
            mean_drawn += fit_start_velocities(s) / 10;
            EXPECT_NEAR(current_temperature(s), 300.0, 1e-9);
            for (int b = 0; b < s->num_rattle_bnd; b++) {
                const bnd *c = s->rattle_bnd[b];
                double d[3], dv[3];
                for (int k = 0; k < 3; k++) {
                    d[k] = c->atom1->x[k] - c->atom2->x[k];
                    dv[k] = c->atom1->v[k] - c->atom2->v[k];
                }
                // In units of the velocity stage's convergence limit 1e-6 / dt on
                // (vA - vB).r / ((wA + wB) r0^2); the draw leaves hundreds of these.
                const double k = std::fabs(d[0] * dv[0] + d[1] * dv[1] + d[2] * dv[2]) /
                                 ((c->atom1->minv + c->atom2->minv) * c->r0 * c->r0) /
                                 (1e-6 / s->dt);
                ASSERT_LT(k, 1.5) << "bond " << b;
            }
            double p[3];
            mdtest::momentum(s, p);
            if (std::string(r.com) == "1" || std::string(r.thermostat) == "3") {
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(p[k], 0.0, 1e-8);
            }
        }
        printf("%s: mean drawn temperature over ten seeds %.2f K (dof %d)\n", r.name, mean_drawn,
               s->num_dof);
        EXPECT_NEAR(mean_drawn, 300.0, 0.03 * 300.0);
    }
}

// "Collision ratio" gives ratio x particles collisions per application (a water counts once),
// whatever its value: below 0 none are drawn, as with 0, so that the steps repeat those of 0 to
// the bit; above a thousand per particle they are drawn, also by Lowe-Andersen. A count beyond
// the 64-bit counter of draws is refused.
TEST(InitMd, CollisionRatioGivesItsCountOfCollisions) {
    for (const bool water : {true, false}) {
        for (const char *thermostat : {"1", "3"}) {
            SCOPED_TRACE(std::string(water ? "waters" : "peptide") + ", thermostat " + thermostat);
            std::vector<double> end_x[2];
            for (const double ratio : {0.0, -0.5, 1000.5, 2500.0}) {
                SCOPED_TRACE(ratio);
                mdtest::md_options o{
                    .lines = {{"thermostat", thermostat},
                              {"Collision frequency [steps]", "1"},
                              {"Collision ratio [of all atoms]", std::to_string(ratio)}}};
                if (water) {
                    o.nwater = 27;
                } else {
                    o.sequence = "ALA GLY";
                }
                mdtest::md_system m = mdtest::build(o);
                state *s = m.s;
                idum0 = -77;
                captured_log([&] { init_md(s); });
                const double particles = water ? 27.0 : static_cast<double>(s->natoms);
                EXPECT_EQ(particles * ratio, s->num_collisions);
                captured_log([&] {
                    for (int k = 0; k < 3; k++)
                        md_step(s);
                });
                EXPECT_TRUE(std::isfinite(s->Etotal));
                if (ratio <= 0.0) {
                    std::vector<double> &x = end_x[ratio < 0.0 ? 1 : 0];
                    for (int32_t i = 0; i < s->natoms; i++)
                        x.insert(x.end(), s->atoms[i].x, s->atoms[i].x + 3);
                }
            }
            EXPECT_EQ(end_x[0], end_x[1]);
        }
    }
    EXPECT_EXIT(
        {
            logfile = nullptr;
            mdtest::md_system m = mdtest::build(
                {.nwater = 27,
                 .lines = {{"thermostat", "1"}, {"Collision ratio [of all atoms]", "1e300"}}});
            init_md(m.s);
        },
        ::testing::ExitedWithCode(1),
        "\"Collision ratio \\[of all atoms\\]\" 1e\\+300 gives 2.7e\\+301 collisions per "
        "application to the 27 particles of thermostat 1, more than the 64-bit count of draws can "
        "reach");
}

// The set-up's lines on the couplings, exactly and in order: the thermostat, the barostat
// whatever "use_NPT" says, and the auto-equilibration block (with its one warning when a window
// is shorter than its collision interval). Lines of other values (thermostat 3 or 4, barostat 0,
// auto-equilibration off) are absent.
TEST(InitMd, LogTextsOfThermostatBarostatAndAutoEquilibration) {
    const std::string andersen =
        "Andersen thermostat:  T = 300.000 K,   c = 13.5 collisions every 10 steps\n";
    const std::string mc_barostat =
        "Monte Carlo barostat: P = 1.000 bar, Volume move rate = 10 steps\n";
    const std::string ae_block = "Auto-equilibration is switched on:\n"
                                 "  Equilibration period = 400 steps\n"
                                 "  Reset period         = %s steps\n"
                                 "  F_max                = 150.50 kcal/mol/A\n";
    auto ae = [&](const char *reset) {
        char text[256];
        snprintf(text, sizeof text, ae_block.c_str(), reset);
        return std::string(text);
    };
    const struct {
        const char *name, *thermostat, *npt, *barostat, *ae, *reset;
        std::string expected;
    } rows[] = {
        {"Andersen, no barostat", "1", "0", "0", "0", "50", andersen},
        {"Berendsen, Monte Carlo barostat at constant volume", "2", "0", "1", "0", "50",
         "Berendsen thermostat: T = 300.000 K,   t = 0.250 1/ps\n" + mc_barostat},
        {"Monte Carlo barostat at constant pressure", "0", "1", "1", "0", "50", mc_barostat},
        {"Berendsen barostat at constant volume", "3", "0", "2", "0", "50",
         "Berendsen barostat:   P = 1.000 bar, t = 0.250 1/bar\n"},
        {"auto-equilibration", "4", "0", "0", "1", "25", ae("25")},
        {"auto-equilibration, window shorter than its collision interval", "1", "0", "0", "1", "5",
         andersen + ae("5") +
             "warning: the auto-equilibration \"reset time [steps]\" 5 is shorter than \"AE "
             "Collision frequency [steps]\" 20: a window of stronger coupling can close before its "
             "first collision\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        mdtest::md_system m = mdtest::build({.nwater = 27,
                                             .lines = {{"thermostat", r.thermostat},
                                                       {"freq_remove_com_motion [steps]", "1"},
                                                       {"Collision frequency [steps]", "10"},
                                                       {"Collision ratio [of all atoms]", "0.5"},
                                                       {"Berendsen coupling rate [ps-1]", "0.25"},
                                                       {"T [K]", "300"},
                                                       {"use_NPT", r.npt},
                                                       {"barostat", r.barostat},
                                                       {"pressure [atm]", "1"},
                                                       {"freq_vol_move", "10"},
                                                       {"Auto-equilibrate", r.ae},
                                                       {"equilibration period [steps]", "400"},
                                                       {"reset time [steps]", r.reset},
                                                       {"Fmax", "150.5"},
                                                       {"AE Collision frequency [steps]", "20"}}});
        const std::string log = captured_log([&] { init_md(m.s); });
        // Every line of these kinds, in the order of the log, and together.
        const char *heads[] = {"Andersen thermostat:",
                               "Berendsen thermostat:",
                               "Monte Carlo barostat:",
                               "Berendsen barostat:",
                               "Auto-equilibration",
                               "  Equilibration period",
                               "  Reset period",
                               "  F_max",
                               "warning: the auto-equilibration"};
        std::istringstream lines(log);
        std::string block, line;
        while (std::getline(lines, line))
            for (const char *head : heads)
                if (line.rfind(head, 0) == 0) block += line + "\n";
        EXPECT_NE(std::string::npos, log.find(r.expected)) << log;
        EXPECT_EQ(std::string::npos, log.find("pressure coupling")) << log;
        EXPECT_EQ(r.expected, block) << log;
    }
}

// Molecules marked fixed are held in place only by Monte Carlo: the set-up of dynamics (also
// that of the dynamics replicas) and of minimisation warns, naming them, and says nothing when
// none is marked.
TEST(InitMd, FixedMoleculesAreNamedInAWarning) {
    struct row {
        const char *name;
        bool minimise;
        std::vector<int> fixed;
        const char *expected;
    };
    const row rows[] = {
        {"dynamics, none fixed", false, {}, nullptr},
        {"dynamics, second chain fixed",
         false,
         {1},
         "warning: 1 molecule marked \"REMARK zelko: fixed\" is held in place only by Monte "
         "Carlo; molecular dynamics moves its atoms like any other: molecule 2 (protein, chain "
         "'B')\n"},
        {"minimisation, both chains fixed",
         true,
         {0, 1},
         "warning: 2 molecules marked \"REMARK zelko: fixed\" are held in place only by Monte "
         "Carlo; minimisation moves their atoms like any other: molecule 1 (protein, chain 'A'), "
         "molecule 2 (protein, chain 'B')\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mctest::layout sp;
        sp.pdb_chains = {"ALA CYSH GLY", "GLY ALA"};
        sp.control = mctest::control_line("use rattle for H bonds", "0");
        mdtest::md_system m;
        m.y = mctest::build(sp);
        m.s = m.y->s;
        m.g = std::make_unique<grid>();
        m.s->grid = m.g.get();
        for (int i = 0; i < m.s->natoms; i++)
            m.s->atoms[i].force_index = i;
        m.s->nforce_atoms = m.s->natoms;
        init_forces(m.s);
        ASSERT_EQ(m.s->nmol, 2);
        ASSERT_EQ(m.s->mol[1].chain, 'B');
        for (int i : r.fixed)
            m.s->mol[i].fixed = 1;
        m.s->max_steps = 0;
        const std::string log = captured_log([&] {
            if (r.minimise)
                init_minimize(m.s);
            else
                init_md(m.s);
        });
        if (r.expected) {
            EXPECT_NE(log.find(r.expected), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("fixed"), std::string::npos) << log;
        }
    }
}

// A harmonic restraint k |d|^2 pulls an atom of mass m with 2 k d: it swings at
// omega = sqrt(2 k / m), and velocity Verlet keeps such a motion bounded only while
// omega dt < 2, so k must stay below 2 m / dt^2 (m in kcal/mol ps^2/A^2: the mass in g/mol over
// 418.4; 14,353 kcal/mol/A^2 for a carbon at 2 fs). A restraint at or above the bound for its
// atom (several on one atom add up) ends the run at the set-up of dynamics, naming the atom and
// the bound; one below it runs. The force constant 1e5 on a carbon at 2 fs, accepted when read,
// made RATTLE fail later with a message naming a bond.
TEST(InitMdDeathTest, RestraintTooStiffForTheTimeStepIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char *name, *dt;
        double share; // force constant as a share of the bound, or 0: the constant below
        double force;
        int count; // restraints on the atom
        bool refused;
    };
    const row rows[] = {
        {"1e5 on a carbon at 2 fs", "2", 0.0, 1e5, 1, true},
        {"just above the bound at 2 fs", "2", 1.001, 0.0, 1, true},
        {"just below the bound at 2 fs", "2", 0.999, 0.0, 1, false},
        {"two restraints that add up beyond it", "2", 0.6, 0.0, 2, true},
        {"1e5 on a carbon at 0.5 fs", "0.5", 0.0, 1e5, 1, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mdtest::md_system m = mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU AME",
                                             .lines = {{"MD timestep [fs]", r.dt}},
                                             .shipped_data = true});
        state *s = m.s;
        atom *ca = nullptr;
        for (int i = 0; i < s->natoms && !ca; i++)
            if (std::string(s->atoms[i].name) == "CA" &&
                std::string(s->atoms[i].res->name) == "ALA")
                ca = &s->atoms[i];
        ASSERT_NE(ca, nullptr);
        ASSERT_NEAR(ca->atomtype->mass, 12.011, 1e-3);
        const double dt = std::stod(r.dt) / 1000.0;
        const double bound = 2.0 * (12.011 / 418.4) / (dt * dt);
        const double k = r.share > 0.0 ? r.share * bound : r.force;
        posres p[2] = {{ca, {ca->x[0], ca->x[1], ca->x[2]}, k},
                       {ca, {ca->x[0], ca->x[1], ca->x[2]}, k}};
        s->posres = p;
        s->num_posres = r.count;
        if (r.refused) {
            char expected[300];
            snprintf(expected, sizeof expected,
                     "the position restraint on atom CA of ALA %d chain '%c' \\(force constant %g "
                     "kcal/mol/A\\^2",
                     ca->res->number, ca->mol->chain, r.count * k);
            EXPECT_EXIT(
                {
                    logfile = stderr;
                    init_md(s);
                },
                ::testing::ExitedWithCode(1), expected);
            snprintf(expected, sizeof expected,
                     "force constant on this atom must stay below %.5g kcal/mol/A\\^2", bound);
            EXPECT_EXIT(
                {
                    logfile = stderr;
                    init_md(s);
                },
                ::testing::ExitedWithCode(1), expected);
        } else {
            const std::string log = captured_log([&] { init_md(s); });
            EXPECT_NE(log.find("Initialize MD"), std::string::npos) << log;
        }
        s->posres = nullptr;
        s->num_posres = 0;
    }
}

TEST(KineticHelpers, TemperatureAndPressureFormulas) {
    atom a[2]{};
    a[0].mass = 2.0;
    a[1].mass = 3.0;
    a[0].v[0] = 1.0;
    a[1].v[1] = -2.0;
    a[0].x[0] = 1.0;
    a[0].f[0] = 4.0;
    a[1].x[2] = 2.0;
    a[1].f[2] = -1.0;
    EXPECT_DOUBLE_EQ(calc_kinetic_energy(a, 2), 0.5 * 2.0 + 0.5 * 3.0 * 4.0);
    EXPECT_DOUBLE_EQ(calc_temperature(7.0, 1, 2), 2.0 * 7.0 / (5.0 * kb));
    EXPECT_DOUBLE_EQ(calc_virial(a, 2), 4.0 - 2.0);
    EXPECT_DOUBLE_EQ(calc_pressure(a, 2, 300.0, 10.0), (2 * kb * 300.0 + 2.0 / 3.0) / 10.0);
}

// Input this build cannot run as dynamics ends the run with a message saying so.
TEST(InitMdDeathTest, UnavailableInputIsRefused) {
    const struct {
        const char *label, *value, *message;
    } rows[] = {
        {"use_NPT", "1", "freq_vol_move"},
        {"thermostat", "1", "Collision frequency"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        mdtest::md_system m =
            mdtest::build({.nwater = 8, .box_edge = 14.0, .lines = {{r.label, r.value}}});
        if (std::string(r.label) == "thermostat") m.s->collision_frequency = 0;
        if (std::string(r.label) == "use_NPT") m.s->freq_vol_move = 0;
        EXPECT_EXIT(
            {
                logfile = stderr;
                init_md(m.s);
            },
            ::testing::ExitedWithCode(1), r.message);
    }
    // The Berendsen value is a coupling time: zero or negative has no meaning.
    for (const char *tau : {"0", "-10"}) {
        mdtest::md_system b = mdtest::build(
            {.sequence = "ALA GLY",
             .lines = {{"thermostat", "2"}, {"Berendsen coupling rate [ps-1]", tau}}});
        EXPECT_EXIT(
            {
                logfile = stderr;
                init_md(b.s);
            },
            ::testing::ExitedWithCode(1), "positive coupling time tau_T in ps")
            << tau;
    }
    // generalized Born dynamics has no water forces
    mdtest::md_system g = mdtest::build({.nwater = 8, .box_edge = 14.0});
    g.s->use_gbsa = 1;
    EXPECT_EXIT(
        {
            logfile = stderr;
            init_md(g.s);
        },
        ::testing::ExitedWithCode(1), "use_gbsa = 1\\) and TIP3P water");
}

// The dump of the dynamics state: per atom its number, name, position, velocity, the force
// (the stored acceleration F / m gives back F) and the long-range force.
TEST(CheckMdState, DumpsPositionsVelocitiesAndForces) {
    mdtest::md_system m = mdtest::build({.nwater = 2, .box_edge = 14.0});
    state *s = m.s;
    const auto F = [](int i, int k) { return 10.0 * i - 3.5 * k + 0.125; };
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++) {
            atom *a = &s->atoms[i];
            a->v[k] = 0.01 * (i + 1) * (k - 1);
            a->f[k] = F(i, k) / a->mass;
            a->f_long[k] = -F(i, k) / 4;
        }
    check_md_state(s, "md_state.dat");
    std::ifstream in("md_state.dat");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ASSERT_LT(n, s->natoms);
        const atom *a = &s->atoms[n];
        char head[32];
        snprintf(head, sizeof head, "Atom:%4d %3s  x= ", a->number, a->name);
        ASSERT_EQ(head, line.substr(0, strlen(head))) << line;
        std::string rest = line.substr(strlen(head));
        for (const char *tag : {"v=", "f=", "f_long="}) {
            const size_t p = rest.find(tag);
            ASSERT_NE(std::string::npos, p) << line;
            rest.replace(p, strlen(tag), " ");
        }
        std::istringstream nums(rest);
        double x[12];
        for (double &v : x)
            ASSERT_TRUE(nums >> v) << line;
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(x[k], a->x[k], 1e-9);
            EXPECT_NEAR(x[3 + k], a->v[k], 1e-9);
            EXPECT_NEAR(x[6 + k], F(n, k), 1e-4);
            EXPECT_NEAR(x[9 + k], -F(n, k) / 4, 1e-4);
        }
        n++;
    }
    EXPECT_EQ(s->natoms, n);
    std::filesystem::remove("md_state.dat");
    EXPECT_EXIT(check_md_state(s, "no_such_dir/md_state.dat"), ::testing::ExitedWithCode(1),
                "Could not create file: no_such_dir/md_state.dat");
}

} // namespace
