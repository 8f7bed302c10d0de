// Runs the program in small working directories and checks status and log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::contains;
using testsupport::control_file;
using testsupport::read_file;
using testsupport::write_file;

// Adds the working directory to the run's outcome, so a test can start the program again in the
// same place or read files the first run left there.
struct ProgramRun : testsupport::Outcome {
    std::string dir;
};

ProgramRun run_program(const std::string &control, const std::string &args = "new",
                       const std::vector<std::pair<std::string, std::string>> &files = {}) {
    const std::string dir = testsupport::make_temp_dir();
    // An empty control string writes no zelko_input.txt at all, which is how the "missing control
    // file" case gets its refusal.
    if (!control.empty()) write_file(dir + "/zelko_input.txt", control);
    for (const auto &[name, text] : files)
        write_file(dir + "/" + name, text);
    // Aggregate initialisation: the base Outcome comes from run_zelko, and dir is filled after it.
    return {testsupport::run_zelko(dir, args), dir};
}

TEST(Startup, EmptySystemRunsToTheEndAndEchoesTheControlFile) {
    // A control file that only sets the input type has no molecules, so the run does its start-up
    // and ends with status 0.
    ProgramRun r = run_program(control_file({{"input type [PDB,zmx]", "zmx"}}));
    ASSERT_EQ(0, r.status) << r.log;
    EXPECT_TRUE(contains(r.log, "\n-- init log -- ")) << r.log;
    EXPECT_TRUE(contains(r.log, "Zelko BETA Rev. 36 (2008/12/08 23:53:02)\n"));
    EXPECT_TRUE(contains(r.log, "Using 1 of ")) << r.log;
    // The echo of the control file is framed by two rules of 114 dashes.
    const std::string dashes(114, '-');
    size_t a = r.log.find(dashes + "\n");
    // The search starts at a + 1 so it cannot find the opening rule again. The closing rule is the
    // one followed by an empty line.
    size_t b = r.log.find(dashes + "\n\n", a + 1);
    ASSERT_NE(std::string::npos, a);
    ASSERT_NE(std::string::npos, b);
    // The offset 115 is 114 dashes plus their newline, so the echo starts on the line after the
    // opening rule. The length b - a - 115 stops just before the closing rule.
    std::string echo = r.log.substr(a + 115, b - a - 115);
    // Title, empty line and one line per keyword.
    EXPECT_EQ(91, std::count(echo.begin(), echo.end(), '\n')) << echo;
    EXPECT_TRUE(contains(echo, "input type                   [PDB,zmx]  zmx\n"));
    EXPECT_TRUE(contains(echo, "minimize_tol                 [kcal/mol] 1\n"));
    EXPECT_TRUE(contains(echo, "minimize_fmax              [kcal/mol/A] 0\n"));
    // Without periodic boundaries the cell grid is off in the echo.
    EXPECT_TRUE(contains(echo, "  use_grid                              0\n"));
}

TEST(Startup, SecondRunAppendsItsOwnHeader) {
    ProgramRun r = run_program(control_file({{"input type [PDB,zmx]", "zmx"}}));
    // The same directory is run a second time, so log.txt must now hold two headers. Finding one
    // after first + 1 shows that the new header was appended rather than written over the first.
    ASSERT_EQ(0, testsupport::run_in_dir(r.dir, ZELKO_OMP_PATH, "new"));
    std::string log = read_file(r.dir + "/log.txt");
    size_t first = log.find("\n-- init log -- ");
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, log.find("\n-- init log -- ", first + 1));
}

