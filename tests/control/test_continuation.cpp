// Runs of the program continued from a restart file: the outputs they continue are checked
// before any is cut (a damaged or foreign one is refused and every file stays as it was), the
// averages table is cut back to the saved step, a restart file goes on whatever structure is
// named, and the run says what it continues and which settings it does not use as written. Debug
// dumps on a full disk end the run like every other output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

using testsupport::contains;
using testsupport::control_file;
using testsupport::Outcome;
using testsupport::run_zelko;
using testsupport::Settings;
using testsupport::with;

// The shared peptide run with a seed of its own and the restart file every 20 steps.
Settings peptide_mc(int64_t steps) {
    Settings s = with(testsupport::peptide_mc(steps), "random number seed (must be < 0)", "-4711");
    return with(with(s, "T [K]", "300"), "freq_state_restart_out", "20");
}

std::string run_dir(const Settings &s, const std::string &sequence = "ACE ALA GLY SER LYS AME\n") {
    return testsupport::make_run_dir(control_file(s), sequence);
}

std::string copy_of(const std::string &dir) {
    const std::string copy = testsupport::make_temp_dir();
    EXPECT_EQ(0, std::system(("cp -p '" + dir + "'/* '" + copy + "'/").c_str()));
    return copy;
}

// Every file that a continued run cuts or appends to.
const char *const CONTINUED[] = {"E.dat",     "NPT.dat",   "dE.dat", "av_vs_step.dat",
                                 "movie.pdb", "movie.xyz", "system", "system_restart"};

std::string snapshot(const std::string &dir) {
    std::string all;
    for (const char *f : CONTINUED)
        all += std::string(f) + "\n" + read_file(dir + "/" + f);
    return all;
}

void append(const std::string &path, const std::string &bytes) {
    write_file(path, read_file(path) + bytes);
}

std::string binary_junk(size_t n) {
    std::string b;
    for (size_t i = 0; i < n; i++)
        b.push_back(static_cast<char>((i * 37 + 11) % 256));
    return b;
}

// A run stopped after step 30 whose restart file holds step 20 (as after a kill between two
// restart files): a continuation cuts the rows and frames of step 30 away.
class ContinuedOutputs : public ::testing::Test {
  protected:
    static std::string base;
    static void SetUpTestSuite() {
        base = run_dir(peptide_mc(30));
        if (run_zelko(base, "new").status != 0) base.clear();
    }
    static void TearDownTestSuite() {
        if (!base.empty()) std::filesystem::remove_all(base);
    }
    void SetUp() override { ASSERT_FALSE(base.empty()) << "the first run failed"; }
};
std::string ContinuedOutputs::base;

