// The depth, tilt and clustering commands of zelko_analysis: the depth/tilt/kink series
// ("z_tilt"), the free-energy profile along the depth ("zDG") and surface over depth and tilt
// ("tilt_z_DG"), the phase fit ("fit_movie_phase") and clustering ("cluster").
//
// Known geometry makes the reference values: an ideal helix whose long axis is its helix axis
// by symmetry, turned to a set tilt and placed at a set depth; two straight rods at a set angle;
// frames at set depths in set numbers. The clustering of three well-separated conformations is
// compared with GROMACS (gmx cluster -method gromos) through the fixture of
// tests/analysis/superpose/cluster_reference.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/cluster.h"
#include "analysis/depth_tilt.h"
#include "analysis_run.h"
#include "test_support.h"
#include "traj_fixture.h"

namespace {

using namespace analysis_test;
using testsupport::lines_of;
using testsupport::numbers;
using testsupport::read_file;
using testsupport::write_file;

constexpr double KB = 0.00198717; // kcal/mol/K

std::string source(const std::string &path) {
    return std::string(ZELKO_SOURCE_DIR) + "/tests/analysis/" + path;
}

// Five points of an ideal helix (radius 2.3 A, rise 1.5 A per point) along z, centred on the
// middle point's height. The twist arccos(-1/4) (104.48 degrees, close to an alpha helix's 100)
// makes sum k sin(k twist) over k = -2 ... 2 vanish, so that z is exactly a principal axis of
// the five points about their centre; it is the axis of least inertia since the helix is longer
// than it is wide.
std::vector<vec3> ideal_helix() {
    const double twist = std::acos(-0.25);
    std::vector<vec3> p;
    for (int k = -2; k <= 2; k++)
        p.push_back({2.3 * std::cos(k * twist), 2.3 * std::sin(k * twist), 1.5 * k});
    return p;
}

// The helix turned by `tilt` degrees about the horizontal axis at `azimuth` degrees, its centre
// (the mean of its points) put at `centre`; *axis receives the turned helix axis.
std::vector<vec3> placed_helix(double tilt, double azimuth, vec3 centre, vec3 *axis = nullptr) {
    std::vector<vec3> p = ideal_helix();
    vec3 mean = {0, 0, 0};
    for (const vec3 &q : p)
        mean = mean + (1.0 / p.size()) * q;
    const vec3 about = {std::cos(azimuth * M_PI / 180), std::sin(azimuth * M_PI / 180), 0};
    for (vec3 &q : p)
        q = rotate(q - mean, {0, 0, 0}, about, tilt) + centre;
    if (axis) *axis = rotate({0, 0, 1}, {0, 0, 0}, about, tilt);
    return p;
}

// A tilt folded to 0 ... 90 degrees: an axis and its opposite are the same axis.
double folded(double deg) {
    return deg > 90 ? 180 - deg : deg;
}

// The long axis of the kernel, on atoms in double precision: depth and tilt of the ideal helix
// come back to rounding, and atoms outside the selection take no part.
TEST(LongAxis, IdealHelixAtKnownDepthAndTilt) {
    for (double tilt : {0.0, 17.0, 45.0, 90.0, 135.0, 180.0})
        for (double azimuth : {0.0, 73.0, 200.0}) {
            SCOPED_TRACE(testing::Message() << "tilt " << tilt << " azimuth " << azimuth);
            const vec3 centre = {1.3, -2.2, -7.25 + tilt / 40};
            vec3 u;
            const std::vector<vec3> p = placed_helix(tilt, azimuth, centre, &u);
            std::vector<atom> atoms(8, atom{});
            for (size_t i = 0; i < atoms.size(); i++) {
                const vec3 q = i < p.size() ? p[i] : vec3{40.0 + i, -30.0, 55.0 * i};
                atoms[i].x[0] = q.x;
                atoms[i].x[1] = q.y;
                atoms[i].x[2] = q.z;
                atoms[i].selected = i < p.size() ? 1 : 0;
            }
            double c[3], v[3];
            center_on_selection(atoms.data(), int32_t(atoms.size()), c);
            EXPECT_NEAR(centre.z, c[2], 1e-12);
            EXPECT_NEAR(centre.x, c[0], 1e-12);
            get_long_axis(atoms.data(), int32_t(atoms.size()), v);
            EXPECT_NEAR(1.0, std::fabs(v[0] * u.x + v[1] * u.y + v[2] * u.z), 1e-12);
            EXPECT_NEAR(folded(tilt) * M_PI / 180, get_axis_tilt(v), 1e-7);
        }
}

// The peptide of the "backbone" fixture (ACE, ALA 1 to 5, AME) with hand-made frames.
std::string dir;
std::vector<pdb_atom> atoms;
xyz_file traj; // the Monte Carlo trajectory of the fixture: a template frame

class DepthCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = make_workdir(read_file(source("backbone/zelko_input.txt")),
                           {{"seq.txt", "ACE ALA ALA ALA ALA ALA AME\n"},
                            {"movie.xyz", read_file(source("backbone/movie.xyz"))},
                            {"structure.pdb", read_file(source("backbone/structure.pdb"))}});
        atoms = read_pdb_atoms(dir + "/structure.pdb");
        traj = read_xyz(dir + "/movie.xyz");
        ASSERT_EQ(size_t(traj.natoms), atoms.size());
    }
    static void TearDownTestSuite() { remove_dir(dir); }
    static std::string path(const std::string &name) { return dir + "/" + name; }
    static run_result run(const std::string &args) { return analyse(dir, args); }

    static std::vector<int> ca() {
        std::vector<int> out;
        for (int r = 1; r <= 5; r++)
            out.push_back(atom_index(atoms, r, "CA"));
        return out;
    }
    // A frame whose alpha carbons (residues 1 to 5) lie at p and whose other atoms all sit at
    // their centre, so that the mean of all atoms is the mean of the alpha carbons.
    static xyz_frame frame_of(const std::vector<vec3> &p, int64_t step, double T = 300.0) {
        xyz_frame f = traj.frames[0];
        f.step = step;
        f.slot[SLOT_T] = T;
        vec3 mean = {0, 0, 0};
        for (const vec3 &q : p)
            mean = mean + (1.0 / p.size()) * q;
        for (size_t i = 0; i < atoms.size(); i++)
            put(f, int(i), mean);
        const std::vector<int> idx = ca();
        for (size_t j = 0; j < idx.size(); j++)
            put(f, idx[j], p[j]);
        return f;
    }
};