TEST(Startup, CommandLineChoosesRestartStructureOrNothing) {
    const std::string control = control_file({{"input type [PDB,zmx]", "zmx"}});
    // "new" never looks for a restart file.
    ProgramRun fresh = run_program(control, "new", {{"system_restart", "junk"}});
    EXPECT_EQ(0, fresh.status);
    EXPECT_FALSE(contains(fresh.log, "restarting"));
    // No argument and no restart file: the control file as it is.
    ProgramRun plain = run_program(control, "");
    EXPECT_EQ(0, plain.status);
    EXPECT_FALSE(contains(plain.log, "restarting"));
    // No argument with a restart file: the run continues from it (this one is no state file).
    ProgramRun restart = run_program(control, "", {{"system_restart", "junk"}});
    EXPECT_TRUE(contains(restart.log, "restarting\n")) << restart.log;
    // Status 1 comes from the junk content being refused once the restart path is taken, not from
    // the command line itself.
    EXPECT_EQ(1, restart.status);
    // Any other word names the structure file and keeps the input type.
    ProgramRun named = run_program(control, "other.pdb");
    EXPECT_EQ(0, named.status);
    EXPECT_TRUE(contains(named.log, "input file                              other.pdb\n"));
    EXPECT_TRUE(contains(named.log, "input type                   [PDB,zmx]  zmx\n"));
    // A name that does not fit the structure-name field is refused.
    ProgramRun too_long = run_program(control, std::string(300, 'a'));
    EXPECT_EQ(1, too_long.status);
    EXPECT_TRUE(contains(too_long.log, "structure file name longer than 299 characters"));
}

TEST(Startup, ThreadCountFromTheControlFile) {
    ProgramRun three =
        run_program(control_file({{"input type [PDB,zmx]", "zmx"}, {"openMP numthreads", "3"}}));
    EXPECT_EQ(0, three.status);
    // Only the start of the line is checked, because the number of available threads depends on
    // the machine.
    EXPECT_TRUE(contains(three.log, "Using 3 of ")) << three.log;
    ProgramRun all =
        run_program(control_file({{"input type [PDB,zmx]", "zmx"}, {"openMP numthreads", "0"}}));
    EXPECT_EQ(0, all.status);
    // 0 means every available thread: both numbers of the line are equal.
    size_t p = all.log.find("Using ");
    ASSERT_NE(std::string::npos, p);
    int used = 0, available = 0;
    // Requiring two conversions makes sure both numbers were read before they are compared.
    ASSERT_EQ(2, sscanf(all.log.c_str() + p, "Using %d of %d", &used, &available));
    EXPECT_EQ(used, available);
}