TEST_F(ContinuedOutputs, DamagedOutputIsRefusedBeforeAnyFileIsCut) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
        const char *file, *message;
    };
    const size_t xyz_frame = 312 + 12 * 62; // the peptide has 62 atoms
    // The step line of the frame of step 30 in movie.pdb replaced by other lines.
    auto frame_30_step_line = [](const std::string &lines) {
        return [lines](const std::string &d) {
            std::string m = read_file(d + "/movie.pdb");
            const std::string step = "REMARK    MC step:  30\n";
            m.replace(m.find(step), step.size(), lines);
            write_file(d + "/movie.pdb", m);
        };
    };
    // The step of the frame of step 30 in movie.pdb written as another text.
    auto frame_30_holds = [frame_30_step_line](const std::string &text) {
        return frame_30_step_line("REMARK    MC step:  " + text + "\n");
    };
    const std::vector<Case> cases = {
        {"text after the saved row of E.dat",
         [](const std::string &d) {
             std::string e = read_file(d + "/E.dat");
             e.insert(e.find("\n          30 ") + 1, "some words, no row\n");
             write_file(d + "/E.dat", e);
         },
         "E.dat", "line 5, the last line that would be kept, is not a row"},
        {"binary bytes after the saved row of NPT.dat",
         [](const std::string &d) {
             std::string n = read_file(d + "/NPT.dat");
             n.insert(n.find("\n          30 ") + 1, binary_junk(40) + "\n");
             write_file(d + "/NPT.dat", n);
         },
         "NPT.dat", "is not a row"},
        {"a row of another step count in dE.dat",
         [](const std::string &d) {
             std::string e = read_file(d + "/dE.dat");
             e.insert(e.find("\n        30 ") + 1, "    garbage\n");
             write_file(d + "/dE.dat", e);
         },
         "dE.dat", "is not a row"},
        {"garbage under the title of av_vs_step.dat",
         [](const std::string &d) { append(d + "/av_vs_step.dat", "not averages\n"); },
         "av_vs_step.dat", "is not a row"},
        {"movie.pdb of binary data",
         [](const std::string &d) { write_file(d + "/movie.pdb", binary_junk(3000)); }, "movie.pdb",
         "is not PDB text"},
        {"binary data after the last frame of movie.pdb",
         [](const std::string &d) {
             std::string m = read_file(d + "/movie.pdb");
             m.insert(m.find("MODEL     3\n"), binary_junk(100) + "\n");
             write_file(d + "/movie.pdb", m);
         },
         "movie.pdb", "is not PDB text"},
        {"text after the last frame of movie.pdb",
         [](const std::string &d) {
             std::string m = read_file(d + "/movie.pdb");
             m.insert(m.find("MODEL     3\n"), "REMARK not a frame\n");
             write_file(d + "/movie.pdb", m);
         },
         "movie.pdb", "does not end with a whole frame"},
        // Steps no run writes, in the first frame after the saved step: no number, the saved
        // step in another form, the saved step again. Each would keep that frame from being cut.
        {"a word for the step of the frame of step 30 in movie.pdb", frame_30_holds("abc"),
         "movie.pdb",
         "the frame at line 197 holds the step \"abc\", which is no step a run writes"},
        {"the saved step in exponent form in the frame of step 30 of movie.pdb",
         frame_30_holds("2e1"), "movie.pdb",
         "the frame at line 197 holds the step \"2e1\", which is no step a run writes"},
        {"the saved step with a decimal exponent in the frame of step 30 of movie.pdb",
         frame_30_holds("2.0e1"), "movie.pdb",
         "the frame at line 197 holds the step \"2.0e1\", which is no step a run writes"},
        {"the saved step again in the frame of step 30 of movie.pdb", frame_30_holds("20"),
         "movie.pdb",
         "the frame at line 197 holds the step \"20\" of the frame before it, and a run writes "
         "each step once"},
        // A frame of step 30 without its step: the tag with nothing after it, the line cut short
        // and the line gone, each in a whole frame that a crash did not leave unfinished.
        {"no step after the tag in the frame of step 30 of movie.pdb", frame_30_holds(""),
         "movie.pdb", "the frame at line 197 holds the step \"\", which is no step a run writes"},
        {"the step line cut short in the frame of step 30 of movie.pdb",
         frame_30_step_line("REMARK    MC st\n"), "movie.pdb",
         "the frame at line 196 holds no step line \"REMARK    MC step:\", while a run writes one "
         "in every frame"},
        {"no step line in the frame of step 30 of movie.pdb", frame_30_step_line(""), "movie.pdb",
         "the frame at line 196 holds no step line \"REMARK    MC step:\", while a run writes one "
         "in every frame"},
        {"a frame of garbage in movie.xyz",
         [xyz_frame](const std::string &d) {
             std::string x = read_file(d + "/movie.xyz");
             const size_t third = 36 + 2 * xyz_frame;
             x.replace(third, xyz_frame, std::string(xyz_frame, '\xff'));
             write_file(d + "/movie.xyz", x);
         },
         "movie.xyz", "is not a frame of this run"},
        {"bytes between the kept states of system and the later ones",
         [](const std::string &d) {
             std::string st = read_file(d + "/system");
             st.insert(3 * (st.size() / 4), "junk between the states");
             write_file(d + "/system", st);
         },
         "system", "is followed by neither a further state"},
        {"a damaged step in a kept state of system",
         [](const std::string &d) {
             std::string st = read_file(d + "/system");
             const size_t state = st.size() / 4; // steps 0, 10, 20, 30
             const int64_t far = 1000000000000;
             memcpy(st.data() + state + 68, &far, 8);
             write_file(d + "/system", st);
         },
         "system", "hold the steps 1000000000000 and 20, out of order"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = copy_of(base);
        c.damage(dir);
        write_file(dir + "/zelko_input.txt", control_file(peptide_mc(40)));
        const std::string before = snapshot(dir);
        const Outcome r = run_zelko(dir, "");
        EXPECT_EQ(1, r.status) << r.err;
        const std::string message = std::string("error: ") + c.file + ": ";
        EXPECT_TRUE(contains(r.err, message) && contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.log, message) && contains(r.log, c.message)) << r.log;
        // Nothing was cut, not even the tables checked before the damaged one.
        EXPECT_TRUE(before == snapshot(dir));
        std::filesystem::remove_all(dir);
    }
}

