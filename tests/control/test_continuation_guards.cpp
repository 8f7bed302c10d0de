// Reruns and continuations that must never mix two runs or lose rows: a new run moves the files
// of an earlier run aside, a continuation refuses a restart file that cannot be read or cannot
// belong to the kept outputs, damaged steps inside the kept part of an output, a structure file
// it cannot compare with, and files it could not write after cutting others; its report says
// what it does not use; a Monte Carlo continuation repeats the uninterrupted run bit for bit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "control/xyz.h"
#include "test_support.h"

namespace {

using testsupport::contains;
using testsupport::control_file;
using testsupport::Outcome;
using testsupport::read_file;
using testsupport::run_zelko;
using testsupport::Settings;
using testsupport::with;
using testsupport::write_file;

Settings peptide(int64_t steps) {
    return with(testsupport::peptide_mc(steps), "random number seed (must be < 0)", "-4711");
}

std::string run_dir(const Settings &s) {
    return testsupport::make_run_dir(control_file(s));
}

std::string copy_of(const std::string &dir) {
    const std::string copy = testsupport::make_temp_dir();
    EXPECT_EQ(0, std::system(("cp -P '" + dir + "'/* '" + copy + "'/").c_str()));
    return copy;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every file that a continued run cuts or appends to, and the restart file.
std::string snapshot(const std::string &dir) {
    std::string all;
    for (const char *f : {"E.dat", "NPT.dat", "dE.dat", "av_vs_step.dat", "movie.pdb", "movie.xyz",
                          "system", "system_restart"})
        all += std::string(f) + "\n" + read_file(dir + "/" + f);
    return all;
}

// The steps of the rows of a table.
std::vector<double> steps_of(const std::string &table) {
    std::vector<double> steps;
    for (const std::string &l : testsupport::lines_of(table)) {
        const std::vector<double> v = testsupport::numbers(l);
        if (!v.empty()) steps.push_back(v[0]);
    }
    return steps;
}

void expect_refusal(const Outcome &r, const std::string &message) {
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(contains(r.err, message)) << "expected: " << message << "\nstderr: " << r.err;
    EXPECT_TRUE(contains(r.log, message)) << "expected: " << message;
}

// Continues a copy of the run in base, changed by `change`, under the settings s: the run must
// be refused with the message, and no file that it would continue may have changed.
void expect_refused_continuation(const std::string &base, const Settings &s,
                                 const std::function<void(const std::string &)> &change,
                                 const std::string &message) {
    const std::string dir = copy_of(base);
    write_file(dir + "/zelko_input.txt", control_file(s));
    change(dir);
    const std::string before = snapshot(dir);
    expect_refusal(run_zelko(dir, ""), message);
    EXPECT_TRUE(before == snapshot(dir));
    std::filesystem::remove_all(dir);
}

// Runs the program in dir as a user whom file permissions bind (root reads and writes any
// file): as itself when the tests do not run as root, otherwise as nobody through setpriv,
// with the directory and its files opened to that user first. False when neither is possible.
bool run_unprivileged(const std::string &dir, const std::string &args, Outcome *r) {
    if (geteuid() != 0) {
        *r = run_zelko(dir, args);
        return true;
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) return false;
    chmod(dir.c_str(), 0777);
    const std::string cmd = "cd '" + dir + "' && setpriv --reuid=65534 --regid=65534 " +
                            "--clear-groups '" + ZELKO_OMP_PATH + "' " + args +
                            " > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    r->status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r->out = read_file(dir + "/stdout.txt");
    r->err = read_file(dir + "/stderr.txt");
    r->log = read_file(dir + "/log.txt");
    return true;
}

// Opens every file of the directory to all users (for run_unprivileged), except `closed`,
// which gets the mode `mode`.
void open_files_but(const std::string &dir, const std::string &closed, mode_t mode) {
    for (const char *f : {"stdout.txt", "stderr.txt"})
        write_file(dir + "/" + f, "");
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (!e.is_symlink()) chmod(e.path().c_str(), 0666);
    chmod((dir + "/" + closed).c_str(), mode);
}

// Run A saves its restart file at step 60; run B, started in the same directory with "new",
// writes no restart file and no trajectory. A plain start after B must not continue A's run
// onto B's tables: B moved A's restart file and trajectory aside.
TEST(RerunWithNew, LaterPlainStartNeverMixesTwoRuns) {
    const Settings a = with(peptide(70), "freq_state_restart_out", "60");
    const std::string dir = run_dir(a);
    ASSERT_EQ(0, run_zelko(dir, "new").status);
    const std::string restart_a = read_file(dir + "/system_restart");
    const std::string movie_a = read_file(dir + "/movie.xyz");
    ASSERT_FALSE(restart_a.empty());

    // A start that the checks refuse changes nothing.
    write_file(dir + "/zelko_input.txt", control_file(with(a, "mode", "MC simulatoin")));
    EXPECT_EQ(1, run_zelko(dir, "new").status);
    EXPECT_EQ(restart_a, read_file(dir + "/system_restart"));
    EXPECT_FALSE(exists(dir + "/system_restart.old"));

    Settings b = with(with(peptide(20), "freq_state_restart_out", "0"), "freq_xyz_out", "0");
    write_file(dir + "/zelko_input.txt", control_file(b));
    const Outcome rb = run_zelko(dir, "new");
    ASSERT_EQ(0, rb.status) << rb.err;
    EXPECT_TRUE(contains(rb.out, "moved system_restart of an earlier run to system_restart.old"))
        << rb.out;
    EXPECT_FALSE(exists(dir + "/system_restart"));
    EXPECT_EQ(restart_a, read_file(dir + "/system_restart.old"));
    EXPECT_FALSE(exists(dir + "/movie.xyz"));
    EXPECT_EQ(movie_a, read_file(dir + "/movie.xyz.old"));

    write_file(dir + "/zelko_input.txt", control_file(a));
    const Outcome rc = run_zelko(dir, "");
    ASSERT_EQ(0, rc.status) << rc.err;
    EXPECT_FALSE(contains(rc.out, "continuing")) << rc.out;
    const std::vector<double> want = {0, 10, 20, 30, 40, 50, 60, 70};
    EXPECT_EQ(want, steps_of(read_file(dir + "/E.dat")));
    std::filesystem::remove_all(dir);
}

// Each new run moves the earlier run's restart file aside without replacing the backup of the
// run before: after three runs started with "new" the first two runs' restart files are both
// kept, under NAME.old and NAME.old.2. A name that cannot be replaced (a directory E.dat.old
// holding a file) is passed over for the next number, so that the start moves every file it
// must, and all the files moved together share their suffix.
TEST(RerunWithNew, EarlierBackupsAreKeptUnderNumberedNames) {
    const Settings base = with(peptide(20), "freq_state_restart_out", "20");
    const std::string dir = run_dir(base);
    std::vector<std::string> restarts;
    for (const char *seed : {"-11", "-22", "-33"}) {
        write_file(dir + "/zelko_input.txt",
                   control_file(with(base, "random number seed (must be < 0)", seed)));
        const Outcome r = run_zelko(dir, "new");
        ASSERT_EQ(0, r.status) << r.err;
        restarts.push_back(read_file(dir + "/system_restart"));
        ASSERT_FALSE(restarts.back().empty());
    }
    EXPECT_TRUE(restarts[0] != restarts[1]);
    EXPECT_TRUE(restarts[0] == read_file(dir + "/system_restart.old"));
    EXPECT_TRUE(restarts[1] == read_file(dir + "/system_restart.old.2"));
    EXPECT_TRUE(restarts[2] == read_file(dir + "/system_restart"));
    EXPECT_FALSE(exists(dir + "/system_restart.old.3"));

    // A fourth run that writes no table: E.dat.old and E.dat.old.3 are directories that hold a
    // file.
    for (const char *d : {"/E.dat.old", "/E.dat.old.3"}) {
        std::filesystem::create_directory(dir + d);
        write_file(dir + d + "/kept", "kept\n");
    }
    const std::string table = read_file(dir + "/E.dat");
    write_file(dir + "/zelko_input.txt", control_file(with(base, "freq_E_out", "0")));
    const Outcome r = run_zelko(dir, "new");
    ASSERT_EQ(0, r.status) << r.err;
    for (const char *f : {"system_restart", "E.dat", "NPT.dat"})
        EXPECT_TRUE(contains(r.out, std::string("moved ") + f + " of an earlier run to " + f +
                                        ".old.4, so that no later continuation takes it for a "
                                        "file of this run\n"))
            << r.out;
    EXPECT_TRUE(restarts[2] == read_file(dir + "/system_restart.old.4"));
    EXPECT_TRUE(table == read_file(dir + "/E.dat.old.4"));
    EXPECT_FALSE(exists(dir + "/system_restart.old.3"));
    for (const char *d : {"/E.dat.old", "/E.dat.old.3"})
        EXPECT_EQ("kept\n", read_file(dir + d + "/kept"));
    EXPECT_TRUE(restarts[0] == read_file(dir + "/system_restart.old"));
    EXPECT_FALSE(exists(dir + "/E.dat"));
    std::filesystem::remove_all(dir);
}

// A restart file of step 60 (run A) among the outputs of run B, which reach step 20: each file
// written at an interval shows in turn that the restart file cannot belong to them. A restart
// file of the outputs' own run goes on when the output interval was made smaller.
TEST(ContinuedSystem, RestartBeyondTheKeptOutputsIsRefused) {
    const std::string a = run_dir(with(peptide(60), "freq_state_restart_out", "60"));
    ASSERT_EQ(0, run_zelko(a, "new").status);
    const std::string b = run_dir(peptide(20));
    ASSERT_EQ(0, run_zelko(b, "new").status);
    struct Case {
        const char *off, *file;
    };
    const Case cases[] = {{"", "E.dat"},
                          {"freq_E_out", "dE.dat"},
                          {"freq_dE_out", "movie.pdb"},
                          {"freq_pdb_out", "movie.xyz"}};
    Settings s = peptide(80);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (*c.off) s = with(s, c.off, "0");
        expect_refused_continuation(
            b, s,
            [&](const std::string &d) {
                write_file(d + "/system_restart", read_file(a + "/system_restart"));
            },
            std::string("the restart file system_restart holds step 60, but ") + c.file +
                " reaches step 20 only");
    }

    // Rows every 50 steps up to step 50 and a restart file of step 60, continued with rows
    // every 5 steps.
    const std::string own =
        run_dir(with(with(peptide(60), "freq_state_restart_out", "60"), "freq_E_out", "50"));
    ASSERT_EQ(0, run_zelko(own, "new").status);
    write_file(
        own + "/zelko_input.txt",
        control_file(with(with(peptide(70), "freq_state_restart_out", "60"), "freq_E_out", "5")));
    const Outcome r = run_zelko(own, "");
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<double> want = {0, 50, 65, 70};
    EXPECT_EQ(want, steps_of(read_file(own + "/E.dat")));

    // Only the row of step 0 and one frame each, continued with rows every 5 steps: the
    // earlier interval cannot be told from one record.
    Settings sparse = with(peptide(60), "freq_state_restart_out", "60");
    for (const char *f : {"freq_E_out", "freq_pdb_out", "freq_xyz_out"})
        sparse = with(sparse, f, "1000");
    const std::string one = run_dir(sparse);
    ASSERT_EQ(0, run_zelko(one, "new").status);
    write_file(one + "/zelko_input.txt",
               control_file(with(with(sparse, "max_steps", "70"), "freq_E_out", "5")));
    const Outcome r1 = run_zelko(one, "");
    EXPECT_EQ(0, r1.status) << r1.err;
    const std::vector<double> want1 = {0, 65, 70};
    EXPECT_EQ(want1, steps_of(read_file(one + "/E.dat")));
    for (const std::string &d : {a, b, own, one})
        std::filesystem::remove_all(d);
}

// The steps of the records of a table, a PDB movie or a trajectory, in file order; a trajectory
// that is not its header and whole frames fails the test.
std::vector<double> record_steps(const std::string &path) {
    const std::string text = read_file(path);
    std::vector<double> steps;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pdb") == 0) {
        const std::string tag = "REMARK    MC step:";
        for (const std::string &l : testsupport::lines_of(text))
            if (l.compare(0, tag.size(), tag) == 0)
                steps.push_back(std::stod(l.substr(tag.size())));
    } else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".xyz") == 0) {
        int32_t n = 0;
        if (text.size() >= XYZ_HEADER_BYTES) memcpy(&n, text.data() + 32, 4);
        const size_t frame = static_cast<size_t>(xyz_frame_bytes(n));
        EXPECT_TRUE(n > 0 && (text.size() - XYZ_HEADER_BYTES) % frame == 0) << path;
        for (size_t at = XYZ_HEADER_BYTES; n > 0 && at + frame <= text.size(); at += frame) {
            int64_t step;
            memcpy(&step, text.data() + at, 8);
            steps.push_back(static_cast<double>(step));
        }
    } else {
        steps = steps_of(text);
    }
    return steps;
}