TEST(Startup, RefusedInputsEndWithStatusOneAndTheirMessage) {
    // One refused input: a name for failure messages, the control file text, and a fragment that
    // must appear in the log and on standard error.
    struct Case {
        std::string name;
        std::string control;
        std::string message;
    };
    const std::string zmx = "zmx";
    // Some expected messages lack a trailing newline or are cut short, so only their start is
    // matched. Two examples are the REMC case and the negative short radius, whose full text goes
    // on.
    const std::vector<Case> cases = {
        {"missing control file", "", "Could not open file: zelko_input.txt \n"},
        {"unknown label", control_file({{"input type [PDB,zmx]", zmx}, {"no such label", "1"}}),
         "Error: unknown input command: \nno such label"},
        {"unknown input type", control_file({{"input type [PDB,zmx]", "xyz"}}),
         "error: unknown input file format 'xyz'\n"},
        {"empty input type", control_file({}), "error: unknown input file format ''\n"},
        {"pbc without cut-off",
         control_file({{"input type [PDB,zmx]", zmx}, {"use_pbc", "1"}, {"use_cutoff", "0"}}),
         "error: use_pbc = 1 requires cutoff\n"},
        {"NPT without pbc", control_file({{"input type [PDB,zmx]", zmx}, {"use_NPT", "1"}}),
         "error: use_NPT  = 1 requires use_pbc = 1\n"},
        {"tail correction without pbc",
         control_file({{"input type [PDB,zmx]", zmx}, {"LJ cutoff correction", "1"}}),
         "error: LJ cutoff correction requires use_pbc = 1\n"},
        {"zero feather depth",
         control_file({{"input type [PDB,zmx]", zmx}, {"cutoff_feather_depth [A]", "0"}}),
         "error: use_feather = 1 requires 0 < cutoff_feather_depth < cutoff\n"},
        {"feather depth beyond the cut-off",
         control_file({{"input type [PDB,zmx]", zmx}, {"cutoff_feather_depth [A]", "14"}}),
         "error: use_feather = 1 requires 0 < cutoff_feather_depth < cutoff\n"},
        {"negative skin",
         control_file({{"input type [PDB,zmx]", zmx}, {"cutoff_skin_depth [A]", "-1"}}),
         "error: cutoff_skin_depth must not be negative\n"},
        {"twin-range short radius beyond cut-off plus skin in dynamics",
         control_file({{"input type [PDB,zmx]", zmx},
                       {"mode", "MD simulation"},
                       {"use_twinrange", "1"},
                       {"cutoff [A]", "10"},
                       {"cutoff_skin_depth [A]", "2"},
                       {"cutoff_shortrange", "12.5"}}),
         "error: use_twinrange = 1 needs 0 <= cutoff_shortrange <= cutoff + cutoff_skin_depth\n"},
        {"negative twin-range short radius in minimisation",
         control_file({{"input type [PDB,zmx]", zmx},
                       {"mode", "minimize"},
                       {"use_twinrange", "1"},
                       {"cutoff_shortrange", "-1"}}),
         "\"cutoff_shortrange\" is -1 A"},
        {"twin-range lists with generalized Born in dynamics",
         control_file({{"input type [PDB,zmx]", zmx},
                       {"mode", "MD simulation"},
                       {"use_gbsa", "1"},
                       {"use_twinrange", "1"}}),
         "error: use_twinrange = 1 with use_gbsa = 1 is not available"},
        {"negative thread count",
         control_file({{"input type [PDB,zmx]", zmx}, {"openMP numthreads", "-2"}}),
         "error: openMP numthreads must not be negative (-2)\n"},
        {"replica exchange without message passing",
         control_file({{"input type [PDB,zmx]", zmx}, {"mode", "REMC simulation"}}),
         "error: mode 'REMC simulation' needs"},
        {"a run mode on an empty system",
         control_file({{"input type [PDB,zmx]", zmx}, {"mode", "MC simulation"}}),
         "error: mode 'MC simulation' needs a molecular system"},
        {"a mode that names no run mode",
         control_file({{"input type [PDB,zmx]", zmx}, {"mode", "MC simulaton"}}),
         "error: unknown mode 'MC simulaton' in zelko_input.txt; the modes are \"transrot "
         "scan\", \"calc energy movie\", \"calc energy files\", \"MC simulation\""},
        {"a mode in other case",
         control_file({{"input type [PDB,zmx]", zmx}, {"mode", "mc simulation"}}),
         "error: unknown mode 'mc simulation'"},
        {"a value that is not a number",
         control_file({{"input type [PDB,zmx]", zmx}, {"max_steps", "abc"}}),
         "Error: the value of line 4 of zelko_input.txt is not a finite number within 64 bits"},
        {"zero temperature", control_file({{"input type [PDB,zmx]", zmx}, {"T [K]", "0"}}),
         "error: T [K] must be positive, not 0\n"},
        {"negative temperature", control_file({{"input type [PDB,zmx]", zmx}, {"T [K]", "-5"}}),
         "error: T [K] must be positive, not -5\n"},
        {"zero cut-off", control_file({{"input type [PDB,zmx]", zmx}, {"cutoff [A]", "0"}}),
         "error: cutoff [A] must be positive with use_cutoff = 1, not 0\n"},
        {"zero time step in dynamics",
         control_file(
             {{"input type [PDB,zmx]", zmx}, {"mode", "MD simulation"}, {"MD timestep [fs]", "0"}}),
         "error: MD timestep [fs] must be positive for mode 'MD simulation', not 0\n"},
        {"negative time step in dynamics",
         control_file({{"input type [PDB,zmx]", zmx},
                       {"mode", "MD simulation"},
                       {"MD timestep [fs]", "-2"}}),
         "error: MD timestep [fs] must be positive for mode 'MD simulation', not -2\n"},
    };
    // Each case gets its own directory and the default "new" argument, so no case can see
    // another's files or restart state.
    for (const Case &c : cases) {
        // Each case reruns the whole program start-up.
        ProgramRun r = run_program(c.control);
        EXPECT_EQ(1, r.status) << c.name << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, c.message)) << c.name << "\n" << r.log;
        // Every message that ends a run also reaches standard error.
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << "\n" << r.err;
    }
}

