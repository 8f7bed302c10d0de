// The superposition commands of zelko_analysis: RMSD series ("rmsd", "rmsdhist"), fitted movies
// ("fit_movie", "fit_movie_membrane") and the RMSD free-energy tables ("rmsdDG", "rmsdDG2").
//
// The trajectory is the Monte Carlo run of ACE-(ALA)5-AME of the "backbone" fixture; the
// reference values (RMSD after superposition, per-residue displacements, radius of gyration) come
// from MDAnalysis through tests/analysis/superpose/rmsd_reference.py. Rigid motions of the
// structure, whose RMSD is 0 by construction, complete them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// rmsd_mdanalysis.txt: "CASE STEP VALUE" lines and "ca_disp RESID MEAN SIGMA" lines.
struct mda_reference {
    std::map<std::string, std::map<long, double>> series;
    std::map<int, std::pair<double, double>> ca_disp;
};

mda_reference read_reference() {
    mda_reference r;
    for (const std::string &l : lines_of(read_file(source("superpose/rmsd_mdanalysis.txt")))) {
        if (l.empty() || l[0] == '#') continue;
        const std::string name = l.substr(0, l.find(' '));
        const std::vector<double> v = numbers(l.substr(l.find(' ')));
        if (name == "ca_disp" && v.size() == 3)
            r.ca_disp[int(v[0])] = {v[1], v[2]};
        else if (v.size() == 2)
            r.series[name][long(v[0])] = v[1];
    }
    return r;
}

// The rows of a table of steps and one value: step -> value.
std::map<long, double> step_values(const std::string &path) {
    std::map<long, double> out;
    for (const std::vector<double> &v : table_rows(path))
        if (v.size() >= 2) out[long(v[0])] = v[1];
    return out;
}

std::string dir;
mda_reference ref;
std::vector<pdb_atom> atoms; // structure.pdb: names and residues in trajectory order
std::vector<double> ref_xyz; // its coordinates
xyz_file traj;               // the Monte Carlo trajectory

class RmsdCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = make_workdir(read_file(source("backbone/zelko_input.txt")),
                           {{"seq.txt", "ACE ALA ALA ALA ALA ALA AME\n"},
                            {"movie.xyz", read_file(source("backbone/movie.xyz"))},
                            {"structure.pdb", read_file(source("backbone/structure.pdb"))},
                            {"partial.pdb", read_file(source("superpose/partial.pdb"))}});
        ref = read_reference();
        atoms = read_pdb_atoms(dir + "/structure.pdb");
        const std::vector<pdb_model> m =
            parse_models("MODEL 0\n" + read_file(dir + "/structure.pdb"));
        ASSERT_EQ(1u, m.size());
        ref_xyz = m[0].x;
        traj = read_xyz(dir + "/movie.xyz");
        ASSERT_EQ(31u, traj.frames.size());
        ASSERT_EQ(size_t(traj.natoms), atoms.size());
    }
    static void TearDownTestSuite() { remove_dir(dir); }
    static std::string path(const std::string &name) { return dir + "/" + name; }
    static run_result run(const std::string &args) { return analyse(dir, args); }

    // Indices of the atoms named CA (exactly), in order.
    static std::vector<int> ca_atoms() {
        std::vector<int> out;
        for (size_t i = 0; i < atoms.size(); i++)
            if (atoms[i].name == "CA") out.push_back(int(i));
        return out;
    }
    static vec3 at(const std::vector<double> &x, int i) {
        return {x[3 * i], x[3 * i + 1], x[3 * i + 2]};
    }
    // RMSD of the atoms `idx` of two coordinate sets as they stand (no fit).
    static double plain_rmsd(const std::vector<double> &a, const std::vector<double> &b,
                             const std::vector<int> &idx) {
        double s = 0;
        for (int i : idx) {
            const vec3 d = at(a, i) - at(b, i);
            s += dot(d, d);
        }
        return std::sqrt(s / idx.size());
    }
};

