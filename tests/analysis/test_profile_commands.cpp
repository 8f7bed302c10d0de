// The profile commands of zelko_analysis: radial and dipole distributions ("Gkr"), charge,
// field and potential profiles, box area and diffusion on water systems; bond-vector
// relaxation ("T1"), order parameters ("scd") and the distributions of the first bond and
// dihedral on the helical peptide; and the refusal of bad arguments by every command of these
// families.
//
// The TIP3P box of fixture "water_rdf" is compared with MDAnalysis (g(r)) and a numpy script
// (the dipole sums); the other cases are analytic: two waters at a set distance, charged sheets
// with the field and potential of electrostatics, a random walk, rigid rotations of the
// peptide, CH2 groups of known orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis_run.h"
#include "helix_peptide.h"
#include "test_support.h"
#include "traj_fixture.h"

namespace {

using namespace analysis_test;
using testsupport::lines_of;
using testsupport::numbers;
using testsupport::read_file;
using testsupport::write_file;

// TIP3P geometry: O-H 0.9572 A, H-O-H 104.52 degrees; charges O -0.834 e, H +0.417 e.
constexpr double ROH = 0.9572, HOH = 104.52 * M_PI / 180.0;

// The three atoms of a water with its oxygen at o, in the plane z = o.z, turned by `turn`
// degrees about z.
std::vector<vec3> water_at(vec3 o, double turn = 0.0) {
    const vec3 h1 = o + vec3{ROH, 0, 0}, h2 = o + vec3{ROH * std::cos(HOH), ROH * std::sin(HOH), 0};
    return {o, rotate(h1, o, {0, 0, 1}, turn), rotate(h2, o, {0, 0, 1}, turn)};
}

// A PDB file of waters (residue "SOL", one per residue, TER after each) in a cubic box.
std::string water_pdb(const std::vector<vec3> &oxygens, double edge) {
    char line[100];
    snprintf(line, sizeof line, "CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1\n",
             edge, edge, edge);
    std::string out = line;
    int n = 1;
    for (size_t w = 0; w < oxygens.size(); w++) {
        const std::vector<vec3> a = water_at(oxygens[w]);
        const char *names[3] = {"OW ", "HW1", "HW2"};
        for (int k = 0; k < 3; k++, n++) {
            snprintf(line, sizeof line, "ATOM  %5d  %s SOL %5d    %8.3f%8.3f%8.3f  1.00  0.00\n", n,
                     names[k], int(w + 1), a[k].x, a[k].y, a[k].z);
            out += line;
        }
        out += "TER\n";
    }
    return out + "END\n";
}

std::string water_control(int use_pbc, const testsupport::Settings &extra = {}) {
    testsupport::Settings lines = {
        {"mode", "MC simulation"},
        {"input type [PDB,zmx]", "PDB"},
        {"input file", "box.pdb"},
        {"max_steps", "0"},
        {"T [K]", "298"},
        {"use_SSE (0 = slow double prec.)", "0"},
        {"use_pbc", std::to_string(use_pbc)},
        {"use_cutoff", "1"},
        {"cutoff [A]", "8"},
        {"cutoff_skin_depth [A]", "0.5"},
        {"use_grid", "0"},
        {"freq_xyz_out", "0"},
        {"freq_check", "0"},
        {"print_speed", "0"},
        {"openMP numthreads", "1"},
    };
    for (const auto &[label, value] : extra)
        lines = testsupport::with(lines, label, value);
    return testsupport::control_file(lines);
}

// n oxygens on a grid inside a box of half edge 10 A.
std::vector<vec3> grid_oxygens(int n) {
    std::vector<vec3> out;
    for (int i = 0; int(out.size()) < n; i++)
        out.push_back({-8.0 + 3.0 * (i % 6), -8.0 + 3.0 * ((i / 6) % 6), -8.0 + 3.0 * (i / 36)});
    return out;
}

// A frame of waters: atoms from the oxygens, box of half edge 10 A at the origin.
xyz_frame water_frame(const std::vector<std::vector<vec3>> &waters, int64_t step) {
    xyz_frame f;
    f.step = step;
    set_box(f, 10.0);
    for (const std::vector<vec3> &w : waters)
        for (const vec3 &a : w)
            for (double c : {a.x, a.y, a.z})
                f.x.push_back(float(c));
    return f;
}

class WaterSystem : public ::testing::Test {
  protected:
    void make(int nwaters, int use_pbc = 1, const testsupport::Settings &extra = {}) {
        natoms = 3 * nwaters;
        dir = make_workdir(water_control(use_pbc, extra),
                           {{"box.pdb", water_pdb(grid_oxygens(nwaters), 20.0)}});
    }
    void TearDown() override { remove_dir(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    run_result run(const std::string &args) const { return analyse(dir, args); }
    void write(const std::string &name, const std::vector<xyz_frame> &frames) const {
        write_xyz(path(name), natoms, frames);
    }
    std::string dir;
    int natoms = 0;
};

// ---- Gkr ---------------------------------------------------------------------------------

std::string water_fixture(const std::string &name) {
    return std::string(ZELKO_SOURCE_DIR) + "/tests/analysis/water_rdf/" + name;
}

TEST(TIP3PBoxFixture, RadialDistributionAndDipoleSumsMatchMDAnalysisAndNumpy) {
    const std::string dir = make_workdir(read_file(water_fixture("zelko_input.txt")),
                                         {{"box.pdb", read_file(water_fixture("box.pdb"))},
                                          {"movie.xyz", read_file(water_fixture("movie.xyz"))}});
    const run_result r = analyse(dir, "Gkr movie.xyz 0.1 gkr.dat");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    // The TIP3P dipole: 2 (0.417 e)(0.9572 A) cos(52.26 degrees) = 2.347 D.
    EXPECT_NE(std::string::npos, r.out.find("Dipole moment of single mol   D = 2.347  Debye"))
        << r.out;

    // Reference rows: r, g (MDAnalysis, on the engine's M^2 normalisation), Gkr, cos_av, g.
    std::vector<std::vector<double>> ref;
    for (const std::string &l : lines_of(read_file(water_fixture("gkr.txt"))))
        if (!l.empty() && l[0] != '#' && l[0] != 'r') ref.push_back(numbers(l));
    const std::vector<std::string> lines = lines_of(read_file(dir + "/gkr.dat"));
    ASSERT_EQ(ref.size() + 1, lines.size());
    EXPECT_EQ("   r           Gkr              cos_av            gOO", lines[0]);
    ASSERT_EQ(92u, ref.size()) << "93 shells of 0.1 A up to the half edge 9.322 A, less the last";

    // One pair more or less in shell b changes g by 2 <V> / (M^2 frames shell volume).
    const xyz_file t = read_xyz(water_fixture("movie.xyz"));
    const double M = 216, nf = double(t.frames.size() - 1);
    double V = 0;
    for (size_t f = 1; f < t.frames.size(); f++)
        V += t.frames[f].slot[SLOT_V] / nf;
    int differing = 0;
    double peak = 0;
    for (size_t b = 0; b < ref.size(); b++) {
        const std::vector<double> got = numbers(lines[b + 1]);
        ASSERT_EQ(4u, got.size());
        EXPECT_NEAR(ref[b][0], got[0], 1e-9);
        EXPECT_NEAR(ref[b][2], got[1], 1e-7) << "Gkr at " << got[0];
        EXPECT_NEAR(ref[b][3], got[2], 1e-7) << "cos_av at " << got[0];
        EXPECT_NEAR(ref[b][4], got[3], 1e-7) << "g (numpy) at " << got[0];
        const double rb = 0.1 * double(b);
        const double pair =
            2 * V / (M * M * nf * 4.0 / 3.0 * M_PI * (std::pow(rb + 0.1, 3) - rb * rb * rb));
        // MDAnalysis measures the distances in single precision: a pair right at a shell edge
        // may fall into the neighbouring shell.
        const double d = std::fabs(ref[b][1] - got[3]);
        EXPECT_LE(d, 1e-6 * got[3] + 1.01 * pair) << "g (MDAnalysis) at " << got[0];
        if (d > 1e-6 * got[3] + 1e-7) differing++;
        if (got[3] > peak) peak = got[3];
    }
    EXPECT_LE(differing, 4);
    EXPECT_GT(peak, 2.0) << "the first oxygen shell of liquid water";
    remove_dir(dir);
}

TEST_F(WaterSystem, TwoMoleculesAtSetDistances) {
    make(2);
    // Parallel dipoles 3.2 A apart: one pair in the shell from 3.0 A (width 0.5).
    write("pair.xyz", {water_frame({water_at({0, 0, 0}), water_at({3.2, 0, 0})}, 0)});
    run_result r = run("Gkr pair.xyz 0.5 pair.dat");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("D = 2.347  Debye"));
    std::vector<std::vector<double>> rows = table_rows(path("pair.dat"));
    // Half edge 10 A: 20 shells, the last not written.
    ASSERT_EQ(19u, rows.size());
    const double rho = 2.0 / 8000.0;
    for (size_t b = 0; b < rows.size(); b++) {
        const double rb = 0.5 * double(b);
        EXPECT_DOUBLE_EQ(rb, rows[b][0]);
        const bool shell = b == 6;
        EXPECT_EQ(b >= 6 ? 1.0 : 0.0, rows[b][1]) << rb;
        EXPECT_EQ(shell ? 1.0 : 0.0, rows[b][2]) << rb;
        const double g = shell ? 1.0 / (4.0 / 3.0 * M_PI * (3.5 * 3.5 * 3.5 - 27.0) * rho) : 0.0;
        EXPECT_NEAR(g, rows[b][3], 1e-7) << rb;
    }
    // Across the periodic face: oxygens at x = -9 and 9 A are 2 A apart; antiparallel dipoles.
    write("face.xyz", {water_frame({water_at({-9, 0, 0}), water_at({9, 0, 0}, 180.0)}, 0)});
    r = run("Gkr face.xyz 0.5 face.dat");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    rows = table_rows(path("face.dat"));
    ASSERT_EQ(19u, rows.size());
    for (size_t b = 0; b < rows.size(); b++) {
        EXPECT_EQ(b >= 4 ? -1.0 : 0.0, rows[b][1]) << b;
        EXPECT_EQ(b == 4 ? -1.0 : 0.0, rows[b][2]) << b;
    }
}

// ---- charge, field and potential ---------------------------------------------------------

TEST_F(WaterSystem, ChargedSheetsGiveTheFieldAndPotentialOfElectrostatics) {
    make(8);
    // Frames 0 and 1 (left out by a 20 % share): oxygens high, hydrogens low. Frames 2 to 9:
    // every oxygen in the plane z = -5 A (half of them written one box length above, at 15 A,
    // to be folded back), every hydrogen in the plane z = 3 A. Box of half edge 10 A.
    std::vector<xyz_frame> frames;
    for (int f = 0; f < 10; f++) {
        std::vector<std::vector<vec3>> waters;
        for (int w = 0; w < 8; w++) {
            const double x = -7.0 + 2.0 * w, y = 5.0 - 1.3 * w;
            const double zo = f < 2 ? 8.0 : (w % 2 ? 15.0 : -5.0), zh = f < 2 ? -8.0 : 3.0;
            waters.push_back({{x, y, zo}, {x + 0.5, y, zh}, {x, y + 0.5, zh}});
        }
        frames.push_back(water_frame(waters, 100 * f));
    }
    write("sheets.xyz", frames);
    const run_result r = run("calc_potential sheets.xyz potential.dat 2 10 20");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("frames: start = 2  end = 10  equil = 20.0%   numframes = 8"));
    const std::vector<std::vector<double>> rows = table_rows(path("potential.dat"));
    ASSERT_EQ(10u, rows.size());
    // Slabs of 2 A from z = -10 A: the oxygens in slab 2, the hydrogens in slab 6, each holding
    // 8 x 0.834 e in a slab of 20 x 20 x 2 A^3.
    const double rho = 8 * 0.834 / 800.0, sigma = rho * 2.0; // e/A^3, e/A^2
    // Between the sheets the field of a sheet of -sigma, E = sigma/epsilon0, and the potential
    // falls linearly from 0 at the first sheet (x = 4 A) to its value beyond the second (12 A).
    const double e = 1.602176634e-19, eps0 = 8.8541878128e-12;
    const double E = -sigma * e / 1e-20 / eps0; // V/m
    for (int i = 0; i < 10; i++) {
        const double x = 2.0 * i;
        ASSERT_EQ(4u, rows[i].size());
        EXPECT_DOUBLE_EQ(x, rows[i][0]);
        EXPECT_NEAR(i == 2 ? -rho : i == 6 ? rho : 0.0, rows[i][1], 1e-9) << i;
        if (i == 2 || i == 6) continue; // the sheets themselves lie inside a slab
        const double Ei = (x > 4 && x < 12) ? E : 0.0;
        const double phi = -E * 1e-10 * (x <= 4 ? 0.0 : x < 12 ? x - 4 : 8.0);
        EXPECT_NEAR(Ei, rows[i][2], 2e-5 * std::fabs(E)) << "field in slab " << i;
        EXPECT_NEAR(phi, rows[i][3], 2e-5 * std::fabs(E) * 8e-10) << "potential in slab " << i;
    }
    EXPECT_GT(rows[9][3], 10.0) << "a dipole layer of this density shifts the potential by volts";
}

TEST_F(WaterSystem, AreaPerLipid) {
    make(2);
    std::vector<xyz_frame> frames(2, water_frame({water_at({0, 0, 0}), water_at({3, 0, 0})}, 0));
    frames[0].slot[SLOT_HALF_BOX] = frames[0].slot[SLOT_HALF_BOX + 1] = 30.0;
    frames[1].step = 500;
    frames[1].slot[SLOT_HALF_BOX] = 31.0;
    frames[1].slot[SLOT_HALF_BOX + 1] = 29.0;
    write("box.xyz", frames);
    const run_result r = run("area box.xyz area.dat 100");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("   mcstep                A          A/lipid ",
              lines_of(read_file(path("area.dat")))[0]);
    EXPECT_EQ((std::vector<std::vector<double>>{{0, 3600, 72}, {500, 3596, 71.92}}),
              table_rows(path("area.dat")));
}

// ---- diffusion ---------------------------------------------------------------------------

TEST_F(WaterSystem, RandomWalkGivesItsDiffusionCoefficient) {
    const int M = 216, N = 40;
    make(M);
    // Every water takes Gaussian steps of 0.5 A per axis between frames, its oxygen kept in the
    // box by whole box lengths (the molecule moves with it).
    std::mt19937 gen(20240611);
    std::normal_distribution<double> step(0.0, 0.5);
    std::vector<vec3> o = grid_oxygens(M);
    std::vector<std::vector<vec3>> path_of{size_t(N), std::vector<vec3>(size_t(M))};
    std::vector<xyz_frame> md, mc;
    for (int f = 0; f < N; f++) {
        std::vector<std::vector<vec3>> waters;
        for (int w = 0; w < M; w++) {
            if (f > 0) o[w] = o[w] + vec3{step(gen), step(gen), step(gen)};
            path_of[f][w] = o[w];
            vec3 in = o[w];
            for (double *c : {&in.x, &in.y, &in.z})
                *c -= 20.0 * std::floor((*c + 10.0) / 20.0);
            waters.push_back(water_at(in, 37.0 * w));
        }
        md.push_back(water_frame(waters, 1000 * f));
        md.back().slot[SLOT_TIME] = 2.0 * f; // ps
        mc.push_back(md.back());
        mc.back().slot[SLOT_TIME] = 0.0;
    }
    write("md.xyz", md);
    write("mc.xyz", mc);
    run_result r = run("diffusion md.xyz md.dat");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(read_file(path("md.dat")));
    ASSERT_EQ(size_t(N - 4), lines.size()) << "origins from frame 4: lags 1 to 35";
    EXPECT_EQ("       frame          t[ns]       frame_dt         dt[ns]          numav"
              "     D [1e-5 cm^2/sec]           sigD",
              lines[0]);
    const double dt = 0.002; // ns
    for (int k = 1; k < N - 4; k++) {
        const std::vector<double> row = numbers(lines[k]);
        ASSERT_EQ(7u, row.size());
        const double want[5] = {40, 0.08, double(k), k * dt, double((N - 4 - k) * M)};
        for (int c = 0; c < 5; c++)
            EXPECT_NEAR(want[c], row[c], 1e-9) << "lag " << k << " column " << c;
        double s2 = 0;
        for (int t = 4; t + k < N; t++)
            for (int w = 0; w < M; w++) {
                const vec3 d = path_of[t + k][w] - path_of[t][w];
                s2 += dot(d, d);
            }
        const double D = s2 / ((N - 4 - k) * M) / (6 * k * dt * 100);
        EXPECT_NEAR(D, row[5], 2e-4) << "lag " << k;
        // MSD = 6 D t with D = sigma^2 / (2 dt) = 0.625e-5 cm^2/s for this walk.
        if (k <= 5) {
            EXPECT_NEAR(0.625, row[5], 0.03) << "lag " << k;
        }
    }
    // Monte Carlo frames store no time: a step counts as one MD time step of the control file
    // (2 fs), which gives the same interval here.
    r = run("diffusion mc.xyz mc.dat");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(read_file(path("md.dat")), read_file(path("mc.dat")));
}

TEST_F(WaterSystem, DiffusionRefusesUnevenFrames) {
    make(2);
    std::vector<xyz_frame> frames;
    for (int f = 0; f < 4; f++) {
        frames.push_back(water_frame({water_at({0, 0, 0}), water_at({3, 0, f * 0.1})}, 1000 * f));
        frames.back().slot[SLOT_TIME] = 2.0 * f;
    }
    std::vector<xyz_frame> steps = frames, times = frames, one(frames.begin(), frames.begin() + 1);
    steps[3].step = 3500;
    times[2].slot[SLOT_TIME] = 4.5;
    write("steps.xyz", steps);
    write("times.xyz", times);
    write("one.xyz", one);
    expect_failures(dir,
                    {{"diffusion steps.xyz d.dat", "not evenly spaced in steps"},
                     {"diffusion times.xyz d.dat", "not evenly spaced in time"},
                     {"diffusion one.xyz d.dat", "needs at least 2"}},
                    false);
    EXPECT_EQ("", read_file(path("d.dat"))) << "no table";
    // Two frames: one lag from one origin.
    write("two.xyz", std::vector<xyz_frame>(frames.begin(), frames.begin() + 2));
    ASSERT_EQ(0, run("diffusion two.xyz d.dat").status);
    EXPECT_EQ(2u, lines_of(read_file(path("d.dat"))).size());
}

// ---- what the analysis program checks --------------------------------------------------

// The analysis program runs no mode: it checks the settings that build the system it reads, and
// not those of dynamics, minimisation, Monte Carlo or replica exchange, which the run's own
// start-up checked. A directory of a water run whose mode settings a later version refuses (the
// Berendsen thermostat without centre-of-mass removal, say) is still analysed; a setting that
// builds the system is still refused, naming it.
TEST_F(WaterSystem, OnlyTheSettingsThatBuildTheSystemAreChecked) {
    const struct {
        const char *what;
        testsupport::Settings lines;
        const char *refusal; // empty: analysed
    } cases[] = {
        {"Berendsen without centre-of-mass removal",
         {{"mode", "MD simulation"}, {"thermostat", "2"}, {"freq_remove_com_motion [steps]", "0"}},
         ""},
        {"Berendsen coupling time 0",
         {{"mode", "MD simulation"}, {"thermostat", "2"}, {"Berendsen coupling rate [ps-1]", "0"}},
         ""},
        {"time step 0", {{"mode", "MD simulation"}, {"MD timestep [fs]", "0"}}, ""},
        {"no collision interval",
         {{"mode", "MD simulation"}, {"thermostat", "1"}, {"Collision frequency [steps]", "0"}},
         ""},
        {"thermostat 9", {{"mode", "MD simulation"}, {"thermostat", "9"}}, ""},
        {"Monte Carlo barostat without volume moves",
         {{"mode", "MD simulation"}, {"use_NPT", "1"}, {"freq_vol_move", "0"}},
         ""},
        {"negative volume-move interval", {{"freq_vol_move", "-5"}}, ""},
        {"twin-range radius beyond the list radius",
         {{"mode", "MD simulation"}, {"use_twinrange", "1"}, {"cutoff_shortrange", "100"}},
         ""},
        {"unknown minimiser", {{"mode", "minimize"}, {"minimize_mode", "newton"}}, ""},
        {"scan without packed generalized Born", {{"mode", "transrot scan"}}, ""},
        {"volume moves of an unknown kind", {{"isotropic pressure moves", "5"}}, ""},
        {"a mode that names no run mode", {{"mode", "MD simulaton"}}, ""},
        {"cut-off switch 2",
         {{"use_cutoff", "2"}},
         "\"use_cutoff\" in zelko_input.txt must be 0 or 1, not 2"},
        {"negative skin",
         {{"cutoff_skin_depth [A]", "-1"}},
         "error: cutoff_skin_depth must not be negative"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make(8, 1, c.lines);
        std::vector<xyz_frame> frames;
        for (int f = 0; f < 4; f++) {
            std::vector<std::vector<vec3>> waters;
            for (const vec3 &o : grid_oxygens(8))
                waters.push_back(water_at(o + vec3{0.1 * f, 0, 0}));
            frames.push_back(water_frame(waters, 1000 * f));
            frames.back().slot[SLOT_TIME] = 2.0 * f;
        }
        write("md.xyz", frames);
        for (const std::string command : {"Gkr md.xyz 0.5 gkr.dat", "diffusion md.xyz msd.dat"}) {
            SCOPED_TRACE(command);
            const run_result r = run(command);
            const std::string output = path(command.substr(command.rfind(' ') + 1));
            if (c.refusal[0] == '\0') {
                EXPECT_EQ(0, r.status) << r.out << r.err;
                EXPECT_GT(table_rows(output).size(), 0u);
            } else {
                EXPECT_EQ(1, r.status) << r.out << r.err;
                EXPECT_NE(std::string::npos, r.err.find(c.refusal)) << r.err;
                EXPECT_EQ("", read_file(output));
            }
        }
        remove_dir(dir);
        dir.clear();
    }
}

// ---- relaxation and order parameters on the peptide --------------------------------------

double legendre2(double x) {
    return (3 * x * x - 1) / 2;
}

// The peptide turned rigidly about z by `deg` degrees and moved by `shift`.
xyz_frame moved_helix(double deg, vec3 shift, int64_t step) {
    xyz_frame f = helix_frame;
    f.step = step;
    for (size_t i = 0; i < helix_atoms.size(); i++)
        put(f, int(i), rotate(get(f, int(i)), {0, 0, 0}, {0, 0, 1}, deg) + shift);
    return f;
}

// "  tcorr = %f ps" and "  T1    = %f s" from standard output.
double printed(const std::string &out, const std::string &label) {
    const size_t at = out.find(label);
    EXPECT_NE(std::string::npos, at) << out;
    return at == std::string::npos ? NAN : std::stod(out.substr(at + label.size()));
}

TEST_F(HelixPeptide, BondVectorRelaxationOfRigidMotions) {
    // A rigid turn of 20 degrees per frame about z: the bond vector of every HA, at its polar
    // angle theta from z, has cos(angle at lag w) = cos^2 theta + sin^2 theta cos(20 w).
    std::vector<xyz_frame> turning, fixed;
    for (int k = 0; k < 20; k++) {
        turning.push_back(moved_helix(20.0 * k, {0, 0, 0}, 500 * k));
        fixed.push_back(moved_helix(0.0, {0.3 * k, -0.2 * k, 0.1 * k}, 500 * k));
    }
    write("turning.xyz", turning);
    write("fixed.xyz", fixed);
    run_result r = run("T1 turning.xyz molecule1 HA turning.dat 0");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("*** Calc T1 relaxation time for atom HA of all molecules molecule1"));
    EXPECT_NE(std::string::npos, r.out.find("num_acf = 16  num_acf_av = 8")) << r.out;
    std::vector<double> C(16, 0.0);
    for (int res = 1; res <= 8; res++) {
        const vec3 v = get(helix_frame, at(res, "HA")) - get(helix_frame, at(res, "CA"));
        const double c2 = v.z * v.z / dot(v, v);
        for (int w = 0; w < 16; w++)
            C[w] += legendre2(c2 + (1 - c2) * std::cos(20.0 * w * M_PI / 180.0)) / 8;
    }
    // Frames 500 steps apart at the default MD time step of 2 fs: 1 ps.
    const std::vector<std::vector<double>> rows = table_rows(path("turning.dat"));
    ASSERT_EQ(16u, rows.size());
    double sum = 0;
    for (int w = 0; w < 16; w++) {
        EXPECT_DOUBLE_EQ(double(w), rows[w][0]);
        EXPECT_NEAR(C[w], rows[w][1], 2e-6) << "lag " << w;
        sum += w == 0 ? C[w] / 2 : C[w];
    }
    EXPECT_NEAR(sum, printed(r.out, "  tcorr = "), 1e-5);
    EXPECT_NEAR(1 / (0.01855 * sum), printed(r.out, "  T1    = "), 1e-4 / (0.01855 * sum));

    // A bond vector that keeps its direction: C = 1 at every lag, tau = dt (m - 1/2).
    r = run("T1 fixed.xyz molecule1 HA fixed.dat 0");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const std::vector<double> &row : table_rows(path("fixed.dat")))
        EXPECT_NEAR(1.0, row[1], 1e-7);
    EXPECT_NEAR(15.5, printed(r.out, "  tcorr = "), 1e-5);
    EXPECT_NEAR(1 / (0.01855 * 15.5), printed(r.out, "  T1    = "), 1e-5);

