// States written by dynamics of a capped peptide: dynamics moves the atoms, not their internal
// coordinates, yet a state must describe one structure. Its internal coordinates place every atom
// where the state holds it, the energy of the state computed from them is the one the run
// printed, and a run stopped at a saved state and continued leaves the very files of one
// uninterrupted run, state files included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/statefile.h"
#include "control/vecmath.h"
#include "model/records.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

constexpr int STOP = 40, END = 80;

testsupport::Settings dynamics(int max_steps) {
    return {{"mode", "MD simulation"},
            {"input type [PDB,zmx]", "seq"},
            {"input file", "pep.seq"},
            {"random number seed (must be < 0)", "-99"},
            {"max_steps", std::to_string(max_steps)},
            {"T [K]", "300"},
            {"use_SSE (0 = slow double prec.)", "0"},
            {"use_cutoff", "0"},
            {"MD timestep [fs]", "2"},
            {"  use rattle for H bonds", "1"},
            {"  thermostat", "1"},
            {"    Collision frequency [steps]", "5"},
            {"    Collision ratio [of all atoms]", "0.1"},
            {"  generate_velocities", "1"},
            {"freq_E_out", "5"},
            {"freq_pdb_out", "0"},
            {"freq_xyz_out", "10"},
            {"freq_state_out", "20"},
            {"freq_state_restart_out", "20"},
            {"  freq_zmat_out", "80"},
            {"print_speed", "0"}};
}

std::string diagnosis(const testsupport::Outcome &r) {
    return r.err + r.log;
}

// One uninterrupted run of END steps, shared by the tests.
class DynamicsStates : public ::testing::Test {
  protected:
    static std::string whole;
    static void SetUpTestSuite() {
        whole = testsupport::make_run_dir(testsupport::control_file(dynamics(END)));
        if (testsupport::run_zelko(whole, "new").status != 0) whole.clear();
    }
    static void TearDownTestSuite() {
        if (!whole.empty()) std::filesystem::remove_all(whole);
    }
    void SetUp() override { ASSERT_FALSE(whole.empty()) << "the dynamics run failed"; }
};
std::string DynamicsStates::whole;

TEST_F(DynamicsStates, InternalCoordinatesOfTheStatePlaceItsAtoms) {
    set_origin_atoms();
    const std::string restart = read_file(whole + "/system_restart");
    state s{};
    load_state((whole + "/system_restart").c_str(), &s);
    ASSERT_EQ(END, s.step);
    EXPECT_EQ(static_cast<size_t>(4544 + 161 * s.nmol + 137 * s.nres + 66 * s.natoms + 52 * s.nbnd +
                                  52 * s.nang + 64 * s.ndih + 8 * s.nmol + 16 * s.natoms +
                                  8 * s.nbnd + 12 * s.nang + 16 * s.ndih + 140),
              restart.size());
    std::vector<double> held;
    for (int32_t i = 0; i < s.natoms; i++)
        held.insert(held.end(), s.atoms[i].x, s.atoms[i].x + 3);
    construct_cartesians_state(&s);
    double worst = 0.0;
    for (int32_t i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++)
            worst = std::max(worst, std::fabs(s.atoms[i].x[k] - held[3 * i + k]));
    EXPECT_LT(worst, 1e-8) << "positions rebuilt from the stored internal coordinates";
    // The dihedrals that place no atom hold the angle of the positions as well.
    for (int32_t i = s.ndih_zmat; i < s.ndih; i++) {
        const dih &d = s.dih[i];
        const double t = getdihedral(d.atom1->x, d.atom2->x, d.atom3->x, d.atom4->x);
        const double diff = std::fabs(t - d.theta);
        EXPECT_LT(std::min(diff, 2 * pi - diff), 1e-9) << "dihedral " << i;
    }
}

// "calc energy files" computes the bonded energies of a state from its internal coordinates.
TEST_F(DynamicsStates, EnergyOfTheStateIsTheOneTheRunPrinted) {
    const std::string dir = testsupport::make_run_dir(testsupport::control_file(testsupport::with(
        testsupport::with(testsupport::with(dynamics(END), "mode", "calc energy files"),
                          "input type [PDB,zmx]", "zelko system"),
        "input file", "state")));
    write_file(dir + "/state", read_file(whole + "/system_restart"));
    const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
    ASSERT_EQ(0, r.status) << diagnosis(r);
    const std::vector<std::string> table = testsupport::lines_of(read_file(dir + "/E_table.dat"));
    ASSERT_EQ(2u, table.size());
    const std::vector<double> e = testsupport::numbers(table[1].substr(table[1].find("state") + 5));
    ASSERT_GE(e.size(), 4u);
    std::vector<double> row;
    for (const std::string &l : testsupport::lines_of(read_file(whole + "/E.dat")))
        if (!testsupport::numbers(l).empty() && testsupport::numbers(l)[0] == END)
            row = testsupport::numbers(l);
    ASSERT_GE(row.size(), 8u);
    // E_table: E, Ebnd, Eang, Edih; E.dat: step, time, E, Ekin, Epot, Ebnd, Eang, Edih.
    EXPECT_NEAR(row[5], e[1], 2e-4) << "Ebnd";
    EXPECT_NEAR(row[6], e[2], 2e-4) << "Eang";
    EXPECT_NEAR(row[7], e[3], 2e-4) << "Edih";
    std::filesystem::remove_all(dir);
}