TEST_F(RmsdCommands, RmsdSeriesAgreeWithMDAnalysis) {
    struct rmsd_case {
        std::string args, table, mda_case, reported;
    };
    const std::vector<rmsd_case> cases = {
        {"movie.xyz ca.dat structure.pdb backbone 1", "ca.dat", "ca", ""},
        {"movie.xyz seg.dat structure.pdb all 3 2 4", "seg.dat", "all_2_4_s3", ""},
        // Atoms the reference lacks are left out of the fit, not fitted onto the origin.
        {"movie.xyz pall.dat partial.pdb all 1", "pall.dat", "partial_all",
         "11 of the 62 atoms of the fit selection are not in the reference partial.pdb"},
        {"movie.xyz pca.dat partial.pdb backbone 1", "pca.dat", "partial_ca",
         "1 of the 5 atoms of the fit selection are not in the reference partial.pdb"},
    };
    for (const rmsd_case &c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run("rmsd " + c.args);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        if (!c.reported.empty()) {
            EXPECT_NE(std::string::npos, r.out.find(c.reported)) << r.out;
            EXPECT_NE(std::string::npos, read_file(path("log.txt")).find(c.reported));
        }
        EXPECT_EQ("   MCstep           RMSD", lines_of(read_file(path(c.table)))[0]);
        const std::map<long, double> got = step_values(path(c.table));
        const std::map<long, double> &want = ref.series.at(c.mda_case);
        ASSERT_EQ(want.size(), got.size());
        for (const auto &[step, value] : want) {
            ASSERT_TRUE(got.count(step)) << step;
            EXPECT_NEAR(value, got.at(step), 1e-4) << "step " << step;
        }
    }
}

// A trajectory of rigidly rotated and translated copies of the reference has RMSD 0; rmsdhist
// finds no displacement, and fit_movie puts every model onto the first.
TEST_F(RmsdCommands, RigidMotionsOfTheReferenceHaveNoDeviation) {
    std::vector<xyz_frame> frames;
    const vec3 axes[] = {{0, 0, 1}, {1, 2, 3}, {-2, 1, 0.5}, {0.3, -1, 2}};
    for (int k = 0; k < 4; k++) {
        xyz_frame f = traj.frames[0];
        f.step = 1000 * k;
        for (size_t i = 0; i < atoms.size(); i++)
            put(f, int(i),
                rotate(at(ref_xyz, int(i)), {1, 2, 3}, axes[k], 37.0 * k) +
                    vec3{5.0 * k, -3.0 * k, 2.0});
        frames.push_back(f);
    }
    write_xyz(path("rigid.xyz"), traj.natoms, frames);

    for (const char *sel : {"all", "backbone"}) {
        const run_result r =
            run(std::string("rmsd rigid.xyz rigid.dat structure.pdb ") + sel + " 1");
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = lines_of(read_file(path("rigid.dat")));
        ASSERT_EQ(5u, lines.size());
        for (size_t i = 1; i < lines.size(); i++)
            EXPECT_EQ("         0.0000 ", lines[i].substr(11)) << sel << " " << lines[i];
    }

    ASSERT_EQ(0, run("rmsdhist rigid.xyz rigid_h.dat structure.pdb 1 0").status);
    const std::vector<std::string> hist = lines_of(read_file(path("rmsd_hist.dat")));
    ASSERT_EQ(8u, hist.size()) << "title and 7 residues";
    for (size_t i = 1; i < hist.size(); i++) {
        const std::vector<double> v = numbers(hist[i].substr(hist[i].rfind('"') + 1));
        ASSERT_EQ(2u, v.size()) << hist[i];
        EXPECT_EQ(0.0, v[0]) << hist[i];
    }

    ASSERT_EQ(0, run("fit_movie rigid.xyz all 1 rigid_fit.pdb").status);
    const std::vector<pdb_model> fit = read_models(path("rigid_fit.pdb"));
    ASSERT_EQ(4u, fit.size());
    std::vector<int> all(atoms.size());
    for (size_t i = 0; i < atoms.size(); i++)
        all[i] = int(i);
    for (size_t k = 1; k < fit.size(); k++)
        EXPECT_LT(plain_rmsd(fit[k].x, fit[0].x, all), 1e-3) << "model " << k;
}

