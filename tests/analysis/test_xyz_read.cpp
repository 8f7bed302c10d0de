// Trajectory readers against files built byte by byte here from the file layout (36-byte header
// with the atom count at byte 32; frames of an eight-byte step, 38 doubles and three floats per
// atom, all little-endian), independent of the program's writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/xyz_read.h"
#include "control/log.h"
#include "test_support.h"

namespace {

// The header is 32 bytes of text followed by the 4-byte atom count.
constexpr int64_t header_bytes = 36;
// A frame is an 8-byte step and 38 eight-byte doubles, 312 bytes in all, then three 4-byte floats
// per atom; for 4 atoms that makes 360 bytes.
int64_t frame_bytes(int n) {
    return 312 + 12 * int64_t(n);
}

// This appends the n bytes of the object exactly as they lie in memory.
void put(std::string &b, const void *p, size_t n) {
    b.append(static_cast<const char *>(p), n);
}

// The text fills the first 32 bytes; load_xyz refuses a file that starts with other text, as the
// other-header case shows.
std::string header(int32_t n) {
    std::string b = "zelko xyz file v1               ";
    put(b, &n, 4);
    return b;
}

// Frame k: step 100 k, slot j (1..38) = 1000 k + j, atom i at (k + i, 10 k + i, -i) + 0.25.
std::string frame(int k, int n) {
    // Every value of frame k differs from those of the other frames, so a test can tell which
    // frame and which slot it loaded.
    std::string b;
    const int64_t step = 100 * int64_t(k);
    put(b, &step, 8);
    for (int j = 1; j < 39; j++) {
        const double v = 1000.0 * k + j;
        put(b, &v, 8);
    }
    for (int i = 0; i < n; i++) {
        // The 0.25 is added in double before the cast and stays exact in float, so the tests
        // compare positions with EXPECT_EQ.
        const float x[3] = {float(k + i + 0.25), float(10 * k + i + 0.25), float(-i + 0.25)};
        put(b, x, 12);
    }
    return b;
}

// extra_bytes zero bytes after the whole frames model a file that ends inside a frame.
std::string trajectory(int n, int frames, int extra_bytes = 0) {
    std::string b = header(n);
    for (int k = 0; k < frames; k++)
        b += frame(k, n);
    return b + std::string(size_t(extra_bytes), '\0');
}

// The state points into atoms, so a System must stay where it was built; s.natoms is the count
// that load_xyz holds against the file's atom count.
struct System {
    std::vector<atom> atoms;
    state s{};
    explicit System(int n) : atoms(size_t(n)) {
        s.atoms = atoms.data();
        s.natoms = n;
    }
};

class XyzRead : public ::testing::Test {
  protected:
    // Each test gets a fresh directory, and TearDown removes it with everything in it.
    std::string dir = testsupport::make_temp_dir();
    void TearDown() override { EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }
    // This writes the bytes under name in the test's directory and returns the full path; the same
    // name again overwrites the file.
    std::string file(const std::string &name, const std::string &bytes) {
        const std::string p = dir + "/" + name;
        testsupport::write_file(p, bytes);
        return p;
    }
};

TEST_F(XyzRead, FrameCountIsTheNumberOfWholeFrames) {
    struct Case {
        int frames, extra;
        int64_t expected;
    } cases[] = {{3, 0, 3}, {3, 10, 3}, {3, int(frame_bytes(4)) - 1, 3}, {1, 0, 1}};
    for (const Case &c : cases) {
        System sys(4);
        const std::string p = file("t.xyz", trajectory(4, c.frames, c.extra));
        // load_xyz also stores the count in s.num_frames and the returned trajectory in s.traj;
        // the caller releases it with free_xyz.
        xyz_traj *t = load_xyz(p.c_str(), &sys.s);
        EXPECT_EQ(c.expected, t->nframes) << c.frames << " frames + " << c.extra << " bytes";
        EXPECT_EQ(c.expected, sys.s.num_frames);
        EXPECT_EQ(t, sys.s.traj);
        free_xyz(t);
    }
}

TEST_F(XyzRead, FramePutsEverySlotAndPositionIntoTheState) {
    System sys(3);
    const std::string p = file("t.xyz", trajectory(3, 4));
    xyz_traj *t = load_xyz(p.c_str(), &sys.s);
    // Frame 2 gives step 200, slot j = 2000 + j, and atom i at (2 + i, 20 + i, −i) + 0.25.
    load_x(&sys.s, t, 2);
    const state &s = sys.s;
    EXPECT_EQ(200, s.step);
    // Slot j of frame 2 holds 2000 + j; the slots in file order.
    const double *fields[] = {&s.time,
                              &s.T,
                              &s.P,
                              &s.V,
                              &s.half_box[0],
                              &s.half_box[1],
                              &s.half_box[2],
                              &s.box_center[0],
                              &s.box_center[1],
                              &s.box_center[2],
                              &s.Etotal,
                              &s.Epot,
                              &s.Ekin,
                              &s.Ebond,
                              &s.Eangle,
                              &s.Edihedral,
                              &s.Ecoul,
                              &s.Evdw,
                              &s.EGB,
                              &s.ESASA,
                              &s.E_inter,
                              &s.E_intra,
                              &s.Esolute,
                              &s.ESXcoul,
                              &s.ESXvdw,
                              &s.ESX,
                              &s.ESS,
                              &s.Ecut,
                              &s.E_rst,
                              &s.E_ksum};
    for (int j = 1; j <= 30; j++)
        EXPECT_EQ(2000.0 + j, *fields[j - 1]) << "slot " << j;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(2 + i + 0.25, s.atoms[i].x[0]);
        EXPECT_EQ(20 + i + 0.25, s.atoms[i].x[1]);
        EXPECT_EQ(-i + 0.25, s.atoms[i].x[2]);
        EXPECT_EQ(0.0, s.atoms[i].x0[0]) << "the reference positions are left alone";
    }
    // Frames can be loaded in any order.
    load_x(&sys.s, t, 0);
    EXPECT_EQ(0, s.step);
    // Slot 1, the time, of frame 0 holds 1000 · 0 + 1.
    EXPECT_EQ(1.0, s.time);
    free_xyz(t);
}

