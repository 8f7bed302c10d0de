// The backbone commands of zelko_analysis: dihedral populations, backbone dihedral series and
// their autocorrelation, secondary structure and backbone hydrogen bonds.
//
// Two systems: a Monte Carlo trajectory of ACE-(ALA)5-AME (fixture "backbone", with its phi and
// psi measured by MDAnalysis), and a capped octa-alanine built as an ideal helix (phi 303, psi
// 313 degrees) whose trajectories are made here by turning backbone dihedrals to set values;
// the expected numbers then follow from the construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_run.h"
#include "test_support.h"
#include "helix_peptide.h"
#include "traj_fixture.h"

namespace {

using namespace analysis_test;
using testsupport::lines_of;
using testsupport::numbers;
using testsupport::read_file;
using testsupport::write_file;

// ---- the MDAnalysis fixture ----------------------------------------------------------------

std::string fixture(const std::string &name) {
    return std::string(ZELKO_SOURCE_DIR) + "/tests/analysis/backbone/" + name;
}

// phi_psi.txt: the step, then phi and psi of ALA 1 to 5 per frame (degrees, [0, 360)).
struct reference_angles {
    std::vector<double> step;
    std::vector<std::vector<double>> phi, psi; // [residue 0..4][frame]
};

reference_angles read_reference() {
    reference_angles r;
    r.phi.resize(5);
    r.psi.resize(5);
    const std::vector<std::string> lines = lines_of(read_file(fixture("phi_psi.txt")));
    for (size_t i = 1; i < lines.size(); i++) {
        const std::vector<double> v = numbers(lines[i]);
        if (v.size() != 11) continue;
        r.step.push_back(v[0]);
        for (int k = 0; k < 5; k++) {
            r.phi[k].push_back(v[1 + 2 * k]);
            r.psi[k].push_back(v[2 + 2 * k]);
        }
    }
    return r;
}

// The normalised autocorrelation of a series: floor(0.8 n) lags, each over its own origins.
std::vector<double> autocorrelation(const std::vector<double> &x) {
    const size_t n = x.size(), m = size_t(0.8 * double(n));
    double mean = 0;
    for (double v : x)
        mean += v;
    mean /= double(n);
    std::vector<double> out;
    for (size_t h = 0; h < m; h++) {
        double num = 0, den = 0;
        for (size_t k = 0; k + h < n; k++) {
            num += (x[k] - mean) * (x[k + h] - mean);
            den += (x[k] - mean) * (x[k] - mean);
        }
        out.push_back(num / den);
    }
    return out;
}

class BackboneFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_workdir(read_file(fixture("zelko_input.txt")),
                           {{"seq.txt", "ACE ALA ALA ALA ALA ALA AME\n"},
                            {"movie.xyz", read_file(fixture("movie.xyz"))}});
    }
    void TearDown() override { remove_dir(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    run_result run(const std::string &args) const { return analyse(dir, args); }
    std::string dir;
};

TEST_F(BackboneFixture, DihedralSeriesAndAutocorrelationsMatchMDAnalysis) {
    const reference_angles ref = read_reference();
    ASSERT_EQ(31u, ref.step.size());
    const run_result r = run("calc_backbone_dihedral_acf movie.xyz 0 30 1");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("total frames =      31")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("initializing2")) << "the first function is a phi";
    EXPECT_NE(std::string::npos, r.out.find("initializing1 num_acf =      24"));

    // phi of ALA k in its own file, psi of ALA k in the file of the residue after it (whose
    // atom N it places), both autocorrelations under the label of ALA k.
    std::vector<double> mean_acf(24, 0.0);
    for (int k = 1; k <= 5; k++) {
        const std::string res = "ALA______" + std::to_string(k);
        const std::string next = (k < 5 ? "ALA______" : "AME______") + std::to_string(k + 1);
        struct series {
            std::string file, acf_file;
            const std::vector<double> &want;
        } both[] = {
            {"dih_(" + res + ")_C___CA__N___C___.dat", "dih_acf_" + res + "___C___CA__N___C___.dat",
             ref.phi[k - 1]},
            {"dih_(" + next + ")_N___C___CA__N___.dat",
             "dih_acf_" + res + "___N___C___CA__N___.dat", ref.psi[k - 1]},
        };
        for (const series &s : both) {
            const std::vector<std::string> lines = lines_of(read_file(path(s.file)));
            ASSERT_EQ(32u, lines.size()) << s.file;
            EXPECT_EQ("   mcstep                phi", lines[0]);
            std::vector<double> rad;
            for (size_t f = 0; f < 31; f++) {
                const std::vector<double> v = numbers(lines[f + 1]);
                ASSERT_EQ(2u, v.size());
                EXPECT_EQ(ref.step[f], v[0]);
                EXPECT_LT(angle_distance(s.want[f], v[1]), 2e-4) << s.file << " frame " << f;
                // The series is used as it stands in [0, 360): no value of this fixture lies
                // near the cut, so the autocorrelations compare too.
                ASSERT_GT(std::min(s.want[f], 360.0 - s.want[f]), 1.0);
                rad.push_back(s.want[f] * M_PI / 180.0);
            }
            const std::vector<double> want = autocorrelation(rad);
            const std::vector<std::vector<double>> got = table_rows(path(s.acf_file));
            ASSERT_EQ(want.size(), got.size()) << s.acf_file;
            for (size_t h = 0; h < want.size(); h++) {
                EXPECT_DOUBLE_EQ(100.0 * h, got[h][0]);
                EXPECT_NEAR(want[h], got[h][1], 2e-5) << s.acf_file << " lag " << h;
                mean_acf[h] += want[h] / 10.0;
            }
        }
    }
    const std::vector<std::vector<double>> av = table_rows(path("acf_av.dat"));
    ASSERT_EQ(24u, av.size());
    EXPECT_NEAR(1.0, av[0][1], 1e-8);
    for (size_t h = 0; h < 24; h++)
        EXPECT_NEAR(mean_acf[h], av[h][1], 2e-5) << "lag " << h;
    // Five phi and five psi series, none for the caps.
    int series_files = 0, acf_files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        series_files += name.rfind("dih_(", 0) == 0;
        acf_files += name.rfind("dih_acf_", 0) == 0;
    }
    EXPECT_EQ(10, series_files);
    EXPECT_EQ(10, acf_files);
}

