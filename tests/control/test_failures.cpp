// Runs of the program that must fail loudly and lose nothing: each ends with status 1 and its
// message on standard error as well as in the log, no output table holds NaN or infinity, and a
// restart file from before the run stays as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <regex>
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
using testsupport::peptide_mc;
using testsupport::run_zelko;
using testsupport::Settings;
using testsupport::with;

// A fresh working directory with the data files and the peptide sequence.
std::string run_dir(const Settings &s) {
    return testsupport::make_run_dir(control_file(s));
}

// Tables written as text, where a NaN or infinity would show as a word.
const char *const TEXT_OUTPUTS[] = {"E.dat",
                                    "dE.dat",
                                    "NPT.dat",
                                    "av.dat",
                                    "av_vs_step.dat",
                                    "output.dat",
                                    "movie.pdb",
                                    "structure_initial.pdb",
                                    "structure_last.pdb",
                                    "errors_E.dat",
                                    "E_table.dat"};

std::string non_finite_word(const std::string &dir) {
    std::vector<std::string> names(std::begin(TEXT_OUTPUTS), std::end(TEXT_OUTPUTS));
    // The dumps of a failed constraint step ("structure_<step>_<stage>.pdb" and its summary).
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if ((n.rfind("structure_", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".pdb") ||
            n.rfind("out_state_summary", 0) == 0)
            names.push_back(n);
    }
    for (const std::string &name : names) {
        // An output replaced by /dev/full holds nothing (and reads as endless zeros).
        if (std::filesystem::is_symlink(dir + "/" + name)) continue;
        std::istringstream in(read_file(dir + "/" + name));
        for (std::string w; in >> w;) {
            std::string l = w;
            for (char &c : l)
                c = static_cast<char>(tolower(c));
            if (l.find("nan") != std::string::npos || l.find("inf") != std::string::npos)
                return std::string(name) + ": " + w;
        }
    }
    return "";
}

// The message must reach standard error and the log; the run must not have died by a signal
// or a sanitizer report.
void expect_loud_failure(const Outcome &r, const std::string &message, const std::string &what) {
    EXPECT_EQ(1, r.status) << what << "\n" << r.err << r.log;
    EXPECT_TRUE(contains(r.err, message)) << what << "\nstderr: " << r.err;
    EXPECT_TRUE(contains(r.log, message)) << what << "\nlog: " << r.log;
    EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
}

// A run of "zelko_omp new" in dir under a limit on the size of the files it writes: a write
// beyond the limit fails like one to a full disk.
Outcome run_new_with_file_limit(const std::string &dir, int kilobytes) {
    const std::string cmd = "cd '" + dir + "' && (trap '' XFSZ; ulimit -f " +
                            std::to_string(2 * kilobytes) + "; exec '" + ZELKO_OMP_PATH +
                            "' new) > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    Outcome r;
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(dir + "/stdout.txt");
    r.err = read_file(dir + "/stderr.txt");
    r.log = read_file(dir + "/log.txt");
    return r;
}

