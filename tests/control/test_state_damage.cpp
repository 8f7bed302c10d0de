// Restart files written by real runs (a capped peptide, a box of water), changed in one byte:
// every such change is refused with a message, because each state carries a checksum. A state
// as earlier versions wrote it, without the checksum, either loads a system that rebuilds or is
// refused; none may crash the program.
#include <gtest/gtest.h>

#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// The waters of the example box whose oxygens lie in a 11 A cube, in a box of 14 A: a small
// periodic box of real water molecules.
std::string small_water_box() {
    const std::string pdb =
        read_file(std::string(ZELKO_SOURCE_DIR) + "/examples/tip3p_water_mc/water512_eq.pdb");
    std::vector<std::string> atoms;
    for (const std::string &l : testsupport::lines_of(pdb))
        if (l.rfind("ATOM", 0) == 0) atoms.push_back(l);
    std::string out = "CRYST1   14.000   14.000   14.000  90.00  90.00  90.00 P 1           1\n";
    for (size_t i = 0; i + 2 < atoms.size(); i += 3) {
        bool inside = true;
        for (int k = 0; k < 3; k++) {
            const double x = std::stod(atoms[i].substr(30 + 8 * k, 8));
            inside = inside && x > 0.5 && x < 11.5;
        }
        if (inside) out += atoms[i] + "\n" + atoms[i + 1] + "\n" + atoms[i + 2] + "\n";
    }
    return out + "END\n";
}

std::string water_control(int steps) {
    return testsupport::control_file({{"mode", "MC simulation"},
                                      {"input type [PDB,zmx]", "PDB"},
                                      {"input file", "box.pdb"},
                                      {"max_steps", std::to_string(steps)},
                                      {"use_SSE (0 = slow double prec.)", "0"},
                                      {"use_pbc", "1"},
                                      {"use_NPT", "1"},
                                      {"cutoff [A]", "4"},
                                      {"  cutoff_skin_depth [A]", "1"},
                                      {"  use_grid", "0"},
                                      {"freq_E_out", "0"},
                                      {"freq_pdb_out", "0"},
                                      {"freq_xyz_out", "0"},
                                      {"freq_state_out", "0"},
                                      {"freq_state_restart_out", std::to_string(steps)},
                                      {"freq_check", "1"},
                                      {"print_speed", "0"}});
}

// The restart file of a short run in a new directory; empty when the run failed.
std::string restart_file_of(const std::string &dir, const std::string &control_text) {
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(dir + "/" + f, data_file(f));
    write_file(dir + "/zelko_input.txt", control_text);
    const std::string cmd = "cd '" + dir + "' && '" + ZELKO_OMP_PATH + "' new > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? read_file(dir + "/system_restart") : std::string();
}

class DamagedStateFile : public ::testing::Test {
  protected:
    static std::string dir, original, water_dir, water;
    // The restart files of two short runs, written once for the suite.
    static void SetUpTestSuite() {
        dir = testsupport::make_temp_dir();
        write_file(dir + "/pep.seq", "ACE ALA AME\n");
        original = restart_file_of(dir, control("seq", "pep.seq", 5, 5));
        write_file(dir + "/zelko_input.txt", control("zelko system", "state", 8, 0));
        water_dir = testsupport::make_temp_dir();
        write_file(water_dir + "/box.pdb", small_water_box());
        water = restart_file_of(water_dir, water_control(5));
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(water_dir);
    }
    void SetUp() override {
        ASSERT_GT(original.size(), 4544u) << "the peptide run failed";
        ASSERT_GT(water.size(), 4544u) << "the water run failed";
    }

    static std::string damaged(size_t i) {
        std::string d = original;
        // Odd bytes get their top bit flipped (large changes), even bytes their lowest (counts
        // and indices one off).
        d[i] = static_cast<char>(d[i] ^ (i % 2 ? 0x80 : 0x01));
        return d;
    }
};
std::string DamagedStateFile::dir, DamagedStateFile::original, DamagedStateFile::water_dir,
    DamagedStateFile::water;

// Frees the record arrays that read_state allocated.
void free_records(state *s) {
    for (void *p : {(void *)s->mol, (void *)s->res, (void *)s->atoms, (void *)s->bnd,
                    (void *)s->ang, (void *)s->dih})
        free(p);
    s->mol = nullptr;
    s->res = nullptr;
    s->atoms = nullptr;
    s->bnd = nullptr;
    s->ang = nullptr;
    s->dih = nullptr;
}

