/*
 * Tests for restraints read from tags in the structure file: helical dihedral restraints from
 * "restrain helical" lines and position restraints from "restrain atom" lines. Each case writes a
 * five-alanine chain to a temporary PDB file and builds the system from the small database. It
 * then calls pdb_load_zelko_extras for helical tags and load_restraints for position tags, and
 * checks the restraint arrays and the logged text. Illegible tags, atoms that cannot be matched
 * and force constants outside 0 to 100000 must end the run with exit code 1. Their messages, which
 * name the cause, are matched as regular expressions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model/assembly.h"
#include "model/database.h"
#include "model/helix.h"
#include "model/pdb.h"
#include "model/records.h"
#include "model/reslists.h"
#include "model/restraints.h"
#include "model/toy_system.h"
#include "test_support.h"

namespace {

// Five alanines of one chain built from the small database, with the given extra lines in
// front of the atoms (the structure file is also the file the tags are read from).
struct peptide {
    state s{};
    pdb p{};
    std::string path;
    // Builds the state in the order the loaders need: origin atoms, database, PDB parse, polymer
    // system, residue lists, molecule list and empty restraints. The input file name is set last,
    // because pdb_load_zelko_extras reads the tags from that file.
    explicit peptide(char chain, const std::string &tags) {
        set_origin_atoms();
        int32_t n = 0;
        db_entry *db = nullptr;
        load_db(ZELKO_SOURCE_DIR "/tests/model/fixtures/db_small.dat", &db, &n);
        std::string text = tags;
        for (int k = 1; k <= 5; ++k) {
            // Each fixed-column ATOM line places atom N of ALA at residue number k of the given
            // chain; all atoms share the same coordinates.
            char line[96];
            snprintf(line, sizeof line,
                     "ATOM  %5d  N   ALA %c%4d       1.000   2.000   3.000  1.00  0.00\n", k, chain,
                     k);
            text += line;
        }
        text += "END\n";
        path = testsupport::make_temp_dir() + "/pep.pdb";
        testsupport::write_file(path, text);
        FILE *f = fopen(path.c_str(), "r");
        // Position-restraint tags are collected into p during this parse, as the later num_posres
        // check relies on.
        pdb_load(f, &p);
        fclose(f);
        load_polymer_system(&s, db, n, &p);
        build_res_lists_and_nb123(&s);
        build_mol_list(&s);
        init_restraints(&s.restraints);
        // snprintf with %s copies the path into the fixed buffer and truncates it rather than
        // writing past the end.
        snprintf(s.input_file, sizeof s.input_file, "%s", path.c_str());
    }
};

// The dihedral that places an atom: the z-matrix dihedrals stand in atom order.
dih *zmat_dihedral(state *s, int k, const char *name) {
    // Finds the named atom in residue k and returns the first z-matrix dihedral (among the first
    // ndih_zmat entries) whose first atom it is, or null.
    atom *a = get_atom_by_name_from_res(&s->res[k], name);
    for (int i = 0; i < s->ndih_zmat; ++i)
        if (s->dih[i].atom1 == a) return &s->dih[i];
    return nullptr;
}

struct tag_case {
    char chain;
    const char *tag;
    int first, last; // residue indices restrained, first > last for none
    double k0;
    // Text that the log must also contain; an empty string means only the count is checked.
    const char *log_part;
};

// For each tag the expected list is built residue by residue: the dihedral placing C gets
// phi_helix and the one placing N gets psi_helix, both with the tag's k0. Residue numbers 2 to 4
// in a tag map to indices 1 to 3, with or without a chain letter. A backwards range or an unknown
// residue is logged and skipped, which leaves no restraints.
TEST(HelicalRestraints, TagsReadInBothFormsAndLogged) {
    const tag_case cases[] = {
        {'A', "REMARK zelko: restrain helical ALA  A   2 - ALA  A   4 40.0\n", 1, 3, 40.0, ""},
        {' ', "REMARK zelko: restrain helical ALA  2 - ALA  3 12.5\n", 1, 2, 12.5, ""},
        {' ', "REMARK zelko: restrain helical ALA      2 - ALA      5 7\n", 1, 4, 7.0, ""},
        {'A', "REMARK zelko: restrain helical ALA  A   4 - ALA  A   2 40.0\n", 1, 0, 0,
         "restrain helical: range ALA A 4 - ALA A 2 runs backwards - tag skipped\n"},
        {'A', "REMARK zelko: restrain helical GLY  A   2 - ALA  A   4 40.0\n", 1, 0, 0,
         "restrain helical: residue GLY A 2 not found - tag skipped\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        peptide pep(c.chain, c.tag);
        state *s = &pep.s;
        // Log output is captured from here on and read back through text().
        log_capture log;
        pdb_load_zelko_extras(s);
        std::vector<dih_restraint> want;
        for (int k = c.first; k <= c.last; ++k) {
            want.push_back({zmat_dihedral(s, k, "C"), phi_helix, c.k0});
            want.push_back({zmat_dihedral(s, k, "N"), psi_helix, c.k0});
        }
        ASSERT_EQ(static_cast<int>(want.size()), s->restraints->nrst);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i].dih, s->restraints->rst[i].dih) << i;
            EXPECT_EQ(want[i].theta0, s->restraints->rst[i].theta0) << i;
            EXPECT_EQ(want[i].k0, s->restraints->rst[i].k0) << i;
        }
        std::string text = log.text();
        char count[64];
        // The count follows a "restraints" heading; for residues 2 to 4 it reads "dih restraints:
        // 6".
        snprintf(count, sizeof count, "\nrestraints\n dih restraints: %zu\n", want.size());
        EXPECT_NE(std::string::npos, text.find(count)) << text;
        if (*c.log_part) {
            EXPECT_NE(std::string::npos, text.find(c.log_part)) << text;
        }
        if (!want.empty()) {
            // One table row per restraint, ending with the target and the force constant.
            char tail[64];
            // The expected row tail is the target printed as 303.00, followed by k0 in the %8.2f
            // format.
            snprintf(tail, sizeof tail, "   303.00 %8.2f \n", c.k0);
            EXPECT_NE(std::string::npos, text.find(tail)) << text;
            EXPECT_NE(std::string::npos, text.find("  dih type  a1")) << text;
        }
    }
}

// A tag that cannot be read would leave the run without the restraint asked for.
TEST(HelicalRestraints, IllegibleTagEndsTheRunNamingTheLine) {
    // A range written with "to", a tag without k0, and the bare keyword must all be refused.
    const char *tags[] = {"REMARK zelko: restrain helical ALA A 2 to 4",
                          "REMARK zelko: restrain helical ALA  A   2 - ALA  A   4",
                          "REMARK zelko: restrain helical"};
    for (const char *tag : tags) {
        peptide pep('A', std::string("REMARK\n") + tag + "\n");
        // The expected message is the usage text followed by the file, the line and the tag
        // itself. The tags contain no regex metacharacters, so they are appended unescaped.
        EXPECT_EXIT(
            {
                logfile = stderr;
                pdb_load_zelko_extras(&pep.s);
            },
            ::testing::ExitedWithCode(1),
            std::string("Restraint syntax error in input PDB, use format:\n"
                        "REMARK zelko: restrain helical 5X1X4X - 5X1X4X k0\n"
                        "REMARK zelko: restrain helical ALA  A  23 - CYSH B 287 40.0\n"
                        "error in .*pep.pdb line 2: illegible helical restraint: ") +
                tag)
            << tag;
    }
}

// The tag is appended after END and the file is reread, so it yields no restraint.
TEST(HelicalRestraints, TagsAfterTheEndRecordAreNotRead) {
    peptide pep('A', "");
    testsupport::write_file(pep.path, testsupport::read_file(pep.path) +
                                          "REMARK zelko: restrain helical ALA  A   2 - ALA  A  "
                                          " 4 40.0\n");
    log_capture log;
    pdb_load_zelko_extras(&pep.s);
    EXPECT_EQ(0, pep.s.restraints->nrst);
}

// A position restraint takes the atom's coordinates at load time rather than those in the file. CA
// of residue 3 is moved between the parse and load_restraints, and the stored position must match
// the moved values.
TEST(PositionRestraints, MatchedAtTheAtomsCurrentPosition) {
    peptide pep('A', "REMARK zelko: restrain atom ALA 3 CA 100.0 A\n"
                     "REMARK zelko: restrain atom ALA 5 N 2.5 A\n");
    state *s = &pep.s;
    ASSERT_EQ(2, pep.p.num_posres);
    atom *ca = get_atom_by_name_from_res(&s->res[2], "CA");
    ca->x[0] = 1.5, ca->x[1] = -2.25, ca->x[2] = 3.0;
    log_capture log;
    load_restraints(s, &pep.p);
    ASSERT_EQ(2, s->num_posres);
    EXPECT_EQ(ca, s->posres[0].atom);
    EXPECT_EQ(100.0, s->posres[0].force);
    EXPECT_EQ(1.5, s->posres[0].position[0]);
    EXPECT_EQ(-2.25, s->posres[0].position[1]);
    EXPECT_EQ(get_atom_by_name_from_res(&s->res[4], "N"), s->posres[1].atom);
    const std::string text = log.text();
    // find returning 0 means the log begins with the count line and the first atom's row, position
    // included.
    EXPECT_EQ(0u, text.find("Number of position restraints: 2\n"
                            "  Atom =  ALA A    3     CA, force =     100.0000, position =       "
                            "1.5000      -2.2500       3.0000\n"))
        << text;
}

// A death test needs the log on stderr and a single expression to call.
void load_to_stderr(state *s, pdb *p) {
    logfile = stderr;
    load_restraints(s, p);
}

// A restraint that names no atom of the system says why: the residue lacks the atom, the
// number holds another residue, or the chain has no such residue.
TEST(PositionRestraints, UnmatchedAtomEndsTheRunNamingTheCause) {
    // The three cases are: chain B has no residues; residue 3 has no CX, and because the first
    // restraint is valid the message names number 2; residue 4 is ALA, not GLY.
    const struct {
        const char *tags, *message;
    } cases[] = {
        {"REMARK zelko: restrain atom ALA 3 CA 100.0 B\n",
         "Error matching restraint number: 1 \\(\"restrain atom ALA 3 CA\", chain 'B', of "
         ".*pep.pdb\\): the system has no residue ALA 3 in chain 'B'"},
        {"REMARK zelko: restrain atom ALA 2 N 1.0 A\nREMARK zelko: restrain atom ALA 3 CX 5.0 A\n",
         "Error matching restraint number: 2 .*: residue ALA 3 has no atom named CX \\(its atoms: "
         "N .*CA"},
        {"REMARK zelko: restrain atom GLY 4 CA 100.0 A\n",
         "Error matching restraint number: 1 .*: residue 4 of chain 'A' is ALA, not GLY"},
    };
    for (const auto &c : cases) {
        peptide pep('A', c.tags);
        EXPECT_EXIT(load_to_stderr(&pep.s, &pep.p), ::testing::ExitedWithCode(1), c.message)
            << c.tags;
    }
}

// A force constant below 0 would push the atoms apart, one beyond the bound is a typing error
// that no motion follows (1e300 ends in positions that are not numbers): the tag is refused
// where it is read, naming the file and the line. 0 and the bound itself are taken.
TEST(RestraintForces, OutsideTheirRangeEndTheRunNamingTheLine) {
    // Position constants are in kcal/(mol A^2) and helical ones in kcal/(mol rad^2). Values print
    // as -100 and 1e+300, which is why "+" is escaped in the patterns.
    const struct {
        const char *tag, *message;
    } refused[] = {
        {"REMARK zelko: restrain atom ALA 3 CA -100.0 A",
         "line 2: the force constant -100 kcal/\\(mol A\\^2\\) of the restraint must lie "
         "between 0 and 100000"},
        {"REMARK zelko: restrain atom ALA 3 CA 1e300 A",
         "line 2: the force constant 1e\\+300 kcal/\\(mol A\\^2\\)"},
        {"REMARK zelko: restrain atom ALA 3 CA 100001 A",
         "line 2: the force constant 100001 kcal/\\(mol A\\^2\\)"},
        {"REMARK zelko: restrain helical ALA  A   2 - ALA  A   4 -40.0",
         "line 2: the force constant -40 kcal/\\(mol rad\\^2\\) of the restraint must lie "
         "between 0 and 100000"},
        {"REMARK zelko: restrain helical ALA  A   2 - ALA  A   4 1e300",
         "line 2: the force constant 1e\\+300 kcal/\\(mol rad\\^2\\)"},
    };
    for (const auto &c : refused) {
        // Both readers are called so that a refused tag of either kind ends the run.
        EXPECT_EXIT(
            {
                logfile = stderr;
                peptide pep('A', std::string("REMARK\n") + c.tag + "\n");
                pdb_load_zelko_extras(&pep.s);
                load_restraints(&pep.s, &pep.p);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.tag;
    }
    // The bounds themselves are accepted: 0 and 100000 for atoms, and 1e5 for a one-residue
    // helical range. That range gives two dihedral restraints, one for C and one for N.
    peptide pep('A', "REMARK zelko: restrain atom ALA 3 CA 0 A\n"
                     "REMARK zelko: restrain atom ALA 4 CA 100000 A\n"
                     "REMARK zelko: restrain helical ALA  A   2 - ALA  A   2 1e5\n");
    log_capture log;
    pdb_load_zelko_extras(&pep.s);
    load_restraints(&pep.s, &pep.p);
    ASSERT_EQ(2, pep.s.num_posres);
    EXPECT_EQ(0.0, pep.s.posres[0].force);
    EXPECT_EQ(1e5, pep.s.posres[1].force);
    ASSERT_EQ(2, pep.s.restraints->nrst);
    EXPECT_EQ(1e5, pep.s.restraints->rst[0].k0);
}

// The restraints as the structure file states them: the count, then per restraint the residue
// name, chain, number, atom name and force constant.
TEST(PositionRestraints, LoggedAsRead) {
    // The fields are force, chain, residue number, residue name and atom name; a blank chain
    // prints as a space.
    pdb_posres r[2] = {{100.0, 'A', 3, "ALA", "CA"}, {2.5, ' ', 12, "GLY", "N"}};
    log_capture log;
    // This prints only the values as parsed, with no position, unlike the log of load_restraints.
    print_restraints_pdb(r, 2);
    EXPECT_EQ("Number of position restraints: 2\n"
              "  Atom =  ALA A    3     CA, force =     100.0000\n"
              "  Atom =  GLY     12      N, force =       2.5000\n",
              log.text());
}

} // namespace
