#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "control/output.h"
#include "energy/tiny_system.h"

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

} // namespace