    // A share of 25 % of 20 frames leaves 15 frames and 12 lags.
    r = run("T1 fixed.xyz molecule1 HA fixed25.dat 25");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("frames: start = 5  end = 20  equil = 25.0%   numframes = 15"));
    EXPECT_EQ(12u, table_rows(path("fixed25.dat")).size());

    // No such atom: a failure, and no table.
    r = run("T1 fixed.xyz molecule1 XX t1_none.dat 0");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("error: no atom XX in molecules molecule1 found"));
    EXPECT_EQ("", read_file(path("t1_none.dat")));
}

TEST_F(HelixPeptide, OrderParameterOfRebuiltCH2Groups) {
    // The CH2 hydrogens are rebuilt on CB, the first reference atom of HB1 (whose others are CA
    // and N): 1.09 A from CB, 109.5 degrees from CA, at the dihedrals N-CA-CB-H of delta + 120
    // and delta + 240 degrees (delta = HB1-CB-CA-N).
    // Frames 0 to 4, CB-CA along -z: both hydrogens lie at 70.5 degrees from z, whatever their
    // turn about the bond. Frames 5 to 9, CB-CA along x with N on the +z side and HB1 trans to
    // it: the hydrogens lie 60 degrees either side of +z about x, z component sin(109.5)/2.
    const double deg = M_PI / 180.0;
    const double SA = legendre2(std::cos(70.5 * deg)), SB = legendre2(std::sin(109.5 * deg) / 2);
    std::vector<xyz_frame> frames;
    for (int f = 0; f < 10; f++) {
        xyz_frame fr = helix_frame;
        fr.step = 100 * f;
        for (int res = 1; res <= 8; res++) {
            const vec3 P{10.0 * res, 3.0 * f, 0};
            const bool a = f < 5;
            const vec3 CA = P + (a ? vec3{0, 0, -1.53} : vec3{1.53, 0, 0});
            put(fr, at(res, "CB"), P);
            put(fr, at(res, "CA"), CA);
            put(fr, at(res, "N"), CA + (a ? vec3{1.4, 0, -0.5} : vec3{0.5, 0, 1.4}));
            put(fr, at(res, "HB1"), P + (a ? vec3{-1.0, 0.3, 0.5} : vec3{-0.5, 0, -1.4}));
        }
        frames.push_back(fr);
    }
    write("ch2.xyz", frames);
    run_result r = run("scd ch2.xyz molecule1 HB1 scd.dat 50");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("*** Calc SCD order parameter for all molecule1 molecules"));
    r = run("scd ch2.xyz molecule1 HB1 scd.dat 0");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    // One line per run, the older first: -<S> and the spread of S.
    const std::vector<std::string> lines = lines_of(read_file(path("scd.dat")));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("    CB", lines[0].substr(0, 6));
    const std::vector<double> b = numbers(lines[0].substr(6)), all = numbers(lines[1].substr(6));
    ASSERT_EQ(2u, b.size());
    ASSERT_EQ(2u, all.size());
    EXPECT_NEAR(-SB, b[0], 6e-5);
    EXPECT_NEAR(0.0, b[1], 6e-5);
    EXPECT_NEAR(-(SA + SB) / 2, all[0], 6e-5);
    EXPECT_NEAR(std::fabs(SA - SB) / 2, all[1], 6e-5);

    // No such atom: a failure, and the table is left as it was.
    r = run("scd ch2.xyz molecule1 XX scd.dat 0");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("error: no atom XX in molecules molecule1 found"));
    EXPECT_EQ(2u, lines_of(read_file(path("scd.dat"))).size());
}