// A leg continued with an output's interval 0 writes none of its records, and the next leg, with
// the interval back, finds them ending more than one interval before the saved step, as beside
// a restart file of another run: the refusal names both causes and changes nothing. Its ways on
// for such a leg lose nothing: the interval 0 again leaves the files as they are, and the files
// moved to other names with an empty file (a trajectory's header) in their place are kept whole
// while the continuation writes them anew.
TEST(ContinuedSystem, OutputOffForOneLegIsRefusedWithAWayOnThatKeepsIt) {
    const std::string base = run_dir(peptide(20));
    ASSERT_EQ(0, run_zelko(base, "new").status);
    struct Case {
        const char *off;
        std::vector<std::string> files; // the files written at that interval
        const char *way;
    };
    const Case cases[] = {
        {"freq_E_out",
         {"E.dat", "NPT.dat"},
         "move E.dat and NPT.dat to other names (for instance E.dat.1 and NPT.dat.1) and put in "
         "their place an empty file each"},
        {"freq_dE_out",
         {"dE.dat"},
         "move dE.dat to another name (for instance dE.dat.1) and put in its place an empty file"},
        {"freq_pdb_out",
         {"movie.pdb"},
         "move movie.pdb to another name (for instance movie.pdb.1) and put in its place an empty "
         "file"},
        {"freq_xyz_out",
         {"movie.xyz"},
         "move movie.xyz to another name (for instance movie.xyz.1) and put in its place its "
         "first 36 bytes, the header (head -c 36 movie.xyz.1 > movie.xyz)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.off);
        const std::string dir = copy_of(base);
        write_file(dir + "/zelko_input.txt", control_file(with(peptide(40), c.off, "0")));
        ASSERT_EQ(0, run_zelko(dir, "").status);
        std::vector<std::string> kept;
        for (const std::string &f : c.files)
            kept.push_back(read_file(dir + "/" + f));

        write_file(dir + "/zelko_input.txt", control_file(peptide(60)));
        const std::string before = snapshot(dir);
        const Outcome r = run_zelko(dir, "");
        const std::string &file = c.files[0];
        expect_refusal(r, "the restart file system_restart holds step 40, but " + file +
                              " reaches step 20 only");
        for (const std::string &part :
             {"either the restart file belongs to another run than the one that wrote " + file +
                  ", or this run did not write " + file + " for a while (a leg continued with \"" +
                  c.off + "\" 0 or less). Nothing was changed.",
              std::string("start a new run with the argument \"new\""),
              "continue with \"" + std::string(c.off) + "\" 0 or less again", std::string(c.way)})
            EXPECT_TRUE(contains(r.err, part)) << "expected: " << part << "\nstderr: " << r.err;
        EXPECT_TRUE(before == snapshot(dir));

        const std::string again = copy_of(dir);
        write_file(again + "/zelko_input.txt", control_file(with(peptide(60), c.off, "0")));
        const Outcome r0 = run_zelko(again, "");
        EXPECT_EQ(0, r0.status) << r0.err;
        for (size_t k = 0; k < c.files.size(); k++)
            EXPECT_TRUE(kept[k] == read_file(again + "/" + c.files[k])) << c.files[k];
        std::filesystem::remove_all(again);

        for (const std::string &f : c.files) {
            std::filesystem::rename(dir + "/" + f, dir + "/" + f + ".1");
            write_file(dir + "/" + f, "");
        }
        // The trajectory's header as the message says to make it.
        const size_t head = r.err.find("(head -c ");
        if (head != std::string::npos) {
            const std::string command = r.err.substr(head + 1, r.err.find(')', head) - head - 1);
            EXPECT_EQ(0, std::system(("cd '" + dir + "' && " + command).c_str())) << command;
        }
        const Outcome r1 = run_zelko(dir, "");
        EXPECT_EQ(0, r1.status) << r1.err;
        for (size_t k = 0; k < c.files.size(); k++) {
            const std::string path = dir + "/" + c.files[k];
            SCOPED_TRACE(c.files[k]);
            EXPECT_TRUE(kept[k] == read_file(path + ".1"));
            EXPECT_EQ((std::vector<double>{50, 60}), record_steps(path));
            // A table starts again with its title line, a trajectory with its header; a PDB
            // movie has neither.
            const std::string written = read_file(path);
            const size_t lead = c.files[k] == "movie.xyz"   ? XYZ_HEADER_BYTES
                                : c.files[k] == "movie.pdb" ? 0
                                                            : written.find('\n') + 1;
            EXPECT_EQ(kept[k].substr(0, lead), written.substr(0, lead));
        }
        std::filesystem::remove_all(dir);
    }
    std::filesystem::remove_all(base);
}

// A run of 20 steps whose restart file holds its last step, for continuations to refuse.
class SavedAtStep20 : public ::testing::Test {
  protected:
    static std::string base;
    static void SetUpTestSuite() {
        base = run_dir(with(peptide(20), "freq_state_restart_out", "20"));
        if (run_zelko(base, "new").status != 0) base.clear();
    }
    static void TearDownTestSuite() {
        if (!base.empty()) std::filesystem::remove_all(base);
    }
    void SetUp() override { ASSERT_FALSE(base.empty()) << "the first run failed"; }
};
std::string SavedAtStep20::base;

// A restart file that the run cannot read ends a run started to continue, naming the file and
// the cause, and changes nothing; the argument "new" starts afresh and moves it aside.
TEST_F(SavedAtStep20, UnreadableRestartFileEndsTheRun) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        const char *cause;
        bool unprivileged;
    };
    const Case cases[] = {
        {"a link to a file that does not exist",
         [](const std::string &d) {
             std::filesystem::remove(d + "/system_restart");
             ASSERT_EQ(0, symlink("no_such_state", (d + "/system_restart").c_str()));
         },
         "it is a link to a file that does not exist", false},
        {"a directory",
         [](const std::string &d) {
             std::filesystem::remove(d + "/system_restart");
             std::filesystem::create_directory(d + "/system_restart");
         },
         "it is a directory", false},
        {"a file without read permission",
         [](const std::string &d) { open_files_but(d, "system_restart", 0); }, "Permission denied",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = copy_of(base);
        write_file(dir + "/zelko_input.txt",
                   control_file(with(peptide(40), "freq_state_restart_out", "20")));
        c.make(dir);
        const std::string before = snapshot(dir);
        Outcome r;
        if (c.unprivileged) {
            if (!run_unprivileged(dir, "", &r)) {
                std::filesystem::remove_all(dir);
                continue;
            }
        } else {
            r = run_zelko(dir, "");
        }
        expect_refusal(r,
                       std::string("the restart file system_restart cannot be read: ") + c.cause);
        EXPECT_TRUE(before == snapshot(dir));
        const Outcome fresh = run_zelko(dir, "new");
        EXPECT_EQ(0, fresh.status) << fresh.err;
        EXPECT_TRUE(exists(dir + "/system_restart.old"));
        const std::vector<double> want = {0, 10, 20, 30, 40};
        EXPECT_EQ(want, steps_of(read_file(dir + "/E.dat")));
        std::filesystem::remove_all(dir);
    }
}

