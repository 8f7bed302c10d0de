// Damaged or absurd data files (force field, residue database) are refused at start-up: status
// 1, a message on standard error and in the log that names the file, the line and what is
// wrong, and no output of the run written. Each case starts from the shipped files and changes
// one thing, as a user editing them might.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::contains;
using testsupport::data_file;
using testsupport::lines_of;
using testsupport::write_file;

const char *const FF = "oplsaa_forcefield.dat";
const char *const DB = "zelko_protein_database.dat";

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// Index of the first line that starts with `prefix`, from line index `from` on.
size_t find_line(const std::vector<std::string> &lines, const std::string &prefix,
                 size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
    ADD_FAILURE() << "no line starts with '" << prefix << "'";
    return lines.size() - 1;
}

std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    size_t i = 0;
    while ((i = line.find_first_not_of(' ', i)) != std::string::npos) {
        const size_t e = line.find(' ', i);
        out.push_back(line.substr(i, e == std::string::npos ? e : e - i));
        i = e;
    }
    return out;
}

std::string unwords(const std::vector<std::string> &w) {
    std::string out;
    for (const std::string &x : w)
        out += (out.empty() ? "" : "  ") + x;
    return out;
}

// A damaged copy of one data file, the 1-based line the message must name (0: none) and what
// else it must say about this copy.
struct Damaged {
    std::string text;
    size_t line;
    std::vector<std::string> message = {};
};

// Field `field` of the first row of a free-format force-field section replaced by `value`.
Damaged ff_field(const char *keyword, size_t field, const std::string &value) {
    std::vector<std::string> l = lines_of(data_file(FF));
    const size_t row = find_line(l, keyword) + 2;
    std::vector<std::string> w = words(l[row]);
    w.at(field) = value;
    l[row] = unwords(w);
    return {joined(l), row + 1};
}

// Columns [from, from + 9) of the database atom line of `atom` in entry `entry` (e.g. "LYS  K  M")
// replaced by the value, right-aligned as the file writes it.
Damaged db_field(const std::string &entry, const std::string &atom, size_t from,
                 const std::string &value) {
    std::vector<std::string> l = lines_of(data_file(DB));
    size_t i = find_line(l, entry) + 2;
    while (i < l.size() && l[i].substr(3, 4) != atom)
        ++i;
    char v[16];
    snprintf(v, sizeof v, "%9s", value.c_str());
    l.at(i).replace(from, 9, v);
    return {joined(l), i + 1};
}

struct Case {
    std::string what;
    const char *file;
    std::function<Damaged()> damage;
    std::vector<std::string> message; // parts the message must hold, besides the file name
};

// The run directory: a capped peptide with a lysine, built from its sequence, Monte Carlo in
// double precision, every output on.
std::string run_dir(const char *damaged_file, const std::string &text) {
    const std::string dir = testsupport::make_run_dir(
        testsupport::control_file({{"mode", "MC simulation"},
                                   {"input type [PDB,zmx]", "seq"},
                                   {"input file", "pep.seq"},
                                   {"max_steps", "20"},
                                   {"use_SSE (0 = slow double prec.)", "0"},
                                   {"freq_E_out", "10"},
                                   {"freq_pdb_out", "10"},
                                   {"freq_state_restart_out", "10"},
                                   {"print_speed", "0"}}));
    write_file(dir + "/" + damaged_file, text);
    return dir;
}

using testsupport::Outcome;

// A run that hangs counts as failed: it is stopped after a minute (status 124).
Outcome run(const std::string &dir) {
    return testsupport::run_zelko(dir, "new", 60);
}

// The run in dir ends with status 1 and a message that holds every part, on standard error and in
// the log, before it writes any output; the directory is removed.
void expect_refused(const std::string &what, const std::string &dir,
                    const std::vector<std::string> &parts) {
    const Outcome r = run(dir);
    EXPECT_EQ(1, r.status) << what << "\n" << r.err;
    for (const std::string &p : parts) {
        EXPECT_TRUE(contains(r.err, p)) << what << ": '" << p << "' not on stderr:\n" << r.err;
        EXPECT_TRUE(contains(r.log, p)) << what << ": '" << p << "' not in log.txt";
    }
    EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
    for (const char *out : {"E.dat", "structure_initial.pdb", "movie.pdb", "system_restart"})
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + out)) << what << ": " << out;
    std::filesystem::remove_all(dir);
}

