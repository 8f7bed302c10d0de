// "calc energy files" on minimised peptides against the terms an independent engine (GROMACS,
// double precision, no cut-off in effect) gives for the same structures and the same OPLS-AA
// parameters: ACE-ALA-NAC, a 13-residue peptide with charged termini and a disulfide, and a
// capped 40-residue peptide with charged side chains, proline and aromatic rings (the structures
// and terms made by tests/energy/gmx/make_reference.sh); and a crystal structure with alternate
// locations, of which the first are read.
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

// A structure, the file of GROMACS's terms and the warnings the run gives on standard error.
struct reference_case {
    const char *name, *dir, *structure, *reference, *warnings;
};

class GromacsReference : public ::testing::TestWithParam<reference_case> {};

TEST_P(GromacsReference, EnergyTableTermsMatch) {
    const reference_case &c = GetParam();
    const std::string gmx = source_dir + "/" + c.dir;
    const std::string dir = testsupport::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    for (const char *data : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        fs::copy_file(source_dir + "/data/" + data, dir + "/" + data);
    fs::copy_file(gmx + c.structure, dir + "/" + c.structure);
    testsupport::write_file(dir + "/zelko_input.txt",
                            testsupport::control_file({{"mode", "calc energy files"},
                                                       {"input type [PDB,zmx]", "PDB"},
                                                       {"input file", c.structure},
                                                       {"use_SSE (0 = slow double prec.)", "0"},
                                                       {"use_cutoff", "0"},
                                                       {"use_pdb_coordinates", "1"},
                                                       {"match_hydrogens", "1"}}));
    const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
    ASSERT_EQ(0, r.status) << r.log;
    EXPECT_EQ(c.warnings, r.err);

    const auto ref = read_reference(gmx + c.reference);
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
            << c.name << " " << term;
    }
    EXPECT_NEAR(total, ours.at("E"), 1e-3 + 1e-6 * std::fabs(total)) << c.name;
    fs::remove_all(dir);
}

// The crystal structure (entry 3JQH, made by tests/model/crystal/make_altloc_fixture.sh) holds
// alternate locations; GROMACS's terms are those of its first locations.
INSTANTIATE_TEST_SUITE_P(
    Structures, GromacsReference,
    ::testing::Values(
        reference_case{"dipeptide", "tests/energy/gmx/", "dipeptide_min.pdb", "dipeptide_ref.txt",
                       ""},
        reference_case{"pept13", "tests/energy/gmx/", "pept13_min.pdb", "pept13_ref.txt", ""},
        reference_case{"il2capped", "tests/energy/gmx/", "il2capped_min.pdb", "il2capped_ref.txt",
                       ""},
        reference_case{"crystal_alternate_locations", "tests/model/crystal/", "3jqh_altloc.pdb",
                       "3jqh_altloc_ref.txt",
                       "warning: 32 atom records of alternate locations skipped, in 4 residues: "
                       "PRO A 1, LYS A 3, GLN A 11, ARG A 15. The first location of each atom is "
                       "read (column 17 blank or the first letter met; see log.txt)\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