TEST_F(BackboneFixture, ShortSeriesGiveNoAutocorrelation) {
    // Frames 0, 10, 20, 30: four values, below the ten an autocorrelation needs.
    const run_result r = run("calc_backbone_dihedral_acf movie.xyz 0 30 10");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("start = 0  end = 30  freq = 10  numframes = 4"));
    EXPECT_EQ(5u, lines_of(read_file(path("dih_(ALA______3)_C___CA__N___C___.dat"))).size());
    EXPECT_EQ("   d_step                acf\n",
              read_file(path("dih_acf_ALA______3___C___CA__N___C___.dat")));
    EXPECT_EQ("   d_step                acf\n", read_file(path("acf_av.dat")));
}

TEST_F(BackboneFixture, DihedralClassesOfPhiAndPsiMatchMDAnalysis) {
    const reference_angles ref = read_reference();
    const run_result r = run("av_dihpop movie.xyz classes.dat 4");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("numframes =      31   startframe =       4"));
    const std::string table = read_file(path("classes.dat"));
    // G+ below 120, trans 120 to 240, G- above 240 degrees.
    auto classes = [&](const std::vector<double> &a) {
        std::vector<double> pct(3, 0.0);
        for (size_t f = 4; f < a.size(); f++)
            pct[a[f] < 120 ? 0 : a[f] > 240 ? 2 : 1] += 100.0 / double(a.size() - 4);
        return pct;
    };
    for (int k = 1; k <= 5; k++) {
        char prev[16], res[16], next[16];
        snprintf(prev, sizeof prev, "(%s      %d)", k == 1 ? "ACE" : "ALA", k - 1);
        snprintf(res, sizeof res, "(ALA      %d)", k);
        snprintf(next, sizeof next, "(%s      %d)", k == 5 ? "AME" : "ALA", k + 1);
        const std::string phi_row =
            std::string("C    - N    - CA   - C     ") + prev + " " + res + " " + res + " " + res;
        const std::string psi_row =
            std::string("N    - CA   - C    - N     ") + res + " " + res + " " + res + " " + next;
        for (const auto &[row, angles] :
             {std::pair{phi_row, ref.phi[k - 1]}, std::pair{psi_row, ref.psi[k - 1]}}) {
            const size_t at = table.find(row);
            ASSERT_NE(std::string::npos, at) << row << "\n" << table;
            const std::string line = table.substr(at, table.find('\n', at) - at);
            EXPECT_NE(std::string::npos, line.find("     var ")) << line;
            const std::vector<double> v = numbers(line.substr(line.find("var") + 3));
            const std::vector<double> want = classes(angles);
            ASSERT_EQ(3u, v.size()) << line;
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(want[c], v[c], 0.051) << line;
        }
    }
}

