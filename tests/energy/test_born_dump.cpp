/*
 * Checks the Born radii dump and the program's generalized Born output. The first test builds the
 * reference system, computes energies, writes the dump and parses every line back against the atom
 * fields, including charges converted to e and a forced negative radius. A death test checks that
 * an uncreatable output file ends the process with code 1. The last test runs the program binary
 * three times in scratch directories, on the peptide example with GB switched on. It checks the
 * dump, the E.dat and dE.dat columns, and the E_table.dat solvation sum with and without the
 * membrane.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "energy/born_dump.h"
#include "gb_system.h"
#include "test_support.h"

namespace {

using testsupport::lines_of;

// Working directories removed when the test ends, passed or not.
struct scratch_dirs {
    std::vector<std::string> dirs;
    // Creates a fresh temporary directory and records it for removal.
    std::string make() {
        dirs.push_back(testsupport::make_temp_dir());
        return dirs.back();
    }
    // Runs when the test function returns, including after a failed ASSERT, since that only
    // returns early.
    ~scratch_dirs() {
        for (const auto &d : dirs)
            std::filesystem::remove_all(d);
    }
};

// Every atom in array order with its residue label, radii, volume, charges in e, type name and
// z; merged hydrogens show their own charge and a zero GB charge; a negative inverse radius is
// printed as it is.
TEST(BornRadiiDump, DoubleLayout) {
    const gbtest::reference ref = gbtest::read_reference(gbtest::reference_path());
    gbtest::system y;
    // The united = 1, flex = 0 scenario.
    gbtest::build_reference(y, ref, 1, 0);
    // Pair lists must exist before calc_all_energies fills the radii.
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    // Set after the energies so that the dump prints these values as they are. Atom index 5
    // appears on line L[6], after the header.
    atom &neg = y.atoms[5];
    neg.rbinv = -0.5;
    neg.rb = -2.0;
    scratch_dirs scratch;
    const std::string path = scratch.make() + "/out_born_radii.dat";
    print_born_radii_enb(path.c_str(), &y.s);
    const auto L = lines_of(testsupport::read_file(path));
    // One header line plus one line per atom.
    ASSERT_EQ(y.atoms.size() + 1, L.size());
    EXPECT_EQ(" atom       name                   rb         rbinv       vol         q            "
              "qb   type      z",
              L[0]);
    // chain residue "%-4s %c%4d", template residue "%-4s%2d%4d"
    EXPECT_EQ(0u, L[1].find("   1  \"C1   (MEU  A   1)\"   ")) << L[1];
    // L[24] is atom 24, index 23; "4" is the template residue field of "%-4s%2d%4d".
    EXPECT_EQ(0u, L[24].find("  24  \"CM   (MOH  4   2)\"   ")) << L[24];
    // Stored charges are scaled, and multiplying by 1/sqrt(332.06) gives e. A stored 18.2225 is
    // about 1.0 e.
    const double k = 1.0 / std::sqrt(332.06);
    for (size_t i = 0; i < y.atoms.size(); i++) {
        const atom &a = y.atoms[i];
        const std::string &l = L[i + 1];
        // Numbers are parsed after the closing quote so that spaces inside the label do not shift
        // the sscanf fields.
        const size_t close = l.find(")\"");
        ASSERT_NE(std::string::npos, close) << l;
        double rb, rbinv, vol, q, qb, z;
        // %7s plus the terminator fits in type[8].
        char type[8];
        ASSERT_EQ(7, sscanf(l.c_str() + close + 2, "%lf %lf %lf %lf %lf %7s %lf", &rb, &rbinv, &vol,
                            &q, &qb, type, &z))
            << l;
        EXPECT_NEAR(a.rb, rb, 5e-5) << l;
        EXPECT_NEAR(a.rbinv, rbinv, 5e-5) << l;
        EXPECT_NEAR(a.vol, vol, 5e-5) << l;
        EXPECT_NEAR(a.q * k, q, 5e-5) << l;
        EXPECT_NEAR(a.qb * k, qb, 5e-5) << l;
        EXPECT_STREQ(a.atomtype->name, type) << l;
        EXPECT_NEAR(a.x[2], z, 5e-5) << l;
        if (a.atomtype->element == 1 && std::string(a.atomtype->name) == "HC") {
            EXPECT_NE(std::string::npos, l.find("      0.0000 HC")) << l;
        }
    }
    // Atom 5's rb and rbinv appear as negative numbers.
    EXPECT_NE(std::string::npos, L[6].find("     -2.0000     -0.5000 ")) << L[6];
}

TEST(BornRadiiDumpDeathTest, UncreatableFileEndsTheRun) {
    gbtest::system y;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test binary.
    EXPECT_EXIT(print_born_radii_enb("/nonexistent/dir/out_born_radii.dat", &y.s),
                ::testing::ExitedWithCode(1),
                ""); // the message goes to standard output
}

// The program with generalized Born on the double-precision path: a Monte Carlo run of the
// example with "print_debug" 1 writes the dump and the GB columns, "calc energy files" writes
// a ten-number line, with the implicit membrane as well.
TEST(GbProgram, MonteCarloAndEnergyFilesWithAndWithoutMembrane) {
    const std::string src = ZELKO_SOURCE_DIR;
    const std::string ff = testsupport::read_file(src + "/data/oplsaa_forcefield.dat");
    const std::string db = testsupport::read_file(src + "/data/zelko_protein_database.dat");
    // read_file yields empty text for a missing data file, and the test then skips.
    if (ff.empty() || db.empty()) GTEST_SKIP() << "data files not present";
    scratch_dirs scratch;
    // Each call gets its own scratch directory holding copies of the force field, the database and
    // the example's sequence. The example control file has the extra lines appended. The exit code
    // is returned through rc.
    auto run = [&](const std::string &extra, int *rc) {
        const std::string dir = scratch.make();
        testsupport::write_file(dir + "/oplsaa_forcefield.dat", ff);
        testsupport::write_file(dir + "/zelko_protein_database.dat", db);
        testsupport::write_file(dir + "/sequence.txt",
                                testsupport::read_file(src + "/examples/peptide_mc/sequence.txt"));
        std::string control =
            testsupport::read_file(src + "/examples/peptide_mc/zelko_input.txt") + extra;
        testsupport::write_file(dir + "/zelko_input.txt", control);
        *rc = testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new");
        return dir;
    };
    const std::string gb = "use_gbsa                                1\n";
    int rc;
    // 300 steps with output every 100. E.dat should have a header and four rows, the last at step
    // 300.
    std::string dir = run(gb + "max_steps                               300\n"
                               "freq_E_out                              100\n"
                               "freq_check                              100\n"
                               "print_debug                             1\n",
                          &rc);
    ASSERT_EQ(0, rc) << testsupport::read_file(dir + "/log.txt");
    const auto dump = lines_of(testsupport::read_file(dir + "/out_born_radii.dat"));
    EXPECT_GT(dump.size(), 100u);
    const auto E = lines_of(testsupport::read_file(dir + "/E.dat"));
    ASSERT_EQ(5u, E.size());
    EXPECT_NE(std::string::npos, E[0].find("Egb          Esasa"));
    // step, E, the bonded, nonbonded, intra/inter, vacuum and restraint terms, Egb, Esasa
    std::istringstream row(E[4]);
    std::vector<double> v;
    for (double x; row >> x;)
        v.push_back(x);
    // Fourteen numbers: step, E, the listed terms, then Egb at v[12] (negative) and Esasa at v[13]
    // (positive).
    ASSERT_EQ(14u, v.size()) << E[4];
    EXPECT_EQ(300, v[0]);
    EXPECT_NE(std::string::npos,
              lines_of(testsupport::read_file(dir + "/dE.dat"))[0].find("     Egb         Esasa"));
    EXPECT_LT(v[12], 0.0);
    EXPECT_GT(v[13], 0.0);

    // In this mode E_table.dat has a header and one row: a file name followed by ten numbers,
    // where e[7] and e[8] are Egb and Esasa and e[9] is their sum.
    dir = run(gb + "mode                                    calc energy files\n", &rc);
    ASSERT_EQ(0, rc) << testsupport::read_file(dir + "/log.txt");
    const auto T = lines_of(testsupport::read_file(dir + "/E_table.dat"));
    ASSERT_EQ(2u, T.size());
    char file[64];
    double e[10];
    EXPECT_EQ(11, sscanf(T[1].c_str(), "%63s %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", file, &e[0],
                         &e[1], &e[2], &e[3], &e[4], &e[5], &e[6], &e[7], &e[8], &e[9]));
    EXPECT_NEAR(e[7] + e[8], e[9], 2e-4); // DGsol = Egb + Esasa

    // The same mode with the implicit membrane. The log must announce it, and its Egb is compared
    // with the run above.
    dir = run(gb + "use_gb_membrane                         1\n"
                   "mode                                    calc energy files\n",
              &rc);
    ASSERT_EQ(0, rc) << testsupport::read_file(dir + "/log.txt");
    EXPECT_NE(std::string::npos,
              testsupport::read_file(dir + "/log.txt").find("Using implicit membrane:\n"));
    const auto M = lines_of(testsupport::read_file(dir + "/E_table.dat"));
    ASSERT_EQ(2u, M.size());
    double m[10];
    EXPECT_EQ(11, sscanf(M[1].c_str(), "%63s %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", file, &m[0],
                         &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9]));
    EXPECT_NEAR(m[7] + m[8], m[9], 2e-4);
    EXPECT_NE(e[7], m[7]); // the membrane changes the polarisation
}

} // namespace
