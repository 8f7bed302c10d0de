// The program builds a system from the shipped data and writes the model dumps on request.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// One run's input: the control file's input type, the name the text is written under in the run
// directory, and the text itself.
struct Input {
    const char *type;
    const char *file;
    std::string text;
};

TEST(ModelDumps, SequenceAndPdbInputsWriteTheThreeDumpsAndTheMass) {
    const std::string src = ZELKO_SOURCE_DIR;
    const Input inputs[] = {
        {"seq", "pep.seq", testsupport::read_file(src + "/examples/peptide_mc/sequence.txt")},
        {"PDB", "pep.pdb", testsupport::read_file(src + "/tests/energy/gmx/pept13_min.pdb")},
    };
    for (const Input &in : inputs) {
        // An empty shipped file fails here, named by in.file, instead of inside the program run.
        ASSERT_FALSE(in.text.empty()) << in.file;
        std::string dir = testsupport::make_temp_dir();
        testsupport::write_file(dir + "/" + in.file, in.text);
        // Each fresh directory gets its own copy of the two data files from the source tree's data
        // folder.
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f, testsupport::read_file(src + "/data/" + f));
        testsupport::write_file(
            dir + "/zelko_input.txt",
            testsupport::control_file({{"input type [PDB,zmx]", in.type},
                                       {"input file", in.file},
                                       {"print_debug", "1"},
                                       {"use_SSE (0 = slow double prec.)", "1"}}));
        // On a nonzero exit, the run's log is printed as the failure message.
        ASSERT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
            << testsupport::read_file(dir + "/log.txt");
        std::string log = testsupport::read_file(dir + "/log.txt");
        // The mass line shows that the system was built; in.type names the input that failed.
        EXPECT_NE(std::string::npos, log.find("system mass (MW) =")) << in.type;
        // Only a size of more than 100 bytes is required, not the exact content, so one check
        // serves both inputs.
        for (const char *dump : {"out_res_lists.dat", "out_res_nb123.dat", "out_res_nb123_sse.dat"})
            EXPECT_GT(testsupport::read_file(dir + "/" + dump).size(), 100u)
                << in.type << " " << dump;
    }
}

} // namespace
