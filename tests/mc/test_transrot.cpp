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
