// The "transrot scan" mode through the program: the example peptide scanned on a coarse grid
// through a membrane 6 A thick. The tables must hold one row per depth and tilt with the
// documented columns, the per-depth best of the tilts, a common reference energy far from the
// membrane, and a minimised global structure no worse than any grid point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mc/mc_system.h"
#include "test_support.h"

namespace {

using testsupport::lines_of;
using testsupport::numbers;

using kv = std::vector<std::pair<std::string, std::string>>;

struct run_dir {
    std::string path = testsupport::make_temp_dir();
    ~run_dir() { std::filesystem::remove_all(path); }
    std::string read(const std::string &f) const { return testsupport::read_file(path + "/" + f); }
};

// Runs the example peptide with the membrane and the given overrides; returns the exit status.
int run_scan(const run_dir &d, const kv &overrides) {
    const std::string src = ZELKO_SOURCE_DIR;
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(d.path + "/" + f, testsupport::read_file(src + "/data/" + f));
    testsupport::write_file(d.path + "/sequence.txt",
                            testsupport::read_file(src + "/examples/peptide_mc/sequence.txt"));
    std::string control = testsupport::read_file(src + "/examples/peptide_mc/zelko_input.txt");
    kv all = {{"mode", "transrot scan"},
              {"use_SSE (0 = slow double prec.)", "1"},
              {"use_gbsa", "1"},
              {"use_gb_membrane", "1"},
              {"L [A]", "6"},
              {"zmin (transrot scan) [A]", "-20"},
              {"zmax [A]", "20"},
              {"dz [A]", "10"},
              {"dtheta (tilt) [deg]", "90.4"},
              {"dphi (twist) [deg]", "90"}};
    all.insert(all.end(), overrides.begin(), overrides.end());
    for (const auto &[k, v] : all)
        control += mctest::control_line(k, v);
    testsupport::write_file(d.path + "/zelko_input.txt", control);
    return testsupport::run_in_dir(d.path, ZELKO_OMP_PATH, "new");
}

bool have_data() {
    return !testsupport::read_file(std::string(ZELKO_SOURCE_DIR) + "/data/oplsaa_forcefield.dat")
                .empty();
}

// Rows of a table after its header line.
std::vector<std::vector<double>> rows(const std::string &text) {
    std::vector<std::vector<double>> out;
    const auto l = lines_of(text);
    for (size_t i = 1; i < l.size(); i++)
        out.push_back(numbers(l[i]));
    return out;
}

const char *EZ_HEADER = " Z-axis     Tilt        EGB           E_SASA           E          E-Einf";
const char *EZT_HEADER =
    " Z-axis     Tilt      Twist        EGB          E_SASA        E_total       E-Einf";

TEST(TransrotScanProgram, TablesHoldTheGridBestsAndTheMinimisedStructure) {
    if (!have_data()) GTEST_SKIP() << "data files not present";
    run_dir d;
    ASSERT_EQ(0, run_scan(d, {})) << d.read("stdout.txt") << d.read("log.txt");

    const std::string ez = d.read("e_z_sequence.dat"), ezt = d.read("e_z_theta_sequence.dat");
    ASSERT_EQ(EZ_HEADER, lines_of(ez).at(0));
    ASSERT_EQ(EZT_HEADER, lines_of(ezt).at(0));
    const auto z_rows = rows(ez), zt_rows = rows(ezt);
    ASSERT_EQ(5u, z_rows.size());
    ASSERT_EQ(10u, zt_rows.size());

    // Every row: E = EGB + ESASA, and E - (E - Einf) is one reference for the whole run.
    const double Einf = z_rows[0][4] - z_rows[0][5];
    for (const auto &r : z_rows) {
        ASSERT_EQ(6u, r.size());
        EXPECT_NEAR(r[2] + r[3], r[4], 2e-5);
        EXPECT_NEAR(Einf, r[4] - r[5], 2e-5);
    }
    for (const auto &r : zt_rows) {
        ASSERT_EQ(7u, r.size());
        EXPECT_NEAR(r[3] + r[4], r[5], 2e-5);
        EXPECT_NEAR(Einf, r[5] - r[6], 2e-5);
        EXPECT_EQ(0.0, std::fmod(r[2], 90.0)) << "twist on the 90 degree grid";
    }
    // Depths -20..20 by 10, each with tilts 0 and 90.4; a depth row is the better tilt.
    double best = 1e20;
    for (int i = 0; i < 5; i++) {
        const double z = -20 + 10 * i;
        const auto &a = zt_rows[2 * i], &b = zt_rows[2 * i + 1];
        EXPECT_EQ(z, z_rows[i][0]);
        EXPECT_EQ(z, a[0]);
        EXPECT_EQ(z, b[0]);
        EXPECT_EQ(0.0, a[1]);
        EXPECT_EQ(90.4, b[1]);
        const auto &win = b[5] < a[5] ? b : a;
        EXPECT_EQ(win[1], z_rows[i][1]);
        EXPECT_EQ(win[5], z_rows[i][4]);
        best = std::min(best, z_rows[i][5]);
    }
    // Inside the membrane the peptide pays desolvation.
    EXPECT_GT(z_rows[2][5], 1.0);

    const auto m = lines_of(d.read("e_z_theta_matrix_sequence.dat"));
    ASSERT_EQ(6u, m.size());
    EXPECT_EQ("                   0        90", m[0]);
    for (int i = 0; i < 5; i++) {
        const auto v = numbers(m[i + 1]);
        ASSERT_EQ(3u, v.size());
        EXPECT_EQ(-20 + 10 * i, v[0]);
        EXPECT_NEAR(zt_rows[2 * i][6], v[1], 0.006);
        EXPECT_NEAR(zt_rows[2 * i + 1][6], v[2], 0.006);
    }

    const auto pdb = lines_of(d.read("sequence_global_min.pdb"));
    ASSERT_GT(pdb.size(), 20u);
    EXPECT_EQ("TITLE Energy minimum conformation of sequence.txt", pdb[0]);
    EXPECT_EQ("REMARK        z     Tilt    Twist    E - Einf", pdb[2]);
    const auto rem = numbers(pdb[4].substr(6));
    ASSERT_EQ(4u, rem.size());
    // The minimiser starts from the best grid point and only accepts descents.
    EXPECT_LE(rem[3], best + 1e-4);
    EXPECT_EQ("HETATM    0  TST TST     0       0.000   0.000   0.000", pdb[7]);
    EXPECT_EQ("HETATM    0  TST TST     0       0.000   0.000  15.000", pdb[16]);
    EXPECT_EQ(0u, pdb[17].rfind("ATOM", 0));
    EXPECT_EQ("END ", pdb.back());
    const size_t atoms = std::count_if(
        pdb.begin(), pdb.end(), [](const std::string &l) { return l.rfind("ATOM", 0) == 0; });
    EXPECT_GT(atoms, 100u);
}

// Far from the membrane on either side the energy is the reference, and the reference is the
// same whatever grid is scanned.
TEST(TransrotScanProgram, FarDepthsGiveTheReferenceEnergy) {
    if (!have_data()) GTEST_SKIP() << "data files not present";
    run_dir near, far;
    ASSERT_EQ(0, run_scan(near, {{"zmin (transrot scan) [A]", "0"}, {"zmax [A]", "0"}}))
        << near.read("log.txt");
    ASSERT_EQ(
        0, run_scan(far,
                    {{"zmin (transrot scan) [A]", "-500"}, {"dz [A]", "500"}, {"zmax [A]", "500"}}))
        << far.read("log.txt");
    const auto n = rows(near.read("e_z_sequence.dat")), f = rows(far.read("e_z_sequence.dat"));
    ASSERT_EQ(1u, n.size());
    ASSERT_EQ(3u, f.size());
    EXPECT_NEAR(n[0][4] - n[0][5], f[0][4] - f[0][5], 2e-5);
    EXPECT_NEAR(0.0, f[0][5], 1e-3);
    EXPECT_NEAR(0.0, f[2][5], 1e-3);
    EXPECT_GT(f[1][5], 1.0);
    // Tilt 0, twist 0 at +500 is the reference orientation itself.
    const auto t = rows(far.read("e_z_theta_sequence.dat"));
    ASSERT_EQ(6u, t.size());
    EXPECT_NEAR(0.0, t[4][6], 1e-4);
}

// The profile variant writes the full variant's depth table alone; the appended variant adds a
// block of the name line and that table to "e_z.dat" at every run.
TEST(TransrotScanProgram, ProfileVariantsWriteTheDepthTableOnly) {
    if (!have_data()) GTEST_SKIP() << "data files not present";
    run_dir full, profile, appended;
    ASSERT_EQ(0, run_scan(full, {})) << full.read("log.txt");
    ASSERT_EQ(0, run_scan(profile, {{"mode", "transrot scan 2"}})) << profile.read("log.txt");
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(0, run_scan(appended, {{"mode", "transrot scan 3"}})) << appended.read("log.txt");
    const std::string ez = full.read("e_z_sequence.dat");
    ASSERT_EQ(6u, lines_of(ez).size());
    EXPECT_EQ(ez, profile.read("e_z_sequence.dat"));
    EXPECT_EQ("sequence\n" + ez + "sequence\n" + ez, appended.read("e_z.dat"));
    for (const run_dir *d : {&profile, &appended})
        for (const char *f :
             {"e_z_theta_sequence.dat", "e_z_theta_matrix_sequence.dat", "sequence_global_min.pdb"})
            EXPECT_FALSE(std::filesystem::exists(d->path + "/" + f)) << f;
    EXPECT_FALSE(std::filesystem::exists(profile.path + "/e_z.dat"));
    EXPECT_FALSE(std::filesystem::exists(appended.path + "/e_z_sequence.dat"));
}

// The minimiser starts from the best grid point and may walk out of the grid's ranges; the
// global minimum is reported, and placed, with the tilt from 0 to 180 degrees and the twist from
// 0 to 360, as the tables give them. The example's helix on its short grid is such a case (its
// minimiser ends at a tilt below 0).
TEST(TransrotScanProgram, MinimisedOrientationLiesInTheRangesOfTheGrid) {
    if (!have_data()) GTEST_SKIP() << "data files not present";
    const std::string src = std::string(ZELKO_SOURCE_DIR) + "/examples/transrot_scan/";
    run_dir d;
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat", "helix.txt"})
        testsupport::write_file(d.path + "/" + f, testsupport::read_file(src + f));
    testsupport::write_file(d.path + "/zelko_input.txt",
                            testsupport::read_file(src + "zelko_input.txt") +
                                testsupport::read_file(src + "short_form.txt"));
    ASSERT_EQ(0, testsupport::run_in_dir(d.path, ZELKO_OMP_PATH, "new")) << d.read("log.txt");
    const auto pdb = lines_of(d.read("helix_global_min.pdb"));
    ASSERT_GT(pdb.size(), 20u);
    ASSERT_EQ("REMARK        z     Tilt    Twist    E - Einf", pdb[2]);
    const auto rem = numbers(pdb[4].substr(6));
    ASSERT_EQ(4u, rem.size());
    EXPECT_GE(rem[1], 0.0) << pdb[4];
    EXPECT_LE(rem[1], 180.0) << pdb[4];
    EXPECT_GE(rem[2], 0.0) << pdb[4];
    EXPECT_LT(rem[2], 360.0) << pdb[4];
    // No worse than the best grid point, and the structure's centre at the reported depth.
    double best = 1e20;
    for (const auto &r : rows(d.read("e_z_helix.dat")))
        best = std::min(best, r.at(5));
    EXPECT_LE(rem[3], best + 1e-4);
    double z = 0;
    int atoms = 0;
    for (const std::string &l : pdb)
        if (l.rfind("ATOM", 0) == 0) {
            z += std::stod(l.substr(46, 8));
            atoms++;
        }
    ASSERT_GT(atoms, 100);
    EXPECT_NEAR(rem[0], z / atoms, 2e-3);
}

// Two molecules on each other: the solvation energy has no value. The scan ends with status 1
// and a message naming the two atoms before it opens a table, in every variant; the block
// that "transrot scan 3" would append to e_z.dat is not begun.
TEST(TransrotScanProgram, OverlappingAtomsEndTheScanBeforeAnyTable) {
    if (!have_data()) GTEST_SKIP() << "data files not present";
    const char *meoh[] = {"C1   0.000   0.000   0.000", "O1   1.410   0.000   0.000",
                          "H4   1.700   0.900   0.000", "H1  -0.360   1.030   0.000",
                          "H2  -0.360  -0.510   0.890", "H3  -0.360  -0.510  -0.890"};
    std::string pdb;
    for (int m = 1; m <= 2; m++)
        for (const char *a : meoh) {
            char line[100];
            std::istringstream in(a);
            std::string name;
            double x, y, z;
            in >> name >> x >> y >> z;
            snprintf(line, sizeof line, "ATOM  %5d  %-3s MEOH%5d    %8.3f%8.3f%8.3f\n",
                     int(6 * (m - 1) + (&a - meoh) + 1), name.c_str(), m, x, y, z);
            pdb += line;
        }
    pdb += "END\n";
    const std::string kept = "earlier\n Z-axis     Tilt        EGB           E_SASA           E"
                             "          E-Einf\n";
    for (const char *mode : {"transrot scan", "transrot scan 2", "transrot scan 3"}) {
        SCOPED_TRACE(mode);
        run_dir d;
        testsupport::write_file(d.path + "/two.pdb", pdb);
        testsupport::write_file(d.path + "/e_z.dat", kept);
        EXPECT_EQ(1, run_scan(d, {{"mode", mode},
                                  {"input type [PDB,zmx]", "PDB"},
                                  {"input file", "two.pdb"}}));
        const std::string message = "the solvation energy EGB = ";
        const std::string atoms =
            "atoms 1 (C1 of MEOH 0   1) and 7 (C1 of MEOH 0   2) lie 0 A apart";
        for (const char *f : {"stdout.txt", "log.txt"}) {
            EXPECT_NE(std::string::npos, d.read(f).find(message)) << f << ": " << d.read(f);
            EXPECT_NE(std::string::npos, d.read(f).find(atoms)) << f;
        }
        for (const char *f :
             {"e_z_two.dat", "e_z_theta_two.dat", "e_z_theta_matrix_two.dat", "two_global_min.pdb"})
            EXPECT_FALSE(std::filesystem::exists(d.path + "/" + f)) << f;
        EXPECT_EQ(kept, d.read("e_z.dat"));
        EXPECT_EQ(std::string::npos, d.read("stdout.txt").find(" z = ")) << "no depth scanned";
    }
}

TEST(TransrotScanProgram, RefusesWhatItCannotScan) {
    if (!have_data()) GTEST_SKIP() << "data files not present";
    const struct {
        kv overrides;
        const char *message;
    } cases[] = {
        {{{"use_SSE (0 = slow double prec.)", "0"}, {"use_gb_membrane", "0"}},
         "needs the packed generalized Born energies"},
        {{{"use_gbsa", "0"}, {"use_gb_membrane", "0"}},
         "needs the packed generalized Born energies"},
        {{{"dz [A]", "0"}}, "needs positive dz"},
        {{{"dphi (twist) [deg]", "-30"}}, "needs positive dz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        run_dir d;
        EXPECT_EQ(1, run_scan(d, c.overrides));
        EXPECT_NE(std::string::npos, d.read("log.txt").find(c.message)) << d.read("log.txt");
        EXPECT_TRUE(d.read("e_z_sequence.dat").empty());
    }
}

} // namespace