// ---- the ideal helix ---------------------------------------------------------------------

// Columns of helicity_res_vs_MCstep.dat: step, H, spread, then 100 P per residue.
std::vector<std::vector<double>> block_rows(const std::string &path) {
    return table_rows(path);
}

// The numbers of helicity_res.dat after each line's quoted residue label.
std::vector<std::vector<double>> residue_rows(const std::string &path) {
    std::vector<std::vector<double>> out;
    const std::vector<std::string> lines = lines_of(read_file(path));
    for (size_t i = 1; i < lines.size(); i++)
        out.push_back(numbers(lines[i].substr(lines[i].rfind('"') + 1)));
    return out;
}

TEST_F(HelixPeptide, TheBuiltHelixHasTheHelicalAngles) {
    for (int r = 1; r <= 8; r++) {
        EXPECT_LT(angle_distance(303.0, phi(helix_frame, r)), 1e-3) << r;
        EXPECT_LT(angle_distance(313.0, psi(helix_frame, r)), 1e-3) << r;
    }
}

TEST_F(HelixPeptide, IdealHelixIsFullyHelical) {
    write("ideal.xyz", helix_frames(25));
    const run_result r = run("helicity ideal.xyz 10 0 1 8");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(
        std::string::npos,
        r.out.find("calculating helicity of chain = ' '  residues  ALA      1 - ALA      8 "));
    // Blocks end at frames 10 and 20; frames 21 to 24 are not reported.
    const auto rows = block_rows(path("helicity_res_vs_MCstep.dat"));
    ASSERT_EQ(2u, rows.size());
    for (size_t b = 0; b < 2; b++) {
        ASSERT_EQ(11u, rows[b].size());
        EXPECT_EQ(1000.0 * (b + 1), rows[b][0]);
        EXPECT_EQ(100.0, rows[b][1]);
        EXPECT_EQ(0.0, rows[b][2]);
        for (int i = 3; i < 11; i++)
            EXPECT_EQ(100.0, rows[b][i]);
    }
    EXPECT_NE(
        std::string::npos,
        read_file(path("helicity_res_vs_MCstep.dat")).find("\"ALA      1\"  \"ALA      2\"  "));
    for (const auto &row : residue_rows(path("helicity_res.dat")))
        EXPECT_EQ((std::vector<double>{100.0, 0.0}), row);
    EXPECT_EQ((std::vector<double>{100.0, 0.0}), table_rows(path("helicity_seg.dat"))[0]);

    // No atom is flagged after a start-up from a sequence: the depth is the mean z of the
    // stretch; its class is p2 or p4 (helical) by that depth.
    double z = 0;
    int n = 0;
    for (size_t i = 0; i < helix_atoms.size(); i++)
        if (helix_atoms[i].resnum >= 1 && helix_atoms[i].resnum <= 8) {
            z += get(helix_frame, int(i)).z;
            n++;
        }
    z /= n;
    const auto zrows = table_rows(path("hel_z.dat"));
    ASSERT_EQ(2u, zrows.size());
    const bool deep = std::fabs(z) > 8.0;
    for (const auto &row : zrows) {
        ASSERT_EQ(8u, row.size());
        EXPECT_NEAR(z, row[2], 1e-4);
        EXPECT_EQ((std::vector<double>{0, deep ? 1.0 : 0.0, 0, deep ? 0.0 : 1.0}),
                  std::vector<double>(row.begin() + 3, row.begin() + 7));
        EXPECT_EQ(-50.0, row[7]);
    }
    // hel_E.dat: the mean energy of the one class that holds blocks, "n/a" for the others.
    const std::string hel_E = read_file(path("hel_E.dat"));
    const std::vector<std::string> fields = [&] {
        std::vector<std::string> out;
        std::istringstream in(hel_E);
        for (std::string w; in >> w;)
            out.push_back(w);
        return out;
    }();
    ASSERT_EQ(14u, fields.size()) << hel_E;
    const int cls = deep ? 1 : 3;
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(k == cls ? "-50.00000" : "n/a", fields[k]) << hel_E;
        EXPECT_EQ(k == cls ? "0.00000" : "n/a", fields[10 + k]) << hel_E;
    }
    for (int k = 4; k < 10; k++)
        EXPECT_EQ("n/a", fields[k]) << "differences with an empty class";

    // The profile: both blocks in the last bin (95 to 100 %), G = 0 there.
    const std::vector<std::string> dg = lines_of(read_file(path("helhistDG.dat")));
    ASSERT_EQ(21u, dg.size());
    EXPECT_NE(std::string::npos, dg[0].find("n=2"));
    const std::vector<double> last = numbers(dg[20]);
    ASSERT_EQ(8u, last.size()) << dg[20];
    EXPECT_EQ(95.0, last[0]);
    EXPECT_EQ(2.0, last[1]);
    EXPECT_EQ(0.0, last[2]);
    EXPECT_EQ(0.0, last[4]) << "the helicity samples carry the energy 0";
    EXPECT_EQ(100.0, last[7]);
    EXPECT_EQ((std::vector<double>{0.0, 0.0, 0.0}), numbers(dg[1])) << "an empty bin";
    const auto sigma = table_rows(path("helhist_sigma.dat"));
    ASSERT_EQ(1u, sigma.size()) << "one block of 100 samples";
    ASSERT_EQ(22u, sigma[0].size());
    EXPECT_EQ(1000.0, sigma[0][0]);
    EXPECT_EQ(0.0, sigma[0][1]);
    EXPECT_EQ(1.0, sigma[0][21]);
}

