// Damaged or absurd data files (force field, residue database) are refused at start-up: status
// 1, a message on standard error and in the log that names the file, the line and what is
// wrong, and no output of the run written. Each case starts from the shipped files and changes
// one thing, as a user editing them might.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::lines_of;
using testsupport::read_file;
using testsupport::write_file;

const char *const FF = "oplsaa_forcefield.dat";
const char *const DB = "zelko_protein_database.dat";

std::string shipped(const char *name) {
    return read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + name);
}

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

// "section KEYWORD (line N) states M rows" for a section of the shipped force field.
std::string stated(const std::vector<std::string> &l, const std::string &keyword) {
    const size_t k = find_line(l, keyword);
    return "section " + keyword + " (line " + std::to_string(k + 1) + ") states " +
           words(l[k]).at(words(keyword).size()) + " rows";
}

// Field `field` of the first row of a free-format force-field section replaced by `value`.
Damaged ff_field(const char *keyword, size_t field, const std::string &value) {
    std::vector<std::string> l = lines_of(shipped(FF));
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
    std::vector<std::string> l = lines_of(shipped(DB));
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
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f : {FF, DB})
        write_file(dir + "/" + f, f == damaged_file ? text : shipped(f));
    write_file(dir + "/pep.seq", "ACE ALA GLY SER LYS AME\n");
    write_file(dir + "/zelko_input.txt",
               testsupport::control_file({{"mode", "MC simulation"},
                                          {"input type [PDB,zmx]", "seq"},
                                          {"input file", "pep.seq"},
                                          {"max_steps", "20"},
                                          {"use_SSE (0 = slow double prec.)", "0"},
                                          {"freq_E_out", "10"},
                                          {"freq_pdb_out", "10"},
                                          {"freq_state_restart_out", "10"},
                                          {"print_speed", "0"}}));
    return dir;
}

struct Outcome {
    int status = -1;
    std::string err, log;
};

