#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/output.h"
#include "energy/tiny_system.h"
#include "test_support.h"

namespace {

// Two runs on a fresh directory: the title line once, then one line per run.
TEST(EnergyTable, CreatedWithTitleThenAppended) {
    std::mt19937 rng(12);
    tiny::system y;
    tiny::build(y, {{PROTEIN, 0, {4, 4}}, {TIP3P, 1, {0}}}, rng);
    const double start[3] = {0, 0, 0}, o[3] = {4, 4, 4};
    tiny::place_chain(y.mols[0], start, rng);
    tiny::place_water(y.mols[1], o, rng);
    tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
    strcpy(y.s.input_file, "peptide.pdb");
    char dir[] = "/tmp/zelko_etableXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/E_table.dat";
    print_E_table(path.c_str(), &y.s);
    print_E_table(path.c_str(), &y.s);
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    remove(path.c_str());
    rmdir(dir);
    char line[400];
    snprintf(line, sizeof line, "%30s% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f\n",
             "peptide.pdb", y.s.Etotal, y.s.Ebond, y.s.Eangle, y.s.Edihedral, y.s.Ecoul, y.s.Evdw,
             y.s.Ecoul + y.s.Evdw);
    const std::string title = "            file                       E              Ebnd         "
                              "  Eang           Edih           Ecoul          Evdw         "
                              "Ecoul+Evdw\n";
    EXPECT_EQ(title + line + line, ss.str());
    // the accepted slots were made equal to the new ones
    EXPECT_EQ(y.s.entries[0].Ecoul, y.s.entries[0].Ecoul_old);
    EXPECT_EQ(y.bonds[0].E, y.bonds[0].E_old);
    EXPECT_NE(0.0, y.s.Ebond);
}

// A table is only extended under its own title: "calc energy files" in vacuum and with
// generalized Born write different columns, so a run whose settings give another title than
// the table's refuses with status 1, names the file on standard error and in the log, and
// leaves the table as it was. Runs with the same settings keep appending.
TEST(EnergyTable, RefusesToAppendUnderAnotherTitle) {
    using testsupport::read_file;
    const std::string src = ZELKO_SOURCE_DIR;
    auto control = [](int use_gbsa) {
        return testsupport::control_file({{"mode", "calc energy files"},
                                          {"input type [PDB,zmx]", "seq"},
                                          {"input file", "sequence.txt"},
                                          {"use_SSE (0 = slow double prec.)", "0"},
                                          {"use_cutoff", "0"},
                                          {"use_gbsa", std::to_string(use_gbsa)},
                                          {"print_speed", "0"}});
    };
    for (int first : {0, 1}) {
        const int second = 1 - first;
        const std::string dir = testsupport::make_temp_dir();
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f, read_file(src + "/data/" + f));
        testsupport::write_file(dir + "/sequence.txt", "ACE ALA GLY AME\n");
        const std::string run =
            "cd '" + dir + "' && '" + ZELKO_OMP_PATH + "' new > stdout.txt 2> stderr.txt";
        testsupport::write_file(dir + "/zelko_input.txt", control(first));
        ASSERT_EQ(0, system(run.c_str())) << read_file(dir + "/stderr.txt");
        ASSERT_EQ(0, system(run.c_str())) << read_file(dir + "/stderr.txt");
        const std::string table = read_file(dir + "/E_table.dat");
        const auto lines = testsupport::lines_of(table);
        ASSERT_EQ(3u, lines.size()) << table;
        EXPECT_EQ(lines[1], lines[2]);
        // the title names as many columns as each row holds (the file name is one word)
        std::istringstream title(lines[0]), row(lines[1]);
        std::vector<std::string> names, values;
        for (std::string w; title >> w;)
            names.push_back(w);
        for (std::string w; row >> w;)
            values.push_back(w);
        EXPECT_EQ(first ? 11u : 8u, names.size()) << lines[0];
        EXPECT_EQ(names.size(), values.size()) << table;

        testsupport::write_file(dir + "/zelko_input.txt", control(second));
        const int rc = system(run.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(1, WEXITSTATUS(rc));
        EXPECT_EQ(table, read_file(dir + "/E_table.dat"));
        const std::string message = "the title line of E_table.dat names other columns";
        EXPECT_NE(std::string::npos, read_file(dir + "/stderr.txt").find(message))
            << read_file(dir + "/stderr.txt");
        EXPECT_NE(std::string::npos, read_file(dir + "/log.txt").find(message));
        EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
    }
}

} // namespace