TEST_F(HelixPeptide, NeighbourRuleAndBlocks) {
    std::vector<xyz_frame> frames = helix_frames(25);
    // Frames 3 to 6: residues 3 and 5 leave the helix, so residue 4 (helical angles, but no
    // helical neighbour) is not helical either. Frames 12 to 15: the first residue of the
    // stretch leaves it; residue 2 keeps its helical neighbour 3. Frames 21 to 24 (after the
    // last block end) break residue 8, which must not show.
    for (int f = 3; f <= 6; f++) {
        set_phi(frames[f], 3, 243.0);
        set_phi(frames[f], 5, 3.0);
    }
    for (int f = 12; f <= 15; f++)
        set_psi(frames[f], 1, 200.0);
    for (int f = 21; f <= 24; f++)
        set_phi(frames[f], 8, 100.0);
    write("broken.xyz", frames);
    const run_result r = run("helicity broken.xyz 10 0 1 8");
    ASSERT_EQ(0, r.status) << r.out << r.err;

    // Block 1: frames 0 to 10 (11 frames); block 2: frames 11 to 20 (10 frames).
    std::vector<std::vector<double>> P(2, std::vector<double>(8, 1.0));
    P[0][2] = P[0][3] = P[0][4] = 7.0 / 11.0;
    P[1][0] = 6.0 / 10.0;
    const auto rows = block_rows(path("helicity_res_vs_MCstep.dat"));
    ASSERT_EQ(2u, rows.size());
    std::vector<double> H(2);
    for (int b = 0; b < 2; b++) {
        double s = 0, q = 0;
        for (double p : P[b]) {
            s += p / 8;
            q += p * p / 8;
        }
        H[b] = 100 * s;
        ASSERT_EQ(11u, rows[b].size());
        EXPECT_NEAR(100 * s, rows[b][1], 0.051);
        EXPECT_NEAR(100 * std::sqrt(q - s * s), rows[b][2], 0.051);
        for (int i = 0; i < 8; i++)
            EXPECT_NEAR(100 * P[b][i], rows[b][3 + i], 0.051) << "block " << b << " residue " << i;
    }
    const auto res = residue_rows(path("helicity_res.dat"));
    ASSERT_EQ(8u, res.size());
    double mean_M = 0, mean_M2 = 0;
    for (int i = 0; i < 8; i++) {
        const double M = (P[0][i] + P[1][i]) / 2, M2 = (P[0][i] * P[0][i] + P[1][i] * P[1][i]) / 2;
        ASSERT_EQ(2u, res[i].size());
        EXPECT_NEAR(100 * M, res[i][0], 0.051) << i;
        EXPECT_NEAR(100 * std::sqrt(std::fabs(M2 - M * M)), res[i][1], 0.051) << i;
        mean_M += M / 8;
        mean_M2 += M * M / 8;
    }
    const auto seg = table_rows(path("helicity_seg.dat"));
    EXPECT_NEAR(100 * mean_M, seg[0][0], 0.051);
    EXPECT_NEAR(100 * std::sqrt(mean_M2 - mean_M * mean_M), seg[0][1], 0.051);
    // The profile counts the two block helicities.
    const std::vector<std::string> dg = lines_of(read_file(path("helhistDG.dat")));
    ASSERT_EQ(21u, dg.size());
    for (int b = 0; b < 2; b++)
        EXPECT_EQ(1.0, numbers(dg[1 + int(H[b] / 5)])[1]) << "bin of " << H[b];

    // From frame 10 the first block ends at frame 20 and holds frames 10 to 20.
    ASSERT_EQ(0, run("helicity broken.xyz 10 10 1 8").status);
    const auto late = block_rows(path("helicity_res_vs_MCstep.dat"));
    ASSERT_EQ(1u, late.size());
    EXPECT_EQ(2000.0, late[0][0]);
    EXPECT_NEAR(100 * 7.0 / 11.0, late[0][3], 0.051);
}