// A run that hangs counts as failed: it is stopped after a minute (status 124).
Outcome run(const std::string &dir) {
    const std::string cmd = "cd '" + dir + "' && timeout 60 '" + ZELKO_OMP_PATH +
                            "' new > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    Outcome r;
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.err = read_file(dir + "/stderr.txt");
    r.log = read_file(dir + "/log.txt");
    return r;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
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
             std::vector<std::string> l = lines_of(shipped(FF));
             const size_t row = find_line(l, "DIHEDRALTYPES:") + 3;
             l[row].replace(15, 9, "      nan");
             return Damaged{joined(l), row + 1};
         },
         {"DIHEDRALTYPES row", "V2 (columns 16-24) '      nan' is not a finite number"}},
        // Force field: two rows for one atom type that disagree. The message names both lines.
        {"two rows for one atom type", FF,
         [] {
             std::vector<std::string> l = lines_of(shipped(FF));
             const size_t first = find_line(l, "ATOMTYPES:") + 2;
             std::vector<std::string> w = words(l[first]);
             w[3] = "-0.900000";
             const size_t last = find_line(l, "BONDTYPES:") - 1; // the blank line
             l.insert(l.begin() + static_cast<long>(last), unwords(w));
             // The count of the section grows with it, so that only the duplicate is wrong.
             const std::vector<std::string> k = words(l[first - 2]);
             l[first - 2] = "ATOMTYPES: " + std::to_string(std::stoi(k.at(1)) + 1) + " rows";
             return Damaged{joined(l), 0,
                            {"atom type " + w[0] +
                             " has two ATOMTYPES rows with different values, at line " +
                             std::to_string(first + 1) + " and line " + std::to_string(last + 1)}};
         },
         {"only the first would be used"}},
        // Force field: a file cut short inside the dihedral rules, at a line end and inside a
        // line, and rows lost to a blank line.
        {"cut at 70 % at a line end", FF,
         [] {
             const std::string t = shipped(FF);
             const size_t cut = t.rfind('\n', t.size() * 7 / 10) + 1;
             EXPECT_GT(cut, t.find("DIHEDRALS (OPLSTYPES):"));
             return Damaged{t.substr(0, cut), 0,
                            {stated(lines_of(t), "DIHEDRALS (OPLSTYPES):") +
                             ", but the file ends after"}};
         },
         {"the file is cut short"}},
        {"cut at 70 % inside a line", FF,
         [] {
             const std::string t = shipped(FF);
             const size_t cut = t.rfind('\n', t.size() * 7 / 10) + 11;
             const std::string kept = t.substr(0, cut);
             return Damaged{kept, lines_of(kept).size()};
         },
         {"unreadable DIHEDRALS (OPLSTYPES) row"}},
        {"blank line inside the bond types", FF,
         [] {
             std::vector<std::string> l = lines_of(shipped(FF));
             const size_t row = find_line(l, "BONDTYPES:") + 12;
             l.insert(l.begin() + static_cast<long>(row), "");
             return Damaged{joined(l), 0,
                            {stated(l, "BONDTYPES:") + ", but the blank line at line " +
                             std::to_string(row + 1) + " ends it after 10"}};
         },
         {"rows after a blank line are not read"}},
        // Residue database: an entry cut by a blank line, and geometry outside its range.
        {"blank line inside the lysine entry", DB,
         [] {
             std::vector<std::string> l = lines_of(shipped(DB));
             const size_t cd = find_line(l, "   CD ", find_line(l, "LYS  K  M"));
             l.insert(l.begin() + static_cast<long>(cd), "");
             return Damaged{joined(l), cd + 2};
         },
         {"ends entry LYS M, but this line is no entry header"}},
        {"two blank lines inside the lysine entry", DB,
         [] {
             std::vector<std::string> l = lines_of(shipped(DB));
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
    };
    for (const Case &c : cases) {
        const Damaged d = c.damage();
        const std::string dir = run_dir(c.file, d.text);
        const Outcome r = run(dir);
        EXPECT_EQ(1, r.status) << c.what << "\n" << r.err;
        std::vector<std::string> parts = c.message;
        parts.insert(parts.end(), d.message.begin(), d.message.end());
        parts.push_back(std::string("error in ") + c.file);
        if (d.line) parts.push_back("line " + std::to_string(d.line));
        for (const std::string &p : parts) {
            EXPECT_TRUE(has(r.err, p)) << c.what << ": '" << p << "' not on stderr:\n" << r.err;
            EXPECT_TRUE(has(r.log, p)) << c.what << ": '" << p << "' not in log.txt";
        }
        EXPECT_FALSE(has(r.err, "Sanitizer") || has(r.err, "runtime error")) << r.err;
        for (const char *out : {"E.dat", "structure_initial.pdb", "movie.pdb", "system_restart"})
            EXPECT_FALSE(std::filesystem::exists(dir + "/" + out)) << c.what << ": " << out;
        std::filesystem::remove_all(dir);
    }
}

// The shipped files, and files of the layout written before the row counts (which load as
// they always did, with a warning that a cut cannot be recognised), run.
TEST(DataFiles, ShippedAndCountlessFilesRun) {
    std::string countless;
    for (const std::string &l : lines_of(shipped(FF))) {
        const size_t rows = l.find(": ");
        countless += (rows != std::string::npos && l.find(" rows") != std::string::npos
                          ? l.substr(0, rows + 1)
                          : l) +
                     "\n";
    }
    ASSERT_EQ(std::string::npos, countless.find(" rows\n"));
    for (const bool with_counts : {true, false}) {
        const std::string dir = run_dir(FF, with_counts ? shipped(FF) : countless);
        const Outcome r = run(dir);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(!with_counts, has(r.err, "states no row count")) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir + "/E.dat"));
        std::filesystem::remove_all(dir);
    }
}

} // namespace