TEST(Startup, EmptyModeRunsTheStartUpAlone) {
    ProgramRun r = run_program(control_file({{"input type [PDB,zmx]", "zmx"}, {"mode", ""}}));
    EXPECT_EQ(0, r.status) << r.log;
    // An empty mode must finish with nothing written to standard error, not just a zero status.
    EXPECT_EQ("", r.err);
}

// "--help" prints the forms of the command line and touches nothing; another argument that
// starts with "-" is refused with the same text instead of being read as a file name.
TEST(Startup, OptionsPrintTheUsage) {
    // help.out is the program's standard output, where the usage text is expected.
    ProgramRun help = run_program(control_file({{"input type [PDB,zmx]", "zmx"}}), "--help");
    EXPECT_EQ(0, help.status);
    // Each usage line is checked as a separate fragment, so the test does not depend on how the
    // description after each form is spaced.
    for (const char *form : {"usage: zelko_omp [new | STRUCTURE_FILE]", "\n  (no argument)",
                             "\n  new ", "\n  STRUCTURE_FILE ", "exit status 1"})
        EXPECT_TRUE(contains(help.out, form)) << form << "\n" << help.out;
    // An empty log shows that "--help" returns before the log is opened.
    EXPECT_EQ("", help.log); // no log was opened
    ProgramRun bad = run_program(control_file({{"input type [PDB,zmx]", "zmx"}}), "-x");
    EXPECT_EQ(1, bad.status);
    // The refusal text must appear in both standard error and the log, so both strings are checked
    // through one loop.
    for (const std::string *text : {&bad.err, &bad.log}) {
        EXPECT_TRUE(contains(*text, "error: unknown option '-x'\nusage: zelko_omp")) << *text;
    }
}

// A second run in a directory that a run is using refuses to start and leaves the tables alone.
TEST(Startup, SecondRunInOneDirectoryRefusesToStart) {
    ProgramRun first = run_program(control_file({{"input type [PDB,zmx]", "zmx"}}));
    ASSERT_EQ(0, first.status);
    // This process holds the lock, as a running program would.
    const int fd = open((first.dir + "/zelko.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A zeroed flock has l_start and l_len of 0, which locks the whole file. F_SETLK fails at once
    // instead of waiting if the lock is taken.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &fl));
    // A recognisable table is written first, so the test can tell whether the refused run touched
    // it.
    write_file(first.dir + "/E.dat", "a table of the running run\n");
    // The child is a separate process, so the test's record lock conflicts with the lock the child
    // tries to take.
    const int status = testsupport::run_in_dir(first.dir, ZELKO_OMP_PATH, "new");
    // Closing the descriptor releases this process's lock on the file, which the final run depends
    // on.
    close(fd);
    EXPECT_EQ(1, status);
    // The refusal is looked for in stdout.txt in the working directory, because this call returns
    // only the exit status.
    EXPECT_TRUE(contains(read_file(first.dir + "/stdout.txt"),
                         "error: another run is using this working directory"));
    // The table must be unchanged, so the refusal has to happen before any output file is opened.
    EXPECT_EQ("a table of the running run\n", read_file(first.dir + "/E.dat"));
    // Once the lock is gone the directory is free again.
    EXPECT_EQ(0, testsupport::run_in_dir(first.dir, ZELKO_OMP_PATH, "new"));
}

} // namespace
