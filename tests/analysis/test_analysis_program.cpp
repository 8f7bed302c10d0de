// zelko_analysis on a small trajectory made by a short Monte Carlo run of a capped peptide
// (25 frames, steps 0 to 2400): every command of the energy and conversion families, checked
// against what the run itself wrote (its energy table E.dat and its PDB movie at the same
// steps), the round trip PDB movie -> trajectory -> PDB movie, thinning, the refusal of a
// trajectory of another system, and bad command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis_run.h"
#include "test_support.h"

namespace {

using analysis_test::analyse;
using analysis_test::read_xyz;
using analysis_test::run_result;
using testsupport::lines_of;
using testsupport::numbers;
using testsupport::read_file;
using testsupport::write_file;

std::string control(int use_SSE) {
    return testsupport::control_file({
        {"mode", "MC simulation"},
        {"input type [PDB,zmx]", "seq"},
        {"input file", "seq.txt"},
        {"random number seed (must be < 0)", "-4711"},
        {"max_steps", "2400"},
        {"T [K]", "300"},
        {"use_SSE (0 = slow double prec.)", std::to_string(use_SSE)},
        {"use_cutoff", "0"},
        {"freq_E_out", "100"},
        {"freq_pdb_out", "100"},
        {"freq_xyz_out", "100"},
        {"freq_check", "0"},
        {"print_speed", "0"},
        {"openMP numthreads", "1"},
    });
}

// The working directory of the run, shared by the tests of one process.
std::string run_dir;

class AnalysisProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        run_dir = testsupport::make_temp_dir();
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            write_file(run_dir + "/" + f, read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + f));
        write_file(run_dir + "/seq.txt", "ACE ALA SER ALA AME\n");
        write_file(run_dir + "/zelko_input.txt", control(0));
        const int rc = testsupport::run_in_dir(run_dir, ZELKO_OMP_PATH, "new");
        ASSERT_EQ(0, rc) << read_file(run_dir + "/stdout.txt") << read_file(run_dir + "/log.txt");
    }
    static void TearDownTestSuite() { EXPECT_EQ(0, system(("rm -rf '" + run_dir + "'").c_str())); }
    std::string path(const std::string &name) const { return run_dir + "/" + name; }
    run_result run(const std::string &args) const { return analyse(run_dir, args); }
    // The bytes of one frame of a trajectory (raw: its bytes), from its header's atom count.
    static size_t frame_bytes(const std::string &raw) {
        int32_t natoms = 0;
        memcpy(&natoms, raw.data() + 32, 4);
        return 312 + 12 * size_t(natoms);
    }
};

// The rows of a table by step (first number), each without its step.
std::map<long, std::vector<double>> rows_by_step(const std::string &table) {
    std::map<long, std::vector<double>> out;
    const std::vector<std::string> lines = lines_of(table);
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<double> v = numbers(lines[i]);
        if (v.empty()) continue;
        const long step = long(v[0]);
        v.erase(v.begin());
        out[step] = v;
    }
    return out;
}

// Models of a PDB movie: the step of its REMARK line and the coordinates of its atoms.
using model = analysis_test::pdb_model;
const auto models_of = analysis_test::parse_models;

// Columns of E.dat (Monte Carlo form) after the step: E, Ebnd, Eang, Edih, Ecoul, Evdw, Enb,
// E_intra, E_inter, Evac, E_rst, ESX_coul, ESX_vdw, ESX, ESS, Ecut, E_ksum.
enum { E, EBND, EANG, EDIH, ECOUL, EVDW, ENB, EINTRA, EINTER, EVAC, ERST };