// A full disk, made by pointing one output at /dev/full: the run ends at the first write that
// fails, with a message naming the file, and the restart file of an earlier run stays intact
// (moved aside to system_restart.old once the new run has begun to write its outputs). The
// temporary files of the state files are created anew, never through a link left in their
// place: a limit on the size of files fills the disk for them.
TEST(LoudFailure, FullDiskEndsTheRunNamingTheFile) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this machine";
    const std::string earlier = run_dir(peptide_mc(10));
    ASSERT_EQ(0, run_zelko(earlier, "new").status) << read_file(earlier + "/log.txt");
    const std::string restart = read_file(earlier + "/system_restart");
    ASSERT_FALSE(restart.empty());
    struct Case {
        const char *file, *message;
        int limit_kb;            // 0: the file is a link to /dev/full
        const char *off_setting; // a state file written before the one of the case
        const char *discarded;   // a larger output written before it, sent to /dev/null
    };
    const Case cases[] = {
        {"log.txt", "could not write log.txt", 0, nullptr, nullptr},
        {"errors_E.dat", "could not write errors_E.dat", 0, nullptr, nullptr},
        {"av_vs_step.dat", "could not write av_vs_step.dat", 0, nullptr, nullptr},
        {"E.dat", "could not write E.dat", 0, nullptr, nullptr},
        {"NPT.dat", "could not write NPT.dat", 0, nullptr, nullptr},
        {"dE.dat", "could not write dE.dat", 0, nullptr, nullptr},
        {"movie.pdb", "could not write movie.pdb", 0, nullptr, nullptr},
        {"movie.xyz", "could not write movie.xyz", 0, nullptr, nullptr},
        {"system.tmp", "could not write state file system", 24, nullptr, nullptr},
        {"structure_initial.pdb", "could not write structure_initial.pdb", 0, nullptr, nullptr},
        {"av.dat", "could not write av.dat", 0, nullptr, nullptr},
        {"last.xyz", "could not write last.xyz", 0, nullptr, nullptr},
        {"output.dat", "could not write output.dat", 0, nullptr, nullptr},
        {"structure_last.pdb", "could not write structure_last.pdb", 0, nullptr, nullptr},
        {"system_restart.tmp", "could not write state file system_restart", 24, "freq_state_out",
         "out_state_summary.dat"},
    };
    for (const Case &c : cases) {
        Settings s = with(peptide_mc(40), "freq_state_restart_out", "20");
        if (c.off_setting) s = with(s, c.off_setting, "0");
        const std::string dir = run_dir(s);
        write_file(dir + "/system_restart", restart);
        Outcome r;
        if (c.limit_kb > 0) {
            if (c.discarded) {
                ASSERT_EQ(0, symlink("/dev/null", (dir + "/" + c.discarded).c_str()));
            }
            r = run_new_with_file_limit(dir, c.limit_kb);
        } else {
            ASSERT_EQ(0, symlink("/dev/full", (dir + "/" + c.file).c_str()));
            r = run_zelko(dir, "new");
        }
        if (std::string(c.file) == "log.txt") {
            EXPECT_EQ(1, r.status) << r.err;
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        } else {
            expect_loud_failure(r, c.message, c.file);
        }
        const std::string aside = dir + "/system_restart.old";
        if (std::filesystem::exists(aside)) {
            EXPECT_TRUE(restart == read_file(aside)) << c.file;
            EXPECT_FALSE(std::filesystem::exists(dir + "/system_restart")) << c.file;
        } else {
            EXPECT_TRUE(restart == read_file(dir + "/system_restart")) << c.file;
        }
        EXPECT_EQ("", non_finite_word(dir)) << c.file;
        std::filesystem::remove_all(dir);
    }
    std::filesystem::remove_all(earlier);
}

// Two waters: apart, or the second on top of the first.
std::string two_waters(double dx) {
    char b[512];
    snprintf(b, sizeof b,
             "ATOM      1  OW  SOL     1       0.000   0.000   0.000\n"
             "ATOM      2  HW1 SOL     1       0.957   0.000   0.000\n"
             "ATOM      3  HW2 SOL     1      -0.240   0.927   0.000\n"
             "TER\n"
             "ATOM      4  OW  SOL     2    %8.3f   0.000   0.000\n"
             "ATOM      5  HW1 SOL     2    %8.3f   0.000   0.000\n"
             "ATOM      6  HW2 SOL     2    %8.3f   0.927   0.000\n"
             "END\n",
             dx, dx + 0.957, dx - 0.240);
    return b;
}

Settings waters(const char *mode) {
    Settings s = peptide_mc(100);
    s = with(s, "mode", mode);
    s = with(s, "input type [PDB,zmx]", "PDB");
    return with(s, "input file", "w.pdb");
}

// A long run that writes its tables and trajectories seldom.
Settings rare_outputs(Settings s) {
    for (const auto &[label, value] : {std::pair<const char *, const char *>{"max_steps", "2000"},
                                       {"freq_E_out", "1000"},
                                       {"freq_pdb_out", "0"},
                                       {"freq_xyz_out", "500"},
                                       {"freq_state_restart_out", "1000"}})
        s = with(s, label, value);
    return s;
}