// One damaged step inside the part of an output that a continuation keeps (steps 0 to 20 of a
// run stopped after step 30) would make the cut fall there and drop every later record: it is
// refused like damage after the saved step, and nothing is cut.
TEST(KeptOutputs, DamagedStepInsideTheKeptPartIsRefused) {
    const std::string base = run_dir(with(peptide(30), "freq_state_restart_out", "20"));
    ASSERT_EQ(0, run_zelko(base, "new").status);
    const size_t frame = 312 + 12 * 62; // the peptide has 62 atoms
    auto replace = [](const std::string &path, const std::string &from, const std::string &to) {
        std::string text = read_file(path);
        const size_t at = text.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        text.replace(at, from.size(), to);
        write_file(path, text);
    };
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
        const char *file, *message;
    };
    const Case cases[] = {
        {"the step of the row of step 10 in E.dat",
         [&](const std::string &d) {
             replace(d + "/E.dat", "\n          10 ", "\n1000000000000 ");
         },
         "E.dat",
         "line 4 holds step 20 after step 1000000000000 in line 3: the steps are out "
         "of order"},
        {"the step of the row of step 10 in NPT.dat",
         [&](const std::string &d) {
             replace(d + "/NPT.dat", "\n          10 ", "\n1000000000000 ");
         },
         "NPT.dat",
         "line 4 holds step 20 after step 1000000000000 in line 3: the steps are "
         "out of order"},
        {"the step of the row of step 10 in dE.dat",
         [&](const std::string &d) { replace(d + "/dE.dat", "\n        10 ", "\n999999999999 "); },
         "dE.dat",
         "line 3 holds step 20 after step 999999999999 in line 2: the steps are out "
         "of order"},
        {"the step of the frame of step 10 in movie.pdb",
         [&](const std::string &d) {
             replace(d + "/movie.pdb", "REMARK    MC step:  10\n",
                     "REMARK    MC step:  1000000000000\n");
         },
         "movie.pdb",
         "the frame at line 132 holds step 20 after step 1000000000000 in the "
         "frame at line 67: the steps are out of order"},
        {"the step of the frame of step 10 in movie.xyz",
         [&](const std::string &d) {
             std::string x = read_file(d + "/movie.xyz");
             const int64_t big = 1000000000000;
             memcpy(&x[36 + frame], &big, 8);
             write_file(d + "/movie.xyz", x);
         },
         "movie.xyz",
         "the frame at byte 2148 holds step 20 after step 1000000000000 in the "
         "frame at byte 1092: the steps are out of order"},
        // Steps that no run writes in a frame of the PDB movie, as in the tables.
        {"the step of the frame of step 0 in movie.pdb made nan",
         [&](const std::string &d) {
             replace(d + "/movie.pdb", "REMARK    MC step:  0\n", "REMARK    MC step:  nan\n");
         },
         "movie.pdb", "the frame at line 2 holds the step \"nan\", which is no step a run writes"},
        {"the step of the frame of step 0 in movie.pdb made negative",
         [&](const std::string &d) {
             replace(d + "/movie.pdb", "REMARK    MC step:  0\n", "REMARK    MC step:  -5\n");
         },
         "movie.pdb", "the frame at line 2 holds the step \"-5\", which is no step a run writes"},
        {"the step of the frame of step 10 in movie.pdb made huge",
         [&](const std::string &d) {
             replace(d + "/movie.pdb", "REMARK    MC step:  10\n", "REMARK    MC step:  1e300\n");
         },
         "movie.pdb",
         "the frame at line 67 holds the step \"1e300\", which is no step a run writes"},
        {"the row of step 10 in E.dat replaced by words",
         [&](const std::string &d) {
             std::string e = read_file(d + "/E.dat");
             const size_t at = e.find("\n          10 ") + 1;
             e.replace(at, e.find('\n', at) - at, "not a row");
             write_file(d + "/E.dat", e);
         },
         "E.dat", "line 3, inside the part that would be kept, is not a row"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused_continuation(base, with(peptide(40), "freq_state_restart_out", "20"),
                                    c.damage, std::string("error: ") + c.file + ": " + c.message);
    }
    std::filesystem::remove_all(base);
}