TEST_F(AnalysisProgram, EnergyWritesTheStoredValuesInTheDynamicsLayout) {
    const run_result r = run("energy movie.xyz energy.dat 3");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(read_file(path("energy.dat")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines[0].find("    timestep        Time/ns              E           Ekin"));
    const auto got = rows_by_step(read_file(path("energy.dat")));
    const auto run_E = rows_by_step(read_file(path("E.dat")));
    // Stride 3 on 25 frames: frames 0, 3, ..., 24.
    ASSERT_EQ(9u, got.size());
    EXPECT_EQ(10u, lines.size());
    for (long k = 0; k <= 24; k += 3) {
        const long step = 100 * k;
        ASSERT_TRUE(got.count(step)) << step;
        ASSERT_TRUE(run_E.count(step)) << step;
        const std::vector<double> &g = got.at(step), &w = run_E.at(step);
        ASSERT_EQ(20u, g.size());
        ASSERT_EQ(17u, w.size());
        EXPECT_EQ(0.0, g[0]) << "time in ns of a Monte Carlo run";
        EXPECT_EQ(w[E], g[1]);
        EXPECT_EQ(0.0, g[2]) << "Ekin";
        EXPECT_EQ(w[E], g[3]) << "Epot of Monte Carlo is its total";
        for (int c : {EBND, EANG, EDIH, ECOUL, EVDW, ENB, EVAC, ERST})
            EXPECT_EQ(w[c], g[c + 3]) << "step " << step << " column " << c;
    }
}

TEST_F(AnalysisProgram, EnergyRecalcReproducesTheEnergiesOfTheRun) {
    const run_result r = run("energy_recalc movie.xyz recalc.dat 1");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(read_file(path("recalc.dat")));
    EXPECT_EQ(0u, lines[0].find("      MCstep              E           Ebnd"));
    const auto got = rows_by_step(read_file(path("recalc.dat")));
    const auto run_E = rows_by_step(read_file(path("E.dat")));
    ASSERT_EQ(25u, got.size());
    // The energies must change along the run, or the frames were not all read.
    double lo = 1e9, hi = -1e9;
    for (const auto &[step, g] : got) {
        ASSERT_TRUE(run_E.count(step)) << step;
        const std::vector<double> &w = run_E.at(step);
        ASSERT_EQ(17u, g.size());
        // The frames hold the positions as floats: energies agree to about 1e-4 kcal/mol.
        for (int c : {E, EBND, EANG, EDIH, ECOUL, EVDW, ENB, EVAC, ERST})
            EXPECT_NEAR(w[c], g[c], 2e-3) << "step " << step << " column " << c;
        // One molecule: every pair energy is intramolecular.
        EXPECT_NEAR(g[ENB], g[EINTRA], 1e-4) << step;
        EXPECT_EQ(0.0, g[EINTER]) << step;
        lo = std::min(lo, g[E]);
        hi = std::max(hi, g[E]);
    }
    EXPECT_GT(hi - lo, 1.0);
}

TEST_F(AnalysisProgram, EnergyHistogramOfTheFramesAfterTheFirstTenth) {
    // The values the histogram must hold: Epot (= E) of frames 2 to 24 from the run's table.
    const auto run_E = rows_by_step(read_file(path("E.dat")));
    std::vector<double> v;
    for (long k = 2; k <= 24; k++)
        v.push_back(run_E.at(100 * k)[E]);
    const double median = [&] {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }();
    // A range starting at the median: the lower half must be counted in the first bin.
    const double min = std::floor(median), max = min + 12, width = 1.5;
    char args[200];
    snprintf(args, sizeof args, "e_hist movie.xyz ehist.dat %.4f %.4f %.4f pot", min, max, width);
    const run_result r = run(args);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("start = 2  numframes = 23")) << r.out;

    std::vector<double> want(8, 0.0);
    double sum = 0, sumsq = 0;
    for (double x : v) {
        int b = int(std::floor((x - min) / width));
        b = std::max(0, std::min(7, b));
        want[size_t(b)] += 1.0 / v.size();
        sum += x;
        sumsq += x * x;
    }
    const std::vector<std::string> lines = lines_of(read_file(path("ehist.dat")));
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("   E                  p ", lines[0]);
    EXPECT_GT(want[0], 0.4) << "the clamped lower half";
    for (size_t b = 0; b < 8; b++) {
        const std::vector<double> row = numbers(lines[b + 1]);
        ASSERT_EQ(2u, row.size());
        EXPECT_NEAR(min + b * width, row[0], 1e-5);
        EXPECT_NEAR(want[b], row[1], 1e-8) << "bin " << b;
    }
    // "av = MEAN SD": the mean and the standard deviation, in this order.
    const size_t at = r.out.find("av = ");
    ASSERT_NE(std::string::npos, at) << r.out;
    const std::vector<double> av = numbers(r.out.substr(at + 5));
    ASSERT_EQ(2u, av.size()) << r.out;
    const double mean = sum / v.size();
    // E.dat rounds to 1e-4.
    EXPECT_NEAR(mean, av[0], 1e-4);
    EXPECT_NEAR(std::sqrt(sumsq / v.size() - mean * mean), av[1], 1e-3);
}

TEST_F(AnalysisProgram, PdbMovieWritesTheFramesOfTheStride) {
    const run_result r = run("pdbmovie movie.xyz every5.pdb 5");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<model> got = models_of(read_file(path("every5.pdb")));
    const std::vector<model> run_movie = models_of(read_file(path("movie.pdb")));
    ASSERT_EQ(25u, run_movie.size());
    ASSERT_EQ(5u, got.size());
    const std::string text = read_file(path("every5.pdb"));
    for (size_t j = 0; j < got.size(); j++) {
        EXPECT_NE(std::string::npos, text.find("MODEL     " + std::to_string(j) + "\n"));
        EXPECT_EQ(long(500 * j), got[j].step);
        const model &w = run_movie[5 * j];
        ASSERT_EQ(w.step, got[j].step);
        ASSERT_EQ(w.x.size(), got[j].x.size());
        for (size_t i = 0; i < w.x.size(); i++)
            EXPECT_NEAR(w.x[i], got[j].x[i], 1.1e-3) << "model " << j << " coordinate " << i;
    }
}

TEST_F(AnalysisProgram, PdbMovieToTrajectoryAndBackKeepsTheCoordinates) {
    run_result r = run("convert_pdb_xyz movie.pdb converted.xyz");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const analysis_test::xyz_file conv = read_xyz(path("converted.xyz"));
    const analysis_test::xyz_file orig = read_xyz(path("movie.xyz"));
    ASSERT_EQ(orig.natoms, conv.natoms);
    ASSERT_EQ(25u, conv.frames.size());
    EXPECT_EQ(orig.raw.size(), conv.raw.size());
    EXPECT_EQ(0, conv.raw.compare(0, 17, "zelko xyz file v1"));
    for (size_t k = 0; k < 25; k++)
        for (size_t i = 0; i < conv.frames[k].x.size(); i++)
            ASSERT_NEAR(orig.frames[k].x[i], conv.frames[k].x[i], 1.5e-3)
                << "frame " << k << " coordinate " << i;

    r = run("pdbmovie converted.xyz back.pdb 1");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<model> back = models_of(read_file(path("back.pdb")));
    const std::vector<model> movie = models_of(read_file(path("movie.pdb")));
    ASSERT_EQ(movie.size(), back.size());
    for (size_t k = 0; k < movie.size(); k++)
        for (size_t i = 0; i < movie[k].x.size(); i++)
            ASSERT_NEAR(movie[k].x[i], back[k].x[i], 1.5e-3) << "model " << k << " coord " << i;

    // A movie whose writer stopped before its last "ENDMDL" keeps that model; lines without
    // atoms after the last model give none.
    std::string text = read_file(path("movie.pdb"));
    const size_t last_end = text.rfind("ENDMDL");
    write_file(path("no_last_end.pdb"), text.substr(0, last_end));
    write_file(path("trailing.pdb"), text + "MODEL     99\nREMARK    MC step:  99\n");
    for (const char *name : {"no_last_end", "trailing"}) {
        r = run(std::string("convert_pdb_xyz ") + name + ".pdb " + name + ".xyz");
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(25u, read_xyz(path(std::string(name) + ".xyz")).frames.size()) << name;
    }
}

