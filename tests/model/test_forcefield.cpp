/*
 * Tests load_forcefield reading atom, bond, angle and dihedral types and the DIHEDRALS (OPLSTYPES)
 * rules, and print_forcefield writing them back. Also tests assign_ff_parameters copying those
 * values onto the atoms, bonds, angles and dihedrals of a state built with toy_system, and
 * calc_system_mass. A test loads a forcefield, builds a state with toy_system and finish, then
 * assigns, with log_capture collecting log text where output is checked. Bad files and lookups are
 * death tests that expect exit code 1 and a message, with logfile on stderr. Built files start
 * from HEAD and TAIL with one row replaced.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "model/forcefield.h"
#include "model/toy_system.h"

namespace {

// The shared fixture, found through the source directory given at build time.
const std::string FIXTURE = std::string(ZELKO_SOURCE_DIR) + "/tests/model/fixtures/ff_lookup.dat";

forcefield load_fixture() {
    forcefield ff;
    load_forcefield(FIXTURE.c_str(), &ff);
    return ff;
}

// Counts per section. The rules section is last, and its final row has no newline.
TEST(ForcefieldFile, ReadsAllSectionsIncludingAnUnterminatedLastRow) {
    forcefield ff = load_fixture();
    EXPECT_EQ(7, ff.numatomtypes);
    EXPECT_EQ(6, ff.numbondtypes);
    EXPECT_EQ(4, ff.numangletypes);
    EXPECT_EQ(9, ff.numdihedraltypes);
    // The last rule ends the file without a newline and still counts.
    ASSERT_EQ(8, ff.numoplstypes);

    const atomtype &t = ff.atomtypes[2];
    EXPECT_EQ(103, t.type);
    EXPECT_STREQ("CC", t.name);
    EXPECT_EQ(8, t.element);
    EXPECT_DOUBLE_EQ(-0.4, t.charge);
    EXPECT_DOUBLE_EQ(2.96, t.sigma);
    EXPECT_DOUBLE_EQ(0.21, t.epsilon);
    EXPECT_DOUBLE_EQ(15.999, t.mass);
    EXPECT_STREQ("CC", ff.angletypes[2].A2);
    EXPECT_DOUBLE_EQ(104.5, ff.angletypes[2].alpha0);

    // Row 5 is a proper type and row 6 an improper one.
    EXPECT_EQ(0, ff.dihedraltypes[5].improper);
    EXPECT_EQ(1, ff.dihedraltypes[6].improper);
    EXPECT_DOUBLE_EQ(11.0, ff.dihedraltypes[5].V2);

    const oplstype &last = ff.oplstypes[7];
    EXPECT_EQ(1, last.type);
    EXPECT_STREQ("ZZ", last.A4);
    // Linked to the first row of its type, not the later duplicate.
    EXPECT_EQ(&ff.dihedraltypes[0], last.dihedraltype);
    // Rules keep their four atom type numbers and four type names.
    EXPECT_EQ(107, ff.oplstypes[6].T2);
    EXPECT_STREQ("DD", ff.oplstypes[6].A2);
}

// Writes the fixture and reads it back; values are compared within tolerances, so a write that
// rounds in the last digits still passes.
TEST(ForcefieldFile, WrittenTablesReadBackUnchanged) {
    forcefield a = load_fixture();
    std::string path = temp_path("ff_roundtrip.dat");
    print_forcefield(path.c_str(), &a);
    // The keyword lines hold the keyword alone.
    std::vector<std::string> keywords;
    std::ifstream written(path);
    for (std::string l; std::getline(written, l);)
        if (l.find("TYPES") != std::string::npos) keywords.push_back(l);
    EXPECT_EQ((std::vector<std::string>{"ATOMTYPES:", "BONDTYPES:", "ANGLETYPES:", "DIHEDRALTYPES:",
                                        "DIHEDRALS (OPLSTYPES):"}),
              keywords);
    // Every count must match before the loops index both tables.
    forcefield b;
    load_forcefield(path.c_str(), &b);
    ASSERT_EQ(a.numatomtypes, b.numatomtypes);
    ASSERT_EQ(a.numbondtypes, b.numbondtypes);
    ASSERT_EQ(a.numangletypes, b.numangletypes);
    ASSERT_EQ(a.numdihedraltypes, b.numdihedraltypes);
    ASSERT_EQ(a.numoplstypes, b.numoplstypes);
    for (int i = 0; i < a.numatomtypes; ++i) {
        EXPECT_STREQ(a.atomtypes[i].name, b.atomtypes[i].name);
        EXPECT_NEAR(a.atomtypes[i].charge, b.atomtypes[i].charge, 1e-6);
        EXPECT_NEAR(a.atomtypes[i].mass, b.atomtypes[i].mass, 1e-6);
    }
    for (int i = 0; i < a.numbondtypes; ++i) {
        EXPECT_STREQ(a.bondtypes[i].A2, b.bondtypes[i].A2);
        EXPECT_NEAR(a.bondtypes[i].k0, b.bondtypes[i].k0, 1e-3);
    }
    for (int i = 0; i < a.numdihedraltypes; ++i) {
        EXPECT_EQ(a.dihedraltypes[i].type, b.dihedraltypes[i].type);
        EXPECT_EQ(a.dihedraltypes[i].improper, b.dihedraltypes[i].improper);
        EXPECT_NEAR(a.dihedraltypes[i].V3, b.dihedraltypes[i].V3, 1e-3);
    }
    for (int i = 0; i < a.numoplstypes; ++i) {
        EXPECT_EQ(a.oplstypes[i].T3, b.oplstypes[i].T3);
        EXPECT_STREQ(a.oplstypes[i].A1, b.oplstypes[i].A1);
        EXPECT_EQ(a.oplstypes[i].type, b.oplstypes[i].type);
    }
}

// Four atoms of the given type numbers in one residue, and one dihedral over them.
struct dihedral_case {
    const char *what;
    int types[4];
    int improper;
    int expect_type; // 0: no rule, the first DIHEDRALTYPES row is used
    const char *log_part;
};

TEST(ForcefieldLookup, DihedralRulesByNumberThenName) {
    // Rules match by type number forward or backward, taking the first matching rule. An improper
    // takes orders 1-2-4-3 and 3-4-2-1, and only improper rows. When numbers fail, names are
    // tried, and the last matching rule wins. A row's improper flag must equal the dihedral's.
    const dihedral_case cases[] = {
        {"numbers, first of two matching rules", {101, 102, 103, 104}, 0, 2, ""},
        {"numbers, read backwards", {104, 103, 102, 101}, 0, 2, ""},
        {"proper: last two swapped is no accepted order",
         {101, 102, 104, 103},
         0,
         0,
         "not found in database:  type =    0"},
        {"improper: order 1-2-4-3, proper rows skipped", {101, 102, 103, 104}, 1, 7, ""},
        {"improper: order 3-4-2-1", {106, 102, 103, 107}, 1, 8, ""},
        {"names: last of the matching rules",
         {106, 102, 103, 107},
         0,
         6,
         "found via AMBER names:  type =    6"},
        {"improper flag of the row must agree",
         {105, 105, 105, 105},
         1,
         0,
         "not found in database"},
        {"the same rule for a proper dihedral", {105, 105, 105, 105}, 0, 4, ""},
    };
    forcefield ff = load_fixture();
    for (const auto &c : cases) {
        // A fresh system per case: one molecule, one residue, four atoms.
        toy_system t;
        int m = t.add_mol(PROTEIN);
        int r = t.add_res(m, "RES", 7);
        for (int i = 0; i < 4; ++i)
            t.add_atom(r, "X", c.types[i]);
        // The next test's log shows arguments 1 and 0 here printed as add=1 imp=0.
        t.dihedral(0, 1, 2, 3, 0, c.improper);
        state *s = t.finish();
        log_capture log;
        assign_ff_parameters(s, &ff);
        const dih &d = s->dih[0];
        // The expected row is found by the rule's type number, or is row 0 when no rule should
        // match.
        const dihedraltype *want =
            c.expect_type ? get_dihedral_type(ff.dihedraltypes, ff.numdihedraltypes, c.expect_type)
                          : &ff.dihedraltypes[0];
        EXPECT_EQ(want, d.dihedraltype) << c.what;
        // Values are compared exactly: the dihedral must hold the row's numbers unchanged.
        EXPECT_EQ(want->V1, d.V1) << c.what;
        EXPECT_EQ(want->V3, d.V3) << c.what;
        std::string text = log.text();
        if (*c.log_part)
            EXPECT_NE(std::string::npos, text.find(c.log_part)) << c.what << text;
        else
            EXPECT_EQ("", text) << c.what;
    }
}

// A name-based match logs one line with each atom's name, residue and number, the four type
// numbers and names, and the chosen type.
TEST(ForcefieldLookup, NameMatchLogLineNamesAtomsAndResidues) {
    forcefield ff = load_fixture();
    toy_system t;
    int m = t.add_mol(PROTEIN);
    int r = t.add_res(m, "ALA", 12);
    const char *names[4] = {"N", "CA", "C", "O"};
    const int types[4] = {106, 102, 103, 107};
    for (int i = 0; i < 4; ++i)
        t.add_atom(r, names[i], types[i]);
    t.dihedral(0, 1, 2, 3, 1, 0);
    state *s = t.finish();
    log_capture log;
    assign_ff_parameters(s, &ff);
    EXPECT_EQ("dih    1 add=1 imp=0  N    ( ALA 12)  CA   ( ALA 12)  C    ( ALA 12)  O    ( "
              "ALA 12)    type  106  102  103  107   AA BB CC DD  found via AMBER names:  type = "
              "   6\n",
              log.text());
}

TEST(ForcefieldAssign, AtomBondAngleParameters) {
    forcefield ff = load_fixture();
    toy_system t;
    int m = t.add_mol(PROTEIN);
    int r = t.add_res(m, "RES", 1);
    t.add_atom(r, "A1", 101);
    t.add_atom(r, "B1", 102);
    t.add_atom(r, "C1", 103);
    t.add_atom(r, "D1", 104);
    // bnd[0] is written B1-A1, so it matches only if the row AA BB is also read backwards.
    t.bond(1, 0);     // BB-AA: first row written either way round (AA BB 100)
    t.bond(2, 1);     // CC-BB
    t.angle(2, 1, 0); // CC-BB-AA: first row with either end order (AA BB CC 50 110)
    t.angle(3, 2, 1); // DD-CC-BB
    state *s = t.finish();
    assign_ff_parameters(s, &ff);

    // Charge times a fixed factor, sqrtA and sqrtB from 4 epsilon sigma^12 and 4 epsilon sigma^6,
    // mass divided by 418.4, and minv its inverse.
    const atom &a = s->atoms[2]; // type 103: q -0.4, sigma 2.96, eps 0.21, mass 15.999
    EXPECT_EQ(&ff.atomtypes[2], a.atomtype);
    EXPECT_DOUBLE_EQ(-0.4 * 18.222513547806734, a.q);
    EXPECT_NEAR(sqrt(4 * 0.21 * pow(2.96, 12)), a.sqrtA, 1e-9);
    EXPECT_NEAR(sqrt(4 * 0.21 * pow(2.96, 6)), a.sqrtB, 1e-9);
    EXPECT_DOUBLE_EQ(15.999 / 418.4, a.mass);
    EXPECT_DOUBLE_EQ(418.4 / 15.999, a.minv);
    // The products of two atoms' coefficients are the geometric-mean pair coefficients.
    const atom &b = s->atoms[1];
    // The product of square roots gives 4 sqrt(0.21*0.105) (2.96*3.75)^6, which is 4 eps sig^12
    // with the geometric means; the tolerances are relative to the product's size.
    double sig = sqrt(2.96 * 3.75), eps = sqrt(0.21 * 0.105);
    EXPECT_NEAR(4 * eps * pow(sig, 12), a.sqrtA * b.sqrtA, 1e-6 * a.sqrtA * b.sqrtA);
    EXPECT_NEAR(4 * eps * pow(sig, 6), a.sqrtB * b.sqrtB, 1e-9 * a.sqrtB * b.sqrtB);

    EXPECT_EQ(&ff.bondtypes[0], s->bnd[0].bondtype);
    EXPECT_DOUBLE_EQ(100.0, s->bnd[0].k0);
    EXPECT_DOUBLE_EQ(1.0, s->bnd[0].r0);
    EXPECT_DOUBLE_EQ(300.0, s->bnd[1].k0);
    EXPECT_EQ(&ff.angletypes[0], s->ang[0].angletype);
    EXPECT_DOUBLE_EQ(50.0, s->ang[0].k0);
    // Angle rows in degrees become radians: 110 * pi / 180.
    EXPECT_DOUBLE_EQ(pi * 110.0 / 180.0, s->ang[0].alpha0);
    EXPECT_DOUBLE_EQ(pi * 104.5 / 180.0, s->ang[1].alpha0);
}

TEST(ForcefieldAssign, SigmaEpsilonConversionsInvert) {
    // Converting sigma and epsilon to A and B and back must give the inputs to within 1e-12.
    const double A = get_A_from_sig_eps(3.2, 0.15), B = get_B_from_sig_eps(3.2, 0.15);
    EXPECT_NEAR(3.2, get_sig_from_A_B(A, B), 1e-12);
    EXPECT_NEAR(0.15, get_eps_from_A_B(A, B), 1e-12);
    // A zero A or a negative B gives 0 instead of a value from a root or division.
    EXPECT_EQ(0.0, get_sig_from_A_B(0.0, B));
    EXPECT_EQ(0.0, get_eps_from_A_B(A, -1.0));
}

TEST(ForcefieldAssign, SystemMassLogged) {
    forcefield ff = load_fixture();
    toy_system t;
    int m1 = t.add_mol(SOLUTE);
    int r1 = t.add_res(m1, "R1", 1);
    t.add_atom(r1, "C", 101); // 12.011
    t.add_atom(r1, "O", 103); // 15.999
    int m2 = t.add_mol(SOLUTE);
    int r2 = t.add_res(m2, "R2", 1);
    t.add_atom(r2, "H", 104); // 1.008
    state *s = t.finish();
    assign_ff_parameters(s, &ff);
    // Capture starts after assignment, so only calc_system_mass output is compared.
    log_capture log;
    calc_system_mass(s);
    // 12.011 + 15.999 + 1.008 = 29.018; the per-molecule line divides this by the two molecules,
    // giving 14.51.
    EXPECT_NEAR(29.018, s->MW, 1e-9);
    EXPECT_NEAR(29.018 / 0.602214, s->mass_1e24g, 1e-9);
    EXPECT_EQ("system mass (MW) =          29.02 g/mol  =   4.8186e-23 g\n"
              "MW per mol       =          14.51 g/mol\n",
              log.text());
}

// Runs a load in a death test with the log on standard error (and standard output there too).
void load_to_stderr(const std::string &path) {
    // ff is left unused, since each caller expects the load to end the process.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    logfile = stderr;
    forcefield ff;
    load_forcefield(path.c_str(), &ff);
}

const char *HEAD = "ATOMTYPES:\nhdr\n 101  AA      6   0.1 3.5 0.066 12.011\n\n"
                   "BONDTYPES:\nhdr\nAA  AA     100.0     1.5\n\n"
                   "ANGLETYPES:\nhdr\nAA  AA  AA      50.0     110.0\n\n";

TEST(ForcefieldFailures, MissingFileSectionsAndRows) {
    EXPECT_EXIT(load_to_stderr(temp_path("no_such_ff.dat")), ::testing::ExitedWithCode(1),
                "Could not open file: .*no_such_ff.dat");

    std::string p1 = temp_path("ff_no_dihedrals.dat");
    write_file(p1, HEAD);
    // Without a DIHEDRALTYPES keyword the load ends the run, even though the earlier sections
    // read.
    EXPECT_EXIT(load_to_stderr(p1), ::testing::ExitedWithCode(1),
                "Error: could not find 'DIHEDRALTYPES:' in file");

    // A rule naming a dihedral type that the (empty) DIHEDRALTYPES section lacks.
    std::string p2 = temp_path("ff_dangling_rule.dat");
    // The rule points at dihedral type 3, which the empty DIHEDRALTYPES section cannot supply.
    write_file(p2, std::string(HEAD) + "DIHEDRALTYPES:\nhdr\n\nDIHEDRALS (OPLSTYPES):\nhdr\n"
                                       " 101  101  101  101   AA AA AA AA     3\n");
    EXPECT_EXIT(load_to_stderr(p2), ::testing::ExitedWithCode(1),
                "error: Dihedral type 3  does not exist");

    std::string p3 = temp_path("ff_bad_row.dat");
    // "six" stands where the element number belongs.
    write_file(p3, "ATOMTYPES:\nhdr\n 101  AA  six\n");
    EXPECT_EXIT(load_to_stderr(p3), ::testing::ExitedWithCode(1), "unreadable ATOMTYPES row");
}

void assign_to_stderr(state *s, forcefield *ff) {
    logfile = stderr;
    assign_ff_parameters(s, ff);
}

TEST(ForcefieldFailures, UnknownTypesAndNoFallbackRow) {
    forcefield ff = load_fixture();
    {
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "R", 1);
        // 555 is in no ATOMTYPES row, so assignment ends the run.
        t.add_atom(r, "Q", 555);
        state *s = t.finish();
        EXPECT_EXIT(assign_to_stderr(s, &ff), ::testing::ExitedWithCode(1),
                    "get_atomtype: atomtype 555 not found in force field file");
    }
    {
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "R", 1);
        // No bond row pairs AA with DD in either order; the message names both the types and the
        // atoms.
        t.add_atom(r, "A1", 101);
        t.add_atom(r, "D1", 104);
        t.bond(0, 1);
        state *s = t.finish();
        EXPECT_EXIT(assign_to_stderr(s, &ff), ::testing::ExitedWithCode(1),
                    "get_bondtype: Bondtype AA-DD not found in force field file: bond A1-D1");
    }
    {
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "R", 1);
        t.add_atom(r, "A1", 101);
        t.add_atom(r, "B1", 102);
        t.add_atom(r, "D1", 104);
        t.angle(0, 1, 2);
        state *s = t.finish();
        EXPECT_EXIT(assign_to_stderr(s, &ff), ::testing::ExitedWithCode(1),
                    "get_angletype: Angletype AA-BB-DD not found in force field file: angle "
                    "A1-B1-D1");
    }
    {
        // Empty DIHEDRALTYPES and no rule: there is no row to fall back on.
        std::string p = temp_path("ff_empty_dihedraltypes.dat");
        // An empty DIHEDRALTYPES section loads without error; only a dihedral needing a fallback
        // row ends the run.
        write_file(p, std::string(HEAD) + "DIHEDRALTYPES:\nhdr\n\nDIHEDRALS (OPLSTYPES):\nhdr\n");
        forcefield empty;
        load_forcefield(p.c_str(), &empty);
        EXPECT_EQ(0, empty.numdihedraltypes);
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "R", 1);
        for (int i = 0; i < 4; ++i)
            t.add_atom(r, "A", 101);
        t.dihedral(0, 1, 2, 3);
        state *s = t.finish();
        EXPECT_EXIT(assign_to_stderr(s, &empty), ::testing::ExitedWithCode(1),
                    "dihedral 1 has no rule and the force field has no DIHEDRALTYPES row");
    }
}

} // namespace

namespace {

// Atom-type values that would turn every energy or force of their atoms into NaN or infinity
// are refused when the file is read, naming its line; an epsilon of 0 (polar hydrogens) is
// allowed.
TEST(ForcefieldFailures, AtomTypeValuesOutsideTheirRange) {
    struct Case {
        const char *row, *message;
    };
    const Case cases[] = {
        {" 101  AA      6   0.1 3.5 0.066 0",
         "atom type 101 \\(AA\\) has the mass 0; masses must be positive"},
        {" 101  AA      6   0.1 3.5 0.066 -12",
         "atom type 101 \\(AA\\) has the mass -12; masses must be positive"},
        {" 101  AA      6   0.1 3.5 -0.066 12.011",
         "atom type 101 \\(AA\\) has epsilon -0.066; it must not be negative"},
        {" 101  AA      6   0.1 -3.5 0.066 12.011",
         "atom type 101 \\(AA\\) has sigma -3.5; it must not be negative"},
        {" 101  AA      6   nan 3.5 0.066 12.011",
         "unreadable ATOMTYPES row: charge 'nan' is not a finite number"},
        {" 101  AA      6   0.1 inf 0.066 12.011",
         "unreadable ATOMTYPES row: sigma 'inf' is not a finite number"},
        {" 101  AA      6   0.1 3.5 0.0 12.011", nullptr},
    };
    for (const Case &c : cases) {
        std::string p = temp_path("ff_atomtype_range.dat");
        std::string head = HEAD;
        head.replace(head.find(" 101"), strlen(" 101  AA      6   0.1 3.5 0.066 12.011"), c.row);
        write_file(p, head + "DIHEDRALTYPES:\nhdr\n\nDIHEDRALS (OPLSTYPES):\nhdr\n");
        if (c.message) {
            EXPECT_EXIT(load_to_stderr(p), ::testing::ExitedWithCode(1),
                        std::string("error in .*ff_atomtype_range.dat line 3: ") + c.message)
                << c.row;
            continue;
        }
        forcefield ff;
        load_forcefield(p.c_str(), &ff);
        toy_system t;
        int r = t.add_res(t.add_mol(SOLUTE), "R", 1);
        t.add_atom(r, "A1", 101);
        state *s = t.finish();
        assign_ff_parameters(s, &ff);
        // An epsilon of 0 loads and gives its atom sqrtA 0, that is sqrt(4 * 0 * sigma^12).
        EXPECT_EQ(0.0, s->atoms[0].sqrtA) << c.row;
    }
}

} // namespace

namespace {

// The sections after HEAD: one dihedral type and one rule, the keyword of the rules at line 17
// and the rule at line 19.
const char *TAIL = "DIHEDRALTYPES:\nhdr\n   1     0.000     1.000     2.000     3.000  \n\n"
                   "DIHEDRALS (OPLSTYPES):\nhdr\n 101  101  101  101   AA AA AA AA     1\n";

// HEAD and TAIL with one row of HEAD replaced.
std::string with_row(const std::string &old_row, const std::string &new_row) {
    // Replaces the first occurrence of old_row in HEAD followed by TAIL; EXPECT_NE reports a row
    // that is absent.
    std::string text = std::string(HEAD) + TAIL;
    const size_t at = text.find(old_row);
    EXPECT_NE(std::string::npos, at) << old_row;
    text.replace(at, old_row.size(), new_row);
    return text;
}

// Loads `text` from the scratch file `name` into ff and returns true; with a message, expects
// the load to end the run with the file name and the message instead, and returns false.
bool load_text(const char *name, const std::string &text, const char *message, const char *what,
               forcefield *ff) {
    // Each call overwrites the same scratch path.
    const std::string p = temp_path(name);
    write_file(p, text);
    // The pattern is the file name, a blank, then the message. Returning false tells the caller to
    // skip its checks, since ff was not loaded.
    if (message) {
        EXPECT_EXIT(load_to_stderr(p), ::testing::ExitedWithCode(1),
                    std::string("error in .*") + name + " " + message)
            << what;
        return false;
    }
    load_forcefield(p.c_str(), ff);
    return true;
}

// HEAD's own rows, used as search keys for with_row.
const char *ATOM_ROW = " 101  AA      6   0.1 3.5 0.066 12.011";
const char *BOND_ROW = "AA  AA     100.0     1.5";
const char *ANGLE_ROW = "AA  AA  AA      50.0     110.0";

// A free-format row is read field by field: words after its last field, separated from it by a
// blank (a comment), are not read. Each field is still read whole, and a row needs all of them.
TEST(ForcefieldFile, WordsAfterTheLastFieldOfARowAreNotRead) {
    const struct {
        const char *what;
        std::string text;
        const char *message; // nullptr: the file loads with HEAD's values
    } cases[] = {
        {"atom type with a comment", with_row(ATOM_ROW, std::string(ATOM_ROW) + "  ! carbonyl C"),
         nullptr},
        {"bond type with a comment", with_row(BOND_ROW, std::string(BOND_ROW) + " # 1996 set"),
         nullptr},
        {"angle type with a tab and a note", with_row(ANGLE_ROW, std::string(ANGLE_ROW) + "\tnote"),
         nullptr},
        {"decimal comma before a comment", with_row(BOND_ROW, "AA  AA     100.0     1,0900 ! note"),
         "line 7: unreadable BONDTYPES row: r0 '1,0900' is not a finite number"},
        {"comment without a blank", with_row(BOND_ROW, std::string(BOND_ROW) + "!note"),
         "line 7: unreadable BONDTYPES row: r0 '1.5!note' is not a finite number"},
        {"a field missing", with_row(ANGLE_ROW, "AA  AA  AA      50.0"),
         "line 11: unreadable ANGLETYPES row: 4 fields where 5 are written"},
    };
    for (const auto &c : cases) {
        forcefield ff;
        if (!load_text("ff_comments.dat", c.text, c.message, c.what, &ff)) continue;
        // A loaded case must give exactly HEAD's values, so no comment word was read as a field.
        ASSERT_EQ(1, ff.numatomtypes) << c.what;
        EXPECT_STREQ("AA", ff.atomtypes[0].name) << c.what;
        EXPECT_EQ(0.1, ff.atomtypes[0].charge) << c.what;
        EXPECT_EQ(12.011, ff.atomtypes[0].mass) << c.what;
        ASSERT_EQ(1, ff.numbondtypes) << c.what;
        EXPECT_EQ(100.0, ff.bondtypes[0].k0) << c.what;
        EXPECT_EQ(1.5, ff.bondtypes[0].r0) << c.what;
        ASSERT_EQ(1, ff.numangletypes) << c.what;
        EXPECT_STREQ("AA", ff.angletypes[0].A3) << c.what;
        EXPECT_EQ(110.0, ff.angletypes[0].alpha0) << c.what;
    }
}

// Type names are compared whole, at most three characters: a longer name would be cut and could
// then stand for another type. Charges, sigma and epsilon far beyond any atom's are refused
// before they reach the energies; values at the bounds load.
TEST(ForcefieldFailures, NamesAndAtomValuesBeyondTheirBounds) {
    const struct {
        const char *what;
        std::string text;
        const char *message; // nullptr: the file loads
    } cases[] = {
        {"atom type name of 4", with_row(ATOM_ROW, " 101  AAAA    6   0.1 3.5 0.066 12.011"),
         "line 3: unreadable ATOMTYPES row: type name 'AAAA' has 4 characters; type names have "
         "at most 3"},
        {"bond type name of 4", with_row(BOND_ROW, "AA  AAAA   100.0     1.5"),
         "line 7: unreadable BONDTYPES row: A2 'AAAA' has 4 characters"},
        {"angle type name of 5", with_row(ANGLE_ROW, "AA  AA  AAAAA   50.0     110.0"),
         "line 11: unreadable ANGLETYPES row: A3 'AAAAA' has 5 characters"},
        {"charge 1e300", with_row(ATOM_ROW, " 101  AA      6   1e300 3.5 0.066 12.011"),
         "line 3: atom type 101 \\(AA\\) has the charge 1e\\+300 e; charges lie between -10 and 10 "
         "e"},
        {"charge -10.5", with_row(ATOM_ROW, " 101  AA      6   -10.5 3.5 0.066 12.011"),
         "line 3: atom type 101 \\(AA\\) has the charge -10.5 e"},
        {"sigma 1e300", with_row(ATOM_ROW, " 101  AA      6   0.1 1e300 0.066 12.011"),
         "line 3: atom type 101 \\(AA\\) has sigma 1e\\+300; it is at most 10 A"},
        {"epsilon 1e300", with_row(ATOM_ROW, " 101  AA      6   0.1 3.5 1e300 12.011"),
         "line 3: atom type 101 \\(AA\\) has epsilon 1e\\+300; it is at most 100 kcal/mol"},
        {"a name of 3 and every value at its bound",
         std::string("ATOMTYPES:\nhdr\n 101  AAA     6   -10 10 100 12.011\n\n") +
             "BONDTYPES:\nhdr\nAAA AAA    100.0     1.5\n\n" +
             "ANGLETYPES:\nhdr\nAAA AAA AAA     50.0     110.0\n\n" + TAIL,
         nullptr},
    };
    for (const auto &c : cases) {
        forcefield ff;
        if (!load_text("ff_bounds.dat", c.text, c.message, c.what, &ff)) continue;
        ASSERT_EQ(1, ff.numatomtypes) << c.what;
        EXPECT_STREQ("AAA", ff.atomtypes[0].name) << c.what;
        // The bound values load unchanged.
        EXPECT_EQ(-10.0, ff.atomtypes[0].charge) << c.what;
        EXPECT_EQ(10.0, ff.atomtypes[0].sigma) << c.what;
        EXPECT_EQ(100.0, ff.atomtypes[0].epsilon) << c.what;
        EXPECT_STREQ("AAA", ff.bondtypes[0].A2) << c.what;
    }
}

// Text after a section keyword on its line is ignored, whatever it holds (a note, a number, a
// row count), and nothing after the last section is read: a section or rules placed there are
// not loaded, and the tables are those of the file without them.
TEST(ForcefieldFile, TextAfterKeywordsAndAfterTheLastSectionIsNotRead) {
    const std::string file = std::string(HEAD) + TAIL;
    // Every keyword line of the file followed by `note`.
    const auto noted = [&](const std::string &note) {
        // Inserts the note between each keyword and the newline that ends its line.
        std::string t = file;
        for (const char *k : {"ATOMTYPES:", "BONDTYPES:", "ANGLETYPES:", "DIHEDRALTYPES:",
                              "DIHEDRALS (OPLSTYPES):"})
            t.insert(t.find(std::string(k) + "\n") + strlen(k), note);
        return t;
    };
    // A second rule, for type 102, that must not be loaded from after the end.
    const std::string rule = " 102  102  102  102   BB BB BB BB     1\n";
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"a note after each keyword", noted(" 2008 update")},
        {"a number after each keyword", noted(" 2008")},
        {"a row count that is wrong", noted(" 5 rows")},
        {"a note without a blank", noted("x")},
        {"a section appended", file + "\nBONDTYPES:\nhdr\nAA  BB     200.0     1.1\n"},
        {"rules after a blank line", file + "\n" + rule},
        {"rules after blank lines and a note", file + "\n\nmore rules:\n" + rule},
        {"blank lines at the end", file + "\n  \n\n"},
        {"a note between sections",
         with_row("BONDTYPES:", "bonds from the 1996 set\n\nBONDTYPES:")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = temp_path("ff_after.dat");
        write_file(p, c.text);
        forcefield ff;
        load_forcefield(p.c_str(), &ff);
        ASSERT_EQ(1, ff.numatomtypes);
        EXPECT_EQ(101, ff.atomtypes[0].type);
        ASSERT_EQ(1, ff.numbondtypes);
        EXPECT_STREQ("AA", ff.bondtypes[0].A2);
        EXPECT_EQ(1, ff.numangletypes);
        EXPECT_EQ(1, ff.numdihedraltypes);
        ASSERT_EQ(1, ff.numoplstypes);
        EXPECT_EQ(101, ff.oplstypes[0].T1);
    }
}

// A directory opens like a file and reads as empty: it is named as what it is, not reported as
// a file without sections.
TEST(ForcefieldFailures, DirectoryIsNamedAsSuch) {
    // mkdir must succeed for the death test to mean anything; the directory is removed in the
    // parent afterwards.
    const std::string dir = temp_path("ff_dir");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    EXPECT_EXIT(load_to_stderr(dir), ::testing::ExitedWithCode(1),
                "error: .*ff_dir is a directory, not a force-field file");
    rmdir(dir.c_str());
}

} // namespace
