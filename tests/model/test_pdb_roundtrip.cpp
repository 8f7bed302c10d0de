// Read-back of the structures that a run writes: "calc energy files" on "structure_initial.pdb",
// "structure_last.pdb" and a "movie.pdb" frame must give every energy term of the run that wrote
// them, and every atom must be found under its written name.
//
// The file holds positions to 0.001 A. Where the run's positions are the file's (the first
// structure of a run that started from a PDB file) every term agrees within 0.01 kcal/mol.
// Elsewhere the rounding alone moves the terms of these strained start structures by up to
// 0.2 kcal/mol (measured: bond energy of the 183-atom disulfide peptide, 197 kcal/mol in all),
// so those files are held to 0.5 kcal/mol; names read wrongly cost tens to thousands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::lines_of;
using testsupport::numbers;
using testsupport::read_file;
using testsupport::write_file;

struct Dir {
    std::string path = testsupport::make_temp_dir();
    ~Dir() { EXPECT_EQ(0, std::system(("rm -rf '" + path + "'").c_str())); }
};

struct Case {
    const char *what;
    const char *type; // input type of the run that writes the structures
    std::string input_name;
    std::string input_text;
    std::vector<std::pair<std::string, std::string>> settings;
};

std::string source(const std::string &rel) {
    return read_file(std::string(ZELKO_SOURCE_DIR) + "/" + rel);
}

std::string control(const std::string &mode, const std::string &type, const std::string &input,
                    const std::vector<std::pair<std::string, std::string>> &extra) {
    std::string text = testsupport::control_file({
        {"mode", mode},
        {"input type [PDB,zmx]", type},
        {"input file", input},
        {"random number seed (must be < 0)", "-4711"},
        {"max_steps", "40"},
        {"T [K]", "600"},
        {"use_SSE (0 = slow double prec.)", "0"},
        {"freq_E_out", "20"},
        {"freq_pdb_out", "20"},
        {"freq_xyz_out", "0"},
        {"freq_check", "0"},
        {"print_speed", "0"},
        {"openMP numthreads", "1"},
    });
    for (const auto &[label, value] : extra) {
        std::string l = label;
        l.resize(std::max<size_t>(40, l.size()), ' ');
        text += l + value + "\n";
    }
    return text;
}

void add_data_files(const std::string &dir) {
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(dir + "/" + f, source(std::string("data/") + f));
}

// Rows of E.dat by step: E, Ebnd, Eang, Edih, Ecoul, Evdw.
std::map<long, std::vector<double>> energies_by_step(const std::string &table) {
    std::map<long, std::vector<double>> out;
    for (const std::string &l : lines_of(table)) {
        const std::vector<double> v = numbers(l);
        if (v.size() < 7) continue;
        out[std::lround(v[0])] = std::vector<double>(v.begin() + 1, v.begin() + 7);
    }
    return out;
}

// The second frame of a movie and the step its remark names.
std::string movie_frame(const std::string &movie, long *step) {
    std::string frame;
    int model = 0;
    for (const std::string &l : lines_of(movie)) {
        if (l.rfind("MODEL", 0) == 0) ++model;
        if (model != 2) continue;
        if (l.rfind("REMARK    MC step:", 0) == 0) *step = std::lround(numbers(l.substr(18))[0]);
        frame += l + "\n";
        if (l.rfind("ENDMDL", 0) == 0) break;
    }
    return frame;
}

// Proline follows the cap: after a side chain its ring meets that residue's hydrogens in the
// extended chain that a sequence builds.
const char *PEPTIDE = "ACE PRO ALA ARG ARN ASN ASP ASH CYSH GLN GLU GLH GLY HIS HID HIP ILE LEU "
                      "LYS LYN MET PHE SER THR TRP TYR VAL AME\n";

TEST(PdbReadBack, CalcEnergyFilesGivesTheEnergiesOfTheRunThatWroteThem) {
    const std::vector<std::pair<std::string, std::string>> vacuum = {{"use_cutoff", "0"}};
    const Case cases[] = {
        {"capped peptide of every residue form", "seq", "seq.txt", PEPTIDE, vacuum},
        {"charged termini", "seq", "seq.txt", "PRO LYS GLY ASP\n", vacuum},
        {"GROMACS-named peptide with a disulfide", "PDB", "in.pdb",
         source("tests/model/gmx/pept_capped.pdb"), vacuum},
        {"water box",
         "PDB",
         "in.pdb",
         source("tests/model/fixtures/water216.pdb"),
         {{"use_pbc", "1"},
          {"use_cutoff", "1"},
          {"cutoff [A]", "7"},
          {"cutoff_skin_depth [A]", "2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dir run;
        add_data_files(run.path);
        write_file(run.path + "/" + c.input_name, c.input_text);
        write_file(run.path + "/zelko_input.txt",
                   control("MC simulation", c.type, c.input_name, c.settings));
        ASSERT_EQ(0, testsupport::run_in_dir(run.path, ZELKO_OMP_PATH, "new"))
            << read_file(run.path + "/stdout.txt");
        const auto written = energies_by_step(read_file(run.path + "/E.dat"));
        ASSERT_TRUE(written.count(0) && written.count(40));
        long frame_step = -1;
        const std::string frame = movie_frame(read_file(run.path + "/movie.pdb"), &frame_step);
        ASSERT_TRUE(written.count(frame_step)) << "movie frame step " << frame_step;

        Dir calc;
        add_data_files(calc.path);
        const std::pair<std::string, long> files[] = {
            {"structure_initial.pdb", 0}, {"structure_last.pdb", 40}, {"frame.pdb", frame_step}};
        write_file(calc.path + "/structure_initial.pdb",
                   read_file(run.path + "/structure_initial.pdb"));
        write_file(calc.path + "/structure_last.pdb", read_file(run.path + "/structure_last.pdb"));
        write_file(calc.path + "/frame.pdb", frame);
        for (const auto &[file, step] : files) {
            write_file(calc.path + "/zelko_input.txt",
                       control("calc energy files", "PDB", file, c.settings));
            EXPECT_EQ(0, testsupport::run_in_dir(calc.path, ZELKO_OMP_PATH, "new"))
                << file << "\n"
                << read_file(calc.path + "/stdout.txt");
            const std::string log = read_file(calc.path + "/log.txt");
            EXPECT_EQ(std::string::npos, log.find("could not find atom")) << file << "\n" << log;
        }
        const std::vector<std::string> table = lines_of(read_file(calc.path + "/E_table.dat"));
        ASSERT_EQ(4u, table.size());
        const char *terms[] = {"E", "Ebnd", "Eang", "Edih", "Ecoul", "Evdw"};
        for (size_t i = 0; i < 3; ++i) {
            std::istringstream in(table[i + 1]);
            std::string name;
            in >> name;
            EXPECT_EQ(files[i].first, name);
            std::vector<double> got;
            for (double x; in >> x;)
                got.push_back(x);
            ASSERT_GE(got.size(), 6u) << table[i + 1];
            const std::vector<double> &want = written.at(files[i].second);
            const bool same_positions = i == 0 && std::string(c.type) == "PDB";
            for (size_t k = 0; k < 6; ++k)
                EXPECT_NEAR(want[k], got[k], same_positions ? 0.01 : 0.5)
                    << files[i].first << " " << terms[k];
        }
    }
}

} // namespace
