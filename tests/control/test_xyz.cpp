/*
 * Checks the binary xyz trajectory writer and the routines that cut a trajectory back to a saved
 * step. A file is a header of `XYZ_HEADER_BYTES` followed by frames of `xyz_frame_bytes(n)` bytes,
 * and each frame begins with its 8-byte step. The tests expect a total size of 36 + frames × (312
 * + 12n). `XyzSystem` gives every stored slot a distinct value for each step, and the `Xyz`
 * fixture writes trajectories and lists their frame steps. An outside Python reader, when
 * available, confirms every value. Other tests cover cutting and appending, dropping a partial
 * frame, and refusing files that do not match.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/xyz.h"
#include "persist_fixture.h"

namespace {

using persist_test::file_size;
using persist_test::messages_to_stderr;

// A state of n free atoms with distinct, recognisable values in every slot a frame stores.
struct XyzSystem {
    // `s.atoms` points into this vector's storage, so the vector must not grow after construction.
    std::vector<atom> atoms;
    state s{};
    explicit XyzSystem(int n) : atoms(n) {
        for (int i = 0; i < n; i++) {
            atoms[i].number = i + 1;
            for (int k = 0; k < 3; k++)
                atoms[i].x[k] = 100.0 * i + 10.0 * k + 0.123456789;
        }
        s.atoms = atoms.data();
        s.natoms = n;
    }
    // v = step + 0.5 keeps every value non-integer and different for each step. For step 10000, v
    // = 10000.5, `time` is 10.0005, `T` is 10300.5, and the k-th energy is -(k+1) × 10000.5.
    void set_step(int64_t step) {
        s.step = step;
        double v = static_cast<double>(step) + 0.5;
        s.time = v * 1e-3;
        s.T = 300 + v;
        s.P = 1 + v;
        s.V = 1000 + v;
        double *fields[] = {&s.Etotal,    &s.Epot,    &s.Ekin,    &s.Ebond,   &s.Eangle,
                            &s.Edihedral, &s.Ecoul,   &s.Evdw,    &s.EGB,     &s.ESASA,
                            &s.E_inter,   &s.E_intra, &s.Esolute, &s.ESXcoul, &s.ESXvdw,
                            &s.ESX,       &s.ESS,     &s.Ecut,    &s.E_rst,   &s.E_ksum};
        // 20 is the number of energy pointers in `fields`.
        for (int k = 0; k < 20; k++)
            *fields[k] = -(k + 1) * v;
        for (int k = 0; k < 3; k++) {
            s.half_box[k] = 20 + k;
            s.box_center[k] = -k;
        }
        atoms[0].x[0] = v; // positions move from frame to frame
    }
};

class Xyz : public persist_test::ScratchDir {
  protected:
    // A trajectory with frames at the given steps.
    std::string make_movie(XyzSystem &sys, const std::vector<int64_t> &steps) {
        std::string p = path("movie.xyz");
        FILE *f = nullptr;
        file_xyz_init(&f, p.c_str(), &sys.s);
        for (int64_t st : steps) {
            sys.set_step(st);
            write_xyz(&sys.s, f, p.c_str());
        }
        fclose(f);
        return p;
    }
    // Steps of the frames of a trajectory, read with the frame layout.
    std::vector<int64_t> frame_steps(const std::string &p, int n) {
        std::string raw = persist_test::read_file(p);
        std::vector<int64_t> steps;
        for (size_t off = XYZ_HEADER_BYTES; off + 8 <= raw.size(); off += xyz_frame_bytes(n)) {
            int64_t st;
            memcpy(&st, raw.data() + off, 8);
            steps.push_back(st);
        }
        return steps;
    }
};

TEST_F(Xyz, SizeFollowsFrameCountAndIndependentReaderAgrees) {
    const int n = 5;
    XyzSystem sys(n);
    // 4000000000 is larger than a 32-bit integer can hold, so the step must survive as 64 bits.
    std::vector<int64_t> steps = {0, 10000, 20000, 4000000000LL};
    std::string p = make_movie(sys, steps);
    // 36 + 4 × (312 + 60) = 1524 bytes for five atoms.
    EXPECT_EQ(36 + 4 * (312 + 12 * n), file_size(p));

    std::string single = path("last.xyz");
    write_single_xyz(&sys.s, single.c_str());
    EXPECT_EQ(36 + 1 * (312 + 12 * n), file_size(single));

    // The size checks above still run when the outside reader cannot be used.
    if (system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with numpy not available for the independent reader";
    std::string out = path("dump.txt");
    std::string cmd = std::string("/usr/bin/python3 ") + ZELKO_SOURCE_DIR +
                      "/tests/control/read_xyz.py '" + p + "' > '" + out + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
    FILE *f = fopen(out.c_str(), "r");
    ASSERT_NE(nullptr, f);
    int an = 0, nf = 0;
    ASSERT_EQ(2, fscanf(f, "atoms %d frames %d", &an, &nf));
    EXPECT_EQ(n, an);
    ASSERT_EQ(4, nf);
    for (int64_t st : steps) {
        // Recomputes the expected values of this frame, since `sys` still holds those of the last
        // step written.
        sys.set_step(st);
        long long got_step;
        ASSERT_EQ(1, fscanf(f, "%lld", &got_step));
        EXPECT_EQ(st, got_step);
        const double expect[30] = {sys.s.time,
                                   sys.s.T,
                                   sys.s.P,
                                   sys.s.V,
                                   sys.s.half_box[0],
                                   sys.s.half_box[1],
                                   sys.s.half_box[2],
                                   sys.s.box_center[0],
                                   sys.s.box_center[1],
                                   sys.s.box_center[2],
                                   sys.s.Etotal,
                                   sys.s.Epot,
                                   sys.s.Ekin,
                                   sys.s.Ebond,
                                   sys.s.Eangle,
                                   sys.s.Edihedral,
                                   sys.s.Ecoul,
                                   sys.s.Evdw,
                                   sys.s.EGB,
                                   sys.s.ESASA,
                                   sys.s.E_inter,
                                   sys.s.E_intra,
                                   sys.s.Esolute,
                                   sys.s.ESXcoul,
                                   sys.s.ESXvdw,
                                   sys.s.ESX,
                                   sys.s.ESS,
                                   sys.s.Ecut,
                                   sys.s.E_rst,
                                   sys.s.E_ksum};
        for (int k = 0; k < 30; k++) {
            double v;
            ASSERT_EQ(1, fscanf(f, "%lf", &v));
            EXPECT_EQ(expect[k], v) << "slot " << k + 1 << " of step " << st;
        }
        double reserved;
        ASSERT_EQ(1, fscanf(f, "%lf", &reserved));
        // The slot after the 30 values is expected to read as zero.
        EXPECT_EQ(0.0, reserved);
        for (int i = 0; i < n; i++)
            for (int k = 0; k < 3; k++) {
                double v;
                ASSERT_EQ(1, fscanf(f, "%lf", &v));
                // Compared at float precision, matching 12 bytes per atom, that is, three
                // four-byte coordinates.
                EXPECT_EQ(static_cast<float>(sys.atoms[i].x[k]), static_cast<float>(v));
            }
    }
    fclose(f);
}

struct CutCase {
    int64_t saved;
    std::vector<int64_t> kept;
};

// Each case writes a new trajectory, because truncation shortens the file. The byte count confirms
// that nothing is left after the last kept frame.
TEST_F(Xyz, ContinuationCutsAfterSavedStepAndAppends) {
    const int n = 3;
    const std::vector<int64_t> written = {0, 10000, 20000, 30000, 40000, 50000};
    const CutCase cases[] = {
        {30000, {0, 10000, 20000, 30000}},
        {25000, {0, 10000, 20000}},
        {60000, written}, // trajectory ends before the saved step: kept whole
        {-1, {}},
    };
    for (const auto &c : cases) {
        XyzSystem sys(n);
        std::string p = make_movie(sys, written);
        truncate_xyz(p.c_str(), n, c.saved);
        EXPECT_EQ(c.kept, frame_steps(p, n)) << "saved step " << c.saved;
        EXPECT_EQ(36 + static_cast<long long>(c.kept.size()) * (312 + 12 * n), file_size(p));
    }
    // The continued run reopens for appending and its next frame follows the kept ones.
    XyzSystem sys(n);
    std::string p = make_movie(sys, written);
    sys.s.step = 30000;
    // Cuts the file after step 30000 and leaves `file_movie_xyz` open for appending, so the frame
    // for step 40000 lands right after the kept ones.
    print_xyz_trunc(p.c_str(), &sys.s);
    ASSERT_NE(nullptr, sys.s.file_movie_xyz);
    sys.set_step(40000);
    write_xyz(&sys.s, sys.s.file_movie_xyz, p.c_str());
    fclose(sys.s.file_movie_xyz);
    EXPECT_EQ((std::vector<int64_t>{0, 10000, 20000, 30000, 40000}), frame_steps(p, n));
}

TEST_F(Xyz, IncompleteLastFrameIsDropped) {
    const int n = 4;
    XyzSystem sys(n);
    std::string p = make_movie(sys, {0, 100, 200});
    // A crash in the middle of the next frame: its step is written, the rest is missing.
    FILE *f = fopen(p.c_str(), "ab");
    int64_t st = 300;
    fwrite(&st, 8, 1, f);
    fwrite("partial frame", 1, 13, f);
    fclose(f);
    truncate_xyz(p.c_str(), n, 1000);
    EXPECT_EQ((std::vector<int64_t>{0, 100, 200}), frame_steps(p, n));
    EXPECT_EQ(36 + 3 * (312 + 12 * n), file_size(p));
}

TEST_F(Xyz, ForeignOrMismatchedTrajectoryIsRefused) {
    XyzSystem sys(3);
    std::string p = make_movie(sys, {0, 100});
    // A trajectory written for 3 atoms, a file of 100 'x' bytes and a missing path each end the
    // process with exit code 1 and their own message.
    EXPECT_EXIT(
        {
            messages_to_stderr();
            truncate_xyz(p.c_str(), 4, 100);
        },
        ::testing::ExitedWithCode(1), "holds 3 atoms per frame, the system has 4");
    std::string foreign = path("foreign.xyz");
    persist_test::write_file(foreign, std::string(100, 'x'));
    EXPECT_EXIT(
        {
            messages_to_stderr();
            truncate_xyz(foreign.c_str(), 3, 100);
        },
        ::testing::ExitedWithCode(1), "not an xyz trajectory");
    std::string missing = path("missing.xyz");
    EXPECT_EXIT(
        {
            messages_to_stderr();
            truncate_xyz(missing.c_str(), 3, 100);
        },
        ::testing::ExitedWithCode(1), "truncate_xyz: Could not open file");
}

} // namespace