// z_tilt: the depth and tilt of the helix as placed, a kink that does not change under rigid
// motions, and the block means of z_tilt_av10.dat at frames 0, 10 and 20.
TEST_F(DepthCommands, ZTiltFollowsTheHelixAsPlaced) {
    std::vector<xyz_frame> frames;
    std::vector<double> z, tilt;
    for (int f = 0; f < 25; f++) {
        z.push_back(-3.0 + 0.25 * f);
        tilt.push_back(7.5 * f);
        frames.push_back(
            frame_of(placed_helix(tilt.back(), 31.0 * f, {0.5 * f, -1.0, z.back()}), 100 * f));
    }
    write_xyz(path("helix.xyz"), traj.natoms, frames);
    const run_result r = run("z_tilt helix.xyz zt.dat backbone 1 1 5");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::string title = "   MCstep           z              tilt            kink";
    const std::vector<std::vector<double>> rows = table_rows(path("zt.dat"));
    EXPECT_EQ(title, lines_of(read_file(path("zt.dat")))[0]);
    ASSERT_EQ(25u, rows.size());
    // Printed with four decimals from positions stored as floats.
    const double kink = rows[0][3];
    for (int f = 0; f < 25; f++) {
        SCOPED_TRACE(f);
        ASSERT_EQ(4u, rows[f].size());
        EXPECT_EQ(100.0 * f, rows[f][0]);
        EXPECT_NEAR(z[f], rows[f][1], 1e-4);
        EXPECT_NEAR(folded(tilt[f]), rows[f][2], 1e-4);
        EXPECT_NEAR(kink, rows[f][3], 2e-4);
    }
    const std::vector<std::vector<double>> av = table_rows(path("z_tilt_av10.dat"));
    EXPECT_EQ(title, lines_of(read_file(path("z_tilt_av10.dat")))[0]);
    ASSERT_EQ(3u, av.size());
    const int blocks[3][2] = {{0, 0}, {1, 10}, {11, 20}};
    for (int b = 0; b < 3; b++) {
        double mz = 0, mt = 0;
        const int n = blocks[b][1] - blocks[b][0] + 1;
        for (int f = blocks[b][0]; f <= blocks[b][1]; f++) {
            mz += z[f] / n;
            mt += folded(tilt[f]) / n;
        }
        EXPECT_EQ(100.0 * blocks[b][1], av[b][0]);
        EXPECT_NEAR(mz, av[b][1], 1e-4) << b;
        EXPECT_NEAR(mt, av[b][2], 1e-4) << b;
        EXPECT_NEAR(kink, av[b][3], 2e-4) << b;
    }

    // Stride 5 without a range: frames 0, 5, ..., 20; block lines at 0, 10 (frames 5 and 10)
    // and 20 (15 and 20). The halves are then residues 0-2 and 3-6 of chain blank.
    ASSERT_EQ(0, run("z_tilt helix.xyz zt5.dat all 5").status);
    const std::vector<std::vector<double>> rows5 = table_rows(path("zt5.dat"));
    ASSERT_EQ(5u, rows5.size());
    for (int j = 0; j < 5; j++) {
        EXPECT_NEAR(z[5 * j], rows5[j][1], 1e-4);
        EXPECT_NEAR(folded(tilt[5 * j]), rows5[j][2], 1e-4) << "the other atoms sit at the centre";
    }
    const std::vector<std::vector<double>> av5 = table_rows(path("z_tilt_av10.dat"));
    ASSERT_EQ(3u, av5.size());
    EXPECT_NEAR((z[5] + z[10]) / 2, av5[1][1], 1e-4);
    EXPECT_NEAR((z[15] + z[20]) / 2, av5[2][1], 1e-4);
}

