// Continued Monte Carlo runs of the program on a capped peptide: a run continued from its
// restart file, or from a state saved before the tables end, must leave the very files that one
// uninterrupted run leaves; a state written by a real run reloads byte for byte; a state whose
// positions disagree with its internal coordinates fails the consistency check and leaves a
// state that loads again. The reference run's energy table is checked on its own as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control/statefile.h"
#include "model/records.h"
#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

constexpr int64_t N = 1000; // half the run
constexpr const char *SEQUENCE = "ACE ALA GLY SER LYS PHE ALA LEU GLU TRP VAL AME\n";

std::string data_file(const char *name) {
    return read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + name);
}

bool has_data_files() {
    return !data_file("oplsaa_forcefield.dat").empty() &&
           !data_file("zelko_protein_database.dat").empty();
}

struct Settings {
    std::string input_type = "seq";
    std::string input_file = "seq.txt";
    int64_t max_steps = 2 * N;
    // "freq_dE_out" 30 does not divide N: no "dE.dat" line carries the step of the half-way state.
    int64_t dE = 30, E = 100, pdb = 250, xyz = 100, state = 500, restart = N, check = 250;
    std::string mode = "MC simulation";
    int threads = 2;
};

std::string control(const Settings &c) {
    auto n = [](int64_t v) { return std::to_string(v); };
    return testsupport::control_file({
        {"mode", c.mode},
        {"input type [PDB,zmx]", c.input_type},
        {"input file", c.input_file},
        {"random number seed (must be < 0)", "-4711"},
        {"max_steps", n(c.max_steps)},
        {"T [K]", "300"},
        {"use_SSE (0 = slow double prec.)", "0"},
        {"use_cutoff", "0"},
        {"prob rigidbodymove/MC scan", "1"},
        {"conrot window_move_prob", "0.25"},
        {"freq_E_out", n(c.E)},
        {"freq_dE_out", n(c.dE)},
        {"freq_pdb_out", n(c.pdb)},
        {"freq_xyz_out", n(c.xyz)},
        {"freq_state_out", n(c.state)},
        {"freq_state_restart_out", n(c.restart)},
        {"freq_check", n(c.check)},
        {"print_speed", "0"},
        {"openMP numthreads", std::to_string(c.threads)},
    });
}

// Working directories of the current test, removed when it ends.
std::vector<std::string> &scratch_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

std::string scratch_dir() {
    scratch_dirs().push_back(testsupport::make_temp_dir());
    return scratch_dirs().back();
}

void remove_scratch_dirs() {
    for (const std::string &d : scratch_dirs()) {
        if (!d.empty()) {
            EXPECT_EQ(0, system(("rm -rf '" + d + "'").c_str()));
        }
    }
    scratch_dirs().clear();
}

// A working directory with the data files, the sequence and a control file.
void prepare_run_dir(const std::string &dir, const Settings &c) {
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(dir + "/" + f, data_file(f));
    write_file(dir + "/seq.txt", SEQUENCE);
    write_file(dir + "/zelko_input.txt", control(c));
}

std::string make_run_dir(const Settings &c) {
    std::string dir = scratch_dir();
    prepare_run_dir(dir, c);
    return dir;
}

// A continued run needs the tables it continues.
std::string copy_of(const std::string &dir) {
    const std::string copy = scratch_dir();
    EXPECT_EQ(0, system(("cp -p '" + dir + "'/* '" + copy + "'/").c_str()));
    return copy;
}

int run(const std::string &dir, const char *args) {
    return testsupport::run_in_dir(dir, ZELKO_OMP_PATH, args);
}

std::string diagnosis(const std::string &dir) {
    return read_file(dir + "/stdout.txt") + read_file(dir + "/log.txt");
}

const char *const TABLES[] = {"E.dat", "dE.dat", "movie.xyz", "movie.pdb", "av.dat", "NPT.dat"};