TEST(DataFiles, DamagedFilesAreRefusedAtStartUp) {
    const std::vector<Case> cases = {
        // Force field: parameters outside their range, or not numbers.
        {"bond length 0", FF, [] { return ff_field("BONDTYPES:", 3, "0.0000"); },
         {"BONDTYPES row", "bond length r0 0 is outside (0, 10] A"}},
        {"negative bond length", FF, [] { return ff_field("BONDTYPES:", 3, "-1.0900"); },
         {"BONDTYPES row", "r0 -1.09 is outside"}},
        {"negative bond force constant", FF, [] { return ff_field("BONDTYPES:", 2, "-340.0"); },
         {"BONDTYPES row", "force constant k0 -340 is outside [0, inf)"}},
        {"decimal comma", FF, [] { return ff_field("BONDTYPES:", 3, "1,0900"); },
         {"BONDTYPES row", "r0 '1,0900' is not a finite number"}},
        {"bond force constant NaN", FF, [] { return ff_field("BONDTYPES:", 2, "nan"); },
         {"BONDTYPES row", "k0 'nan' is not a finite number"}},
        {"angle of 1e6 degrees", FF, [] { return ff_field("ANGLETYPES:", 4, "1e6"); },
         {"ANGLETYPES row", "angle alpha0 1e+06 is outside (0, 180] degrees"}},
        {"negative angle force constant", FF, [] { return ff_field("ANGLETYPES:", 3, "-63"); },
         {"ANGLETYPES row", "k0 -63 is outside"}},
        {"angle infinite", FF, [] { return ff_field("ANGLETYPES:", 4, "inf"); },
         {"ANGLETYPES row", "alpha0 'inf' is not a finite number"}},
        {"sigma infinite", FF, [] { return ff_field("ATOMTYPES:", 4, "inf"); },
         {"ATOMTYPES row", "sigma 'inf' is not a finite number"}},
        {"charge with a decimal comma", FF, [] { return ff_field("ATOMTYPES:", 3, "0,5"); },
         {"ATOMTYPES row", "charge '0,5' is not a finite number"}},
        {"dihedral parameter NaN", FF,
         [] {
             std::vector<std::string> l = lines_of(data_file(FF));
             const size_t row = find_line(l, "DIHEDRALTYPES:") + 3;
             l[row].replace(15, 9, "      nan");
             return Damaged{joined(l), row + 1};
         },
         {"DIHEDRALTYPES row", "V2 (columns 16-24) '      nan' is not a finite number"}},
        // Force field: two rows for one atom type that disagree. The message names both lines.
        {"two rows for one atom type", FF,
         [] {
             std::vector<std::string> l = lines_of(data_file(FF));
             const size_t first = find_line(l, "ATOMTYPES:") + 2;
             std::vector<std::string> w = words(l[first]);
             w[3] = "-0.900000";
             const size_t last = find_line(l, "BONDTYPES:") - 1; // the blank line
             l.insert(l.begin() + static_cast<long>(last), unwords(w));
             return Damaged{joined(l), 0,
                            {"atom type " + w[0] +
                             " has two ATOMTYPES rows with different values, at line " +
                             std::to_string(first + 1) + " and line " + std::to_string(last + 1)}};
         },
         {"only the first would be used"}},
        // Force field: a file cut short inside a row of the dihedral rules.
        {"cut at 70 % inside a line", FF,
         [] {
             const std::string t = data_file(FF);
             const size_t cut = t.rfind('\n', t.size() * 7 / 10) + 11;
             const std::string kept = t.substr(0, cut);
             return Damaged{kept, lines_of(kept).size()};
         },
         {"unreadable DIHEDRALS (OPLSTYPES) row"}},
        // Residue database: an entry cut by a blank line, and geometry outside its range.
        {"blank line inside the lysine entry", DB,
         [] {
             std::vector<std::string> l = lines_of(data_file(DB));
             const size_t cd = find_line(l, "   CD ", find_line(l, "LYS  K  M"));
             l.insert(l.begin() + static_cast<long>(cd), "");
             return Damaged{joined(l), cd + 2};
         },
         {"ends entry LYS M, but this line is no entry header"}},
        {"two blank lines inside the lysine entry", DB,
         [] {
             std::vector<std::string> l = lines_of(data_file(DB));
             const size_t cd = find_line(l, "   CD ", find_line(l, "LYS  K  M"));
             l.insert(l.begin() + static_cast<long>(cd), 2, "");
             return Damaged{joined(l), cd + 3};
         },
         {"ends entry LYS M, but this line is no entry header"}},
        {"bond length 0", DB, [] { return db_field("LYS  K  M", "CD  ", 40, "0.0000"); },
         {"bond length 0 A (columns 41-49) is outside (0, 10] A"}},
        {"bond length 1e300", DB, [] { return db_field("LYS  K  M", "CD  ", 40, "1e300"); },
         {"bond length 1e+300 A (columns 41-49) is outside"}},
        {"bond angle 0", DB, [] { return db_field("LYS  K  M", "CD  ", 49, "0.000"); },
         {"bond angle 0 degrees (columns 50-58) is outside (0, 180] degrees"}},
        {"bond angle 1e300", DB, [] { return db_field("LYS  K  M", "CD  ", 49, "1e300"); },
         {"bond angle 1e+300 degrees (columns 50-58) is outside"}},
        // A dihedral 1e20 degrees out: once hung the Monte Carlo move that wraps it.
        {"dihedral 1e20 degrees", DB, [] { return db_field("LYS  K  M", "CG  ", 58, "1e20"); },
         {"dihedral 1e+20 degrees (columns 59-67) is outside [-360, 360] degrees"}},
        // Residue database: entries that cannot be built as written.
        {"straight bond angle", DB, [] { return db_field("LYS  K  M", "CD  ", 49, "180.000"); },
         {"bond angle 180 degrees (columns 50-58) puts atom CD on the line through CG and CB, "
          "where its dihedral (columns 59-67) has no defined value"}},
        {"atom line repeated", DB,
         [] {
             std::vector<std::string> l = lines_of(data_file(DB));
             const size_t ce = find_line(l, "   CE ", find_line(l, "LYS  K  M"));
             l.insert(l.begin() + static_cast<long>(ce), l[ce]);
             return Damaged{joined(l),
                            ce + 2,
                            {"entry LYS M has a second atom line for atom CE (the first is line " +
                             std::to_string(ce + 1) + ")"}};
         },
         {}},
        {"one reference atom twice", DB,
         [] {
             std::vector<std::string> l = lines_of(data_file(DB));
             const size_t ce = find_line(l, "   CE ", find_line(l, "LYS  K  M"));
             l[ce].replace(35, 4, "CG  ");
             return Damaged{joined(l), ce + 1};
         },
         {"entry LYS M: atom CE names CG twice among its reference atoms (columns 28-32 and "
          "35-39)"}},
        {"a second lysine entry with other geometry", DB,
         [] {
             std::vector<std::string> l = lines_of(data_file(DB));
             const size_t head = find_line(l, "LYS  K  M");
             size_t end = head;
             while (!l[end].empty())
                 ++end;
             std::vector<std::string> entry(l.begin() + static_cast<long>(head),
                                            l.begin() + static_cast<long>(end) + 1);
             const size_t cd = find_line(entry, "   CD ");
             entry[cd].replace(49, 9, "  100.000");
             const size_t second = l.size() + 1;
             l.insert(l.end(), entry.begin(), entry.end());
             return Damaged{joined(l),
                            0,
                            {"entry LYS M at line " + std::to_string(head + 1) +
                             " and entry LYS M at line " + std::to_string(second) +
                             " differ (atom line " + std::to_string(head + cd + 1) +
                             " against line " + std::to_string(second + cd) + ")"}};
         },
         {"only the first would be used"}},
        // Force field: values and names that would be cut or reach the energies.
        {"charge 1e300", FF, [] { return ff_field("ATOMTYPES:", 3, "1e300"); },
         {"atom type 1 (C) has the charge 1e+300 e; charges lie between -10 and 10 e"}},
        {"atom type name of 4 characters", FF, [] { return ff_field("ATOMTYPES:", 1, "CXYZ"); },
         {"ATOMTYPES row: type name 'CXYZ' has 4 characters; type names have at most 3"}},
    };
    for (const Case &c : cases) {
        const Damaged d = c.damage();
        std::vector<std::string> parts = c.message;
        parts.insert(parts.end(), d.message.begin(), d.message.end());
        parts.push_back(std::string("error in ") + c.file);
        if (d.line) parts.push_back("line " + std::to_string(d.line));
        expect_refused(c.what, run_dir(c.file, d.text), parts);
    }
}

