// Restart files written by real runs (a capped peptide, a box of water), changed in one byte.
// A state carries no checksum, so a changed number (a position, an energy, a counter) can load;
// what the reader still checks is every field that gives the file its shape (the header, the
// counts, the indices and links) and every flag, and none of the changes may crash the program.
// States sealed with the checksum of earlier versions are refused at any changed byte.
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

    static std::string damaged(size_t i, const std::string &from = original) {
        std::string d = from;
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

// A restart file has the size that its record counts give, loads and saves again byte for byte.
// Every one-byte change (its lowest bit, its top bit, all bits) of a field that gives the file
// its shape is refused: the header, the counts, record numbers and indices, and the links of the
// molecules, atoms and z-matrix terms (an atom placed by an origin atom may be given another
// one). A flag is refused whenever the change leaves it neither 0 nor 1.
TEST_F(DamagedStateFile, RealRestartFilesHaveTheFormulaSizeAndTheirShapeIsChecked) {
    set_origin_atoms();
    const struct {
        const char *name;
        const std::string &bytes;
    } files[] = {{"peptide", original}, {"water box", water}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        const std::string &b = file.bytes;
        int32_t c[12];
        memcpy(c, b.data() + 20, sizeof c);
        const int64_t A = c[0], R = c[1], M = c[2], B = c[3], N = c[4], D = c[5];
        EXPECT_EQ(static_cast<size_t>(4544 + 161 * M + 137 * R + 66 * A + 52 * B + 52 * N + 64 * D +
                                      8 * M + 16 * A + 8 * B + 12 * N + 16 * D + 140),
                  b.size());
        state s{};
        alloc_averages(&s);
        bool checksum = true;
        ASSERT_EQ("", read_bytes(b, &s, &checksum));
        EXPECT_FALSE(checksum);
        const std::string again = testsupport::make_temp_dir();
        save_state((again + "/state").c_str(), &s, 1);
        EXPECT_TRUE(b == read_file(again + "/state"));
        std::filesystem::remove_all(again);
        free_records(&s);

        const int64_t mols = 4544, ress = mols + 161 * M, atoms = ress + 137 * R,
                      bnds = atoms + 66 * A, angs = bnds + 52 * B, dihs = angs + 52 * N,
                      mol_links = dihs + 64 * D, atom_links = mol_links + 8 * M,
                      bnd_links = atom_links + 16 * A, ang_links = bnd_links + 8 * B,
                      dih_links = ang_links + 12 * N;
        enum class kind { every, flag, reference };
        const struct {
            const char *name;
            int64_t start, record, count, offset, width;
            kind k;
        } fields[] = {
            {"header text and word", 0, 0, 1, 0, 20, kind::every},
            {"record counts", 0, 0, 1, 20, 24, kind::every},
            {"z-matrix term counts", 0, 0, 1, 44, 12, kind::every},
            {"molecule type", mols, 161, M, 8, 4, kind::every},
            {"molecule residue and atom counts", mols, 161, M, 20, 8, kind::every},
            {"molecule window length", mols, 161, M, 101, 4, kind::every},
            {"molecule flags", mols, 161, M, 12, 4, kind::flag},
            {"molecule window flag", mols, 161, M, 97, 4, kind::flag},
            {"residue index and kind", ress, 137, R, 4, 8, kind::every},
            {"residue flags", ress, 137, R, 12, 12, kind::flag},
            {"residue atom count", ress, 137, R, 24, 4, kind::every},
            {"atom number", atoms, 66, A, 0, 4, kind::every},
            {"bond flags", bnds, 52, B, 4, 8, kind::flag},
            {"angle flags", angs, 52, N, 4, 8, kind::flag},
            {"dihedral flags", dihs, 64, D, 4, 12, kind::flag},
            {"molecule links", mol_links, 8, M, 0, 8, kind::every},
            {"atom references", atom_links, 16, A, 0, 12, kind::reference},
            {"atom residues", atom_links, 16, A, 12, 4, kind::every},
            {"z-matrix bond links", bnd_links, 8, c[6], 0, 8, kind::every},
            {"z-matrix angle links", ang_links, 12, c[7], 0, 12, kind::every},
            {"z-matrix dihedral links", dih_links, 16, c[8], 0, 16, kind::every},
        };
        for (const auto &f : fields) {
            int missed = 0;
            for (int64_t r = 0; r < f.count; r++)
                for (int64_t k = 0; k < f.width; k++) {
                    const size_t at = static_cast<size_t>(f.start + r * f.record + f.offset + k);
                    const size_t word = at - static_cast<size_t>(k % 4);
                    for (unsigned char change : {0x01, 0x80, 0xff}) {
                        std::string d = b;
                        d[at] = static_cast<char>(d[at] ^ change);
                        int32_t before, after;
                        memcpy(&before, b.data() + word, 4);
                        memcpy(&after, d.data() + word, 4);
                        const bool origin_for_origin =
                            before >= -3 && before <= -1 && after >= -3 && after <= -1;
                        const bool must_refuse = f.k == kind::every ||
                                                 (f.k == kind::flag && after != 0 && after != 1) ||
                                                 (f.k == kind::reference && !origin_for_origin);
                        if (must_refuse && read_bytes(d, &s).empty()) {
                            if (missed++ < 3)
                                ADD_FAILURE() << f.name << ": byte " << at << " changed by "
                                              << int(change) << " loads";
                        }
                        free_records(&s);
                    }
                }
            EXPECT_EQ(0, missed) << f.name;
        }
    }
}

// A restart file changed in every byte: the reader either refuses it with a reason, or gives
// records whose links place every atom (the rebuild from internal coordinates reads through all
// of them).
TEST_F(DamagedStateFile, EveryByteChangeIsRefusedOrRebuilds) {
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
    startup_derive_settings(s, startup_checks::with_run_mode);
    startup_build_system(s);
    s->time_run_start = run_clock::now();
    exit(run_mode(0, nullptr, s, nullptr));
}

// The state followed by the checksum that earlier versions wrote after each state.
std::string sealed_as_before(const std::string &state) {
    const uint64_t sum = state_checksum(state.data(), state.size());
    std::string out = state + "checksum";
    for (int k = 0; k < 8; k++)
        out.push_back(static_cast<char>(sum >> (8 * k)));
    return out;
}

// A sample of the changes, each continued by the whole program start-up and three Monte Carlo
// steps: the run ends normally or with status 1 and a message, never by a signal or a sanitizer
// report; a state sealed with the checksum of earlier versions ends with status 1 at every
// changed byte.
TEST_F(DamagedStateFile, SampledChangesRunOnOrEndWithAMessage) {
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(0, chdir(dir.c_str()));
    const std::string sealed_original = sealed_as_before(original);
    for (const bool sealed : {true, false}) {
        SCOPED_TRACE(sealed ? "with checksum" : "without checksum");
        const std::string &intact = sealed ? sealed_original : original;
        const size_t size = intact.size();
        int ran = 0, refused = 0;
        const size_t stride = size / 48 + 1;
        for (size_t i = 7; i < size; i += stride) {
            write_file("state", damaged(i, intact));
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
