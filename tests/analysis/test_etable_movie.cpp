// The energy table of a PDB movie, checked against the program's own single-structure energies:
// the models of a short Monte Carlo movie of a capped peptide are evaluated one file at a time
// with "calc energy files", and "calc energy movie" on the whole movie must give one row per
// model with the same energies, in model order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::lines_of;
using testsupport::numbers;

using testsupport::read_file;
using testsupport::write_file;

std::string data_file(const char *name) {
    return read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + name);
}

std::string control(const std::string &mode, const std::string &type, const std::string &input,
                    int use_cutoff) {
    return testsupport::control_file({
        {"mode", mode},
        {"input type [PDB,zmx]", type},
        {"input file", input},
        {"random number seed (must be < 0)", "-4711"},
        {"max_steps", "600"},
        {"T [K]", "600"},
        {"use_SSE (0 = slow double prec.)", "0"},
        {"use_cutoff", std::to_string(use_cutoff)},
        {"freq_E_out", "200"},
        {"freq_pdb_out", "200"},
        {"freq_xyz_out", "0"},
        {"freq_check", "0"},
        {"print_speed", "0"},
        {"openMP numthreads", "1"},
    });
}

struct Dir {
    std::string path = testsupport::make_temp_dir();
    ~Dir() { EXPECT_EQ(0, system(("rm -rf '" + path + "'").c_str())); }
};

void add_data_files(const std::string &dir) {
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(dir + "/" + f, data_file(f));
}

int run(const std::string &dir) {
    return testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new");
}

std::string diagnosis(const std::string &dir) {
    return read_file(dir + "/stdout.txt") + read_file(dir + "/log.txt");
}

// The frames "MODEL ... ENDMDL" of a movie, each with its closing line.
std::vector<std::string> models_of(const std::string &movie) {
    std::vector<std::string> out;
    std::string cur;
    for (const std::string &l : lines_of(movie)) {
        cur += l + "\n";
        if (l.rfind("ENDMDL", 0) == 0) {
            out.push_back(cur);
            cur.clear();
        }
    }
    return out;
}

// Energies E, Ebnd, Eang, Edih, Ecoul, Evdw, Ecoul+Evdw of every model, one file at a time.
std::vector<std::vector<double>> energies_one_by_one(const std::vector<std::string> &models,
                                                     int use_cutoff) {
    Dir d;
    add_data_files(d.path);
    std::vector<std::vector<double>> out;
    for (size_t i = 0; i < models.size(); i++) {
        const std::string name = "model" + std::to_string(i) + ".pdb";
        write_file(d.path + "/" + name, models[i]);
        write_file(d.path + "/zelko_input.txt",
                   control("calc energy files", "PDB", name, use_cutoff));
        EXPECT_EQ(0, run(d.path)) << diagnosis(d.path);
    }
    const std::vector<std::string> table = lines_of(read_file(d.path + "/E_table.dat"));
    EXPECT_EQ(models.size() + 1, table.size());
    for (size_t i = 1; i < table.size(); i++) {
        std::istringstream in(table[i]);
        std::string file;
        in >> file;
        EXPECT_EQ("model" + std::to_string(i - 1) + ".pdb", file);
        std::vector<double> v;
        for (double x; in >> x;)
            v.push_back(x);
        EXPECT_EQ(7u, v.size()) << table[i];
        out.push_back(v);
    }
    return out;
}

const char *const TITLE = "      MCstep              E           Ebnd           Eang           Edih"
                          "          Ecoul           Evdw            Enb        E_intra   E_inter"
                          "(EXX)           Evac          E_rst       ESX_coul        ESX_vdw       "
                          "     ESX            ESS           Ecut         E_ksum";

struct Case {
    const char *name;
    int use_cutoff;
    // Applied to the movie text before the run; the rows must not change.
    std::string (*edit)(const std::string &);
};

std::string as_written(const std::string &m) {
    return m;
}
// A last closing line without its line break still closes the last model.
std::string without_last_line_break(const std::string &m) {
    return m.substr(0, m.size() - 1);
}
// A last model whose writer stopped before its closing line still gives its row.
std::string without_last_end_record(const std::string &m) {
    return m.substr(0, m.rfind("ENDMDL"));
}
// Lines without atoms after the last closed model give no row.
std::string with_trailing_lines(const std::string &m) {
    return m + "MODEL     4\nREMARK    MC step:  800\n";
}

