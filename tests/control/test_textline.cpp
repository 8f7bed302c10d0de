// The line reader of every text input: whole lines of any length up to the cap, line ends and
// counting; an over-long line or a NUL byte ends the run, whichever reader meets it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "control/input.h"
#include "control/log.h"
#include "control/textline.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/forcefield.h"
#include "model/pdb.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

// Opens the string as a read-only stream with POSIX fmemopen, collects every line text_reader
// yields and reports its line counter, so each case checks both the lines and their number.
std::vector<std::string> read_all(const std::string &text, int64_t *count) {
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    text_reader in{f, "mem"};
    std::vector<std::string> out;
    for (std::string l; in.next(l);)
        out.push_back(l);
    fclose(f);
    *count = in.line_no;
    return out;
}

TEST(TextReader, WholeLinesUpToTheCap) {
    // A line of exactly TEXT_LINE_MAX characters is still accepted; only longer ones are refused.
    const std::string longest(TEXT_LINE_MAX, 'x');
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}}, // CR LF, and a last line without its line end
        {"\n\n", {"", ""}},     // empty lines count
        {"a\rb\n", {"a\rb"}},   // a lone CR is no line end
        {longest + "\ny", {longest, "y"}},
    };
    for (const auto &c : cases) {
        int64_t n = -1;
        EXPECT_EQ(c.lines, read_all(c.text, &n)) << c.text.size();
        // The counter equals the lines returned, counting empty lines and a last line without a
        // line end.
        EXPECT_EQ((int64_t)c.lines.size(), n);
    }
}

void read_to_stderr(const std::string &text) {
    // The reader's error goes to logfile; pointing it at stderr lets EXPECT_EXIT match the
    // message, which gtest checks on standard error.
    logfile = stderr;
    int64_t n;
    read_all(text, &n);
}

TEST(TextReader, OverlongLineOrNulByteEndsTheRun) {
    // Each damaged line follows good ones, so the message must name its line number and the
    // stream's name; the NUL string is built with an explicit length of 8, since the literal alone
    // would stop at the NUL.
    EXPECT_EXIT(read_to_stderr("a\n" + std::string(TEXT_LINE_MAX + 1, 'x')),
                ::testing::ExitedWithCode(1),
                "line 2 of mem is longer than 1048576 characters; is it a text file");
    EXPECT_EXIT(read_to_stderr(std::string("a\nb\nc\0d\n", 8)), ::testing::ExitedWithCode(1),
                "line 3 of mem holds a NUL byte; is it a text file");
}

// Each reader of the program's text inputs refuses a damaged line after a good first line.
TEST(TextReader, EveryInputReaderUsesTheCap) {
    const std::string dir = testsupport::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    // Five characters past the cap, all spaces, so only the length and not the content can fail
    // it.
    const std::string overlong(TEXT_LINE_MAX + 5, ' ');
    const struct {
        const char *what;
        std::function<void(const char *)> read;
    } readers[] = {
        {"control file",
         [](const char *p) {
             state s{};
             load_input_file(p, &s);
         }},
        {"residue database",
         [](const char *p) {
             db_entry *e;
             int32_t n;
             load_db(p, &e, &n);
         }},
        {"force field",
         [](const char *p) {
             forcefield ff{};
             load_forcefield(p, &ff);
         }},
        {"PDB",
         [](const char *p) {
             pdb rec{};
             pdbload(p, &rec);
         }},
        {"sequence",
         [](const char *p) {
             state s{};
             load_sequence(p, &s, nullptr, 0);
         }},
        {"z-matrix",
         [](const char *p) {
             state s{};
             s.natoms = 1;
             read_mcpro_zmatrix(p, &s);
         }},
    };
    for (const auto &r : readers) {
        for (const std::string &bad : {overlong, std::string("A\0B", 3)}) {
            const std::string path = dir + "/input.txt";
            testsupport::write_file(path, "title\n" + bad + "\n");
            EXPECT_EXIT(
                {
                    logfile = stderr;
                    r.read(path.c_str());
                },
                ::testing::ExitedWithCode(1), "line 2 of .*/input.txt (is longer|holds a NUL)")
                << r.what;
        }
    }
    std::filesystem::remove_all(dir);
}

// An endless device named as the structure ends the run with the reader's message.
TEST(TextReader, EndlessDeviceAsStructureEndsTheRun) {
    const std::string dir = testsupport::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    // Copies the force field and residue database files beside the control file before the runs.
    for (const char *data : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        std::filesystem::copy_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + data,
                                   dir + "/" + data);
    for (const char *type : {"PDB", "seq"})
        for (const char *device : {"/dev/zero", "/dev/urandom"}) {
            // A control file naming a device that never ends as the structure input; the reader
            // must stop at the first NUL byte with exit status 1 rather than read on.
            testsupport::write_file(dir + "/zelko_input.txt",
                                    testsupport::control_file({{"mode", "calc energy files"},
                                                               {"input type [PDB,zmx]", type},
                                                               {"input file", device}}));
            EXPECT_EQ(1, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new")) << device;
            const std::string log = testsupport::read_file(dir + "/log.txt");
            // On failure only the last 2000 characters of the log are printed.
            EXPECT_NE(std::string::npos, log.find(std::string(" of ") + device + " holds a NUL"))
                << type << " " << device << "\n"
                << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
            // Removed so the next run's check sees only its own log.
            std::filesystem::remove(dir + "/log.txt");
        }
    std::filesystem::remove_all(dir);
}

} // namespace