// Two straight rods (alpha carbons 1-2 and 3-5) at a set angle give that kink.
TEST_F(DepthCommands, ZTiltKinkOfTwoRodsIsTheirAngle) {
    std::vector<xyz_frame> frames;
    const double angles[] = {0.0, 30.0, 75.0, 130.0};
    for (int f = 0; f < 4; f++) {
        const vec3 u1 = {0, 0, 1};
        const vec3 u2 = rotate(u1, {0, 0, 0}, {1, 1, 0}, angles[f]);
        const vec3 o = {2.0, 1.0, -4.0};
        std::vector<vec3> p = {o + (-5.6) * u1, o + (-2.8) * u1, o + 1.3 * u2, o + 4.1 * u2,
                               o + 6.9 * u2};
        for (vec3 &q : p)
            q = rotate(q, o, {0.2, -1, 0.4}, 23.0 * f);
        frames.push_back(frame_of(p, 10 * f));
    }
    write_xyz(path("rods.xyz"), traj.natoms, frames);
    ASSERT_EQ(0, run("z_tilt rods.xyz rods.dat backbone 1 1 5").status);
    const std::vector<std::vector<double>> rows = table_rows(path("rods.dat"));
    ASSERT_EQ(4u, rows.size());
    for (int f = 0; f < 4; f++)
        EXPECT_NEAR(folded(angles[f]), rows[f][3], 1e-4) << angles[f];
}