// Energies that are not finite stop the run before any output holds them.
TEST(LoudFailure, NonFiniteEnergiesStopBeforeAnyOutput) {
    struct Case {
        std::string name;
        Settings settings;
        std::string pdb, message;
        bool non_finite = true; // stopped by the finiteness check, not by a constraint solver
    };
    const std::vector<Case> cases = {
        {"Monte Carlo of two waters on top of each other", waters("MC simulation"), two_waters(0.0),
         "step 0: "},
        {"energy of two waters on top of each other", waters("calc energy files"), two_waters(0.0),
         "the loaded structure: "},
        {"dynamics of two waters on top of each other", waters("MD simulation"), two_waters(0.0),
         "step 0: "},
        {"minimisation of two waters on top of each other", waters("minimize"), two_waters(0.0),
         "step 0: "},
        // Dynamics that blow up: the energies become NaN between outputs, and the first output
        // after that (the snapshot to "system" at step 10) stops the run. At 1e6 K the first
        // step already moves a water further than SETTLE can hold rigid, which ends the run
        // there with its dumps (which hold the finite positions of the step's start).
        {"dynamics at 1e6 K", with(rare_outputs(waters("MD simulation")), "T [K]", "1e6"),
         two_waters(3.0), "cannot be placed rigidly at step 1", false},
        {"dynamics of waters with 20 fs steps",
         with(rare_outputs(waters("MD simulation")), "MD timestep [fs]", "20"), two_waters(3.0),
         "cannot be placed rigidly at step", false},
        // The energies pass every bound long before they stop being finite: the first output
        // (the snapshot to "system" at step 10) stops the run by their magnitude.
        {"dynamics of a peptide with 20 fs steps and free bonds",
         with(with(with(rare_outputs(peptide_mc(0)), "mode", "MD simulation"), "MD timestep [fs]",
                   "20"),
              "  use rattle for H bonds", "0"),
         "", "step 10: ", false},
    };
    for (const Case &c : cases) {
        const std::string dir = run_dir(c.settings);
        write_file(dir + "/w.pdb", c.pdb);
        const Outcome r = run_zelko(dir, "new");
        expect_loud_failure(r, c.message, c.name);
        EXPECT_EQ(c.non_finite, contains(r.err, "is not finite")) << c.name << "\n" << r.err;
        EXPECT_EQ("", non_finite_word(dir)) << c.name;
        std::filesystem::remove_all(dir);
    }
}

// The numbers of the rows of a table after its title line: one that is not finite or beyond
// the energy bound, as text; empty when all are sound.
std::string absurd_number(const std::string &table) {
    const std::vector<std::string> lines = testsupport::lines_of(table);
    for (size_t i = 1; i < lines.size(); i++) {
        std::istringstream in(lines[i]);
        for (std::string w; in >> w;) {
            const double v = strtod(w.c_str(), nullptr);
            if (!std::isfinite(v) || std::fabs(v) > 1e9 || w.size() > 15)
                return "row " + std::to_string(i) + ": " + w;
        }
    }
    return "";
}

// The ATOM records of the shipped capped peptide (examples/peptide_md_gbsa).
std::vector<std::string> peptide_atoms() {
    const std::vector<std::string> lines = testsupport::lines_of(
        read_file(std::string(ZELKO_SOURCE_DIR) + "/examples/peptide_md_gbsa/peptide_300K.pdb"));
    std::vector<std::string> atoms;
    for (const std::string &l : lines)
        if (l.rfind("ATOM", 0) == 0) atoms.push_back(l);
    return atoms;
}

// The shipped capped peptide with its atom `moved` put `dx` A from its atom `onto` along x (both
// counted from 0 in the file's order): a bond of the moved atom is stretched.
std::string peptide_with_atom_moved(int moved, int onto, double dx) {
    std::vector<std::string> atoms = peptide_atoms();
    std::string out;
    const std::string &o = atoms.at(onto);
    char xyz[32];
    snprintf(xyz, sizeof xyz, "%8.3f%8.3f%8.3f", std::stod(o.substr(30, 8)) + dx,
             std::stod(o.substr(38, 8)), std::stod(o.substr(46, 8)));
    atoms.at(moved).replace(30, 24, xyz);
    for (const std::string &a : atoms)
        out += a + "\n";
    return out + "END\n";
}

