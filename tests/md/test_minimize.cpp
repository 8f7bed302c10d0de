#include "md/minimize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "control/log.h"
#include "control/xyz.h"
#include "energy/energy.h"
#include "energy/packed.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "forces/nblist_check.h"
#include "mc/mc_system.h"
#include "test_support.h"

namespace {

// Sends the log to a scratch file for the life of the object.
struct log_capture {
    FILE *saved = logfile;
    FILE *tmp = tmpfile();
    log_capture() { logfile = tmp; }
    ~log_capture() {
        logfile = saved;
        fclose(tmp);
    }
    std::string text() const {
        fflush(tmp);
        long end = ftell(tmp);
        std::string out(static_cast<size_t>(end), '\0');
        rewind(tmp);
        size_t n = fread(out.data(), 1, out.size(), tmp);
        out.resize(n);
        fseek(tmp, 0, SEEK_END);
        return out;
    }
};

struct minimize_system {
    std::unique_ptr<mctest::mc_system> y;
    state *s = nullptr;
    ~minimize_system() {
        if (!s) return;
        if (s->file_movie_xyz) fclose(s->file_movie_xyz), s->file_movie_xyz = nullptr;
        free(s->grid);
        const std::string dir = y->dir;
        y.reset();
        std::filesystem::remove_all(dir);
    }
};

// The system of sp with the cell-grid record and the per-thread force arrays of a run.
void build_system(minimize_system &m, const mctest::layout &sp) {
    m.y = mctest::build(sp);
    m.s = m.y->s;
    m.s->grid = static_cast<grid *>(calloc(1, sizeof(grid)));
    init_forces(m.s);
}

// A peptide built from the test database; strain > 0 displaces every atom by up to that many A.
void make_peptide(minimize_system &m, const char *sequence, double strain) {
    mctest::layout sp;
    sp.sequence = sequence;
    build_system(m, sp);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> U(-strain, strain);
    for (int i = 0; i < m.s->natoms; i++)
        for (int k = 0; k < 3; k++)
            m.s->atoms[i].x[k] += U(rng);
}

// A peptide with waters in a periodic box with a cut-off, so that lists are built by the cell
// grid and rebuilt when the minimiser moves reference atoms past the skin threshold.
void make_solvated(minimize_system &m) {
    mctest::layout sp;
    sp.pdb_chains = {"ALA CYSH GLY ALA"};
    sp.nwater = 27;
    sp.box_edge = 24;
    build_system(m, sp);
}

std::vector<double> positions(const state *s) {
    std::vector<double> x;
    for (int i = 0; i < s->natoms; i++)
        x.insert(x.end(), s->atoms[i].x, s->atoms[i].x + 3);
    return x;
}

void set_positions(state *s, const std::vector<double> &x) {
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            s->atoms[i].x[k] = x[3 * i + k];
}

// Forces and Epot at the present positions, as the iterations evaluate them.
std::vector<double> forces_at(state *s, double *Epot) {
    zero_energy(s);
    e_f_dbl_normal(s);
    *Epot = s->Epot;
    std::vector<double> f;
    for (int i = 0; i < s->natoms; i++)
        f.insert(f.end(), s->atoms[i].f, s->atoms[i].f + 3);
    return f;
}

double norm(const std::vector<double> &v) {
    double s2 = 0.0;
    for (double c : v)
        s2 += c * c;
    return std::sqrt(s2);
}

double max_abs(const std::vector<double> &v) {
    double m = 0.0;
    for (double c : v)
        m = std::max(m, std::fabs(c));
    return m;
}

double distance(const double *p, const double *q) {
    double d2 = 0;
    for (int k = 0; k < 3; k++)
        d2 += (p[k] - q[k]) * (p[k] - q[k]);
    return std::sqrt(d2);
}

// Number of waters, each checked for the rigid TIP3P geometry.
int rigid_waters(const state *s) {
    const double rOH = 0.9572, rHH = 2 * 0.9572 * std::sin(0.5 * 104.52 * pi / 180.0);
    for (int i = 0; i < s->num_mol_tip3p; i++) {
        const atom *a = s->mol_tip3p[i]->atoms;
        EXPECT_NEAR(distance(a[0].x, a[1].x), rOH, 1e-6) << "water " << i;
        EXPECT_NEAR(distance(a[0].x, a[2].x), rOH, 1e-6) << "water " << i;
        EXPECT_NEAR(distance(a[1].x, a[2].x), rHH, 1e-6) << "water " << i;
    }
    return s->num_mol_tip3p;
}

int count_lines(const std::string &text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The step number in the "REMARK  timestep" line of a structure file.
double remark_step(const std::string &path) {
    for (const std::string &l : testsupport::lines_of(testsupport::read_file(path)))
        if (l.rfind("REMARK  timestep", 0) == 0) return std::stod(l.substr(16));
    return -1;
}

// Steepest descent on a strained peptide, step by step: every step moves the system by exactly
// lambda along the normalised forces of the positions the last step reached, and the next step
// starts from where this one ended, uphill or not. After a step that lowers Epot the next one is
// 1.2 times as long, after a step that raises it half as long (the uphill positions stay, and
// their forces set the next direction). lambda starts at 1. The steps are predicted here from the
// energies of the trial positions; the minimiser is run over 1, 2, ... iterations from the same
// start and must stand on the predicted positions each time, with their energy and forces, and
// name the last step as the structure it ends on.
TEST(Minimize, UphillStepsAreKeptAndTheStepLengthAdapts) {
    log_capture log;
    minimize_system m;
    make_peptide(m, "ALA CYSH GLY ALA ALA", 0.25);
    state *s = m.s;
    s->max_steps = 0;
    // hydrogens move freely even with the bond constraints of dynamics switched on
    s->use_rattle = 1;
    init_minimize(s);
    EXPECT_GT(s->num_rattle_bnd, 5);
    const std::vector<double> start = positions(s);
    const int64_t step0 = s->step;
    const int n = 30;

    // The prediction: the positions after each iteration and their Epot.
    std::vector<std::vector<double>> X = {start};
    std::vector<double> E;
    double e;
    std::vector<double> f = forces_at(s, &e);
    E.push_back(e);
    double lambda = 1.0;
    int uphill = 0, downhill = 0;
    for (int k = 1; k <= n; k++) {
        const double G = norm(f);
        std::vector<double> trial = X.back();
        for (size_t i = 0; i < trial.size(); i++)
            trial[i] += lambda * f[i] / G;
        set_positions(s, trial);
        update_nblist_md(s);
        double e_trial;
        f = forces_at(s, &e_trial);
        if (e_trial > E.back()) {
            lambda *= 0.5;
            uphill++;
        } else {
            lambda *= 1.2;
            downhill++;
        }
        X.push_back(trial);
        E.push_back(e_trial);
    }
    ASSERT_GT(uphill, 2);
    ASSERT_GT(downhill, 2);
    EXPECT_LT(E.back(), E.front() - 5.0) << "the strained peptide should relax";

    // Back to the start, its lists and forces, as the set-up leaves them.
    const auto restart = [&]() {
        set_positions(s, start);
        s->step = step0;
        update_nblist_md(s);
        zero_energy(s);
        e_f_dbl_normal(s);
    };
    for (int k = 1; k <= n; k++) {
        SCOPED_TRACE("iterations " + std::to_string(k));
        restart();
        s->max_steps = step0 + k;
        const size_t before = log.text().size();
        minimize_steepest_descent(s, 0.0);
        ASSERT_EQ(s->step, step0 + k);
        const std::vector<double> x = positions(s);
        ASSERT_EQ(x.size(), X[k].size());
        for (size_t i = 0; i < x.size(); i++)
            ASSERT_NEAR(x[i], X[k][i], 1e-9) << "coordinate " << i;
        EXPECT_NEAR(s->Epot, E[k], 1e-9 * std::fabs(E[k]));
        // The state holds the forces of the positions it ends on.
        double e_end;
        forces_at(s, &e_end);
        EXPECT_NEAR(s->Epot, e_end, 1e-9 * std::fabs(e_end));
        const std::string out = log.text().substr(before);
        char final_line[120];
        snprintf(final_line, sizeof final_line,
                 "after %d iterations (structure of step %.0f), largest force", k,
                 (double)(step0 + k));
        EXPECT_NE(out.find(final_line), std::string::npos) << out;
        EXPECT_EQ(remark_step(m.y->dir + "/structure_last.pdb"), (double)(step0 + k));
    }

    // The tolerance holds the size of the change: an uphill step that changes Epot by less than
    // it ends the run as done, on its positions. The first uphill step whose change is smaller
    // than every change before it, with a tolerance between the two.
    int k_end = 0;
    double smallest_before = INFINITY;
    for (int k = 1; k <= n && k_end == 0; k++) {
        const double dE = E[k] - E[k - 1];
        if (dE > 0.0 && dE < smallest_before) k_end = k;
        smallest_before = std::min(smallest_before, std::fabs(dE));
    }
    ASSERT_GT(k_end, 0);
    restart();
    s->max_steps = step0 + n;
    const double dE_end = E[k_end] - E[k_end - 1];
    double smallest = INFINITY;
    for (int k = 1; k < k_end; k++)
        smallest = std::min(smallest, std::fabs(E[k] - E[k - 1]));
    const size_t before = log.text().size();
    minimize_steepest_descent(s, std::sqrt(dE_end * smallest));
    EXPECT_EQ(s->step, step0 + k_end);
    EXPECT_NEAR(s->Epot, E[k_end], 1e-9 * std::fabs(E[k_end]));
    EXPECT_NE(log.text().substr(before).find("minimizer: done after"), std::string::npos);
}

// The ways the minimiser ends, each reached by a system made for it: the log line of the way,
// the report of why it stopped (standard output and log), a line when it went back to a lower
// Epot, and the final report.
TEST(Minimize, EndsByToleranceStepLengthStepLimitOrForce) {
    struct row {
        const char *name;
        double strain, tol, fmax;
        int64_t max_steps;
        const char *message, *reason;
        bool ends_at_limit;
    };
    const row rows[] = {
        {"strained peptide, tolerance 0.001", 0.25, 1e-3, 0.0, 100000,
         "minimizer: done after %.0f iterations. Epot = ", "the last step changed Epot by", false},
        {"tolerance 0 is never met: the step length runs out", 0.0, 0.0, 0.0, 1000000,
         "minimizer: lambda too small\n", "the step length fell below 1e-10 A\n", false},
        {"step limit of 12 with tolerance 0", 0.25, 0.0, 0.0, 12,
         "minimizer: not below tolerance after max iterations\n",
         "the step counter reached \"max_steps\" = 12\n", true},
        {"step counter already at the limit", 0.25, 1.0, 0.0, 0,
         "minimizer: not below tolerance after max iterations\n",
         "the step counter reached \"max_steps\" = 0\n", true},
        {"largest force below 20 kcal/mol/A, tolerance 0", 0.25, 0.0, 20.0, 100000, "",
         "the largest force is below \"minimize_fmax\" = 20 kcal/mol/A\n", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log_capture log;
        minimize_system m;
        make_peptide(m, "GLY ALA GLY", r.strain);
        state *s = m.s;
        s->max_steps = 0;
        s->minimize_fmax = r.fmax;
        init_minimize(s);
        const std::vector<double> x0 = positions(s);
        s->max_steps = r.max_steps;
        const size_t before = log.text().size();
        minimize_steepest_descent(s, r.tol);
        const std::string out = log.text().substr(before);
        char expected[200];
        snprintf(expected, sizeof expected, r.message, (double)s->step);
        // The way it ended, why, then the final report.
        EXPECT_EQ(out.substr(0, strlen(expected)), expected);
        char reason[300];
        snprintf(reason, sizeof reason, "minimizer: stopped after %.0f iterations: %s",
                 (double)s->step, r.reason);
        EXPECT_NE(out.find(reason), std::string::npos) << out << reason;
        EXPECT_EQ(count_lines(out), *r.message ? 3 : 2) << out;
        EXPECT_NE(out.find("minimizer: final Epot = ", strlen(expected)), std::string::npos) << out;
        if (r.max_steps == 0) {
            EXPECT_EQ(s->step, 0);
            EXPECT_EQ(positions(s), x0);
        } else {
            EXPECT_GT(s->step, 0);
            EXPECT_NE(positions(s), x0);
        }
        if (r.fmax > 0.0) {
            double e;
            forces_at(s, &e);
            EXPECT_LT(summarise_forces(s, descent_forces(s)).largest, r.fmax);
        }
        // "freq_E_out" 0: no "last.xyz", but the final structure whichever way the run ended
        EXPECT_FALSE(std::filesystem::exists(m.y->dir + "/last.xyz"));
        EXPECT_TRUE(std::filesystem::exists(m.y->dir + "/structure_last.pdb"));
        if (r.ends_at_limit)
            EXPECT_EQ(s->step, r.max_steps);
        else
            EXPECT_LT(s->step, r.max_steps);
    }
}

// Relaxing a strained peptide lowers its energy by far and leaves it with small forces; the
// forces left in the atoms are those of the final positions, not normalised.
TEST(Minimize, StrainedPeptideReachesLowerEnergyAndSmallForces) {
    log_capture log;
    minimize_system m;
    make_peptide(m, "ALA CYSH GLY ALA ALA", 0.3);
    state *s = m.s;
    init_nblist_md(s);
    double E_start;
    const std::vector<double> F_start = forces_at(s, &E_start);
    s->max_steps = 200000;
    s->minimize_tol = 1e-7;
    minimize(s);
    const std::string text = log.text();
    ASSERT_NE(text.find("minimizer: done after"), std::string::npos) << text;
    std::vector<double> F_left;
    for (int i = 0; i < s->natoms; i++)
        F_left.insert(F_left.end(), s->atoms[i].f, s->atoms[i].f + 3);
    double E_end;
    const std::vector<double> F_end = forces_at(s, &E_end);
    EXPECT_EQ(F_left, F_end);
    EXPECT_DOUBLE_EQ(s->Epot, E_end);
    EXPECT_LT(E_end, E_start - 50.0);
    EXPECT_GT(max_abs(F_start), 100.0);
    EXPECT_LT(max_abs(F_end), 1e-4 * max_abs(F_start));
    EXPECT_LT(max_abs(F_end), 2.0);
}

// Waters stay rigid, the lists are rebuilt as reference atoms move past the skin threshold and
// stay equal to a fresh build, and the energy falls.
TEST(Minimize, SolvatedPeptideKeepsWatersRigidAndListsCurrent) {
    log_capture log;
    minimize_system m;
    make_solvated(m);
    state *s = m.s;
    // one water put 0.3 A beyond the +x face: the first rebuild wraps it to the -x side
    atom *w = s->mol_tip3p[s->num_mol_tip3p - 1]->atoms;
    const double dx = s->box_center[0] + s->half_box[0] + 0.3 - w[0].x[0];
    for (int i = 0; i < 3; i++)
        w[i].x[0] += dx, w[i].x_old[0] += dx;
    s->max_steps = 60;
    s->minimize_tol = 0.0;
    // a rebuild threshold of 0.1 A (the list radius keeps its 1.5 A skin) so that rebuilds come
    // within few iterations
    s->skin_move2 = 0.01;
    init_minimize(s);
    const double E_start = s->Epot;
    const int32_t updates_start = s->nupdates;
    minimize_steepest_descent(s, 0.0);
    EXPECT_LT(s->Epot, E_start - 20.0);
    EXPECT_GT(s->nupdates, updates_start);
    EXPECT_EQ(test_nblist(s), 0);
    EXPECT_EQ(rigid_waters(s), 27);
    EXPECT_LT(w[0].x[0], s->box_center[0] - s->half_box[0] + 1.0);
    // Every oxygen lies in the box, give or take what it moved since the last rebuild.
    for (int i = 0; i < s->num_mol_tip3p; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_LE(std::fabs(s->mol_tip3p[i]->atoms[0].x[k] - s->box_center[k]),
                      s->half_box[k] + 0.1)
                << "water " << i << " axis " << k;
    // Every reference atom lies within the threshold of its last build position.
    for (int i = 0; i < s->nres; i++) {
        const atom *r = s->res[i].ref;
        double d2 = 0;
        for (int k = 0; k < 3; k++)
            d2 += (r->x[k] - r->x0[k]) * (r->x[k] - r->x0[k]);
        EXPECT_LE(d2, s->skin_move2) << "residue " << i;
    }
}

// With "use_SSE" 1 the set-up takes the packed driver and the iterations the double-precision
// one, which needs every atom numbered: the set-up energy is the double one up to single
// precision, and the minimiser then runs on the solvated peptide as on the double path.
TEST(Minimize, PackedSetUpThenDoublePrecisionIterations) {
    log_capture log;
    minimize_system m;
    mctest::layout sp;
    sp.pdb_chains = {"ALA CYSH GLY ALA"};
    sp.nwater = 27;
    sp.box_edge = 24;
    sp.control = mctest::control_line("use_SSE (0 = slow double prec.)", "1");
    build_system(m, sp);
    state *s = m.s;
    ASSERT_EQ(s->use_SSE, 1);
    ASSERT_LT(s->nforce_atoms, s->natoms) << "water atoms unnumbered on the packed path";
    init_constants_sse(s);
    s->max_steps = 30;
    init_minimize(s);
    const double E_packed = s->Epot;
    EXPECT_EQ(s->nforce_atoms, s->natoms);
    double E_double;
    forces_at(s, &E_double);
    EXPECT_NEAR(E_packed, E_double, 1e-5 * std::fabs(E_double));
    minimize_steepest_descent(s, 0.0);
    EXPECT_LT(s->Epot, E_double - 20.0);
    EXPECT_EQ(rigid_waters(s), 27);
    EXPECT_EQ(test_nblist(s), 0);
}

// Two waters stacked face to face: the oxygens push each other out of their molecular planes,
// and the first step moves them farther than an analytic rigid placement can follow. The waters
// must stay rigid and finite all the same.
TEST(Minimize, WatersStayRigidWhenAStepOutrunsTheRigidPlacement) {
    for (double dz : {2.0, 2.6, 3.2}) {
        SCOPED_TRACE("O-O start distance " + std::to_string(dz));
        log_capture log;
        minimize_system m;
        mctest::layout sp;
        sp.nwater = 2;
        build_system(m, sp);
        state *s = m.s;
        atom *A = s->mol[0].atoms, *B = s->mol[1].atoms;
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++)
                B[i].x[k] = B[i].x_old[k] = A[i].x[k] + (k == 2 ? dz : 0.0);
        s->max_steps = 40;
        init_minimize(s);
        const double E_start = s->Epot;
        minimize_steepest_descent(s, 0.0);
        EXPECT_LT(s->Epot, E_start);
        EXPECT_EQ(rigid_waters(s), 2);
    }
}

// A system without forces (one water alone) is at a stationary point: nothing moves and the run
// ends as done after its first iteration, with no position turned into NaN.
TEST(Minimize, VanishingForcesEndAsDoneWithoutMoving) {
    log_capture log;
    minimize_system m;
    mctest::layout sp;
    sp.nwater = 1;
    build_system(m, sp);
    state *s = m.s;
    s->max_steps = 100;
    init_minimize(s);
    const std::vector<double> x0 = positions(s);
    minimize_steepest_descent(s, 1.0);
    const std::vector<double> x = positions(s);
    for (size_t i = 0; i < x.size(); i++)
        EXPECT_NEAR(x[i], x0[i], 1e-12); // SETTLE of an unmoved water, to round-off
    EXPECT_EQ(s->step, 1);
    EXPECT_NE(log.text().find("minimizer: done after 1 iterations. Epot = 0.000000 kcal/mol\n"),
              std::string::npos)
        << log.text();
}

// The mode's set-up flags, log and tables, and the outputs of the iterations.
TEST(Minimize, ModeWritesItsFiles) {
    log_capture log;
    minimize_system m;
    make_peptide(m, "GLY ALA GLY", 0.2);
    state *s = m.s;
    s->max_steps = 8;
    s->minimize_tol = 0.0;
    s->freq_E_out = 2;
    s->freq_pdb_out = 4;
    s->freq_xyz_out = 1;
    minimize(s);
    EXPECT_EQ(s->minimizing, 1);
    EXPECT_EQ(s->time_stepping, 1);
    EXPECT_EQ(s->freq_output_variables, 2);
    EXPECT_EQ(s->Ekin, 0.0);
    const std::string dir = m.y->dir + "/";
    const std::string text = log.text();
    EXPECT_NE(text.find("--> Entering init_minimize at \n"), std::string::npos);
    // Worded for what runs: no time step, no dynamics.
    EXPECT_NE(text.find("Initialize minimization\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("dt ="), std::string::npos) << text;
    EXPECT_EQ(text.find("MD"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(dir + "out_state_summary.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir + "structure_initial.pdb"));
    EXPECT_FALSE(std::filesystem::exists(dir + "output.dat"));
    if (s->file_E) fflush(s->file_E);
    if (s->file_movie_pdb) fflush(s->file_movie_pdb);
    const std::string E = testsupport::read_file(dir + "E.dat");
    const std::string movie = testsupport::read_file(dir + "movie.pdb");
    int frames = 0;
    for (size_t p = movie.find("MODEL"); p != std::string::npos; p = movie.find("MODEL", p + 1))
        frames++;
    // the step limit ends the run after the outputs of its last step: E lines at 2, 4, 6 and 8
    // after the title and the start line (the final output adds no second line for step 8);
    // movie frames at 4 and 8; trajectory frames 1..8 after the start frame
    EXPECT_EQ(count_lines(E), 2 + 4);
    EXPECT_EQ(frames, 1 + 2); // the start frame 0, then frames 1 and 2
    EXPECT_NE(movie.find("MODEL     2\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(dir + "movie.xyz"), 36u + 9u * xyz_frame_bytes(s->natoms));
    EXPECT_TRUE(std::filesystem::exists(dir + "last.xyz"));
    EXPECT_TRUE(std::filesystem::exists(dir + "structure_last.pdb"));
    EXPECT_EQ(s->step, 8);
}

// However the minimiser ends, the final report gives Epot, the iterations, the largest force
// (with its atom) and the RMS force sqrt(sum |f|^2 / atoms) of the final positions; the final
// structure and, where "freq_E_out" writes them, the E.dat row of the final step and "last.xyz"
// hold the final positions, not those of an earlier output step.
TEST(Minimize, FinalReportAndStructureAreThoseOfTheLastPositions) {
    struct row {
        const char *name;
        double tol;
        int64_t freq_E_out, max_steps;
        const char *ending;
    };
    const row rows[] = {
        {"done, between output steps", 0.5, 7, 100000, "minimizer: done after"},
        {"step limit on an output step", 0.0, 5, 15, "minimizer: not below tolerance"},
        {"step limit between output steps", 0.0, 4, 15, "minimizer: not below tolerance"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log_capture log;
        minimize_system m;
        make_peptide(m, "ALA CYSH GLY ALA", 0.25);
        state *s = m.s;
        s->freq_E_out = r.freq_E_out;
        s->max_steps = 0;
        init_minimize(s);
        s->max_steps = r.max_steps;
        const size_t before = log.text().size();
        minimize_steepest_descent(s, r.tol);
        const std::string out = log.text().substr(before);
        ASSERT_NE(out.find(r.ending), std::string::npos) << out;
        const std::vector<double> x = positions(s);
        double Epot;
        const std::vector<double> f = forces_at(s, &Epot);
        double fmax = 0.0, sum2 = 0.0;
        int worst = 0;
        for (int i = 0; i < s->natoms; i++) {
            const double f2 =
                f[3 * i] * f[3 * i] + f[3 * i + 1] * f[3 * i + 1] + f[3 * i + 2] * f[3 * i + 2];
            sum2 += f2;
            if (f2 > fmax * fmax) {
                fmax = std::sqrt(f2);
                worst = s->atoms[i].number;
            }
        }
        // The structure of the last step, uphill or not.
        const double kept = remark_step(m.y->dir + "/structure_last.pdb");
        EXPECT_EQ(kept, (double)s->step);
        char expected[300];
        snprintf(expected, sizeof expected,
                 "minimizer: final Epot = %f kcal/mol after %.0f iterations (structure of step "
                 "%.0f), largest force %.4f kcal/mol/A (atom %d), RMS force %.4f kcal/mol/A\n",
                 Epot, (double)s->step, kept, fmax, worst, std::sqrt(sum2 / s->natoms));
        EXPECT_NE(out.find(expected), std::string::npos) << out << expected;
        if (r.ending[11] == 'd') {
            EXPECT_LT(s->step, r.max_steps);
        } else {
            EXPECT_EQ(s->step, r.max_steps);
        }
        EXPECT_EQ(s->step % r.freq_E_out == 0, r.freq_E_out == 5) << "step " << s->step;

        // The final structure holds the final positions (to the PDB's three decimals).
        const std::vector<std::string> pdb =
            testsupport::lines_of(testsupport::read_file(m.y->dir + "/structure_last.pdb"));
        int atoms = 0;
        for (const std::string &l : pdb) {
            if (l.rfind("ATOM", 0) != 0 && l.rfind("HETATM", 0) != 0) continue;
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(std::stod(l.substr(30 + 8 * k, 8)), x[3 * atoms + k], 6e-4) << l;
            atoms++;
        }
        EXPECT_EQ(atoms, s->natoms);
        // E.dat ends with one row of the final step, holding the final Epot.
        fflush(s->file_E);
        const std::vector<std::string> E =
            testsupport::lines_of(testsupport::read_file(m.y->dir + "/E.dat"));
        ASSERT_GE(E.size(), 3u);
        double step = -1, t, Etot, Ekin, Ep;
        ASSERT_EQ(sscanf(E.back().c_str(), "%lf %lf %lf %lf %lf", &step, &t, &Etot, &Ekin, &Ep), 5);
        EXPECT_EQ(step, (double)s->step);
        EXPECT_NEAR(Ep, Epot, 1e-3);
        double prev = -1;
        sscanf(E[E.size() - 2].c_str(), "%lf", &prev);
        EXPECT_LT(prev, step);
        EXPECT_TRUE(std::filesystem::exists(m.y->dir + "/last.xyz"));
    }
}

// The forces that move a water: on its three atoms the motion of the rigid body that their
// forces drive, as least squares fit. They keep the water's net force and its torque about the
// centroid, form a rigid motion (no relative velocity along any atom pair), and leave the forces
// of the other atoms alone. A step of length lambda along them keeps every water rigid and
// moves it, to first order, by lambda times its normalised descent forces; the peptide's atoms
// move exactly so.
TEST(Minimize, WatersMoveAsRigidBodiesDrivenByTheirForceAndTorque) {
    log_capture log;
    minimize_system m;
    make_solvated(m);
    state *s = m.s;
    s->max_steps = 0;
    init_minimize(s);
    double Epot;
    const std::vector<double> f = forces_at(s, &Epot);
    const std::vector<double> d = descent_forces(s);
    ASSERT_EQ(d.size(), f.size());
    for (int i = 0; i < s->natoms; i++)
        if (s->atoms[i].mol->type != TIP3P) {
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(d[3 * i + k], f[3 * i + k]) << "atom " << i;
        }
    double cancelled = 0.0;
    for (int w = 0; w < s->num_mol_tip3p; w++) {
        SCOPED_TRACE("water " + std::to_string(w));
        const atom *a = s->mol_tip3p[w]->atoms;
        const int first = static_cast<int>(a - s->atoms);
        double c[3] = {0, 0, 0}, F[3] = {0, 0, 0}, D[3] = {0, 0, 0}, tF[3] = {0, 0, 0},
               tD[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++)
                c[k] += a[i].x[k] / 3.0;
        double scale = 0.0;
        for (int i = 0; i < 3; i++) {
            const double *fi = &f[3 * (first + i)], *di = &d[3 * (first + i)];
            double r[3], x[3];
            for (int k = 0; k < 3; k++) {
                r[k] = a[i].x[k] - c[k];
                F[k] += fi[k];
                D[k] += di[k];
                scale = std::max(scale, std::fabs(fi[k]));
            }
            x[0] = r[1] * fi[2] - r[2] * fi[1];
            x[1] = r[2] * fi[0] - r[0] * fi[2];
            x[2] = r[0] * fi[1] - r[1] * fi[0];
            for (int k = 0; k < 3; k++)
                tF[k] += x[k];
            x[0] = r[1] * di[2] - r[2] * di[1];
            x[1] = r[2] * di[0] - r[0] * di[2];
            x[2] = r[0] * di[1] - r[1] * di[0];
            for (int k = 0; k < 3; k++)
                tD[k] += x[k];
            for (int k = 0; k < 3; k++)
                cancelled = std::max(cancelled, std::fabs(fi[k] - di[k]));
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(D[k], F[k], 1e-9 * scale);
            EXPECT_NEAR(tD[k], tF[k], 1e-9 * scale);
        }
        for (int i = 0; i < 3; i++)
            for (int j = i + 1; j < 3; j++) {
                double rel = 0.0;
                for (int k = 0; k < 3; k++)
                    rel +=
                        (a[i].x[k] - a[j].x[k]) * (d[3 * (first + i) + k] - d[3 * (first + j) + k]);
                EXPECT_NEAR(rel, 0.0, 1e-9 * scale) << "atoms " << i << " " << j;
            }
    }
    // The forces along the bonds, which the rigid waters cancel, are not small in this system.
    EXPECT_GT(cancelled, 1.0);

    const std::vector<double> x0 = positions(s);
    const double lambda = 0.02;
    steepest_descent_move(s, lambda, d);
    EXPECT_EQ(rigid_waters(s), 27);
    const std::vector<double> x1 = positions(s);
    const double G = norm(d);
    for (size_t i = 0; i < x1.size(); i++) {
        const bool water = s->atoms[i / 3].mol->type == TIP3P;
        EXPECT_NEAR(x1[i] - x0[i], lambda * d[i] / G, water ? 1e-3 * lambda : 1e-12)
            << "coordinate " << i;
    }
}

// Minimisation of two boxes of rigid TIP3P water through the program, the box of the MD example
// (512 waters equilibrated at 300 K) and a box that gmx solvate filled (510 waters; made by
// tests/md/gmx/make_water_minimum_reference.sh), with the example's model (9 A cut-off, 0.5 A
// feathering, double precision): Epot never rises from one E.dat row to the next (50 steps
// apart: a single step may go uphill and stays), the run ends because the largest force on the
// rigid waters is below "minimize_fmax" = 0.1 kcal/mol/A, and Epot per water ends below the
// bound. This run reaches -12.235 and -11.991 kcal/mol per water (in 2901 and 2944 steps);
// converged to the end (tests/md/gmx/water_minimum_ref.txt) the boxes reach -12.31 and -12.04
// kcal/mol per water. GROMACS's own steepest descent of the example box (plain cut-off) ends at
// -13.40 by its energy function, a structure that zelko's scores at -10.60 (its waters made
// whole: GROMACS writes some of them split across the box faces) and minimises to -12.27.
TEST(MinimizeWaterBoxSlow, WaterBoxesDescendToTheForceLimit) {
    struct row {
        const char *name, *file;
        int waters;
        double bound;
    };
    const row rows[] = {
        {"example box", "examples/tip3p_water_md/water512_eq.pdb", 512, -12.15},
        {"gmx solvate box", "tests/md/gmx/water510_solvate.pdb", 510, -11.85},
    };
    const std::string src = std::string(ZELKO_SOURCE_DIR) + "/";
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dir = testsupport::make_temp_dir();
        testsupport::write_file(dir + "/zelko_input.txt",
                                testsupport::control_file({{"mode", "minimize"},
                                                           {"input type [PDB,zmx]", "PDB"},
                                                           {"input file", "box.pdb"},
                                                           {"max_steps", "20000"},
                                                           {"use_SSE (0 = slow double prec.)", "0"},
                                                           {"use_pbc", "1"},
                                                           {"use_cutoff", "1"},
                                                           {"cutoff [A]", "9"},
                                                           {"cutoff_skin_depth [A]", "2"},
                                                           {"use_feather", "1"},
                                                           {"cutoff_feather_depth [A]", "0.5"},
                                                           {"minimize_tol [kcal/mol]", "0"},
                                                           {"minimize_fmax [kcal/mol/A]", "0.1"},
                                                           {"freq_E_out", "50"},
                                                           {"freq_pdb_out", "0"},
                                                           {"freq_xyz_out", "0"},
                                                           {"print_speed", "0"}}));
        testsupport::write_file(dir + "/box.pdb", testsupport::read_file(src + r.file));
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f, testsupport::read_file(src + "data/" + f));
        ASSERT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
            << testsupport::read_file(dir + "/log.txt");
        const std::string log = testsupport::read_file(dir + "/log.txt");
        EXPECT_NE(log.find("the largest force is below \"minimize_fmax\" = 0.1 kcal/mol/A"),
                  std::string::npos)
            << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        const size_t at = log.find("minimizer: final Epot = ");
        ASSERT_NE(at, std::string::npos);
        const double Epot = std::stod(log.substr(at + 24));
        EXPECT_LT(Epot / r.waters, r.bound);
        const std::vector<std::string> E =
            testsupport::lines_of(testsupport::read_file(dir + "/E.dat"));
        ASSERT_GT(E.size(), 3u);
        double previous = 1e300;
        for (size_t i = 1; i < E.size(); i++) {
            double step, t, Etot, Ekin, Ep;
            ASSERT_EQ(sscanf(E[i].c_str(), "%lf %lf %lf %lf %lf", &step, &t, &Etot, &Ekin, &Ep), 5);
            EXPECT_LE(Ep, previous) << E[i];
            previous = Ep;
        }
        std::filesystem::remove_all(dir);
    }
}

// An unknown minimiser is refused with status 1 (that nothing is written first is seen through
// the program below).
TEST(MinimizeDeathTest, UnknownMinimiserIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    minimize_system m;
    make_peptide(m, "GLY ALA GLY", 0.0);
    snprintf(m.s->minimize_mode, sizeof m.s->minimize_mode, "%s", "conjugate_gradients");
    EXPECT_EXIT(
        {
            logfile = stderr;
            minimize(m.s);
        },
        ::testing::ExitedWithCode(1), "Error in minimize: unknown minimizer conjugate_gradients");
}

TEST(MinimizeDeathTest, NegativeForceLimitIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    minimize_system m;
    make_peptide(m, "GLY ALA GLY", 0.0);
    m.s->minimize_fmax = -1.0;
    EXPECT_EXIT(
        {
            logfile = stderr;
            minimize(m.s);
        },
        ::testing::ExitedWithCode(1),
        "\"minimize_fmax\" must be 0 \\(no force criterion\\) or "
        "positive, not -1");
}

TEST(MinimizeDeathTest, RefusesDriversThisBuildLacks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char *name;
        int use_gbsa, use_SSE;
        const char *message;
    };
    const row rows[] = {
        {"generalized Born with water", 1, 0, "use_gbsa = 1\\) and TIP3P water"},
        {"generalized Born with water and packed forces", 1, 1, "use_gbsa = 1\\) and TIP3P water"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        minimize_system m;
        if (r.use_gbsa == 1)
            make_solvated(m);
        else
            make_peptide(m, "GLY ALA GLY", 0.0);
        m.s->use_gbsa = r.use_gbsa;
        m.s->use_SSE = r.use_SSE;
        EXPECT_EXIT(
            {
                logfile = stderr;
                init_minimize(m.s);
            },
            ::testing::ExitedWithCode(1), r.message);
    }
}

// The mode through the program: a capped peptide from the shipped data, with the tolerance
// met (status 0, no run summary) and with an unknown minimiser (status 1, nothing written but
// the log).
TEST(Minimize, ProgramRunsTheMode) {
    const std::string data = std::string(ZELKO_SOURCE_DIR) + "/data/";
    for (const char *mode : {"steepest_descent", "newton"}) {
        SCOPED_TRACE(mode);
        const std::string control =
            testsupport::control_file({{"mode", "minimize"},
                                       {"input type [PDB,zmx]", "seq"},
                                       {"input file", "pep.seq"},
                                       {"max_steps", "2000"},
                                       {"use_SSE (0 = slow double prec.)", "0"},
                                       {"use_cutoff", "0"},
                                       {"freq_E_out", "10"},
                                       {"freq_pdb_out", "0"},
                                       {"freq_xyz_out", "0"},
                                       {"print_speed", "1"},
                                       {"minimize_mode", mode},
                                       {"minimize_tol                 [kcal/mol]", "0.01"}});
        const std::string dir = testsupport::make_temp_dir();
        testsupport::write_file(dir + "/zelko_input.txt", control);
        testsupport::write_file(dir + "/pep.seq", "ACE ALA GLY SER AME\n");
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f, testsupport::read_file(data + f));
        const bool known = mode[0] == 's';
        ASSERT_EQ(known ? 0 : 1, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
            << testsupport::read_file(dir + "/log.txt");
        const std::string log = testsupport::read_file(dir + "/log.txt");
        EXPECT_EQ(known, std::filesystem::exists(dir + "/out_state_summary.dat"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/output.dat"));
        if (known) {
            EXPECT_NE(log.find("minimizer: done after"), std::string::npos) << log;
            EXPECT_TRUE(std::filesystem::exists(dir + "/last.xyz"));
            EXPECT_TRUE(std::filesystem::exists(dir + "/structure_last.pdb"));
            // Why it stopped and the final forces, on standard output as in the log.
            const std::string out = testsupport::read_file(dir + "/stdout.txt");
            EXPECT_NE(out.find("Epot = "), std::string::npos);
            for (const std::string &text : {out, log}) {
                EXPECT_NE(text.find("minimizer: stopped after "), std::string::npos) << text;
                EXPECT_NE(text.find("less than \"minimize_tol\" = 0.01 kcal/mol"),
                          std::string::npos)
                    << text;
                EXPECT_NE(text.find("minimizer: final Epot = "), std::string::npos) << text;
                EXPECT_NE(text.find("RMS force"), std::string::npos) << text;
            }
            // On a line of its own after the progress line.
            EXPECT_NE(out.find("\nminimizer: stopped after "), std::string::npos) << out;
        } else {
            EXPECT_NE(log.find("Error in minimize: unknown minimizer newton"), std::string::npos)
                << log;
            EXPECT_FALSE(std::filesystem::exists(dir + "/E.dat"));
            EXPECT_FALSE(std::filesystem::exists(dir + "/structure_last.pdb"));
        }
        std::filesystem::remove_all(dir);
    }
}

} // namespace