// zDG: frames at set depths in set numbers (shuffled): G = -kT ln(n/N_max) at the temperature of
// the last frame, with the mean and spread of the stored Etotal per bin; the convergence table
// after 100 and after all 200 frames.
TEST_F(DepthCommands, DepthFreeEnergyIsMinusKTLnOfThePopulations) {
    const double min = -10, width = 2; // up to 10
    const int nbins = 10, N = 200;
    const std::map<int, int> population = {{2, 30}, {4, 100}, {5, 50}, {7, 20}};
    std::vector<int> bin_of; // per sample in building order
    for (const auto &[b, n] : population)
        for (int j = 0; j < n; j++)
            bin_of.push_back(b);
    std::vector<xyz_frame> frames(N);
    std::vector<int> order(N); // bin of frame i
    const double T_last = 310.0;
    for (int j = 0; j < N; j++) {
        const int i = (37 * j) % N; // 37 and 200 are coprime: a permutation
        const int b = bin_of[j];
        order[i] = b;
        xyz_frame &f = frames[i];
        f = traj.frames[0];
        f.step = 1000 * (i + 1);
        f.slot[SLOT_T] = i == N - 1 ? T_last : 300.0;
        f.slot[SLOT_ETOTAL] = -50.0 + b + (j % 2 ? 0.5 : 0.0);
        for (size_t a = 0; a < atoms.size(); a++)
            put(f, int(a), {0.25 * a, -0.1 * a, min + width * (b + 0.5)});
    }
    write_xyz(path("depth.xyz"), traj.natoms, frames);
    const run_result r = run("zDG depth.xyz 1 -10 10 2");
    ASSERT_EQ(0, r.status) << r.out << r.err;

    const double kT = KB * T_last;
    auto G = [&](const std::vector<int> &count) { // per bin; NAN for empty bins
        const int most = *std::max_element(count.begin(), count.end());
        std::vector<double> g(nbins, NAN);
        for (int b = 0; b < nbins; b++)
            if (count[b] > 0) g[b] = -kT * std::log(double(count[b]) / most);
        return g;
    };
    std::vector<int> all(nbins, 0), first100(nbins, 0);
    for (int i = 0; i < N; i++) {
        all[order[i]]++;
        if (i < 100) first100[order[i]]++;
    }
    const std::vector<double> G_all = G(all), G_100 = G(first100);
    double Emin = 1e10;
    for (const auto &[b, n] : population)
        Emin = std::min(Emin, -50.0 + b + 0.25);

    const std::vector<std::string> dg = lines_of(read_file(path("zDG.dat")));
    ASSERT_EQ(size_t(nbins + 1), dg.size());
    EXPECT_EQ("      bin         p        dG       sigma      dE       TdS      sigE  n=200",
              dg[0]);
    for (int b = 0; b < nbins; b++) {
        SCOPED_TRACE(dg[b + 1]);
        const std::vector<double> v = numbers(dg[b + 1]);
        EXPECT_NEAR(min + b * width, v[0], 1e-9);
        EXPECT_EQ(all[b], int(v[1]));
        if (all[b] == 0) {
            ASSERT_EQ(3u, v.size());
            EXPECT_EQ(21u + 50u + 7u, dg[b + 1].size());
            EXPECT_EQ(0.0, v[2]);
            continue;
        }
        ASSERT_EQ(8u, v.size());
        const double E = -50.0 + b + 0.25;
        EXPECT_NEAR(G_all[b], v[2], 1e-4);
        EXPECT_NEAR(0.0, v[3], 1e-9) << "one series: no spread of G";
        EXPECT_NEAR(E, v[4], 1e-4);
        EXPECT_NEAR((E - Emin) - G_all[b], v[5], 1e-4);
        EXPECT_NEAR(0.25, v[6], 1e-4);
        EXPECT_NEAR(100.0 * all[b] / N, v[7], 0.05);
    }

    const std::vector<std::string> conv = lines_of(read_file(path("zsigma.dat")));
    ASSERT_EQ(3u, conv.size()) << "blocks of 100 samples starting at 0 and 100";
    EXPECT_EQ(0u, conv[0].find("   MCstep            sigma"));
    EXPECT_EQ(size_t(nbins), numbers(conv[0].substr(conv[0].find("sigma") + 5)).size());
    for (int row = 0; row < 2; row++) {
        const std::vector<double> v = numbers(conv[row + 1]);
        ASSERT_EQ(size_t(2 + nbins), v.size());
        EXPECT_EQ(1000.0 * (100 * row + 1), v[0]);
        const std::vector<int> &count = row == 0 ? first100 : all;
        const std::vector<double> &g = row == 0 ? G_100 : G_all;
        double s = 0;
        int k = 0;
        for (int b = 0; b < nbins; b++) {
            EXPECT_NEAR(double(count[b]) / (100 * (row + 1)), v[2 + b], 1e-5) << b;
            if (count[b] > 0 && all[b] > 0) {
                s += (g[b] - G_all[b]) * (g[b] - G_all[b]);
                k++;
            }
        }
        EXPECT_NEAR(std::sqrt(s / k), v[1], 1e-4) << "row " << row;
    }
}

// tilt_z_DG: frames 1, 3, ..., 11 of 13 hold the helix in three (depth, tilt) cells in numbers
// 3, 2 and 1; the even frames lie elsewhere and are not sampled.
TEST_F(DepthCommands, TiltDepthSurfaceCountsTheCellsOfTheSampledFrames) {
    struct cell {
        double z, tilt;
    };
    const cell sampled[] = {{-2.5, 35}, {0.5, 80}, {-2.5, 35}, {4.5, 175}, {0.5, 100}, {-2.5, 145}};
    std::vector<xyz_frame> frames;
    for (int f = 0; f < 13; f++) {
        const cell c = f % 2 ? sampled[f / 2] : cell{5.9, 60.0};
        frames.push_back(frame_of(placed_helix(c.tilt, 50.0 * f, {-3.0, 2.0, c.z}), 10 * f, 320.0));
    }
    write_xyz(path("tz.xyz"), traj.natoms, frames);
    const run_result r = run("tilt_z_DG tz.xyz backbone 2 1 1 -6 6 1 0 90 10");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("startframe = 1  numframes = 13"));
    const double kT = KB * 320.0;
    const std::vector<std::string> lines = lines_of(read_file(path("tilt_z_DG2.dat")));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("       z    tilt  deltaG", lines[0]);
    const double want[3][3] = {
        {-3, 30, 0.0}, {0, 80, -kT * std::log(2.0 / 3)}, {4, 0, -kT * std::log(1.0 / 3)}};
    for (int i = 0; i < 3; i++) {
        const std::vector<double> v = numbers(lines[i + 1]);
        ASSERT_EQ(3u, v.size()) << lines[i + 1];
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(want[i][k], v[k], 1e-4) << lines[i + 1];
    }
}

