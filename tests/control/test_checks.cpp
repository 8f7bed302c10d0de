/*
 * Tests of the run's consistency checks: the error measures, the comparison of accepted and trial
 * slots, the rebuild of positions from internal coordinates, energy drift against its print and
 * flag thresholds, and the failing check that leaves a structure and a state file and exits with
 * status 1. CheckedSystem settles the tiny chain so that every check passes untouched, and points
 * the global log at a temporary file that each case reads back. Each case builds a fresh
 * CheckedSystem, because its injection changes the system for good.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/checks.h"
#include "control/statefile.h"
#include "energy/energy.h"
#include "mc/copy.h"
#include "model/zmatrix.h"
#include "persist_fixture.h"
#include "test_support.h"
#include "tiny_system.h"

namespace {

using persist_test::read_file;
using persist_test::TinySystem;

TEST(ErrorMeasures, RelativeAbsoluteAndWrappedDihedral) {
    EXPECT_NEAR(0.05, rel_error(0.5, 0.4), 1e-15); // |a| <= 1: d * |a|
    EXPECT_NEAR(0.1, rel_error(10, 9), 1e-15);     // |a| > 1: d / |a|
    EXPECT_EQ(0.0, rel_error(0.0, 0.0));
    EXPECT_EQ(0.0, rel_error(-3.0, -3.0));
    // Both values lie above 1, so the wrapped difference 2π − 6.1 ≈ 0.183 is divided by 6.2,
    // giving about 0.0295.
    EXPECT_NEAR((2 * pi - 6.1) / 6.2, rel_error_dih(6.2, 0.1), 1e-12);
    // Here |a| = 0.3 is at most 1, so the difference of 0.1 is multiplied by it.
    EXPECT_NEAR(0.1 * 0.3, rel_error_dih(0.3, 0.2), 1e-15);
    EXPECT_EQ(3.0, abs_error(-1.0, 2.0));
}

// The tiny chain as a settled Monte Carlo state: positions rebuilt from the internal
// coordinates, energies computed, and every accepted slot equal to its trial slot. Only the
// chain is a molecule here, so the rebuild is exact and repeatable.
struct CheckedSystem : TinySystem {
    std::string log_text;
    FILE *log = nullptr;
    // The order matters: the degrees of freedom are set first, then positions are rebuilt and
    // energies computed, and only then are the positions and all new slots copied to the old ones,
    // so the two slots agree exactly.
    CheckedSystem() {
        s.nmol = 1;
        s.step = 5000;
        s.T = 300.0;
        // Each flag threshold fails a check and each smaller print threshold only reports; the
        // cases below sit on either side of these pairs.
        s.tol_E_flag = 1e7;
        s.tol_E_gb1 = 1e-4;
        s.tol_E_nb = 0.01;
        s.tol_E_bonded = 1e-4;
        s.tol_E_gb2 = 0.1;
        s.tol_E_sasa_membrane = 0.5;
        s.tol_x_flag = 0.001;
        s.tol_x_print = 1e-6;
        s.tol_bnd_flag = 1e-5;
        s.tol_bnd_print = 1e-8;
        s.tol_ang_flag = 1e-5;
        s.tol_ang_print = 1e-8;
        s.tol_dih_flag = 1e-5;
        s.tol_dih_print = 1e-8;
        s.tol_rb_flag = 0.1;
        s.tol_rb_print = 1e-4;
        const double dof[6] = {1.5, 1.9, 2.0, 1.9, 1.0, 2.5};
        for (int k = 0; k < 6; k++)
            mols[0].dof[k] = dof[k];
        construct_cartesians_state(&s);
        calc_all_energies(&s);
        for (auto &a : atoms)
            for (int k = 0; k < 3; k++)
                a.x_old[k] = a.x[k];
        copy_state_new_to_old(&s);
        // A temporary file can be rewound, so logged() can read back everything the checks wrote.
        log = tmpfile();
        logfile = log;
    }
    ~CheckedSystem() {
        // The global is cleared before the file closes so that no later log write reaches a closed
        // stream.
        logfile = nullptr;
        if (log) fclose(log);
    }
    std::string logged() {
        fflush(log);
        rewind(log);
        std::string t;
        for (int c; (c = fgetc(log)) != EOF;)
            t += static_cast<char>(c);
        return t;
    }
};

// A label for failure output, the change that breaks the settled state, and text the log must then
// contain.
struct OldNewCase {
    const char *what;
    std::function<void(CheckedSystem &)> inject;
    const char *message;
};

TEST(ConsistencyCheck, EveryTrialSlotDifferenceIsFoundAndLogged) {
    const OldNewCase cases[] = {
        {"bond value", [](CheckedSystem &c) { c.bonds[1].r += 1e-12; }, "bnd    2  r ="},
        {"angle energy", [](CheckedSystem &c) { c.angles[0].E_old = NAN; }, "ang    1  E ="},
        {"dihedral value", [](CheckedSystem &c) { c.dihedrals[0].theta_old -= 1e-9; },
         "dih    1  t ="},
        {"atom position", [](CheckedSystem &c) { c.atoms[2].x[1] += 1e-10; },
         "old/new error: atom    3"},
        {"rigid-body value", [](CheckedSystem &c) { c.mols[0].dof[4] += 1e-3; },
         "old/new error:  mol 1 rigid = 0 new"},
        {"restraint energy", [](CheckedSystem &c) { c.s.E_rst = 0.5; }, "E_rst ="},
    };
    {
        // The untouched system must pass first; otherwise the failures of the injected cases would
        // prove nothing.
        CheckedSystem c;
        int failed = 0;
        check_old_new(&c.s, &failed);
        EXPECT_EQ(0, failed) << c.logged();
    }
    for (const auto &k : cases) {
        CheckedSystem c;
        k.inject(c);
        int failed = 0;
        check_old_new(&c.s, &failed);
        EXPECT_EQ(1, failed) << k.what;
        EXPECT_NE(std::string::npos, c.logged().find(k.message)) << k.what << "\n" << c.logged();
    }
}

TEST(ConsistencyCheck, RebuiltPositionsPassWithinToleranceAndFailBeyond) {
    const struct {
        double off;
        int failed;
        bool reported;
    } cases[] = {{0.0, 0, false}, {5e-4, 0, true}, {2e-3, 1, true}};
    for (const auto &k : cases) {
        CheckedSystem c;
        c.atoms[3].x_old[2] += k.off;
        int failed = 0;
        check_cartesians(&c.s, &failed);
        EXPECT_EQ(k.failed, failed) << k.off;
        EXPECT_EQ(k.reported,
                  c.logged().find("maximum atom displacement error") != std::string::npos)
            << k.off;
    }
}

TEST(ConsistencyCheck, EnergyDriftIsReportedAndFailsByItsThresholds) {
    const struct {
        const char *what;
        std::function<void(CheckedSystem &)> inject;
        int failed;
        bool table_line;
    } cases[] = {
        {"clean", [](CheckedSystem &) {}, 0, false},
        {"small Coulomb drift", [](CheckedSystem &c) { c.s.Ecoul_old += 0.005; }, 0, false},
        {"Coulomb drift", [](CheckedSystem &c) { c.s.Ecoul_old += 0.05; }, 0, true},
        {"huge Coulomb drift", [](CheckedSystem &c) { c.s.Ecoul_old += 2e7; }, 1, true},
        {"bond drift reported", [](CheckedSystem &c) { c.bonds[8].r_old += 2e-6; }, 0, false},
        {"bond drift fails", [](CheckedSystem &c) { c.bonds[8].r_old += 2e-5; }, 1, false},
        {"angle NaN", [](CheckedSystem &c) { c.angles[7].alpha_old = NAN; }, 1, false},
    };
    // With an Ecoul threshold of 0.01 and a flag of 1e7, a drift of 0.005 writes no row, 0.05
    // writes a row, and 2e7 fails; for bond 9 (tolerances 1e-8 to print, 1e-5 to fail) 2e-6 is
    // only logged and 2e-5 fails.
    for (const auto &k : cases) {
        CheckedSystem c;
        c.s.file_errors_E = tmpfile();
        k.inject(c);
        // The old totals are made equal to the new ones so that only the injected term differs;
        // the Coulomb cases keep their shifted Ecoul_old.
        c.s.Ebond_old = c.s.Ebond;
        c.s.Eangle_old = c.s.Eangle;
        c.s.Edihedral_old = c.s.Edihedral;
        c.s.Evdw_old = c.s.Evdw;
        if (std::string(k.what).find("Coulomb") == std::string::npos) c.s.Ecoul_old = c.s.Ecoul;
        int failed = 0;
        check_total_energy(&c.s, &failed);
        EXPECT_EQ(k.failed, failed) << k.what;
        // No row has been read back yet, so the position equals the bytes written and is above
        // zero only when a row was printed.
        long size = ftell(c.s.file_errors_E);
        EXPECT_EQ(k.table_line, size > 0) << k.what;
        if (k.table_line) {
            // step, then the Ecoul column (fourth term) carries the difference
            rewind(c.s.file_errors_E);
            char line[256] = {0};
            ASSERT_NE(nullptr, fgets(line, sizeof line, c.s.file_errors_E));
            std::string l(line);
            const double d = fabs(c.s.Ecoul - c.s.Ecoul_old);
            // The Ebnd, Eang and Edih columns are blank: three columns of 15 characters after the
            // 11 of the step.
            EXPECT_EQ(std::string(45, ' '), l.substr(11, 45)) << l;
            if (d < 1e5) { // wider values overflow their 15 columns
                // 11 columns of step, seven terms of 15 and the newline give 117 characters.
                EXPECT_EQ(11u + 7 * 15 + 1, l.size()) << l;
                EXPECT_NEAR(d, std::stod(l.substr(56, 15)), 1e-8);
            } else {
                EXPECT_NEAR(d, std::stod(l.substr(56)), 1e-8);
            }
        }
        if (std::string(k.what).rfind("bond drift", 0) == 0) {
            EXPECT_NE(std::string::npos, c.logged().find("bnd    9 add=1 r  =")) << c.logged();
        }
        fclose(c.s.file_errors_E);
    }
}

class CheckFailure : public persist_test::ScratchDir {};

TEST_F(CheckFailure, InjectedErrorEndsRunAndLeavesLoadableState) {
    const struct {
        const char *what;
        std::function<void(CheckedSystem &)> inject;
        const char *message;
    } cases[] = {
        {"trial slot", [](CheckedSystem &c) { c.dihedrals[0].E += 1.0; }, "OLD/NEW error"},
        // both slots agree, but the internal coordinate no longer matches the positions
        {"position",
         [](CheckedSystem &c) {
             c.atoms[3].x[0] += 0.01;
             c.atoms[3].x_old[0] += 0.01;
         },
         "cartesian errors"},
        // an additional bond's stored length drifted away from the geometry
        {"term value",
         [](CheckedSystem &c) {
             c.bonds[8].r += 1e-3;
             c.bonds[8].r_old += 1e-3;
         },
         "energy or internal errors"},
    };
    for (const auto &k : cases) {
        // Each case writes into its own numbered subdirectory, so the files of one case cannot
        // satisfy the checks of another.
        std::string sub = dir + "/" + std::to_string(&k - cases);
        ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
        // The check runs in a death-test child; it moves into the case's directory so its files
        // land there, and exits with 3 if that fails, which the expected status 1 rejects.
        EXPECT_EXIT(
            {
                CheckedSystem c;
                k.inject(c);
                if (chdir(sub.c_str()) != 0) exit(3);
                persist_test::messages_to_stderr();
                check(&c.s);
                exit(0);
            },
            ::testing::ExitedWithCode(1), k.message)
            << k.what;
        std::string pdbtext = read_file(sub + "/structure_check.pdb");
        EXPECT_NE(std::string::npos, pdbtext.find("ATOM      4  C0  ALA A   1")) << k.what;
        // The state of the failing step is left behind. (This hand-made system lists only its
        // first molecule, which a load refuses; that a real run's state reloads and continues is
        // shown by the program test of the failing check.)
        const std::string st = read_file(sub + "/system_check");
        // The step is read from bytes 68 to 75, so the file must be longer than 76 bytes.
        ASSERT_GT(st.size(), 76u) << k.what;
        int32_t natoms, nmol;
        int64_t step;
        // The header fields are taken from fixed byte offsets in the host's byte order.
        memcpy(&natoms, st.data() + 20, 4);
        memcpy(&nmol, st.data() + 28, 4);
        memcpy(&step, st.data() + 68, 8);
        EXPECT_EQ(0, st.compare(0, 16, "Zelko state file")) << k.what;
        EXPECT_EQ(12, natoms) << k.what;
        EXPECT_EQ(1, nmol) << k.what;
        EXPECT_EQ(5000, step) << k.what;
    }
}

// A passing check must leave positions alone and replace the drifted bond total with the sum of
// the bond energies.
TEST(ConsistencyCheck, PassingCheckKeepsSettledStateAndRemovesDrift) {
    CheckedSystem c;
    // This drift is far below the flag threshold, so the check passes while still writing a row.
    c.s.Ebond += 0.5; // the running total drifted
    c.s.file_errors_E = tmpfile();
    const double x = c.atoms[3].x[0];
    check(&c.s);
    EXPECT_EQ(x, c.atoms[3].x[0]);
    double sum = 0;
    for (auto &b : c.bonds)
        sum += b.E;
    EXPECT_DOUBLE_EQ(sum, c.s.Ebond);
    EXPECT_GT(ftell(c.s.file_errors_E), 0); // the drift of 0.5 was reported
    fclose(c.s.file_errors_E);
}

// The title of errors_E.dat names every column of its rows, in their order: the seven terms of
// the drift test above, then the two generalized Born terms.
TEST(ConsistencyCheck, ErrorTableTitleNamesEveryColumn) {
    const std::string dir = testsupport::make_temp_dir();
    // The title is checked both with and without generalized Born, since only the latter adds the
    // Egb and Esasa columns.
    for (int gbsa : {0, 1}) {
        state s{};
        s.new_run = 1;
        s.use_gbsa = gbsa;
        const std::string path = dir + "/errors_E.dat";
        print_err_init(path.c_str(), &s);
        // The stream is closed before reading so that the title is flushed to the file.
        fclose(s.file_errors_E);
        std::istringstream title(testsupport::read_file(path));
        std::vector<std::string> names;
        for (std::string w; title >> w;)
            names.push_back(w);
        std::vector<std::string> expected = {"MCstep", "Ebnd", "Eang",  "Edih",
                                             "Ecoul",  "Evdw", "E_rst", "E_ksum"};
        if (gbsa) expected.insert(expected.end(), {"Egb", "Esasa"});
        EXPECT_EQ(expected, names) << "use_gbsa " << gbsa;
        remove(path.c_str());
    }
    rmdir(dir.c_str());
}

} // namespace