void expect_same_tables(const std::string &want, const std::string &got) {
    for (const char *t : TABLES) {
        const std::string a = read_file(want + "/" + t), b = read_file(got + "/" + t);
        EXPECT_FALSE(a.empty()) << t;
        EXPECT_TRUE(a == b) << t << " differs (" << a.size() << " and " << b.size() << " bytes)";
    }
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

int32_t i32_at(const std::string &bytes, size_t off) {
    int32_t v;
    memcpy(&v, bytes.data() + off, 4);
    return v;
}
int64_t i64_at(const std::string &bytes, size_t off) {
    int64_t v;
    memcpy(&v, bytes.data() + off, 8);
    return v;
}

// The uninterrupted reference run of 2N steps, made once for all tests.
class ContinuedRun : public ::testing::Test {
  protected:
    static std::string whole, failure;
    static void SetUpTestSuite() {
        if (!has_data_files()) return;
        whole = testsupport::make_temp_dir();
        prepare_run_dir(whole, Settings{});
        if (run(whole, "new") != 0) failure = "the uninterrupted run failed\n" + diagnosis(whole);
    }
    static void TearDownTestSuite() {
        if (!whole.empty()) (void)system(("rm -rf '" + whole + "'").c_str());
        whole.clear();
    }
    void TearDown() override { remove_scratch_dirs(); }
    void SetUp() override {
        if (!has_data_files()) GTEST_SKIP() << "data files not present";
        ASSERT_TRUE(failure.empty()) << failure;
    }
};
std::string ContinuedRun::whole, ContinuedRun::failure;

TEST_F(ContinuedRun, RestartHalfWayGivesTheTablesOfOneRun) {
    Settings half;
    half.max_steps = N;
    const std::string dir = make_run_dir(half);
    ASSERT_EQ(0, run(dir, "new")) << diagnosis(dir);
    // The restart file is found without being named, whatever the control file says.
    write_file(dir + "/zelko_input.txt", control(Settings{}));
    ASSERT_EQ(0, run(dir, "")) << diagnosis(dir);
    const std::string log = read_file(dir + "/log.txt");
    EXPECT_TRUE(contains(log, "restarting\n")) << log;
    EXPECT_TRUE(contains(log, "continue simulation from MC step 1000\n")) << log;
    expect_same_tables(whole, dir);
    EXPECT_TRUE(read_file(whole + "/system_restart") == read_file(dir + "/system_restart"));
    // The two halves together hold the states of one run in "system".
    EXPECT_TRUE(read_file(whole + "/system") == read_file(dir + "/system"));
}

// The peptide is one molecule: in every row E_intra must carry the whole nonbonded energy
// that the moves accumulated (Enb) and E_inter nothing, including rows after accepted moves,
// which clear both.
TEST_F(ContinuedRun, EveryEnergyRowSplitsTheNonbondedEnergyIntoIntraAndInter) {
    const std::vector<std::string> lines = testsupport::lines_of(read_file(whole + "/E.dat"));
    ASSERT_EQ(size_t{2 + 2 * N / 100}, lines.size()); // the title and a row per 100 steps
    for (size_t i = 1; i < lines.size(); i++) {
        const std::vector<double> r = testsupport::numbers(lines[i]);
        ASSERT_GE(r.size(), 10u);
        SCOPED_TRACE("MC step " + std::to_string(r[0]));
        EXPECT_NE(0.0, r[7]);
        EXPECT_NEAR(r[7], r[8], 2e-4); // both printed to four decimals
        EXPECT_EQ(0.0, r[9]);
    }
}

TEST_F(ContinuedRun, EarlierStateCutsEveryTableAfterItsStep) {
    // "system" holds the states of steps 0, 500, ..., 2N, all of one length; take step N's.
    const std::string states = read_file(whole + "/system");
    const size_t count = 2 * N / 500 + 1;
    ASSERT_EQ(0u, states.size() % count);
    const size_t len = states.size() / count;
    const std::string mid = states.substr(2 * len, len);
    ASSERT_EQ(N, i64_at(mid, 68));

    for (int64_t pdb : {int64_t{250}, int64_t{500}}) {
        SCOPED_TRACE("freq_pdb_out " + std::to_string(pdb));
        const std::string dir = copy_of(whole);
        write_file(dir + "/mid_state", mid);
        Settings c;
        c.input_type = "zelko system";
        c.input_file = "mid_state";
        c.pdb = pdb;
        write_file(dir + "/zelko_input.txt", control(c));
        ASSERT_EQ(0, run(dir, "new")) << diagnosis(dir);
        const std::string log = read_file(dir + "/log.txt");
        for (const char *t : {"E.dat", "NPT.dat", "dE.dat"})
            EXPECT_TRUE(contains(log, std::string("truncated ") + t + " after step 1000\n")) << t;
        EXPECT_TRUE(contains(log, "truncated PDB movie file after MC step 1000\n")) << log;
        EXPECT_TRUE(contains(log, "truncated movie.xyz after MC step 1000\n")) << log;
        // The states after step N are cut from "system" as well, so no step is held twice.
        EXPECT_TRUE(contains(log, "truncated system after step 1000\n")) << log;
        EXPECT_TRUE(read_file(whole + "/system") == read_file(dir + "/system"));
        if (pdb == 250) {
            expect_same_tables(whole, dir);
            continue;
        }
        // With a longer movie interval the frames up to the saved step stay, whatever their
        // numbers, and the new frames follow with numbers of the new interval.
        const std::string want = read_file(whole + "/movie.pdb");
        const std::string got = read_file(dir + "/movie.pdb");
        const size_t keep = want.find("MODEL     5\n");
        ASSERT_NE(std::string::npos, keep);
        EXPECT_EQ(want.substr(0, keep), got.substr(0, keep));
        EXPECT_EQ("MODEL     3\nREMARK    MC step:  1500\n", got.substr(keep, 37));
        EXPECT_TRUE(contains(got.substr(keep), "MODEL     4\nREMARK    MC step:  2000\n"));
        for (const char *t : {"E.dat", "dE.dat", "movie.xyz", "av.dat"})
            EXPECT_TRUE(read_file(whole + "/" + t) == read_file(dir + "/" + t)) << t;
    }
}

TEST_F(ContinuedRun, StateOfARealRunReloadsByteForByte) {
    set_origin_atoms();
    const std::string dir = scratch_dir();
    for (const char *name : {"system_restart", "system"}) {
        state t{};
        load_state((whole + "/" + name).c_str(), &t);
        const std::string again = dir + "/" + name;
        save_state(again.c_str(), &t, 1);
        const std::string stored = read_file(whole + "/" + name);
        const std::string saved = read_file(again);
        // "system" holds several states; the first is loaded.
        EXPECT_TRUE(stored.substr(0, saved.size()) == saved) << name;
        EXPECT_EQ(std::string(name) == "system" ? 0 : 2 * N, t.step) << name;
        EXPECT_EQ(12, t.nres);
    }
}

TEST_F(ContinuedRun, PositionsOffTheirCoordinatesFailTheCheckAndLeaveALoadableState) {
    // A restart file whose held positions of one atom disagree with its internal coordinates
    // (a position that was moved without its coordinate).
    std::string st = read_file(whole + "/system_restart");
    const int32_t natoms = i32_at(st, 20), nres = i32_at(st, 24), nmol = i32_at(st, 28);
    const int32_t moved = natoms / 2;
    const size_t x_at = 4544 + 161 * nmol + 137 * nres + 66 * moved + 4;
    double x;
    memcpy(&x, st.data() + x_at, 8);
    x += 0.01;
    memcpy(st.data() + x_at, &x, 8);

    Settings c;
    c.max_steps = 2 * N + 10;
    c.check = 1;
    const std::string dir = copy_of(whole);
    write_file(dir + "/zelko_input.txt", control(c));
    write_file(dir + "/system_restart", st);
    EXPECT_EQ(1, run(dir, "")) << diagnosis(dir);
    const std::string log = read_file(dir + "/log.txt");
    EXPECT_TRUE(contains(log, "ERROR: cartesian errors > max_error_cartesians")) << log;
    EXPECT_TRUE(contains(log, "position off by r=")) << log;
    const std::string pdbtext = read_file(dir + "/structure_check.pdb");
    EXPECT_TRUE(contains("\n" + pdbtext, "\nATOM      4 ")) << pdbtext;
    EXPECT_TRUE(contains(pdbtext, "END \n")) << pdbtext;

    // The state left behind holds the rebuilt positions: it loads, and a run continued from
    // it passes the check after every step.
    Settings go_on;
    go_on.input_type = "zelko system";
    go_on.input_file = "system_check";
    go_on.max_steps = 2 * N + 100;
    go_on.check = 1;
    write_file(dir + "/zelko_input.txt", control(go_on));
    ASSERT_EQ(0, run(dir, "new")) << diagnosis(dir);
    EXPECT_TRUE(contains(read_file(dir + "/log.txt"), "continue simulation from MC step 2001\n"));
    const std::string table = read_file(dir + "/E.dat");
    EXPECT_TRUE(contains(table, "\n        2100 ")) << table;
}

} // namespace