// A continuation needs no structure file: one that is missing or cannot be read leaves it to go
// on from the state file alone, with a note in the log, as the run continued would have.
TEST_F(SavedAtStep20, ContinuesWithoutTheStructureFile) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        const char *cause;
    };
    const Case cases[] = {
        {"missing", [](const std::string &d) { std::filesystem::remove(d + "/pep.seq"); },
         "No such file or directory"},
        {"a directory",
         [](const std::string &d) {
             std::filesystem::remove(d + "/pep.seq");
             std::filesystem::create_directory(d + "/pep.seq");
         },
         "it is a directory"},
    };
    // The uninterrupted run to step 40, for the rows the continuation must give.
    const std::string whole = run_dir(with(peptide(40), "freq_state_restart_out", "20"));
    ASSERT_EQ(0, run_zelko(whole, "new").status);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = copy_of(base);
        write_file(dir + "/zelko_input.txt", control_file(peptide(40)));
        c.make(dir);
        const Outcome r = run_zelko(dir, "");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(contains(r.log, std::string("note: the structure file pep.seq that "
                                                "zelko_input.txt names cannot be read (") +
                                        c.cause + "); the run continues from system_restart alone"))
            << r.log;
        EXPECT_TRUE(read_file(whole + "/E.dat") == read_file(dir + "/E.dat"));
        std::filesystem::remove_all(dir);
    }
    std::filesystem::remove_all(whole);
}