// A blank line ends a section wherever it stands, and the end of the file ends the last one:
// rows after a blank line inside the bond types are skipped as text between sections (the
// peptide's bond types among them, whose lookup then ends the run), and a file cut at a line
// end inside the dihedral rules loads the rules before the cut and runs.
TEST(DataFiles, BlankLinesAndTheEndOfTheFileEndSections) {
    std::vector<std::string> l = lines_of(data_file(FF));
    l.insert(l.begin() + static_cast<long>(find_line(l, "BONDTYPES:") + 12), "");
    expect_refused("blank line inside the bond types", run_dir(FF, joined(l)),
                   {"get_bondtype: Bondtype CT-HC not found in force field file: bond CH3-HH31"});

    const std::string t = data_file(FF);
    const size_t cut = t.rfind('\n', t.size() * 7 / 10) + 1;
    ASSERT_GT(cut, t.find("DIHEDRALS (OPLSTYPES):"));
    const std::string dir = run_dir(FF, t.substr(0, cut));
    const Outcome r = run(dir);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(4u, lines_of(testsupport::read_file(dir + "/E.dat")).size());
    std::filesystem::remove_all(dir);
}

// A directory in place of a data file opens like a file and reads as empty: the message says
// what it is, not that the file lacks its entries or sections.
TEST(DataFiles, DirectoryInPlaceOfADataFileIsNamed) {
    const struct {
        const char *file;
        const char *kind;
    } cases[] = {{FF, "a force-field file"}, {DB, "a residue database file"}};
    for (const auto &c : cases) {
        const std::string dir = run_dir(c.file, "");
        std::filesystem::remove(dir + "/" + c.file);
        std::filesystem::create_directory(dir + "/" + c.file);
        expect_refused(c.file, dir, {std::string(c.file) + " is a directory, not " + c.kind});
    }
}

