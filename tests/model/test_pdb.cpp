#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/log.h"
#include "model/model_fixtures.h"
#include "model/pdb.h"

namespace {

pdb load(const std::string &path) {
    pdb p{};
    FILE *f = fopen(path.c_str(), "r");
    EXPECT_NE(nullptr, f) << path;
    if (!f) return p;
    pdb_load(f, &p);
    fclose(f);
    return p;
}

// pdbload with the log on standard error.
void load_to_stderr(const std::string &path);

// Molecules as (protein?, residues or atoms) in file order.
struct MolShape {
    int protein;
    int count; // residues of a protein, atoms of anything else
    const char *name;
};

void expect_shape(const pdb &p, std::initializer_list<MolShape> shape, const char *what) {
    ASSERT_EQ((int)shape.size(), p.num_mol) << what;
    int i = 0;
    for (const MolShape &m : shape) {
        const pdb_mol &pm = p.mol[i++];
        EXPECT_EQ(m.protein, pm.protein) << what << " mol " << i;
        EXPECT_EQ(m.count, m.protein ? pm.numres : pm.numatoms) << what << " mol " << i;
        EXPECT_STREQ(m.name, pm.name) << what << " mol " << i;
        if (m.protein) {
            EXPECT_EQ(0, pm.numatoms) << what;
        }
    }
}

TEST(PdbLoad, MoleculesSplitByTerAndKind) {
    pdb p = load(fixture("pdb_chains_noter.pdb"));
    expect_shape(p, {{1, 3, "protein"}}, "no TER");
    EXPECT_EQ('A', p.mol[0].chain_id);
    EXPECT_EQ(1, p.mol[0].pdb_number);
    EXPECT_EQ(4, p.mol[0].res[2].numatoms);
    pdb_free(&p);

    p = load(fixture("pdb_chains_ter.pdb"));
    expect_shape(p, {{1, 2, "protein"}, {1, 1, "protein"}}, "TER");
    EXPECT_EQ('B', p.mol[1].chain_id);
    pdb_free(&p);

    // No protein residue may be swallowed by the ligand or the water before it.
    p = load(fixture("pdb_ligand_protein.pdb"));
    expect_shape(p, {{0, 5, "DIP"}, {1, 1, "protein"}, {0, 3, "SOL"}, {1, 1, "protein"}},
                 "kind changes");
    EXPECT_EQ(1, p.mol[0].pdb_number);
    EXPECT_EQ(6, p.mol[1].res[0].numatoms);
    EXPECT_STREQ("ALA", p.mol[1].res[0].name);
    EXPECT_EQ(2, p.mol[1].res[0].number);
    EXPECT_EQ(5, p.mol[3].res[0].number);
    EXPECT_EQ(5, p.mol[3].res[0].numatoms);
    pdb_free(&p);

    // Waters sharing a residue number run together into one molecule, which is refused.
    EXPECT_EXIT(load_to_stderr(fixture("pdb_two_waters.pdb")), ::testing::ExitedWithCode(1),
                "water SOL 7 holds atom OW twice");
}

TEST(PdbLoad, AtomColumns) {
    pdb p = load(fixture("pdb_ligand_protein.pdb"));
    ASSERT_GE(p.num_mol, 2);
    const pdb_atom &cb = p.mol[1].res[0].atoms[3];
    EXPECT_EQ(9, cb.serial);
    EXPECT_STREQ("CB", cb.name);
    EXPECT_STREQ("ALA", cb.resname);
    EXPECT_EQ('A', cb.chain);
    EXPECT_EQ(2, cb.resnum);
    EXPECT_DOUBLE_EQ(3.0, cb.x);
    EXPECT_DOUBLE_EQ(0.0, cb.y);
    pdb_free(&p);
}

TEST(PdbLoad, DisulfideScan) {
    capture_log();
    pdb p = load(fixture("pdb_ssbond.pdb"));
    ASSERT_EQ(1, p.num_mol);
    ASSERT_EQ(5, p.mol[0].numres);
    const char *names[] = {"GLY", "CYS", "CYSH", "CYS", "GLY"};
    for (int k = 0; k < 5; k++)
        EXPECT_STREQ(names[k], p.mol[0].res[k].name) << k;
    ASSERT_EQ(1, p.num_ssbond);
    EXPECT_EQ(&p.mol[0].res[1], p.ssbond[0].res1);
    EXPECT_EQ(&p.mol[0].res[3], p.ssbond[0].res2);

    print_pdb_load_info(&p);
    std::string log = take_log();
    EXPECT_NE(std::string::npos, log.find("PDB: CYS SS bond (CYS      2) - (CYS      4)\n"));
    EXPECT_NE(std::string::npos, log.find("\nSSBOND\n (CYS      2) - (CYS      4)\n"));
    EXPECT_NE(std::string::npos,
              log.find("mol      1     protein  chain_id = 'A'   numres =     5    cyclical = 0  "
                       "rigid = 0\n     GLY    1\n"));
    pdb_free(&p);
}

TEST(PdbLoad, ModelsTagsBoxAndRestraints) {
    FILE *f = fopen(fixture("pdb_models.pdb").c_str(), "r");
    ASSERT_NE(nullptr, f);
    pdb p{};
    pdb_load(f, &p);
    expect_shape(p, {{1, 2, "protein"}, {0, 5, "CPR"}}, "model 1");
    EXPECT_EQ(30.0, p.a);
    EXPECT_EQ(40.0, p.b);
    EXPECT_EQ(50.0, p.c);
    // The rigid tag came after the protein's first record, so the next molecule takes it.
    EXPECT_EQ(0, p.mol[0].rigid);
    EXPECT_EQ(1, p.mol[1].rigid);
    EXPECT_EQ(3, p.mol[1].pdb_number);
    ASSERT_EQ(2, p.num_posres);
    EXPECT_STREQ("GLY", p.posres[0].resname);
    EXPECT_EQ(1, p.posres[0].resnum);
    EXPECT_STREQ("CA", p.posres[0].atomname);
    EXPECT_EQ(100.0, p.posres[0].force);
    EXPECT_EQ('A', p.posres[0].chain);
    EXPECT_EQ(' ', p.posres[1].chain);
    EXPECT_EQ(5.5, p.posres[1].force);
    pdb_free(&p);

    pdb_load(f, &p);
    expect_shape(p, {{1, 1, "protein"}}, "model 2");
    EXPECT_EQ(1, p.mol[0].cyclical);
    EXPECT_EQ(1, p.mol[0].fixed);
    EXPECT_EQ(0, p.mol[0].rigid);
    EXPECT_EQ(0.0, p.a); // the CRYST1 after this model's end belongs to the next
    EXPECT_EQ(0, p.num_posres);
    pdb_free(&p);

    pdb_load(f, &p);
    expect_shape(p, {{1, 1, "protein"}}, "model 3");
    EXPECT_EQ(4, p.mol[0].res[0].numatoms); // the last line has no newline
    EXPECT_STREQ("O", p.mol[0].res[0].atoms[3].name);
    EXPECT_EQ(99.0, p.a);
    pdb_free(&p);

    pdb_load(f, &p);
    EXPECT_EQ(0, p.num_mol);
    EXPECT_EQ(0, p.num_posres);
    EXPECT_NE(0, feof(f));
    fclose(f);
}

TEST(PdbLoad, RestraintsLogged) {
    capture_log();
    pdb p = load(fixture("pdb_models.pdb"));
    std::string log = take_log();
    EXPECT_NE(std::string::npos,
              log.find("Number of position restraints: 2\n  Atom =  GLY A    1     CA, force = "
                       "    100.0000\n"));
    pdb_free(&p);
}

// A restraint tag that cannot be read would leave the run without the restraint asked for.
TEST(PdbLoad, IllegibleRestraintEndsTheRunNamingTheLine) {
    const char *tags[] = {
        "REMARK zelko: restrain atom GLY two CA 5.5",
        "REMARK zelko: restrain atom GLY 1 CA",
        "REMARK zelko: restrain atom GLY 1 CA strong",
        "REMARK zelko: restrain atom GLYCINE 1 CA 5.5",
        "REMARK zelko: restrain atom GLY 1 CALPHA 5.5",
    };
    for (const char *tag : tags) {
        const std::string path = scratch_file(
            "tag.pdb", std::string("REMARK\n") + tag +
                           "\nATOM      1  N   GLY A   1       1.000   2.000   3.000\nEND\n");
        EXPECT_EXIT(load_to_stderr(path), ::testing::ExitedWithCode(1),
                    std::string("Restraint in input PDB is illegible: ") + tag +
                        "\n  => Use the following format: RES 5 ATOM 100.0 CHAIN\npdb_load: error "
                        "in .*tag.pdb line 2: illegible position restraint")
            << tag;
    }
}

// A HETATM line: atom name, residue name, chain, residue number and x.
std::string het(const char *name, const char *res, char chain, int number, double x = 0.0) {
    char line[96];
    snprintf(line, sizeof line, "HETATM%5d %-5s%-4s%c%4d    %8.3f   0.000   0.000\n", number, name,
             res, chain, number, x);
    return line;
}

std::string atom(const char *name, const char *res, char chain, int number, double x = 0.0) {
    return "ATOM  " + het(name, res, chain, number, x).substr(6);
}

// Molecules as "protein:residues" or "NAME:atoms", blank-separated.
std::string shape(const pdb &p) {
    std::string out;
    for (int32_t i = 0; i < p.num_mol; i++) {
        const pdb_mol &m = p.mol[i];
        if (!out.empty()) out += ' ';
        out += std::string(m.name) + ":" + std::to_string(m.protein ? m.numres : m.numatoms);
    }
    return out;
}

std::string het_names(const pdb &p) {
    std::string out;
    for (const pdb_left_out::residue_name &n : skipped_het_names(p.left_out))
        out += (out.empty() ? "" : " ") + n.name + ":" + std::to_string(n.residues);
    return out;
}

// HETATM records are skipped as if absent (ligands, ions, modified residues, waters of oxygen
// alone), except the records of waters that hold more than oxygen, which are read as ATOM
// records are. Waters of oxygen alone from ATOM records are left out too.
TEST(PdbLoad, HetatmRecordsSkippedExceptWatersWithHydrogens) {
    const std::string water_sol =
        het("OW", "SOL", ' ', 3) + het("HW1", "SOL", ' ', 3, 1.0) + het("HW2", "SOL", ' ', 3, 2.0);
    const struct {
        const char *what;
        std::string text;
        const char *shape, *skipped;
        int het_records, oxygen_waters;
    } cases[] = {
        // The ligand stands between two residues of one chain: without it they stay one chain.
        {"ligand inside a chain",
         atom("N", "ALA", 'A', 1) + het("C1", "DIP", 'A', 2) + het("C2", "DIP", 'A', 2) +
             atom("N", "ALA", 'A', 3),
         "protein:2", "DIP:1", 2, 0},
        {"ion, modified residue and waters of oxygen alone",
         atom("N", "ALA", 'A', 1) + het("ZN", "ZN", 'A', 301) + het("N", "MSE", 'A', 302) +
             het("SE", "MSE", 'A', 302) + het("N", "MSE", 'A', 303) + het("O", "HOH", 'A', 401) +
             het("O", "HOH", 'A', 402),
         "protein:1", "ZN:1 MSE:2 HOH:2", 6, 0},
        {"a protein residue as HETATM", atom("N", "ALA", 'A', 1) + het("N", "ALA", 'B', 5),
         "protein:1", "ALA:1", 1, 0},
        {"water with its hydrogens", atom("N", "ALA", 'A', 1) + water_sol, "protein:1 SOL:3", "", 0,
         0},
        // ANISOU lines belong to the atom before them.
        {"water with ANISOU lines",
         het("O", "HOH", ' ', 4) +
             "ANISOU    4  O   HOH     4     1000   1000   1000      0      0      0\n" +
             het("H1", "HOH", ' ', 4, 1.0) + het("H2", "HOH", ' ', 4, 2.0),
         "HOH:3", "", 0, 0},
        {"water oxygen at two alternate locations",
         het("O  A", "HOH", ' ', 4) + het("O  B", "HOH", ' ', 4, 0.5) + water_sol, "SOL:3", "HOH:1",
         2, 0},
        // In the middle of a chain, a water of oxygen alone leaves the chain whole.
        {"water of oxygen alone inside a chain",
         atom("N", "ALA", 'A', 1) + het("O", "HOH", 'A', 2) + atom("N", "ALA", 'A', 3), "protein:2",
         "HOH:1", 1, 0},
        {"waters of oxygen alone as ATOM records",
         atom("N", "ALA", 'A', 1) + "TER\n" + atom("O", "HOH", 'A', 77) +
             atom("OW", "SOL", ' ', 78) + atom("N", "GLY", 'B', 1),
         "protein:1 protein:1", "", 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        capture_log();
        pdb p = load(scratch_file("het.pdb", c.text + "END\n"));
        const std::string log = take_log();
        EXPECT_EQ(c.shape, shape(p));
        EXPECT_EQ(c.skipped, het_names(p));
        EXPECT_EQ(c.het_records, p.left_out.het_records);
        EXPECT_EQ(c.oxygen_waters, p.left_out.oxygen_waters);
        if (c.het_records == 0) {
            EXPECT_EQ(std::string::npos, log.find("HETATM")) << log;
        }
        pdb_free(&p);
    }
    // Atoms of a water read from HETATM records keep their columns.
    pdb p = load(scratch_file("het.pdb", water_sol + "END\n"));
    ASSERT_EQ(1, p.num_mol);
    const pdb_atom &h = p.mol[0].atoms[2];
    EXPECT_STREQ("HW2", h.name);
    EXPECT_EQ(3, h.resnum);
    EXPECT_EQ(2.0, h.x);
    pdb_free(&p);
}

// A water is read with its oxygen and both hydrogens (in any of the namings), or with its
// oxygen and one hydrogen (the other placed by the TIP3P geometry, counted for a warning), left
// out with its oxygen alone, and refused otherwise with the cause: atoms missing, an atom that
// belongs to no water of three sites, or two waters sharing a residue number. HETATM waters with
// hydrogens follow the same rule.
TEST(PdbLoad, WatersReadWholeLeftOutAsOxygenOrRefusedNamingTheCause) {
    const struct {
        const char *what;
        std::string text, message; // message empty: read
        int atoms = 3;
    } cases[] = {
        {"O H1 H2",
         atom("O", "HOH", 'A', 5) + atom("H1", "HOH", 'A', 5) + atom("H2", "HOH", 'A', 5), ""},
        {"OH2 H1 H2",
         atom("OH2", "TIP3", 'W', 5) + atom("H1", "TIP3", 'W', 5) + atom("H2", "TIP3", 'W', 5), ""},
        {"second hydrogen missing", atom("O", "HOH", 'A', 5) + atom("H1", "HOH", 'A', 5), "", 2},
        {"first hydrogen missing", het("OW", "SOL", ' ', 5) + het("HW2", "SOL", ' ', 5), "", 2},
        {"hydrogens alone", atom("H1", "HOH", 'A', 5) + atom("H2", "HOH", 'A', 5),
         "line 3: water HOH A 5 holds H1 H2 and lacks the oxygen \\(OH2\\): a water is read "
         "with its oxygen and both hydrogens, and left out when it holds its oxygen alone\n"},
        {"oxygen missing", het("HW1", "SOL", ' ', 9) + het("HW2", "SOL", ' ', 9),
         "line 3: water SOL 9 holds HW1 HW2 and lacks the oxygen \\(OW\\)"},
        // The oxygen's HETATM record alone is a water of oxygen alone, skipped.
        {"oxygen as HETATM, hydrogens as ATOM",
         het("O", "HOH", 'A', 5) + atom("H1", "HOH", 'A', 5) + atom("H2", "HOH", 'A', 5),
         "line 4: water HOH A 5 holds H1 H2 and lacks the oxygen \\(OH2\\): a water is read "
         "with its oxygen and both hydrogens, and left out when it holds its oxygen alone; its "
         "oxygen stands in a HETATM record, skipped as a water of oxygen alone, and its "
         "hydrogens in ATOM records: give the three atoms of a water one record type\n"},
        {"four-site water",
         atom("OW", "SOL", ' ', 5) + atom("HW1", "SOL", ' ', 5) + atom("HW2", "SOL", ' ', 5) +
             atom("MW", "SOL", ' ', 5),
         "line 3: water SOL 5 holds atom MW, which is none of the three atoms of a water \\(O, "
         "H1, H2 under the names docs/files.md lists\\); water models with further sites \\(such "
         "as the MW of TIP4P\\) are not read: remove those records"},
        {"two waters of one number",
         atom("O", "HOH", 'A', 5) + atom("H1", "HOH", 'A', 5) + atom("H2", "HOH", 'A', 5) +
             atom("O", "HOH", 'A', 5) + atom("H1", "HOH", 'A', 5) + atom("H2", "HOH", 'A', 5),
         "line 3: water HOH A 5 holds atom O twice: two waters share this residue number and run "
         "into one - separate them by TER records or give each its own number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch_file("water.pdb", "REMARK\nREMARK\n" + c.text + "END\n");
        if (!c.message.empty()) {
            EXPECT_EXIT(load_to_stderr(path), ::testing::ExitedWithCode(1),
                        "pdb_load: error in .*water.pdb " + c.message);
            continue;
        }
        pdb p = load(path);
        ASSERT_EQ(1, p.num_mol);
        EXPECT_EQ(c.atoms, p.mol[0].numatoms);
        EXPECT_EQ(c.atoms == 2 ? 1 : 0, p.left_out.one_hydrogen_waters);
        pdb_free(&p);
    }
}

// What loading the text and logging its summary write: standard error and the log.
struct summary {
    std::string err, log;
};

summary load_summary(const std::string &text) {
    capture_log();
    ::testing::internal::CaptureStderr();
    pdb p = load(scratch_file("summary.pdb", text + "END\n"));
    print_pdb_load_info(&p);
    pdb_free(&p);
    summary out;
    out.err = ::testing::internal::GetCapturedStderr();
    out.log = take_log();
    return out;
}

// What is left out is warned once per kind on standard error and in the log: the HETATM
// records with their residue names, the waters of oxygen alone with the first five of them.
TEST(PdbLoad, LeftOutRecordsWarnedOncePerKind) {
    std::string text = atom("N", "ALA", 'A', 1) + het("N", "MSE", 'A', 2) +
                       het("CA", "MSE", 'A', 2) + het("ZN", "ZN", 'A', 301) +
                       het("O", "HOH", 'A', 401) + "TER\n";
    for (int k = 77; k < 84; k++)
        text += atom("O", "HOH", 'A', k);
    const auto [err, log] = load_summary(text);
    EXPECT_EQ(
        "warning: 4 HETATM records skipped: MSE (1 residue: A 2), ZN (1 residue: A 301), HOH (1 "
        "residue: A 401). "
        "Ligands, ions, modified residues and waters given by their oxygen alone are not "
        "read; ATOM records are read, and HETATM waters with both hydrogens (see log.txt)\n"
        "warning: 7 waters given by the oxygen alone left out: HOH A 77, HOH A 78, HOH A 79, "
        "HOH A 80, HOH A 81, .... Only complete waters (O and both H) are read\n",
        err);
    EXPECT_NE(std::string::npos, log.find(err)) << log;
    for (const char *line :
         {"PDB: HETATM residue MSE A 2 skipped\n", "PDB: HETATM residue ZN A 301 skipped\n",
          "PDB: water HOH A 83 given by its oxygen alone left out\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    // Nothing left out, no warning.
    EXPECT_EQ("", load_summary(atom("N", "ALA", 'A', 1)).err);
}

// An ATOM record with the atom name in columns 13-16 and the alternate location in column 17.
std::string located(const char *name, char alt, const char *res, int number, double x) {
    char line[96];
    snprintf(line, sizeof line, "ATOM  %5d %-4s%c%-4sA%4d    %8.3f   0.000   0.000\n", number, name,
             alt, res, number, x);
    return line;
}

// Residues as "RES name@x ..." (and other molecules as "NAME name@x ..."), '|' between them.
std::string atoms_read(const pdb &p) {
    std::string out;
    auto add = [&](const char *name, const pdb_atom *atoms, int32_t n) {
        if (!out.empty()) out += '|';
        out += name;
        for (int32_t j = 0; j < n; j++) {
            char item[32];
            snprintf(item, sizeof item, " %s@%g", atoms[j].name, atoms[j].x);
            out += item;
        }
    };
    for (int32_t i = 0; i < p.num_mol; i++) {
        const pdb_mol &m = p.mol[i];
        for (int32_t k = 0; k < m.numres; k++)
            add(m.res[k].name, m.res[k].atoms, m.res[k].numatoms);
        if (!m.protein) add(m.name, m.atoms, m.numatoms);
    }
    return out;
}

// Column 17 holds the alternate location: of each atom the first location is read (a blank
// indicator or the first letter met), the records of other locations are skipped, and so are
// all records of another residue given at the same place. A letter and nothing else: a name of
// four characters from column 14 (an older layout) keeps its last character.
TEST(PdbLoad, FirstAlternateLocationOfEachAtomRead) {
    const struct {
        const char *what;
        std::string text;
        const char *read;
        int skipped;
    } cases[] = {
        {"names from column 14",
         "ATOM      1  N   VAL A   1       1.000   0.000   0.000\n"
         "ATOM      2  HG11VAL A   1       2.000   0.000   0.000\n"
         "ATOM      3  HG12VAL A   1       3.000   0.000   0.000\n",
         "VAL N@1 HG11@2 HG12@3", 0},
        {"A then B",
         located(" N", ' ', "ALA", 1, 1) + located(" CA", 'A', "ALA", 1, 2) +
             located(" CA", 'B', "ALA", 1, 3) + located(" CB", ' ', "ALA", 1, 4),
         "ALA N@1 CA@2 CB@4", 1},
        {"B met first",
         located(" CA", 'B', "ALA", 1, 3) + located(" CA", 'A', "ALA", 1, 2) +
             located(" CB", 'A', "ALA", 1, 4) + located(" CB", 'B', "ALA", 1, 5),
         "ALA CA@3 CB@4", 2},
        {"blank location first",
         located(" CA", ' ', "ALA", 1, 2) + located(" CA", 'A', "ALA", 1, 3), "ALA CA@2", 1},
        {"an atom at one location only",
         located(" CA", 'A', "SER", 1, 2) + located(" CA", 'B', "SER", 1, 3) +
             located(" OG", 'B', "SER", 1, 4),
         "SER CA@2 OG@4", 1},
        {"another residue at the same place",
         located(" N", 'A', "PRO", 1, 1) + located(" CD", 'A', "PRO", 1, 2) +
             located(" N", 'B', "SER", 1, 3) + located(" OG", 'B', "SER", 1, 4) +
             located(" N", ' ', "GLY", 2, 5),
         "PRO N@1 CD@2|GLY N@5", 2},
        {"water with hydrogens at two locations",
         located(" O", 'A', "HOH", 7, 1) + located(" O", 'B', "HOH", 7, 2) +
             located(" H1", 'A', "HOH", 7, 3) + located(" H2", 'A', "HOH", 7, 4) +
             located(" H1", 'B', "HOH", 7, 5) + located(" H2", 'B', "HOH", 7, 6),
         "HOH O@1 H1@3 H2@4", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        capture_log();
        pdb p = load(scratch_file("alt.pdb", c.text + "END\n"));
        take_log();
        EXPECT_EQ(c.read, atoms_read(p));
        EXPECT_EQ(c.skipped, p.left_out.alt_records);
        pdb_free(&p);
    }
    // One warning counts the skipped records and names their residues; the log names each.
    const std::string text = located(" CA", 'A', "ALA", 1, 2) + located(" CA", 'B', "ALA", 1, 3) +
                             located(" N", 'A', "PRO", 2, 1) + located(" N", 'B', "SER", 2, 3) +
                             located(" OG", 'B', "SER", 2, 4);
    const auto [err, log] = load_summary(text);
    EXPECT_EQ("warning: 3 atom records of alternate locations skipped, in 2 residues: ALA A 1, PRO "
              "A 2. The first location of each atom is read (column 17 blank or the first letter "
              "met; see log.txt)\n",
              err);
    EXPECT_NE(std::string::npos, log.find(err));
    EXPECT_NE(std::string::npos,
              log.find("PDB: residue PRO A 2: records of alternate locations skipped\n"));
}

// Atoms are found by name within their residue: a second atom of one name would be lost.
TEST(PdbLoad, AtomNameTwiceInOneResidueEndsTheRun) {
    const struct {
        const char *what;
        const char *text;
        const char *message;
    } cases[] = {
        {"one residue number for all",
         "ATOM      1  N   ALA A   1       0.000   0.000   0.000\n"
         "ATOM      2  CA  ALA A   1       1.000   0.000   0.000\n"
         "ATOM      3  N   ALA A   1       2.000   0.000   0.000\n",
         "line 4: atom name N occurs twice in residue ALA A 1 \\(first on line 2\\)"},
        {"ligand",
         "ATOM      1  C1  DIP     7       0.000   0.000   0.000\n"
         "ATOM      2  C2  DIP     7       1.000   0.000   0.000\n"
         "ATOM      3  C1  DIP     7       2.000   0.000   0.000\n",
         "line 4: atom name C1 occurs twice in residue DIP   7 \\(first on line 2\\)"},
        // Residue 37A follows 37 (an insertion code in column 27).
        {"insertion code",
         "ATOM      1  N   ARG U  37       0.000   0.000   0.000\n"
         "ATOM      2  CA  ARG U  37       1.000   0.000   0.000\n"
         "ATOM      3  N   LYS U  37A      2.000   0.000   0.000\n",
         "line 4: residues ARG U 37 \\(first on line 2\\) and LYS U 37A share the residue number "
         "37, and both hold atom N: insertion codes \\(column 27\\) are not read; renumber the "
         "residues so that each has its own number\n"},
    };
    for (const auto &c : cases) {
        const std::string path =
            scratch_file("twice.pdb", std::string("REMARK\n") + c.text + "END\n");
        EXPECT_EXIT(load_to_stderr(path), ::testing::ExitedWithCode(1),
                    std::string("pdb_load: error in .*twice.pdb ") + c.message)
            << c.what;
    }
    // The same names in the next residue, or in a residue after TER with the same number.
    pdb p =
        load(scratch_file("distinct.pdb", "ATOM      1  N   ALA A   1       0.000   0.000   0.000\n"
                                          "ATOM      2  N   ALA A   2       1.000   0.000   0.000\n"
                                          "TER\n"
                                          "ATOM      3  N   ALA A   2       2.000   0.000   0.000\n"
                                          "END\n"));
    expect_shape(p, {{1, 2, "protein"}, {1, 1, "protein"}}, "distinct");
    pdb_free(&p);
}

// The box is rectangular; CRYST1 angles of 90 degrees (or none) and coordinates at the limits
// of their field are read.
TEST(PdbLoad, RectangularBoxAndCoordinatesAtTheFieldLimits) {
    const struct {
        const char *cryst;
        double a, b, c;
    } boxes[] = {
        {"CRYST1   30.000   40.000   50.000  90.00  90.00  90.00 P 1           1", 30, 40, 50},
        {"CRYST1   30.000   40.000   50.000  90.00  90.00  90.00", 30, 40, 50},
        {"CRYST1   30.000   40.000   50.000", 30, 40, 50}};
    for (const auto &b : boxes) {
        pdb p = load(scratch_file(
            "box.pdb", std::string(b.cryst) +
                           "\nATOM      1  N   GLY A   1    9999.999-999.999   0.001\nEND\n"));
        EXPECT_EQ(b.a, p.a) << b.cryst;
        EXPECT_EQ(b.c, p.c) << b.cryst;
        ASSERT_EQ(1, p.num_mol) << b.cryst;
        EXPECT_EQ(9999.999, p.mol[0].res[0].atoms[0].x);
        EXPECT_EQ(-999.999, p.mol[0].res[0].atoms[0].y);
        pdb_free(&p);
    }
}

// The edges of any cell are read; its angles are kept for the periodic box, which alone needs
// them to be right angles, and a cell of other angles is noted in the log.
TEST(PdbLoad, CellAnglesKeptAndNoted) {
    const struct {
        const char *cryst;
        double alpha, beta, gamma; // NaN: not a number
        bool rectangular;
    } cells[] = {
        {"CRYST1   30.000   40.000   50.000  90.00  90.00  90.00 P 1           1", 90, 90, 90,
         true},
        {"CRYST1   30.000   40.000   50.000", 90, 90, 90, true},
        {"CRYST1   30.000   40.000   50.000  90.00  90.00 120.00 P 65 2 2     12", 90, 90, 120,
         false},
        {"CRYST1   30.000   40.000   50.000  90.00  95.00", 90, 95, 90, false},
        {"CRYST1   30.000   40.000   50.000  90.00  nan  90.00", 90, NAN, 90, false},
        {"CRYST1   30.000   40.000   50.000  89.996  90.004  90.00", 89.996, 90.004, 90, true},
    };
    for (const auto &c : cells) {
        SCOPED_TRACE(c.cryst);
        capture_log();
        pdb p = load(scratch_file("cell.pdb", "REMARK\n" + std::string(c.cryst) + "\n" +
                                                  atom("N", "GLY", 'A', 1) + "END\n"));
        const std::string log = take_log();
        EXPECT_EQ(30.0, p.a);
        EXPECT_EQ(50.0, p.c);
        EXPECT_EQ(2, p.cryst1_line);
        for (const double *a : {&p.alpha, &p.beta, &p.gamma}) {
            const double want = a == &p.alpha ? c.alpha : a == &p.beta ? c.beta : c.gamma;
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(*a));
            else
                EXPECT_EQ(want, *a);
        }
        EXPECT_EQ(c.rectangular, pdb_cell_is_rectangular(&p));
        EXPECT_EQ(!c.rectangular,
                  log.find("are not all 90 degrees: the edges are read; a periodic box (use_pbc "
                           "1) would need right angles\n") != std::string::npos)
            << log;
        EXPECT_EQ(1, p.num_mol);
        pdb_free(&p);
    }
}

TEST(PdbLoad, LongLinesStayWithinTheirLine) {
    // The tail of a long remark looks like an atom record; a record with CR LF line ends.
    std::string atom_line = "ATOM      1  N   GLY A   1       1.000   2.000   3.000  1.00  0.00";
    std::string text = "REMARK " + std::string(300, 'x') + atom_line + "\n" + atom_line + "\r\n" +
                       "ATOM      2  CA  GLY A   1       1.000   2.000   4.000\nEND\n";
    pdb p = load(scratch_file("long.pdb", text));
    ASSERT_EQ(1, p.num_mol);
    ASSERT_EQ(1, p.mol[0].numres);
    ASSERT_EQ(2, p.mol[0].res[0].numatoms);
    EXPECT_STREQ("N", p.mol[0].res[0].atoms[0].name);
    EXPECT_EQ(3.0, p.mol[0].res[0].atoms[0].z);
    EXPECT_EQ(4.0, p.mol[0].res[0].atoms[1].z);
    pdb_free(&p);
}

void load_to_stderr(const std::string &path) {
    logfile = stderr;
    pdb p{};
    pdbload(path.c_str(), &p);
}

// A coordinate or box edge that does not convert would put the atom (or the box edge) at 0:
// the run ends instead, naming the file, the line and the field.
TEST(PdbLoad, UnreadableNumbersEndTheRun) {
    const std::string good = "ATOM      1  N   GLY A   1       1.000   2.000   3.000\n";
    const struct {
        const char *what;
        std::string line;
        const char *message;
    } cases[] = {
        {"letters", "ATOM      2  CA  GLY A   1         abc   2.000   3.000\n",
         "line 3: x coordinate \\(columns 31-38\\) is not a number: '     abc'"},
        {"blank field", "ATOM      2  CA  GLY A   1       1.000           3.000\n",
         "line 3: y coordinate \\(columns 39-46\\) is not a number: '        '"},
        {"cut at column 40", "ATOM      2  CA  GLY A   1       1.000  \n",
         "line 3: y coordinate \\(columns 39-46\\) is not a number: '  '"},
        {"no coordinates", "ATOM      2  CA  GLY A   1\n", "line 3: x coordinate"},
        {"number and more", "ATOM      2  CA  GLY A   1       1.000   2.000  3.00x0\n",
         "line 3: z coordinate \\(columns 47-54\\) is not a number: '  3.00x0'"},
        {"not finite", "ATOM      2  CA  GLY A   1         nan   2.000   3.000\n",
         "line 3: x coordinate"},
        {"box", "CRYST1   30.000   abc    30.000  90.00  90.00  90.00 P 1           1\n",
         "line 3: CRYST1 box edges are not three numbers"},
        {"huge", "ATOM      2  CA  GLY A   1       1e300   2.000   3.000\n",
         "line 3: x coordinate 1e300 is beyond what the PDB field holds \\(-999.999 to "
         "9999.999\\)"},
        {"above the field", "ATOM      2  CA  GLY A   1       1.000 10000.0   3.000\n",
         "line 3: y coordinate 10000.0 is beyond"},
        {"below the field", "ATOM      2  CA  GLY A   1       1.000   2.000-1000.00\n",
         "line 3: z coordinate -1000.00 is beyond"},
    };
    for (const auto &c : cases) {
        const std::string path = scratch_file("damaged.pdb", "REMARK\n" + good + c.line + "END\n");
        EXPECT_EXIT(load_to_stderr(path), ::testing::ExitedWithCode(1),
                    std::string("pdb_load: error in .*damaged.pdb ") + c.message)
            << c.what;
    }
}

TEST(PdbLoad, ProteinNames) {
    const struct {
        const char *name;
        int prot;
    } cases[] = {{"ALA", 1},  {"CYSH", 1}, {"NH2", 1},  {"AIB", 1}, {"ala", 0},  {"SOL", 0},
                 {"TIP3", 0}, {"", 0},     {"ALAX", 0}, {"HIS", 1}, {"HID", 1},  {"HIE", 1},
                 {"HIP", 1},  {"HSD", 1},  {"HSE", 1},  {"HSP", 1}, {"HISD", 1}, {"HISE", 1},
                 {"HISH", 1}, {"HIS1", 0}, {"HOH", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.prot, is_protein(c.name)) << c.name;
}

TEST(PdbLoad, WaterNames) {
    const struct {
        const char *name;
        int water;
    } cases[] = {{"SOL", 1},  {"SOLV", 1}, {"TIP3", 1}, {"HOH", 1},  {"WAT", 1},
                 {"H2O", 1},  {"TP3", 1},  {"T3P", 1},  {"hoh", 0},  {"HO", 0},
                 {"WATR", 0}, {"ALA", 0},  {"", 0},     {"TIP4", 0}, {"SPC", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.water, is_water_name(c.name)) << c.name;
}

TEST(Pdbload, MissingFileEndsTheRun) {
    EXPECT_EXIT(
        {
            logfile = stderr;
            pdb p{};
            pdbload("/nonexistent/structure.pdb", &p);
        },
        ::testing::ExitedWithCode(1), "pdbload: Could not open file: /nonexistent/structure.pdb");
}

} // namespace