// rmsdhist: the rows of frames 2, 5, ..., 29, the fitted frames lying on the reference with the
// tabulated RMSD, and the per-residue displacements of MDAnalysis's fit.
TEST_F(RmsdCommands, RmsdhistMovesEveryFrameOntoTheReference) {
    const run_result r = run("rmsdhist movie.xyz hist.dat structure.pdb 3 2");
    ASSERT_EQ(0, r.status) << r.err;
    const std::map<long, double> got = step_values(path("hist.dat"));
    const std::vector<pdb_model> movie = read_models(path("movie_hist.pdb"));
    ASSERT_EQ(10u, got.size());
    ASSERT_EQ(10u, movie.size());
    const std::vector<int> ca = ca_atoms();
    for (size_t j = 0; j < movie.size(); j++) {
        const long frame = 2 + 3 * long(j), step = traj.frames[frame].step;
        EXPECT_EQ(frame, movie[j].number);
        EXPECT_EQ(step, movie[j].step);
        ASSERT_TRUE(got.count(step));
        EXPECT_NEAR(ref.series.at("ca").at(step), got.at(step), 1e-4) << step;
        // Written at three decimals: the plain RMSD of the written frame is the fitted one.
        EXPECT_NEAR(got.at(step), plain_rmsd(movie[j].x, ref_xyz, ca), 1.5e-3) << step;
    }
    // Residues 1 to 5 (the caps' alpha-carbon stand-ins are left to the residue database).
    const std::vector<std::string> hist = lines_of(read_file(path("rmsd_hist.dat")));
    EXPECT_EQ("\"Res\"           \"RMSD [A]\"  \"sigma [A]\"", hist[0]);
    for (int res = 1; res <= 5; res++) {
        const std::string &line = hist[1 + res];
        char label[32];
        snprintf(label, sizeof label, "\"%-4s %c %3d\"", "ALA", ' ', res);
        EXPECT_EQ(0u, line.find(label)) << line;
        const std::vector<double> v = numbers(line.substr(line.rfind('"') + 1));
        ASSERT_EQ(2u, v.size()) << line;
        EXPECT_NEAR(ref.ca_disp.at(res).first, v[0], 0.05 + 1e-6) << line;
        EXPECT_NEAR(ref.ca_disp.at(res).second, v[1], 0.05 + 1e-6) << line;
    }
}

// A first frame beyond the last one would give tables without a sample ("n/a" for every
// residue) that look like a result: it is refused before any table is made.
TEST_F(RmsdCommands, RmsdhistBeyondTheLastFrameIsRefused) {
    for (const char *out : {"late.dat", "movie_hist.pdb", "rmsd_hist.dat"})
        std::filesystem::remove(path(out));
    const run_result r = run("rmsdhist movie.xyz late.dat partial.pdb 1 31 2 4");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("rmsdhist: first frame 31 is outside movie.xyz, "
                                            "which has 31 frames (0 to 30)"))
        << r.err;
    for (const char *out : {"late.dat", "movie_hist.pdb", "rmsd_hist.dat"})
        EXPECT_FALSE(std::filesystem::exists(path(out))) << out;
}

// fit_movie fits every frame on the fitted frame before it: consecutive models lie on each other
// with the RMSD of their best fit.
TEST_F(RmsdCommands, FitMovieChainsTheFits) {
    ASSERT_EQ(0, run("fit_movie movie.xyz backbone 1 fit.pdb").status);
    const std::vector<pdb_model> fit = read_models(path("fit.pdb"));
    ASSERT_EQ(31u, fit.size());
    const std::vector<int> ca = ca_atoms();
    for (size_t k = 1; k < fit.size(); k++) {
        EXPECT_EQ(long(k), fit[k].number);
        EXPECT_NEAR(ref.series.at("step_ca").at(fit[k].step),
                    plain_rmsd(fit[k].x, fit[k - 1].x, ca), 1.5e-3)
            << "model " << k;
    }
    // Stride 2: frames 1, 3, ..., 29 as models 0 to 14.
    ASSERT_EQ(0, run("fit_movie movie.xyz backbone 2 fit2.pdb 2 4").status);
    const std::vector<pdb_model> fit2 = read_models(path("fit2.pdb"));
    ASSERT_EQ(15u, fit2.size());
    for (size_t k = 0; k < fit2.size(); k++) {
        EXPECT_EQ(long(k), fit2[k].number);
        EXPECT_EQ(traj.frames[2 * k + 1].step, fit2[k].step);
    }
}

