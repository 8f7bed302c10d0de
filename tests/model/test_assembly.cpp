#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/log.h"
#include "model/assembly.h"
#include "model/model_fixtures.h"
#include "model/records.h"

namespace {

struct Db {
    db_entry *e = nullptr;
    int32_t n = 0;
    Db() { load_db(fixture("db_small.dat").c_str(), &e, &n); }
};

std::unique_ptr<state> fresh_state() {
    set_origin_atoms();
    return std::make_unique<state>();
}

std::unique_ptr<state> from_sequence(const std::string &text) {
    Db db;
    auto s = fresh_state();
    load_sequence(scratch_file("seq.txt", text).c_str(), s.get(), db.e, db.n);
    return s;
}

std::unique_ptr<state> from_pdb(const char *name, pdb *p) {
    Db db;
    auto s = fresh_state();
    FILE *f = fopen(fixture(name).c_str(), "r");
    EXPECT_NE(nullptr, f);
    pdb_load(f, p);
    fclose(f);
    load_polymer_system(s.get(), db.e, db.n, p);
    return s;
}

std::string residue_names(const state &s) {
    std::string out;
    for (int32_t i = 0; i < s.nres; i++)
        out += std::string(s.res[i].name) + " " + s.res[i].seqpos + " ";
    return out;
}

std::string atom_names(const state &s, int32_t from, int32_t to) {
    std::string out;
    for (int32_t i = from; i < to; i++)
        out += std::string(s.atoms[i].name) + " ";
    return out;
}

struct TermCounts {
    int32_t natoms, nbnd, nbnd_zmat, nang, nang_zmat, ndih, ndih_zmat;
};

void expect_counts(const state &s, const TermCounts &c) {
    EXPECT_EQ(c.natoms, s.natoms);
    EXPECT_EQ(c.nbnd, s.nbnd);
    EXPECT_EQ(c.nbnd_zmat, s.nbnd_zmat);
    EXPECT_EQ(c.nbnd - c.nbnd_zmat, s.nbnd_add);
    EXPECT_EQ(c.nang, s.nang);
    EXPECT_EQ(c.nang_zmat, s.nang_zmat);
    EXPECT_EQ(c.nang - c.nang_zmat, s.nang_add);
    EXPECT_EQ(c.ndih, s.ndih);
    EXPECT_EQ(c.ndih_zmat, s.ndih_zmat);
    EXPECT_EQ(c.ndih - c.ndih_zmat, s.ndih_add);
}

// GLY(N)-GLY(C): eleven atoms in a tree. Angles: one per pair of neighbours of each atom, 12,
// of which the nine z-matrix ones place atoms 3..11. Dihedrals: 11 proper ones along the
// bonds, eight of them z-matrix terms.
TEST(LoadSequence, TwoGlycinesGiveTheTermsOfTheirGraph) {
    auto s = from_sequence("GLY GLY\n");
    ASSERT_EQ(1, s->nmol);
    EXPECT_EQ(PROTEIN, s->mol[0].type);
    EXPECT_STREQ("molecule1", s->mol[0].name);
    EXPECT_EQ("GLY N GLY C ", residue_names(*s));
    EXPECT_EQ(0, s->res[0].number);
    EXPECT_EQ(1, s->res[1].number);
    expect_counts(*s, {11, 10, 10, 12, 9, 11, 8});
    EXPECT_EQ("N CA C O H1 N H CA C O OXT ", atom_names(*s, 0, 11));
    EXPECT_EQ(&s->res[1], s->atoms[5].res);
    EXPECT_EQ(&s->mol[0], s->res[1].mol);
    EXPECT_EQ(&s->res[0], s->mol[0].res);
    EXPECT_EQ(s->atoms, s->mol[0].atoms);
    // The second residue's N is placed on the first residue's C, CA and N.
    EXPECT_EQ(&s->atoms[2], s->atoms[5].ref1);
    EXPECT_EQ(&s->atoms[1], s->atoms[5].ref2);
    EXPECT_EQ(&s->atoms[0], s->atoms[5].ref3);
    EXPECT_EQ(nullptr, s->mol[0].db_atoms);
    EXPECT_EQ(0, s->num_ssbond);
}

// GLY(N)-ALA(M)-GLY(C), 17 atoms. The alanine entry lists CB, placed on C, before C: C moves
// forward. CB's z-matrix dihedral CB-CA-N-C is improper (C is not bonded to N). Angles: 21 from
// the graph, 15 z-matrix. Dihedrals: 14 z-matrix (13 proper) plus the 23 - 13 = 10 remaining
// proper ones.
TEST(LoadSequence, OutOfOrderLineMovesForward) {
    auto s = from_sequence("GLY ALA GLY");
    EXPECT_EQ("GLY N ALA M GLY C ", residue_names(*s));
    EXPECT_EQ("N H CA C CB O ", atom_names(*s, 5, 11));
    expect_counts(*s, {17, 16, 16, 21, 15, 24, 14});
    int improper = 0;
    for (int32_t i = 0; i < s->ndih_zmat; i++)
        improper += s->dih[i].improper;
    EXPECT_EQ(1, improper);
}

TEST(LoadSequence, OneLetterRunsCysteinesAndCycles) {
    const struct {
        const char *text;
        const char *residues;
    } cases[] = {
        {"ALA (GCG) ALA", "ALA N GLY M CYSH M GLY M ALA C "},
        {"CYS GLY CYSS", "CYSH N GLY M CYSH C "},
        {"GLY", "GLY N "},
        {"GLY GLY GLY cyclical", "GLY M GLY M GLY M "},
        {"(GG)", "GLY N GLY C "}, // the last line has no newline
    };
    for (const auto &c : cases) {
        auto s = from_sequence(c.text);
        EXPECT_EQ(c.residues, residue_names(*s)) << c.text;
        for (int32_t i = 0; i < s->nres; i++)
            EXPECT_EQ(i, s->res[i].number) << c.text;
    }
    // In a ring the first residue's '-' references are the last residue's atoms.
    auto s = from_sequence("cyclical GLY GLY GLY");
    EXPECT_EQ(1, s->mol[0].cyclical);
    ASSERT_EQ(15, s->natoms);
    EXPECT_STREQ("C", s->atoms[0].ref1->name);
    EXPECT_EQ(&s->res[2], s->atoms[0].ref1->res);
}

TEST(LoadSequence, MalformedSequencesAreRefused) {
    const struct {
        const char *text;
        const char *msg;
    } cases[] = {
        {"GLY ( GLY", "one-letter run '\\(' has no closing '\\)'"},
        {"GLY (AG", "one-letter run '\\(AG' has no closing '\\)'"},
        {"", "no residues in sequence file"},
        {"  \n cyclical \n", "no residues in sequence file"},
        {"GLY XYZ GLY", "Residue  XYZ   M not found in database!"},
        {"(GXG)", "Residue      X M not found in database!"},
        {"GLY DIP", "Residue  DIP   C not found in database!"},
    };
    for (const auto &c : cases) {
        std::string path = scratch_file("bad_seq.txt", c.text);
        EXPECT_EXIT(
            {
                logfile = stderr;
                Db db;
                auto s = fresh_state();
                load_sequence(path.c_str(), s.get(), db.e, db.n);
            },
            ::testing::ExitedWithCode(1), c.msg)
            << c.text;
    }
    EXPECT_EXIT(
        {
            logfile = stderr;
            Db db;
            auto s = fresh_state();
            load_sequence("/nonexistent/seq", s.get(), db.e, db.n);
        },
        ::testing::ExitedWithCode(1), "load_sequence: Could not open file: /nonexistent/seq");
}

TEST(LoadPolymerSystem, LigandProteinWaterProtein) {
    pdb p{};
    auto s = from_pdb("pdb_ligand_protein.pdb", &p);
    ASSERT_EQ(4, s->nmol);
    const int types[] = {SOLUTE, PROTEIN, TIP3P, PROTEIN};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(types[i], s->mol[i].type) << i;
        EXPECT_EQ(i + 1, s->mol[i].number);
    }
    // The template of two residues, numbered 0 and 1, takes its PDB residue number.
    const mol &dip = s->mol[0];
    EXPECT_EQ(1, dip.pdb_number);
    EXPECT_EQ(2, dip.numres);
    EXPECT_EQ(5, dip.numatoms);
    EXPECT_EQ(3, dip.res[0].numatoms);
    EXPECT_EQ(2, dip.res[1].numatoms);
    EXPECT_EQ(1, dip.res[1].number);
    // The fourth line referred to the fifth, which moved before it.
    EXPECT_EQ("C1 C2 C3 C4 C5 ", atom_names(*s, 0, 5));
    EXPECT_EQ(&dip.res[1], s->atoms[3].res);
    EXPECT_EQ(&dip.res[0], s->atoms[2].res);
    // One-residue chains take the N-terminal entry.
    EXPECT_EQ("DIP S DIP S ALA N SOL S GLY N ", residue_names(*s));
    EXPECT_EQ(2, s->mol[1].res[0].number);
    const mol &w = s->mol[2];
    EXPECT_EQ(1, w.rigid);
    EXPECT_EQ(3, w.numatoms);
    EXPECT_EQ(0, w.res[0].numatoms);
    EXPECT_EQ(5, w.res[0].number);
    EXPECT_STREQ("TIP3P", w.res[0].descr);
    EXPECT_EQ("O HO1 HO2 ", atom_names(*s, 11, 14));
    EXPECT_EQ(5 + 6 + 3 + 5, s->natoms);
    EXPECT_EQ(&s->mol[1].res[0], p.mol[1].res[0].sys_res);
    EXPECT_EQ(&s->mol[3].res[0], p.mol[3].res[0].sys_res);
    pdb_free(&p);
}

