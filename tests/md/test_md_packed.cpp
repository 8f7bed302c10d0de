#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/vecmath.h"
#include "md/integrator_dbl.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/wrap.h"
#include "md_system.h"
#include "test_support.h"

namespace {

// The 216 waters of an equilibrated box (tests/forces/water216.py) in an MD system of the
// given path, cut-off 7.5 A with 2 A feathering, skin 1 A.
mdtest::md_system equilibrated_box(const char *use_SSE, const char *dt_fs) {
    return mdtest::water216_box({{"use_SSE (0 = slow double prec.)", use_SSE},
                                 {"cutoff [A]", "7.5"},
                                 {"cutoff_feather_depth [A]", "2"},
                                 {"cutoff_skin_depth [A]", "1"},
                                 {"MD timestep [fs]", dt_fs},
                                 {"generate_velocities", "1"}});
}

struct nve_run {
    std::vector<double> Etot, Epot;
    double drift = 0; // least-squares slope of Etot times the run length
};

nve_run run_nve(const char *use_SSE, int steps) {
    mdtest::md_system m = equilibrated_box(use_SSE, "2");
    state *s = m.s;
    init_md(s);
    nve_run r;
    for (int i = 0; i < steps; i++) {
        md_step(s);
        r.Epot.push_back(s->Epot);
        r.Etot.push_back(s->Epot + mdtest::kinetic(s));
    }
    const double n = steps, tm = 0.5 * (n - 1);
    double em = 0, num = 0, den = 0;
    for (double e : r.Etot)
        em += e / n;
    for (int i = 0; i < steps; i++) {
        num += (i - tm) * (r.Etot[i] - em);
        den += (i - tm) * (i - tm);
    }
    r.drift = num / den * n;
    return r;
}

// Mean and its standard error from ten blocks.
void block_mean(const std::vector<double> &x, double *mean, double *err) {
    const size_t nb = 10, len = x.size() / nb;
    std::vector<double> b(nb, 0.0);
    for (size_t i = 0; i < nb * len; i++)
        b[i / len] += x[i] / len;
    double m = 0, v = 0;
    for (double e : b)
        m += e / nb;
    for (double e : b)
        v += (e - m) * (e - m) / (nb - 1);
    *mean = m;
    *err = std::sqrt(v / nb);
}

// An equilibrated TIP3P box at 2 fs: the packed step keeps the total energy as well as the
// double-precision step (drift at most twice the double path's, beyond the noise of the drift
// estimate) and samples the same mean potential energy per water.
TEST(PackedVelocityVerlet, WaterBoxConservesEnergyLikeTheDoublePath) {
    const int steps = 600;
    const nve_run d = run_nve("0", steps), p = run_nve("1", steps);
    double md, ed, mp, ep;
    block_mean(d.Epot, &md, &ed);
    block_mean(p.Epot, &mp, &ep);
    // Spread of the total energy about its trend: the noise floor of a drift estimate.
    double sd = 0;
    for (double e : d.Etot)
        sd += (e - d.Etot[0]) * (e - d.Etot[0]) / steps;
    sd = std::sqrt(sd);
    printf("drift over %d steps: double %.4f  packed %.4f  (spread %.4f)   Epot per water: "
           "double %.4f +- %.4f  packed %.4f +- %.4f\n",
           steps, d.drift, p.drift, sd, md / 216, ed / 216, mp / 216, ep / 216);
    EXPECT_LT(std::fabs(p.drift), 2.0 * std::fabs(d.drift) + sd);
    EXPECT_LT(std::fabs(mp - md), 3.0 * std::sqrt(ed * ed + ep * ep) + 1e-6 * std::fabs(md));
    // an equilibrated liquid, not a lattice
    EXPECT_LT(md / 216, -8.0);
}

std::vector<std::string> built_programs() {
    std::vector<std::string> p = {ZELKO_OMP_PATH};
#ifdef ZELKO_OMP_TUNED_PATH
    p.push_back(ZELKO_OMP_TUNED_PATH);
#endif
#ifdef ZELKO_MPI_PATH
    p.push_back(ZELKO_MPI_PATH);
#endif
#ifdef ZELKO_MPI_TUNED_PATH
    p.push_back(ZELKO_MPI_TUNED_PATH);
#endif
    return p;
}

// Rows of a table after its title line, as numbers.
std::vector<std::vector<double>> table_rows(const std::string &text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::vector<double> r;
        for (double x; l >> x;)
            r.push_back(x);
        rows.push_back(r);
    }
    return rows;
}

// A water box at constant pressure through every program with the default packed forces: the
// run reaches max_steps with volume trials made and accepted. The tuned programs may run wider
// vectors, so their start energies agree with the plain program's up to single-precision
// rounding rather than bit for bit.
TEST(PackedMdProgram, WaterBoxAtConstantPressureInEveryProgram) {
    const std::string src = std::string(ZELKO_SOURCE_DIR) + "/";
    std::vector<std::vector<double>> first_rows;
    for (const std::string &program : built_programs()) {
        SCOPED_TRACE(program);
        const std::string dir = testsupport::make_temp_dir();
        ASSERT_TRUE(testsupport::write_water_box(dir, 125, 3));
        testsupport::write_file(dir + "/zelko_input.txt",
                                testsupport::control_file({{"mode", "MD simulation"},
                                                           {"input type [PDB,zmx]", "PDB"},
                                                           {"input file", "box.pdb"},
                                                           {"max_steps", "150"},
                                                           {"T [K]", "298"},
                                                           {"use_pbc", "1"},
                                                           {"use_NPT", "1"},
                                                           {"pressure [atm]", "1"},
                                                           {"barostat", "1"},
                                                           {"freq_vol_move", "5"},
                                                           {"cutoff [A]", "6"},
                                                           {"cutoff_skin_depth [A]", "1"},
                                                           {"MD timestep [fs]", "1"},
                                                           {"thermostat", "1"},
                                                           {"Collision frequency [steps]", "50"},
                                                           {"freq_E_out", "50"},
                                                           {"freq_xyz_out", "0"},
                                                           {"freq_pdb_out", "0"},
                                                           {"freq_state_out", "0"},
                                                           {"freq_state_restart_out", "0"},
                                                           {"freq_check", "0"},
                                                           {"print_speed", "0"}}));
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f, testsupport::read_file(src + "data/" + f));
        ASSERT_EQ(0, testsupport::run_in_dir(dir, program, "new"))
            << testsupport::read_file(dir + "/log.txt");
        const std::string log = testsupport::read_file(dir + "/log.txt");
        EXPECT_NE(log.find("packed force kernels"), std::string::npos) << log;
        const auto npt = table_rows(testsupport::read_file(dir + "/NPT.dat"));
        ASSERT_FALSE(npt.empty());
        EXPECT_EQ(150.0, npt.back()[0]);
        int changes = 0;
        for (size_t i = 1; i < npt.size(); i++)
            changes += npt[i][4] != npt[i - 1][4];
        EXPECT_GT(changes, 0);
        const auto E = table_rows(testsupport::read_file(dir + "/E.dat"));
        ASSERT_GE(E.size(), 2u);
        EXPECT_EQ(0.0, E[0][0]);
        first_rows.push_back(E[0]);
        std::filesystem::remove_all(dir);
    }
    for (size_t p = 1; p < first_rows.size(); p++)
        for (size_t c = 2; c < first_rows[0].size(); c++)
            EXPECT_NEAR(first_rows[p][c], first_rows[0][c],
                        1e-5 * std::fabs(first_rows[0][c]) + 1e-4)
                << built_programs()[p] << " column " << c;
}

} // namespace
