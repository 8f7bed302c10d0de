#include "forces/e_f_dbl_gbsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "energy/gb.h"
#include "energy/gb_dbl.h"
#include "energy/membrane.h"
#include "force_system.h"
#include "forces/force_dispatch.h"
#include "forces/gb_force_check.h"
#include "model/helix.h"
#include "test_support.h"

namespace {

// Sends the log to a scratch file for the life of the object.
struct log_capture {
    FILE *saved = logfile;
    FILE *tmp = tmpfile();
    log_capture() { logfile = tmp; }
    ~log_capture() {
        logfile = saved;
        fclose(tmp);
    }
    std::string text() const {
        fflush(tmp);
        rewind(tmp);
        std::string out;
        for (int c; (c = fgetc(tmp)) != EOF;)
            out += static_cast<char>(c);
        return out;
    }
};

struct cwd_guard {
    std::string old;
    explicit cwd_guard(const std::string &dir) {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "";
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
    }
    ~cwd_guard() {
        if (!old.empty() && chdir(old.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
};

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

void set_born_constants(double eps_in) {
    born_c = -(1.0 / eps_in - 0.0125);
    born_d_inv = -0.006024096385542169;
    born_p5inv = 0.7974481658692185;
    born_p4_invd = -0.09178313253012049;
}

// Still radii, descreening volumes and constant inverse radii of every non-water atom, in the
// ranges of real atoms, and GB charges equal to the charges.
void set_gb_fields(state &s, std::mt19937 &rng) {
    std::uniform_real_distribution<double> U(0.0, 1.0);
    for (int i = 0; i < s.natoms; i++) {
        atom &a = s.atoms[i];
        a.rho = 1.1 + 0.8 * U(rng);
        a.vol = 4.1887902047863905 * a.rho * a.rho * a.rho * (0.4 + 0.4 * U(rng));
        a.rbinv_const = 1.0 / (a.rho - 0.017) - 0.05 * U(rng);
        a.qb = a.q;
        a.type = 135;
    }
    s.use_gbsa = 1;
    s.sigma = 0.0049;
    s.r_probe = 1.4;
    s.epsilon_intra = 1.0;
    set_born_constants(1.0);
}

struct setup {
    int kind;     // 0 open peptide without cut-off, 1 chain across the face of a water box
    int flex;     // flexible 1-2/1-3 descreening
    int membrane; // 0 none, else born_mode * 100 + vz_mode * 10 + sasa_mode
    double eps_in;
    bool dpp; // the second residue is a lipid head group without polarisation
};

void make(forcetest::system &y, const setup &u, unsigned seed) {
    std::mt19937 rng(seed);
    if (u.kind == 0)
        forcetest::make_peptide(y, rng);
    else
        forcetest::make_water_box(y, rng, 3, 8.0, 6.5, 2.0, 1.0, true);
    state &s = y.s;
    set_gb_fields(s, rng);
    s.epsilon_intra = u.eps_in;
    set_born_constants(u.eps_in);
    s.use_gb_flex123 = u.flex;
    if (u.dpp) {
        strcpy(s.res[1].name, "DPP");
        s.res[1].number = 2;
    }
    if (u.membrane) {
        s.use_gb_membrane = 1;
        s.born_mode = u.membrane / 100;
        s.vz_mode = (u.membrane / 10) % 10;
        s.sasa_mode = u.membrane % 10;
        s.L = 4.0;
        s.sigma_membrane = 0.02;
        s.gamma_born = -1.5;
        s.gamma_born2 = -0.9;
        s.gamma_sasa = -2.0;
        s.gamma_vz = u.membrane / 10 % 10 == 2 ? -3.0 : 1.7;
        init_gb_membrane(&s);
        // the chain runs across the slab: some atoms deep inside, some at its faces
        for (int i = 0; i < s.natoms; i++)
            if (s.atoms[i].res->kind != TIP3P) s.atoms[i].x[2] = -6.0 + 0.75 * i;
        s.atoms[2].type = 287; // one atom of the second type set
    }
    build_mol_list(&s);
    forcetest::prepare(y);
}

double evaluate(state &s) {
    e_f_dbl(&s);
    return s.Epot;
}

double max_abs_force(const state &s) {
    double m = 0.0;
    for (int i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++)
            m = std::max(m, std::fabs(s.atoms[i].f[k]));
    return m;
}

// Every force component against the central difference of Epot (steps of 1e-5 A).
void expect_forces_are_gradient(state &s, double tol) {
    evaluate(s);
    std::vector<double> F(3 * s.natoms);
    for (int i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++)
            F[3 * i + k] = s.atoms[i].f[k];
    const double scale = std::max(1.0, max_abs_force(s));
    const double h = 1e-5;
    int checked = 0;
    for (int i = 0; i < s.natoms; i++) {
        if (s.atoms[i].res->kind == TIP3P) continue;
        for (int k = 0; k < 3; k++) {
            double &x = s.atoms[i].x[k];
            const double saved = x;
            x = saved + h;
            const double Ep = evaluate(s);
            x = saved - h;
            const double Em = evaluate(s);
            x = saved;
            const double q = -(Ep - Em) / (2.0 * h);
            EXPECT_NEAR(F[3 * i + k], q, tol * scale) << "atom " << i << " axis " << k;
            checked++;
        }
    }
    EXPECT_GT(checked, 30);
}

// The forces are the gradient of the energy the driver reports: Born radii, polarisation,
// surface, the chain rule through the radii, switched pairs across periodic images, flexible
// 1-2/1-3 descreening, excluded head-group residues, a vanishing polarisation prefactor and
// the membrane's depth-dependent baselines, volumes and insertion term; on one and on three
// threads.
TEST(GbForces, EqualCentralDifferencesOfTheEnergy) {
    thread_count_guard guard;
    log_capture log;
    const setup cases[] = {
        {0, 0, 0, 1.0, false},   {0, 1, 0, 4.0, false},   {0, 0, 0, 80.0, false},
        {0, 0, 0, 1.0, true},    {1, 0, 0, 1.0, false},   {1, 1, 0, 2.0, false},
        {0, 0, 112, 1.0, false}, {0, 0, 123, 1.0, false}, {0, 1, 232, 1.0, false},
        {0, 0, 213, 1.0, false}, {1, 0, 133, 1.0, false},
    };
    int row = 0;
    for (const setup &u : cases) {
        // a few rows again on three threads, whose pair blocks split the lists differently
        for (int nt : {1, 3}) {
            if (nt == 3 && row % 4 != 0) continue;
            SCOPED_TRACE("kind " + std::to_string(u.kind) + " flex " + std::to_string(u.flex) +
                         " membrane " + std::to_string(u.membrane) + " eps " +
                         std::to_string(u.eps_in) + " dpp " + std::to_string(u.dpp) + " threads " +
                         std::to_string(nt));
            numthreads = nt;
            forcetest::system y;
            make(y, u, 11);
            state &s = y.s;
            expect_forces_are_gradient(s, 2e-6);
            evaluate(s);
            for (int i = 0; i < s.natoms; i++) {
                const atom &a = s.atoms[i];
                if (a.res->kind == TIP3P) continue;
                ASSERT_GT(a.rbinv, 0.0);
                EXPECT_EQ(a.rb, 1.0 / a.rbinv);
            }
            if (u.eps_in == 80.0) {
                EXPECT_EQ(s.EGB, 0.0);
            } else {
                EXPECT_NE(s.EGB, 0.0);
            }
            EXPECT_GT(s.ESASA, 0.0);
            EXPECT_EQ(s.ESS, 0.0);
            EXPECT_EQ(s.ESX, 0.0);
            EXPECT_DOUBLE_EQ(s.Epot, s.Ecut + s.Esolute + s.EGB + s.ESASA + s.E_rst);
        }
        row++;
    }
}

// Water takes no part: its forces are left as they were and the energies see no water.
TEST(GbForces, LeaveWaterAlone) {
    log_capture log;
    forcetest::system y;
    make(y, {1, 0, 0, 1.0, false}, 5);
    state &s = y.s;
    for (int i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++)
            s.atoms[i].f[k] = 12345.0 + i;
    evaluate(s);
    int waters = 0;
    for (int i = 0; i < s.natoms; i++)
        if (s.atoms[i].res->kind == TIP3P) {
            waters++;
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(s.atoms[i].f[k], 12345.0 + i);
        } else {
            EXPECT_NE(s.atoms[i].f[0], 12345.0 + i);
        }
    EXPECT_EQ(waters, 81);
    EXPECT_EQ(s.ESXcoul + s.ESXvdw + s.ESS, 0.0);
}

// With no cut-off and every atom charged, the polarisation and surface energies of the force
// path equal those of the double-precision energy path, with and without flexible 1-2/1-3
// terms, and with the membrane (depth baselines and volumes, insertion terms). In the membrane
// the force path's surface energy is the packed path's model, the plain estimate from the
// membrane radii plus the insertion terms, here formed from the energy path's radii.
TEST(GbForces, EnergiesMatchTheDoublePrecisionEnergyPath) {
    log_capture log;
    const setup cases[] = {{0, 0, 0, 1.0, false},
                           {0, 1, 0, 4.0, false},
                           {0, 0, 112, 1.0, false},
                           {0, 1, 223, 1.0, false}};
    for (const setup &u : cases) {
        SCOPED_TRACE("flex " + std::to_string(u.flex) + " membrane " + std::to_string(u.membrane));
        forcetest::system y;
        make(y, u, 3);
        state &s = y.s;
        evaluate(s);
        const double EGB = s.EGB, ESASA = s.ESASA;
        calc_all_gbsa(&s);
        EXPECT_NEAR(s.EGB, EGB, 1e-10 * std::fabs(EGB));
        if (u.membrane) {
            double plain = 0.0, insertion = 0.0, slope;
            for (int i = 0; i < s.natoms; i++) {
                if (s.atoms[i].qb != 0.0) plain += get_E_sasa(&s.atoms[i], s.r_probe);
                insertion += calc_atom_Ez_membrane_dbl(s.atoms[i].x[2], &s, &slope);
            }
            s.ESASA = 12.566370614359172 * s.sigma * plain + insertion;
        }
        EXPECT_NEAR(s.ESASA, ESASA, 1e-10 * std::fabs(ESASA));
    }
}

// One ion alone: radius rho - 0.017, self energy c q^2 / (2 R), the full surface term, no
// force. Two ions of different molecules: each descreens the other by -P4/166 V / r^4 beyond
// close contact, the pair energy c q1 q2 / f; the force along the axis is minus the derivative
// of that closed form and of the Coulomb pair.
TEST(GbForces, LoneIonAndTwoIons) {
    log_capture log;
    forcetest::system y;
    std::mt19937 rng(1);
    tiny::build(y, {{SOLUTE, 0, {1}}, {SOLUTE, 0, {1}}}, rng);
    state &s = y.s;
    forcetest::number_atoms(s);
    tiny::set_cutoff_record(s, 1e20, 1.0, 2.0, 0);
    set_gb_fields(s, rng);
    const double rho[2] = {1.5, 1.9}, V[2] = {12.0, 20.0}, q[2] = {18.2225, -2 * 18.2225};
    for (int i = 0; i < 2; i++) {
        atom &a = s.atoms[i];
        a.rho = rho[i];
        a.vol = V[i];
        a.rbinv_const = 1.0 / (rho[i] - 0.017);
        a.q = a.qb = q[i];
        a.x[0] = a.x[1] = a.x[2] = 0.0;
        a.sqrtA = a.sqrtB = 0.0;
    }
    build_mol_list(&s);
    s.atoms[1].x[0] = 500.0; // far apart: both alone
    forcetest::prepare(y);
    const double c = born_c, P4 = 15.236, sig4pi = 0.0049 * 12.566370614359172;
    auto sasa = [&](int i, double R) {
        return sig4pi * std::pow(rho[i] + 1.4, 2) * std::pow(rho[i] / R, 6);
    };
    evaluate(s);
    {
        const double R0 = rho[0] - 0.017, R1 = rho[1] - 0.017;
        EXPECT_NEAR(s.atoms[0].rb, R0, 1e-9);
        const double E_self = 0.5 * c * (q[0] * q[0] / R0 + q[1] * q[1] / R1);
        EXPECT_NEAR(s.EGB, E_self + c * q[0] * q[1] / 500.0, 1e-6);
        // 500 A apart the ions still descreen each other by about 1e-11 / A
        EXPECT_NEAR(s.ESASA, sasa(0, R0) + sasa(1, R1), 1e-9 * s.ESASA);
    }
    auto closed_form = [&](double r) {
        const double I0 = 1.0 / (rho[0] - 0.017) - P4 / 166 * V[1] / std::pow(r, 4);
        const double I1 = 1.0 / (rho[1] - 0.017) - P4 / 166 * V[0] / std::pow(r, 4);
        const double R0 = 1.0 / I0, R1 = 1.0 / I1;
        const double f = std::sqrt(r * r + R0 * R1 * std::exp(-r * r / (4 * R0 * R1)));
        return 0.5 * c * (q[0] * q[0] / R0 + q[1] * q[1] / R1) + c * q[0] * q[1] / f + sasa(0, R0) +
               sasa(1, R1);
    };
    // the force also carries the Coulomb pair (the ions have no Lennard-Jones)
    auto with_coulomb = [&](double r) { return closed_form(r) + q[0] * q[1] / r; };
    for (double r : {3.6, 4.5, 7.0}) {
        s.atoms[1].x[0] = r;
        evaluate(s);
        const double Ecl = closed_form(r);
        EXPECT_NEAR(s.EGB + s.ESASA, Ecl, 1e-9 * std::fabs(Ecl)) << r;
        const double dEdr = (with_coulomb(r + 1e-4) - with_coulomb(r - 1e-4)) / 2e-4;
        EXPECT_NEAR(s.atoms[1].f[0], -dEdr, 1e-6 * std::fabs(dEdr) + 2e-7) << r;
        EXPECT_NEAR(s.atoms[0].f[0], dEdr, 1e-6 * std::fabs(dEdr) + 2e-7) << r;
        EXPECT_EQ(s.atoms[1].f[1], 0.0);
    }
}

// A descreening sum driven to or below zero gives the atom radius 10000 A, inverse 1e-4 and a
// zero dE/dR, with the energy path's log line; energies and forces stay finite and remain the
// gradient of the energy.
TEST(GbForces, NonPositiveInverseRadiusTakesTheSubstitute) {
    log_capture log;
    forcetest::system y;
    make(y, {0, 0, 0, 1.0, false}, 7);
    state &s = y.s;
    s.atoms[4].rbinv_const = -0.3;
    expect_forces_are_gradient(s, 2e-6);
    evaluate(s);
    EXPECT_EQ(s.atoms[4].rb, 10000.0);
    EXPECT_EQ(s.atoms[4].rbinv, 1e-4);
    EXPECT_EQ(s.atoms[4].dEda, 0.0);
    EXPECT_TRUE(std::isfinite(s.Epot));
    EXPECT_NE(log.text().find(" Info: negative born radius (too many terms in descreening sum - "
                              "use cutoff) t ="),
              std::string::npos);
}

std::vector<std::vector<double>> read_columns(const std::string &path, int first, int n) {
    std::ifstream in(path);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        // values follow the '=' signs; the last column has none
        std::vector<double> v;
        size_t p = 0;
        while ((p = line.find('=', p)) != std::string::npos)
            v.push_back(std::stod(line.substr(++p)));
        std::istringstream tail(line.substr(line.rfind("df=") + 3));
        double df, rel;
        tail >> df >> rel;
        v.push_back(rel);
        rows.push_back(std::vector<double>(v.begin() + first, v.begin() + first + n));
    }
    return rows;
}

// The diagnostics write one line per atom and axis (per atom for dE/dR) whose analytic value
// and difference quotient agree, and leave positions, radii and the list reference positions as
// they found them (radii up to the last step's effect).
TEST(GbForces, DiagnosticFilesCompareAnalyticWithDifferenceQuotients) {
    log_capture log;
    const std::string dir = testsupport::make_temp_dir();
    cwd_guard cwd(dir);
    forcetest::system y;
    make(y, {0, 0, 0, 1.0, false}, 9);
    state &s = y.s;
    evaluate(s);
    std::vector<double> x, x0, rb;
    for (int i = 0; i < s.natoms; i++) {
        x.insert(x.end(), s.atoms[i].x, s.atoms[i].x + 3);
        x0.insert(x0.end(), s.atoms[i].x0, s.atoms[i].x0 + 3);
        rb.push_back(s.atoms[i].rb);
    }
    check_forces(&s);
    check_dEda(&s);
    for (int i = 0; i < s.natoms; i++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(s.atoms[i].x[k], x[3 * i + k]);
            EXPECT_EQ(s.atoms[i].x0[k], x0[3 * i + k]);
        }
        // the last evaluation had one coordinate moved by the step
        EXPECT_NEAR(s.atoms[i].rb, rb[i], 1e-6 * rb[i]);
    }
    const auto forces = read_columns(dir + "/test_forces.dat", 0, 3);
    ASSERT_EQ(forces.size(), 3u * s.natoms);
    for (const auto &r : forces)
        EXPECT_NEAR(r[0], r[1], 1e-4 * std::max(1.0, std::fabs(r[0])));
    const auto dEda = read_columns(dir + "/test_forces2.dat", 0, 3);
    ASSERT_EQ(dEda.size(), static_cast<size_t>(s.natoms));
    for (const auto &r : dEda)
        EXPECT_NEAR(r[0], r[1], 1e-4 * std::max(1.0, std::fabs(r[0])));
    const std::string text = testsupport::read_file(dir + "/test_forces.dat");
    EXPECT_EQ(text.rfind("Atom:   1   ", 0), 0u) << text.substr(0, 80);
}

} // namespace
