#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/random.h"
#include "control/vecmath.h"
#include "md/integrator_dbl.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md_system.h"
#include "test_support.h"

namespace {

struct run_result {
    double max_dev = 0;    // largest |E(t) - E(0)|
    double drift = 0;      // mean E over the last tenth minus mean over the first tenth
    double Ekin0 = 0;      // start kinetic energy
    double worst_geom = 0; // largest water bond-length error after a step
    int rebuilds = 0;
};

// Total energy along `steps` velocity-Verlet steps without thermostat.
run_result run(const mdtest::md_options &o, int steps) {
    mdtest::md_system m = mdtest::build(o);
    state *s = m.s;
    init_md(s);
    run_result r;
    r.Ekin0 = mdtest::kinetic(s);
    const int n0 = s->nupdates;
    std::vector<double> E;
    E.push_back(s->Epot + mdtest::kinetic(s));
    for (int i = 0; i < steps; i++) {
        md_step(s);
        E.push_back(s->Epot + mdtest::kinetic(s));
        for (int w = 0; w < s->num_mol_tip3p; w++) {
            const atom *A = s->mol_tip3p[w]->atoms;
            r.worst_geom = std::max({r.worst_geom, std::fabs(get_distance(&A[0], &A[1]) - 0.9572),
                                     std::fabs(get_distance(&A[0], &A[2]) - 0.9572),
                                     std::fabs(get_distance(&A[1], &A[2]) - 1.5139006545)});
        }
    }
    r.rebuilds = s->nupdates - n0;
    for (double e : E)
        r.max_dev = std::max(r.max_dev, std::fabs(e - E[0]));
    const size_t tenth = E.size() / 10;
    double a = 0, b = 0;
    for (size_t i = 0; i < tenth; i++) {
        a += E[i];
        b += E[E.size() - 1 - i];
    }
    r.drift = (b - a) / tenth;
    EXPECT_EQ(s->step, steps);
    EXPECT_NEAR(s->time, steps * s->dt, 1e-12);
    return r;
}

// A peptide in vacuum at 300 K, no constraints: at dt = 0.5 fs over 400 steps (0.2 ps) the
// total energy stays within 1% of the start kinetic energy and does not drift; halving the step
// shrinks the fluctuation about fourfold, as a second-order integrator must.
TEST(VelocityVerlet, PeptideInVacuumConservesEnergy) {
    const std::string seq = "ACE ALA GLU LYS ALA LEU AME";
    const run_result a =
        run({.sequence = seq, .lines = {{"MD timestep [fs]", "0.5"}}, .shipped_data = true}, 400);
    const run_result b =
        run({.sequence = seq, .lines = {{"MD timestep [fs]", "0.25"}}, .shipped_data = true}, 800);
    printf("peptide: Ekin0 %.4f  dt 0.5: max|dE| %.6f drift %.6f   dt 0.25: max|dE| %.6f\n",
           a.Ekin0, a.max_dev, a.drift, b.max_dev);
    EXPECT_GT(a.Ekin0, 5.0);
    EXPECT_LT(a.max_dev, 0.01 * a.Ekin0);
    EXPECT_LT(std::fabs(a.drift), 0.002 * a.Ekin0);
    const double ratio = a.max_dev / b.max_dev;
    EXPECT_GT(ratio, 3.0);
    EXPECT_LT(ratio, 5.5);
}

// The same peptide with its bonds to hydrogen held by RATTLE at dt = 1 fs over 300 steps: the
// held bonds stay at their length and, from the first step on (the start geometry does not
// satisfy the constraints, so the first step changes the energy), the total energy stays within
// 1% of the start kinetic energy without drift.
TEST(VelocityVerlet, PeptideWithHydrogenBondsHeldConservesEnergy) {
    mdtest::md_system m =
        mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU AME",
                       .lines = {{"MD timestep [fs]", "1"}, {"use rattle for H bonds", "1"}},
                       .shipped_data = true});
    state *s = m.s;
    init_md(s);
    ASSERT_GT(s->num_rattle_bnd, 10);
    const double K0 = mdtest::kinetic(s);
    md_step(s);
    const double E0 = s->Epot + mdtest::kinetic(s);
    double worst = 0, worst_bond = 0, worst_rate = 0, first = 0, last = 0;
    const int steps = 300;
    for (int i = 0; i < steps; i++) {
        md_step(s);
        const double E = s->Epot + mdtest::kinetic(s);
        worst = std::max(worst, std::fabs(E - E0));
        if (i < 30) first += E / 30;
        if (i >= steps - 30) last += E / 30;
        for (int b = 0; b < s->num_rattle_bnd; b++) {
            const bnd *c = s->rattle_bnd[b];
            worst_bond = std::max(worst_bond, std::fabs(get_distance(c->atom1, c->atom2) - c->r0));
            double r[3], v[3];
            sub_vector(c->atom1->x, c->atom2->x, r);
            sub_vector(c->atom1->v, c->atom2->v, v);
            // In units of the velocity stage's convergence limit 1e-6 / dt on
            // (vA - vB).r / ((wA + wB) r0^2).
            const double k = std::fabs(dotprod(r, v)) /
                             ((c->atom1->minv + c->atom2->minv) * c->r0 * c->r0) / (1e-6 / s->dt);
            worst_rate = std::max(worst_rate, k);
        }
    }
    printf("peptide with RATTLE: Ekin0 %.4f  max|dE| %.6f  drift %.6f  bond error %.2e  bond "
           "rate %.2e\n",
           K0, worst, last - first, worst_bond, worst_rate);
    EXPECT_LT(worst_bond, 1e-5);
    // Velocities along the held bonds are removed after every step, to the stage's limit.
    EXPECT_LT(worst_rate, 1.5);
    EXPECT_LT(worst, 0.01 * K0);
    EXPECT_LT(std::fabs(last - first), 0.003 * K0);
}