TEST_F(HelixPeptide, AngleTolerance) {
    std::vector<xyz_frame> frames = helix_frames(11);
    // phi 300 and psi 310 everywhere: within 5 degrees of the helix. In frame 10, residue 4
    // has psi 320, 7 degrees off: it leaves the helix.
    for (xyz_frame &f : frames)
        for (int r = 1; r <= 8; r++) {
            set_phi(f, r, 300.0);
            set_psi(f, r, 310.0);
        }
    set_psi(frames[10], 4, 320.0);
    write("tolerance.xyz", frames);
    ASSERT_EQ(0, run("helicity tolerance.xyz 5 0 1 8").status);
    const auto rows = block_rows(path("helicity_res_vs_MCstep.dat"));
    ASSERT_EQ(1u, rows.size());
    for (int i = 0; i < 8; i++)
        EXPECT_NEAR(i == 3 ? 100.0 * 10 / 11 : 100.0, rows[0][3 + i], 0.051) << i;
    // A tolerance of 2 degrees: no residue is helical.
    ASSERT_EQ(0, run("helicity tolerance.xyz 2 0 1 8").status);
    EXPECT_EQ(0.0, block_rows(path("helicity_res_vs_MCstep.dat"))[0][1]);
}

TEST_F(HelixPeptide, StrandContent) {
    std::vector<xyz_frame> frames = helix_frames(21);
    // Residues 2 to 5 extended (phi 240, psi 120) in frames 5 to 14, residue 3 with psi 100
    // in frames 5 to 9.
    for (int f = 5; f <= 14; f++)
        for (int r = 2; r <= 5; r++) {
            set_phi(frames[f], r, 240.0);
            set_psi(frames[f], r, r == 3 && f <= 9 ? 100.0 : 120.0);
        }
    write("strand.xyz", frames);
    const run_result r = run("beta strand.xyz 10 0 2 5");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(
        std::string::npos,
        r.out.find("calculating beta content of chain = ' '  residues  ALA      2 - ALA      5"));
    EXPECT_EQ(std::string::npos, r.out.find("here"));
    // Blocks end at frames 0 (a block of one frame), 10 and 20.
    const auto rows = block_rows(path("helicity_res_vs_MCstep.dat"));
    ASSERT_EQ(3u, rows.size());
    const double want[3][4] = {{0, 0, 0, 0},
                               {60, 10, 60, 60},  // frames 1 to 10: 5, 6 to 10 -> 6 of 10
                               {40, 40, 40, 40}}; // frames 11 to 20: 11 to 14
    for (int b = 0; b < 3; b++) {
        ASSERT_EQ(7u, rows[b].size());
        EXPECT_EQ(1000.0 * b, rows[b][0]);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(want[b][i], rows[b][3 + i], 0.051) << "block " << b << " residue " << i;
    }
    // From frame 10: a block of one frame at 10 (extended), then frames 11 to 20.
    ASSERT_EQ(0, run("beta strand.xyz 10 10 2 5").status);
    const auto late = block_rows(path("helicity_res_vs_MCstep.dat"));
    ASSERT_EQ(2u, late.size());
    EXPECT_EQ(100.0, late[0][1]);
    EXPECT_NEAR(40.0, late[1][1], 0.051);
    const auto res = residue_rows(path("helicity_res.dat"));
    ASSERT_EQ(4u, res.size());
    EXPECT_NEAR(70.0, res[0][0], 0.051);
    EXPECT_NEAR(30.0, res[0][1], 0.051);
}