TEST_F(AnalysisProgram, ThinningKeepsEveryTenthFrame) {
    run_result r = run("reduce_xyz_10 movie.xyz thin.xyz");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const analysis_test::xyz_file in = read_xyz(path("movie.xyz"));
    const analysis_test::xyz_file out = read_xyz(path("thin.xyz"));
    const size_t F = 312 + 12 * size_t(in.natoms);
    ASSERT_EQ(25u, in.frames.size());
    EXPECT_EQ(36 + 3 * F, out.raw.size());
    EXPECT_EQ(in.raw.substr(0, 36), out.raw.substr(0, 36));
    for (size_t j = 0; j < 3; j++)
        EXPECT_EQ(in.raw.substr(36 + 10 * j * F, F), out.raw.substr(36 + j * F, F)) << j;
    for (int i = 0; i < 25; i++)
        EXPECT_NE(std::string::npos, r.out.find("reading frame " + std::to_string(i) + "\n"));
    EXPECT_EQ(std::string::npos, r.out.find("reading frame 25"));

    // 20 frames and an incomplete 21st: frames 0 and 10.
    write_file(path("twenty.xyz"), in.raw.substr(0, 36 + 20 * F + F / 2));
    r = run("reduce_xyz_10 twenty.xyz thin20.xyz");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(36 + 2 * F, read_file(path("thin20.xyz")).size());
}

TEST_F(AnalysisProgram, GroupEnergiesOfThePeptideWithItselfAreItsPairEnergies) {
    // Both groups the whole peptide: every pair of it, its residues' own pairs included, which
    // the Monte Carlo energies of the run computed by their own code.
    run_result r = run("energy_protein_group movie.xyz group.dat 2 PROTEIN PROTEIN");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(read_file(path("group.dat")));
    ASSERT_EQ(14u, lines.size()); // title and frames 0, 2, ..., 24
    EXPECT_EQ("    step                Ecoul       Evdw       E", lines[0]);
    const auto run_E = rows_by_step(read_file(path("E.dat")));
    for (size_t j = 1; j < lines.size(); j++) {
        const std::vector<double> g = numbers(lines[j]);
        ASSERT_EQ(4u, g.size());
        EXPECT_EQ(double(200 * (j - 1)), g[0]);
        const std::vector<double> &w = run_E.at(long(g[0]));
        EXPECT_NEAR(w[ECOUL], g[1], 2e-3) << lines[j];
        EXPECT_NEAR(w[EVDW], g[2], 2e-3) << lines[j];
        EXPECT_NEAR(g[1] + g[2], g[3], 1e-7);
    }
    // Groups that select no residue (no water here, a name of no molecule) are refused: see
    // BadInputsAreRefusedBeforeAnyOutput.
}

TEST_F(AnalysisProgram, TemperatureReadsItsNumberAndWritesNothing) {
    const std::string before = read_file(path("E.dat"));
    const run_result r = run("temperature 300");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(before, read_file(path("E.dat")));
}

TEST_F(AnalysisProgram, TrajectoryOfAnotherSystemIsRefused) {
    // The run's trajectory with one atom more in its header.
    std::string raw = read_file(path("movie.xyz"));
    int32_t n;
    memcpy(&n, raw.data() + 32, 4);
    const int32_t more = n + 1;
    memcpy(raw.data() + 32, &more, 4);
    write_file(path("foreign.xyz"), raw);
    const char *commands[] = {
        "energy foreign.xyz f.dat 1",
        "energy_recalc foreign.xyz f.dat 1",
        "e_hist foreign.xyz f.dat -100 0 1 pot",
        "pdbmovie foreign.xyz f.pdb 1",
        "reduce_xyz_10 foreign.xyz f.xyz",
        "energy_protein_group foreign.xyz f.dat 1 PROTEIN PROTEIN",
    };
    const std::string message = "holds " + std::to_string(more) +
                                " atoms per frame, but the system has " + std::to_string(n);
    for (const char *c : commands) {
        const run_result r = run(c);
        EXPECT_EQ(1, r.status) << c;
        EXPECT_NE(std::string::npos, r.err.find(message)) << c << ": " << r.err;
        EXPECT_NE(std::string::npos, read_file(path("log.txt")).find(message)) << c;
    }
}