// 64 rigid TIP3P waters in a periodic 14 A box, cut-off 5 A with 1.5 A feathering, SETTLE at
// 2 fs over 200 steps (0.4 ps): geometry exact, lists rebuilt (and molecules wrapped) along the
// way, total energy kept; on one thread and on four, whose static shares of the waters must
// not interfere.
TEST(VelocityVerlet, RigidWaterBoxWithSettleConservesEnergy) {
    const int saved = numthreads;
    for (int nt : {1, 4}) {
        SCOPED_TRACE(nt);
        numthreads = nt;
        const run_result r =
            run({.nwater = 64, .box_edge = 14.0, .lines = {{"MD timestep [fs]", "2"}}}, 200);
        printf("water, %d threads: Ekin0 %.4f  max|dE| %.6f  drift %.6f  rebuilds %d  geometry "
               "%.2e\n",
               nt, r.Ekin0, r.max_dev, r.drift, r.rebuilds, r.worst_geom);
        EXPECT_GT(r.rebuilds, 0);
        EXPECT_LT(r.worst_geom, 1e-8);
        EXPECT_LT(r.max_dev, 0.02 * r.Ekin0);
        EXPECT_LT(std::fabs(r.drift), 0.01 * r.Ekin0);
    }
    numthreads = saved;
}

// The lists are rebuilt, and the molecules wrapped, only in a step in which a reference atom
// has moved more than 0.49 of the skin since the last build.
TEST(VelocityVerlet, WrapAndRebuildOnlyPastTheSkinRule) {
    mdtest::md_system m =
        mdtest::build({.nwater = 64, .box_edge = 14.0, .lines = {{"generate_velocities", "0"}}});
    state *s = m.s;
    mol *w = s->mol_tip3p[s->num_mol_tip3p - 1];
    // Near the upper x face, moved whole.
    const double dx = 6.8 - w->atoms[0].x[0];
    for (int a = 0; a < 3; a++)
        w->atoms[a].x[0] += dx;
    init_md(s);
    const int n0 = s->nupdates;
    md_step(s);
    EXPECT_EQ(s->nupdates, n0) << "nothing moved far: no rebuild";
    EXPECT_GT(w->atoms[0].x[0], 6.5);
    // 0.6 A along +x in the next step carries the oxygen out through the face.
    for (int a = 0; a < 3; a++)
        w->atoms[a].v[0] += 0.6 / s->dt;
    md_step(s);
    EXPECT_EQ(s->nupdates, n0 + 1);
    EXPECT_LT(w->atoms[0].x[0], -6.0);
    for (int a = 1; a < 3; a++)
        EXPECT_LT(get_distance(&w->atoms[0], &w->atoms[a]), 1.0) << "water stays whole";
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(w->atoms[0].x0[k], w->atoms[0].x[k]) << "list reference reset";
}

