/*
 * Tests the residue database code: clean_string trimming, load_db parsing text files into an array
 * of db_entry with atoms and additional bonds and dihedrals, get_db_entry lookup by name or
 * one-letter code within a position letter, get_seqpos, and the save_db and load_db round trip.
 * Most tests write a scratch file and then expect one of two results. Either load_db fills the
 * array and count, or it ends the process with exit code 1 and a message naming the file and often
 * the line. Those death tests point logfile at stderr first, because EXPECT_EXIT matches its
 * pattern against what the child writes there.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "control/log.h"
#include "model/database.h"
#include "model/model_fixtures.h"

namespace {

// Column title row put between each built entry's header and its atom lines. The saved round-trip
// file also carries such a row, followed by a Res column for template entries.
const char *TITLE =
    "  Atom1 (A)  Type   Atom2  Atom3  Atom4    Bond    Angle   Dihedral Ref Chain  Gro \n";

// Passes a blank code so that the name is the key; a blank code with an empty name matches no
// entry.
db_entry *entry(db_entry *e, int32_t n, const char *name, char seqpos) {
    return get_db_entry(e, n, ' ', name, seqpos);
}

// clean_string keeps at most n-1 characters, cuts at the first control character, trims blanks at
// both ends and zero fills the rest. For "  ABCDEF" with n=5, the kept four characters are "  AB",
// and trimming leaves "AB".
TEST(CleanString, CutsAtControlCharactersAndTrims) {
    const struct {
        const char *in;
        int n;
        const char *out;
    } cases[] = {
        {" CA ", 5, "CA"},      {"C\tA", 5, "C"},      {"AB\r\n", 5, "AB"}, {"   ", 5, ""},
        {"ABCDEFG", 5, "ABCD"}, {"  ABCDEF", 5, "AB"}, {"N\nxx", 8, "N"},   {" a b ", 8, "a b"},
    };
    for (const auto &c : cases) {
        // Zeroed and copied with one byte to spare, so every input is terminated before
        // clean_string sees it.
        char buf[16] = {};
        strncpy(buf, c.in, sizeof buf - 1);
        clean_string(buf, c.n);
        EXPECT_STREQ(c.out, buf) << "'" << c.in << "' n=" << c.n;
        // Checks every byte from the end of the result up to n. The cut part must be cleared, not
        // only ended by one terminator.
        for (int i = (int)strlen(buf); i < c.n; i++)
            EXPECT_EQ('\0', buf[i]) << c.in;
    }
}

TEST(LoadDb, FixtureEntriesAndColumns) {
    db_entry *e = nullptr;
    int32_t n = 0;
    load_db(fixture("db_small.dat").c_str(), &e, &n);
    // The fixture holds 13 entries; the lookups below rely on them.
    ASSERT_EQ(13, n);

    db_entry *gm = entry(e, n, "GLY", 'M');
    ASSERT_NE(nullptr, gm);
    EXPECT_EQ('G', gm->code);
    EXPECT_STREQ("Glycine", gm->descr);
    ASSERT_EQ(5, gm->numatoms);
    EXPECT_EQ(0, gm->numbonds_add);
    ASSERT_EQ(1, gm->numdihedrals_add);
    // pre1 '-' marks the first atom of this dihedral as one from the previous residue.
    const db_add_dih &d = gm->dihedrals_add[0];
    EXPECT_EQ('-', d.pre1);
    EXPECT_STREQ("C", d.name1);
    EXPECT_STREQ("CA", d.name2);
    EXPECT_STREQ("N", d.name3);
    EXPECT_STREQ("H", d.name4);

    const db_atom &ca = gm->atoms[2];
    EXPECT_STREQ("CA", ca.name);
    EXPECT_EQ(2, ca.type);
    // Each reference atom pairs a prefix with a name. Here the distance reference N is in this
    // residue, and the angle reference C is in the previous one ('-').
    EXPECT_EQ(' ', ca.pre_r);
    EXPECT_STREQ("N", ca.name_r);
    EXPECT_EQ('-', ca.pre_a);
    EXPECT_STREQ("C", ca.name_a);
    EXPECT_STREQ("CA", ca.name_d);
    EXPECT_DOUBLE_EQ(1.449, ca.r);
    // Angles are read in degrees and kept in radians: 121.9 times pi/180.
    EXPECT_DOUBLE_EQ(121.9 * 0.017453292519943295, ca.alpha);
    EXPECT_DOUBLE_EQ(180.0 * 0.017453292519943295, ca.theta);
    EXPECT_EQ('*', ca.ref_flag);
    EXPECT_EQ('M', ca.cat);
    EXPECT_STREQ("CA", ca.name2);

    // Entries of every position letter and the templates with their residue numbers.
    for (const char *name : {"GLY", "ALA", "CYSH"})
        for (char pos : {'N', 'M', 'C'})
            EXPECT_NE(nullptr, entry(e, n, name, pos)) << name << pos;
    // A template ('S') entry spans residues. DIP has two, with three atoms in the first and two in
    // the second.
    db_entry *dip = entry(e, n, "DIP", 'S');
    ASSERT_NE(nullptr, dip);
    EXPECT_EQ(2, get_mol_S_resnum(dip));
    EXPECT_EQ(3, get_mol_S_numatoms(dip, 0));
    EXPECT_EQ(2, get_mol_S_numatoms(dip, 1));
    db_entry *cpr = entry(e, n, "CPR", 'S');
    ASSERT_NE(nullptr, cpr);
    ASSERT_EQ(1, cpr->numbonds_add);
    EXPECT_STREQ("C1", cpr->bonds_add[0].name1);
    EXPECT_STREQ("C5", cpr->bonds_add[0].name2);
    EXPECT_EQ(1, cpr->numdihedrals_add);
}

// Lookups match either the code or the name, only among entries of the given position letter, and
// the first match in file order wins.
TEST(GetDbEntry, NameOrCodeWithinTheLetter) {
    db_entry *e = nullptr;
    int32_t n = 0;
    load_db(fixture("db_small.dat").c_str(), &e, &n);
    // By code: the first 'C' entry with letter 'M' is the CYSH one, which comes first.
    EXPECT_STREQ("CYSH", get_db_entry(e, n, 'C', "", 'M')->name);
    // Names compare whole, so "CYS" does not find the CYSH entry that comes before it.
    EXPECT_STREQ("CYS", get_db_entry(e, n, ' ', "CYS", 'M')->name);
    EXPECT_STREQ("ALA", get_db_entry(e, n, 'A', "", 'C')->name);
    EXPECT_EQ(nullptr, get_db_entry(e, n, 'X', "", 'M'));
    // DIP exists only with letter 'S', so a search under 'M' finds nothing.
    EXPECT_EQ(nullptr, get_db_entry(e, n, ' ', "DIP", 'M'));
    // A blank code matches no entry's blank code.
    EXPECT_EQ(nullptr, get_db_entry(e, n, ' ', "", 'S'));
}

// i is the residue index, n the chain length and cyc the cyclic flag. A linear chain gives 'N' to
// the first, 'C' to the last and 'M' between, so a single residue is 'N'. A cyclic chain gives 'M'
// to every position, ends included.
TEST(GetSeqpos, ChainPositions) {
    const struct {
        int32_t i, n, cyc;
        char pos;
    } cases[] = {{0, 1, 0, 'N'}, {0, 3, 0, 'N'}, {1, 3, 0, 'M'},
                 {2, 3, 0, 'C'}, {0, 3, 1, 'M'}, {2, 3, 1, 'M'}};
    for (const auto &c : cases)
        EXPECT_EQ(c.pos, get_seqpos(c.i, c.n, c.cyc)) << c.i << c.n;
}

// Compares two entry arrays element by element, in order. The ASSERTs on counts return before the
// loops could index past the shorter array.
void expect_same_entries(const db_entry *a, int32_t na, const db_entry *b, int32_t nb) {
    ASSERT_EQ(na, nb);
    for (int32_t i = 0; i < na; i++) {
        const db_entry &x = a[i], &y = b[i];
        // Adds the entry name and position letter to every failure inside this iteration.
        SCOPED_TRACE(std::string(x.name) + " " + x.seqpos);
        EXPECT_EQ(x.code, y.code);
        EXPECT_STREQ(x.name, y.name);
        EXPECT_STREQ(x.descr, y.descr);
        EXPECT_EQ(x.seqpos, y.seqpos);
        ASSERT_EQ(x.numatoms, y.numatoms);
        ASSERT_EQ(x.numbonds_add, y.numbonds_add);
        ASSERT_EQ(x.numdihedrals_add, y.numdihedrals_add);
        for (int32_t k = 0; k < x.numatoms; k++) {
            const db_atom &p = x.atoms[k], &q = y.atoms[k];
            EXPECT_STREQ(p.name, q.name);
            EXPECT_STREQ(p.name_alt, q.name_alt);
            EXPECT_STREQ(p.name2, q.name2);
            EXPECT_STREQ(p.name_r, q.name_r);
            EXPECT_STREQ(p.name_a, q.name_a);
            EXPECT_STREQ(p.name_d, q.name_d);
            EXPECT_EQ(p.pre_r, q.pre_r);
            EXPECT_EQ(p.pre_a, q.pre_a);
            EXPECT_EQ(p.pre_d, q.pre_d);
            EXPECT_EQ(p.r, q.r);
            EXPECT_EQ(p.alpha, q.alpha);
            EXPECT_EQ(p.theta, q.theta);
            EXPECT_EQ(p.type, q.type);
            EXPECT_EQ(p.cat, q.cat);
            EXPECT_EQ(p.ref_flag, q.ref_flag);
            // Only template entries must keep their residue number. For any other entry, the
            // reloaded value must be 0, whatever the first array held.
            EXPECT_EQ(x.seqpos == 'S' ? p.resnum : 0, q.resnum);
        }
        for (int32_t k = 0; k < x.numbonds_add; k++) {
            EXPECT_STREQ(x.bonds_add[k].name1, y.bonds_add[k].name1);
            EXPECT_STREQ(x.bonds_add[k].name2, y.bonds_add[k].name2);
            EXPECT_EQ(x.bonds_add[k].pre1, y.bonds_add[k].pre1);
            EXPECT_EQ(x.bonds_add[k].pre2, y.bonds_add[k].pre2);
        }
        for (int32_t k = 0; k < x.numdihedrals_add; k++) {
            const db_add_dih &p = x.dihedrals_add[k], &q = y.dihedrals_add[k];
            EXPECT_STREQ(p.name1, q.name1);
            EXPECT_STREQ(p.name4, q.name4);
            EXPECT_EQ(p.pre1, q.pre1);
            EXPECT_EQ(p.pre3, q.pre3);
        }
    }
}

// Reads the whole file as bytes; an unopenable file gives an empty string.
std::string read_all(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return s;
    for (int c; (c = fgetc(f)) != EOF;)
        s.push_back((char)c);
    fclose(f);
    return s;
}

// Saves, reloads and compares entries, then saves the reloaded copy and compares bytes. Equal
// files show that one pass of writing and reading loses nothing that writing would show.
TEST(SaveDb, RoundTripGivesTheSameEntries) {
    db_entry *e = nullptr;
    int32_t n = 0;
    load_db(fixture("db_small.dat").c_str(), &e, &n);
    // The process id in the names keeps concurrent runs from writing the same files.
    std::string out1 = ::testing::TempDir() + std::to_string(getpid()) + "_zelko_db_roundtrip1.dat";
    std::string out2 = ::testing::TempDir() + std::to_string(getpid()) + "_zelko_db_roundtrip2.dat";
    save_db(out1.c_str(), e, n);
    db_entry *e2 = nullptr;
    int32_t n2 = 0;
    load_db(out1.c_str(), &e2, &n2);
    expect_same_entries(e, n, e2, n2);
    save_db(out2.c_str(), e2, n2);
    EXPECT_EQ(read_all(out1), read_all(out2));
    std::string text = read_all(out1);
    // find returning 0 means the saved text starts with the title line and the first entry's
    // header.
    EXPECT_EQ(0u, text.find("Zelko database file\nGLY  G  N   Glycine N-terminal\n"));
    // Template entries carry their residue column.
    EXPECT_NE(std::string::npos, text.find("Gro  Res\n   C1"));
}

// One built file and what load_db must make of it: the entry count and, for the first entry, its
// atom and additional-dihedral counts.
struct LayoutCase {
    const char *what;
    std::string text;
    int32_t entries;
    int32_t atoms_first;
    int32_t dihedrals_first;
};

TEST(LoadDb, SectionAndFileEnds) {
    const std::string atom_n =
        "   N            1    DU3    DU2    DU1     1.0000   90.000    0.000       M    N       \n";
    const std::string atom_ca =
        "   CA           2    N      DU3    DU2     1.4490   90.000   90.000  *    M    CA      \n";
    const std::string hdr = "GLY  G  M   Glycine\n";
    // The dihedral section may follow the last atom line with no blank line between them. A single
    // blank line separates entries, while two blank lines end reading, so the entry after them is
    // not loaded. A last line without a newline is still read.
    const LayoutCase cases[] = {
        {"title only", "Zelko database file\n", 0, 0, 0},
        {"title without newline", "Zelko database file", 0, 0, 0},
        {"dihedrals right after atoms",
         "t\n" + hdr + TITLE + atom_n + atom_ca +
             "  Additional dihedrals\n  -C     CA    N     H\n\nALA  A  M   Alanine\n" + TITLE +
             atom_n + "\n",
         2, 2, 1},
        {"two blank lines end the file",
         "t\n" + hdr + TITLE + atom_n + "\n\n" + hdr + TITLE + atom_n, 1, 1, 0},
        {"last atom line without newline", "t\n" + hdr + TITLE + atom_n + atom_ca.substr(0, 70), 1,
         2, 0},
        {"last dihedral line without newline",
         "t\n" + hdr + TITLE + atom_n + "  Additional dihedrals\n  -C     CA    N     H", 1, 1, 1},
    };
    for (const auto &c : cases) {
        db_entry *e = nullptr;
        // Starts at -1, so a load that never sets the count fails the check.
        int32_t n = -1;
        load_db(scratch_file("layout.dat", c.text).c_str(), &e, &n);
        EXPECT_EQ(c.entries, n) << c.what;
        // Entry fields are checked only when the load produced entries.
        if (n > 0) {
            EXPECT_EQ(c.atoms_first, e[0].numatoms) << c.what;
            EXPECT_EQ(c.dihedrals_first, e[0].numdihedrals_add) << c.what;
        }
    }
}

TEST(LoadDb, LongLinesStayWithinTheirLine) {
    // A header whose description is far longer than any line buffer, and an atom line whose
    // tail beyond its columns would look like another line.
    std::string long_descr(600, 'x');
    // The H atom line has 500 blanks and a word after its dihedral column; that tail must not
    // become a line or a field.
    std::string text = "t\nGLY  G  M   " + long_descr + "\n" + TITLE +
                       "    H           4    N      DU3    DU2     1.0100  109.500   60.000" +
                       std::string(500, ' ') + "ATOM\n\n" + "ALA  A  M   Alanine\n" + TITLE +
                       "   CB           6    CA     N      C       1.5250  110.400  238.400\n";
    db_entry *e = nullptr;
    int32_t n = 0;
    load_db(scratch_file("long.dat", text).c_str(), &e, &n);
    ASSERT_EQ(2, n);
    // The 600-character description is kept as its first 299 characters, and the rest of the
    // header does not spill into the next line.
    EXPECT_EQ(299u, strlen(e[0].descr));
    ASSERT_EQ(1, e[0].numatoms);
    EXPECT_STREQ("H", e[0].atoms[0].name); // written with a leading blank
    EXPECT_EQ(4, e[0].atoms[0].type);
    EXPECT_DOUBLE_EQ(1.01, e[0].atoms[0].r);
    EXPECT_DOUBLE_EQ(60.0 * 0.017453292519943295, e[0].atoms[0].theta);
    EXPECT_EQ(' ', e[0].atoms[0].ref_flag);
    EXPECT_EQ(0, e[0].atoms[0].resnum);
    ASSERT_EQ(1, e[1].numatoms);
    EXPECT_STREQ("CB", e[1].atoms[0].name);
    // The CB line ends after its dihedral column, so its later columns read as empty: no second
    // name and residue 0.
    EXPECT_STREQ("", e[1].atoms[0].name2);
    EXPECT_EQ(0, e[1].atoms[0].resnum);
}

// Used only inside death tests, so e and n stay unset; the load is expected to end the process.
void load_db_to_stderr(const std::string &path) {
    logfile = stderr;
    db_entry *e;
    int32_t n;
    load_db(path.c_str(), &e, &n);
}

// A number that does not convert, or converts only in part, would build an entry from a value
// the file does not state: the run ends with the line.
TEST(LoadDb, UnreadableNumbersEndTheRun) {
    const std::string atom_n =
        "   N            1    DU3    DU2    DU1     1.0000   90.000    0.000       M    N       \n";
    // field is a regular expression for the column named in the message, with its parentheses
    // escaped.
    const struct {
        const char *what;
        std::string line;
        const char *field;
    } cases[] = {
        {"letters",
         "   CA         abc    N      DU3    DU2     1.4490   90.000   90.000  *    M    CA",
         "atom type \\(columns 14-17\\)"},
        {"trailing bracket",
         "   CA           2    N      DU3    DU2     1.232]   90.000   90.000  *    M    CA",
         "bond length \\(columns 41-49\\)"},
        {"stray bytes",
         "   CA           2    N      DU3    DU2     1.4490   90.000 120.\xe2"
         "322",
         "dihedral \\(columns 59-67\\)"},
        {"blank angle", "   CA           2    N      DU3    DU2     1.4490            90.000",
         "bond angle \\(columns 50-58\\)"},
        {"line cut after the name", "   CA", "atom type \\(columns 14-17\\)"},
        {"template residue",
         "   CA           2    N      DU3    DU2     1.4490   90.000   90.000"
         "  *    M    CA     x1",
         "template residue number \\(columns 85-87\\)"},
    };
    for (const auto &c : cases) {
        const std::string path =
            scratch_file("damaged.dat",
                         std::string("t\nGLY  G  M   Glycine\n") + TITLE + atom_n + c.line + "\n");
        EXPECT_EXIT(load_db_to_stderr(path), ::testing::ExitedWithCode(1),
                    std::string("load_db: error in .*damaged.dat line 5: ") + c.field +
                        " is not a number")
            << c.what;
    }
}

TEST(LoadDb, NoFixedCapacities) {
    // More entries, atom lines and additional terms than the old fixed tables held.
    const std::string atom_n =
        "   N            1    DU3    DU2    DU1     1.0000   90.000    0.000       M    N       \n";
    std::string text = "t\n";
    // i % 1000 repeats the names E0 to E99, with identical contents; such identical repeats load,
    // which the count of 1101 relies on.
    for (int i = 0; i < 1100; i++) {
        text += 'E';
        text += std::to_string(i % 1000);
        text += "   X  M   e\n";
        text += TITLE + atom_n + "\n";
    }
    // A template entry with 1200 atom lines and 1100 additional bonds follows the 1100 single-atom
    // entries.
    text += "BIG  B  S   big\n" + std::string(TITLE);
    for (int i = 0; i < 1200; i++) {
        // Atom names of their own, N000 to O199.
        char name[5];
        // The letter is 'N' for i below 1000 and 'O' from there on: i=1005 gives "O005". Each name
        // is different, since a name given twice is refused.
        snprintf(name, sizeof name, "%c%03d", 'N' + i / 1000, i % 1000);
        // Swaps the four-character name column of atom_n for the generated name and keeps the rest
        // of the line.
        text += atom_n.substr(0, 3) + name + atom_n.substr(7);
    }
    text += "  Additional bonds\n";
    for (int i = 0; i < 1100; i++)
        text += "   C1    C2  \n";
    db_entry *e = nullptr;
    int32_t n = 0;
    load_db(scratch_file("big.dat", text).c_str(), &e, &n);
    ASSERT_EQ(1101, n);
    EXPECT_EQ(1200, e[1100].numatoms);
    EXPECT_EQ(1100, e[1100].numbonds_add);
    EXPECT_STREQ("C2", e[1100].bonds_add[1099].name2);
}

TEST(LoadDb, RefusesAdditionalTermsThatRepeatAnAtom) {
    const std::string atom_n =
        "   N            1    DU3    DU2    DU1     1.0000   90.000    0.000       M    N       \n";
    const struct {
        const char *section;
        const char *line;
        const char *msg;
    } cases[] = {
        // Columns: a prefix and a four-character name per atom, one blank between atoms.
        {"  Additional bonds\n", "   C1    C1  \n",
         "entry RNG S: additional bond repeats atom  C1"},
        {"  Additional dihedrals\n", "   C1    C2    C3    C1  \n",
         "entry RNG S: additional dihedral repeats atom  C1"},
        {"  Additional dihedrals\n", "  -C     CA   -C     N   \n",
         "entry RNG S: additional dihedral repeats atom -C"},
    };
    for (const auto &c : cases) {
        // The blank code field makes RNG a template entry with one atom; the section and one term
        // line follow the atom.
        std::string path = scratch_file("ring.dat", std::string("t\nRNG     S   ring\n") + TITLE +
                                                        atom_n + c.section + c.line);
        EXPECT_EXIT(
            {
                logfile = stderr;
                db_entry *e;
                int32_t n;
                load_db(path.c_str(), &e, &n);
            },
            ::testing::ExitedWithCode(1), c.msg);
    }
    // The same name in the previous and the next residue is two atoms.
    db_entry *e = nullptr;
    int32_t n = 0;
    load_db(scratch_file("ring_ok.dat", std::string("t\nRNG     S   ring\n") + TITLE + atom_n +
                                            "  Additional bonds\n  -C    +C   \n")
                .c_str(),
            &e, &n);
    ASSERT_EQ(1, n);
    EXPECT_EQ(1, e[0].numbonds_add);
}

TEST(LoadDb, MissingFileEndsTheRun) {
    // The path cannot exist, so opening fails and the process ends with exit code 1.
    EXPECT_EXIT(
        {
            logfile = stderr;
            db_entry *e;
            int32_t n;
            load_db("/nonexistent/zelko_db.dat", &e, &n);
        },
        ::testing::ExitedWithCode(1), "Could not open file: /nonexistent/zelko_db.dat");
}

} // namespace

namespace {

// The first atoms of a small N-terminal entry; the line under test follows them as line 7.
const std::string ENTRY_HEAD =
    std::string("t\nALA  A  N   Alanine\n") + TITLE +
    "   N            1    DU3    DU2    DU1     1.0000   90.000    0.000       M    N       \n"
    "   CA           2    N      DU3    DU2     1.4490   90.000   90.000  *    M    CA      \n"
    "   C            3    CA     N      DU3     1.5220  110.000  180.000       M    C       \n";

// A reference atom in its five columns: the residue prefix ("-C", "+N") or a blank, the name.
std::string ref_columns(const std::string &ref) {
    // "CA" becomes " CA  " and "-C" becomes "-C   ". resize pads to five and would also cut a
    // longer text.
    std::string c = ref[0] == '-' || ref[0] == '+' ? ref : " " + ref;
    c.resize(5, ' ');
    return c;
}

// An atom line that places the atom from its three references, a bond of 1.53 A, the given
// angle and a dihedral of 240 degrees.
std::string atom_line(const char *name, const char *r, const char *a, const char *d,
                      const char *angle) {
    // The format places the name in columns 4-7 and the type 4 in column 17. The references fill
    // columns 21-25, 28-32 and 35-39, the bond length ends at column 49, the angle fills 50-58
    // right-aligned, and the dihedral fills 59-67. These are the columns the expected messages
    // name.
    char line[128];
    snprintf(line, sizeof line, "   %-4s         4   %s  %s  %s    1.5300 %8s  240.000\n", name,
             ref_columns(r).c_str(), ref_columns(a).c_str(), ref_columns(d).c_str(), angle);
    return line;
}

// An atom line that cannot be built as written is refused when the file is read, naming the
// line: a straight angle (the atom lies on the line through its first two references, where
// its dihedral has no value), an atom named twice, an atom placed from one atom twice or from
// itself. Nearby lines that can be built load.
TEST(LoadDb, RefusesAtomLinesThatCannotBeBuilt) {
    // Messages are regular expressions matched after the file name and line; a null message means
    // the line is expected to load.
    const struct {
        const char *what;
        std::string line;
        const char *message; // nullptr: the entry loads
    } cases[] = {
        {"straight angle", atom_line("CB", "CA", "N", "C", "180.000"),
         "bond angle 180 degrees \\(columns 50-58\\) puts atom CB on the line through CA and N, "
         "where its dihedral \\(columns 59-67\\) has no defined value"},
        {"straight angle from the previous residue", atom_line("CB", "-C", "-CA", "N", "180"),
         "puts atom CB on the line through -C and -CA"},
        {"atom named twice", atom_line("CA", "C", "N", "DU3", "110.000"),
         "entry ALA N has a second atom line for atom CA \\(the first is line 5\\)"},
        {"a reference named twice", atom_line("CB", "CA", "N", "CA", "110.000"),
         "entry ALA N: atom CB names CA twice among its reference atoms \\(columns 21-25 and "
         "35-39\\)"},
        {"a previous residue's reference named twice", atom_line("CB", "-C", "-C", "N", "110"),
         "atom CB names -C twice among its reference atoms \\(columns 21-25 and 28-32\\)"},
        {"the atom itself as a reference", atom_line("CB", "CA", "CB", "N", "110.000"),
         "entry ALA N: atom CB names itself as a reference atom \\(columns 28-32\\)"},
        {"an angle just below 180 degrees", atom_line("CB", "CA", "N", "C", "179.990"), nullptr},
        {"the same name in the previous residue", atom_line("CB", "CA", "-CA", "-C", "110.000"),
         nullptr},
        {"the atom's name in the next residue", atom_line("CB", "CA", "+CB", "N", "110.000"),
         nullptr},
    };
    for (const auto &c : cases) {
        const std::string path = scratch_file("build.dat", ENTRY_HEAD + c.line + "\n");
        if (c.message) {
            EXPECT_EXIT(load_db_to_stderr(path), ::testing::ExitedWithCode(1),
                        std::string("load_db: error in .*build.dat line 7: .*") + c.message)
                << c.what;
            continue;
        }
        // A loading case must keep every atom, with CB as the fourth.
        db_entry *e = nullptr;
        int32_t n = 0;
        load_db(path.c_str(), &e, &n);
        ASSERT_EQ(1, n) << c.what;
        ASSERT_EQ(4, e[0].numatoms) << c.what;
        EXPECT_STREQ("CB", e[0].atoms[3].name) << c.what;
    }
}

// Entries are found by name and position letter, the first one first: a later entry of the same
// name and letter that differs would never be used, and is refused with both header lines.
TEST(LoadDb, RefusesARepeatedEntryThatDiffers) {
    const std::string first = ENTRY_HEAD + atom_line("CB", "CA", "N", "C", "110.000") +
                              "  Additional dihedrals\n   CA   +N     C     O   \n\n";
    // The same entry again, changed from `from` to `to`: its header is line 11.
    auto repeated = [&](const std::string &from, const std::string &to) {
        std::string second = first.substr(2); // without the title line
        const size_t at = second.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        second.replace(at, from.size(), to);
        return first + second;
    };
    const struct {
        const char *what;
        std::string text;
        const char *difference; // nullptr: both load and the first is found
    } cases[] = {
        {"another bond angle", repeated("110.000  240", "111.000  240"),
         "atom line 7 against line 16"},
        {"another one-letter code", repeated("ALA  A", "ALA  X"), "one-letter code A against X"},
        {"an atom line fewer", repeated(atom_line("CB", "CA", "N", "C", "110.000"), ""),
         "4 against 3 atom lines"},
        {"another additional dihedral", repeated("C     O", "C     N"),
         "their additional dihedrals"},
        {"the same entry twice", first + first.substr(2), nullptr},
        {"another description only", repeated("Alanine", "Alanine, again"), nullptr},
        {"the same name at another position", repeated("ALA  A  N", "ALA  A  M"), nullptr},
    };
    // Only a copy that differs in atoms, code or additional terms is refused. A different
    // description or a different position letter loads as a second entry.
    for (const auto &c : cases) {
        const std::string path = scratch_file("repeated.dat", c.text);
        if (c.difference) {
            EXPECT_EXIT(load_db_to_stderr(path), ::testing::ExitedWithCode(1),
                        std::string("load_db: error in .*repeated.dat: entry ALA N at line 2 and "
                                    "entry ALA N at line 11 differ \\(") +
                            c.difference + "\\); entries are found by name and position letter")
                << c.what;
            continue;
        }
        db_entry *e = nullptr;
        int32_t n = 0;
        load_db(path.c_str(), &e, &n);
        ASSERT_EQ(2, n) << c.what;
        // With both copies loaded, lookup returns the first one.
        EXPECT_EQ(&e[0], get_db_entry(e, n, ' ', "ALA", 'N')) << c.what;
    }
}

// A directory opens like a file and reads as empty: it is named as what it is, not taken for a
// database without entries.
TEST(LoadDb, DirectoryIsNamedAsSuch) {
    // The process id keeps the directory name unique among concurrent runs; a failed mkdir stops
    // the test before the death test.
    const std::string dir = ::testing::TempDir() + "zelko_model_dir_" + std::to_string(getpid());
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    EXPECT_EXIT(load_db_to_stderr(dir), ::testing::ExitedWithCode(1),
                "error: .*zelko_model_dir_[0-9]+ is a directory, not a residue database file");
    // Runs in the parent after the child has exited.
    rmdir(dir.c_str());
}

} // namespace