// ---- distributions of the first bond and dihedral ----------------------------------------

TEST_F(HelixPeptide, FirstBondAndDihedralDistributions) {
    // The first bond of the system is CH3-HH31 of the cap ACE (OPLS length 1.090 A); the
    // first dihedral HH31-CH3-C-O. Frame 0 is left out (the first tenth of 10 frames).
    const int ch3 = at(0, "CH3"), hh31 = at(0, "HH31"), c = at(0, "C"), o = at(0, "O");
    const double lengths[10] = {1.0, 1.095, 1.1234, 1.25, 0.95, 1.005, 1.105, 1.155, 1.195, 1.085};
    const double angles[10] = {90, 359.5, 359.5, 359.5, 0.5, 0.5, 185, 185, 185, 185};
    std::vector<xyz_frame> frames;
    std::vector<double> r_of, phi_of;
    for (int f = 0; f < 10; f++) {
        xyz_frame fr = helix_frame;
        fr.step = 10 * f;
        fr.slot[SLOT_EBOND] = 0.25 * f;
        fr.slot[SLOT_EDIHEDRAL] = -0.5 * f;
        const vec3 base = get(fr, ch3), u = get(fr, hh31) - base;
        put(fr, hh31, base + (lengths[f] / norm(u)) * u);
        // O turned about the CH3-C bond to the set dihedral (the sense checked by measuring).
        const vec3 oc = get(fr, c), axis = oc - get(fr, ch3);
        auto measure = [&](const xyz_frame &g) {
            return dihedral_deg(get(g, hh31), get(g, ch3), get(g, c), get(g, o));
        };
        const double delta = angles[f] - measure(fr);
        xyz_frame g = fr;
        put(g, o, rotate(get(fr, o), oc, axis, delta));
        if (angle_distance(measure(g), angles[f]) > 1e-3)
            put(g, o, rotate(get(fr, o), oc, axis, -delta));
        ASSERT_LT(angle_distance(measure(g), angles[f]), 1e-3);
        frames.push_back(g);
        r_of.push_back(norm(get(g, hh31) - get(g, ch3)));
        phi_of.push_back(measure(g));
    }
    write("first.xyz", frames);

    // 1.0 to 1.2 in bins of 0.01: 20 bins (the quotient 19.999... counts as 20).
    run_result r = run("bndgraph first.xyz bnd.dat bnd_p.dat 1.0 1.2 0.01");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("start = 1  numframes = 9"));
    std::vector<std::vector<double>> rows = table_rows(path("bnd.dat"));
    ASSERT_EQ(9u, rows.size());
    for (int f = 1; f < 10; f++) {
        ASSERT_EQ(4u, rows[f - 1].size());
        EXPECT_EQ(10.0 * f, rows[f - 1][0]);
        EXPECT_NEAR(r_of[f], rows[f - 1][1], 2e-7);
        EXPECT_NEAR(std::fabs(r_of[f] - 1.090), rows[f - 1][2], 2e-7);
        EXPECT_EQ(0.25 * f, rows[f - 1][3]);
    }
    rows = table_rows(path("bnd_p.dat"));
    ASSERT_EQ(20u, rows.size());
    const std::vector<int> bins = {9, 12, 19, 0, 0, 10, 15, 19, 8};
    for (int b = 0; b < 20; b++) {
        EXPECT_NEAR(1.0 + 0.01 * b, rows[b][0], 1e-9);
        EXPECT_NEAR(std::count(bins.begin(), bins.end(), b) / 9.0, rows[b][1], 1e-8) << b;
    }

    r = run("dihgraph first.xyz dih.dat dih_p.dat 0 360 10");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    rows = table_rows(path("dih.dat"));
    ASSERT_EQ(9u, rows.size());
    for (int f = 1; f < 10; f++) {
        ASSERT_EQ(3u, rows[f - 1].size());
        EXPECT_LT(angle_distance(phi_of[f], rows[f - 1][1]), 1e-5);
        EXPECT_EQ(-0.5 * f, rows[f - 1][2]);
    }
    rows = table_rows(path("dih_p.dat"));
    ASSERT_EQ(36u, rows.size());
    double total = 0;
    for (int b = 0; b < 36; b++) {
        const double want = b == 35 ? 3 / 9.0 : b == 0 ? 2 / 9.0 : b == 18 ? 4 / 9.0 : 0.0;
        EXPECT_NEAR(want, rows[b][1], 1e-8) << b;
        total += rows[b][1];
    }
    EXPECT_NEAR(1.0, total, 1e-7);
}