// A water that SETTLE cannot place (its oxygen thrown 2 A out of the molecule's plane within one
// step) ends the run as a RATTLE failure does: the dumps of the step, the message naming the
// water, status 1.
TEST(VelocityVerletDeathTest, UnplaceableWaterEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mdtest::md_system m =
        mdtest::build({.nwater = 27, .box_edge = 14.0, .lines = {{"generate_velocities", "0"}}});
    state *s = m.s;
    init_md(s);
    atom *A = s->mol_tip3p[4]->atoms;
    double b[3], c[3], n[3];
    sub_vector(A[1].x, A[0].x, b);
    sub_vector(A[2].x, A[0].x, c);
    crossprod(b, c, n);
    normalize(n);
    for (int k = 0; k < 3; k++)
        A[0].v[k] = 2.0 / s->dt * n[k];
    // The child of a thread-safe death test runs this test again from its start, in a directory
    // of its own: it writes where the parent's environment says.
    setenv("ZELKO_SETTLE_FAILURE_DIR", m.y->dir.c_str(), 0);
    const std::string dir = getenv("ZELKO_SETTLE_FAILURE_DIR");
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) exit(3);
            logfile = fopen("log.txt", "w");
            md_step_omp_dbl(s);
        },
        ::testing::ExitedWithCode(1), "settle: water 5 .* cannot be placed rigidly at step 1");
    unsetenv("ZELKO_SETTLE_FAILURE_DIR");
    const std::string log = testsupport::read_file(dir + "/log.txt");
    // The message names the water's residue and atoms, and where the unconstrained step put
    // them against the rigid geometry.
    double x[3][3];
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++)
            x[a][k] = A[a].x[k] + A[a].v[k] * s->dt + 0.5 * A[a].f[k] * s->dt * s->dt;
    char want[400];
    snprintf(
        want, sizeof want,
        "settle: water 5 (SOL %d: atoms %d O, %d HO1, %d HO2) cannot be placed rigidly at "
        "step 1: the unconstrained step put O-H1 at %.4f A, O-H2 at %.4f A and H1-H2 at %.4f "
        "A, targets 0.9572, 0.9572 and 1.5139 A (the dumps show it at the start of the step)\n",
        s->mol_tip3p[4]->res->number, A[0].number, A[1].number, A[2].number,
        getdistance(x[0], x[1]), getdistance(x[0], x[2]), getdistance(x[1], x[2]));
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_GT(getdistance(x[0], x[1]), 2.0); // the oxygen was thrown 2 A out of the plane
    for (const char *dump : {"/state_1_0.dat", "/out_state_summary_1_0.dat", "/structure_1_0.pdb"})
        EXPECT_TRUE(std::filesystem::exists(dir + dump)) << dump;
    // The water appears where the step found it, with finite numbers.
    const std::string dump = testsupport::read_file(dir + "/state_1_0.dat");
    EXPECT_EQ(dump.find("nan"), std::string::npos);
    char where[80];
    snprintf(where, sizeof where, "x= %15.9f %15.9f %15.9f", A[0].x[0], A[0].x[1], A[0].x[2]);
    EXPECT_NE(dump.find(where), std::string::npos) << where;
}

// The thermostat and the centre-of-mass stages test the completed-step count: at the first step
// (count 0) every enabled stage runs; Andersen then waits for the next multiple.
TEST(MdStep, PeriodicStagesUseTheCompletedStepCount) {
    mdtest::md_system m = mdtest::build({.nwater = 27,
                                         .box_edge = 14.0,
                                         .lines = {{"thermostat", "1"},
                                                   {"Collision frequency [steps]", "3"},
                                                   {"Collision ratio [of all atoms]", "0.1"}}});
    state *s = m.s;
    init_md(s);
    const int expected[] = {3 * 13, 0, 0, 3 * 13, 0};
    for (int step = 0; step < 5; step++) {
        const auto from = mctest::ran_state::save();
        md_step(s);
        EXPECT_EQ(mctest::draws_since(from), expected[step]) << "completed steps " << step;
    }
}

// Thermostat 4 with no collisions still removes the centre-of-mass motion at every collision
// step: velocities given a drift lose it in the first step, and its kinetic energy goes with it
// (it is not fed back into the other motions).
TEST(MdStep, ThermostatFourRemovesDriftWithoutCollisions) {
    mdtest::md_system m = mdtest::build({.nwater = 27,
                                         .box_edge = 14.0,
                                         .lines = {{"thermostat", "4"},
                                                   {"Collision frequency [steps]", "5"},
                                                   {"Collision ratio [of all atoms]", "0"}}});
    state *s = m.s;
    init_md(s);
    for (int i = 0; i < s->natoms; i++)
        s->atoms[i].v[0] += 3.0;
    double p[3];
    mdtest::momentum(s, p);
    ASSERT_GT(std::fabs(p[0]), 1.0);
    const double K = mdtest::kinetic(s);
    double M = 0.0;
    for (int i = 0; i < s->natoms; i++)
        M += s->atoms[i].mass;
    const double drift = 0.5 * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / M;
    ASSERT_GT(drift, 0.05 * K);
    md_step(s);
    mdtest::momentum(s, p);
    // The drift was about 3.5 in these units.
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(p[k], 0.0, 1e-5);
    EXPECT_NEAR(mdtest::kinetic(s), K - drift, 0.02 * K);
}

