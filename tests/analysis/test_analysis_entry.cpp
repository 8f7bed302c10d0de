// The analysis entry on a built peptide: the result for words outside the table, the argument
// vector a command line maps to, counting and converting arguments with optional groups, and
// the refusal of arguments that do not convert.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "control/writers.h"
#include "control/xyz.h"
#include "mc/mc_system.h"

namespace {

// Builds an argv-style view whose pointers point into the strings' own buffers, so `words` must
// outlive the result and must not be changed in a way that moves those buffers.
std::vector<char *> vec(std::vector<std::string> &words) {
    std::vector<char *> out;
    for (std::string &w : words)
        out.push_back(w.data());
    return out;
}

// Counts the entries directly inside `dir`, without recursing, so a command that creates any file
// or directory there changes the count.
size_t files_in(const std::string &dir) {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        n++;
    }
    return n;
}

TEST(AnalysisEntry, WordsOutsideTheTableRunNothingAndCompareWithTheLastWord) {
    mctest::layout sp;
    sp.sequence = "ALA GLY ALA";
    auto y = mctest::build(sp);
    state *s = y->s;
    // The count is taken before any case runs, so an output written by any one of the eight words
    // shows up in the check after the loop.
    const size_t before = files_in(y->dir);
    struct Case {
        const char *word;
        int result;
    } cases[] = {{"rdf", 1},      {"Energy", -1}, {"rmsdD", 1}, {"E", -1},
                 {"energies", 1}, {"T", -1},      {"T10", 1},   {"", -1}};
    for (const Case &c : cases) {
        // Position 2 stays empty and the rest are file names and a stride, so a word's result
        // cannot depend on a missing argument.
        std::vector<std::string> w = {"prog", c.word, "", "movie.xyz", "out.dat", "1"};
        std::vector<char *> v = vec(w);
        EXPECT_EQ(c.result, analysis(s, int(v.size()), v.data())) << c.word;
    }
    EXPECT_EQ(before, files_in(y->dir)) << "no output file";
    // The preparation ran every time: a fresh pair list and x0 at the positions.
    EXPECT_GT(s->nentries, 0);
    for (int32_t i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(s->atoms[i].x[k], s->atoms[i].x0[k]);

    // `temperature` reads only position 5; the empty positions 2 to 4 are not converted, and the
    // call returns 1.
    std::vector<std::string> t = {"prog", "temperature", "", "", "", "42"};
    std::vector<char *> tv = vec(t);
    EXPECT_EQ(1, analysis(s, int(tv.size()), tv.data()));
    t[5] = "4x2";
    // Assigning "4x2" may move the buffer of `t[5]`, so the pointer view is built again before it
    // is used.
    tv = vec(t);
    // The refusal calls exit(1) inside the child process of `EXPECT_EXIT`, so the state `s` in
    // this process is unchanged for the next call.
    EXPECT_EXIT(analysis(s, int(tv.size()), tv.data()), ::testing::ExitedWithCode(1),
                "NUMBER must be a whole number, not '4x2'");
    std::vector<std::string> r = {"prog", "rmsd", "", "movie.xyz"};
    std::vector<char *> rv = vec(r);
    EXPECT_EXIT(analysis(s, int(rv.size()), rv.data()), ::testing::ExitedWithCode(1),
                "rmsd: the argument TABLE is missing");
}

// "rmsdDG2" releases the trajectory it read: the state must not keep the released buffer.
TEST(AnalysisEntry, RmsdSurfaceLeavesNoReleasedTrajectoryInTheState) {
    mctest::layout sp;
    sp.sequence = "ALA GLY ALA";
    auto y = mctest::build(sp);
    state *s = y->s;
    s->T = 300.0;
    // The reference structure is the built state itself, written to the working directory rather
    // than to `y->dir`.
    FILE *ref = fopen("ref.pdb", "w");
    ASSERT_NE(nullptr, ref);
    save_pdb_atoms(ref, s);
    fputs("END\n", ref);
    fclose(ref);
    FILE *xyz = nullptr;
    file_xyz_init(&xyz, "three.xyz", s);
    // Three frames at steps 0, 1 and 2; atom 0 moves 0.1 further along x in each one, so no two
    // frames are equal.
    for (int f = 0; f < 3; f++) {
        s->step = f;
        s->atoms[0].x[0] += 0.1;
        write_xyz(s, xyz, "three.xyz");
    }
    fclose(xyz);
    std::vector<std::string> w = {"prog", "rmsdDG2", "",   "three.xyz", "ref.pdb",
                                  "all",  "1",       "0",  "0",         "2",
                                  "0.1",  "0",       "10", "0.5",       "dg2.dat"};
    std::vector<char *> v = vec(w);
    // The return value is ignored: only the state left after the call and the created table are
    // checked.
    analysis(s, int(v.size()), v.data());
    EXPECT_EQ(nullptr, s->traj);
    EXPECT_EQ(0, s->num_frames);
    EXPECT_TRUE(std::filesystem::exists("dg2.dat"));
}

TEST(AnalysisEntry, CommandLinesFillOnlyThePositionsACommandReads) {
    struct Case {
        const char *word;
        std::vector<std::string> user;
        std::vector<std::string> expected; // from position 2 on
    } cases[] = {
        {"temperature", {"300"}, {"", "", "", "300"}},
        {"convert_pdb_xyz", {"m.pdb", "m.xyz"}, {"m.pdb", "m.xyz"}},
        {"energy", {"m.xyz", "E.dat", "5"}, {"", "m.xyz", "E.dat", "5"}},
        {"energy", {"m.xyz"}, {"", "m.xyz"}},
        {"e_hist",
         {"m.xyz", "h", "0", "1", "0.1", "pot"},
         {"", "m.xyz", "h", "0", "1", "0.1", "pot"}},
    };
    for (Case &c : cases) {
        const analysis_command *cmd = find_analysis_command(c.word);
        ASSERT_NE(nullptr, cmd) << c.word;
        std::vector<char *> user = vec(c.user);
        // `out` has room for every position a command can read, so the mapping never writes past
        // it.
        char *out[ANALYSIS_MAX_POSITION];
        char err[256];
        const int32_t n = map_analysis_command_line(cmd, "prog", int32_t(user.size()), user.data(),
                                                    out, err, sizeof err);
        // The count covers "prog", the command word and the positions up to the last one filled.
        // For example, `temperature` with "300" puts it at position 5, leaves 2 to 4 empty, and
        // gives 6.
        ASSERT_EQ(int32_t(c.expected.size()) + 2, n) << c.word;
        EXPECT_STREQ("prog", out[0]);
        EXPECT_STREQ(c.word, out[1]);
        for (size_t k = 0; k < c.expected.size(); k++)
            EXPECT_EQ(c.expected[k], out[k + 2]) << c.word << " position " << k + 2;
    }
    std::vector<std::string> extra = {"a", "b", "c"};
    std::vector<char *> ev = vec(extra);
    char *out[ANALYSIS_MAX_POSITION];
    char err[256];
    // `reduce_xyz_10` takes two words, so a third one makes the mapping return -1 and leave its
    // reason in `err`.
    EXPECT_EQ(-1, map_analysis_command_line(find_analysis_command("reduce_xyz_10"), "prog", 3,
                                            ev.data(), out, err, sizeof err));
    EXPECT_NE(nullptr, strstr(err, "too many arguments"));
}

// A row with two optional groups, as the residue range and chain of the fitting commands:
// TRAJECTORY [FIRST LAST] [CHAIN].
const analysis_command with_groups = {"grouped",
                                      [](state *, const analysis_values *) { return 0; },
                                      {{3, ARG_STRING, "TRAJECTORY"},
                                       {4, ARG_INT, "FIRST", 1},
                                       {5, ARG_INT, "LAST", 1},
                                       {6, ARG_CHAR, "CHAIN", 2}},
                                      "test row"};

TEST(AnalysisEntry, OptionalGroupsComeWholeAndInOrder) {
    struct Case {
        std::vector<std::string> user;
        bool ok;
        const char *message;
    } cases[] = {
        {{"t.xyz"}, true, ""},
        {{"t.xyz", "3"}, false, "the optional argument LAST is missing"},
        {{"t.xyz", "3", "9"}, true, ""},
        {{"t.xyz", "3", "9", "B"}, true, ""},
        {{"t.xyz", "3", "9", "BB"}, false, "CHAIN must be one character"},
        {{"t.xyz", "-3", "x", "B"}, false, "LAST must be a whole number, not 'x'"},
        {{}, false, "the argument TRAJECTORY is missing"},
    };
    for (Case &c : cases) {
        std::vector<char *> user = vec(c.user);
        char *out[ANALYSIS_MAX_POSITION];
        // `err` starts empty so that streaming it in the failure message prints a defined string
        // when parsing succeeds.
        char err[256] = "";
        const int32_t n = map_analysis_command_line(&with_groups, "prog", int32_t(user.size()),
                                                    user.data(), out, err, sizeof err);
        // Every case, even the empty list, maps to at least "prog" and the word, so each refusal
        // checked below comes from `parse_analysis_args`.
        ASSERT_GE(n, 2);
        analysis_values v;
        EXPECT_EQ(c.ok ? 1 : 0, parse_analysis_args(&with_groups, n, out, &v, err, sizeof err))
            << c.user.size() << " arguments: " << err;
        if (!c.ok) {
            EXPECT_NE(nullptr, strstr(err, c.message)) << err;
            continue;
        }
        EXPECT_STREQ("t.xyz", v.str[3]);
        // `given[4]` records whether the FIRST LAST group was present; a lone "3" is refused
        // because a group must come whole.
        EXPECT_EQ(c.user.size() > 1 ? 1 : 0, v.given[4]);
        if (c.user.size() > 2) {
            EXPECT_EQ(3, v.i[4]);
            EXPECT_EQ(9, v.i[5]);
        }
        // In the "-3" case FIRST converts without complaint, so the reported error is LAST's.
        EXPECT_EQ(c.user.size() > 3 ? 1 : 0, v.given[6]);
        if (c.user.size() > 3) {
            EXPECT_EQ('B', v.c[6]);
        }
    }
    // The usage marks the optional groups.
    char *text = nullptr;
    size_t size = 0;
    // `open_memstream` gathers the usage into a buffer that is allocated for the caller; `text`
    // and `size` are valid only after `fclose`, and the caller frees `text`.
    FILE *f = open_memstream(&text, &size);
    print_analysis_usage(f, &with_groups);
    fclose(f);
    // A result of 0 means the usage line starts the output, with each group in its own brackets.
    EXPECT_EQ(0u, std::string(text, size)
                      .find("usage: zelko_analysis grouped TRAJECTORY [FIRST LAST] [CHAIN]\n"));
    free(text);
}

} // namespace