// ---- bad arguments -------------------------------------------------------------------------

TEST_F(HelixPeptide, BadArgumentsPrintTheUsage) {
    write("ten.xyz", std::vector<xyz_frame>(10, helix_frame));
    expect_failures(
        helix_dir,
        {{"calc_backbone_dihedral_acf ten.xyz 0 9", "the argument STRIDE is missing"},
         {"calc_backbone_dihedral_acf ten.xyz 0 9 0",
          "STRIDE must be a whole number of at least 1"},
         {"calc_backbone_dihedral_acf ten.xyz -1 9 1",
          "FIRST must be a whole number of at least 0"},
         {"calc_backbone_dihedral_acf ten.xyz 5 2 1", "LAST 2 lies before FIRST 5"},
         {"hbond_helix ten.xyz bad_hb.dat 1 -1 0", "OFFSET must be a whole number of at least 0"},
         {"hbond_helix ten.xyz bad_hb.dat 0 4 0", "STRIDE must be"},
         {"hbond_helix ten.xyz bad_hb.dat 1 4 0 7", "too many arguments"},
         {"helicity ten.xyz ten 0 1 8", "TOLERANCE must be a number"},
         {"helicity ten.xyz 10 0 3 3", "LAST_RES 3 must be at least FIRST_RES 3 + 1"},
         {"helicity ten.xyz 10 0 1 8 AB", "CHAIN must be one character"},
         {"beta ten.xyz 10 0 5 3", "LAST_RES 3 must be at least FIRST_RES 5"},
         {"dihpop ten.xyz 303 wide C bad_a.dat bad_b.dat", "HALFWIDTH must be a number"},
         {"dihpop ten.xyz 303 10 C bad_a.dat", "the argument AVERAGES is missing"},
         {"av_dihpop ten.xyz bad_out.dat -1", "FIRST_FRAME must be a whole number of at least 0"},
         {"av_dihpop_molname ten.xyz bad_out.dat molecule1 100", "EQUIL is a share in per cent"},
         {"av_dihpop_molname ten.xyz bad_out.dat molecule1 -5", "EQUIL is a share in per cent"},
         {"Gkr ten.xyz 0 bad_g.dat", "WIDTH must be positive"},
         {"Gkr ten.xyz -0.1 bad_g.dat", "WIDTH must be positive"},
         {"diffusion ten.xyz", "the argument OUTPUT is missing"},
         {"bndgraph ten.xyz bad_s.dat bad_d.dat 2 1 0.1", "holds no bin"},
         {"bndgraph ten.xyz bad_s.dat bad_d.dat 1 2 0", "holds no bin"},
         {"dihgraph ten.xyz bad_s.dat bad_d.dat 0 360", "the argument WIDTH is missing"},
         {"area ten.xyz bad_a.dat 0", "LIPIDS must be a whole number of at least 1"},
         {"scd ten.xyz molecule1 HB1 bad_s.dat 100", "EQUIL is a share in per cent"},
         {"calc_potential ten.xyz bad_p.dat 3 10 0", "AXIS is 0 (x), 1 (y) or 2 (z), not 3"},
         {"calc_potential ten.xyz bad_p.dat -1 10 0", "AXIS is 0 (x), 1 (y) or 2 (z), not -1"},
         {"calc_potential ten.xyz bad_p.dat 2 0 0", "SLABS must be a whole number of at least 1"},
         {"calc_potential ten.xyz bad_p.dat 2 10 -1", "EQUIL is a share in per cent"},
         {"T1 ten.xyz molecule1 HA bad_t.dat 150", "EQUIL is a share in per cent"},
         {"T1 ten.xyz molecule1 HA", "the argument OUTPUT is missing"}},
        true);
    for (const char *out : {"bad_hb.dat", "bad_a.dat", "bad_out.dat", "bad_g.dat", "bad_s.dat",
                            "bad_p.dat", "bad_t.dat"})
        EXPECT_EQ("", read_file(path(out))) << out << " was written";
}

} // namespace