// The same continuation of undamaged outputs cuts every file back to step 20 and gives the
// files of the uninterrupted run (a crash remnant, an unfinished last row, is dropped).
TEST_F(ContinuedOutputs, UndamagedOutputsAreCutToTheSavedStepAndContinued) {
    const std::string whole = copy_of(base);
    write_file(whole + "/zelko_input.txt", control_file(peptide_mc(40)));
    ASSERT_EQ(0, run_zelko(whole, "new").status);
    const std::string dir = copy_of(base);
    append(dir + "/E.dat", "          40     -12.3");
    write_file(dir + "/zelko_input.txt", control_file(peptide_mc(40)));
    const Outcome r = run_zelko(dir, "");
    ASSERT_EQ(0, r.status) << r.err;
    for (const char *f : {"E.dat", "NPT.dat", "dE.dat", "movie.pdb", "movie.xyz", "system"})
        EXPECT_TRUE(read_file(whole + "/" + f) == read_file(dir + "/" + f)) << f;
    std::filesystem::remove_all(whole);
    std::filesystem::remove_all(dir);
}

// "av_vs_step.dat" gets rows only after 100 averaging intervals (600 steps here) and then at
// growing block boundaries: a run stopped after its restart file leaves rows beyond the saved
// step, which the continuation writes again.
TEST(ContinuedAverages, AveragesTableIsCutBackToTheSavedStep) {
    Settings s = peptide_mc(9000);
    for (const auto &[label, value] : {std::pair<const char *, const char *>{"freq_E_out", "500"},
                                       {"freq_dE_out", "0"},
                                       {"freq_pdb_out", "0"},
                                       {"freq_xyz_out", "0"},
                                       {"freq_state_out", "0"},
                                       {"freq_state_restart_out", "7000"},
                                       {"freq_check", "0"}})
        s = with(s, label, value);
    const std::string whole = run_dir(s);
    ASSERT_EQ(0, run_zelko(whole, "new").status) << read_file(whole + "/stderr.txt");
    const std::vector<std::string> rows =
        testsupport::lines_of(read_file(whole + "/av_vs_step.dat"));
    // Rows on both sides of the restart file's step 7000.
    bool before = false, after = false;
    for (size_t i = 1; i < rows.size(); i++) {
        const double step = testsupport::numbers(rows[i]).at(0);
        before = before || step <= 7000;
        after = after || step > 7000;
    }
    ASSERT_TRUE(before && after) << read_file(whole + "/av_vs_step.dat");

    // The same run stopped after step 8500 (its restart file holds step 7000), then continued.
    const std::string dir = run_dir(with(s, "max_steps", "8500"));
    ASSERT_EQ(0, run_zelko(dir, "new").status);
    write_file(dir + "/zelko_input.txt", control_file(s));
    ASSERT_EQ(0, run_zelko(dir, "").status) << read_file(dir + "/stderr.txt");
    EXPECT_EQ(read_file(whole + "/av_vs_step.dat"), read_file(dir + "/av_vs_step.dat"));
    EXPECT_EQ(read_file(whole + "/E.dat"), read_file(dir + "/E.dat"));
    std::filesystem::remove_all(whole);
    std::filesystem::remove_all(dir);
}