TEST_F(HelixPeptide, StretchesThatAreNoneAreRefused) {
    write("ideal.xyz", helix_frames(25));
    expect_failures(helix_dir,
                    {
                        {"helicity ideal.xyz 10 0 1 42", "no residue number 42 in chain ' '"},
                        {"helicity ideal.xyz 10 0 1 8 A", "no residue number 1 in chain 'A'"},
                        {"beta ideal.xyz 10 0 5 15", "no residue number 15"},
                        {"helicity ideal.xyz 10 21 1 8", "no block of frames ends"},
                        {"beta ideal.xyz 10 25 1 8", "first frame 25 is outside"},
                    },
                    false);
}

// The populations of "hbond_helix" table by pair, "n/a" as -1.
std::map<std::string, double> hbond_table(const std::string &path) {
    std::map<std::string, double> out;
    const std::vector<std::string> lines = lines_of(read_file(path));
    if (lines.empty()) {
        ADD_FAILURE() << path << " is empty";
        return out;
    }
    EXPECT_EQ("       hydrogen bond                population [%]", lines[0]);
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string &l = lines[i];
        const size_t close = l.find(')', l.find(')') + 1) + 1;
        const std::string key = l.substr(0, close), value = trimmed(l.substr(close));
        out[key] = value == "n/a" ? -1.0 : std::stod(value);
    }
    return out;
}

std::string pair_key(const char *rk, int k, const char *rn, int n) {
    char buf[64];
    snprintf(buf, sizeof buf, "O (%-4s   %3d) - HN (%-4s   %3d)", rk, k, rn, n);
    return buf;
}

// The residue database with every amide hydrogen ("H", type 241) renamed: `alt` sets "HN" as its
// alternative name where none is given, otherwise the name itself becomes "HN".
std::string amide_hydrogen_renamed(const std::string &db, bool alt) {
    std::string out;
    size_t renamed = 0;
    for (const std::string &l : lines_of(db)) {
        std::string line = l;
        if (line.size() > 17 && line.compare(0, 8, "   H    ") == 0 &&
            line.compare(13, 4, " 241") == 0) {
            if (!alt)
                line.replace(3, 4, "HN  ");
            else if (line.compare(8, 4, "    ") == 0)
                line.replace(8, 4, "HN  ");
            renamed++;
        }
        out += line + "\n";
    }
    EXPECT_GT(renamed, 20u);
    return out;
}