// Andersen collisions in a run that removes the centre-of-mass motion keep the peptide's
// momentum and angular momentum at zero between removals (here every 1000 steps, so after the
// first step only the collisions act): a run without the removal picks up both.
TEST(MdStep, AndersenKeepsTheRemovedMotionAtZero) {
    for (const char *com : {"0", "1000"}) {
        SCOPED_TRACE(std::string("freq_remove_com_motion ") + com);
        mdtest::md_system m = mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU AME",
                                             .lines = {{"thermostat", "1"},
                                                       {"freq_remove_com_motion [steps]", com},
                                                       {"Collision frequency [steps]", "1"},
                                                       {"Collision ratio [of all atoms]", "0.2"},
                                                       {"generate_velocities", "1"},
                                                       {"T [K]", "300"}},
                                             .shipped_data = true});
        state *s = m.s;
        init_md(s);
        double largest_p = 0.0, largest_L = 0.0, pscale = 0.0;
        for (int i = 0; i < s->natoms; i++)
            pscale += std::sqrt(kb * s->T0 * s->atoms[i].mass);
        for (int step = 0; step < 20; step++) {
            md_step(s);
            double p[3], R[3] = {0, 0, 0}, M = 0.0, L[3] = {0, 0, 0};
            mdtest::momentum(s, p);
            for (int i = 0; i < s->natoms; i++) {
                M += s->atoms[i].mass;
                add_prod_to_vector_(R, s->atoms[i].mass, s->atoms[i].x);
            }
            div_vector(R, M);
            for (int i = 0; i < s->natoms; i++) {
                double r[3], c[3];
                sub_vector(s->atoms[i].x, R, r);
                crossprod(r, s->atoms[i].v, c);
                add_prod_to_vector_(L, s->atoms[i].mass, c);
            }
            largest_p = std::max(largest_p, length(p));
            largest_L = std::max(largest_L, length(L));
        }
        if (com[0] == '0') {
            EXPECT_GT(largest_p, 0.01 * pscale);
            EXPECT_GT(largest_L, 0.01 * pscale);
        } else {
            EXPECT_LT(largest_p, 1e-9 * pscale);
            EXPECT_LT(largest_L, 1e-7 * pscale);
        }
    }
}

// The Berendsen stage scales by the temperature of the velocities it scales, whatever the last
// output row left in "T": with the velocities 20 % too fast and a stale "T" at the target, one
// step equals an unthermostatted step from velocities scaled by
// sqrt(1 + dt/tau (T0/T - 1)) with T their own temperature; at the target they stay unscaled
// even with a stale "T" far off.
TEST(MdStep, BerendsenScalesByTheCurrentTemperature) {
    for (double speed : {1.2, 1.0}) {
        SCOPED_TRACE(speed);
        auto make = [](const char *thermostat) {
            // Berendsen in vacuum needs the centre-of-mass removal; none falls due in one step.
            return mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU AME",
                                  .lines = {{"thermostat", thermostat},
                                            {"freq_remove_com_motion [steps]", "1000"},
                                            {"Berendsen coupling rate [ps-1]", "0.1"},
                                            {"T [K]", "300"},
                                            {"MD timestep [fs]", "1"}},
                                  .shipped_data = true});
        };
        // Each set up right after its build, which reseeds the generator: the same velocities.
        mdtest::md_system a = make("2");
        init_md(a.s);
        mdtest::md_system b = make("0");
        init_md(b.s);
        ASSERT_NEAR(a.s->T, 300.0, 1e-9);
        const double T = 300.0 * speed * speed;
        const double lambda = std::sqrt(1.0 + 0.001 / 0.1 * (300.0 / T - 1.0));
        for (int i = 0; i < a.s->natoms; i++)
            for (int k = 0; k < 3; k++) {
                a.s->atoms[i].v[k] *= speed;
                b.s->atoms[i].v[k] *= speed * lambda;
            }
        a.s->T = speed == 1.0 ? 30.0 : 300.0; // what an earlier output row might have left
        md_step(a.s);
        md_step(b.s);
        for (int i = 0; i < a.s->natoms; i++)
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(a.s->atoms[i].v[k], b.s->atoms[i].v[k], 1e-9) << "atom " << i;
    }
}

