#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "control/random.h"
#include "control/statefile.h"
#include "persist_fixture.h"
#include "test_support.h"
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

// A state as earlier versions wrote it: followed by the tag "checksum" and its FNV-1a sum.
std::string with_checksum(const std::string &state) {
    std::string out = state + "checksum";
    const uint64_t sum = fnv1a(state);
    for (int i = 0; i < 8; i++)
        out.push_back(static_cast<char>(sum >> (8 * i)));
    return out;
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
    // Nothing follows a state: the next one, or the end of the file.
    const long long expect = 4544 + 161 * M + 137 * R + 66 * A + 52 * B + 52 * N + 64 * D + 8 * M +
                             16 * A + 8 * B + 12 * N + 16 * D + 140;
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
    ASSERT_EQ(L.total(), static_cast<long long>(bytes.size()));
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

// Refuses the file through load_state in a child process, matching the message.
void expect_refused(const std::string &file, const char *message, const char *what) {
    EXPECT_EXIT(
        {
            messages_to_stderr();
            state t{};
            load_state(file.c_str(), &t);
        },
        ::testing::ExitedWithCode(1), message)
        << what;
}

TEST_F(StateFile, DamagedForeignAndOutOfRangeFilesEndTheRun) {
    TinySystem sys;
    std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    const std::string good = read_file(p);
    Layout L(sys.s);
    ASSERT_EQ(L.total(), static_cast<long long>(good.size()));
    std::string foreign = good;
    foreign[0] = 'z';
    const BadFile cases[] = {
        {"bond flag", with_int(good, L.bonds() + 4, 2), "bond flag is neither 0 nor 1"},
        {"angle flag", with_int(good, L.bonds() + 52 * L.B + 52 + 8, -1),
         "angle flag is neither 0 nor 1"},
        {"improper flag", with_int(good, L.bonds() + 52 * L.B + 52 * L.N + 12, 2),
         "dihedral flag is neither 0 nor 1"},
        {"rigid flag", with_int(good, L.mols() + 12, 3), "molecule flag is neither 0 nor 1"},
        {"fixed flag", with_int(good, L.residues() + 12, 2), "residue flag is neither 0 nor 1"},
        {"empty", "", "truncated"},
        {"header only", good.substr(0, 40), "truncated"},
        {"cut in the records", good.substr(0, L.atoms() + 10), "truncated"},
        {"cut in the links", good.substr(0, L.links() + 30), "truncated"},
        {"last byte missing", good.substr(0, good.size() - 1), "truncated"},
        {"foreign header", foreign, "not a state file"},
        {"header word", with_int(good, 16, 7), "not a state file"},
        {"negative count", with_int(good, 20, -1), "negative record count"},
        {"atom count beyond file", with_int(good, 20, 1000000), "truncated"},
        // A count one smaller leaves bytes after the state that start no further state.
        {"one bond fewer", with_int(good, 32, L.B - 1), "neither a further state"},
        {"z-matrix count", with_int(good, 44, 99), "exceeds the term count"},
        {"atom number", with_int(good, L.atoms() + 66 * 5, 9), "atom number"},
        {"residue index", with_int(good, L.residues() + 137 * 2 + 4, 4), "residue index"},
        {"ring index", with_int(good, 4544 - 72 - 4172 + 24, 10), "averages"},
        {"ref beyond atoms", with_int(good, L.atom_links() + 16 * 3, 12), "out of range"},
        {"ref below origin", with_int(good, L.atom_links() + 16 * 3 + 8, -4), "out of range"},
        {"atom residue", with_int(good, L.atom_links() + 16 * 3 + 12, 6), "atom residue index"},
        {"bond to origin", with_int(good, L.bond_links() + 4, -1), "out of range"},
        {"dihedral atom", with_int(good, L.dih_links() + 12, 12), "out of range"},
        {"molecule atoms", with_int(good, L.links() + 8, 10), "molecule atom range"},
        {"molecule residues", with_int(good, L.links() + 12, 6), "molecule residue range"},
        {"molecule atom count", with_int(good, L.mols() + 24, 0), "molecule atom count"},
        {"generator", with_int(good, L.total() - 140 + 8, -5), "generator state"},
        {"bytes after the state", good + "xx", "neither a further state"},
    };
    for (const auto &c : cases) {
        std::string bad = path("bad");
        write_file(bad, c.bytes);
        expect_refused(bad, c.message, c.what);
    }
    std::string missing = path("missing");
    EXPECT_EXIT(
        {
            messages_to_stderr();
            state t{};
            load_state(missing.c_str(), &t);
        },
        ::testing::ExitedWithCode(1), "Could not open file");
    // The intact file loads.
    state t{};
    load_state(p.c_str(), &t);
    EXPECT_EQ(12, t.natoms);
}

std::string with_double(std::string bytes, long long off, double v) {
    memcpy(bytes.data() + off, &v, 8);
    return bytes;
}

// Values that no run writes are refused at load, naming the file, the state and the field,
// instead of failing steps later in a message that names neither; the bounds themselves load.
TEST_F(StateFile, ValuesThatNoRunWritesAreRefusedAtLoad) {
    TinySystem sys;
    std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    const std::string good = read_file(p);
    Layout L(sys.s);
    const long long half_box = 68 + 8 + 4 * 8; // after step, time, T, P and V
    const long long x2 = L.atoms() + 66 * 2 + 4, v5 = L.atoms() + 66 * 5 + 4 + 24;
    const long long theta1 = L.bonds() + 52 * L.B + 52 * L.N + 64 * 1 + 16 + 24;
    const double two_pi = 6.283185307179586;
    const BadFile cases[] = {
        {"dihedral beyond a turn", with_double(good, theta1, 7.0),
         "bad: the state at step 123456789012: dihedral 2 is 7 rad, beyond 2 pi in size"},
        {"dihedral beyond a turn below", with_double(good, theta1, -6.3),
         "dihedral 2 is -6.3 rad, beyond 2 pi"},
        {"position beyond the PDB columns", with_double(good, x2 + 8, 10000.5),
         "the state at step 123456789012: position y of atom 3 is 10000.5 A, beyond the PDB"},
        {"position beyond the PDB columns below", with_double(good, x2, -1000.5),
         "position x of atom 3 is -1000.5 A"},
        {"velocity beyond the speed of light", with_double(good, v5 + 16, -3e6),
         "velocity z of atom 6 is -3e\\+06 A/ps, beyond the speed of light"},
        {"negative box edge", with_double(good, half_box + 8, -16.0),
         "the state at step 123456789012: box edge y is -32 A"},
        {"one box edge zero", with_double(good, half_box + 16, 0.0), "box edge z is 0 A"},
    };
    for (const auto &c : cases) {
        std::string bad = path("bad");
        write_file(bad, c.bytes);
        expect_refused(bad, c.message, c.what);
    }
    // The bounds themselves, and a state without a box, load.
    std::string edge = with_double(good, theta1, -two_pi);
    edge = with_double(edge, x2, -999.999);
    edge = with_double(edge, x2 + 16, 9999.999);
    edge = with_double(edge, v5, 2.9e6);
    for (int k = 0; k < 3; k++)
        edge = with_double(edge, half_box + 8 * k, 0.0);
    write_file(p, edge);
    state t{};
    load_state(p.c_str(), &t);
    EXPECT_EQ(-two_pi, t.dih[1].theta);
    EXPECT_EQ(9999.999, t.atoms[2].x[2]);
}

// A directory opens for reading but holds no bytes: the message says what it is, not that the
// file ends early.
TEST_F(StateFile, DirectoryInPlaceOfAStateFileIsNamedAsSuch) {
    const std::string d = path("system_restart");
    ASSERT_EQ(0, mkdir(d.c_str(), 0700));
    expect_refused(d, "load_state: .*system_restart: is a directory, not a state file", "dir");
}

// States that earlier versions wrote carry a checksum after them: they load, their sum is
// verified, and a state saved again has the layout without it.
TEST_F(StateFile, StatesWithTheChecksumOfEarlierVersionsLoadAndAreVerified) {
    TinySystem sys;
    std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    const std::string plain = read_file(p);
    Layout L(sys.s);
    const std::string sealed = with_checksum(plain);
    ASSERT_EQ(L.total() + 16, static_cast<long long>(sealed.size()));
    std::string sum_changed = sealed, x_changed = sealed, tag_changed = sealed;
    sum_changed[L.total() + 12] ^= 0x01;
    x_changed[L.atoms() + 66 * 4 + 4 + 7] ^= 0x01; // a position
    tag_changed[L.total() + 2] ^= 0x20;
    const BadFile cases[] = {
        {"changed position", x_changed, "the checksum does not match"},
        {"changed checksum", sum_changed, "the checksum does not match"},
        {"changed checksum tag", tag_changed, "neither a further state nor the checksum"},
        {"checksum cut", sealed.substr(0, L.total() + 9), "checksum after the state is cut off"},
    };
    for (const auto &c : cases) {
        std::string bad = path("bad");
        write_file(bad, c.bytes);
        expect_refused(bad, c.message, c.what);
    }
    // Two sealed states one after the other: the first loads, checked, and saves without the sum.
    write_file(p, sealed + sealed);
    state t{};
    FILE *f = fopen(p.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::string error;
    bool checksum = false;
    ASSERT_TRUE(read_state(f, 2 * L.total() + 32, &t, &error, &checksum)) << error;
    fclose(f);
    EXPECT_TRUE(checksum);
    EXPECT_EQ(sys.s.step, t.step);
    const std::string again = path("again");
    save_state(again.c_str(), &t, 1);
    EXPECT_EQ(plain, read_file(again));
}

std::string with_step(std::string state, int64_t step) {
    memcpy(state.data() + 68, &step, 8);
    return state;
}

// The appended state file of a run continued from a saved step: what stays is planned from the
// steps of the states, which rise from one state to the next; a step out of that order is
// damage, wherever the cut would otherwise fall.
TEST_F(StateFile, ContinuationCutOfTheAppendedFileFollowsTheOrderOfTheSteps) {
    TinySystem sys;
    const std::string p = path("system");
    save_state(p.c_str(), &sys.s, 1);
    const std::string one = read_file(p);
    const long long T = static_cast<long long>(one.size()), S = T + 16;
    std::vector<std::string> states; // steps 0, 100, ... 1000
    for (int k = 0; k <= 10; k++)
        states.push_back(with_step(one, 100 * k));
    auto file = [&](std::vector<std::string> st, int sealed_up_to = 0) {
        std::string out;
        for (size_t k = 0; k < st.size(); k++)
            out += static_cast<int>(k) < sealed_up_to ? with_checksum(st[k]) : st[k];
        return out;
    };
    auto changed = [&](size_t k, int64_t step) {
        std::vector<std::string> st = states;
        st[k] = with_step(st[k], step);
        return st;
    };
    // A position changed after the state was sealed: in state 0, and in state 8.
    const long long x_at = Layout(sys.s).atoms() + 4 + 3;
    std::string moved_first = file(states, 11), moved_dropped = moved_first;
    moved_first[x_at] ^= 0x10;
    moved_dropped[8 * S + x_at] ^= 0x10;
    const struct {
        const char *what;
        std::string bytes;
        int64_t saved;
        long long keep;      // bytes that stay; -1: the file stays whole
        const char *refusal; // or the reason it is refused
    } cases[] = {
        {"intact", file(states), 500, 6 * T, nullptr},
        {"saved at the last state", file(states), 1000, -1, nullptr},
        {"an unfinished last state", file(states) + one.substr(0, 100), 1000, 11 * T, nullptr},
        // an append torn inside the header text, after the last state and after a dropped one
        {"an append torn after 10 bytes", file(states) + one.substr(0, 10), 1000, 11 * T, nullptr},
        {"an append torn after 1 byte, saved before", file(states) + one.substr(0, 1), 500, 6 * T,
         nullptr},
        {"an append torn after 15 bytes of checksummed states",
         file(states, 11) + one.substr(0, 15), 1000, 11 * S, nullptr},
        {"a kept step set far beyond", file(changed(3, 1000000000000LL)), 500, 0,
         "hold the steps 1000000000000 and 400, out of order"},
        {"the last kept step set beyond", file(changed(5, 1000000000000LL)), 500, 0,
         "out of order"},
        {"a kept step set below the one before", file(changed(3, 50)), 500, 0, "out of order"},
        {"a kept step set negative", file(changed(3, -1)), 500, 0, "the negative step -1"},
        {"a later state with a step within the saved ones", file(changed(8, 100)), 500, 0,
         "out of order"},
        {"bytes between kept states", file(states).insert(2 * T, "junk"), 500, 0,
         "state at byte [0-9]+ is followed by neither a further state"},
        {"states with checksums", file(states, 11), 500, 6 * S, nullptr},
        {"checksums, then states without", file(states, 6), 700, 6 * S + 2 * T, nullptr},
        {"a kept state before the last fails its checksum", moved_first, 500, 0,
         "the checksum of the state at byte 0 \\(step 0\\), which would be kept"},
        {"a dropped state fails its checksum", moved_dropped, 500, 6 * S, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(p, c.bytes);
        if (c.refusal) {
            EXPECT_EXIT(
                {
                    messages_to_stderr();
                    plan_state_file_cut(p.c_str(), c.saved);
                },
                ::testing::ExitedWithCode(1), std::string("error: .*system: .*") + c.refusal);
            continue;
        }
        const output_cut cut = plan_state_file_cut(p.c_str(), c.saved);
        EXPECT_EQ(c.keep, cut.length);
        EXPECT_EQ(c.keep < 0, cut.note.empty()) << cut.note;
    }
    // A file whose last append was torn inside the header text still loads its first state.
    write_file(p, states[0] + states[1] + one.substr(0, 12));
    state t{};
    load_state(p.c_str(), &t);
    EXPECT_EQ(0, t.step);
    write_file(p, states[0] + one.substr(0, 12));
    state u{};
    load_state(p.c_str(), &u);
    EXPECT_EQ(0, u.step);
}

// The files of a short Monte Carlo run made by a version that sealed every state with a
// checksum (3 residues, 22 atoms; "system" holds the steps 0, 10 and 20, "system_restart" step
// 20).
std::string sealed_fixture(const char *name) {
    return read_file(std::string(ZELKO_SOURCE_DIR) + "/tests/control/data/checksummed_run/" + name);
}

TEST_F(StateFile, RestartFilesOfTheVersionWithChecksumsLoadAndAreVerified) {
    set_origin_atoms();
    const std::string restart = sealed_fixture("system_restart");
    const std::string appended = sealed_fixture("system");
    ASSERT_EQ("checksum", restart.substr(restart.size() - 16, 8));
    const std::string p = path("system_restart");
    write_file(p, restart);
    state t{};
    load_state(p.c_str(), &t);
    EXPECT_EQ(20, t.step);
    ASSERT_EQ(22, t.natoms);
    // Saved again it is the same state without the checksum, of the size its counts give.
    const std::string again = path("again");
    save_state(again.c_str(), &t, 1);
    const std::string plain = read_file(again);
    Layout L(t);
    EXPECT_EQ(L.total(), static_cast<long long>(plain.size()));
    EXPECT_TRUE(restart.substr(0, restart.size() - 16) == plain);
    // The same bytes with one changed are refused by the checksum.
    std::string damaged = restart;
    damaged[L.atoms() + 66 * 7 + 20] ^= 0x04; // a position of atom 8
    write_file(p, damaged);
    expect_refused(p, "the checksum does not match", "damaged restart file");

    // The appended file continues at any of its steps; a changed byte in a kept state ends it.
    const std::string sys_file = path("system");
    const long long S = static_cast<long long>(appended.size()) / 3;
    for (int64_t saved : {0, 10}) {
        write_file(sys_file, appended);
        EXPECT_EQ((saved / 10 + 1) * S, plan_state_file_cut(sys_file.c_str(), saved).length);
    }
    std::string kept_damaged = appended;
    kept_damaged[L.atoms() + 66 * 2 + 30] ^= 0x01; // a velocity in the state of step 0
    write_file(sys_file, kept_damaged);
    EXPECT_EXIT(
        {
            messages_to_stderr();
            plan_state_file_cut(sys_file.c_str(), 10);
        },
        ::testing::ExitedWithCode(1), "the checksum of the state at byte 0 \\(step 0\\)");
}

// A run of that version continued by this one: twice, the second time from the file the first
// continuation appended its state to, after the states with checksums.
TEST_F(StateFile, RunOfTheVersionWithChecksumsContinues) {
    const std::string run = testsupport::make_temp_dir();
    for (const char *f : {"E.dat", "NPT.dat", "av_vs_step.dat", "system", "system_restart",
                          "zelko_input.txt", "pep.seq"})
        write_file(run + "/" + f, sealed_fixture(f));
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(run + "/" + f, testsupport::data_file(f));
    const std::string control = sealed_fixture("zelko_input.txt");
    const size_t at = control.find("max_steps");
    ASSERT_NE(std::string::npos, at);
    const long long sealed_state = file_size(run + "/system_restart");
    for (const int steps : {30, 40}) {
        SCOPED_TRACE(steps);
        std::string c = control;
        c.replace(at, control.find('\n', at) - at,
                  std::string("max_steps").append(31, ' ') + std::to_string(steps));
        write_file(run + "/zelko_input.txt", c);
        const testsupport::Outcome r = testsupport::run_zelko(run, "");
        ASSERT_EQ(0, r.status) << r.err << r.log;
        EXPECT_TRUE(testsupport::contains(r.log, "continue simulation from MC step " +
                                                     std::to_string(steps - 10) + "\n"));
        // The states appended now have the size without the checksum.
        const long long plain = sealed_state - 16;
        EXPECT_EQ(plain, file_size(run + "/system_restart"));
        EXPECT_EQ(3 * sealed_state + (steps - 20) / 10 * plain, file_size(run + "/system"));
    }
    std::filesystem::remove_all(run);
}

// A restart file written in two halves, as the replicas of an exchange run write theirs: the
// whole copy first, the file itself only once the copy is put in place. A stop can leave the
// copy at any length, and only a whole one holds a step to continue from.
TEST_F(StateFile, CopyOfTheRestartFileHoldsAStepOnlyWhenWhole) {
    TinySystem sys;
    const std::string p = path("system_restart"), copy = p + ".tmp";
    EXPECT_EQ(copy, state_copy_name(p.c_str()));
    sys.s.step = 300;
    save_state(p.c_str(), &sys.s, 1);
    const std::string at_300 = read_file(p);
    sys.s.step = 600;
    write_state_copy(p.c_str(), &sys.s);
    EXPECT_EQ(at_300, read_file(p)); // nothing in place yet
    EXPECT_EQ(300, whole_state_file_step(p.c_str()));
    EXPECT_EQ(600, whole_state_file_step(copy.c_str()));
    const std::string at_600 = read_file(copy);
    EXPECT_EQ(0, put_state_copy_in_place(p.c_str()));
    EXPECT_EQ(at_600, read_file(p));
    EXPECT_EQ(-1, file_size(copy));
    // A rename that fails leaves the copy as it was (the replicas' continuation takes it).
    const std::string blocked = path("blocked");
    ASSERT_EQ(0, mkdir(blocked.c_str(), 0700));
    write_file(blocked + "/keep", "x");
    write_file(state_copy_name(blocked.c_str()), at_600);
    EXPECT_NE(0, put_state_copy_in_place(blocked.c_str()));
    EXPECT_EQ(at_600, read_file(state_copy_name(blocked.c_str())));

    const Layout L(sys.s);
    std::string wrong_sum = with_checksum(at_600);
    wrong_sum.back() ^= 1;
    const long long Etotal = 68 + 8 + 10 * 8; // after the step, time, T, P, V and six box values
    const struct {
        const char *what;
        std::string bytes;
        int64_t step;
    } cases[] = {
        {"whole", at_600, 600},
        {"written up to the last byte", at_600.substr(0, at_600.size() - 1), -1},
        {"written up to the step", at_600.substr(0, 72), -1},
        {"only the header text", at_600.substr(0, 10), -1},
        {"empty", "", -1},
        {"with the checksum of an earlier version", with_checksum(at_600), 600},
        {"with that checksum cut short", with_checksum(at_600).substr(0, L.total() + 12), -1},
        // Whole, but not a state that the reader takes: no continuation could load it.
        {"with a checksum that does not match", wrong_sum, -1},
        {"an energy that is not finite", with_double(at_600, Etotal, NAN), -1},
        {"two states (an appended state file)", at_300 + at_600, -1},
        {"a byte too many", at_600 + "x", -1},
        {"the header word damaged", with_int(at_600, 16, 7), -1},
        {"a text file", "300\n", -1},
    };
    // The reader sets the generator: looking at a file leaves it as it was.
    idum0 = -17;
    idum2 = 12345;
    iy = 678;
    iv[5] = 91011;
    for (const auto &c : cases) {
        write_file(copy, c.bytes);
        EXPECT_EQ(c.step, whole_state_file_step(copy.c_str())) << c.what;
    }
    EXPECT_EQ(-17, idum0);
    EXPECT_EQ(12345, idum2);
    EXPECT_EQ(678, iy);
    EXPECT_EQ(91011, iv[5]);
    EXPECT_EQ(-1, whole_state_file_step(path("none").c_str()));
    ASSERT_EQ(0, mkdir(path("dir").c_str(), 0700));
    EXPECT_EQ(-1, whole_state_file_step(path("dir").c_str()));
    // A FIFO is not opened: that would wait for a writer for ever.
    ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0600));
    EXPECT_EQ(-1, whole_state_file_step(path("fifo").c_str()));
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
        ::testing::ExitedWithCode(1),
        "Could not create file: .*system_restart.tmp \n.*system_restart.tmp, the copy that is "
        "written whole before it replaces .*system_restart, cannot be created: Is a directory");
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