TEST_F(DepthCommands, BadArgumentsEndWithTheUsage) {
    std::vector<xyz_frame> frames;
    for (int f = 0; f < 3; f++)
        frames.push_back(frame_of(placed_helix(10.0 * f, 0, {0, 0, 1.0 * f}), f));
    write_xyz(path("short.xyz"), traj.natoms, frames);
    const char *outputs[] = {"t.dat",          "z_tilt_av10.dat", "zDG.dat", "zsigma.dat",
                             "tilt_z_DG2.dat", "cluster.dat",     "p.pdb",   "o.xyz"};
    for (const char *f : outputs)
        std::filesystem::remove(path(f));
    expect_failures(dir,
                    {
                        {"z_tilt short.xyz t.dat backbone", "STRIDE is missing"},
                        {"z_tilt short.xyz t.dat backbone 0", "STRIDE must be"},
                        {"z_tilt short.xyz t.dat backbone 1 1", "LAST_RES is missing"},
                        {"z_tilt short.xyz t.dat backbone 1 5 3", "holds no atom"},
                        {"z_tilt short.xyz t.dat backbone 1 1 5 B", "chain 'B') holds no atom"},
                        {"z_tilt short.xyz t.dat backbone 1 1 2", "first half"},
                        {"z_tilt short.xyz t.dat all 1 1 5 AB", "CHAIN must be"},
                        {"zDG short.xyz 2 -10 10 2", "SERIES must be 1"},
                        {"zDG short.xyz 1 -10 10 0", "holds no bin"},
                        {"zDG short.xyz 1 -10 10", "WIDTH is missing"},
                        {"tilt_z_DG short.xyz backbone 1 0 3 -6 6 1 0 90 10", "SERIES must be 1"},
                        {"tilt_z_DG short.xyz backbone 1 0 1 -6 6 1 90 0 10", "holds no bin"},
                        {"tilt_z_DG short.xyz backbone 0 0 1 -6 6 1 0 90 10", "STRIDE must be"},
                        {"tilt_z_DG short.xyz backbone 1 0 1 -6 6 1 0 90 10 4 2", "holds no atom"},
                        {"cluster backbone 1 0 1 0", "cut-off must be above 0"},
                        {"cluster backbone 0 0 1 0.5", "STRIDE must be"},
                        {"cluster backbone 1 -1 1 0.5", "SKIP must be"},
                        {"cluster backbone 1 0 1", "CUTOFF is missing"},
                        {"fit_movie_phase short.xyz NOSUCH p.pdb o.xyz 1",
                         "no molecule of the system is named NOSUCH"},
                        {"fit_movie_phase short.xyz NOSUCH p.pdb o.xyz 0", "STRIDE must be"},
                    },
                    true);
    expect_failures(
        dir,
        {
            {"tilt_z_DG short.xyz backbone 1 3 1 -6 6 1 0 90 10", "first frame 3 is outside"},
            {"cluster backbone 1 0 2 0.5", "load_xyz_selection: Could not open file: movie1.xyz"},
            {"zDG missing.xyz 1 -10 10 2", "Could not open file: missing.xyz"},
        },
        false);
    for (const char *f : outputs)
        EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
}