double dihedral_deg(const double *a, const double *b, const double *c, const double *d) {
    double b1[3], b2[3], b3[3], n1[3], n2[3], m[3];
    for (int k = 0; k < 3; k++) {
        b1[k] = b[k] - a[k];
        b2[k] = c[k] - b[k];
        b3[k] = d[k] - c[k];
    }
    auto cross = [](const double *u, const double *v, double *w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    cross(b1, b2, n1);
    cross(b2, b3, n2);
    cross(n1, b2, m);
    const double len2 = std::sqrt(b2[0] * b2[0] + b2[1] * b2[1] + b2[2] * b2[2]);
    const double x = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
    const double y = (m[0] * n2[0] + m[1] * n2[1] + m[2] * n2[2]) / len2;
    return std::atan2(y, x) * 180.0 / pi;
}

// The z-matrix snapshot of a dynamics step gives the dihedrals of the structure written beside
// it, not those of the start.
TEST_F(DynamicsStates, ZMatrixSnapshotDescribesItsStructure) {
    std::vector<std::vector<double>> xyz; // by atom serial of the PDB snapshot
    for (const std::string &l : testsupport::lines_of(read_file(whole + "/sys00000000080.pdb")))
        if (l.rfind("ATOM", 0) == 0)
            xyz.push_back({std::stod(l.substr(30, 8)), std::stod(l.substr(38, 8)),
                           std::stod(l.substr(46, 8))});
    ASSERT_GT(xyz.size(), 20u);
    // Rows: serial name type type ref1 r ref2 alpha ref3 theta resname resnum, with the serials
    // of the PDB snapshot (1-3 are the origin atoms). theta turns the other way than the usual
    // dihedral (IUPAC sign), so the two add up to a whole turn.
    int compared = 0;
    for (const std::string &l : testsupport::lines_of(read_file(whole + "/sys00000000080.z"))) {
        std::istringstream in(l);
        int serial, t1, t2, r1, r2, r3;
        std::string name;
        double r, alpha, theta;
        if (!(in >> serial >> name >> t1 >> t2 >> r1 >> r >> r2 >> alpha >> r3 >> theta)) continue;
        if (serial <= 3 || r1 <= 3 || r2 <= 3 || r3 <= 3) continue;
        const auto at = [&](int n) { return xyz.at(static_cast<size_t>(n - 4)).data(); };
        double diff = std::fabs(dihedral_deg(at(serial), at(r1), at(r2), at(r3)) + theta);
        diff = std::fmod(diff, 360.0);
        EXPECT_LT(std::min(diff, 360.0 - diff), 0.2) << l;
        compared++;
    }
    EXPECT_GT(compared, 20);
}

TEST_F(DynamicsStates, StopAndContinueGivesTheFilesOfOneRun) {
    const std::string split = testsupport::make_run_dir(testsupport::control_file(dynamics(STOP)));
    ASSERT_EQ(0, testsupport::run_zelko(split, "new").status);
    write_file(split + "/zelko_input.txt", testsupport::control_file(dynamics(END)));
    const testsupport::Outcome r = testsupport::run_zelko(split, "");
    ASSERT_EQ(0, r.status) << diagnosis(r);
    ASSERT_TRUE(testsupport::contains(r.log, "continue simulation from"));
    for (const char *f : {"E.dat", "NPT.dat", "movie.xyz", "system", "system_restart"}) {
        const std::string a = read_file(whole + "/" + f), b = read_file(split + "/" + f);
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_TRUE(a == b) << f << " of the continued run differs from the uninterrupted run's";
    }
    std::filesystem::remove_all(split);
}

// Dynamics computes the kinetic energy, the temperature and the total energy every
// min("freq_E_out", 100) steps (every 15 here), and the outputs between two such steps hold those
// of the last one. A continuation computes them at its start: continued from the state of step 96,
// the run writes into the trajectory frame of step 100 the temperature of step 96 where the
// uninterrupted run writes that of step 90. Nothing else changes: the dynamics, the tables and
// every value from the next such step (105) on are those of the uninterrupted run, on both force
// paths. (The averages sampled at step 100 take the same values, so av.dat and the averages of
// the states that follow keep the difference.)
class DynamicsBetweenOutputSteps : public ::testing::TestWithParam<const char *> {};

// The float64 fields of a movie.xyz frame that hold the temperature, the total and the kinetic
// energy, by their byte offsets within the frame.
constexpr size_t XYZ_HEADER = 36, FRAME_T = 16, FRAME_ETOTAL = 88, FRAME_EKIN = 104;

double frame_value(const std::string &xyz, size_t frame_start, size_t offset) {
    double v;
    std::memcpy(&v, xyz.data() + frame_start + offset, sizeof v);
    return v;
}

// The temperature column of the NPT.dat row of a step.
double npt_temperature(const std::string &table, int64_t step) {
    for (const std::string &l : testsupport::lines_of(table)) {
        std::istringstream in(l);
        int64_t k;
        double time, T;
        if (in >> k >> time >> T && k == step) return T;
    }
    ADD_FAILURE() << "NPT.dat has no row of step " << step;
    return NAN;
}

TEST_P(DynamicsBetweenOutputSteps, ContinuationComputesTheTemperatureOfItsStart) {
    auto settings = [](int max_steps, const char *freq_E_out) {
        testsupport::Settings s = dynamics(max_steps);
        for (const auto &[label, value] :
             {std::pair<const char *, const char *>{"freq_E_out", freq_E_out},
              {"freq_xyz_out", "50"},
              {"freq_state_out", "50"},
              {"freq_state_restart_out", "96"},
              {"  freq_zmat_out", "0"}})
            s = testsupport::with(s, label, value);
        return testsupport::with(s, "use_SSE (0 = slow double prec.)", GetParam());
    };
    const std::string whole =
        testsupport::make_run_dir(testsupport::control_file(settings(120, "15")));
    const std::string split =
        testsupport::make_run_dir(testsupport::control_file(settings(96, "15")));
    // The same dynamics with the temperature computed at step 96 as well.
    const std::string at96 =
        testsupport::make_run_dir(testsupport::control_file(settings(120, "48")));
    for (const std::string &d : {whole, split, at96}) {
        const testsupport::Outcome r = testsupport::run_zelko(d, "new");
        ASSERT_EQ(0, r.status) << diagnosis(r);
    }
    write_file(split + "/zelko_input.txt", testsupport::control_file(settings(120, "15")));
    const testsupport::Outcome r = testsupport::run_zelko(split, "");
    ASSERT_EQ(0, r.status) << diagnosis(r);
    ASSERT_TRUE(testsupport::contains(r.log, "continue simulation from MC step 96"));
    for (const char *f : {"E.dat", "NPT.dat", "last.xyz", "system_restart"}) {
        const std::string w = read_file(whole + "/" + f), b = read_file(split + "/" + f);
        EXPECT_FALSE(w.empty()) << f;
        EXPECT_TRUE(w == b) << f << " of the continued run differs from the uninterrupted run's";
    }

    // The frames of steps 0, 50 and 100: the same bytes but for the three values of frame 100.
    const std::string w = read_file(whole + "/movie.xyz"), b = read_file(split + "/movie.xyz"),
                      c = read_file(at96 + "/movie.xyz");
    ASSERT_EQ(w.size(), b.size());
    ASSERT_EQ(w.size(), c.size());
    ASSERT_GT(w.size(), XYZ_HEADER);
    int32_t atoms;
    std::memcpy(&atoms, w.data() + 32, sizeof atoms);
    const size_t frame = 312 + 12 * static_cast<size_t>(atoms), last = w.size() - frame;
    ASSERT_EQ(XYZ_HEADER + 3 * frame, w.size());
    int64_t step;
    std::memcpy(&step, w.data() + last, sizeof step);
    ASSERT_EQ(100, step);
    const auto held = [&](size_t i) {
        if (i < last) return false;
        const size_t k = i - last;
        return (k >= FRAME_T && k < FRAME_T + 8) || (k >= FRAME_ETOTAL && k < FRAME_ETOTAL + 8) ||
               (k >= FRAME_EKIN && k < FRAME_EKIN + 8);
    };
    for (size_t i = 0; i < w.size(); i++) {
        if (held(i)) continue;
        ASSERT_EQ(w[i], b[i]) << "movie.xyz byte " << i;
        // the run with another output interval moves the same atoms the same way
        if (i >= last + 312) {
            ASSERT_EQ(w[i], c[i]) << "movie.xyz byte " << i;
        }
    }
    const double T90 = npt_temperature(read_file(whole + "/NPT.dat"), 90);
    const double T96 = npt_temperature(read_file(at96 + "/NPT.dat"), 96);
    EXPECT_GT(std::fabs(T96 - T90), 0.1);
    // NPT.dat prints the temperature to three decimals
    EXPECT_NEAR(T90, frame_value(w, last, FRAME_T), 0.0006);
    EXPECT_NEAR(T96, frame_value(b, last, FRAME_T), 0.0006);
    for (const std::string &d : {whole, split, at96})
        std::filesystem::remove_all(d);
}

INSTANTIATE_TEST_SUITE_P(ForcePaths, DynamicsBetweenOutputSteps, ::testing::Values("0", "1"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(*i.param == '1' ? "packed" : "double");
                         });

} // namespace