// read_state on bytes held in memory; the error text when refused, "" when loaded.
std::string read_bytes(std::string bytes, state *s, bool *checksum = nullptr) {
    FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return "fmemopen failed";
    std::string error;
    const bool ok = read_state(f, static_cast<int64_t>(bytes.size()), s, &error, checksum);
    fclose(f);
    if (ok) return "";
    return error.empty() ? "refused without a reason" : error;
}

// Every one-byte change of a real restart file is refused: three changes of each byte (its
// lowest bit, its top bit, all bits), the checksum trailer included. The intact file loads and
// saves again byte for byte.
TEST_F(DamagedStateFile, EveryOneByteChangeOfARealRestartFileIsRefused) {
    set_origin_atoms();
    const struct {
        const char *name;
        const std::string &bytes;
    } files[] = {{"peptide", original}, {"water box", water}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        state s{};
        alloc_averages(&s);
        bool checksum = false;
        ASSERT_EQ("", read_bytes(file.bytes, &s, &checksum));
        EXPECT_TRUE(checksum);
        const std::string again = testsupport::make_temp_dir();
        save_state((again + "/state").c_str(), &s, 1);
        EXPECT_TRUE(file.bytes == read_file(again + "/state"));
        std::filesystem::remove_all(again);
        free_records(&s);
        size_t loaded = 0;
        for (size_t i = 0; i < file.bytes.size(); i++) {
            for (unsigned char change : {0x01, 0x80, 0xff}) {
                std::string d = file.bytes;
                d[i] = static_cast<char>(d[i] ^ change);
                if (read_bytes(d, &s).empty()) {
                    loaded++;
                    ADD_FAILURE() << "byte " << i << " changed by " << int(change) << " loads";
                }
                free_records(&s);
            }
        }
        EXPECT_EQ(0u, loaded);
    }
}

// A state without the checksum, as earlier versions wrote it, changed in every byte: the reader
// either refuses it with a reason, or gives records whose links place every atom (the rebuild
// from internal coordinates reads through all of them).
TEST_F(DamagedStateFile, EveryByteChangeOfAStateWithoutChecksumIsRefusedOrRebuilds) {
    set_origin_atoms();
    state s{};
    alloc_averages(&s);
    int loaded = 0, refused = 0;
    const size_t body = original.size() - 16;
    ASSERT_EQ("checksum", original.substr(body, 8));
    for (size_t i = 0; i < body; i++) {
        std::string bytes = damaged(i).substr(0, body);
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
        free_records(&s);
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
    s->time_start = run_clock::now();
    print_log_init("log.txt");
    load_input_file("zelko_input.txt", s);
    numthreads = 1;
    omp_set_num_threads(1);
    startup_load_system(s);
    startup_derive_settings(s);
    startup_build_system(s);
    s->time_run_start = run_clock::now();
    exit(run_mode(0, nullptr, s, nullptr));
}

// A sample of the changes, each continued by the whole program start-up and three Monte Carlo
// steps: with the checksum every one ends with status 1 and a message; without it the run ends
// normally or so; never by a signal or a sanitizer report.
TEST_F(DamagedStateFile, SampledChangesRunOnOrEndWithAMessage) {
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(0, chdir(dir.c_str()));
    for (const bool sealed : {true, false}) {
        SCOPED_TRACE(sealed ? "with checksum" : "without checksum");
        const size_t size = sealed ? original.size() : original.size() - 16;
        int ran = 0, refused = 0;
        const size_t stride = size / 48 + 1;
        for (size_t i = 7; i < size; i += stride) {
            write_file("state", damaged(i).substr(0, size));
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
            ASSERT_TRUE(WIFEXITED(st)) << "byte " << i << ": signal " << WTERMSIG(st) << "\n"
                                       << out;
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
        if (sealed) {
            EXPECT_EQ(0, ran);
        } else {
            EXPECT_GT(ran, 0);
        }
        EXPECT_GT(refused, 0);
    }
    ASSERT_EQ(0, chdir(cwd.c_str()));
}

} // namespace