// Words after the last field of a force-field row, separated from it by a blank, are a comment:
// a file with a comment after every row runs as the file without them.
TEST(DataFiles, RowsWithCommentsRunAsWithout) {
    std::string commented;
    size_t rows = 0;
    int state = 0; // 0 between sections, 1 on the column titles, 2 in the rows
    for (const std::string &l : lines_of(data_file(FF))) {
        if (l.empty()) state = 0;
        commented += l + (state == 2 ? "   ! note, 2 words" : "") + "\n";
        rows += state == 2;
        if (state == 1) state = 2;
        // The keyword lines ("BONDTYPES:") end with the colon.
        if (!l.empty() && l.back() == ':') state = 1;
    }
    ASSERT_GT(rows, 4000u);
    std::string tables[2];
    for (int k = 0; k < 2; ++k) {
        const std::string dir = run_dir(FF, k == 0 ? data_file(FF) : commented);
        const Outcome r = run(dir);
        EXPECT_EQ(0, r.status) << r.err;
        tables[k] = testsupport::read_file(dir + "/E.dat");
        std::filesystem::remove_all(dir);
    }
    EXPECT_EQ(4u, lines_of(tables[0]).size()); // titles, steps 0, 10 and 20
    EXPECT_EQ(tables[0], tables[1]);
}

// Text after a section keyword on its line is ignored (a note, a year, the row counts that the
// shipped file once stated), and lines after the last section are not read (a section or rules
// placed there): each such file runs as the shipped one, without a word.
TEST(DataFiles, TextAfterKeywordsAndAfterTheLastSectionIsNotRead) {
    const std::string shipped = data_file(FF);
    // Every keyword line followed by what `note` gives for its section's row count.
    const auto noted = [&](const std::function<std::string(size_t)> &note) {
        const std::vector<std::string> l = lines_of(shipped);
        std::vector<std::string> out = l;
        for (size_t k = 0; k < l.size(); ++k) {
            if (l[k].empty() || l[k].back() != ':') continue;
            size_t rows = 0;
            while (k + 2 + rows < l.size() && !l[k + 2 + rows].empty())
                ++rows;
            out[k] += note(rows);
        }
        return joined(out);
    };
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"shipped", shipped},
        {"row counts", noted([](size_t n) { return " " + std::to_string(n) + " rows"; })},
        {"wrong row counts", noted([](size_t n) { return " " + std::to_string(n + 3) + " rows"; })},
        {"a year and a word", noted([](size_t) { return std::string(" 2008 update"); })},
        {"a section after the last", shipped + "\nBONDTYPES:\nA1  A2  k0  r0\nCT  CT  0.0  9.0\n"},
        {"rules after the last section", shipped + "\n\n   0    0    0    0   CT CT OS C     1\n"},
    };
    std::string first;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = run_dir(FF, c.text);
        const Outcome r = run(dir);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        const std::string E = testsupport::read_file(dir + "/E.dat");
        EXPECT_EQ(4u, lines_of(E).size()); // titles, steps 0, 10 and 20
        if (first.empty()) first = E;
        EXPECT_EQ(first, E);
        std::filesystem::remove_all(dir);
    }
}

} // namespace