// Refusals of a continuation name the real cause of what they refuse.
TEST_F(SavedAtStep20, RefusalsNameTheRealCause) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        const char *message;
    };
    const Settings longer = peptide(40);
    const Case cases[] = {
        {"E.dat saved again with CR LF line ends",
         [](const std::string &d) {
             std::string crlf;
             for (char ch : read_file(d + "/E.dat")) {
                 if (ch == '\n') crlf += '\r';
                 crlf += ch;
             }
             write_file(d + "/E.dat", crlf);
         },
         "E.dat has CR LF line ends"},
        {"movie.xyz is a directory",
         [](const std::string &d) {
             std::filesystem::remove(d + "/movie.xyz");
             std::filesystem::create_directory(d + "/movie.xyz");
         },
         "movie.xyz cannot be continued: it is a directory"},
        {"an atom type that the force field does not hold",
         [](const std::string &d) {
             std::string b = read_file(d + "/system_restart");
             int32_t nres = 0, nmol = 0, type = 9999;
             memcpy(&nres, b.data() + 24, 4);
             memcpy(&nmol, b.data() + 28, 4);
             // the type field of atom 5 (int32 at byte 62 of its 66-byte record)
             memcpy(b.data() + 4544 + 161 * nmol + 137 * nres + 66 * 4 + 62, &type, 4);
             write_file(d + "/system_restart", b);
         },
         "get_atomtype: atomtype 9999 not found in force field file\nload_state: system_restart: "
         "the state at step 20: the atom type of atom 5 (HH32 of residue ACE 0) is 9999, which "
         "oplsaa_forcefield.dat does not hold"},
        {"the state file of input type zelko system is a directory",
         [longer](const std::string &d) {
             // Without a restart file, which would be continued in its place.
             std::filesystem::remove(d + "/system_restart");
             std::filesystem::create_directory(d + "/saved");
             write_file(d + "/zelko_input.txt",
                        control_file(with(with(longer, "input type [PDB,zmx]", "zelko system"),
                                          "input file", "saved")));
         },
         "the state file saved (\"input file\" of input type zelko system) cannot be read: it is "
         "a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused_continuation(base, longer, c.make, c.message);
    }
}