TEST(LoadPolymerSystem, RingTemplateAndTags) {
    pdb p{};
    auto s = from_pdb("pdb_models.pdb", &p);
    ASSERT_EQ(2, s->nmol);
    EXPECT_EQ(1, s->mol[1].rigid);
    EXPECT_EQ(3, s->mol[1].pdb_number);
    // GLY(N)-GLY(C) as in the sequence test (the database, not the file, gives the atoms),
    // then the ring: 4 z-matrix bonds and the closing one; 5 angles, 3 of them z-matrix; 2
    // z-matrix dihedrals, the database improper and the 3 ring dihedrals across the closure.
    expect_counts(*s, {11 + 5, 10 + 5, 10 + 4, 12 + 5, 9 + 3, 11 + 6, 8 + 2});
    // The improper of the ring entry is an additional dihedral marked improper.
    int impropers = 0;
    for (int32_t i = s->ndih_zmat; i < s->ndih; i++)
        impropers += s->dih[i].improper;
    EXPECT_EQ(1, impropers);
    pdb_free(&p);
}

TEST(LoadPolymerSystem, DisulfideBecomesAnAdditionalBond) {
    capture_log();
    pdb p{};
    auto s = from_pdb("pdb_ssbond.pdb", &p);
    std::string log = take_log();
    EXPECT_EQ("GLY N CYS M CYSH M CYS M GLY C ", residue_names(*s));
    ASSERT_EQ(1, s->num_ssbond);
    EXPECT_EQ(&s->res[1], s->ssbond[0].res1);
    EXPECT_EQ(&s->res[3], s->ssbond[0].res2);
    ASSERT_EQ(1, s->nbnd_add);
    const bnd &b = s->bnd[s->nbnd_zmat];
    EXPECT_STREQ("SG", b.atom1->name);
    EXPECT_STREQ("SG", b.atom2->name);
    EXPECT_EQ(&s->res[3], b.atom1->res);
    EXPECT_EQ(&s->res[1], b.atom2->res);
    EXPECT_EQ(1, b.additional);
    EXPECT_NE(std::string::npos, log.find("\nSSBOND\n (CYS  A   2) - (CYS  A   4)\n"));
    EXPECT_NE(std::string::npos,
              log.find("\nLoad Information\nnum_mol = 1\nmol      1     protein  chain_id = 'A'   "
                       "numres =     5    cyclical = 0  rigid = 0\n  GLY  A   1\n  CYS  A   2\n"));
    pdb_free(&p);
}