TEST_F(RmsdCommands, FitMovieMembraneCentresTheSelectionSideways) {
    ASSERT_EQ(0, run("fit_movie_membrane movie.xyz backbone 2 mem.pdb").status);
    ASSERT_EQ(0, run("fit_movie_membrane movie.xyz all 10 mem2.pdb 2 3").status);
    struct membrane_case {
        std::string movie;
        int stride;
        std::vector<int> sel;
    };
    std::vector<int> res23;
    for (size_t i = 0; i < atoms.size(); i++)
        if (atoms[i].resnum == 2 || atoms[i].resnum == 3) res23.push_back(int(i));
    for (const membrane_case &c :
         {membrane_case{"mem.pdb", 2, ca_atoms()}, membrane_case{"mem2.pdb", 10, res23}}) {
        const std::vector<pdb_model> m = read_models(path(c.movie));
        ASSERT_EQ(size_t(30 / c.stride + 1), m.size()) << c.movie;
        for (size_t k = 0; k < m.size(); k++) {
            const xyz_frame &f = traj.frames[c.stride * k];
            EXPECT_EQ(long(k), m[k].number);
            EXPECT_EQ(f.step, m[k].step);
            double mx = 0, my = 0;
            for (int i : c.sel) {
                mx += m[k].x[3 * i] / c.sel.size();
                my += m[k].x[3 * i + 1] / c.sel.size();
            }
            EXPECT_NEAR(0.0, mx, 1e-3) << c.movie << " model " << k;
            EXPECT_NEAR(0.0, my, 1e-3) << c.movie << " model " << k;
            for (size_t i = 0; i < atoms.size(); i++)
                ASSERT_NEAR(f.x[3 * i + 2], m[k].x[3 * i + 2], 6e-4) << "z of atom " << i;
        }
    }
}

// Free energies along the RMSD: -kT ln of the histogram of MDAnalysis's RMSD values, with the
// mean and spread of the frames' stored Epot per bin.
TEST_F(RmsdCommands, RmsdFreeEnergyIsMinusKTLnOfTheHistogram) {
    const double min = 0.0, width = 0.2; // up to 1.6
    const int nbins = 8;
    ASSERT_EQ(0, run("rmsdDG movie.xyz structure.pdb backbone 0 1.6 0.2 dg.dat").status);
    std::vector<int> n(nbins, 0);
    std::vector<double> e(nbins, 0), e2(nbins, 0);
    for (const xyz_frame &f : traj.frames) {
        const double x = ref.series.at("ca").at(f.step);
        const double pos = (x - min) / width;
        ASSERT_GT(std::fabs(pos - std::round(pos)), 1e-3) << "an RMSD on a bin edge: " << x;
        const int b = std::min(nbins - 1, int(std::floor(pos)));
        n[b]++;
        e[b] += f.slot[12];
        e2[b] += f.slot[12] * f.slot[12];
    }
    const double T = traj.frames.back().slot[SLOT_T];
    int most = 0;
    for (int b = 0; b < nbins; b++)
        if (n[b] > most) most = n[b];
    const std::vector<std::string> lines = lines_of(read_file(path("dg.dat")));
    ASSERT_EQ(size_t(nbins + 1), lines.size());
    EXPECT_EQ("      bin         p        dG       dE       sigE  n=31", lines[0]);
    for (int b = 0; b < nbins; b++) {
        const std::vector<double> v = numbers(lines[b + 1]);
        SCOPED_TRACE(lines[b + 1]);
        EXPECT_NEAR(min + b * width, v[0], 1e-9);
        EXPECT_EQ(n[b], int(v[1]));
        if (n[b] == 0) {
            EXPECT_EQ(2u, v.size());
            EXPECT_EQ(21u + 50u, lines[b + 1].size());
            continue;
        }
        ASSERT_EQ(5u, v.size());
        EXPECT_NEAR(-KB * T * std::log(double(n[b]) / most), v[2], 1e-4);
        const double mean = e[b] / n[b];
        EXPECT_NEAR(mean, v[3], 1e-4);
        EXPECT_NEAR(std::sqrt(std::fabs(e2[b] / n[b] - mean * mean)), v[4], 1e-4);
    }
}