// fit_movie_phase on the TIP3P box drifting along z: in every written frame the waters'
// oxygens, each taken at its image nearest the first one's, have mean z 0 (up to whole box
// lengths), every oxygen lies in the box centred at z = 0, and x and y keep their values up to
// whole box lengths.
TEST(PhaseFit, DriftingWatersAreCentredAtZeroAndWrapped) {
    const std::string wdir = make_workdir(read_file(source("water_rdf/zelko_input.txt")),
                                          {{"box.pdb", read_file(source("water_rdf/box.pdb"))}});
    const xyz_file water = read_xyz(source("water_rdf/movie.xyz"));
    ASSERT_FALSE(water.frames.empty());
    const int nw = water.natoms / 3;
    std::vector<xyz_frame> frames;
    for (int f = 0; f < 7; f++) {
        xyz_frame fr = water.frames[f % water.frames.size()];
        fr.step = 500 * f;
        for (int i = 0; i < water.natoms; i++)
            put(fr, i, get(fr, i) + vec3{0, 0, 1.7 * f + 0.3});
        frames.push_back(fr);
    }
    write_xyz(wdir + "/drift.xyz", water.natoms, frames);
    const std::string mol_name = "SOL";
    const run_result r =
        analyse(wdir, "fit_movie_phase drift.xyz " + mol_name + " phase.pdb phase.xyz 3");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const xyz_file out = read_xyz(wdir + "/phase.xyz");
    ASSERT_EQ(7u, out.frames.size());
    for (int f = 0; f < 7; f++) {
        SCOPED_TRACE(f);
        const xyz_frame &in = frames[f], &o = out.frames[f];
        EXPECT_EQ(in.step, o.step);
        const double h = in.slot[SLOT_HALF_BOX + 2];
        ASSERT_GT(h, 0);
        // The shift from the input frame: the mean of the oxygens' z at their images nearest
        // the first oxygen.
        double shift = 0;
        for (int w = 0; w < nw; w++) {
            double z = get(in, 3 * w).z;
            while (z - get(in, 0).z > h)
                z -= 2 * h;
            while (z - get(in, 0).z < -h)
                z += 2 * h;
            shift += z / nw;
        }
        for (int i = 0; i < water.natoms; i++)
            EXPECT_NEAR(0.0, std::remainder(get(o, i).z - get(in, i).z + shift, 2 * h), 2e-4)
                << "atom " << i;
        const double c0 = get(o, 0).z;
        double mean = 0;
        for (int w = 0; w < nw; w++) {
            double z = get(o, 3 * w).z;
            while (z - c0 > h)
                z -= 2 * h;
            while (z - c0 < -h)
                z += 2 * h;
            mean += z / nw;
            EXPECT_LE(std::fabs(get(o, 3 * w).z), h + 1e-4) << "water " << w;
        }
        const double off = std::remainder(mean, 2 * h);
        EXPECT_NEAR(0.0, off, 1e-4);
        for (int i = 0; i < water.natoms; i += 3)
            for (int k = 0; k < 2; k++) {
                const double d = (k ? get(o, i).y - get(in, i).y : get(o, i).x - get(in, i).x);
                const double hk = in.slot[SLOT_HALF_BOX + k];
                EXPECT_NEAR(0.0, std::remainder(d, 2 * hk), 1e-4) << "atom " << i;
            }
    }
    const std::vector<pdb_model> m = read_models(wdir + "/phase.pdb");
    ASSERT_EQ(3u, m.size());
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(3 * j, m[j].number);
        EXPECT_EQ(frames[3 * j].step, m[j].step);
    }
    // A trajectory without a periodic box has no images to take.
    std::vector<xyz_frame> nobox = {frames[0]};
    for (int k = 0; k < 3; k++)
        nobox[0].slot[SLOT_HALF_BOX + k] = 0;
    write_xyz(wdir + "/nobox.xyz", water.natoms, nobox);
    const run_result bad =
        analyse(wdir, "fit_movie_phase nobox.xyz " + mol_name + " p2.pdb p2.xyz 1");
    EXPECT_EQ(1, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("has no periodic box")) << bad.err;
    remove_dir(wdir);
}

// The centre search keeps the neighbour counts up to date as frames are assigned; it must give
// the clusters that counting afresh over the unassigned frames before every cluster gives, ties
// and RMSD values equal to the cut-off included.
TEST(ClusterSearch, SinglePassGivesTheClustersOfAFreshCountEveryTime) {
    for (unsigned seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(seed);
        srand(seed);
        const int64_t m = 5 + rand() % 60;
        const double cutoff = 1.0;
        std::vector<double> tri(triangle_index(0, m - 1) + m);
        for (int64_t k = 0; k < m; k++)
            for (int64_t i = 0; i <= k; i++)
                // Values on a grid of quarters, many at the cut-off itself.
                tri[triangle_index(i, k)] = i == k ? 0.0 : 0.25 * (rand() % 9);
        std::vector<int32_t> assigned(m);
        std::vector<int64_t> neighbours(m);
        cluster_search c = {tri.data(), m, cutoff, assigned.data(), neighbours.data()};
        init_cluster_search(&c);
        std::vector<int> left(m, 1);
        for (;;) {
            int64_t want_centre = 0, want_n = 0;
            for (int64_t i = 0; i < m; i++) {
                if (!left[i]) continue;
                int64_t n = 0;
                for (int64_t k = 0; k < m; k++)
                    n += left[k] && tri[triangle_index(i, k)] < cutoff;
                if (n > want_n) {
                    want_n = n;
                    want_centre = i;
                }
            }
            int64_t n;
            const int64_t centre = next_cluster(&c, &n);
            ASSERT_EQ(want_n, n);
            ASSERT_EQ(want_centre, centre);
            if (n == 0) break;
            for (int64_t k = 0; k < m; k++)
                if (left[k] && tri[triangle_index(centre, k)] < cutoff) left[k] = 0;
            for (int64_t k = 0; k < m; k++)
                ASSERT_EQ(!left[k], assigned[k]) << k;
        }
    }
}