// Runs "calc energy movie" on the movie and checks one row per model against the energies of
// each model evaluated alone.
void expect_rows_of_models(const std::string &movie, const std::vector<std::string> &models,
                           int use_cutoff) {
    const std::vector<std::vector<double>> want = energies_one_by_one(models, use_cutoff);
    ASSERT_EQ(models.size(), want.size());
    // The models must differ, or row order and per-model evaluation go unchecked.
    EXPECT_GT(std::abs(want.front()[0] - want[1][0]), 0.1);

    Dir d;
    add_data_files(d.path);
    write_file(d.path + "/movie.pdb", movie);
    write_file(d.path + "/zelko_input.txt",
               control("calc energy movie", "PDB", "movie.pdb", use_cutoff));
    ASSERT_EQ(0, run(d.path)) << diagnosis(d.path);
    const std::vector<std::string> table = lines_of(read_file(d.path + "/E_table.dat"));
    ASSERT_EQ(models.size() + 1, table.size()) << read_file(d.path + "/E_table.dat");
    EXPECT_EQ(TITLE, table[0]);
    for (size_t i = 0; i < models.size(); i++) {
        const std::vector<double> row = numbers(table[i + 1]);
        ASSERT_EQ(18u, row.size()) << table[i + 1];
        EXPECT_EQ(0.0, row[0]) << "the step counter stays that of the start";
        // E, Ebnd, Eang, Edih, Ecoul, Evdw, Enb against the single-model table.
        for (size_t k = 0; k < 7; k++)
            EXPECT_NEAR(want[i][k], row[k + 1], 2e-4) << "model " << i << " column " << k + 1;
        // In vacuum without restraints the whole energy is that of the solute.
        EXPECT_NEAR(row[1], row[10], 2e-4) << "Evac of model " << i;
    }
}

// A short Monte Carlo movie of a capped peptide.
std::string mc_movie() {
    Dir mc;
    add_data_files(mc.path);
    write_file(mc.path + "/seq.txt", "ACE ALA SER AME\n");
    write_file(mc.path + "/zelko_input.txt", control("MC simulation", "seq", "seq.txt", 0));
    EXPECT_EQ(0, run(mc.path)) << diagnosis(mc.path);
    return read_file(mc.path + "/movie.pdb");
}

class EnergyMovie : public ::testing::TestWithParam<Case> {};

TEST_P(EnergyMovie, OneRowPerModelWithTheEnergiesOfThatModelAlone) {
    if (data_file("oplsaa_forcefield.dat").empty()) GTEST_SKIP() << "no force-field data";
    const Case &c = GetParam();
    const std::string movie = mc_movie();
    const std::vector<std::string> models = models_of(movie);
    ASSERT_EQ(4u, models.size()) << movie;
    expect_rows_of_models(c.edit(movie), models, c.use_cutoff);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, EnergyMovie,
    ::testing::Values(Case{"AllPairs", 0, as_written}, Case{"PairList", 1, as_written},
                      Case{"NoFinalLineBreak", 0, without_last_line_break},
                      Case{"LastModelWithoutEnd", 0, without_last_end_record},
                      Case{"TrailingLinesWithoutAtoms", 0, with_trailing_lines}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The atom lines of the first model with x moved by dx.
std::string shifted_atoms(const std::string &model, double dx) {
    std::string out;
    for (const std::string &l : lines_of(model)) {
        if (l.rfind("ATOM", 0) != 0) continue;
        char xyz[32];
        snprintf(xyz, sizeof xyz, "%8.3f", std::stod(l.substr(30, 8)) + dx);
        out += l.substr(0, 30) + xyz + l.substr(38) + "\n";
    }
    return out;
}

// Two copies of the peptide, far apart, then within the cut-off, then far apart again: the pair
// list built for the first model has no pair of the two molecules, so the second model's energy
// holds their interaction only when the list follows the models.
TEST(EnergyMovieTwoMolecules, PairListFollowsTheModels) {
    if (data_file("oplsaa_forcefield.dat").empty()) GTEST_SKIP() << "no force-field data";
    const std::string first = models_of(mc_movie()).at(0);
    std::vector<std::string> models;
    std::string movie;
    for (double dx : {60.0, 9.0, 60.0}) {
        models.push_back(shifted_atoms(first, 0) + "TER\n" + shifted_atoms(first, dx) +
                         "TER\nENDMDL\n");
        movie += "MODEL     " + std::to_string(models.size() - 1) + "\n" + models.back();
    }
    expect_rows_of_models(movie, models, 1);
}

TEST(EnergyMovieFailure, TableThatCannotBeCreatedEndsTheRunWithItsName) {
    if (data_file("oplsaa_forcefield.dat").empty()) GTEST_SKIP() << "no force-field data";
    Dir d;
    add_data_files(d.path);
    write_file(d.path + "/movie.pdb", mc_movie());
    write_file(d.path + "/zelko_input.txt", control("calc energy movie", "PDB", "movie.pdb", 0));
    ASSERT_EQ(0, system(("mkdir '" + d.path + "/E_table.dat'").c_str()));
    EXPECT_EQ(1, run(d.path));
    EXPECT_NE(
        std::string::npos,
        read_file(d.path + "/log.txt").find("print_E_init: Could not create file: E_table.dat \n"))
        << diagnosis(d.path);
}

} // namespace