// The shipped capped peptide (examples/peptide_md_gbsa) and a copy of it, both whole, the copy
// moved so that its atom `moved` lies `dx` A from the first one's atom `onto` along x (both
// counted from 0 in the file's order).
std::string peptide_with_overlap(int moved, int onto, double dx) {
    const std::vector<std::string> atoms = peptide_atoms();
    auto at = [&](int i, int k) { return std::stod(atoms.at(i).substr(30 + 8 * k, 8)); };
    const double shift[3] = {at(onto, 0) + dx - at(moved, 0), at(onto, 1) - at(moved, 1),
                             at(onto, 2) - at(moved, 2)};
    std::string out, copy;
    for (size_t i = 0; i < atoms.size(); i++) {
        char xyz[32];
        snprintf(xyz, sizeof xyz, "%8.3f%8.3f%8.3f", at(i, 0) + shift[0], at(i, 1) + shift[1],
                 at(i, 2) + shift[2]);
        out += atoms[i] + "\n";
        copy += atoms[i].substr(0, 30) + xyz + atoms[i].substr(54) + "\n";
    }
    return out + "TER\n" + copy + "END\n";
}

// Energies that are finite but beyond any simulated system (atoms nearly on top of each other,
// dynamics blowing up) stop the run at the first output due, naming the step and the term,
// before E.dat or any other table holds them.
TEST(LoudFailure, AbsurdEnergiesStopBeforeAnyOutput) {
    struct Case {
        std::string name;
        Settings settings;
        std::string pdb, message;
        std::string warning = ""; // a warning of the start-up, before the failure
    };
    Settings gb_minimize = with(with(with(peptide_mc(2000), "mode", "minimize"), "use_gbsa", "1"),
                                "input type [PDB,zmx]", "PDB");
    gb_minimize = with(with(gb_minimize, "input file", "w.pdb"), "freq_E_out", "1");
    const std::vector<Case> cases = {
        // Tracked by differences, the energy kept the rounding error of 5.8e17 kcal/mol in every
        // later row once a move had parted the waters.
        {"Monte Carlo of two waters 0.1 A apart", with(waters("MC simulation"), "freq_E_out", "1"),
         two_waters(0.1), "step 0: Ecoul = "},
        // Two hydrogens of two peptides 0.1 A apart.
        {"generalized Born minimisation of peptides with two atoms 0.1 A apart", gb_minimize,
         peptide_with_overlap(30, 100, 0.1), "step 0: Evdw = "},
        // A hydrogen moved 0.1 A from another atom of its peptide: its stretched bond is named
        // in a warning, and the energy of that structure ends the run.
        {"generalized Born minimisation of a peptide with a hydrogen moved onto another atom",
         gb_minimize, peptide_with_atom_moved(30, 100, 0.1), "step 0: Evdw = ",
         "warning: 1 bond of the structure in w.pdb is longer than 1.5 times its force-field "
         "length: "},
        {"dynamics of a peptide with 20 fs steps and free bonds, every step written",
         with(with(with(with(peptide_mc(200), "mode", "MD simulation"), "MD timestep [fs]", "20"),
                   "  use rattle for H bonds", "0"),
              "freq_E_out", "1"),
         "", "is beyond 1e+09 kcal/mol in magnitude"},
    };
    for (const Case &c : cases) {
        const std::string dir = run_dir(c.settings);
        write_file(dir + "/w.pdb", c.pdb);
        const Outcome r = run_zelko(dir, "new");
        expect_loud_failure(r, c.message, c.name);
        EXPECT_TRUE(contains(r.err, c.warning)) << c.name << "\n" << r.err;
        EXPECT_TRUE(contains(r.log, c.warning)) << c.name;
        // The step and the term, in the message of either stream.
        const std::regex named("error: step [0-9]+: E[A-Za-z_]* = -?[0-9.]+e\\+[0-9]+ kcal/mol is "
                               "beyond 1e\\+09 kcal/mol in magnitude");
        EXPECT_TRUE(std::regex_search(r.err, named)) << c.name << "\n" << r.err;
        EXPECT_TRUE(std::regex_search(r.log, named)) << c.name;
        const std::string E = read_file(dir + "/E.dat");
        EXPECT_EQ("", absurd_number(E)) << c.name;
        EXPECT_EQ("", non_finite_word(dir)) << c.name;
        std::filesystem::remove_all(dir);
    }
}