// Clustering, in a directory of its own (the command reads movie1.xyz, movie2.xyz, ...).
class ClusterCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        cdir = make_workdir(read_file(source("backbone/zelko_input.txt")),
                            {{"seq.txt", "ACE ALA ALA ALA ALA ALA AME\n"},
                             {"structure.pdb", read_file(source("backbone/structure.pdb"))}});
        catoms = read_pdb_atoms(cdir + "/structure.pdb");
        tmpl = read_xyz(source("backbone/movie.xyz"));
        const std::vector<pdb_model> m =
            parse_models("MODEL 0\n" + read_file(cdir + "/structure.pdb"));
        ASSERT_EQ(1u, m.size());
        for (size_t i = 0; i < catoms.size(); i++)
            base.push_back({m[0].x[3 * i], m[0].x[3 * i + 1], m[0].x[3 * i + 2]});
    }
    void TearDown() override { remove_dir(cdir); }
    std::string path(const std::string &name) const { return cdir + "/" + name; }

    // The structure (A), its residues 4 to 6 turned by 100 degrees (B) or its residues 0 to 2
    // by -110 degrees (C) about axes through the CA of residue 3, then moved as a rigid body.
    xyz_frame conformation(char which, int64_t step, double turn) const {
        const vec3 pivot = base[atom_index(catoms, 3, "CA")];
        xyz_frame f = tmpl.frames[0];
        f.step = step;
        for (size_t i = 0; i < catoms.size(); i++) {
            vec3 p = base[i];
            if (which == 'B' && catoms[i].resnum >= 4) p = rotate(p, pivot, {0.3, 1, 0.2}, 100);
            if (which == 'C' && catoms[i].resnum <= 2) p = rotate(p, pivot, {1, -0.4, 0.6}, -110);
            put(f, int(i), rotate(p, {0, 0, 0}, {1, 2, -1}, turn) + vec3{0.5 * turn / 10, -2, 1});
        }
        return f;
    }

    std::string cdir;
    std::vector<pdb_atom> catoms;
    std::vector<vec3> base;
    xyz_file tmpl;
};

std::string cluster_row(int number, int n, int m, int cumul, int visits, double t, double sig) {
    char line[128];
    snprintf(line, sizeof line, "%5d %7d   %4.1f%%   %4.1f%% %5d   % 7.0f% 7.0f", number, n,
             100.0 * n / m, 100.0 * cumul / m, visits, t, sig);
    return line;
}

// Three conformations in frames A A A B B C (steps 0, 500, ...: 100 time units per frame): the
// tie among the first three goes to frame 0; the single C makes a cluster of one without files.
TEST_F(ClusterCommand, SeparatedConformationsAndTheirVisits) {
    const char *labels = "AAABBC";
    std::vector<xyz_frame> frames;
    for (int k = 0; k < 6; k++)
        frames.push_back(conformation(labels[k], 500 * k, 40.0 * k));
    write_xyz(path("movie1.xyz"), tmpl.natoms, frames);
    const run_result r = analyse(cdir, "cluster backbone 1 0 1 0.5");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("numframes = 6"));
    const std::vector<std::string> table = lines_of(read_file(path("cluster.dat")));
    ASSERT_EQ(5u, table.size());
    EXPECT_EQ(" Cluster   n      %     cumul num_visit   t    sig_t         ntotal=6", table[0]);
    // Cluster 1 (frames 0-2): one visit of three frames that ends at the Bs; cluster 2 (3-4):
    // no visit, since the frame after them (C) lies more than 2 A from its centre (checked
    // below); cluster 3 (5): a visit still open at the end, which has no duration.
    EXPECT_EQ(cluster_row(1, 3, 6, 3, 1, 300, 0), table[1]);
    EXPECT_EQ(cluster_row(2, 2, 6, 5, 0, 0, 0), table[2]);
    EXPECT_EQ(cluster_row(3, 1, 6, 6, 1, 0, 0), table[3]);
    EXPECT_EQ(cluster_row(4, 0, 6, 6, 0, 0, 0), table[4]);
    for (const char *f :
         {"cluster0001.pdb", "cluster0001.dat", "cluster0002.pdb", "cluster0002.dat"})
        EXPECT_TRUE(std::filesystem::exists(path(f))) << f;
    EXPECT_FALSE(std::filesystem::exists(path("cluster0003.pdb")));
    EXPECT_FALSE(std::filesystem::exists(path("cluster0003.dat")));
    // The RMSD of every frame from the centres 0 and 3, and the centres' structures.
    const int centres[2] = {0, 3};
    for (int c = 0; c < 2; c++) {
        char name[32];
        snprintf(name, sizeof name, "cluster%04d.dat", c + 1);
        const std::vector<std::string> lines = lines_of(read_file(path(name)));
        ASSERT_EQ(6u, lines.size()) << name;
        for (int k = 0; k < 6; k++) {
            const std::vector<double> v = numbers(lines[k]);
            ASSERT_EQ(2u, v.size());
            EXPECT_EQ(k, int(v[0]));
            if (labels[k] == labels[centres[c]])
                EXPECT_NEAR(0.0, v[1], 1e-4) << name << " frame " << k;
            else
                EXPECT_GT(v[1], c == 1 && k == 5 ? 2.0 : 0.75) << name << " frame " << k;
        }
        snprintf(name, sizeof name, "cluster%04d.pdb", c + 1);
        const std::vector<pdb_model> pdb = parse_models("MODEL 0\n" + read_file(path(name)));
        ASSERT_EQ(1u, pdb.size());
        const xyz_frame &want = frames[centres[c]];
        ASSERT_EQ(want.x.size(), pdb[0].x.size());
        for (size_t i = 0; i < want.x.size(); i++)
            EXPECT_NEAR(want.x[i], pdb[0].x[i], 6e-4) << name << " coordinate " << i;
        EXPECT_EQ(0u, read_file(path(name)).rfind("END \n") + 5 - read_file(path(name)).size());
    }
}