// The state of a dynamics run continued ("input type" zelko system) in a fresh directory, which
// holds none of the tables it would append to: the message names the cause, and nothing is
// written.
TEST(KeptOutputs, ContinuationWithoutItsTablesNamesTheCause) {
    Settings md = with(with(peptide(20), "mode", "MD simulation"), "freq_dE_out", "0");
    md = with(md, "freq_state_restart_out", "20");
    const std::string first = run_dir(md);
    ASSERT_EQ(0, run_zelko(first, "new").status);
    const std::string dir =
        run_dir(with(with(with(md, "max_steps", "40"), "input type [PDB,zmx]", "zelko system"),
                     "input file", "saved"));
    write_file(dir + "/saved", read_file(first + "/system_restart"));
    const Outcome r = run_zelko(dir, "");
    expect_refusal(r, "Could not open file: E.dat \nerror: E.dat is not in the working "
                      "directory: a continued run (here of the state in saved, saved at step 20) "
                      "cuts the tables and trajectories of the run that saved the state");
    for (const char *f : {"E.dat", "NPT.dat", "movie.pdb", "movie.xyz", "av_vs_step.dat"})
        EXPECT_FALSE(exists(dir + "/" + f)) << f;
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(dir);
}

// A continuation that finds one of its files unwritable (here the trajectory, the last one it
// would cut) stops before it has cut any.
TEST(KeptOutputs, UnwritableFileStopsTheRunBeforeAnyCut) {
    const std::string dir = run_dir(with(peptide(30), "freq_state_restart_out", "20"));
    ASSERT_EQ(0, run_zelko(dir, "new").status);
    write_file(dir + "/zelko_input.txt",
               control_file(with(peptide(40), "freq_state_restart_out", "20")));
    open_files_but(dir, "movie.xyz", 0444);
    const std::string before = snapshot(dir);
    Outcome r;
    if (!run_unprivileged(dir, "", &r)) GTEST_SKIP() << "no way to run without root's rights";
    expect_refusal(r, "movie.xyz cannot be continued: Permission denied");
    EXPECT_TRUE(before == snapshot(dir));
    std::filesystem::remove_all(dir);
}