// A frame whose energies are not finite ends the command before the row: energies recomputed
// from two atoms on top of each other stop the table after the rows of the frames before it; a
// stored NaN is found when the trajectory is opened, before the table is made. No NaN is
// written.
TEST_F(AnalysisProgram, EnergyTablesStopAtAFrameWithEnergiesThatAreNotFinite) {
    const std::string raw = read_file(path("movie.xyz"));
    int32_t natoms = 0;
    memcpy(&natoms, raw.data() + 32, 4);
    const size_t F = 312 + 12 * size_t(natoms), frame1 = 36 + F;
    std::string overlap = raw; // frame 1: the last atom on the first
    memcpy(&overlap[frame1 + 312 + 12 * size_t(natoms - 1)], raw.data() + frame1 + 312, 12);
    write_file(path("overlap.xyz"), overlap);
    std::string stored = raw; // frame 1: a stored Epot (slot 12) that is NaN
    const double nan = std::nan("");
    memcpy(&stored[frame1 + 8 * 12], &nan, 8);
    write_file(path("nan_epot.xyz"), stored);
    const struct {
        const char *args, *message, *table;
        size_t lines; // of the table left behind
    } cases[] = {{"energy_recalc overlap.xyz bad_recalc.dat 1",
                  "frame 1 of overlap.xyz: ", "bad_recalc.dat", 2}, // title, frame 0
                 {"energy nan_epot.xyz bad_stored.dat 1",
                  "frame 1 of nan_epot.xyz: Epot = ", "bad_stored.dat", 0}};
    for (const auto &c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find("is not finite")) << c.args << ": " << r.err;
        const std::string table = read_file(path(c.table));
        EXPECT_EQ(c.lines, lines_of(table).size()) << c.args << "\n" << table;
        EXPECT_EQ(std::string::npos, table.find("nan")) << c.args;
    }
}

TEST_F(AnalysisProgram, FailuresAfterTheStartEndWithStatusOneAndAMessage) {
    struct Case {
        const char *args;
        const char *message;
        const char *no_output; // a file that must not have been created
    } cases[] = {
        {"e_hist movie.xyz bad1.dat -100 0 1 Ebond", "unknown energy term \"Ebond\"", "bad1.dat"},
        {"e_hist movie.xyz bad2.dat 5 5 1 pot", "e_hist: the range from 5 to 5 holds no bin",
         "bad2.dat"},
        {"e_hist movie.xyz bad3.dat 0 10 20 pot", "holds no bin", "bad3.dat"},
        {"energy missing.xyz bad4.dat 1", "load_xyz: Could not open file: missing.xyz", "bad4.dat"},
        {"energy movie.xyz no/such/dir/t.dat 1", "print_E_init: Could not create file", ""},
        {"pdbmovie traj.xyz traj.xyz 1", "are the same file", ""},
        {"reduce_xyz_10 traj.xyz traj.xyz", "are the same file", ""},
        {"convert_pdb_xyz models.pdb models.pdb", "are the same file", ""},
        {"convert_pdb_xyz nosuch.pdb bad5.xyz", "Could not open file: nosuch.pdb", "bad5.xyz"},
        // the class table cannot be created (a directory of its name, made below): the
        // command's message, which names no file
        {"helicity movie.xyz 20 0 1 3", "calc_helicity_graph: Could not create file:  \n", ""},
    };
    // Copies under names that no run writes (the run's own names are refused before a command
    // runs, see OutputsOverFilesOfTheRunAndInputsWithoutFramesAreRefused).
    const std::string xyz = read_file(path("movie.xyz")), pdb = read_file(path("movie.pdb"));
    write_file(path("traj.xyz"), xyz);
    write_file(path("models.pdb"), pdb);
    std::filesystem::remove(path("hel_z.dat")); // a table of an earlier command
    ASSERT_TRUE(std::filesystem::create_directory(path("hel_z.dat")));
    for (const Case &c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << ": " << r.err;
        if (*c.no_output) {
            EXPECT_TRUE(read_file(path(c.no_output)).empty()) << c.args;
        }
    }
    std::filesystem::remove(path("hel_z.dat"));
    EXPECT_EQ(xyz, read_file(path("traj.xyz"))) << "an input named as output is kept";
    EXPECT_EQ(pdb, read_file(path("models.pdb")));
}

