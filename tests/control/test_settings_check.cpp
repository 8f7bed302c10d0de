// The start-up checks of the control-file values: a switch outside its listed values, a count or
// step the program cannot run, or settings that only work together, end the run with status 1
// and a message naming the setting on standard error and in the log, before any output file is
// written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/input.h"
#include "control/log.h"
#include "control/settings_check.h"
#include "test_support.h"

namespace {

using testsupport::contains;
using testsupport::control_file;
using testsupport::occurrences;
using testsupport::read_file;
using lines = testsupport::Settings;

// The peptide of the failure tests in Monte Carlo, with the given lines after the defaults.
lines peptide(const lines &extra) {
    lines l = {{"mode", "MC simulation"},
               {"input type [PDB,zmx]", "seq"},
               {"input file", "pep.seq"},
               {"max_steps", "20"},
               {"use_SSE (0 = slow double prec.)", "0"},
               {"use_cutoff", "0"},
               {"freq_E_out", "10"},
               {"freq_dE_out", "10"},
               {"freq_check", "10"},
               {"print_speed", "0"}};
    l.insert(l.end(), extra.begin(), extra.end());
    return l;
}

const std::set<std::string> INPUTS = {"oplsaa_forcefield.dat", "zelko_protein_database.dat",
                                      "pep.seq", "zelko_input.txt"};

struct outcome : testsupport::Outcome {
    std::string dir;
};

// Runs the program on a control file text; a run that would not end is stopped after a minute.
outcome run(const std::string &control_text, bool control_is_directory = false,
            const std::string &structure = "ACE ALA GLY SER LYS AME\n",
            const std::string &structure_name = "pep.seq") {
    const std::string dir = testsupport::make_run_dir(control_text, structure, structure_name);
    if (control_is_directory) {
        std::filesystem::remove(dir + "/zelko_input.txt");
        std::filesystem::create_directory(dir + "/zelko_input.txt");
    }
    return {testsupport::run_zelko(dir, "new", 60), dir};
}

// Files the run made besides its inputs, the log, its lock and the captured streams.
std::vector<std::string> outputs(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (!INPUTS.count(n) && n != "water.pdb" && n != "log.txt" && n != "zelko.lock" &&
            n != "stdout.txt" && n != "stderr.txt")
            out.push_back(n);
    }
    return out;
}

lines with_seed(const lines &l, const char *seed) {
    return testsupport::with(l, "random number seed (must be < 0)", seed);
}