TEST(LoadPolymerSystem, RefusesRunTogetherWatersAndUnknownResidues) {
    EXPECT_EXIT(
        {
            logfile = stderr;
            pdb p{};
            from_pdb("pdb_two_waters.pdb", &p);
        },
        ::testing::ExitedWithCode(1),
        "line 4: water SOL 7 holds atom OW twice: two waters share this residue number and run "
        "into one - separate them by TER records");
    // Every unknown name of the file at once, each with where it first stands (and how many
    // more there are), then the names the database and the water names accept; a name the
    // database holds for other positions only (a bonded cysteine has no N-terminal entry) is
    // named with the position it lacks.
    const char *accepted =
        "\naccepted names: amino acids and caps: GLY ALA CYSH CYS HIS HID HIE HIP HSD HSE HSP "
        "HISD HISE HISH; molecules: DIP CPR; water: SOL TIP3 HOH WAT H2O TP3 T3P \\(see "
        "docs/files.md\\)\n";
    const struct {
        const char *text;
        std::string msg;
    } cases[] = {
        {"ATOM      1  C1  XYZ     1       0.000   0.000   0.000\nEND\n",
         std::string("error: residue names of the PDB input not found in the residue database "
                     "zelko_protein_database.dat: XYZ \\(chain ' ' residue 1\\)") +
             accepted},
        {"ATOM      1  N   HIS A   1       0.000   0.000   0.000\nEND\n",
         "HIS \\(chain 'A' residue 1\\)\naccepted"},
        {"ATOM      1  C1  XYZ     1       0.000   0.000   0.000\n"
         "ATOM      2  SG  CYS B   7       0.000   0.000   0.000\n"
         "ATOM      3  SG  CYS B   8       2.000   0.000   0.000\n"
         "ATOM      4  C1  ZN      9       0.000   0.000   0.000\n"
         "ATOM      5  C1  XYZ    10       0.000   0.000   0.000\n"
         "ATOM      6  C1  XYZ    11       0.000   0.000   0.000\nEND\n",
         "database zelko_protein_database.dat: XYZ \\(chain ' ' residue 1 and 2 more\\), CYS "
         "\\(chain 'B' residue 7: no entry as the first residue of a chain\\), ZN \\(chain ' ' "
         "residue 9\\)\naccepted"},
    };
    for (const auto &c : cases) {
        std::string path = scratch_file("bad.pdb", c.text);
        EXPECT_EXIT(
            {
                logfile = stderr;
                Db db;
                auto s = fresh_state();
                pdb p{};
                FILE *f = fopen(path.c_str(), "r");
                pdb_load(f, &p);
                load_polymer_system(s.get(), db.e, db.n, &p);
            },
            ::testing::ExitedWithCode(1), c.msg)
            << c.text;
    }
}

