#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "control/input.h"
#include "control/log.h"
#include "test_support.h"

namespace {

using testsupport::control_file;

// Reads a control file text into a fresh state.
state load_text(const std::string &text) {
    std::string dir = testsupport::make_temp_dir();
    std::string path = dir + "/zelko_input.txt";
    testsupport::write_file(path, text);
    state s{};
    load_input_file(path.c_str(), &s);
    return s;
}

std::string written(const state &s) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write_input(f, &s);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

TEST(ControlFile, TitleOnlyGivesDefaultsAndConvertedUnits) {
    state s = load_text("anything at all\n");
    EXPECT_STREQ("", s.mode);
    EXPECT_STREQ("", s.input_type);
    EXPECT_STREQ("steepest_descent", s.minimize_mode);
    EXPECT_EQ(-100, s.random_seed);
    EXPECT_EQ(1, s.use_SSE);
    EXPECT_DOUBLE_EQ(298.15, s.T);
    EXPECT_DOUBLE_EQ(298.15, s.T0);
    EXPECT_DOUBLE_EQ(64.0, s.gb_cutoff2);
    EXPECT_DOUBLE_EQ(0.002, s.dt);
    EXPECT_DOUBLE_EQ(40000.0, s.Fmax2);
    EXPECT_DOUBLE_EQ(90.4, s.dtheta);
    EXPECT_EQ(1000000000, s.freq_state_out);
    EXPECT_DOUBLE_EQ(0.0, s.minimize_fmax);
    EXPECT_EQ(89, input_keyword_count());
}

TEST(ControlFile, LabelsMatchOnNonBlankCharactersOnly) {
    struct Case {
        const char *line_label, *keyword;
        int expect;
    };
    const Case cases[] = {
        {"T [K]", "T                                  [K]  ", 1},
        {"u s e _ c u t o f f", "use_cutoff                              ", 1},
        {"  pressure                       [atm]  ", "  pressure [atm]                        ", 1},
        {"use_cutoff\tcomment", "use_cutoff", 1},
        {"USE_PBC", "use_pbc", 0},
        {"use_pbc 1", "use_pbc", 0},
        {"", "", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, compare_command(c.line_label, c.keyword)) << c.line_label;
}

TEST(ControlFile, ValuesConvertAsTheirKeywordSays) {
    state s = load_text(control_file({{"max_steps", "1e7"},
                                      {"freq_E_out", "2.9"},
                                      {"freq_pdb_out", "-3.7"},
                                      {"T [K]", "310"},
                                      {"pressure [atm]", "2.5"},
                                      {"    Berendsen coupling rate     [ps-1]", "0.5"},
                                      {"  Berendsen coupling rate [ps-1]", "2.0"},
                                      {"MD timestep [fs]", "2"},
                                      {"gb_cutoff [A]", "8"},
                                      {"Fmax", "10"},
                                      {"mode", "  MC simulation   "},
                                      {"input file", "a.pdb\tignored"}}));
    EXPECT_EQ(10000000, s.max_steps);
    EXPECT_EQ(2, s.freq_E_out);
    EXPECT_EQ(-3, s.freq_pdb_out);
    EXPECT_DOUBLE_EQ(310, s.T);
    EXPECT_DOUBLE_EQ(310, s.T0);
    EXPECT_DOUBLE_EQ(2.5, s.P);
    EXPECT_DOUBLE_EQ(2.5, s.P0);
    EXPECT_DOUBLE_EQ(2.0, s.berendsen_rate_T);
    EXPECT_DOUBLE_EQ(2.0, s.berendsen_rate_P);
    EXPECT_DOUBLE_EQ(0.002, s.dt);
    EXPECT_DOUBLE_EQ(64, s.gb_cutoff2);
    EXPECT_DOUBLE_EQ(100, s.Fmax2);
    EXPECT_STREQ("MC simulation", s.mode);
    EXPECT_STREQ("a.pdb", s.input_file);

    // The writer undoes the unit conversions.
    std::string out = written(s);
    EXPECT_NE(std::string::npos, out.find("MD timestep                       [fs]  2\n"));
    EXPECT_NE(std::string::npos, out.find("  gb_cutoff                        [A]  8\n"));
    EXPECT_NE(std::string::npos, out.find("  Fmax                                  10\n"));
    EXPECT_NE(std::string::npos, out.find("max_steps                               10000000\n"));
}

TEST(ControlFile, EmptyValuesLeaveTheFieldAndBlanksMayFollowAValue) {
    std::string longest(99, 'x');
    state s = load_text(control_file({{"input file", longest},
                                      // a label without a value after a longer line
                                      {"use_pbc", ""},
                                      {"max_steps", "1000 \t "},
                                      {"T [K]", "310\r"},
                                      {"  random number seed (must be < 0)", "-2147483648"}}) +
                        "use_pbc\n");
    EXPECT_EQ(99u, strlen(s.input_file));
    EXPECT_EQ(0, s.use_pbc);
    EXPECT_EQ(1000, s.max_steps);
    EXPECT_DOUBLE_EQ(310, s.T);
    EXPECT_EQ(INT32_MIN, s.random_seed);
}

// A line whose value part is empty leaves the field as it was, for every kind of value: the
// value of an earlier line with the label, or the default. A text that became empty would make
// an empty "mode", which runs nothing and ends with status 0.
TEST(ControlFile, EmptyValueLeavesTheFieldOfEveryKind) {
    struct Case {
        const char *label, *earlier, *blank_value;
        std::function<std::string(const state &)> field;
        const char *want_after_earlier, *want_default;
    };
    const Case cases[] = {
        {"mode", "MC simulation", "", [](const state &s) { return std::string(s.mode); },
         "MC simulation", ""},
        {"minimize_mode", "steepest_descent", "   \t comment",
         [](const state &s) { return std::string(s.minimize_mode); }, "steepest_descent",
         "steepest_descent"},
        {"input file", "pep.seq", "  ", [](const state &s) { return std::string(s.input_file); },
         "pep.seq", ""},
        {"use_pbc", "1", "", [](const state &s) { return std::to_string(s.use_pbc); }, "1", "0"},
        {"T [K]", "310", " ", [](const state &s) { return std::to_string(s.T0); }, "310.000000",
         "298.150000"},
        {"freq_E_out", "50", "", [](const state &s) { return std::to_string(s.freq_E_out); }, "50",
         "10000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The empty line after an earlier line with the label, and alone.
        const state after =
            load_text(control_file({{c.label, c.earlier}}) + std::string(c.label) +
                      std::string(40 - strlen(c.label), ' ') + c.blank_value + "\n");
        EXPECT_EQ(c.want_after_earlier, c.field(after));
        const state alone = load_text("title\n" + std::string(c.label) + "\n");
        EXPECT_EQ(c.want_default, c.field(alone));
    }
}

// A value that is there but is not wholly the number its keyword takes would otherwise be
// dropped or cut silently (0 steps, 20000 of "20000x", an infinite temperature): the run ends
// naming the line.
TEST(ControlFileDeath, ValuesThatDoNotConvertWhollyEndTheRun) {
    struct Case {
        std::string label, value, expect;
    };
    const std::string whole = "is not a whole number within 32 bits";
    const std::string count = "is not a finite number within 64 bits";
    const std::string number = "is not a finite number";
    const Case cases[] = {
        {"max_steps", "abc", count},
        {"max_steps", "20000x", count},
        {"max_steps", "1000 # steps", count},
        {"max_steps", "1e30", count},
        {"freq_E_out", "nan", count},
        {"freq_check", "inf", count},
        {"print_debug", "99999999999", whole},
        {"use_pbc", "1.5", whole},
        {"use_pbc", "0x1", whole},
        {"cutoff [A]", "abc", number},
        {"T [K]", "nan", number},
        {"T [K]", "1e999", number},
        {"T [K]", "-inf", number},
    };
    const std::string dir = testsupport::make_temp_dir();
    const std::string path = dir + "/zelko_input.txt";
    for (const Case &c : cases) {
        // The fourth line of the file: after the title, an empty line and the mode.
        testsupport::write_file(path,
                                control_file({{"mode", "MC simulation"}, {c.label, c.value}}));
        EXPECT_EXIT(
            {
                logfile = nullptr;
                state s{};
                load_input_file(path.c_str(), &s);
            },
            ::testing::ExitedWithCode(1), "line 4 of .*zelko_input.txt " + c.expect)
            << c.label << " " << c.value;
    }
    // A value behind a TAB within the label columns would be dropped with the rest of the label.
    testsupport::write_file(path, "title\nmax_steps\t1000\n");
    EXPECT_EXIT(
        {
            logfile = nullptr;
            state s{};
            load_input_file(path.c_str(), &s);
        },
        ::testing::ExitedWithCode(1), "line 2 of .* has text after a TAB within the label columns");
    std::filesystem::remove_all(dir);
}

// A text value is read from the first 200 characters of its value columns, cleaned, and kept to
// its first 99 characters: a longer one is cut, with one warning that names the line, the label,
// its length and what is kept. Values within the bounds load whole and silently.
TEST(ControlFile, LongTextValuesAreCutTo99Characters) {
    const std::string p124 = std::string(124, 'p') + ".pdb";
    const struct {
        const char *what, *label;
        std::string value, kept;
        int length; // of the cleaned value in the warning; 0: no warning
    } cases[] = {
        {"file name of 99", "input file", std::string(99, 'x'), std::string(99, 'x'), 0},
        {"file name of 100", "input file", std::string(100, 'x'), std::string(99, 'x'), 100},
        {"file name of 128", "input file", p124, p124.substr(0, 99), 128},
        {"minimiser name of 150 with blanks around", "minimize_mode",
         "  " + std::string(150, 'm') + "   ", std::string(99, 'm'), 150},
        {"a blank at the cut", "mode", std::string(98, 'a') + " " + std::string(20, 'b'),
         std::string(98, 'a') + " ", 119},
        // The words beyond the 200 characters that are read are not part of the value.
        {"mode and a word beyond 200 characters", "mode",
         "MC simulation" + std::string(200, ' ') + "x", "MC simulation", 214},
        {"text after a TAB", "mode", "MD simulation\t" + std::string(150, 'z'), "MD simulation", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        logfile = nullptr;
        testing::internal::CaptureStderr();
        const state s = load_text(control_file({{"mode", "MC simulation"}, {c.label, c.value}}));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string field = strcmp(c.label, "input file") == 0      ? s.input_file
                                  : strcmp(c.label, "minimize_mode") == 0 ? s.minimize_mode
                                                                          : s.mode;
        EXPECT_EQ(c.kept, field);
        if (c.length == 0) {
            EXPECT_EQ("", err);
            continue;
        }
        // The fourth line of the file: after the title, an empty line and the mode.
        const std::string want = "zelko_input.txt: the value of \"" + std::string(c.label) +
                                 "\" has " + std::to_string(c.length) +
                                 " characters; it is cut to " + std::to_string(c.kept.size()) +
                                 ": " + c.kept + "\n";
        EXPECT_EQ(0u, err.find("warning: line 4 of ")) << err;
        EXPECT_TRUE(err.size() >= want.size() &&
                    err.compare(err.size() - want.size(), want.size(), want) == 0)
            << err;
    }
}

// The label as a pattern of the death-test matcher.
std::string pattern(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("[](){}.*+?^$|\\", c)) out += '\\';
        out += c;
    }
    return out;
}

// A label that matches no keyword names its line and, where one is close, the label meant: one
// that differs in case, leaves out the bracketed hint, slips a letter, or carries its value.
TEST(ControlFileDeath, UnknownLabelNamesItsLineAndTheLabelMeant) {
    const struct {
        std::string line, label, meant;
    } cases[] = {
        {control_file({{"cutoff", "12"}}), "cutoff", "did you mean \"cutoff [A]\"?"},
        {control_file({{"T", "310"}}), "T", "did you mean \"T [K]\"?"},
        {control_file({{"input type", "PDB"}}), "input type",
         "did you mean \"input type [PDB,zmx]\"?"},
        {control_file({{"USE_PBC", "1"}}), "USE_PBC", "did you mean \"use_pbc\"?"},
        {control_file({{"use_cutof", "1"}}), "use_cutof", "did you mean \"use_cutoff\"?"},
        {control_file({{"Collision ratio", "0.1"}}), "Collision ratio",
         "did you mean \"Collision ratio [of all atoms]\"?"},
        {"title\n\nmax_steps 1000\n", "max_steps 1000",
         "did you mean \"max_steps\", with its value from column 41 on?"},
        {control_file({{"steps", "1000"}}), "steps", ""},
        {control_file({{"temperature", "300"}}), "temperature", ""},
    };
    const std::string dir = testsupport::make_temp_dir();
    const std::string path = dir + "/zelko_input.txt";
    for (const auto &c : cases) {
        testsupport::write_file(path, c.line);
        // The third line of the file: after the title and an empty line.
        const std::string expect = "line 3 of " + pattern(path) + ": \"" + pattern(c.label) +
                                   "\" is no label of the control file" +
                                   (c.meant.empty() ? "" : "; " + pattern(c.meant)) +
                                   " \\(labels are columns 1 to 40";
        EXPECT_EXIT(
            {
                logfile = nullptr;
                state s{};
                load_input_file(path.c_str(), &s);
            },
            ::testing::ExitedWithCode(1), expect)
            << c.label;
    }
    std::filesystem::remove_all(dir);
}

TEST(ControlFile, FinalLineWithoutNewlineIsRead) {
    state s = load_text("title\n" + std::string("max_steps") + std::string(31, ' ') + "42");
    EXPECT_EQ(42, s.max_steps);
}

TEST(ControlFile, WrittenFileReadsBackToTheSameText) {
    state s = load_text(control_file({{"freq_pdb_out", "1234567"},
                                      {"mode", "MC simulation"},
                                      {"use_cutoff", "0"},
                                      {"openMP numthreads", "3"}}));
    EXPECT_EQ(1234567, s.freq_pdb_out);
    std::string first = written(s);
    // Six significant digits: the interval reads back rounded.
    EXPECT_NE(std::string::npos,
              first.find("freq_pdb_out                            1.23457e+06\n"));
    state again = load_text(first);
    EXPECT_EQ(1234570, again.freq_pdb_out);
    EXPECT_EQ(first, written(again));
}

TEST(ControlFileDeath, UnknownLabelsAndMissingFileEndTheRun) {
    std::string dir = testsupport::make_temp_dir();
    std::string path = dir + "/zelko_input.txt";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {control_file({{"USE_PBC", "1"}}),
         "Error: unknown input command: \nUSE_PBC" + std::string(33, ' ') + "1\n\n"},
        {"title\nuse_pbc 1\n", "Error: unknown input command: \nuse_pbc 1\n\n"},
    };
    for (const Case &c : cases) {
        testsupport::write_file(path, c.text);
        std::string log = dir + "/log.txt";
        remove(log.c_str());
        EXPECT_EXIT(
            {
                print_log_init(log.c_str());
                state s{};
                load_input_file(path.c_str(), &s);
            },
            ::testing::ExitedWithCode(1), "");
        std::string text = testsupport::read_file(log);
        EXPECT_NE(std::string::npos, text.find(c.message)) << text;
    }
    std::string log = dir + "/log2.txt";
    std::string missing = dir + "/nothing_here.txt";
    EXPECT_EXIT(
        {
            print_log_init(log.c_str());
            state s{};
            load_input_file(missing.c_str(), &s);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_NE(std::string::npos,
              testsupport::read_file(log).find("Could not open file: " + missing + " \n"));
}

} // namespace