// The lines of a, then those of b.
lines joined(lines a, const lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A refused run: status 1, the message on standard error and in the log, and no output file.
void expect_refused(const outcome &r, const char *message) {
    EXPECT_EQ(1, r.status) << r.err << r.log;
    EXPECT_TRUE(contains(r.err, message)) << "stderr: " << r.err;
    EXPECT_TRUE(contains(r.log, message)) << "log: " << r.log;
    EXPECT_EQ(std::vector<std::string>{}, outputs(r.dir));
    std::filesystem::remove_all(r.dir);
}

// Dynamics of a periodic box of 216 TIP3P waters (edges 18.644 A), with the given lines after
// its own.
outcome run_water_box(const lines &extra) {
    const std::string box =
        read_file(std::string(ZELKO_SOURCE_DIR) + "/tests/model/fixtures/water216.pdb");
    const lines water = {{"mode", "MD simulation"},   {"input type [PDB,zmx]", "PDB"},
                         {"input file", "water.pdb"}, {"use_pbc", "1"},
                         {"use_cutoff", "1"},         {"cutoff [A]", "6"},
                         {"max_steps", "20"}};
    return run(control_file(joined(water, extra)), false, box, "water.pdb");
}

TEST(SettingsCheck, RefusedSettingsEndTheRunBeforeAnyOutput) {
    struct Case {
        const char *what;
        lines extra;
        const char *message;
    };
    const lines md = {{"mode", "MD simulation"}, {"thermostat", "1"}};
    const lines ae = {{"mode", "MD simulation"}, {"thermostat", "1"}, {"Auto-equilibrate", "1"}};
    const lines scan = {
        {"mode", "transrot scan"}, {"use_SSE (0 = slow double prec.)", "1"}, {"use_gbsa", "1"}};
    const lines membrane = {{"use_gbsa", "1"}, {"use_gb_membrane", "1"}};
    auto with = [](lines a, const lines &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        // Switches outside their listed values.
        {"cut-off switch -1",
         {{"use_cutoff", "-1"}},
         "\"use_cutoff\" in zelko_input.txt must be 0 or 1, not -1"},
        {"cut-off switch 2",
         {{"use_cutoff", "2"}},
         "\"use_cutoff\" in zelko_input.txt must be 0 or 1, not 2"},
        {"periodic switch 2 with constant pressure",
         {{"use_pbc", "2"}, {"use_NPT", "1"}},
         "\"use_pbc\" in zelko_input.txt must be 0 or 1, not 2"},
        {"packed switch 2",
         {{"use_SSE (0 = slow double prec.)", "2"}},
         "\"use_SSE (0 = slow double prec.)\" in zelko_input.txt must be 0 or 1, not 2"},
        {"thermostat 7 in Monte Carlo",
         {{"thermostat", "7"}},
         "\"thermostat\" in zelko_input.txt must be 0, 1, 2, 3 or 4, not 7"},
        {"box scaling 3",
         {{"isotropic pressure moves", "3"}},
         "\"isotropic pressure moves\" in zelko_input.txt must be 0, 1 or 2, not 3"},
        {"alignment 4",
         {{"align principal axis (-1 = flip pi)", "4"}},
         "must be -3, -2, -1, 0, 1, 2 or 3, not 4"},
        {"debug level -1", {{"print_debug", "-1"}}, "\"print_debug\" in zelko_input.txt must be"},
        {"generalized Born mode 0",
         {{"gb_mode", "0"}},
         "\"gb_mode\" in zelko_input.txt must be 1 or 2"},
        {"Born-radius profile 3 without membrane",
         {{"born_mode [1=exp 2=gauss]", "3"}},
         "\"born_mode [1=exp 2=gauss]\" in zelko_input.txt must be 1 or 2, not 3"},
        {"barostat 3",
         {{"barostat", "3"}},
         "\"barostat\" in zelko_input.txt must be 0, 1 or 2, not 3"},
        // Settings that only work together, and ranges.
        {"membrane without generalized Born",
         {{"use_gb_membrane", "1"}},
         "\"use_gb_membrane\" 1 needs \"use_gbsa\" 1"},
        {"negative probe radius",
         {{"use_gbsa", "1"}, {"r_probe [A]", "-1.4"}},
         "\"r_probe [A]\" must not be negative, not -1.4"},
        {"absurd thread count",
         {{"openMP numthreads", "2147483647"}},
         "openMP numthreads is 2147483647; at most 1024 threads are supported"},
        {"thread count one beyond the limit",
         {{"openMP numthreads", "1025"}},
         "at most 1024 threads are supported"},
        // Dynamics.
        {"time step of 1e6 fs", with(md, {{"MD timestep [fs]", "1e6"}}),
         "\"MD timestep [fs]\" is 1e+06 fs; at most 20 fs is accepted"},
        {"negative collision interval", with(md, {{"Collision frequency [steps]", "-10"}}),
         "thermostat 1 needs a positive \"Collision frequency\""},
        {"collision ratio without end", with(md, {{"Collision ratio [of all atoms]", "1e300"}}),
         "\"Collision ratio [of all atoms]\" 1e+300 gives 6.2e+301 collisions per application to "
         "the 62 particles of thermostat 1, more than the 64-bit count of draws can reach: the "
         "thermostat would draw without end"},
        {"Berendsen coupling time 0",
         {{"mode", "MD simulation"}, {"thermostat", "2"}, {"Berendsen coupling rate [ps-1]", "0"}},
         "the Berendsen thermostat needs a positive coupling time tau_T in ps"},
        {"auto-equilibration step 0", with(ae, {{"dt [fs]", "0"}}),
         "\"dt [fs]\" must be positive and at most 20 fs, not 0"},
        {"negative auto-equilibration step", with(ae, {{"dt [fs]", "-0.1"}}),
         "\"dt [fs]\" must be positive and at most 20 fs, not -0.1"},
        {"huge auto-equilibration step", with(ae, {{"dt [fs]", "1e6"}}),
         "\"dt [fs]\" must be positive and at most 20 fs, not 1e+06"},
        {"force limit 0", with(ae, {{"Fmax", "0"}}), "\"Fmax\" must be positive, not 0"},
        {"negative force limit", with(ae, {{"Fmax", "-200"}}),
         "\"Fmax\" must be positive, not -200"},
        {"negative reset time", with(ae, {{"reset time [steps]", "-1"}}),
         "\"reset time [steps]\" must lie between 0 and 2147483647, not -1"},
        {"auto-equilibration collisions every 0.5 steps",
         with(ae, {{"AE Collision frequency [steps]", "0.5"}}),
         "\"AE Collision frequency [steps]\" must lie between 1 and 2147483647"},
        {"auto-equilibration collision ratio beyond the count of draws",
         with(ae, {{"AE Collision ratio [of all atoms]", "1e300"}}),
         "\"AE Collision ratio [of all atoms]\" 1e+300 gives 6.2e+301 collisions per application "
         "to the 62 particles of thermostat 1, more than the 64-bit count of draws can reach"},
        // Minimisation.
        {"unknown minimizer",
         {{"mode", "minimize"}, {"minimize_mode", "conjugate_gradients"}},
         "unknown minimizer conjugate_gradients"},
        {"negative force limit of the minimizer",
         {{"mode", "minimize"}, {"minimize_fmax [kcal/mol/A]", "-1"}},
         "\"minimize_fmax\" must be 0 (no force criterion) or positive, not -1"},
        // Scans whose loops would not end.
        {"depth step below the rounding", with(scan, {{"dz [A]", "1e-20"}}),
         "\"dz [A]\" = 1e-20 is below the rounding of the depth values from -60 to 60"},
        {"depth step below the rounding at a far depth",
         with(scan, {{"zmin (transrot scan) [A]", "1e17"}, {"zmax [A]", "1e17"}, {"dz [A]", "1"}}),
         "\"dz [A]\" = 1 is below the rounding of the depth values"},
        {"tilt step below the rounding", with(scan, {{"dtheta (tilt) [deg]", "1e-300"}}),
         "\"dtheta (tilt) [deg]\" = 1e-300 is below the rounding of the tilt values"},
        {"twist step below the rounding", with(scan, {{"dphi (twist) [deg]", "1e-16"}}),
         "\"dphi (twist) [deg]\" = 1e-16 is below the rounding of the twist values"},
        {"grid beyond the limit", with(scan, {{"dz [A]", "1e-5"}}),
         "holds 3.12e+08 orientations, more than the 1e+08 a scan may visit"},
        {"zero depth step", with(scan, {{"dz [A]", "0"}}), "needs positive dz"},
        {"scan of a structure named in three characters", with(scan, {{"input file", "p.s"}}),
         "needs a structure file name of at least four characters, not 'p.s'"},
        {"scan without packed generalized Born",
         with(scan, {{"use_SSE (0 = slow double prec.)", "0"}}),
         "needs the packed generalized Born energies"},
        // Membrane profiles that cannot reach the water's value far from the membrane.
        {"exponential Born profile with the default steepness",
         with(membrane, {{"born_mode [1=exp 2=gauss]", "1"}}),
         "\"gamma_born\" = -3 does not fit \"born_mode [1=exp 2=gauss]\" 1: that mode needs a "
         "positive \"gamma_born\""},
        {"exponential Born profile, second type set",
         with(membrane, {{"born_mode [1=exp 2=gauss]", "1"}, {"gamma_born", "3"}}),
         "\"gamma_born2\" = -3 does not fit \"born_mode [1=exp 2=gauss]\" 1"},
        {"Gaussian Born profile with a positive steepness", with(membrane, {{"gamma_born", "3"}}),
         "\"gamma_born\" = 3 does not fit \"born_mode [1=exp 2=gauss]\" 2: that mode needs a "
         "negative \"gamma_born\""},
        {"sigmoid volume profile with a positive steepness",
         with(membrane, {{"v(z)_mode [1=linear 2=gauss 3=exp]", "3"}, {"gamma_v(z)", "1"}}),
         "\"gamma_v(z)\" = 1 does not fit \"v(z)_mode [1=linear 2=gauss 3=exp]\" 3"},
        {"flat insertion profile", with(membrane, {{"gamma_sasa", "0"}}),
         "\"gamma_sasa\" = 0 does not fit \"sasa_mode [0,1=v(z) 2=gauss 3=exp]\" 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(run(control_file(peptide(c.extra))), c.message);
    }
}

// Dynamics settings that only the loaded system rules out are refused before any output too.
TEST(SettingsCheck, DynamicsOfTheLoadedWaterBoxRefusedBeforeAnyOutput) {
    const struct {
        const char *what;
        lines extra;
        const char *message;
    } cases[] = {
        {"generalized Born with water",
         {{"use_gbsa", "1"}},
         "molecular dynamics with generalized Born (use_gbsa = 1) and TIP3P water is not "
         "available"},
        {"barostat without volume moves",
         {{"use_NPT", "1"}, {"freq_vol_move", "0"}},
         "the Monte Carlo barostat needs a non-zero \"freq_vol_move\""},
        // The scaling feeds the box's free translation: its drift heats while the printed
        // temperature stays at the target.
        {"Berendsen in a periodic box without centre-of-mass removal",
         {{"thermostat", "2"}, {"freq_remove_com_motion [steps]", "0"}},
         "the Berendsen thermostat (\"thermostat\" 2) needs the removal of the centre-of-mass "
         "motion: \"freq_remove_com_motion [steps]\" is 0. The scaling would pump the kinetic "
         "energy into the translation of the whole system"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(run_water_box(c.extra), c.message);
    }
}

// Values that the run cannot use as written are refused, naming the setting and the value: a
// positive seed, counts of steps below 0, and the Berendsen thermostat in open space without
// the removal of the centre-of-mass motion.
TEST(SettingsCheck, ValuesRefusedWithTheirSettingAndValue) {
    const lines md = {{"mode", "MD simulation"}, {"thermostat", "1"}};
    const lines berendsen = {{"mode", "MD simulation"}, {"thermostat", "2"}};
    const struct {
        const char *what;
        lines extra;
        const char *message;
    } cases[] = {
        {"positive seed",
         {{"random number seed (must be < 0)", "4711"}},
         "\"random number seed (must be < 0)\" in zelko_input.txt must be negative, not 4711"},
        {"negative volume-move interval in dynamics", joined(md, {{"freq_vol_move", "-5"}}),
         "\"freq_vol_move\" in zelko_input.txt is a number of steps and must not be negative, not "
         "-5"},
        {"Berendsen in open space without centre-of-mass removal", berendsen,
         "\"freq_remove_com_motion [steps]\" is 0. The scaling would pump the kinetic energy into "
         "the translation and rotation of the whole system"},
        {"Berendsen in open space with a negative removal interval",
         joined(berendsen, {{"freq_remove_com_motion [steps]", "-5"}}),
         "the Berendsen thermostat (\"thermostat\" 2) needs the removal of the centre-of-mass "
         "motion: \"freq_remove_com_motion [steps]\" is -5"},
        // A sequence has no box: asking for one does not make the space periodic.
        {"Berendsen with a sequence in a box it does not get",
         joined(berendsen, {{"use_pbc", "1"}, {"use_cutoff", "1"}}),
         "\"freq_remove_com_motion [steps]\" is 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(run(control_file(peptide(c.extra))), c.message);
    }
}

// Values with a meaning of their own run: "barostat" 2 (a Berendsen barostat only by name) where
// no constant pressure is asked for, collision ratios above 1 (the collisions are drawn with
// replacement) and up to their 64-bit count of draws, or below 0 (no collision), and the
// Berendsen thermostat that removes the centre-of-mass motion.
TEST(SettingsCheck, ValuesWithAMeaningRun) {
    const lines md = {{"mode", "MD simulation"}, {"thermostat", "1"}};
    const struct {
        const char *what;
        lines extra;
        const char *log_part;
    } cases[] = {
        {"barostat 2 in Monte Carlo",
         {{"barostat", "2"}},
         "\n  barostat                              2\n"},
        {"barostat 2 in dynamics at constant volume", joined(md, {{"barostat", "2"}}),
         "Berendsen barostat:   P = 1.000 bar, t = 1.000 1/bar\n"},
        {"Andersen collisions 1.5 per atom",
         joined(md, {{"Collision ratio [of all atoms]", "1.5"}}), "Andersen thermostat"},
        // The 62 atoms of the peptide are the thermostat's particles.
        {"Andersen collisions 1000 per atom",
         joined(md, {{"Collision ratio [of all atoms]", "1000"}}), "c = 62000.0 collisions"},
        {"Andersen collisions 2500.5 per atom",
         joined(md, {{"Collision ratio [of all atoms]", "2500.5"}}), "c = 155031.0 collisions"},
        {"Andersen collisions -0.5 per atom",
         joined(md, {{"Collision ratio [of all atoms]", "-0.5"}}), "c = -31.0 collisions"},
        {"Lowe-Andersen collisions 2.5 per atom",
         {{"mode", "MD simulation"},
          {"thermostat", "3"},
          {"Collision ratio [of all atoms]", "2.5"}},
         "Initialize MD"},
        {"Lowe-Andersen collisions -0.5 per atom",
         {{"mode", "MD simulation"},
          {"thermostat", "3"},
          {"Collision ratio [of all atoms]", "-0.5"}},
         "Initialize MD"},
        {"auto-equilibration collisions 2.5 per atom",
         joined(md, {{"Auto-equilibrate", "1"}, {"AE Collision ratio [of all atoms]", "2.5"}}),
         "Initialize MD"},
        // Fmax 1 opens a window at the first step, with the raised count of collisions.
        {"auto-equilibration collisions 1001 per atom",
         joined(md, {{"Auto-equilibrate", "1"},
                     {"Fmax", "1"},
                     {"AE Collision ratio [of all atoms]", "1001"}}),
         "coupling = 100100 [% of atoms]"},
        {"auto-equilibration collisions -0.5 per atom",
         joined(md, {{"Auto-equilibrate", "1"},
                     {"Fmax", "1"},
                     {"AE Collision ratio [of all atoms]", "-0.5"}}),
         "coupling = -50 [% of atoms]"},
        // Windows as long as the collision interval hold a collision; without collisions only
        // the empty window is refused.
        {"auto-equilibration window of one step with a collision at every step",
         joined(md, {{"Auto-equilibrate", "1"},
                     {"reset time [steps]", "1"},
                     {"AE Collision frequency [steps]", "1"}}),
         "Initialize MD"},
        {"auto-equilibration window of one step without a thermostat",
         {{"mode", "MD simulation"},
          {"thermostat", "0"},
          {"Auto-equilibrate", "1"},
          {"reset time [steps]", "1"}},
         "Initialize MD"},
        {"Berendsen removing the centre-of-mass motion",
         {{"mode", "MD simulation"}, {"thermostat", "2"}, {"freq_remove_com_motion [steps]", "1"}},
         "Berendsen thermostat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const outcome r = run(control_file(peptide(c.extra)));
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(contains(r.log, c.log_part)) << "log: " << r.log;
        EXPECT_TRUE(std::filesystem::exists(r.dir + "/E.dat"));
        std::filesystem::remove_all(r.dir);
    }
}

// Two runs that end with status 0 and write the same files with the same contents, but for the
// log, the run summary (its times), the captured streams and the files `skipped`.
void expect_same_outputs(const outcome &a, const outcome &b,
                         const std::set<std::string> &skipped = {}) {
    EXPECT_EQ(0, a.status) << a.err;
    EXPECT_EQ(0, b.status) << b.err;
    std::set<std::string> a_files, b_files;
    for (const auto &e : std::filesystem::directory_iterator(a.dir))
        a_files.insert(e.path().filename());
    for (const auto &e : std::filesystem::directory_iterator(b.dir))
        b_files.insert(e.path().filename());
    EXPECT_EQ(a_files, b_files);
    for (const std::string &f : a_files) {
        if (f == "log.txt" || f == "output.dat" || f == "stdout.txt" || f == "zelko_input.txt" ||
            skipped.count(f))
            continue;
        EXPECT_TRUE(read_file(a.dir + "/" + f) == read_file(b.dir + "/" + f)) << f;
    }
}

// Auto-equilibration windows run whatever their length: one of 0 steps raises and restores the
// coupling in the call that opens it, both lines at the same step; a window shorter than its
// collision interval (with a thermostat that collides) runs with one warning, on standard error
// and in the log, that it can close before its first collision. "Fmax" 1 caps a force of the
// first step (logged as step 1).
TEST(SettingsCheck, AutoEquilibrationWindowsRunWithAWarningWhenShorterThanTheirCollisions) {
    const std::string warning = "warning: the auto-equilibration \"reset time [steps]\" ";
    const struct {
        const char *what;
        lines extra;
        int warnings;
        std::vector<std::string> expected; // in the log
    } cases[] = {
        {"window of 0 steps",
         {{"thermostat", "1"}, {"reset time [steps]", "0"}},
         1,
         {"==> Increasing coupling at step =       1: dt = 0.10 [fs], collision frequency =   20 "
          "[steps], coupling =  25 [% of atoms]\n==> Resetting coupling at step  =       1: dt = "
          "2.00 [fs], collision frequency =  500 [steps], coupling =   5 [% of atoms]\n",
          warning + "0 is shorter than \"AE Collision frequency [steps]\" 20: a window of "
                    "stronger coupling can close before its first collision\n"}},
        {"window of 1 step, collisions every 20",
         {{"thermostat", "1"}, {"reset time [steps]", "1"}},
         1,
         {warning + "1 is shorter than \"AE Collision frequency [steps]\" 20"}},
        {"window of 9 steps, Lowe-Andersen collisions every 10",
         {{"thermostat", "3"},
          {"reset time [steps]", "9"},
          {"AE Collision frequency [steps]", "10.7"}},
         1,
         {warning + "9 is shorter than \"AE Collision frequency [steps]\" 10"}},
        {"window as long as its collision interval",
         {{"thermostat", "4"}, {"reset time [steps]", "20"}},
         0,
         {"==> Increasing coupling at step =       1"}},
        {"window of 0 steps without collisions",
         {{"thermostat", "0"}, {"reset time [steps]", "0"}},
         0,
         {"==> Increasing coupling at step =       1",
          "==> Resetting coupling at step  =       1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const lines ae = {{"mode", "MD simulation"},
                          {"Auto-equilibrate", "1"},
                          {"Fmax", "1"},
                          {"MD timestep [fs]", "2"}};
        const outcome r = run(control_file(peptide(joined(ae, c.extra))));
        EXPECT_EQ(0, r.status) << r.err;
        for (const std::string &text : c.expected)
            EXPECT_TRUE(contains(r.log, text)) << text << "\nlog: " << r.log;
        EXPECT_EQ(c.warnings, occurrences(r.log, warning)) << r.log;
        EXPECT_EQ(c.warnings, occurrences(r.err, warning)) << r.err;
        std::filesystem::remove_all(r.dir);
    }
}

// "use_twinrange" and "cutoff_shortrange" are read only by the modes that build the neighbour
// lists of dynamics (MD, REMD, minimisation), and checked only there: a Monte Carlo run with
// values they refuse runs as without them, to the same bytes of E.dat.
TEST(SettingsCheck, TwinRangeSettingsAreCheckedOnlyWhereTheListsAreBuilt) {
    const lines mc = {{"use_cutoff", "1"}, {"cutoff [A]", "8"}};
    const outcome plain = run(control_file(peptide(mc)));
    ASSERT_EQ(0, plain.status) << plain.err;
    const std::string E = read_file(plain.dir + "/E.dat");
    ASSERT_FALSE(E.empty());
    std::filesystem::remove_all(plain.dir);
    const struct {
        const char *what;
        lines extra;
    } ignored[] = {
        {"short-range radius beyond the list radius",
         {{"use_twinrange", "1"}, {"cutoff_shortrange", "100"}}},
        {"negative short-range radius", {{"use_twinrange", "1"}, {"cutoff_shortrange", "-1"}}},
        {"switch 2", {{"use_twinrange", "2"}}},
        {"switch -1", {{"use_twinrange", "-1"}}},
    };
    for (const auto &c : ignored) {
        SCOPED_TRACE(c.what);
        const outcome r = run(control_file(peptide(joined(mc, c.extra))));
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(E, read_file(r.dir + "/E.dat"));
        std::filesystem::remove_all(r.dir);
    }
    const struct {
        const char *what;
        lines extra;
        const char *message;
    } refused[] = {
        {"dynamics, short-range radius beyond the list radius",
         {{"mode", "MD simulation"}, {"use_twinrange", "1"}, {"cutoff_shortrange", "100"}},
         "error: use_twinrange = 1 needs 0 <= cutoff_shortrange <= cutoff + cutoff_skin_depth\n"},
        {"minimisation, switch 2",
         {{"mode", "minimize"}, {"use_twinrange", "2"}},
         "\"use_twinrange\" in zelko_input.txt must be 0 or 1, not 2"},
        {"minimisation, generalized Born",
         {{"mode", "minimize"}, {"use_twinrange", "1"}, {"use_gbsa", "1"}},
         "error: use_twinrange = 1 with use_gbsa = 1 is not available"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        expect_refused(run(control_file(peptide(joined(mc, c.extra)))), c.message);
    }
}

// Every action of the output schedule runs when its interval is positive: a negative interval
// switches it off exactly as 0 does: the same files, written with the same contents. The other
// counts but "max_steps" ("freq_vol_move") stay refused above.
TEST(SettingsCheck, NegativeOutputIntervalsSwitchOffAsZeroDoes) {
    const char *intervals[] = {"freq_E_out",     "freq_dE_out",           "freq_check",
                               "freq_pdb_out",   "freq_xyz_out",          "freq_zmat_out",
                               "freq_state_out", "freq_state_restart_out"};
    // Each interval in turn negative (a truncated -3.7 among them), the others at 10.
    for (const char *off : intervals) {
        SCOPED_TRACE(off);
        lines on = peptide({});
        for (const char *k : intervals)
            on = testsupport::with(on, k, "10");
        const outcome zero = run(control_file(testsupport::with(on, off, "0")));
        const outcome negative = run(control_file(testsupport::with(on, off, "-3.7")));
        expect_same_outputs(zero, negative);
        std::filesystem::remove_all(zero.dir);
        std::filesystem::remove_all(negative.dir);
    }
}

// A negative "max_steps" runs no step, as 0 does, in every mode that steps: the start-up
// outputs and the run summary, the same files with the same contents.
TEST(SettingsCheck, NegativeMaxStepsRunsNoStepAsZeroDoes) {
    const struct {
        const char *mode, *file, *summary; // the file of the run summary and a text of it
    } cases[] = {{"MC simulation", "output.dat", "All MC moves:           none"},
                 {"MD simulation", "output.dat", "MD steps / s"},
                 {"minimize", "log.txt", "minimizer: stopped after 0 iterations"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const lines on = peptide({{"mode", c.mode}, {"thermostat", "1"}});
        const outcome zero = run(control_file(testsupport::with(on, "max_steps", "0")));
        const outcome negative = run(control_file(testsupport::with(on, "max_steps", "-5")));
        expect_same_outputs(zero, negative);
        EXPECT_TRUE(contains(read_file(negative.dir + "/" + c.file), c.summary));
        EXPECT_FALSE(contains(negative.err, "max_steps")) << negative.err;
        std::filesystem::remove_all(zero.dir);
        std::filesystem::remove_all(negative.dir);
    }
}

// Seed 0 sets the generator up as -1 does: a Monte Carlo run with it draws the same moves and
// writes the same files as one with -1, and another than one with -2.
TEST(SettingsCheck, SeedZeroGivesTheStreamOfMinusOne) {
    const lines mc = peptide({});
    const outcome zero = run(control_file(with_seed(mc, "0")));
    const outcome minus_one = run(control_file(with_seed(mc, "-1")));
    const outcome minus_two = run(control_file(with_seed(mc, "-2")));
    // The state file keeps the settings, the seed among them: its 4 bytes alone differ.
    expect_same_outputs(zero, minus_one, {"system"});
    const std::string a = read_file(zero.dir + "/system"), b = read_file(minus_one.dir + "/system");
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); i++)
        differ += a[i] != b[i];
    EXPECT_EQ(4u, differ);
    EXPECT_EQ(0, minus_two.status) << minus_two.err;
    EXPECT_FALSE(read_file(zero.dir + "/E.dat") == read_file(minus_two.dir + "/E.dat"));
    for (const outcome *r : {&zero, &minus_one, &minus_two})
        std::filesystem::remove_all(r->dir);
}

// Refusals of the periodic box name the settings and their values: the box that the cut-off
// needs, the switch that periodic boundaries need, and the barostat that would hold no pressure.
TEST(SettingsCheck, PeriodicBoxRefusalsNameSettingsAndValues) {
    const struct {
        const char *what;
        lines extra;
        const char *message;
    } cases[] = {
        {"cut-off plus skin beyond half the box",
         {{"cutoff [A]", "8"}},
         "\"cutoff [A]\" 8 plus \"cutoff_skin_depth [A]\" 2 is 10 A, more than half the shortest "
         "edge of the box 18.644 x 18.644 x 18.644 A (9.322 A); the box needs edges of at least "
         "20 A, or the cut-off plus skin must stay within 9.322 A"},
        {"skin beyond half the box",
         {{"cutoff_skin_depth [A]", "4"}},
         "\"cutoff [A]\" 6 plus \"cutoff_skin_depth [A]\" 4 is 10 A"},
        {"periodic boundaries without a cut-off",
         {{"use_cutoff", "0"}},
         "\"use_pbc\" is 1 and \"use_cutoff\" is 0; periodic boundaries need \"use_cutoff\" 1"},
        {"constant pressure without periodic boundaries",
         {{"use_pbc", "0"}, {"use_NPT", "1"}},
         "\"use_NPT\" is 1 and \"use_pbc\" is 0"},
        {"tail correction without periodic boundaries",
         {{"use_pbc", "0"}, {"LJ cutoff correction", "1"}},
         "\"LJ cutoff correction\" is 1 and \"use_pbc\" is 0"},
        {"feather as deep as the cut-off",
         {{"cutoff_feather_depth [A]", "6"}},
         "\"cutoff_feather_depth [A]\" is 6 and \"cutoff [A]\" 6"},
        {"negative skin",
         {{"cutoff_skin_depth [A]", "-1"}},
         "\"cutoff_skin_depth [A]\" is -1"},
        {"Berendsen barostat at constant pressure",
         {{"use_NPT", "1"}, {"barostat", "2"}},
         "\"barostat\" 2 (Berendsen) couples no pressure in molecular dynamics: with \"use_NPT\" 1 "
         "the run would keep its volume at a pressure of 1 atm that nothing holds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(run_water_box(c.extra), c.message);
    }
}

// A control file that is no readable text file of lines is named as such, not taken as a file
// without settings ("unknown input file format ''").
TEST(SettingsCheck, UnreadableControlFileNamesTheCause) {
    const outcome dir = run("", true);
    EXPECT_EQ(1, dir.status);
    EXPECT_TRUE(contains(dir.err, "error: zelko_input.txt is a directory, not a control file"))
        << dir.err;
    EXPECT_TRUE(contains(dir.log, "zelko_input.txt is a directory")) << dir.log;
    std::filesystem::remove_all(dir.dir);

    std::string text = control_file(peptide({}));
    for (char &c : text)
        if (c == '\n') c = '\r';
    const outcome cr = run(text);
    EXPECT_EQ(1, cr.status);
    EXPECT_TRUE(contains(cr.err, "line 1 of zelko_input.txt holds a carriage return (CR) inside "
                                 "it: the file has CR line ends"))
        << cr.err;
    EXPECT_EQ(std::vector<std::string>{}, outputs(cr.dir));
    std::filesystem::remove_all(cr.dir);

    // CR LF line ends are read as they always were.
    std::string crlf;
    for (char c : control_file(peptide({{"max_steps", "0"}}))) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const outcome ok = run(crlf);
    EXPECT_EQ(0, ok.status) << ok.err;
    std::filesystem::remove_all(ok.dir);
}

// Every switch takes each of its listed values and refuses the whole numbers next to them where
// it is read: the switches that build the system in every program (check_settings, all that the
// analysis program checks), those of the runs in every run mode, and "use_twinrange" in the modes
// that build the neighbour lists of dynamics. Each rule names an integer keyword of the control
// file.
TEST(SettingsCheckDeath, EverySwitchTakesItsListedValuesOnly) {
    auto fresh = [](const switch_rule &r, int32_t v, const char *mode) {
        auto s = std::make_unique<state>();
        set_input_defaults(s.get());
        s->use_gbsa = 1; // the membrane switch needs it
        snprintf(s->mode, sizeof s->mode, "%s", mode);
        s.get()->*r.field = v;
        return s;
    };
    auto run_checks = [](const state *s) {
        check_settings(s);
        check_mode_settings(s);
    };
    for (int i = 0; i < switch_rule_count(); i++) {
        const switch_rule &r = get_switch_rule(i);
        SCOPED_TRACE(r.label);
        int keyword = -1;
        for (int k = 0; k < input_keyword_count(); k++)
            if (compare_command(r.label, input_keyword(k).label)) keyword = k;
        ASSERT_GE(keyword, 0);
        EXPECT_STREQ("integer", input_keyword(keyword).kind);
        EXPECT_EQ(&r, find_switch_rule(input_keyword(keyword).label));
        const char *mode = r.use == switch_use::md_lists ? "minimize" : "MC simulation";
        for (int32_t v = r.lo; v <= r.hi; v++)
            run_checks(fresh(r, v, mode).get()); // returns
        for (int32_t v : {r.lo - 1, r.hi + 1}) {
            EXPECT_EXIT(
                {
                    logfile = nullptr;
                    run_checks(fresh(r, v, mode).get());
                },
                ::testing::ExitedWithCode(1), "must be .*, not " + std::to_string(v))
                << v;
            // Where the switch is not read, it is not checked.
            if (r.use != switch_use::system) check_settings(fresh(r, v, mode).get());
            if (r.use == switch_use::md_lists) run_checks(fresh(r, v, "MC simulation").get());
        }
    }
    // A label that is no switch has no rule.
    EXPECT_EQ(nullptr, find_switch_rule("T [K]"));
}

// The scan's loops, counted by running them: the documented default grid has 61 depths, tilts
// 0 and 90.4 and thirteen twists 0..360 degrees.
TEST(SettingsCheck, ScanLoopCountsAreThoseOfTheLoops) {
    const double deg = 0.017453292519943295;
    auto counted = [](double first, double last, double step, bool strict) {
        double n = 0;
        for (double v = first; strict ? v < last : v <= last; v += step)
            n++;
        return n;
    };
    EXPECT_EQ(61.0, scan_loop_count(-60, 60, 2));
    EXPECT_EQ(61.0, counted(-60, 60, 2, false));
    EXPECT_EQ(2.0, scan_loop_count(0, 3.142592653589793, 90.4 * deg));
    EXPECT_EQ(2.0, counted(0, 3.142592653589793, 90.4 * deg, true));
    EXPECT_EQ(13.0, scan_loop_count(0, 6.284185307179587, 30 * deg));
    EXPECT_EQ(13.0, counted(0, 6.284185307179587, 30 * deg, true));
    EXPECT_EQ(31.0, scan_loop_count(-30, 30, 2));
    EXPECT_EQ(1.0, scan_loop_count(5, 5, 1));
    EXPECT_EQ(0.0, scan_loop_count(5, 4, 1));
    EXPECT_EQ(-1.0, scan_loop_count(-60, 60, 0));
    EXPECT_EQ(-1.0, scan_loop_count(-60, 60, -2));
    EXPECT_EQ(-1.0, scan_loop_count(-60, 60, 1e-20));
    // 1e17 + 1 == 1e17 in double precision: the loop would stand still there.
    EXPECT_EQ(1e17 + 1, 1e17);
    EXPECT_EQ(-1.0, scan_loop_count(1e17, 1e17, 1));
    EXPECT_EQ(-1.0, scan_loop_count(-1e17, 0, 1));
}

// What docs/settings.md says of the Monte Carlo generalized Born energies: with the default
// "gb_cutoff" the running Egb deviates from the full recompute of the consistency check; with a
// "gb_cutoff" that reaches the pair-list radius (cut-off 14 plus skin 2) every changed pair is
// recomputed and only the rounding of the packed sums remains.
TEST(SettingsDocumented, GbCutoffDecidesHowCloseMonteCarloEgbStaysToARecompute) {
    const std::string sequence =
        read_file(std::string(ZELKO_SOURCE_DIR) + "/examples/peptide_mc/sequence.txt");
    double largest[2] = {0, 0};
    const char *cutoffs[2] = {"8", "16"};
    for (int k = 0; k < 2; k++) {
        const outcome r = run(control_file(peptide({{"use_SSE (0 = slow double prec.)", "1"},
                                                    {"use_cutoff", "1"},
                                                    {"use_gbsa", "1"},
                                                    {"gb_mode", "1"}, // every deviation reported
                                                    {"gb_cutoff [A]", cutoffs[k]},
                                                    {"max_steps", "5000"},
                                                    {"freq_check", "500"},
                                                    {"freq_dE_out", "0"}})),
                              false, sequence);
        ASSERT_EQ(0, r.status) << r.err;
        // errors_E.dat: the step, then 15-character fields; Egb is the eighth.
        const auto rows = testsupport::lines_of(read_file(r.dir + "/errors_E.dat"));
        for (size_t i = 1; i < rows.size(); i++)
            if (rows[i].size() >= 11 + 8 * 15) {
                const std::string field = rows[i].substr(11 + 7 * 15, 15);
                if (field.find_first_not_of(' ') != std::string::npos)
                    largest[k] = std::max(largest[k], std::stod(field));
            }
        std::filesystem::remove_all(r.dir);
    }
    EXPECT_GT(largest[0], 1e-3);
    EXPECT_LT(largest[1], 1e-3);
}

} // namespace