// A database whose entries cannot be assembled: a reference that no line carries, and a
// template whose additional bond, once resolved, joins an atom to itself.
TEST(Assembly, InconsistentDatabasesAreRefused) {
    const char *title =
        "  Atom1 (A)  Type   Atom2  Atom3  Atom4    Bond    Angle   Dihedral Ref Chain  Gro  Res\n";
    auto line = [](const char *name, const char *r, const char *a, const char *d) {
        char buf[128];
        snprintf(
            buf, sizeof buf,
            "   %-4s %-4s %4d   %1c%-4s  %1c%-4s  %1c%-4s %9.4f%9.3f%9.3f  %c    %c    %-5s%3d\n",
            name, "", 10, ' ', r, ' ', a, ' ', d, 1.5, 90.0, 90.0, '*', ' ', name, 0);
        return std::string(buf);
    };
    const std::string head = line("C1", "DU3", "DU2", "DU1") + line("C2", "C1", "DU3", "DU2") +
                             line("C3", "C2", "C1", "DU3");
    const struct {
        std::string body;
        const char *msg;
    } cases[] = {
        {head + line("C4", "C3", "C2", "CX"), "get_resnum: error: did not find atom CX"},
        {head + line("C4", "C3", "C2", "C5") + line("C5", "C4", "C3", "C2"),
         "Error: inconsistent database. Check database file."},
    };
    for (const auto &c : cases) {
        std::string db =
            scratch_file("bad_db.dat", "t\nXYZ     S   bad\n" + std::string(title) + c.body + "\n");
        std::string pdbf = scratch_file(
            "xyz.pdb", "ATOM      1  C1  XYZ     1       0.000   0.000   0.000\nEND\n");
        EXPECT_EXIT(
            {
                logfile = stderr;
                db_entry *e;
                int32_t n;
                load_db(db.c_str(), &e, &n);
                auto s = fresh_state();
                pdb p{};
                FILE *f = fopen(pdbf.c_str(), "r");
                pdb_load(f, &p);
                load_polymer_system(s.get(), e, n, &p);
            },
            ::testing::ExitedWithCode(1), c.msg);
    }
}

