// The shipped example examples/peptide_mc: a capped ten-residue peptide in vacuum run to its
// "max_steps" with the shipped data files, once inside this process (to compare the running
// energy total with a full recompute at the end) and once as the program itself, which must
// follow the very same trajectory.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "control/checks.h"
#include "energy/energy.h"
#include "mc/mc.h"
#include "mc/mc_system.h"

namespace {

// The trailing slash lets the example's file names be appended directly.
const std::string EXAMPLE = mctest::source_path("examples/peptide_mc/");

std::string read(const std::string &path) {
    return testsupport::read_file(path);
}

// Splits at newlines; a last line without a newline still counts. The table length checks rely on
// this count.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Both data files must be non-empty, since read gives an empty string for a missing file;
// otherwise the tests skip instead of failing.
bool has_data_files() {
    return !read(mctest::source_path("data/oplsaa_forcefield.dat")).empty() &&
           !read(mctest::source_path("data/zelko_protein_database.dat")).empty();
}

// Runs the example in this process; returns its working directory.
struct InProcessRun {
    // Keeps the built system alive, and with it the state and the output files in its working
    // directory.
    std::unique_ptr<mctest::mc_system> y;
    double Etotal_running = 0, Etotal_recomputed = 0;
    // Bond, angle, dihedral, Coulomb and van der Waals, in that order, before and after the
    // recompute.
    double terms_running[5] = {}, terms_recomputed[5] = {};
};

// Builds the example from its control text, sequence and data files. It opens the error file and
// starts the run clock before monte_carlo, as the program does, then takes the running totals at
// the last step.
InProcessRun run_in_process() {
    InProcessRun r;
    mctest::layout sp;
    sp.control_text = read(EXAMPLE + "zelko_input.txt");
    sp.sequence = read(EXAMPLE + "sequence.txt");
    sp.db = "data/zelko_protein_database.dat";
    sp.ff = "data/oplsaa_forcefield.dat";
    r.y = mctest::build(sp);
    state *s = r.y->s;
    print_err_init("errors_E.dat", s);
    s->time_run_start = run_clock::now();
    monte_carlo(s);
    r.Etotal_running = s->Etotal;
    const double running[5] = {s->Ebond, s->Eangle, s->Edihedral, s->Ecoul, s->Evdw};
    std::copy(running, running + 5, r.terms_running);
    // calc_all_energies overwrites the state's energy fields, so the running values had to be
    // copied first.
    calc_all_energies(s);
    r.Etotal_recomputed = s->Etotal;
    const double full[5] = {s->Ebond, s->Eangle, s->Edihedral, s->Ecoul, s->Evdw};
    std::copy(full, full + 5, r.terms_recomputed);
    return r;
}

TEST(PeptideExample, RunsToMaxStepsWithItsTablesAndKeepsTheRunningTotal) {
    if (!has_data_files()) GTEST_SKIP() << "data files not present";
    InProcessRun r = run_in_process();
    state *s = r.y->s;
    ASSERT_EQ(s->max_steps, s->step);
    EXPECT_NEAR(r.Etotal_recomputed, r.Etotal_running, 1e-6);
    for (int k = 0; k < 5; k++)
        EXPECT_NEAR(r.terms_recomputed[k], r.terms_running[k], 1e-6) << k;

    const std::string dir = r.y->dir + "/";
    // Flushes every open stream so the tables read below are complete.
    fflush(nullptr);
    // Title, the initial state and one line per "freq_E_out" steps.
    EXPECT_EQ(2 + s->max_steps / s->freq_E_out, (int64_t)lines(read(dir + "E.dat")).size());
    EXPECT_EQ(1 + s->max_steps / s->freq_dE_out, (int64_t)lines(read(dir + "dE.dat")).size());
    EXPECT_EQ(2u, lines(read(dir + "av.dat")).size());
    EXPECT_GE(lines(read(dir + "av_vs_step.dat")).size(), 2u);

    const std::string out = read(dir + "output.dat");
    for (const char *label :
         {" Chain start  moves:", " Chain side   moves:", " Chain end    moves:",
          " Chain window moves:", " Rigid body   moves:", " Solvent      moves:           none",
          "       All MC moves:"})
        EXPECT_NE(std::string::npos, out.find(label)) << label << "\n" << out;
    char all[80];
    // The "All MC moves" line ends with the number of tries, which equals max_steps.
    snprintf(all, sizeof all, " /  %12.0f", (double)s->max_steps);
    EXPECT_NE(std::string::npos, out.find(all)) << out;
    // Every move kind of the example was tried.
    EXPECT_EQ(std::string::npos, out.find("moves:           none\n Chain")) << out;
}

TEST(PeptideExample, TheProgramFollowsTheSameTrajectory) {
    if (!has_data_files()) GTEST_SKIP() << "data files not present";
    InProcessRun r = run_in_process();
    // The program runs in a fresh directory with copies of the inputs and data files. Its tables
    // must match the in-process ones byte for byte, so both runs must draw the same random
    // sequence.
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f : {"zelko_input.txt", "sequence.txt"})
        testsupport::write_file(dir + "/" + f, read(EXAMPLE + f));
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(dir + "/" + f, read(mctest::source_path(std::string("data/") + f)));
    // On failure, the program's stdout and log are printed.
    ASSERT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
        << read(dir + "/stdout.txt") << read(dir + "/log.txt");
    fflush(nullptr);
    for (const char *table : {"E.dat", "dE.dat", "av_vs_step.dat"})
        EXPECT_EQ(read(r.y->dir + "/" + table), read(dir + "/" + table)) << table;
}

} // namespace
