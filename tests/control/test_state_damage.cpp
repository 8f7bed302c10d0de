// A restart file written by a real run, changed in one byte: every such change either loads (and
// the run goes on) or is refused with a message; none may crash the program.
#include <gtest/gtest.h>

#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/averages.h"
#include "control/input.h"
#include "control/log.h"
#include "control/runmode.h"
#include "control/statefile.h"
#include "model/records.h"
#include "model/topology.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

std::string data_file(const char *name) {
    return read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + name);
}

// Monte Carlo of a capped alanine with the consistency check (positions rebuilt from the
// internal coordinates, energies recomputed) after every step.
std::string control(const char *input_type, const char *input_file, int steps, int restart) {
    return testsupport::control_file({{"mode", "MC simulation"},
                                      {"input type [PDB,zmx]", input_type},
                                      {"input file", input_file},
                                      {"max_steps", std::to_string(steps)},
                                      {"use_SSE (0 = slow double prec.)", "0"},
                                      {"use_cutoff", "0"},
                                      {"freq_E_out", "0"},
                                      {"freq_pdb_out", "0"},
                                      {"freq_xyz_out", "0"},
                                      {"freq_state_out", "0"},
                                      {"freq_state_restart_out", std::to_string(restart)},
                                      {"freq_check", "1"},
                                      {"print_speed", "0"}});
}

class DamagedStateFile : public ::testing::Test {
  protected:
    static std::string dir, original;
    // The restart file of a short run, written once for the suite.
    static void SetUpTestSuite() {
        dir = testsupport::make_temp_dir();
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            write_file(dir + "/" + f, data_file(f));
        write_file(dir + "/pep.seq", "ACE ALA AME\n");
        write_file(dir + "/zelko_input.txt", control("seq", "pep.seq", 5, 5));
        const std::string cmd = "cd '" + dir + "' && '" + ZELKO_OMP_PATH + "' new > /dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) original = read_file(dir + "/system_restart");
        write_file(dir + "/zelko_input.txt", control("zelko system", "state", 8, 0));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
    void SetUp() override { ASSERT_GT(original.size(), 4544u) << "the first run failed"; }

    static std::string damaged(size_t i) {
        std::string d = original;
        // Odd bytes get their top bit flipped (large changes), even bytes their lowest (counts
        // and indices one off).
        d[i] = static_cast<char>(d[i] ^ (i % 2 ? 0x80 : 0x01));
        return d;
    }
};
std::string DamagedStateFile::dir, DamagedStateFile::original;

// Every byte: the reader either refuses the state with a reason, or gives records whose links
// place every atom (the rebuild from internal coordinates reads through all of them).
TEST_F(DamagedStateFile, EveryByteChangeIsRefusedOrGivesASystemThatRebuilds) {
    set_origin_atoms();
    state s{};
    alloc_averages(&s);
    int loaded = 0, refused = 0;
    for (size_t i = 0; i < original.size(); i++) {
        std::string bytes = damaged(i);
        FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(nullptr, f);
        std::string error;
        const bool ok = read_state(f, static_cast<int64_t>(bytes.size()), &s, &error);
        fclose(f);
        if (ok) {
            loaded++;
            EXPECT_TRUE(error.empty());
            calc_atom_covalent_neighbors(s.bnd, s.nbnd);
            construct_cartesians_state(&s);
            for (int32_t k = 0; k < s.natoms; k++)
                free(s.atoms[k].cov);
        } else {
            refused++;
            EXPECT_FALSE(error.empty()) << "byte " << i;
        }
        for (void *p : {(void *)s.mol, (void *)s.res, (void *)s.atoms, (void *)s.bnd, (void *)s.ang,
                        (void *)s.dih})
            free(p);
        s.mol = nullptr;
        s.res = nullptr;
        s.atoms = nullptr;
        s.bnd = nullptr;
        s.ang = nullptr;
        s.dih = nullptr;
    }
    // Both outcomes occur: the checks neither refuse everything nor nothing.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

// The start-up of the program and its run mode, in this (forked) process.
[[noreturn]] void continue_run() {
    state *s = &state0;
    *s = state{};
    startup_globals(s);
    s->time_start = time(nullptr);
    print_log_init("log.txt");
    load_input_file("zelko_input.txt", s);
    numthreads = 1;
    omp_set_num_threads(1);
    startup_load_system(s);
    startup_derive_settings(s);
    startup_build_system(s);
    s->time_run_start = time(nullptr);
    exit(run_mode(0, nullptr, s, nullptr));
}

// A sample of the changes, each continued by the whole program start-up and three Monte Carlo
// steps: the run ends normally, or with status 1 and a message; never by a signal or a
// sanitizer report.
TEST_F(DamagedStateFile, SampledChangesRunOnOrEndWithAMessage) {
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(0, chdir(dir.c_str()));
    int ran = 0, refused = 0;
    const size_t stride = original.size() / 48 + 1;
    for (size_t i = 7; i < original.size(); i += stride) {
        write_file("state", damaged(i));
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[1]);
            continue_run();
        }
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st)) << "byte " << i << ": signal " << WTERMSIG(st) << "\n" << out;
        const int status = WEXITSTATUS(st);
        EXPECT_TRUE(status == 0 || status == 1) << "byte " << i << ": status " << status;
        EXPECT_EQ(std::string::npos, out.find("Sanitizer")) << "byte " << i << "\n" << out;
        EXPECT_EQ(std::string::npos, out.find("runtime error")) << "byte " << i << "\n" << out;
        if (status == 1) {
            refused++;
            EXPECT_FALSE(out.empty()) << "byte " << i << " ended the run without a message";
        } else {
            ran++;
        }
    }
    ASSERT_EQ(0, chdir(cwd.c_str()));
    EXPECT_GT(ran, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
