// The four programs are builds of one source: the same run gives the same tables in each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::string> built_programs() {
    std::vector<std::string> p = {ZELKO_OMP_PATH};
#ifdef ZELKO_OMP_TUNED_PATH
    p.push_back(ZELKO_OMP_TUNED_PATH);
#endif
#ifdef ZELKO_MPI_PATH
    p.push_back(ZELKO_MPI_PATH);
#endif
#ifdef ZELKO_MPI_TUNED_PATH
    p.push_back(ZELKO_MPI_TUNED_PATH);
#endif
    return p;
}

// With the double-precision and with the packed single-precision energies, the latter also with
// generalized Born.
struct energies {
    const char *use_SSE, *use_gbsa;
};
class Programs : public ::testing::TestWithParam<energies> {};

TEST_P(Programs, AllBuildsWriteIdenticalTables) {
    const std::string data = std::string(ZELKO_SOURCE_DIR) + "/data/";
    const std::string control =
        testsupport::control_file({{"mode", "MC simulation"},
                                   {"input type [PDB,zmx]", "seq"},
                                   {"input file", "pep.seq"},
                                   {"max_steps", "3000"},
                                   {"use_SSE (0 = slow double prec.)", GetParam().use_SSE},
                                   {"use_gbsa", GetParam().use_gbsa},
                                   {"freq_E_out", "300"},
                                   {"freq_dE_out", "7"},
                                   {"print_speed", "0"}});
    std::vector<std::string> tables;
    for (const std::string &program : built_programs()) {
        std::string dir = testsupport::make_temp_dir();
        testsupport::write_file(dir + "/zelko_input.txt", control);
        testsupport::write_file(dir + "/pep.seq", "ACE ALA GLY SER LYS PHE ALA LEU GLU AME\n");
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f, testsupport::read_file(data + f));
        ASSERT_EQ(0, testsupport::run_in_dir(dir, program, "new"))
            << program << "\n"
            << testsupport::read_file(dir + "/log.txt");
        std::string t =
            testsupport::read_file(dir + "/E.dat") + testsupport::read_file(dir + "/dE.dat");
        ASSERT_GT(t.size(), 1000u) << program;
        tables.push_back(t);
    }
    for (size_t i = 1; i < tables.size(); i++)
        EXPECT_EQ(tables[0], tables[i]) << built_programs()[i];
}

INSTANTIATE_TEST_SUITE_P(UseSSE, Programs,
                         ::testing::Values(energies{"0", "0"}, energies{"1", "0"},
                                           energies{"1", "1"}));

} // namespace

namespace {

// Dynamics of a water box in double precision: the tuned programs run the water pair kernels
// in 256-bit registers where the processor has them, the plain ones in two 128-bit halves;
// every lane does the same arithmetic, so the energy tables and the final state (positions and
// velocities) agree byte for byte.
TEST(Programs, AllBuildsWriteIdenticalDynamicsTables) {
    const std::string src = std::string(ZELKO_SOURCE_DIR) + "/";
    const std::string control = testsupport::control_file({{"mode", "MD simulation"},
                                                           {"input type [PDB,zmx]", "PDB"},
                                                           {"input file", "box.pdb"},
                                                           {"max_steps", "200"},
                                                           {"T [K]", "298"},
                                                           {"use_SSE (0 = slow double prec.)", "0"},
                                                           {"use_pbc", "1"},
                                                           {"cutoff [A]", "7"},
                                                           {"cutoff_skin_depth [A]", "1"},
                                                           {"MD timestep [fs]", "2"},
                                                           {"freq_E_out", "20"},
                                                           {"freq_xyz_out", "0"},
                                                           {"freq_pdb_out", "0"},
                                                           {"freq_state_out", "200"},
                                                           {"freq_state_restart_out", "0"},
                                                           {"print_speed", "0"}});
    std::vector<std::string> tables;
    for (const std::string &program : built_programs()) {
        const std::string dir = testsupport::make_temp_dir();
        ASSERT_TRUE(testsupport::write_water_box(dir, 216, 5));
        testsupport::write_file(dir + "/zelko_input.txt", control);
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f, testsupport::read_file(src + "data/" + f));
        ASSERT_EQ(0, testsupport::run_in_dir(dir, program, "new"))
            << program << "\n"
            << testsupport::read_file(dir + "/log.txt");
        // the final state file holds every position and velocity to the last bit
        const std::string t = testsupport::read_file(dir + "/E.dat"),
                          state = testsupport::read_file(dir + "/system");
        ASSERT_GT(t.size(), 1000u) << program;
        ASSERT_GT(state.size(), 216u * 3 * 6 * 8) << program;
        tables.push_back(t + state);
    }
    for (size_t i = 1; i < tables.size(); i++)
        EXPECT_EQ(tables[0], tables[i]) << built_programs()[i];
}

} // namespace