// The run without trajectories or appended states: a directory that keeps no movie.
Settings quiet_mc(int64_t steps) {
    Settings s = peptide_mc(steps);
    for (const char *f : {"freq_pdb_out", "freq_xyz_out", "freq_state_out"})
        s = with(s, f, "0");
    return s;
}

// A restart file continues whatever structure the control file names: the state holds the
// whole system, and the structure file is not read. Only the trajectories that the continuation
// writes are compared with the state: where one shows that the state is another system's, the
// continuation is refused naming both atom counts; one that it does not write is left alone.
TEST(ContinuedSystem, RestartFileGoesOnWhateverStructureTheControlFileNames) {
    const Settings quiet = quiet_mc(20);
    const Settings shown = with(with(quiet, "freq_pdb_out", "10"), "freq_xyz_out", "10");
    const std::string other = run_dir(shown, "ACE ALA AME\n");
    ASSERT_EQ(0, run_zelko(other, "new").status);
    const std::string restart = read_file(other + "/system_restart");

    // The six-residue run without trajectories, with the three-residue run's movie.pdb and
    // movie.xyz left in its directory: the continuation of its own restart file goes on and
    // leaves them as they are.
    const std::string dir = run_dir(quiet);
    ASSERT_EQ(0, run_zelko(dir, "new").status);
    for (const char *f : {"movie.pdb", "movie.xyz"})
        write_file(dir + "/" + f, read_file(other + "/" + f));
    write_file(dir + "/zelko_input.txt", control_file(with(quiet, "max_steps", "40")));
    const Outcome r = run_zelko(dir, "");
    EXPECT_EQ(0, r.status) << r.err;
    for (const char *f : {"movie.pdb", "movie.xyz"})
        EXPECT_TRUE(read_file(other + "/" + f) == read_file(dir + "/" + f)) << f;
    const std::vector<std::string> rows = testsupport::lines_of(read_file(dir + "/E.dat"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(40, testsupport::numbers(rows.back()).at(0));
    std::filesystem::remove_all(dir);

    // The three-residue state with the six-residue run's movie.pdb, which the continuation
    // writes: refused before anything is written.
    const std::string written = run_dir(with(quiet, "freq_pdb_out", "10"));
    ASSERT_EQ(0, run_zelko(written, "new").status);
    write_file(written + "/system_restart", restart);
    write_file(written + "/zelko_input.txt",
               control_file(with(with(quiet, "freq_pdb_out", "10"), "max_steps", "40")));
    const std::string before = snapshot(written);
    const Outcome refused = run_zelko(written, "");
    EXPECT_EQ(1, refused.status);
    EXPECT_TRUE(contains(refused.err, "movie.pdb does not belong to this system")) << refused.err;
    EXPECT_TRUE(before == snapshot(written));
    std::filesystem::remove_all(written);

    // Its own restart file under another structure name goes on.
    ASSERT_EQ(0, run_zelko(other, "new").status);
    write_file(other + "/renamed.seq", "ACE ALA AME\n");
    write_file(other + "/zelko_input.txt",
               control_file(with(with(shown, "max_steps", "40"), "input file", "renamed.seq")));
    const Outcome ok = run_zelko(other, "");
    EXPECT_EQ(0, ok.status) << ok.err;
    EXPECT_TRUE(contains(ok.out, "  input file                               renamed.seq"))
        << ok.out;
    std::filesystem::remove_all(other);
}

// The text of one column of the table's row of a step (columns from 0, the step's own first).
std::string row_field(const std::string &table, double step, size_t column) {
    for (const std::string &l : testsupport::lines_of(table)) {
        const std::vector<double> v = testsupport::numbers(l);
        if (v.empty() || v[0] != step) continue;
        std::istringstream in(l);
        std::string w;
        for (size_t k = 0; k <= column && in >> w; k++) {
        }
        return w;
    }
    return "";
}

// The text of a periodic box of n rigid waters; empty when it cannot be made.
std::string water_box(int n) {
    const std::string dir = testsupport::make_temp_dir();
    const std::string box =
        testsupport::write_water_box(dir, n, 3) ? read_file(dir + "/box.pdb") : "";
    std::filesystem::remove_all(dir);
    return box;
}

// A continuation refused by the energy check of the row of step 20: the message names the column
// with E.dat's value and the state's, on standard error and in the log, and no file changes.
void expect_refused_by_energy(const std::string &dir, const std::string &title,
                              const std::string &printed, const std::string &stored) {
    const std::string message = "error: E.dat holds " + title + " = " + printed +
                                " in its row of step 20, but the state file system_restart, "
                                "saved at that step, holds " +
                                title + " = " + stored + ": the state is not one of the run";
    const std::string before = snapshot(dir);
    const Outcome refused = run_zelko(dir, "");
    EXPECT_EQ(1, refused.status);
    EXPECT_TRUE(contains(refused.err, message)) << message << "\n" << refused.err;
    EXPECT_TRUE(contains(refused.log, message));
    EXPECT_TRUE(before == snapshot(dir));
}

// A restart file of another system saved at the same step as the run's own, dropped into a
// directory that keeps no movie: the row of E.dat at that step was written from the energies of
// the run's own state, and the other state's differ, so the continuation is refused naming both
// values before anything is written. The run's own restart file goes on in every kind of run.
TEST(ContinuedSystem, StateOfAnotherSystemSavedAtTheSameStepIsRefusedByItsEnergies) {
    Settings md = with(with(quiet_mc(20), "mode", "MD simulation"), "MD timestep [fs]", "2");
    md = with(with(md, "  use rattle for H bonds", "1"), "  generate_velocities", "1");
    Settings npt = with(with(quiet_mc(20), "input type [PDB,zmx]", "PDB"), "input file", "box.pdb");
    for (const auto &[label, value] : {std::pair<const char *, const char *>{"use_pbc", "1"},
                                       {"use_NPT", "1"},
                                       {"use_cutoff", "1"},
                                       {"cutoff [A]", "4"},
                                       {"  cutoff_skin_depth [A]", "1"},
                                       {"  use_grid", "0"}})
        npt = with(npt, label, value);
    Settings npt_md = with(with(npt, "mode", "MD simulation"), "MD timestep [fs]", "1");
    npt_md = with(with(with(npt_md, "barostat", "1"), "freq_vol_move", "5"), "freq_check", "0");
    const std::string peptide = "ACE ALA GLY SER LYS AME\n", small = "ACE ALA AME\n";
    const std::string box = water_box(125), small_box = water_box(64);
    ASSERT_FALSE(box.empty() || small_box.empty());
    struct Case {
        const char *name;
        Settings settings;
        std::string structure, other; // the run's own and the other system
        const char *file;
        size_t column; // of "E" (Etotal) in the rows: after the step, and the time in dynamics
    };
    const Case cases[] = {
        {"Monte Carlo", quiet_mc(20), peptide, small, "pep.seq", 1},
        {"packed Monte Carlo with generalized Born",
         with(with(quiet_mc(20), "use_SSE (0 = slow double prec.)", "1"), "use_gbsa", "1"), peptide,
         small, "pep.seq", 1},
        {"Monte Carlo of water at constant pressure", npt, box, small_box, "box.pdb", 1},
        {"dynamics", md, peptide, small, "pep.seq", 2},
        {"packed dynamics", with(md, "use_SSE (0 = slow double prec.)", "1"), peptide, small,
         "pep.seq", 2},
        {"dynamics of water at constant pressure", npt_md, box, small_box, "box.pdb", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other =
            testsupport::make_run_dir(control_file(c.settings), c.other, c.file);
        ASSERT_EQ(0, run_zelko(other, "new").status) << read_file(other + "/log.txt");
        const std::string dir =
            testsupport::make_run_dir(control_file(c.settings), c.structure, c.file);
        ASSERT_EQ(0, run_zelko(dir, "new").status) << read_file(dir + "/log.txt");
        const Settings longer = with(c.settings, "max_steps", "40");

        const std::string own = copy_of(dir);
        write_file(own + "/zelko_input.txt", control_file(longer));
        const Outcome r = run_zelko(own, "");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("40", row_field(read_file(own + "/E.dat"), 40, 0));

        write_file(dir + "/system_restart", read_file(other + "/system_restart"));
        write_file(dir + "/zelko_input.txt", control_file(longer));
        const std::string mine = row_field(read_file(dir + "/E.dat"), 20, c.column);
        const std::string theirs = row_field(read_file(other + "/E.dat"), 20, c.column);
        ASSERT_FALSE(mine.empty() || theirs.empty() || mine == theirs) << mine << " " << theirs;
        expect_refused_by_energy(dir, "E", mine, theirs);
        for (const std::string &d : {other, dir, own})
            std::filesystem::remove_all(d);
    }
}

// The run's own restart file with one stored energy changed by 1 kcal/mol (the energies section
// follows the 68-byte header and the 88 bytes of run values, 8 bytes an energy in the order of
// docs/files.md): the state now differs from the row of E.dat at its step in that energy alone,
// and the continuation is refused naming it with both values. One case for each stored energy
// that E.dat prints: dynamics with generalized Born prints Ekin, Epot, Egb and Esasa, Monte
// Carlo without it the terms of the explicit solvent.
TEST(ContinuedSystem, StateDifferingFromItsRowInOneStoredEnergyIsRefusedNamingIt) {
    Settings md = with(with(quiet_mc(20), "mode", "MD simulation"), "MD timestep [fs]", "2");
    md = with(with(md, "  use rattle for H bonds", "1"), "  generate_velocities", "1");
    const struct Run {
        const char *name;
        Settings settings;
        std::vector<std::pair<const char *, int>> energies; // title in E.dat, index in the state
    } runs[] = {
        {"dynamics with generalized Born",
         with(md, "use_gbsa", "1"),
         {{"E", 0},
          {"Ekin", 2},
          {"Epot", 1},
          {"Ebnd", 3},
          {"Eang", 4},
          {"Edih", 5},
          {"Ecoul", 6},
          {"Evdw", 7},
          {"E_intra", 11},
          {"E_inter(EXX)", 10},
          {"Evac", 12},
          {"Egb", 8},
          {"Esasa", 9}}},
        {"Monte Carlo",
         quiet_mc(20),
         {{"ESX_coul", 13}, {"ESX_vdw", 14}, {"ESX", 15}, {"ESS", 16}, {"Ecut", 17}}},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.name);
        const std::string dir = run_dir(run.settings);
        ASSERT_EQ(0, run_zelko(dir, "new").status) << read_file(dir + "/log.txt");
        write_file(dir + "/zelko_input.txt", control_file(with(run.settings, "max_steps", "40")));
        const std::string E = read_file(dir + "/E.dat");
        std::vector<std::string> titles;
        std::istringstream title_line(testsupport::lines_of(E).at(0));
        for (std::string w; title_line >> w;)
            titles.push_back(w);
        const std::string restart = read_file(dir + "/system_restart");
        for (const auto &[title, index] : run.energies) {
            SCOPED_TRACE(title);
            const size_t column = std::find(titles.begin(), titles.end(), title) - titles.begin();
            ASSERT_LT(column, titles.size());
            const std::string printed = row_field(E, 20, column);
            ASSERT_FALSE(printed.empty());
            std::string edited = restart;
            double value;
            const size_t at = 68 + 88 + 8 * static_cast<size_t>(index);
            memcpy(&value, edited.data() + at, 8);
            // The stored value is the one printed, to the row's four decimals.
            ASSERT_NEAR(value, std::stod(printed), 0.51e-4);
            value += 1.0;
            memcpy(edited.data() + at, &value, 8);
            const std::string case_dir = copy_of(dir);
            write_file(case_dir + "/system_restart", edited);
            char stored[64];
            snprintf(stored, sizeof stored, "%.4f", value);
            expect_refused_by_energy(case_dir, title, printed, stored);
            std::filesystem::remove_all(case_dir);
        }
        std::filesystem::remove_all(dir);
    }
}

// E_rst and E_ksum are printed in E.dat but not kept in the state, so the energy check of the
// row at the saved step passes them by: dynamics of the shipped peptide with one atom restrained
// (its restraint energy non-zero at the saved step) continues from its restart file, keeps the
// uninterrupted run's rows up to that step and appends the later ones. Those depart from the
// uninterrupted run's: the state keeps no restraints, so the continued run has none.
TEST(ContinuedSystem, RestrainedDynamicsContinuesPastTheEnergyTheStateDoesNotKeep) {
    const std::string example = std::string(ZELKO_SOURCE_DIR) + "/examples/peptide_md_gbsa/";
    const std::string structure =
        "REMARK zelko: restrain atom ALA 1 CA 10.0\n" + read_file(example + "peptide_300K.pdb");
    const Settings md = {{"mode", "MD simulation"},
                         {"input type [PDB,zmx]", "PDB"},
                         {"input file", "peptide_300K.pdb"},
                         {"random number seed (must be < 0)", "-4711"},
                         {"max_steps", "60"},
                         {"T [K]", "300"},
                         {"use_SSE (0 = slow double prec.)", "1"},
                         {"use_cutoff", "0"},
                         {"use_gbsa", "1"},
                         {"MD timestep [fs]", "2"},
                         {"  use rattle for H bonds", "1"},
                         {"  generate_velocities", "1"},
                         {"freq_E_out", "10"},
                         {"freq_pdb_out", "0"},
                         {"freq_xyz_out", "0"},
                         {"freq_state_out", "0"},
                         {"freq_state_restart_out", "20"},
                         {"freq_check", "0"},
                         {"print_speed", "0"}};
    const std::string whole =
        testsupport::make_run_dir(control_file(md), structure, "peptide_300K.pdb");
    ASSERT_EQ(0, run_zelko(whole, "new").status) << read_file(whole + "/log.txt");
    const std::string E = read_file(whole + "/E.dat");
    const std::vector<std::string> rows = testsupport::lines_of(E);
    ASSERT_EQ(size_t{1 + 7}, rows.size()); // the title and the rows of steps 0 to 60
    std::istringstream title_line(rows[0]);
    std::vector<std::string> titles;
    for (std::string w; title_line >> w;)
        titles.push_back(w);
    const size_t rst = std::find(titles.begin(), titles.end(), "E_rst") - titles.begin();
    ASSERT_LT(rst, titles.size());
    const std::string saved_rst = row_field(E, 40, rst);
    ASSERT_FALSE(saved_rst.empty());
    ASSERT_NE(0.0, std::stod(saved_rst)) << "the restraint holds no energy at the saved step";

    const std::string dir = testsupport::make_run_dir(control_file(with(md, "max_steps", "40")),
                                                      structure, "peptide_300K.pdb");
    ASSERT_EQ(0, run_zelko(dir, "new").status) << read_file(dir + "/log.txt");
    write_file(dir + "/zelko_input.txt", control_file(md));
    const Outcome r = run_zelko(dir, "");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.log, "continue simulation from MC step 40")) << r.log;
    const std::vector<std::string> continued = testsupport::lines_of(read_file(dir + "/E.dat"));
    ASSERT_EQ(rows.size(), continued.size());
    for (size_t i = 0; i < continued.size(); i++) {
        if (i <= 5) { // the title and the rows up to step 40
            EXPECT_EQ(rows[i], continued[i]);
        }
        if (i > 0) {
            EXPECT_EQ(10.0 * static_cast<double>(i - 1), testsupport::numbers(continued[i]).at(0));
        }
    }
    for (const std::string &d : {whole, dir})
        std::filesystem::remove_all(d);
}