TEST_F(HelixPeptide, BackboneHydrogenBonds) {
    std::vector<xyz_frame> frames = helix_frames(10);
    // Frames 3 and 6: the amide hydrogen of ALA 5 moved 10 A away from everything.
    for (int f : {3, 6}) {
        const int h = at(5, "H");
        put(frames[f], h, get(frames[f], h) + vec3{10.0, 10.0, 10.0});
    }
    write("hb.xyz", frames);
    run_result r = run("hbond_helix hb.xyz hb4.dat 1 4 0");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    // Offset 4 in a molecule of 10 residues: k = 0 to 5. The carbonyl O of residue k and the
    // amide H of k + 4 lie within 4 A of each other in this helix, so they count as bonded.
    for (int k = 0; k <= 5; k++)
        ASSERT_LT(norm(get(helix_frame, at(k, "O")) - get(helix_frame, at(k + 4, "H"))), 4.0) << k;
    const auto expect_offset_4 = [](const std::string &table, const char *database) {
        std::map<std::string, double> t = hbond_table(table);
        ASSERT_EQ(6u, t.size()) << database;
        for (int k = 0; k <= 5; k++) {
            const int n = k + 4;
            const std::string key = pair_key(k == 0 ? "ACE" : "ALA", k, n == 9 ? "AME" : "ALA", n);
            ASSERT_TRUE(t.count(key)) << database << ": " << key;
            EXPECT_EQ(n == 5 ? 80.0 : 100.0, t[key]) << database << ": " << key;
        }
    };
    expect_offset_4(path("hb4.dat"), "shipped");
    // The same pairs when the database gives the amide hydrogen the alternative name "HN", or
    // names it "HN".
    for (bool alt : {true, false}) {
        const std::string dir =
            make_workdir(helix_control(), {{"seq.txt", "ACE ALA ALA ALA ALA ALA ALA ALA ALA AME\n"},
                                           {"hb.xyz", read_file(path("hb.xyz"))}});
        write_file(dir + "/zelko_protein_database.dat",
                   amide_hydrogen_renamed(read_file(path("zelko_protein_database.dat")), alt));
        r = analyse(dir, "hbond_helix hb.xyz hb4.dat 1 4 0");
        ASSERT_EQ(0, r.status) << r.out << r.err;
        expect_offset_4(dir + "/hb4.dat", alt ? "alternative name HN" : "name HN");
        remove_dir(dir);
    }

    // Stride 3 visits frames 0, 3, 6, 9; the series switch writes every pair's series.
    r = run("hbond_helix hb.xyz hb4s.dat 3 4 1");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    std::map<std::string, double> t = hbond_table(path("hb4s.dat"));
    EXPECT_EQ(50.0, t[pair_key("ALA", 1, "ALA", 5)]);
    const std::vector<std::vector<double>> series =
        table_rows(path("hbond_O_(ALA _ _001)__HN_(ALA _ _005).dat"));
    EXPECT_EQ((std::vector<std::vector<double>>{{0, 1}, {300, 0}, {600, 0}, {900, 1}}), series);

    // Offset 0: the cap ACE has no amide hydrogen and AME no carbonyl oxygen: no population.
    r = run("hbond_helix hb.xyz hb0.dat 1 0 0");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    t = hbond_table(path("hb0.dat"));
    ASSERT_EQ(10u, t.size());
    EXPECT_EQ(-1.0, t[pair_key("ACE", 0, "ACE", 0)]);
    EXPECT_EQ(-1.0, t[pair_key("AME", 9, "AME", 9)]);
    for (int k = 1; k <= 8; k++) {
        const double d = norm(get(helix_frame, at(k, "O")) - get(helix_frame, at(k, "H")));
        // The hydrogen of ALA 5 is away in two of the ten frames.
        EXPECT_EQ(d < 4.5 ? (k == 5 ? 80.0 : 100.0) : 0.0, t[pair_key("ALA", k, "ALA", k)])
            << k << ": " << d;
    }
    // Offset 8 reaches from the cap to the last alanine, 11 A and more apart: never bonded.
    r = run("hbond_helix hb.xyz hb8.dat 2 8 0");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    t = hbond_table(path("hb8.dat"));
    ASSERT_EQ(2u, t.size());
    ASSERT_GT(norm(get(helix_frame, at(1, "O")) - get(helix_frame, at(9, "H"))), 4.5);
    EXPECT_EQ(0.0, t[pair_key("ALA", 1, "AME", 9)]);
}

