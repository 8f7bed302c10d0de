// "calc energy files" on minimised peptides against the terms an independent engine (GROMACS,
// double precision, no cut-off in effect) gives for the same structures and the same OPLS-AA
// parameters: ACE-ALA-NAC, a 13-residue peptide with charged termini and a disulfide, and a
// capped 40-residue peptide with charged side chains, proline and aromatic rings. The structures
// and terms are made by tests/energy/gmx/make_reference.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

const std::string source_dir = ZELKO_SOURCE_DIR;

// Term name -> value of a reference file ("Ebond 0.19353371"; '#' starts a comment line).
std::map<std::string, double> read_reference(const std::string &path) {
    std::map<std::string, double> terms;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name;
        double value;
        if (words >> name >> value) terms[name] = value;
    }
    return terms;
}

// The row of E_table.dat for one structure, by column name.
std::map<std::string, double> read_energy_table(const std::string &path) {
    std::istringstream in(read_file(path));
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    std::istringstream words(row);
    std::string file;
    words >> file;
    std::map<std::string, double> terms;
    for (const char *name : {"E", "Ebnd", "Eang", "Edih", "Ecoul", "Evdw", "Ecoul+Evdw"}) {
        double v = NAN;
        words >> v;
        terms[name] = v;
    }
    return terms;
}

class GromacsReference : public ::testing::TestWithParam<const char *> {};

TEST_P(GromacsReference, EnergyTableTermsMatch) {
    const std::string name = GetParam();
    const std::string gmx = source_dir + "/tests/energy/gmx/";
    const std::string dir = testsupport::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    for (const char *data : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        fs::copy_file(source_dir + "/data/" + data, dir + "/" + data);
    fs::copy_file(gmx + name + "_min.pdb", dir + "/" + name + "_min.pdb");
    testsupport::write_file(dir + "/zelko_input.txt",
                            testsupport::control_file({{"mode", "calc energy files"},
                                                       {"input type [PDB,zmx]", "PDB"},
                                                       {"input file", name + "_min.pdb"},
                                                       {"use_SSE (0 = slow double prec.)", "0"},
                                                       {"use_cutoff", "0"},
                                                       {"use_pdb_coordinates", "1"},
                                                       {"match_hydrogens", "1"}}));
    ASSERT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
        << read_file(dir + "/log.txt");

    const auto ref = read_reference(gmx + name + "_ref.txt");
    const auto ours = read_energy_table(dir + "/E_table.dat");
    const std::map<std::string, std::string> columns = {{"Ebond", "Ebnd"},
                                                        {"Eangle", "Eang"},
                                                        {"Edihedral", "Edih"},
                                                        {"Evdw", "Evdw"},
                                                        {"Ecoul", "Ecoul"}};
    ASSERT_EQ(columns.size(), ref.size());
    double total = 0.0;
    for (const auto &[term, column] : columns) {
        ASSERT_TRUE(ref.count(term)) << term;
        const double expected = ref.at(term);
        total += expected;
        EXPECT_NEAR(expected, ours.at(column), 1e-4 + 1e-6 * std::fabs(expected))
            << name << " " << term;
    }
    EXPECT_NEAR(total, ours.at("E"), 1e-3 + 1e-6 * std::fabs(total)) << name;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Peptides, GromacsReference,
                         ::testing::Values("dipeptide", "pept13", "il2capped"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