// Inputs that gave empty, zero or NaN results with status 0, misleading messages, or destroyed
// an input: each ends with status 1 and a message naming what is wrong, on standard error and
// (for every failure after the command line is read) in log.txt, before any output is made. No
// output of the case exists afterwards, no input is changed, and standard output holds no NaN.
// The system is the capped peptide built from a sequence (molecule "molecule1", no water, no
// periodic box).
TEST_F(AnalysisProgram, BadInputsAreRefusedBeforeAnyOutput) {
    const std::string raw = read_file(path("movie.xyz"));
    int32_t natoms = 0;
    memcpy(&natoms, raw.data() + 32, 4);
    const size_t F = 312 + 12 * size_t(natoms), nframes = (raw.size() - 36) / F;
    ASSERT_EQ(25u, nframes);
    // Not a trajectory: the run's frames behind another 32-byte text.
    write_file(path("nohead.xyz"), std::string(32, 'x') + raw.substr(32));
    // Frames of random bytes behind a valid header (a fixed xorshift sequence).
    std::string random = raw.substr(0, 36);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < 30 * F; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        random += char(x >> 56);
    }
    write_file(path("random.xyz"), random);
    // Frame 20: a stored Epot of 1e300, finite, whose square is not.
    std::string huge = raw;
    const double big = 1e300;
    memcpy(&huge[36 + 20 * F + 8 * 12], &big, 8);
    write_file(path("huge.xyz"), huge);
    // Frame 5: every atom at one point, so that no dihedral is defined.
    std::string same = raw;
    const float p[3] = {1, 2, 3};
    for (int32_t i = 0; i < natoms; i++)
        memcpy(&same[36 + 5 * F + 312 + 12 * size_t(i)], p, 12);
    write_file(path("same.xyz"), same);
    // PDB movies of another system: the last model lacks the cap AME, model 10 holds an atom
    // more.
    const std::string movie = read_file(path("movie.pdb"));
    const size_t last = movie.rfind("MODEL");
    std::string lacking = movie.substr(0, last);
    for (const std::string &l : lines_of(movie.substr(last)))
        if (l.find(" AME ") == std::string::npos) lacking += l + "\n";
    write_file(path("lacking.pdb"), lacking);
    std::string extra = movie;
    const size_t model10 = extra.find("REMARK", extra.find("MODEL     10\n"));
    const size_t after = extra.find('\n', model10) + 1;
    extra.insert(after, "ATOM     99  XX  ALA     1       0.000   0.000   0.000  1.00  0.00\n");
    write_file(path("extra.pdb"), extra);

    struct Case {
        std::string args;
        std::string message;
        std::vector<std::string> no_output; // files that must not exist afterwards
        bool logged;                        // false: a command-line error, refused before the
                                            // start-up opens the log
    } cases[] = {
        {"energy_protein_group movie.xyz g1.dat 1 PROTEIN nosuchmol",
         "GROUP2 nosuchmol selects no residue: no molecule of the system has that name",
         {"g1.dat"},
         true},
        {"energy_protein_group movie.xyz g2.dat 1 protein PROTEIN",
         "GROUP1 protein selects no residue",
         {"g2.dat"},
         true},
        {"energy_protein_group movie.xyz g3.dat 1 PROTEIN SOLVENT",
         "GROUP2 SOLVENT selects no residue: the system has no water",
         {"g3.dat"},
         true},
        {"dihpop movie.xyz 303 30 CX pop.dat pop_av.dat",
         "dihpop: no residue of the system has an atom named CX",
         {"pop.dat", "pop_av.dat"},
         true},
        {"av_dihpop_molname movie.xyz mol.dat peptide 0",
         "no molecule of the system is named peptide; the molecules are named \"molecule1\"",
         {"mol.dat"},
         true},
        {"area movie.xyz area.dat 64",
         "area: frame 0 of movie.xyz holds no periodic box",
         {"area.dat"},
         true},
        {"Gkr movie.xyz 0.1 gkr.dat",
         "Gkr: the trajectory movie.xyz has no periodic box",
         {"gkr.dat"},
         true},
        {"convert_pdb_xyz seq.txt c1.xyz",
         "seq.txt holds no model (no ATOM record): it is not a PDB movie",
         {"c1.xyz"},
         true},
        {"convert_pdb_xyz lacking.pdb c2.xyz",
         "model 24 of lacking.pdb (read up to line",
         {"c2.xyz"},
         true},
        {"convert_pdb_xyz extra.pdb c3.xyz",
         "model 10 of extra.pdb (read up to line",
         {"c3.xyz"},
         true},
        {"rmsdhist movie.xyz rh.dat structure_initial.pdb 1 25",
         "rmsdhist: first frame 25 is outside movie.xyz, which has 25 frames (0 to 24)",
         {"rh.dat", "movie_hist.pdb", "rmsd_hist.dat"},
         true},
        {"energy nohead.xyz e1.dat 1",
         "nohead.xyz is not a trajectory: it does not start with \"zelko xyz file v\"",
         {"e1.dat"},
         true},
        {"e_hist random.xyz h1.dat -100 0 1 pot",
         "load_xyz: frame 0 of random.xyz: ",
         {"h1.dat"},
         true},
        {"helicity random.xyz 20 0 1 3",
         "load_xyz: frame 0 of random.xyz: ",
         {"hel_z.dat", "helicity_res.dat"},
         true},
        {"e_hist huge.xyz h2.dat -100 0 1 pot",
         "load_xyz: frame 20 of huge.xyz: Epot = 1e+300 lies beyond 1e+100",
         {"h2.dat"},
         true},
        {"dihgraph same.xyz dih.dat dih_hist.dat 0 360 5",
         "dihgraph: the first dihedral of the system is not defined in frame 5 of same.xyz",
         {"dih.dat", "dih_hist.dat"},
         true},
        {"rmsd movie.xyz r.dat structure_initial.pdb backbon 1",
         "SELECTION must be backbone (the atoms named CA) or all (every atom), not 'backbon'",
         {"r.dat"},
         false},
        {"cluster CA 1 0 1 1.5", "SELECTION must be backbone", {"cluster.dat"}, false},
        {"pdbmovie movie.xyz /dev/full 1", "could not write /dev/full", {}, true},
        {"convert_pdb_xyz movie.pdb /dev/full", "could not write /dev/full", {}, true},
        {"fit_movie movie.xyz all 1 /dev/full", "could not write /dev/full", {}, true},
        {"energy movie.xyz zelko_input.txt 1",
         "TABLE zelko_input.txt names the control file zelko_input.txt",
         {},
         true},
        {"pdbmovie movie.xyz ./seq.txt 1",
         "PDB_MOVIE ./seq.txt names the structure named by \"input file\" seq.txt",
         {},
         true},
        {"e_hist movie.xyz oplsaa_forcefield.dat -100 0 1 pot",
         "names the force-field file oplsaa_forcefield.dat",
         {},
         true},
        {"convert_pdb_xyz movie.pdb zelko_protein_database.dat",
         "names the residue database zelko_protein_database.dat",
         {},
         true},
        {"dihpop movie.xyz 303 30 C pop2.dat log.txt",
         "AVERAGES log.txt names the log log.txt",
         {"pop2.dat"},
         true},
    };
    const char *inputs[] = {
        "zelko_input.txt", "seq.txt",  "oplsaa_forcefield.dat", "zelko_protein_database.dat",
        "movie.xyz",       "movie.pdb"};
    std::map<std::string, std::string> before;
    for (const char *f : inputs)
        before[f] = read_file(path(f));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string log_before = read_file(path("log.txt"));
        const run_result r = run(c.args);
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        const std::string log = read_file(path("log.txt"));
        ASSERT_EQ(0, log.compare(0, log_before.size(), log_before)) << "the log is kept";
        EXPECT_EQ(c.logged, log.find(c.message, log_before.size()) != std::string::npos)
            << log.substr(log_before.size());
        for (const std::string &f : c.no_output)
            EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
        EXPECT_EQ(std::string::npos, r.out.find("nan")) << r.out;
        for (const char *f : inputs)
            EXPECT_EQ(before[f], read_file(path(f))) << f << " is changed";
    }
}