// The RMSD and radius-of-gyration surface over frames 1, 4, ..., 28: the filled cells of the
// histogram of MDAnalysis's RMSD and numpy's radius of gyration, x outer, y inner.
TEST_F(RmsdCommands, RmsdRgSurfaceListsTheFilledCells) {
    const double x0 = 0.03, dx = 0.25, y0 = 5.5, dy = 0.1;
    const int nx = 8, ny = 15;
    const run_result r =
        run("rmsdDG2 movie.xyz structure.pdb backbone 3 1 0.03 2 0.25 5.5 7 0.1 dg2.dat");
    ASSERT_EQ(0, r.status) << r.err;
    std::map<std::pair<int, int>, int> cells;
    int total = 0;
    for (size_t f = 1; f < traj.frames.size(); f += 3) {
        const long step = traj.frames[f].step;
        const double px = (ref.series.at("ca").at(step) - x0) / dx;
        const double py = (ref.series.at("rg").at(step) - y0) / dy;
        ASSERT_GT(std::fabs(px - std::round(px)), 1e-3);
        ASSERT_GT(std::fabs(py - std::round(py)), 1e-3);
        ASSERT_GE(py, 0.0) << "the y range must cover the radius of gyration";
        cells[{std::min(nx - 1, int(px)), std::min(ny - 1, int(py))}]++;
        total++;
    }
    ASSERT_EQ(10, total);
    int most = 0;
    for (const auto &[cell, n] : cells)
        most = std::max(most, n);
    const std::vector<std::string> lines = lines_of(read_file(path("dg2.dat")));
    ASSERT_EQ(cells.size() + 1, lines.size());
    EXPECT_EQ("    RMSD      Rg  deltaG", lines[0]);
    size_t i = 1;
    for (const auto &[cell, n] : cells) { // std::map orders by x, then y
        const std::vector<double> v = numbers(lines[i++]);
        ASSERT_EQ(3u, v.size());
        EXPECT_NEAR(x0 + cell.first * dx, v[0], 1e-9);
        EXPECT_NEAR(y0 + cell.second * dy, v[1], 1e-9);
        EXPECT_NEAR(-KB * 600.0 * std::log(double(n) / most), v[2], 1e-4);
    }
}

TEST_F(RmsdCommands, BadArgumentsEndWithTheUsage) {
    expect_failures(
        dir,
        {
            {"rmsd movie.xyz x.dat structure.pdb backbone", "STRIDE is missing"},
            {"rmsd movie.xyz x.dat structure.pdb backbone 0", "STRIDE must be"},
            {"rmsd movie.xyz x.dat structure.pdb backbone 1 2", "LAST_RES is missing"},
            {"rmsd movie.xyz x.dat structure.pdb backbone 1 5 3",
             "the selection (atoms named CA, residues 5 to 3) holds no atom"},
            {"rmsd movie.xyz x.dat structure.pdb backbone 1 0 0",
             "the selection (atoms named CA, residues 0 to 0) holds no atom"},
            {"rmsd movie.xyz x.dat partial.pdb backbone 1 4 4",
             "none of the 1 atoms of the fit selection is in the reference"},
            {"rmsdhist movie.xyz x.dat structure.pdb 1 -1", "FIRST_FRAME must be"},
            {"rmsdhist movie.xyz x.dat structure.pdb 1 0 9 9", "holds no atom"},
            {"fit_movie movie.xyz backbone 1", "PDB_MOVIE is missing"},
            {"fit_movie movie.xyz backbone 1 f.pdb 6 6", "holds no atom"},
            {"fit_movie_membrane movie.xyz backbone x f.pdb", "STRIDE must be"},
            {"fit_movie_membrane movie.xyz all 1 f.pdb 7 9", "holds no atom"},
            {"rmsdDG movie.xyz structure.pdb backbone 1 0 0.1 dg.dat", "holds no bin"},
            {"rmsdDG movie.xyz structure.pdb backbone 0 1 0.1 dg.dat 3", "LAST_RES is missing"},
            {"rmsdDG2 movie.xyz structure.pdb backbone 1 0 0 2 0.1 5 7 -0.1 t.dat", "holds no bin"},
            {"rmsdDG2 movie.xyz structure.pdb backbone 1 0 0 2 0.1 5 7 0.1 t.dat 8 9",
             "holds no atom"},
        },
        true);
    // Failures of the data rather than of the command line.
    expect_failures(
        dir,
        {
            {"rmsd missing.xyz x.dat structure.pdb backbone 1", "Could not open file: missing.xyz"},
            {"rmsd movie.xyz x.dat missing.pdb backbone 1",
             "pdbload: Could not open file: missing.pdb"},
            {"rmsd movie.xyz movie.xyz structure.pdb backbone 1",
             "TABLE movie.xyz has the name of the trajectory movie.xyz"},
            {"fit_movie movie.xyz backbone 32 f.pdb", "fewer frames than the stride"},
            {"rmsdDG2 movie.xyz structure.pdb all 1 31 0 2 0.1 5 7 0.1 t.dat",
             "first frame 31 is outside"},
        },
        false);
    // Nothing was read, nothing written for a refused command line.
    EXPECT_FALSE(std::filesystem::exists(path("x.dat")));
}

} // namespace
