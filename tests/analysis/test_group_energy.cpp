// "energy_protein_group" against independent group-group energies:
// - a capped dialanine with twelve TIP3P waters (tests/analysis/group_energy, made by
//   make_fixture.sh): peptide-water Coulomb and Lennard-Jones energies of five frames from
//   group_energy_reference.py, which takes the OPLS-AA parameters from the GROMACS files;
// - peptides alone, both groups the whole peptide: every intramolecular pair with the 1-4
//   scaling, against GROMACS (tests/energy/gmx, the reference of the energy tests), after a
//   round through "convert_pdb_xyz".
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_run.h"
#include "test_support.h"

namespace {

using analysis_test::analyse;
using analysis_test::run_result;
using testsupport::lines_of;
using testsupport::numbers;
using testsupport::read_file;
using testsupport::write_file;

const std::string source_dir = ZELKO_SOURCE_DIR;
const std::string fixture = source_dir + "/tests/analysis/group_energy/";

struct Dir {
    std::string path = testsupport::make_temp_dir();
    ~Dir() { EXPECT_EQ(0, system(("rm -rf '" + path + "'").c_str())); }
    void copy_data() const {
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            write_file(path + "/" + f, read_file(source_dir + "/data/" + f));
    }
};

// Rows (step, Ecoul, Evdw, sum) of a group-energy table or of the reference.
std::vector<std::vector<double>> rows(const std::string &text) {
    std::vector<std::vector<double>> out;
    for (const std::string &l : lines_of(text)) {
        const std::vector<double> v = numbers(l);
        if (v.size() == 4) out.push_back(v);
    }
    return out;
}

// The fixture's working directory, with the thread count of its control file replaced.
void peptide_water_dir(const Dir &d, const std::string &threads) {
    d.copy_data();
    for (const char *f : {"peptide_water.pdb", "movie.xyz"})
        write_file(d.path + "/" + f, read_file(fixture + f));
    std::string control = read_file(fixture + "zelko_input.txt");
    const size_t at = control.find("openMP numthreads");
    ASSERT_NE(std::string::npos, at);
    control = control.substr(0, at) + testsupport::control_file({{"openMP numthreads", threads}})
                                          .substr(std::string("zelko input file\n\n").size());
    write_file(d.path + "/zelko_input.txt", control);
}

TEST(GroupEnergy, PeptideWaterEnergiesMatchTheIndependentReference) {
    const auto want = rows(read_file(fixture + "reference.txt"));
    ASSERT_EQ(5u, want.size());
    struct Case {
        const char *groups;
        const char *threads;
        int stride;
    } cases[] = {
        {"PROTEIN SOLVENT", "1", 1},
        {"SOLVENT PROTEIN", "1", 1}, // the pair test is symmetric
        {"protein SOL", "1", 2},     // the same molecules by name; frames 0, 2, 4
        {"PROTEIN SOLVENT", "3", 1}, // three threads share the lists
    };
    for (const Case &c : cases) {
        Dir d;
        peptide_water_dir(d, c.threads);
        const run_result r = analyse(d.path, std::string("energy_protein_group movie.xyz g.dat ") +
                                                 std::to_string(c.stride) + " " + c.groups);
        ASSERT_EQ(0, r.status) << c.groups << r.out << r.err;
        const auto got = rows(read_file(d.path + "/g.dat"));
        ASSERT_EQ((want.size() + c.stride - 1) / c.stride, got.size()) << c.groups;
        for (size_t j = 0; j < got.size(); j++) {
            const std::vector<double> &w = want[j * c.stride];
            EXPECT_EQ(w[0], got[j][0]) << c.groups;
            for (int k = 1; k < 4; k++)
                EXPECT_NEAR(w[k], got[j][k], 1e-5) << c.groups << " frame " << j << " col " << k;
        }
    }
}

// Twin-range lists hold only the pairs inside the short-range radius: the group energies, sums
// over every pair, are refused with them.
TEST(GroupEnergy, RefusedWithTwinRangeLists) {
    Dir d;
    peptide_water_dir(d, "1");
    write_file(d.path + "/zelko_input.txt",
               read_file(d.path + "/zelko_input.txt") +
                   testsupport::control_file({{"use_twinrange", "1"}, {"cutoff_shortrange", "4"}})
                       .substr(std::string("zelko input file\n\n").size()));
    const run_result r = analyse(d.path, "energy_protein_group movie.xyz g.dat 1 PROTEIN SOLVENT");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, (r.out + r.err)
                                     .find("energy_protein_group: the group energies "
                                           "are sums over every pair inside the cut-off: "
                                           "set \"use_twinrange\" 0"))
        << r.out << r.err;
}

// Term name -> value of a GROMACS reference file ("Ecoul -44.6"; '#' starts a comment).
std::map<std::string, double> read_reference(const std::string &path) {
    std::map<std::string, double> terms;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        double value;
        if (line[0] != '#' && words >> name >> value) terms[name] = value;
    }
    return terms;
}

TEST(GroupEnergy, WholePeptideWithItselfMatchesGromacs) {
    for (const std::string name : {"dipeptide", "pept13"}) {
        Dir d;
        d.copy_data();
        const std::string pdb = name + "_min.pdb";
        write_file(d.path + "/" + pdb, read_file(source_dir + "/tests/energy/gmx/" + pdb));
        write_file(d.path + "/zelko_input.txt",
                   testsupport::control_file({{"mode", "calc energy files"},
                                              {"input type [PDB,zmx]", "PDB"},
                                              {"input file", pdb},
                                              {"use_SSE (0 = slow double prec.)", "0"},
                                              {"use_cutoff", "0"},
                                              {"use_pdb_coordinates", "1"},
                                              {"match_hydrogens", "1"}}));
        run_result r = analyse(d.path, "convert_pdb_xyz " + pdb + " one.xyz");
        ASSERT_EQ(0, r.status) << r.out << r.err;
        r = analyse(d.path, "energy_protein_group one.xyz g.dat 1 PROTEIN PROTEIN");
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const auto got = rows(read_file(d.path + "/g.dat"));
        ASSERT_EQ(1u, got.size()) << name;
        const auto ref = read_reference(source_dir + "/tests/energy/gmx/" + name + "_ref.txt");
        // The trajectory holds the positions as floats (about 1e-5 A at 150 A from the origin).
        EXPECT_NEAR(ref.at("Ecoul"), got[0][1], 1e-3 + 1e-6 * std::fabs(ref.at("Ecoul"))) << name;
        EXPECT_NEAR(ref.at("Evdw"), got[0][2], 1e-3 + 1e-6 * std::fabs(ref.at("Evdw"))) << name;
    }
}

} // namespace