// What the commands print on standard output besides their tables: exactly the lines the
// documentation describes, in their order and layout (the fixture has 25 frames of 1 molecule).
TEST_F(AnalysisProgram, StandardOutputHoldsTheDocumentedLines) {
    // "%15.8f": fifteen characters, eight decimals.
    const std::string field = "(?=[-0-9. ]{15} ) *-?[0-9]+\\.[0-9]{8}";
    const struct {
        const char *args;
        std::vector<std::string> lines; // after the banner, as regular expressions, in order
    } cases[] = {
        {"helicity movie.xyz 20 0 1 3",
         {"calculating helicity of chain = ' '  residues  ALA +1 - ALA +3 ", "here  ", "here2  ",
          "here3  ", "here4  ", "here5  "}},
        {"diffusion movie.xyz msd.dat", {"here1 25 1"}},
        {"e_hist movie.xyz eh.dat -400 0 5 pot",
         {"start = 2  numframes = 23", "av = " + field + " " + field + " "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run(c.args);
        ASSERT_EQ(0, r.status) << r.err;
        std::vector<std::string> got = lines_of(r.out);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(0u, got[0].find("Zelko analyse BETA Rev. "));
        got.erase(got.begin());
        ASSERT_EQ(c.lines.size(), got.size()) << r.out;
        for (size_t k = 0; k < got.size(); k++)
            EXPECT_TRUE(std::regex_match(got[k], std::regex(c.lines[k]))) << got[k];
    }
}

// An output argument may not take the name of a file that a run writes in its directory (the
// run's tables, trajectories, structures, state files, dumps), of a file that the command
// itself writes under a fixed name, or of its other output: each would be replaced. A
// trajectory without a whole frame, and a directory given as an input, are refused too. Each
// case ends with status 1 and its message on standard error and in log.txt, before any output
// is written: the run's files stay as they were and no named output appears.
TEST_F(AnalysisProgram, OutputsOverFilesOfTheRunAndInputsWithoutFramesAreRefused) {
    const std::string raw = read_file(path("movie.xyz"));
    const size_t F = frame_bytes(raw);
    write_file(path("header_only.xyz"), raw.substr(0, 36));
    write_file(path("half_frame.xyz"), raw.substr(0, 36 + F / 2));
    std::filesystem::create_directory(path("frames.xyz"));
    std::filesystem::create_directory(path("ref.pdb"));
    const struct {
        const char *args, *message;
        std::vector<std::string> absent; // outputs that must not exist afterwards
    } cases[] = {
        {"e_hist movie.xyz E.dat -400 0 5 pot",
         "OUTPUT E.dat has the name of the energy table E.dat, a file that a run writes",
         {}},
        {"energy_recalc movie.xyz ./av.dat 1", "TABLE ./av.dat has the name of the averages", {}},
        {"pdbmovie movie.xyz structure_last.pdb 5", "the latest structure structure_last.pdb", {}},
        {"reduce_xyz_10 movie.xyz last.xyz",
         "OUTPUT last.xyz has the name of the latest frame",
         {}},
        {"energy movie.xyz system_restart 1", "the restart file", {"system_restart"}},
        {"energy movie.xyz system_restart.tmp 1", "the restart file", {"system_restart.tmp"}},
        {"e_hist movie.xyz E.dat.old -400 0 5 pot",
         "a file of an earlier run that a new run moved aside",
         {"E.dat.old"}},
        {"reduce_xyz_10 movie.xyz movie.xyz.old",
         "a file of an earlier run that a new run moved aside",
         {"movie.xyz.old"}},
        // the numbered backups of later new runs
        {"e_hist movie.xyz E.dat.old.3 -400 0 5 pot",
         "a file of an earlier run that a new run moved aside",
         {"E.dat.old.3"}},
        {"energy movie.xyz system.old.12 1",
         "a file of an earlier run that a new run moved aside",
         {"system.old.12"}},
        {"pdbmovie movie.xyz sys00000001000.pdb 1", "a structure snapshot", {"sys00000001000.pdb"}},
        {"energy movie.xyz e_z_seq.dat 1", "a transrot scan table", {"e_z_seq.dat"}},
        {"pdbmovie movie.xyz seq_global_min.pdb 1",
         "the transrot scan structure",
         {"seq_global_min.pdb"}},
        {"energy movie.xyz out_enb.dat 1", "a debug dump", {"out_enb.dat"}},
        {"rmsdhist movie.xyz rmsd_hist.dat structure_initial.pdb 1 0",
         "TABLE rmsd_hist.dat has the name of a file that rmsdhist itself writes",
         {"rmsd_hist.dat", "movie_hist.pdb"}},
        {"rmsdhist movie.xyz movie_hist.pdb structure_initial.pdb 1 0",
         "rmsdhist itself writes (movie_hist.pdb)",
         {"rmsd_hist.dat", "movie_hist.pdb"}},
        {"z_tilt movie.xyz z_tilt_av10.dat all 1", "z_tilt itself writes", {"z_tilt_av10.dat"}},
        {"bndgraph movie.xyz bnd.dat bnd.dat 0 2 0.01",
         "SERIES and DISTRIBUTION both name bnd.dat",
         {"bnd.dat"}},
        {"energy header_only.xyz e_none.dat 1",
         "header_only.xyz holds no frame: the 0 bytes after its 36-byte header",
         {"e_none.dat"}},
        {"e_hist half_frame.xyz h_none.dat -400 0 5 pot",
         "half_frame.xyz holds no frame",
         {"h_none.dat"}},
        {"energy frames.xyz e_dir.dat 1",
         "frames.xyz is a directory, not a trajectory",
         {"e_dir.dat"}},
        {"rmsd movie.xyz r_dir.dat ref.pdb all 1",
         "ref.pdb is a directory, not a PDB structure",
         {"r_dir.dat"}},
        {"convert_pdb_xyz ref.pdb c_dir.xyz",
         "ref.pdb is a directory, not a PDB movie",
         {"c_dir.xyz"}},
    };
    const char *kept[] = {
        "E.dat",     "av.dat",   "structure_last.pdb", "last.xyz", "structure_initial.pdb",
        "movie.xyz", "movie.pdb"};
    std::map<std::string, std::string> before;
    for (const char *f : kept) {
        before[f] = read_file(path(f));
        ASSERT_FALSE(before[f].empty()) << f;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string log_before = read_file(path("log.txt"));
        const run_result r = run(c.args);
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_NE(std::string::npos, read_file(path("log.txt")).find(c.message, log_before.size()));
        for (const std::string &f : c.absent)
            EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
        for (const char *f : kept)
            EXPECT_EQ(before[f], read_file(path(f))) << f << " is changed";
    }
}

// The commands that only convert a trajectory do nothing more with one that holds no whole
// frame (its header alone, or less than one frame after it) than create their output: the PDB
// movie without a model, the thinned trajectory with the header alone. They end with status 0
// and a warning, on standard error and in log.txt, that names the trajectory.
TEST_F(AnalysisProgram, ConvertingATrajectoryWithoutFramesWarnsAndWritesNoFrame) {
    const std::string raw = read_file(path("movie.xyz"));
    write_file(path("no_frame.xyz"), raw.substr(0, 36));
    write_file(path("part_frame.xyz"), raw.substr(0, 36 + frame_bytes(raw) - 1));
    const struct {
        const char *args, *input, *output;
        std::string written; // the output afterwards
    } cases[] = {
        {"pdbmovie no_frame.xyz none.pdb 1", "no_frame.xyz", "none.pdb", ""},
        {"pdbmovie part_frame.xyz part.pdb 3", "part_frame.xyz", "part.pdb", ""},
        {"reduce_xyz_10 no_frame.xyz none10.xyz", "no_frame.xyz", "none10.xyz", raw.substr(0, 36)},
        {"reduce_xyz_10 part_frame.xyz part10.xyz", "part_frame.xyz", "part10.xyz",
         raw.substr(0, 36)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string log_before = read_file(path("log.txt"));
        const run_result r = run(c.args);
        EXPECT_EQ(0, r.status) << r.err;
        const std::string warning = std::string(c.input) + " holds no frame";
        EXPECT_NE(std::string::npos, r.err.find(warning)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("nothing more is done")) << r.err;
        EXPECT_NE(std::string::npos, read_file(path("log.txt")).find(warning, log_before.size()));
        ASSERT_TRUE(std::filesystem::exists(path(c.output)));
        EXPECT_EQ(c.written, read_file(path(c.output)));
        EXPECT_EQ(std::string::npos, r.out.find("reading frame")) << r.out;
    }
}

TEST_F(AnalysisProgram, GroupEnergiesRefuseThePackedNumbering) {
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f :
         {"oplsaa_forcefield.dat", "zelko_protein_database.dat", "seq.txt", "movie.xyz"})
        write_file(dir + "/" + f, read_file(path(f)));
    write_file(dir + "/zelko_input.txt", control(1));
    const run_result r = analyse(dir, "energy_protein_group movie.xyz g.dat 1 PROTEIN SOLVENT");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("set \"use_SSE\" 0")) << r.err;
    EXPECT_TRUE(read_file(dir + "/g.dat").empty());
    EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

// Bad command lines end with status 1 and the command's usage, before any system is built.
TEST_F(AnalysisProgram, BadCommandLinesPrintTheUsage) {
    const std::string long_word(300, 'w');
    struct Case {
        std::string args;
        const char *message;
    } cases[] = {
        {"energy movie.xyz t.dat", "the argument STRIDE is missing"},
        {"energy movie.xyz", "the argument TABLE is missing"},
        {"energy movie.xyz t.dat 1 2", "too many arguments"},
        {"energy movie.xyz t.dat 0", "STRIDE must be a whole number of at least 1, not '0'"},
        {"energy movie.xyz t.dat -2", "STRIDE must be a whole number of at least 1"},
        {"energy movie.xyz t.dat x", "not 'x'"},
        {"energy movie.xyz t.dat 3x", "not '3x'"},
        {"energy movie.xyz t.dat 99999999999", "not '99999999999'"},
        {"energy movie.xyz '' 1", "TABLE must be a file name"},
        {"energy_recalc movie.xyz t.dat 1.5", "STRIDE must be"},
        {"pdbmovie movie.xyz m.pdb", "the argument STRIDE is missing"},
        {"e_hist movie.xyz h.dat abc 10 1 pot", "MIN must be a number, not 'abc'"},
        {"e_hist movie.xyz h.dat 0 nan 1 pot", "MAX must be a number"},
        {"e_hist movie.xyz h.dat 0 10 inf pot", "WIDTH must be a number"},
        {"e_hist movie.xyz h.dat 0 10 1", "the argument TERM is missing"},
        {"e_hist movie.xyz 'h 2.dat' 0 10 1 pot", "OUTPUT must be one word"},
        {"e_hist movie.xyz " + long_word + " 0 10 1 pot", "OUTPUT must be one word"},
        {"temperature", "the argument NUMBER is missing"},
        {"temperature 1.5", "NUMBER must be a whole number"},
        {"convert_pdb_xyz movie.pdb", "the argument TRAJECTORY is missing"},
        {"reduce_xyz_10 a b c", "too many arguments"},
        {"energy_protein_group movie.xyz g.dat 1 PROTEIN", "the argument GROUP2 is missing"},
    };
    const std::string log_before = read_file(path("log.txt"));
    for (const Case &c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << ": " << r.err;
        const std::string word = c.args.substr(0, c.args.find(' '));
        EXPECT_NE(std::string::npos, r.err.find("usage: zelko_analysis " + word))
            << c.args << ": " << r.err;
    }
    EXPECT_EQ(log_before, read_file(path("log.txt"))) << "no system was built";
}

// "conrot a" is a setting of the Monte Carlo window moves: a run of a peptide that makes them
// refuses 0, the analysis program, which runs no mode, reads the run's trajectory all the same.
TEST(AnalysisOfAWindowMoveRun, MonteCarloSettingsAreLeftToTheRuns) {
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(dir + "/" + f, read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + f));
    write_file(dir + "/seq.txt", "ACE ALA SER ALA GLY ALA LEU ALA AME\n");
    testsupport::Settings control = {{"mode", "MC simulation"},
                                     {"input type [PDB,zmx]", "seq"},
                                     {"input file", "seq.txt"},
                                     {"max_steps", "200"},
                                     {"use_SSE (0 = slow double prec.)", "0"},
                                     {"use_cutoff", "0"},
                                     {"freq_xyz_out", "50"},
                                     {"freq_check", "0"},
                                     {"print_speed", "0"}};
    write_file(dir + "/zelko_input.txt", testsupport::control_file(control));
    ASSERT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"));
    write_file(dir + "/zelko_input.txt",
               testsupport::control_file(testsupport::with(control, "conrot a", "0")));
    const run_result r = analyse(dir, "energy movie.xyz e.dat 1");
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(6u, lines_of(read_file(dir + "/e.dat")).size()) << "title and steps 0 to 200";
    EXPECT_EQ(1, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"));
    EXPECT_NE(std::string::npos,
              read_file(dir + "/log.txt")
                  .find("\"conrot a\" must be a positive number for concerted-rotation window "
                        "moves, found 0"));
    EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

TEST_F(AnalysisProgram, HelpListsEveryCommandAndUnknownWordsAreRefused) {
    run_result r = run("--help");
    EXPECT_EQ(0, r.status);
    for (const char *w :
         {"z_tilt", "rmsd", "convert_pdb_xyz", "reduce_xyz_10", "energy", "energy_recalc",
          "temperature", "pdbmovie", "e_hist", "energy_protein_group", "Gkr", "T1"})
        EXPECT_NE(std::string::npos, r.out.find("usage: zelko_analysis " + std::string(w))) << w;
    EXPECT_NE(std::string::npos,
              r.out.find("usage: zelko_analysis energy TRAJECTORY TABLE STRIDE\n"));
    r = run("");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("usage: zelko_analysis e_hist"));
    for (const char *w : {"Energy", "rmsdD", "energies"}) {
        r = run(w);
        EXPECT_EQ(1, r.status) << w;
        EXPECT_NE(std::string::npos, r.err.find("unknown command \"" + std::string(w) + "\""));
    }
    // Every command of the table runs: each is listed with its help and none is left out.
    r = run("--help");
    for (int32_t k = 0; k < analysis_command_count; k++) {
        const analysis_command &c = analysis_commands[k];
        SCOPED_TRACE(c.word);
        ASSERT_NE(nullptr, c.handler);
        EXPECT_GT(strlen(c.help), 0u);
        EXPECT_NE(std::string::npos, r.out.find("usage: zelko_analysis " + std::string(c.word)));
    }
    EXPECT_EQ(std::string::npos, r.out.find("not available"));
}

} // namespace