// Outputs that a continued run would append to, but which belong to another system, are
// refused before anything is cut.
TEST(LoudFailure, ContinuationRefusesTheOutputsOfAnotherSystem) {
    const std::string water = run_dir(waters("MC simulation"));
    write_file(water + "/w.pdb", two_waters(3.0));
    ASSERT_EQ(0, run_zelko(water, "new").status) << read_file(water + "/log.txt");
    // Both saved at step 100.
    const std::string peptide = run_dir(peptide_mc(100));
    ASSERT_EQ(0, run_zelko(peptide, "new").status) << read_file(peptide + "/log.txt");

    struct Case {
        const char *off, *message;
    };
    // Each output in turn is the first that shows the other system; without trajectories and
    // appended states, the energies of the row of E.dat at the saved step.
    const Case cases[] = {{"", "movie.pdb does not belong to this system"},
                          {"freq_pdb_out", "movie.xyz holds"},
                          {"freq_xyz_out", "system holds states of another system"},
                          {"freq_state_out", "in its row of step 100, but the state file "
                                             "system_restart, saved at that step, holds E = "}};
    Settings s = peptide_mc(140);
    for (const Case &c : cases) {
        if (*c.off) s = with(s, c.off, "0");
        const std::string dir = testsupport::make_temp_dir();
        ASSERT_EQ(0, std::system(("cp '" + peptide + "'/* '" + dir + "'/").c_str()));
        // A continuation named in the control file ("input type" zelko system) has no structure
        // file to compare the system with: the outputs alone must show that they belong to
        // another one.
        write_file(dir + "/zelko_input.txt",
                   control_file(with(with(s, "input type [PDB,zmx]", "zelko system"), "input file",
                                     "system_restart")));
        write_file(dir + "/system_restart", read_file(water + "/system_restart"));
        const std::string before = read_file(dir + "/E.dat") + read_file(dir + "/movie.pdb") +
                                   read_file(dir + "/movie.xyz") + read_file(dir + "/system");
        const Outcome r = run_zelko(dir, "");
        expect_loud_failure(r, c.message, c.message);
        EXPECT_TRUE(before == read_file(dir + "/E.dat") + read_file(dir + "/movie.pdb") +
                                  read_file(dir + "/movie.xyz") + read_file(dir + "/system"))
            << c.message;
        std::filesystem::remove_all(dir);
    }
    // A table of another kind of run (molecular dynamics) is refused by its title line.
    const std::string dir = testsupport::make_temp_dir();
    ASSERT_EQ(0, std::system(("cp '" + peptide + "'/* '" + dir + "'/").c_str()));
    std::string e = read_file(dir + "/E.dat");
    e.replace(0, 12, "    timestep");
    write_file(dir + "/E.dat", e);
    write_file(dir + "/zelko_input.txt", control_file(peptide_mc(140)));
    expect_loud_failure(run_zelko(dir, ""), "E.dat does not belong to this run", "title");
    EXPECT_EQ(e, read_file(dir + "/E.dat"));
    for (const std::string &d : {water, peptide, dir})
        std::filesystem::remove_all(d);
}

// A table that lost its title line (empty, or cut inside it) gets the title again, so that the
// continued rows stand under a title and not glued onto its remains.
TEST(Continuation, TableWithoutItsTitleGetsItAgain) {
    const std::string dir = run_dir(peptide_mc(20));
    ASSERT_EQ(0, run_zelko(dir, "new").status) << read_file(dir + "/log.txt");
    const std::string e = read_file(dir + "/E.dat");
    const std::string title = e.substr(0, e.find('\n') + 1);
    for (size_t keep : {size_t{0}, size_t{20}}) {
        write_file(dir + "/E.dat", e.substr(0, keep));
        // Restart from step 20 (the last state) in a longer run.
        write_file(dir + "/zelko_input.txt", control_file(peptide_mc(40)));
        ASSERT_EQ(0, run_zelko(dir, "").status) << read_file(dir + "/stderr.txt");
        const std::vector<std::string> lines = testsupport::lines_of(read_file(dir + "/E.dat"));
        ASSERT_EQ(3u, lines.size()) << keep;
        EXPECT_EQ(title, lines[0] + "\n") << keep;
        EXPECT_EQ(30, testsupport::numbers(lines[1]).at(0)) << keep;
        EXPECT_EQ(40, testsupport::numbers(lines[2]).at(0)) << keep;
        // The restart file of step 20 again, for the next case.
        write_file(dir + "/zelko_input.txt", control_file(peptide_mc(20)));
        ASSERT_EQ(0, run_zelko(dir, "new").status);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