TEST(ResidueLabels, BoundedAtAnyNumber) {
    mol m{};
    m.chain = 'A';
    m.pdb_number = 42;
    res r{};
    r.mol = &m;
    strcpy(r.name, "ALA");
    const struct {
        int kind;
        int number;
        const char *label;
    } cases[] = {
        {PROTEIN, 7, "ALA  A   7"},
        {PROTEIN, 123456789, "ALA  A123456789"},
        {PROTEIN, -2147483647 - 1, "ALA  A-2147483648"},
        {SOLUTE, 3, "ALA  3  42"},
        {TIP3P, 1234567, "ALA 1234567"},
    };
    for (const auto &c : cases) {
        r.kind = c.kind;
        r.number = c.number;
        char buf[RES_LABEL_LEN];
        get_res_string(&r, buf);
        EXPECT_STREQ(c.label, buf);
    }
    // A small buffer gets a cut label, never an overflow.
    char small[8];
    memset(small, '#', sizeof small);
    r.kind = PROTEIN;
    r.number = 123456789;
    get_res_string(&r, small, sizeof small);
    EXPECT_STREQ("ALA  A1", small);
    // Other kinds leave the buffer alone.
    r.kind = DNA;
    strcpy(small, "keep");
    get_res_string(&r, small);
    EXPECT_STREQ("keep", small);
    r.kind = PROTEIN;
    r.number = 5;
    EXPECT_STREQ("ALA  A   5", res_string(&r));
    // The same label written to a file, whatever the kind.
    r.kind = SOLUTE;
    r.number = 12;
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    print_res_string(f, &r);
    rewind(f);
    char back[32] = "";
    ASSERT_NE(nullptr, fgets(back, sizeof back, f));
    fclose(f);
    EXPECT_STREQ("ALA  A  12", back);
}

TEST(AtomLookups, ByNameThenAlternativeName) {
    atom a[3] = {};
    strcpy(a[0].name, "H1");
    strcpy(a[1].name, "HN");
    strcpy(a[1].name_alt, "H");
    strcpy(a[2].name, "H");
    atom *list[3] = {&a[0], &a[1], &a[2]};
    res r{};
    r.atoms = list;
    r.natoms = 3;
    EXPECT_EQ(&a[2], get_atom_by_name(a, 3, "H"));
    EXPECT_EQ(&a[2], get_atom_by_name_from_res(&r, "H"));
    r.natoms = 2;
    EXPECT_EQ(&a[1], get_atom_by_name_from_res(&r, "H"));
    EXPECT_EQ(nullptr, get_atom_by_name_from_res(&r, "CA"));
    // An empty name is no atom's name, even where alternative names are empty.
    EXPECT_EQ(nullptr, get_atom_by_name(a, 3, ""));
    res water{};
    EXPECT_EQ(nullptr, get_atom_by_name_from_res(&water, "O"));
    EXPECT_EQ(0, compare_res_name("CYSH", "CYS"));
    EXPECT_NE(0, compare_res_name("CYS", "CYX"));
    EXPECT_NE(0, compare_res_name("ALA", "ALAX"));
}

} // namespace