// The continuation report names what the run does not use as the control file gives it: the
// seed (the generator continues from the saved state), a run at its end, and in dynamics the
// thermostat's target against the saved temperature.
TEST(ContinuationReport, SaysWhatTheRunDoesNotUse) {
    struct Case {
        const char *what;
        Settings first, continued;
        const char *text, *on_its_line;
    };
    const Settings mc = with(peptide(20), "freq_state_restart_out", "20");
    Settings md = with(with(mc, "mode", "MD simulation"), "T [K]", "300");
    md = with(md, "freq_dE_out", "0");
    const Case cases[] = {
        {"another seed", mc,
         with(with(mc, "max_steps", "40"), "random number seed (must be < 0)", "-99"),
         "not used: the generator continues from the saved state\n", "-99"},
        // A new run refuses such a seed; a continuation does not use it.
        {"a seed that a new run refuses", mc,
         with(with(mc, "max_steps", "40"), "random number seed (must be < 0)", "4711"),
         "not used: the generator continues from the saved state\n", "4711"},
        {"a run at its end", mc, mc,
         "the saved run is at step 20 and max_steps is 20: there is nothing to simulate; raise "
         "max_steps in zelko_input.txt to go on\n",
         ""},
        {"dynamics at another temperature", md, with(with(md, "max_steps", "40"), "T [K]", "350"),
         "this run's thermostat holds T [K] = 350\n", "instantaneous temperature"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = run_dir(c.first);
        ASSERT_EQ(0, run_zelko(dir, "new").status);
        write_file(dir + "/zelko_input.txt", control_file(c.continued));
        const Outcome r = run_zelko(dir, "");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(contains(r.out, c.text)) << r.out;
        EXPECT_TRUE(contains(r.log, c.text));
        const size_t at = r.out.find(c.text);
        const size_t line = at == std::string::npos ? 0 : r.out.rfind('\n', at) + 1;
        EXPECT_TRUE(contains(r.out.substr(line, at - line), c.on_its_line)) << r.out;
        std::filesystem::remove_all(dir);
    }
}

// The temporary files of the state files are created anew: a link planted in their place is
// not followed, and the file it points at stays as it was.
TEST(StateFileWrite, TemporaryFileIsNeverWrittenThroughALink) {
    const std::string dir = run_dir(with(peptide(20), "freq_state_restart_out", "20"));
    const std::string elsewhere = testsupport::make_temp_dir();
    for (const char *tmp : {"system.tmp", "system_restart.tmp"}) {
        const std::string victim = elsewhere + "/" + tmp;
        write_file(victim, "not a state file\n");
        ASSERT_EQ(0, symlink(victim.c_str(), (dir + "/" + tmp).c_str()));
    }
    const Outcome r = run_zelko(dir, "new");
    ASSERT_EQ(0, r.status) << r.err;
    for (const char *tmp : {"system.tmp", "system_restart.tmp"}) {
        EXPECT_EQ("not a state file\n", read_file(elsewhere + "/" + tmp)) << tmp;
        EXPECT_FALSE(exists(dir + "/" + tmp)) << tmp;
    }
    for (const char *state : {"system", "system_restart"})
        EXPECT_FALSE(std::filesystem::is_symlink(dir + "/" + state)) << state;
    // The state written is whole: the run continues from it.
    write_file(dir + "/zelko_input.txt",
               control_file(with(peptide(30), "freq_state_restart_out", "20")));
    EXPECT_EQ(0, run_zelko(dir, "").status);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(elsewhere);
}

// A Monte Carlo run continued from a restart file whose step is not a multiple of
// "freq_check" gives the files of the uninterrupted run byte for byte: it goes on with the
// saved running energy sums, not with sums recomputed at its start.
class MonteCarloContinuation : public ::testing::TestWithParam<const char *> {};

TEST_P(MonteCarloContinuation, RepeatsTheUninterruptedRunByteForByte) {
    Settings s = with(with(peptide(100), "freq_check", "40"), "freq_state_restart_out", "50");
    s = with(s, "use_SSE (0 = slow double prec.)", GetParam());
    const std::string whole = run_dir(s);
    ASSERT_EQ(0, run_zelko(whole, "new").status);
    const std::string dir = run_dir(with(s, "max_steps", "50"));
    ASSERT_EQ(0, run_zelko(dir, "new").status);
    write_file(dir + "/zelko_input.txt", control_file(s));
    ASSERT_EQ(0, run_zelko(dir, "").status);
    for (const char *f : {"E.dat", "dE.dat", "movie.xyz", "system"})
        EXPECT_TRUE(read_file(whole + "/" + f) == read_file(dir + "/" + f)) << f;
    std::filesystem::remove_all(whole);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Precision, MonteCarloContinuation, ::testing::Values("0", "1"));

} // namespace