// The settings that a continuation does not take from the control file as written, and the
// temperature it continues at, are named on standard output and in the log.
TEST(ContinuedSettings, ContinuationSaysWhatItContinuesAndWhatDiffers) {
    Settings s = peptide_mc(20);
    const std::string dir = run_dir(s);
    ASSERT_EQ(0, run_zelko(dir, "new").status);
    write_file(dir + "/other.seq", "ACE ALA GLY SER LYS AME\n");
    s = with(with(with(s, "max_steps", "40"), "T [K]", "350"), "input file", "other.seq");
    write_file(dir + "/zelko_input.txt", control_file(s));
    const Outcome r = run_zelko(dir, "");
    ASSERT_EQ(0, r.status) << r.err;
    struct Expect {
        const char *what, *text;
    };
    const Expect lines[] = {
        {"step", "continuing the run saved in \"system_restart\" at step 20 (the argument \"new\" "
                 "starts afresh from zelko_input.txt)\n"},
        {"input type", "  input type [PDB,zmx]                     seq                      "
                       "zelko system\n"},
        {"input file", "  input file                               other.seq                "
                       "system_restart\n"},
        {"temperature", "  the saved run was at T = 300 K; this run continues at T [K] = 350\n"},
    };
    for (const Expect &e : lines) {
        EXPECT_TRUE(contains(r.out, e.text)) << e.what << "\n" << r.out;
        EXPECT_TRUE(contains(r.log, e.text)) << e.what;
    }
    // The Monte Carlo run samples at 350 K, and its table says so from the first continued row.
    const std::vector<std::string> npt = testsupport::lines_of(read_file(dir + "/NPT.dat"));
    for (const std::string &l : npt) {
        const std::vector<double> v = testsupport::numbers(l);
        if (v.size() < 2) continue;
        EXPECT_EQ(v[0] <= 20 ? 300.0 : 350.0, v[1]) << l;
    }
    // A new run says nothing of the kind.
    const Outcome fresh = run_zelko(dir, "new");
    ASSERT_EQ(0, fresh.status);
    EXPECT_FALSE(contains(fresh.out, "continuing")) << fresh.out;
    std::filesystem::remove_all(dir);
}

// Debug dumps written to a full disk end the run naming the file, like every other output.
TEST(DebugDumps, FullDiskEndsTheRunNamingTheDump) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this machine";
    struct Case {
        const char *file;
        bool packed;
    };
    const Case cases[] = {{"out_res_lists.dat", false},
                          {"out_res_nb123.dat", false},
                          {"out_enb.dat", false},
                          {"out_res_nb123_sse.dat", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Settings s = with(peptide_mc(10), "print_debug", "1");
        if (c.packed) s = with(s, "use_SSE (0 = slow double prec.)", "1");
        const std::string dir = run_dir(s);
        ASSERT_EQ(0, symlink("/dev/full", (dir + "/" + c.file).c_str()));
        const Outcome r = run_zelko(dir, "new");
        EXPECT_EQ(1, r.status) << r.err;
        const std::string message = std::string("could not write ") + c.file;
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_TRUE(contains(r.log, message)) << r.log;
        std::filesystem::remove_all(dir);
    }
}

} // namespace
