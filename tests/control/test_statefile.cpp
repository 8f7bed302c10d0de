#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <sys/resource.h>

#include "control/random.h"
#include "control/statefile.h"
#include "persist_fixture.h"
#include "tiny_system.h"

namespace {

using persist_test::file_size;
using persist_test::messages_to_stderr;
using persist_test::read_file;
using persist_test::TinySystem;
using persist_test::write_file;

// Byte offsets of the sections, from the record sizes of the format.
struct Layout {
    long long M, R, A, B, N, D;
    explicit Layout(const state &s)
        : M(s.nmol), R(s.nres), A(s.natoms), B(s.nbnd), N(s.nang), D(s.ndih) {}
    long long mols() const { return 4544; }
    long long residues() const { return mols() + 161 * M; }
    long long atoms() const { return residues() + 137 * R; }
    long long bonds() const { return atoms() + 66 * A; }
    long long links() const { return bonds() + 52 * B + 52 * N + 64 * D; }
    long long atom_links() const { return links() + 8 * M; }
    long long bond_links() const { return atom_links() + 16 * A; }
    long long dih_links() const { return bond_links() + 8 * B + 12 * N; }
    long long total() const { return dih_links() + 16 * D + 140; }
    // The state followed by its checksum trailer, as every state is written.
    long long sealed() const { return total() + 16; }
};

// 64-bit FNV-1a, written out here apart from the program's.
uint64_t fnv1a(const std::string &bytes) {
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

int32_t int_at(const std::string &bytes, long long off) {
    int32_t v;
    memcpy(&v, bytes.data() + off, 4);
    return v;
}
std::string with_int(std::string bytes, long long off, int32_t v) {
    memcpy(bytes.data() + off, &v, 4);
    return bytes;
}

class StateFile : public persist_test::ScratchDir {};

TEST_F(StateFile, SizeFollowsRecordCountsAndAppendAddsWholeStates) {
    TinySystem sys;
    const state &s = sys.s;
    const long long M = s.nmol, R = s.nres, A = s.natoms, B = s.nbnd, N = s.nang, D = s.ndih;
    // Each state is followed by its checksum trailer of 16 bytes.
    const long long expect = 4544 + 161 * M + 137 * R + 66 * A + 52 * B + 52 * N + 64 * D + 8 * M +
                             16 * A + 8 * B + 12 * N + 16 * D + 140 + 16;
    std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    EXPECT_EQ(expect, file_size(p));
    const std::string first = read_file(p);
    // mode 1 replaces, any other mode appends a further whole state
    save_state(p.c_str(), &sys.s, 1);
    EXPECT_EQ(expect, file_size(p));
    sys.s.step += 1000;
    save_state(p.c_str(), &sys.s, 0);
    save_state(p.c_str(), &sys.s, 2);
    EXPECT_EQ(3 * expect, file_size(p));
    EXPECT_EQ(first, read_file(p).substr(0, expect));
    EXPECT_EQ(-1, file_size(p + ".tmp")); // no temporary left behind

    // Loading the appended file continues from its first state.
    state t{};
    load_state(p.c_str(), &t);
    EXPECT_EQ(123456789012LL, t.step);
}

TEST_F(StateFile, LoadRestoresRecordsAndLinksAndSavesIdenticalBytes) {
    TinySystem sys;
    idum0 = -12345;
    idum2 = 777;
    iy = 2147483000;
    for (int k = 0; k < RAN_NTAB; k++)
        iv[k] = 1000 * k + 1;
    std::string p = path("system_restart");
    save_state(p.c_str(), &sys.s, 1);
    const std::string saved = read_file(p);

    idum0 = idum2 = iy = 0;
    for (int k = 0; k < RAN_NTAB; k++)
        iv[k] = 0;
    state t{};
    load_state(p.c_str(), &t);

    EXPECT_EQ(-12345, idum0);
    EXPECT_EQ(777, idum2);
    EXPECT_EQ(2147483000, iy);
    EXPECT_EQ(31001, iv[31]);
    ASSERT_EQ(12, t.natoms);
    ASSERT_EQ(6, t.nres);
    ASSERT_EQ(3, t.nmol);
    EXPECT_EQ(sys.s.nbnd, t.nbnd);
    EXPECT_EQ(sys.s.ndih_add, t.ndih_add);
    EXPECT_EQ(sys.s.V, t.V);
    EXPECT_EQ(sys.s.Ecut, t.Ecut);
    EXPECT_EQ(sys.s.window_step_sum, t.window_step_sum);
    double mean, sigma, n;
    blockav_get_av(t.averages.Epot, &mean, &sigma, &n);
    EXPECT_EQ(2.0, n);
    EXPECT_EQ(-3.5, mean);
    EXPECT_EQ(1, t.averages.Epot->index);

    for (int i = 0; i < 12; i++) {
        const atom &a = t.atoms[i], &o = sys.atoms[i];
        EXPECT_EQ(o.number, a.number);
        EXPECT_EQ(o.x[2], a.x[2]);
        EXPECT_EQ(o.v[1], a.v[1]);
        EXPECT_STREQ(o.name, a.name);
        EXPECT_STREQ(o.name_alt, a.name_alt);
        EXPECT_EQ(o.type, a.type);
        EXPECT_EQ(o.res - sys.residues.data(), a.res - t.res) << "atom " << i;
        EXPECT_EQ(o.mol - sys.mols.data(), a.mol - t.mol) << "atom " << i;
        EXPECT_EQ(o.ref1->number, a.ref1->number) << "atom " << i;
        EXPECT_EQ(o.ref3->number, a.ref3->number) << "atom " << i;
        EXPECT_EQ(a.ref2->x, a.ref2_x);
    }
    // Water and the first atom of a chain take the origin atoms as references.
    EXPECT_EQ(&a_origin2, t.atoms[9].ref1);
    EXPECT_EQ(&a_origin0, t.atoms[11].ref3);
    // The ring is recognised from its first atom's references and keeps its ring terms; the
    // flags that the file does not hold start cleared.
    EXPECT_EQ(0, t.mol[0].cyclical);
    EXPECT_EQ(1, t.mol[1].cyclical);
    EXPECT_EQ(0, t.mol[2].cyclical);
    for (int m = 0; m < 3; m++)
        EXPECT_EQ(0, t.mol[m].fixed);
    EXPECT_EQ(&t.bnd[3].r, t.atoms[4].r);
    EXPECT_EQ(&t.ang[2].alpha, t.atoms[4].alpha);
    EXPECT_EQ(&t.dih[1].theta, t.atoms[4].theta);
    // The chain's first atoms read its rigid-body values, the others their z-matrix terms.
    EXPECT_EQ(&t.mol[0].dof[0], t.atoms[0].r);
    EXPECT_EQ(&t.mol[0].dof[4], t.atoms[1].theta);
    EXPECT_EQ(&t.mol[0].dof[5], t.atoms[2].theta);
    EXPECT_EQ(&t.bnd[1].r, t.atoms[2].r);
    EXPECT_EQ(&t.dih[0].theta, t.atoms[3].theta);
    EXPECT_EQ(sys.mols[1].dof[3], t.mol[1].dof[3]);
    EXPECT_EQ(sys.residues[4].window_accepted, t.res[4].window_accepted);
    EXPECT_EQ(t.mol + 1, t.res[3].mol);
    EXPECT_STREQ("residue number 3", t.res[3].descr);
    EXPECT_EQ(1, t.dih[t.ndih - 1].improper);

    std::string again = path("again");
    save_state(again.c_str(), &t, 1);
    EXPECT_EQ(saved, read_file(again));
}

TEST_F(StateFile, WaterAtomsAreStoredWithOriginLinks) {
    TinySystem sys;
    std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    const std::string bytes = read_file(p);
    Layout L(sys.s);
    ASSERT_EQ(L.sealed(), static_cast<long long>(bytes.size()));
    for (int i = 9; i < 12; i++) {
        EXPECT_EQ(-1, int_at(bytes, L.atom_links() + 16 * i + 0));
        EXPECT_EQ(-2, int_at(bytes, L.atom_links() + 16 * i + 4));
        EXPECT_EQ(-3, int_at(bytes, L.atom_links() + 16 * i + 8));
        EXPECT_EQ(5, int_at(bytes, L.atom_links() + 16 * i + 12));
    }
    EXPECT_EQ(0, memcmp(bytes.data(), "Zelko state file", 16));
}

struct BadFile {
    const char *what;
    std::string bytes;
    const char *message;
};

TEST_F(StateFile, DamagedForeignAndOutOfRangeFilesEndTheRun) {
    TinySystem sys;
    std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    const std::string good = read_file(p);
    Layout L(sys.s);
    ASSERT_EQ(L.sealed(), static_cast<long long>(good.size()));
    std::string foreign = good;
    foreign[0] = 'z';
    // A state as written before states carried a checksum: the checks of the records alone
    // must find what is wrong.
    const std::string old = good.substr(0, L.total());
    std::string tag_changed = good, sum_changed = good, x_changed = good;
    tag_changed[L.total() + 2] ^= 0x20;
    sum_changed[L.total() + 12] ^= 0x01;
    x_changed[L.atoms() + 66 * 4 + 4 + 7] ^= 0x01; // a position
    const BadFile cases[] = {
        {"changed position", x_changed, "the checksum does not match"},
        {"changed checksum", sum_changed, "the checksum does not match"},
        {"changed checksum tag", tag_changed, "neither its checksum nor a further state"},
        {"checksum cut", good.substr(0, L.total() + 9), "truncated"},
        {"bond flag", with_int(old, L.bonds() + 4, 2), "bond flag is neither 0 nor 1"},
        {"angle flag", with_int(old, L.bonds() + 52 * L.B + 52 + 8, -1),
         "angle flag is neither 0 nor 1"},
        {"improper flag", with_int(old, L.bonds() + 52 * L.B + 52 * L.N + 12, 2),
         "dihedral flag is neither 0 nor 1"},
        {"rigid flag", with_int(old, L.mols() + 12, 3), "molecule flag is neither 0 nor 1"},
        {"fixed flag", with_int(old, L.residues() + 12, 2), "residue flag is neither 0 nor 1"},
        {"empty", "", "truncated"},
        {"header only", good.substr(0, 40), "truncated"},
        {"cut in the records", good.substr(0, L.atoms() + 10), "truncated"},
        {"cut in the links", good.substr(0, L.links() + 30), "truncated"},
        {"last byte missing", good.substr(0, good.size() - 1), "truncated"},
        {"foreign header", foreign, "not a state file"},
        {"header word", with_int(good, 16, 7), "not a state file"},
        {"negative count", with_int(good, 20, -1), "negative record count"},
        {"atom count beyond file", with_int(good, 20, 1000000), "truncated"},
        {"z-matrix count", with_int(good, 44, 99), "exceeds the term count"},
        {"atom number", with_int(old, L.atoms() + 66 * 5, 9), "atom number"},
        {"residue index", with_int(old, L.residues() + 137 * 2 + 4, 4), "residue index"},
        {"ring index", with_int(old, 4544 - 72 - 4172 + 24, 10), "averages"},
        {"ref beyond atoms", with_int(old, L.atom_links() + 16 * 3, 12), "out of range"},
        {"ref below origin", with_int(old, L.atom_links() + 16 * 3 + 8, -4), "out of range"},
        {"atom residue", with_int(old, L.atom_links() + 16 * 3 + 12, 6), "atom residue index"},
        {"bond to origin", with_int(old, L.bond_links() + 4, -1), "out of range"},
        {"dihedral atom", with_int(old, L.dih_links() + 12, 12), "out of range"},
        {"molecule atoms", with_int(old, L.links() + 8, 10), "molecule atom range"},
        {"molecule residues", with_int(old, L.links() + 12, 6), "molecule residue range"},
        {"molecule atom count", with_int(old, L.mols() + 24, 0), "molecule atom count"},
        {"generator", with_int(old, L.total() - 140 + 8, -5), "generator state"},
        {"old state cut", old.substr(0, old.size() - 1), "truncated"},
        {"old state with bytes after it", old + "xx", "neither its checksum"},
    };
    for (const auto &c : cases) {
        std::string bad = path("bad");
        write_file(bad, c.bytes);
        EXPECT_EXIT(
            {
                messages_to_stderr();
                state t{};
                load_state(bad.c_str(), &t);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.what;
    }
    std::string missing = path("missing");
    EXPECT_EXIT(
        {
            messages_to_stderr();
            state t{};
            load_state(missing.c_str(), &t);
        },
        ::testing::ExitedWithCode(1), "Could not open file");
    // The intact file still loads, and so does the state without its trailer, as earlier
    // versions wrote it, with a line in the log.
    state t{};
    load_state(p.c_str(), &t);
    EXPECT_EQ(12, t.natoms);
    write_file(path("old"), old);
    EXPECT_EXIT(
        {
            messages_to_stderr();
            state u{};
            load_state(path("old").c_str(), &u);
            exit(u.natoms == 12 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "without a checksum");
}

TEST_F(StateFile, ChecksumIsTheFnv1aOfTheStateBytes) {
    TinySystem sys;
    std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    sys.s.step += 10;
    save_state(p.c_str(), &sys.s, 0);
    const std::string bytes = read_file(p);
    Layout L(sys.s);
    ASSERT_EQ(2 * L.sealed(), static_cast<long long>(bytes.size()));
    for (long long at : {0LL, L.sealed()}) {
        const std::string body = bytes.substr(at, L.total());
        EXPECT_EQ("checksum", bytes.substr(at + L.total(), 8));
        uint64_t stored;
        memcpy(&stored, bytes.data() + at + L.total() + 8, 8);
        EXPECT_EQ(fnv1a(body), stored) << "state at byte " << at;
    }
}

TEST_F(StateFile, FailedWriteKeepsTheOldRestartFile) {
    TinySystem sys;
    std::string p = path("system_restart");
    save_state(p.c_str(), &sys.s, 1);
    const std::string before = read_file(p);
    // The temporary name is taken by a directory: the new state cannot be written.
    ASSERT_EQ(0, mkdir((p + ".tmp").c_str(), 0700));
    sys.s.step = 1;
    EXPECT_EXIT(
        {
            messages_to_stderr();
            save_state(p.c_str(), &sys.s, 1);
        },
        ::testing::ExitedWithCode(1), "Could not create file");
    EXPECT_EQ(before, read_file(p));
    rmdir((p + ".tmp").c_str());
    // A full device is reported, not ignored.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EXIT(
            {
                messages_to_stderr();
                save_state("/dev/full", &sys.s, 0);
            },
            ::testing::ExitedWithCode(1),
            "could not append to state file /dev/full: No space left");
    }
    // The replacing write names the failed write's reason. Its temporary file is created anew,
    // never through a link left in its place, so the write is made to fail by a limit on the
    // size of files.
    EXPECT_EXIT(
        {
            messages_to_stderr();
            signal(SIGXFSZ, SIG_IGN);
            rlimit small;
            small.rlim_cur = small.rlim_max = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
            save_state(p.c_str(), &sys.s, 1);
        },
        ::testing::ExitedWithCode(1), "could not write state file .*: File too large");
    EXPECT_EQ(before, read_file(p));
}

} // namespace