TEST_F(XyzRead, ForeignOrDamagedTrajectoriesAreRefused) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"more atoms", trajectory(5, 2), "holds 5 atoms per frame, but the system has 4"},
        {"fewer atoms", trajectory(3, 2), "holds 3 atoms per frame, but the system has 4"},
        {"negative count", header(-1) + frame(0, 4), "holds -1 atoms per frame"},
        {"short header", header(4).substr(0, 20), "shorter than the 36-byte header"},
        {"empty file", "", "shorter than the 36-byte header"},
        // Nothing to analyse: a header alone, or with less than one frame after it.
        {"header only", header(4), "holds no frame: the 0 bytes after its 36-byte header"},
        {"part of a frame", trajectory(4, 0, int(frame_bytes(4)) - 1),
         "holds no frame: the 359 bytes after"},
    };
    // Each case runs in a death-test child process, so its System is built there; the message is a
    // regular expression matched against the child's stderr.
    for (const Case &c : cases) {
        const std::string p = file("bad.xyz", c.bytes);
        EXPECT_EXIT(
            {
                System sys(4);
                load_xyz(p.c_str(), &sys.s);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.name;
    }
    // The path is matched with .* because it lies in the temporary directory.
    EXPECT_EXIT(
        {
            System sys(4);
            load_xyz((dir + "/missing.xyz").c_str(), &sys.s);
        },
        ::testing::ExitedWithCode(1), "load_xyz: Could not open file: .*missing.xyz");
    // A directory is named as what it is, not as a file too short to be a trajectory.
    ASSERT_EQ(0, mkdir((dir + "/frames.xyz").c_str(), 0755));
    EXPECT_EXIT(
        {
            System sys(4);
            xyz_traj *buf = nullptr;
            load_xyz_selection((dir + "/frames.xyz").c_str(), &sys.s, &buf, 0, 1);
        },
        ::testing::ExitedWithCode(1), "frames.xyz is a directory, not a trajectory");
}

// A file without the trajectory text, or a frame holding what no run writes (a negative step, a
// value that is not finite or beyond the bounds of the reader, a negative half box), is refused
// when the trajectory is opened, naming the frame and the value; load_xyz_selection refuses
// such a frame among those it takes.
TEST_F(XyzRead, DamagedFramesAreRefusedWhenOpened) {
    // Two atoms make 336-byte frames, and frame1 is the byte offset of the second frame, index 1,
    // which every case patches.
    const int n = 2;
    const size_t frame1 = size_t(header_bytes + frame_bytes(n));
    // This copies size bytes into a fresh three-frame trajectory at offset within frame 1. Because
    // the 8-byte step comes first, offset 8 · j lands on slot j: 8 · 12 is Epot, 8 · 18 is Evdw
    // and 8 · 6 is the y half box.
    auto patched = [&](size_t offset, const void *bytes, size_t size) {
        std::string b = trajectory(n, 3);
        memcpy(&b[frame1 + offset], bytes, size);
        return b;
    };
    const int64_t negative_step = -5;
    const double inf = INFINITY, huge = 2e100, minus = -1.0;
    // Offset 312 is atom 0's x and 312 + 12 + 4 is atom 1's y; the messages number atoms from 1
    // and frames from 0.
    const float nan_x = NAN, far_x = 2e6f;
    std::string other_text = trajectory(n, 3);
    // Only the 32 bytes of text are replaced, so the atom count and the frames stay well formed.
    memcpy(&other_text[0], "xyz trajectory of another kind  ", 32);
    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"other header", other_text, "is not a trajectory: it does not start with"},
        {"negative step", patched(0, &negative_step, 8), "frame 1 of .*: step -5 is negative"},
        {"infinite Epot", patched(8 * 12, &inf, 8), "frame 1 of .*: Epot = inf is not finite"},
        {"huge Evdw", patched(8 * 18, &huge, 8), "frame 1 of .*: Evdw = 2e\\+100 lies beyond"},
        {"negative half box", patched(8 * 6, &minus, 8), "half box y = -1 is negative"},
        {"NaN position", patched(312 + 12 + 4, &nan_x, 4),
         "the position of atom 2 \\(y = nan\\) is not finite"},
        {"far position", patched(312, &far_x, 4),
         "the position of atom 1 \\(x = 2e\\+06\\) lies beyond 1e\\+06 A"},
    };
    for (const Case &c : cases) {
        const std::string p = file("bad.xyz", c.bytes);
        EXPECT_EXIT(
            {
                System sys(n);
                load_xyz(p.c_str(), &sys.s);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.name;
    }
    // load_xyz_selection checks the frames it takes as well; first 0 with stride 1 takes frame 1
    // among the others.
    const std::string p = file("bad.xyz", patched(8 * 12, &inf, 8));
    EXPECT_EXIT(
        {
            System sys(n);
            xyz_traj *buf = nullptr;
            load_xyz_selection(p.c_str(), &sys.s, &buf, 0, 1);
        },
        ::testing::ExitedWithCode(1), "load_xyz_selection: frame 1 of .*: Epot = inf");
}

TEST_F(XyzRead, FrameIndexOutsideTheTrajectoryIsRefused) {
    const std::string p = file("t.xyz", trajectory(2, 3));
    // −1, the frame count 3 and 2^40 all lie outside frames 0 to 2, and the regular expression
    // admits the minus sign.
    for (int64_t k : {int64_t(-1), int64_t(3), int64_t(1) << 40}) {
        EXPECT_EXIT(
            {
                System sys(2);
                xyz_traj *t = load_xyz(p.c_str(), &sys.s);
                load_x(&sys.s, t, k);
            },
            ::testing::ExitedWithCode(1), "load_x: frame -?[0-9]+ of .* does not exist")
            << k;
    }
}

TEST_F(XyzRead, ShortenedFileIsReportedNotReadAsZeros) {
    const std::string p = file("t.xyz", trajectory(2, 3));
    // The file is cut to one frame after load_xyz has counted three, so frame 2 passes the index
    // check and only the short read can report the damage.
    EXPECT_EXIT(
        {
            System sys(2);
            xyz_traj *t = load_xyz(p.c_str(), &sys.s);
            if (truncate(p.c_str(), header_bytes + frame_bytes(2)) != 0) abort();
            load_x(&sys.s, t, 2);
        },
        ::testing::ExitedWithCode(1), "could not read frame 2");
}

// Offsets beyond 2 GiB: a sparse file whose last frame starts past 2^31 bytes.
TEST_F(XyzRead, FramesBeyondTwoGigabytesRead) {
    const int n = 2;
    // With 336-byte frames, 2^31 / 336 = 6391320, so last = 6391325, whose frame starts at 36 +
    // 6391325 · 336 = 2147485236 bytes, past 2^31.
    const int64_t last = (int64_t(1) << 31) / frame_bytes(n) + 5;
    const std::string p = dir + "/big.xyz";
    FILE *f = fopen(p.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const std::string h = header(n);
    ASSERT_EQ(h.size(), fwrite(h.data(), 1, h.size(), f));
    const std::string fr = frame(7, n);
    // Seeking past the end before writing leaves the earlier frames as a hole that reads back as
    // zero bytes; only the last frame holds data.
    ASSERT_EQ(0, fseeko(f, off_t(header_bytes + last * frame_bytes(n)), SEEK_SET));
    ASSERT_EQ(fr.size(), fwrite(fr.data(), 1, fr.size(), f));
    ASSERT_EQ(0, fclose(f));
    ASSERT_GT(get_file_size(p.c_str()), int64_t(1) << 31);

    System sys(n);
    xyz_traj *t = load_xyz(p.c_str(), &sys.s);
    // The zero-filled frames of the hole are counted along with the written one.
    EXPECT_EQ(last + 1, t->nframes);
    load_x(&sys.s, t, last);
    EXPECT_EQ(700, sys.s.step);
    EXPECT_EQ(7001.0, sys.s.time);
    // Frame 7 puts atom 1 at x = 7 + 1 + 0.25.
    EXPECT_EQ(8 + 0.25, sys.s.atoms[1].x[0]);
    free_xyz(t);
}

TEST_F(XyzRead, SelectionTakesTheLastFrameOfEachGroupAndAppends) {
    // The 25 frames carry steps 0 to 2400.
    const std::string p = file("t.xyz", trajectory(2, 25));
    struct Case {
        int64_t first, stride;
        std::vector<int64_t> steps;
    } cases[] = {
        {0, 10, {900, 1900}},
        {0, 1, {}},
        {5, 4, {800, 1200, 1600, 2000, 2400}},
        {24, 1, {2400}},
    };
    // Stride 1 takes every frame, so all 25 steps are expected.
    for (int k = 0; k < 25; k++)
        cases[1].steps.push_back(100 * k);
    // Frames are grouped stride at a time from first, and the last frame of each whole group is
    // kept. First 5 with stride 4 gives groups 5–8 up to 21–24, so frames 8, 12, 16, 20 and 24;
    // with stride 10 from 0, frames 20 to 24 make no whole group and are dropped.
    for (const Case &c : cases) {
        System sys(2);
        xyz_traj *buf = nullptr;
        EXPECT_EQ(int64_t(c.steps.size()),
                  load_xyz_selection(p.c_str(), &sys.s, &buf, c.first, c.stride));
        ASSERT_NE(nullptr, buf);
        ASSERT_EQ(int64_t(c.steps.size()), buf->nframes);
        for (size_t j = 0; j < c.steps.size(); j++) {
            load_x(&sys.s, buf, int64_t(j));
            EXPECT_EQ(c.steps[j], sys.s.step) << "first " << c.first << " stride " << c.stride;
        }
        free_xyz(buf);
    }
    // A second call appends its frames after those of the first.
    System sys(2);
    xyz_traj *buf = nullptr;
    load_xyz_selection(p.c_str(), &sys.s, &buf, 0, 10);
    // The call returns the 3 frames it adds (14, 19 and 24), while buf->nframes also counts the 2
    // taken before.
    EXPECT_EQ(3, load_xyz_selection(p.c_str(), &sys.s, &buf, 10, 5));
    ASSERT_EQ(5, buf->nframes);
    const int64_t want[] = {900, 1900, 1400, 1900, 2400};
    for (int j = 0; j < 5; j++) {
        load_x(&sys.s, buf, j);
        EXPECT_EQ(want[j], sys.s.step);
    }
    free_xyz(buf);
}

TEST_F(XyzRead, SelectionRefusesBadStridesAndFirstFrames) {
    // There are five frames, so first frame 5 lies past the last index, 4.
    const std::string p = file("t.xyz", trajectory(2, 5));
    struct Case {
        int64_t first, stride;
        const char *message;
    } cases[] = {
        {0, 0, "stride must be 1 or more, not 0"},
        {0, -3, "stride must be 1 or more, not -3"},
        {5, 1, "first frame 5 is outside"},
        {-1, 1, "first frame -1 is outside"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                System sys(2);
                xyz_traj *buf = nullptr;
                load_xyz_selection(p.c_str(), &sys.s, &buf, c.first, c.stride);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.first << " " << c.stride;
    }
}

TEST_F(XyzRead, SingleFrameFileAppliesItsFrame) {
    System sys(2);
    const std::string p = file("last.xyz", header(2) + frame(3, 2));
    // Frame 3 gives step 300 and puts atom 1 at x = 3 + 1 + 0.25.
    load_single_xyz(&sys.s, p.c_str());
    EXPECT_EQ(300, sys.s.step);
    EXPECT_EQ(4 + 0.25, sys.s.atoms[1].x[0]);
    // A header with no frame after it makes load_single_xyz exit with status 1.
    const std::string empty = file("empty.xyz", header(2));
    EXPECT_EXIT(
        {
            System other(2);
            load_single_xyz(&other.s, empty.c_str());
        },
        ::testing::ExitedWithCode(1), "empty.xyz holds no frame");
}

} // namespace