// Two files of 10 frames, stride 2, 1 frame skipped: frames 2, 4, 6, 8 of each (the others are
// another conformation and would make a second cluster); steps 20000 apart give 0.02 per frame,
// and a visit that lasts to the end has no duration.
TEST_F(ClusterCommand, FramesOfSeveralFilesWithStrideAndSkip) {
    for (int file = 1; file <= 2; file++) {
        std::vector<xyz_frame> frames;
        for (int k = 0; k < 10; k++)
            frames.push_back(conformation(k % 2 == 0 && k > 0 ? 'A' : 'B', 10000 * (k + 10 * file),
                                          17.0 * k + file));
        write_xyz(path("movie" + std::to_string(file) + ".xyz"), tmpl.natoms, frames);
    }
    const run_result r = analyse(cdir, "cluster all 2 1 2 0.5");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("loading movie1.xyz\nloading movie2.xyz\n"));
    EXPECT_NE(std::string::npos, r.out.find("numframes = 8"));
    const std::vector<std::string> table = lines_of(read_file(path("cluster.dat")));
    ASSERT_EQ(3u, table.size());
    EXPECT_EQ(cluster_row(1, 8, 8, 8, 1, 0, 0), table[1]);
    EXPECT_EQ(cluster_row(2, 0, 8, 8, 0, 0, 0), table[2]);
    EXPECT_EQ(8u, lines_of(read_file(path("cluster0001.dat"))).size());
}

// The fixture of cluster_reference.py: three conformations visited in turn, every frame noisy
// and moved as a rigid body; GROMACS finds clusters of 16, 12 and 10 frames at 0.5 A on the
// alpha carbons, and so must "cluster", frame by frame.
TEST_F(ClusterCommand, AgreesWithGromacsGromos) {
    write_file(path("movie1.xyz"), read_file(source("superpose/movie1.xyz")));
    std::map<int, int> gmx_cluster; // frame -> cluster
    std::map<int, int> gmx_size;
    double cutoff = 0;
    for (const std::string &l : lines_of(read_file(source("superpose/gmx_cluster.txt")))) {
        const std::vector<double> v = numbers(l.substr(l.find(' ') + 1));
        if (l.rfind("cutoff", 0) == 0) cutoff = v.at(0);
        if (l.rfind("frame", 0) == 0)
            gmx_cluster[int(v.at(0))] = int(numbers(l.substr(l.rfind(' '))).at(0));
        if (l.rfind("cluster", 0) == 0)
            gmx_size[int(v.at(0))] = int(numbers(l.substr(l.rfind(' '))).at(0));
    }
    ASSERT_EQ(0.5, cutoff);
    ASSERT_EQ(3u, gmx_size.size());
    const int m = int(gmx_cluster.size());
    char args[64];
    snprintf(args, sizeof args, "cluster backbone 1 0 1 %g", cutoff);
    const run_result r = analyse(cdir, args);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::vector<double>> rows = table_rows(path("cluster.dat"));
    ASSERT_EQ(gmx_size.size() + 1, rows.size());
    EXPECT_EQ(0.0, rows.back()[1]);
    // Members of each cluster: the frames within the cut-off of its centre not taken before.
    std::map<int, int> ours;
    for (int c = 1; c <= int(gmx_size.size()); c++) {
        EXPECT_EQ(gmx_size.at(c), int(rows[c - 1][1])) << "cluster " << c;
        char name[32];
        snprintf(name, sizeof name, "cluster%04d.dat", c);
        const std::vector<std::vector<double>> d = [&] {
            std::vector<std::vector<double>> out;
            for (const std::string &l : lines_of(read_file(path(name))))
                out.push_back(numbers(l));
            return out;
        }();
        ASSERT_EQ(size_t(m), d.size()) << name;
        for (int k = 0; k < m; k++)
            if (!ours.count(k) && d[k][1] < cutoff) ours[k] = c;
    }
    EXPECT_EQ(gmx_cluster, ours);
}

} // namespace