// A peptide in vacuum with the Berendsen thermostat (tau_T 0.1 ps) and the centre-of-mass
// motion removed at every step (without, the run is refused) holds its target: the kinetic
// temperature averaged over 45 ps after 5 ps of settling is within 2 % of 298 K.
TEST(MdStep, BerendsenHoldsTheTargetOverFiftyPicoseconds) {
    mdtest::md_system m = mdtest::build({.sequence = "ACE ALA ALA AME",
                                         .lines = {{"thermostat", "2"},
                                                   {"freq_remove_com_motion [steps]", "1"},
                                                   {"Berendsen coupling rate [ps-1]", "0.1"},
                                                   {"T [K]", "298"},
                                                   {"MD timestep [fs]", "1"},
                                                   {"freq_E_out", "1000"}},
                                         .shipped_data = true});
    state *s = m.s;
    init_md(s);
    double sum = 0.0;
    int n = 0;
    while (s->step < 50000) {
        md_step(s);
        if (s->step > 5000) {
            sum += current_temperature(s);
            n++;
        }
    }
    printf("Berendsen, 298 K: mean kinetic temperature %.2f K over %d steps\n", sum / n, n);
    EXPECT_NEAR(sum / n, 298.0, 0.02 * 298.0);
}

// The example peptide through the program: "MD simulation" to max_steps, E.dat with the
// time-stepping columns, output.dat with the MD summary.
TEST(MdProgram, ExamplePeptideRunsToMaxSteps) {
    const std::string src = std::string(ZELKO_SOURCE_DIR) + "/";
    const std::string dir = testsupport::make_temp_dir();
    testsupport::write_file(dir + "/zelko_input.txt",
                            testsupport::control_file({{"mode", "MD simulation"},
                                                       {"input type [PDB,zmx]", "seq"},
                                                       {"input file", "sequence.txt"},
                                                       {"max_steps", "200"},
                                                       {"T [K]", "300"},
                                                       {"use_SSE (0 = slow double prec.)", "0"},
                                                       {"use_cutoff", "0"},
                                                       {"MD timestep [fs]", "1"},
                                                       {"thermostat", "1"},
                                                       {"Collision frequency [steps]", "50"},
                                                       {"freq_E_out", "20"},
                                                       {"freq_xyz_out", "0"},
                                                       {"freq_pdb_out", "0"},
                                                       {"freq_state_out", "0"},
                                                       {"freq_state_restart_out", "0"},
                                                       {"print_speed", "0"}}));
    testsupport::write_file(dir + "/sequence.txt",
                            testsupport::read_file(src + "examples/peptide_mc/sequence.txt"));
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(dir + "/" + f, testsupport::read_file(src + "data/" + f));
    ASSERT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
        << testsupport::read_file(dir + "/log.txt");
    std::istringstream E(testsupport::read_file(dir + "/E.dat"));
    std::string header, line;
    std::getline(E, header);
    std::istringstream h(header);
    std::vector<std::string> cols;
    for (std::string c; h >> c;)
        cols.push_back(c);
    ASSERT_GE(cols.size(), 5u);
    EXPECT_EQ(cols[0], "timestep");
    EXPECT_EQ(cols[1], "Time/ns");
    EXPECT_EQ(cols[2], "E");
    EXPECT_EQ(cols[3], "Ekin");
    EXPECT_EQ(cols[4], "Epot");
    std::vector<double> steps;
    while (std::getline(E, line)) {
        std::istringstream l(line);
        double step, t, e, ekin, epot;
        ASSERT_TRUE(l >> step >> t >> e >> ekin >> epot) << line;
        steps.push_back(step);
        // Time in ns, to the 0.01 fs: rows 20 fs apart have distinct times.
        EXPECT_NEAR(t, step * 1e-6, 0.51e-8);
        EXPECT_NEAR(e, ekin + epot, 2e-4);
        if (step > 0) {
            EXPECT_GT(ekin, 0.0);
        }
    }
    // The first row is the start of a new run.
    EXPECT_EQ(steps, (std::vector<double>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200}));
    const std::string out = testsupport::read_file(dir + "/output.dat");
    EXPECT_NE(out.find("MD steps / s"), std::string::npos) << out;
    EXPECT_NE(out.find("ns / day"), std::string::npos) << out;
    const std::string log = testsupport::read_file(dir + "/log.txt");
    EXPECT_NE(log.find("Initialize MD"), std::string::npos);
    EXPECT_NE(log.find("MD simulation: dt = 1.000 fs"), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
