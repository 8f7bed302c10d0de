// Dynamics of the shipped water box through the program: a run stopped at a saved state and
// continued leaves the very files of one uninterrupted run, on the packed path and the double
// one, with one thread and several (from three threads on, the order in which the threads' energy
// sums are added decides the last bits of the energies). A small list skin makes the lists fall due
// for rebuilding several times after the restart, so the build positions and the order of the lists
// count. With twin-range lists, built at every step, the continuation makes the lists and the
// long-range store of the saved positions, as the uninterrupted run does at the step it saves
// (an even and an odd step).
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

constexpr int END = 80;

struct ContinuationCase {
    const char *name;
    const char *use_SSE;
    const char *threads;
    const char *twinrange = "0"; // "use_twinrange", with a short-range radius of 7 A
    int stop = 40;               // the step of the saved state
};

void PrintTo(const ContinuationCase &c, std::ostream *os) {
    *os << c.name;
}

std::string control(const ContinuationCase &c, int max_steps) {
    return testsupport::control_file({{"mode", "MD simulation"},
                                      {"input type [PDB,zmx]", "PDB"},
                                      {"input file", "water512_eq.pdb"},
                                      {"random number seed (must be < 0)", "-2024"},
                                      {"max_steps", std::to_string(max_steps)},
                                      {"T [K]", "300"},
                                      {"use_SSE (0 = slow double prec.)", c.use_SSE},
                                      {"use_pbc", "1"},
                                      {"use_cutoff", "1"},
                                      {"cutoff [A]", "9"},
                                      {"  cutoff_skin_depth [A]", "0.5"},
                                      {"MD timestep [fs]", "2"},
                                      {"  thermostat", "0"},
                                      {"  generate_velocities", "1"},
                                      {"freq_E_out", "5"},
                                      {"freq_pdb_out", "0"},
                                      {"freq_xyz_out", "10"},
                                      {"freq_state_out", std::to_string(c.stop)},
                                      {"freq_state_restart_out", std::to_string(c.stop)},
                                      {"print_speed", "0"},
                                      {"openMP numthreads", c.threads},
                                      {"use_twinrange", c.twinrange},
                                      {"cutoff_shortrange", "7"}});
}

std::string run_dir(const ContinuationCase &c, int max_steps) {
    const std::string src = std::string(ZELKO_SOURCE_DIR) + "/";
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f : {"water512_eq.pdb", "oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(dir + "/" + f, read_file(src + "examples/tip3p_water_md/" + f));
    write_file(dir + "/zelko_input.txt", control(c, max_steps));
    return dir;
}

int run(const std::string &dir, const char *args) {
    return testsupport::run_in_dir(dir, ZELKO_OMP_PATH, args);
}

std::string diagnosis(const std::string &dir) {
    return read_file(dir + "/stdout.txt") + read_file(dir + "/log.txt");
}

class MdContinuation : public ::testing::TestWithParam<ContinuationCase> {};

TEST_P(MdContinuation, StopAndContinueGivesTheFilesOfOneRun) {
    const ContinuationCase &c = GetParam();
    const std::string whole = run_dir(c, END), split = run_dir(c, c.stop);
    ASSERT_EQ(0, run(whole, "new")) << diagnosis(whole);
    ASSERT_EQ(0, run(split, "new")) << diagnosis(split);
    write_file(split + "/zelko_input.txt", control(c, END));
    ASSERT_EQ(0, run(split, "")) << diagnosis(split);
    ASSERT_NE(std::string::npos, read_file(split + "/log.txt").find("continue simulation from"));
    // The state files hold positions and velocities to the last bit; the tables show whether a
    // difference has grown to the printed digits.
    for (const char *f : {"E.dat", "NPT.dat", "movie.xyz", "system", "system_restart"}) {
        const std::string a = read_file(whole + "/" + f), b = read_file(split + "/" + f);
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_TRUE(a == b) << f << " of the continued run differs from the uninterrupted run's";
    }
    const std::vector<std::string> rows = testsupport::lines_of(read_file(split + "/E.dat"));
    EXPECT_EQ(size_t{1 + END / 5 + 1}, rows.size()); // the title and one row per 5 steps
    for (const std::string &d : {whole, split})
        (void)system(("rm -rf '" + d + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    WaterBox, MdContinuation,
    ::testing::Values(ContinuationCase{"packed_one_thread", "1", "1"},
                      ContinuationCase{"packed_two_threads", "1", "2"},
                      ContinuationCase{"double_two_threads", "0", "2"},
                      ContinuationCase{"packed_four_threads", "1", "4"},
                      ContinuationCase{"double_four_threads", "0", "4"},
                      ContinuationCase{"twinrange_packed_two_threads", "1", "2", "1"},
                      ContinuationCase{"twinrange_double_one_thread", "0", "1", "1"},
                      ContinuationCase{"twinrange_packed_two_threads_odd_step", "1", "2", "1", 41},
                      ContinuationCase{"twinrange_double_one_thread_odd_step", "0", "1", "1", 41}),
    [](const ::testing::TestParamInfo<ContinuationCase> &i) { return std::string(i.param.name); });

} // namespace