TEST_F(HelixPeptide, DihedralPopulationWindowAndClasses) {
    std::vector<xyz_frame> frames = helix_frames(20);
    // phi of ALA 2 at 5 degrees from frame 2 on, of ALA 4 at 335 from frame 5 on, of ALA 6 at
    // 20 throughout: the window 350 +- 20 (taken the short way round) holds the first two.
    for (int f = 0; f < 20; f++) {
        if (f >= 2) set_phi(frames[f], 2, 5.0);
        if (f >= 5) set_phi(frames[f], 4, 335.0);
        set_phi(frames[f], 6, 20.0);
    }
    // Classes of phi of ALA 7: G- (303) in frames 0 to 9, G+ (33) in 10 to 14, trans (213) in
    // 15 to 19.
    for (int f = 10; f < 20; f++)
        set_phi(frames[f], 7, f < 15 ? 33.0 : 213.0);
    write("pop.xyz", frames);
    run_result r = run("dihpop pop.xyz 350 20 C pop.dat pop_av.dat");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const auto rows = table_rows(path("pop.dat"));
    ASSERT_EQ(20u, rows.size());
    double sum = 0, sumsq = 0;
    for (int f = 0; f < 20; f++) {
        // The share of all 10 residues of the system.
        const double pct = f < 2 ? 0.0 : f < 5 ? 10.0 : 20.0;
        EXPECT_EQ((std::vector<double>{100.0 * f, pct}), rows[f]) << f;
        sum += pct / 100;
        sumsq += pct * pct / 1e4;
    }
    // All steps lie below 100000: one line, at the last sample, over all 20 samples.
    const auto av = table_rows(path("pop_av.dat"));
    ASSERT_EQ(1u, av.size());
    ASSERT_EQ(4u, av[0].size());
    EXPECT_EQ(1900.0, av[0][0]);
    EXPECT_EQ(20.0, av[0][1]);
    EXPECT_NEAR(sum / 20, av[0][2], 1e-4);
    EXPECT_NEAR(std::sqrt(sumsq / 20 - sum * sum / 400), av[0][3], 1e-4);

    // A name that no residue has would give 0.0 in every line: it is refused, no table made.
    r = run("dihpop pop.xyz 350 20 XX none.dat none_av.dat");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("no residue of the system has an atom named XX"))
        << r.err;
    EXPECT_TRUE(read_file(path("none.dat")).empty());

    const std::string row7 = "C    - N    - CA   - C     (ALA      6) (ALA      7) (ALA      7) "
                             "(ALA      7)";
    auto classes_of = [&](const std::string &table) {
        const std::string text = read_file(path(table));
        const size_t at = text.find(row7);
        EXPECT_NE(std::string::npos, at) << text;
        if (at == std::string::npos) return std::vector<double>{};
        const std::string line = text.substr(at, text.find('\n', at) - at);
        return numbers(line.substr(line.find("var") + 3));
    };
    ASSERT_EQ(0, run("av_dihpop pop.xyz classes.dat 0").status);
    EXPECT_EQ((std::vector<double>{25.0, 25.0, 50.0}), classes_of("classes.dat"));
    ASSERT_EQ(0, run("av_dihpop pop.xyz classes10.dat 10").status);
    EXPECT_EQ((std::vector<double>{50.0, 50.0, 0.0}), classes_of("classes10.dat"));

    // The molecule's dihedrals pooled over its one molecule, from frame 10 (50 % of 20) on.
    r = run("av_dihpop_molname pop.xyz mol.dat molecule1 50");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("frames: start = 10  end = 20  equil = 50.0%"));
    const std::string mol = read_file(path("mol.dat"));
    const std::string row7_names = "C    - N    - CA   - C       ";
    // The rows without residue labels: the phi row of ALA 7 is the one with 50/50/0 among the
    // phi rows (all others are G- or G+ throughout).
    int rows_50 = 0;
    for (const std::string &l : lines_of(mol))
        if (l.find(row7_names) != std::string::npos &&
            numbers(l.substr(l.find("var") + 3)) == std::vector<double>{50.0, 50.0, 0.0})
            rows_50++;
    EXPECT_EQ(1, rows_50) << mol;
    EXPECT_EQ(lines_of(read_file(path("classes10.dat"))).size(), lines_of(mol).size())
        << "one row per dihedral of the one molecule";
    // A molecule name that matches none would give the title alone: refused, no table made.
    r = run("av_dihpop_molname pop.xyz nomol.dat nosuch 0");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("no molecule of the system is named nosuch; the molecules are named "
                         "\"molecule1\""))
        << r.err;
    EXPECT_TRUE(read_file(path("nomol.dat")).empty());
}

} // namespace
