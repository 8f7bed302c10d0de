// Structure files as other programs write them: every atom read or reported, histidine forms
// from the ring hydrogens, the common names of waters and histidines, chain breaks warned about.
// The GROMACS-written fixtures in tests/model/gmx are made by make_structure_fixtures.sh, which
// also lists each fixture's atoms with the positions the file holds (<name>_atoms.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"
#include "control/runmode.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/match.h"
#include "model/pdb.h"
#include "model/records.h"
#include "model/reslists.h"
#include "model/restraints.h"
#include "model/zmatrix.h"
#include "state.h"
#include "test_support.h"

namespace {

const std::string source_dir = ZELKO_SOURCE_DIR;
const std::string gmx_dir = source_dir + "/tests/model/gmx/";

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The text without the lines that hold any of the given words.
std::string without_lines(const std::string &text, std::initializer_list<const char *> words) {
    std::string out;
    for (const std::string &l : testsupport::lines_of(text)) {
        bool drop = false;
        for (const char *w : words)
            drop = drop || l.find(w) != std::string::npos;
        if (!drop) out += l + "\n";
    }
    return out;
}

// A system built from PDB text with the shipped residue database, the way start-up builds it
// (without the force field).
struct built {
    state s{};
    pdb p{};
    explicit built(const std::string &text) {
        set_origin_atoms();
        db_entry *db = nullptr;
        int32_t n = 0;
        load_db((source_dir + "/data/zelko_protein_database.dat").c_str(), &db, &n);
        const std::string path = testsupport::make_temp_dir() + "/in.pdb";
        testsupport::write_file(path, text);
        FILE *f = fopen(path.c_str(), "r");
        EXPECT_NE(nullptr, f);
        pdb_load(f, &p, path.c_str());
        fclose(f);
        load_polymer_system(&s, db, n, &p);
        build_res_lists_and_nb123(&s);
    }
    const res *residue(int32_t number) const {
        for (int32_t i = 0; i < s.nres; i++)
            if (s.res[i].number == number) return &s.res[i];
        return nullptr;
    }
};

// Sends the log to a scratch stream and takes standard error for one scope.
struct captured {
    captured() {
        logfile = tmpfile();
        ::testing::internal::CaptureStderr();
    }
    std::string err, log;
    void take() {
        err = ::testing::internal::GetCapturedStderr();
        rewind(logfile);
        for (int c; (c = fgetc(logfile)) != EOF;)
            log.push_back((char)c);
        fclose(logfile);
        logfile = nullptr;
    }
};

// ---- Histidine forms ------------------------------------------------------------------------

// The capped histidine of pdb2gmx with H on ND1 and NE2, renamed and with ring hydrogens taken
// out: the database entry follows the hydrogens the file holds, or the name where it holds none.
TEST(StructureHistidine, FormFromTheRingHydrogensElseFromTheName) {
    const std::string base = testsupport::read_file(gmx_dir + "his_protonated.pdb");
    const struct {
        const char *name;
        bool hd1, he2;
        const char *entry;
        const char *warning; // on standard error, "" for none
    } cases[] = {
        {"HIS ", true, false, "HID", ""},
        {"HIS ", false, true, "HIS", ""},
        {"HIS ", true, true, "HIP", ""},
        {"HIS ", false, false, "HIS", ""},
        {"HID ", false, false, "HID", ""},
        {"HSD ", false, false, "HID", ""},
        {"HISD", false, false, "HID", ""},
        {"HIE ", false, false, "HIS", ""},
        {"HSE ", false, false, "HIS", ""},
        {"HISE", false, false, "HIS", ""},
        {"HIP ", false, false, "HIP", ""},
        {"HSP ", false, false, "HIP", ""},
        {"HISH", false, false, "HIP", ""},
        {"HISD", true, false, "HID", ""},
        {"HIE ", false, true, "HIS", ""},
        {"HSP ", true, true, "HIP", ""},
        {"HID ", false, true, "HIS",
         "warning: histidine HID A 5 holds HE2, so it is read as the form with H on NE2 only "
         "(HIS), not as its name says\n"},
        {"HSP ", true, false, "HID",
         "warning: histidine HSP A 5 holds HD1, so it is read as the form with H on ND1 only "
         "(HID), not as its name says\n"},
        {"HISE", true, true, "HIP",
         "warning: histidine HISE A 5 holds HD1 and HE2, so it is read as the form with H on ND1 "
         "and NE2 (HIP), not as its name says\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.hd1 ? " HD1" : "") + (c.he2 ? " HE2" : ""));
        std::string text = replace_all(base, "HISHA", std::string(c.name) + "A");
        if (!c.hd1) text = without_lines(text, {" HD1 "});
        if (!c.he2) text = without_lines(text, {" HE2 "});
        captured out;
        built b(text);
        out.take();
        const res *r = b.residue(5);
        ASSERT_NE(nullptr, r);
        EXPECT_STREQ(c.entry, r->name);
        // The residue has the entry's atoms: the ring hydrogens of its form.
        EXPECT_EQ(strcmp(c.entry, "HIS") != 0,
                  get_atom_by_name_from_res(const_cast<res *>(r), "HD1") != nullptr);
        EXPECT_EQ(strcmp(c.entry, "HID") != 0,
                  get_atom_by_name_from_res(const_cast<res *>(r), "HE2") != nullptr);
        EXPECT_EQ(c.warning, out.err);
        if (*c.warning) {
            EXPECT_NE(std::string::npos, out.log.find(c.warning)) << out.log;
        }
    }
}

// A sequence names the form alone.
TEST(StructureHistidine, SequenceNamesOfTheForms) {
    const struct {
        const char *word, *entry;
    } cases[] = {{"HIS", "HIS"}, {"HIE", "HIS"},  {"HSE", "HIS"}, {"HISE", "HIS"}, {"HID", "HID"},
                 {"HSD", "HID"}, {"HISD", "HID"}, {"HIP", "HIP"}, {"HSP", "HIP"},  {"HISH", "HIP"}};
    db_entry *db = nullptr;
    int32_t n = 0;
    load_db((source_dir + "/data/zelko_protein_database.dat").c_str(), &db, &n);
    for (const auto &c : cases) {
        set_origin_atoms();
        auto s = std::make_unique<state>();
        const std::string path = testsupport::make_temp_dir() + "/seq";
        testsupport::write_file(path, std::string("ACE ") + c.word + " AME\n");
        load_sequence(path.c_str(), s.get(), db, n);
        ASSERT_EQ(3, s->nres) << c.word;
        EXPECT_STREQ(c.entry, s->res[1].name) << c.word;
    }
}

// A residue name that nothing accepts ends the run with the names that would be.
TEST(StructureNames, RefusedResidueNameListsTheAcceptedOnes) {
    const std::string db = source_dir + "/data/zelko_protein_database.dat";
    const std::string dir = testsupport::make_temp_dir();
    testsupport::write_file(dir + "/seq", "ACE HSX AME\n");
    EXPECT_EXIT(
        {
            logfile = stderr;
            db_entry *e = nullptr;
            int32_t n = 0;
            load_db(db.c_str(), &e, &n);
            state s{};
            load_sequence((dir + "/seq").c_str(), &s, e, n);
        },
        ::testing::ExitedWithCode(1),
        "Residue  HSX   M not found in database!\nresidue names accepted for a chain residue: "
        "ALA ARG ARN ASN ASP ASH CYS CYSH GLN GLU GLH GLY HIS HID HIP ILE LEU LYS LYN MET PHE "
        "PRO SER THR TRP TYR VAL HIE HSD HSE HSP HISD HISE HISH \\(see docs/files.md\\)");
    // A name that is no protein residue's is looked up as a molecule; every name that nothing
    // accepts is listed at once, with the amino acids among the names accepted.
    testsupport::write_file(dir + "/in.pdb",
                            "ATOM      1  O   HO2     1       0.000   0.000   0.000\n"
                            "ATOM      2  N   HSX A   2       0.000   0.000   0.000\nEND\n");
    EXPECT_EXIT(
        {
            logfile = stderr;
            db_entry *e = nullptr;
            int32_t n = 0;
            load_db(db.c_str(), &e, &n);
            pdb p{};
            FILE *f = fopen((dir + "/in.pdb").c_str(), "r");
            pdb_load(f, &p);
            state s{};
            load_polymer_system(&s, e, n, &p);
        },
        ::testing::ExitedWithCode(1),
        "error: residue names of the PDB input not found in the residue database "
        "zelko_protein_database.dat: HO2 \\(chain ' ' residue 1\\), HSX \\(chain 'A' residue "
        "2\\)\naccepted names: amino acids and caps: ALA ARG ARN ASN ASP ASH CYS CYSH GLN GLU GLH "
        "GLY HIS HID HIP ILE LEU LYS LYN MET PHE PRO SER THR TRP TYR VAL ACE AME NH2 HIE HSD HSE "
        "HSP HISD HISE HISH; molecules: MEOH ETOH PROH BENZ NMA; water: SOL TIP3 HOH WAT H2O TP3 "
        "T3P \\(see docs/files.md\\)\n");
}

// ---- Waters -------------------------------------------------------------------------------

// Waters under the names and atom names of several programs become TIP3P waters with every
// atom found in the file.
TEST(StructureWater, CommonNamesOfWaterAndItsAtoms) {
    const struct {
        const char *res, *o, *h1, *h2;
    } cases[] = {{"SOL", "OW", "HW1", "HW2"}, {"HOH", "O", "H1", "H2"}, {"WAT", "O", "H1", "H2"},
                 {"TIP3", "OH2", "H1", "H2"}, {"H2O", "O", "H1", "H2"}, {"TP3", "OW", "HW1", "HW2"},
                 {"T3P", "O", "HO1", "HO2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.res);
        char text[512];
        snprintf(text, sizeof text,
                 "HETATM    1  %-4s%-4s    7       1.000   2.000   3.000\n"
                 "HETATM    2  %-4s%-4s    7       1.957   2.000   3.000\n"
                 "HETATM    3  %-4s%-4s    7       0.760   2.927   3.000\nEND\n",
                 c.o, c.res, c.h1, c.res, c.h2, c.res);
        captured out;
        built b(text);
        match_pdb_xyz(&b.s, &b.p);
        const int32_t unused = report_unused_pdb_atoms(&b.s, &b.p);
        out.take();
        ASSERT_EQ(1, b.s.nmol);
        EXPECT_EQ(TIP3P, b.s.mol[0].type);
        EXPECT_EQ(0, unused);
        EXPECT_EQ("", out.err);
        const double want[3][3] = {{1.0, 2.0, 3.0}, {1.957, 2.0, 3.0}, {0.76, 2.927, 3.0}};
        for (int i = 0; i < 3; i++) {
            const atom &a = b.s.mol[0].atoms[i];
            EXPECT_EQ(1, a.selected) << i;
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(want[i][k], a.x0[k]) << i;
        }
    }
}

// ---- Atoms not used, chain breaks ----------------------------------------------------------

TEST(StructureReport, AtomsWithoutANameInTheEntryAreCountedOnStandardError) {
    const std::string base = testsupport::read_file(gmx_dir + "his_epsilon.pdb");
    // Two alternate locations of the histidine's CB (the first is its CB, the second is
    // skipped), and an atom the methylamide cap does not have.
    std::string text;
    for (const std::string &l : testsupport::lines_of(base)) {
        if (l.find(" CB  HISEA") == std::string::npos) {
            text += (l == "TER" ? "ATOM     31  HXT AME A   6      -3.000  -2.000  22.000\n" : "") +
                    l + "\n";
            continue;
        }
        text += replace_all(l, " CB  HISEA", " CB AHISEA") + "\n";
        text += replace_all(l, " CB  HISEA", " CB BHISEA") + "\n";
    }
    struct {
        const char *what;
        std::string text;
        int count;
        const char *err;
    } cases[] = {
        {"as written", base, 0, ""},
        {"altloc and extra", text, 1,
         "warning: 1 atom of the PDB file not used (no atom of that name in the residue's "
         "database entry): HXT (AME A 6); see log.txt\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        captured out;
        built b(c.text);
        const int32_t n = report_unused_pdb_atoms(&b.s, &b.p);
        out.take();
        EXPECT_EQ(c.count, n);
        EXPECT_EQ(c.err, out.err);
        if (c.count) {
            EXPECT_NE(std::string::npos,
                      out.log.find("PDB atom HXT (AME A 6) not used: the residue's database "
                                   "entry has no atom of that name\n"))
                << out.log;
        }
    }
}

TEST(StructureReport, SummaryListsTheFirstFiveNames) {
    std::string text;
    for (int k = 1; k <= 7; k++) {
        char line[96];
        snprintf(line, sizeof line, "ATOM  %5d  X%d  ALA A   1       %d.000   0.000   0.000\n", k,
                 k, k);
        text += line;
    }
    captured out;
    built b(text + "END\n");
    const int32_t n = report_unused_pdb_atoms(&b.s, &b.p);
    out.take();
    EXPECT_EQ(7, n);
    EXPECT_EQ("warning: 7 atoms of the PDB file not used (no atom of that name in the residue's "
              "database entry): X1 (ALA A 1), X2 (ALA A 1), X3 (ALA A 1), X4 (ALA A 1), X5 (ALA "
              "A 1), ...; see log.txt\n",
              out.err);
}

// A peptide built from the database, written as PDB text with the residues given.
std::string peptide_text(const char *sequence, std::initializer_list<int> keep) {
    set_origin_atoms();
    db_entry *db = nullptr;
    int32_t n = 0;
    load_db((source_dir + "/data/zelko_protein_database.dat").c_str(), &db, &n);
    auto s = std::make_unique<state>();
    const std::string path = testsupport::make_temp_dir() + "/seq";
    testsupport::write_file(path, sequence);
    load_sequence(path.c_str(), s.get(), db, n);
    construct_cartesians_state(s.get());
    std::string text;
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        const int number = a.res->number + 1;
        if (std::find(keep.begin(), keep.end(), number) == keep.end()) continue;
        char line[96];
        snprintf(line, sizeof line, "ATOM  %5d %-5s%-4sA%4d    %8.3f%8.3f%8.3f\n", i + 1, a.name,
                 a.res->name, number, a.x[0], a.x[1], a.x[2]);
        text += line;
    }
    return text + "END\n";
}

// The peptide ACE ALA GLY SER AME as PDB text, with residues 3 to 5 moved along the bond from
// C of residue 2 to N of residue 3 until the two are `gap` A apart.
std::string peptide_with_gap(double gap) {
    const std::string text = peptide_text("ACE ALA GLY SER AME", {1, 2, 3, 4, 5});
    double c[3] = {}, n[3] = {};
    for (const std::string &l : testsupport::lines_of(text)) {
        if (l.compare(0, 4, "ATOM") != 0) continue;
        double *at = l.compare(12, 9, "C    ALA ") == 0   ? c
                     : l.compare(12, 9, "N    GLY ") == 0 ? n
                                                          : nullptr;
        for (int k = 0; at && k < 3; k++)
            at[k] = std::stod(l.substr(30 + 8 * k, 8));
    }
    double u[3], len = 0.0;
    for (int k = 0; k < 3; k++)
        len += (n[k] - c[k]) * (n[k] - c[k]);
    len = std::sqrt(len);
    for (int k = 0; k < 3; k++)
        u[k] = (n[k] - c[k]) / len * (gap - len);
    std::string out;
    for (const std::string &l : testsupport::lines_of(text)) {
        if (l.compare(0, 4, "ATOM") != 0 || std::stoi(l.substr(22, 4)) < 3) {
            out += l + "\n";
            continue;
        }
        char xyz[32];
        snprintf(xyz, sizeof xyz, "%8.3f%8.3f%8.3f", std::stod(l.substr(30, 8)) + u[0],
                 std::stod(l.substr(38, 8)) + u[1], std::stod(l.substr(46, 8)) + u[2]);
        out += l.substr(0, 30) + xyz + "\n";
    }
    return out;
}

int32_t chain_breaks_of(const std::string &text) {
    const std::string path = testsupport::make_temp_dir() + "/in.pdb";
    testsupport::write_file(path, text);
    pdb p{};
    FILE *f = fopen(path.c_str(), "r");
    pdb_load(f, &p, path.c_str());
    fclose(f);
    const int32_t n = check_pdb_chain_breaks(&p, path.c_str());
    pdb_free(&p);
    return n;
}

// A C-N distance above a peptide bond's is warned about; one that no bond stretches to (a
// residue missing from the file) ends the run naming both residues and the ways on.
// The peptide with its methionine 3 given as selenomethionine HETATM records, as crystal
// entries give it: the records are skipped and leave a gap.
std::string peptide_with_het_residue() {
    std::string out;
    for (std::string l :
         testsupport::lines_of(peptide_text("ACE ALA MET SER AME", {1, 2, 3, 4, 5}))) {
        if (l.compare(0, 4, "ATOM") == 0 && l.compare(17, 9, "MET A   3") == 0)
            l = "HETATM" + l.substr(6, 11) + "MSE" + l.substr(20);
        out += l + "\n";
    }
    return out;
}

TEST(StructureReport, ChainBreakWarnedAndGapRefusedNamingBothResidues) {
    const struct {
        const char *what;
        std::string text;
        int breaks; // -1: refused
        const char *err;
    } cases[] = {
        {"whole chain", peptide_with_gap(1.335), 0, "^$"},
        {"stretched to 2.5 A", peptide_with_gap(2.5), 1,
         "^warning: chain break in the PDB file: residues ALA A 2 and GLY A 3 are not bonded "
         "\\(C-N distance 2.50 A\\) but are joined as one chain; separate chains by TER "
         "records, or add the missing residues\n$"},
        {"just within 3 A", peptide_with_gap(2.99), 1, "C-N distance 2.99 A"},
        {"3.1 A apart", peptide_with_gap(3.1), -1,
         "error: chain gap in .*in.pdb: residues ALA A 2 and GLY A 3 \\(C-N distance 3.10 "
         "A\\); no bond stretches beyond 3.0 A, yet these residues would be joined as one chain. "
         "Separate the chains by a TER record at the gap, or add the missing residues\n"},
        {"residue 3 missing", peptide_text("ACE ALA GLY SER AME", {1, 2, 4, 5}), -1,
         "residues ALA A 2 and SER A 4 \\(C-N distance [0-9.]+ A\\); no bond"},
        // Every gap of the file in one message.
        {"two missing", peptide_text("ACE ALA GLY SER ALA GLY AME", {1, 3, 5, 6, 7}), -1,
         "residues ACE A 1 and GLY A 3 \\(C-N distance [0-9.]+ A\\), residues GLY A 3 and ALA A "
         "5 \\(C-N"},
        // A residue skipped as HETATM is named where it leaves its gap.
        {"modified residue as HETATM", peptide_with_het_residue(), -1,
         "residues ALA A 2 and SER A 4 \\(C-N distance [0-9.]+ A\\) where the HETATM residues MSE "
         "3 "
         "stand, which are not read; no bond.*add the missing residues \\(a modified residue as "
         "ATOM records of the residue it stands for, such as MSE as MET with its atom SE renamed "
         "SD\\)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.breaks < 0) {
            EXPECT_EXIT(
                {
                    logfile = stderr;
                    chain_breaks_of(c.text);
                },
                ::testing::ExitedWithCode(1), c.err);
            continue;
        }
        captured out;
        const int32_t n = chain_breaks_of(c.text);
        out.take();
        EXPECT_EQ(c.breaks, n);
        EXPECT_TRUE(::testing::internal::RE::PartialMatch(out.err, c.err)) << out.err;
        EXPECT_NE(std::string::npos, out.log.find(out.err));
    }
}

// A restraint tag names the histidine by the file's name, whatever entry its hydrogens chose.
TEST(StructureHistidine, RestraintTagsNameTheResidueAsTheFileDoes) {
    const std::string base = testsupport::read_file(gmx_dir + "his_delta.pdb");
    built b("REMARK zelko: restrain atom HISD 5 NE2 10.0 A\n" + base);
    ASSERT_STREQ("HID", b.residue(5)->name);
    logfile = tmpfile();
    load_restraints(&b.s, &b.p);
    fclose(logfile);
    logfile = nullptr;
    ASSERT_EQ(1, b.s.num_posres);
    EXPECT_STREQ("NE2", b.s.posres[0].atom->name);
    EXPECT_EQ(b.residue(5), b.s.posres[0].atom->res);
}

// ---- Structures written by GROMACS, read back -----------------------------------------------

struct file_atom {
    int resnum;
    std::string name;
    double x[3];
};

std::vector<file_atom> read_atoms(const std::string &path) {
    std::vector<file_atom> out;
    std::istringstream in(testsupport::read_file(path));
    file_atom a;
    while (in >> a.resnum >> a.name >> a.x[0] >> a.x[1] >> a.x[2])
        out.push_back(a);
    return out;
}

struct gmx_case {
    const char *file;
    const char *from, *to; // a residue name replaced in the file ("" for none)
    const char *his_entry; // the entry of residue 5
    int waters;
};

class GromacsStructure : public ::testing::TestWithParam<gmx_case> {};

// Start-up of the fixture as the program runs it, with the shipped data: every atom of the
// file becomes an atom of the system at the file's position (waters: the oxygen at its
// position, the hydrogens within the change from the file's water geometry to TIP3P's).
TEST_P(GromacsStructure, EveryAtomReadAtItsPosition) {
    const gmx_case c = GetParam();
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(dir + "/" + f, testsupport::read_file(source_dir + "/data/" + f));
    std::string text = testsupport::read_file(gmx_dir + c.file + ".pdb");
    if (*c.from) text = replace_all(text, c.from, c.to);
    testsupport::write_file(dir + "/in.pdb", text);
    testsupport::write_file(dir + "/zelko_input.txt",
                            testsupport::control_file({{"mode", "calc energy files"},
                                                       {"input type [PDB,zmx]", "PDB"},
                                                       {"input file", "in.pdb"},
                                                       {"use_SSE (0 = slow double prec.)", "0"},
                                                       {"use_cutoff", "0"},
                                                       {"use_pbc", "0"},
                                                       {"use_pdb_coordinates", "1"},
                                                       {"match_hydrogens", "1"}}));
    char cwd[4096] = "";
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.c_str()));
    auto holder = std::make_unique<state>();
    state *s = holder.get();
    ::testing::internal::CaptureStderr();
    startup_globals(s);
    logfile = fopen("log.txt", "w");
    load_input_file("zelko_input.txt", s);
    startup_load_system(s);
    set_cutoff(&s->cutoff_rec, s);
    check_input_parameters(s);
    startup_build_system(s);
    fclose(logfile);
    logfile = nullptr;
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string log = testsupport::read_file("log.txt");
    EXPECT_EQ(0, chdir(cwd));
    std::filesystem::remove_all(dir);

    EXPECT_EQ("", err);
    EXPECT_EQ(std::string::npos, log.find("could not find atom")) << log;
    EXPECT_EQ(std::string::npos, log.find("not used")) << log;

    const std::vector<file_atom> ref = read_atoms(gmx_dir + c.file + "_atoms.txt");
    ASSERT_EQ((int)ref.size(), s->natoms);
    int waters = 0;
    for (int32_t i = 0; i < s->nmol; i++)
        waters += s->mol[i].type == TIP3P;
    EXPECT_EQ(c.waters, waters);
    const res *his = nullptr;
    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].number == 5) his = &s->res[i];
    ASSERT_NE(nullptr, his);
    EXPECT_STREQ(c.his_entry, his->name);

    // Each atom of the file is claimed by exactly one atom of the system: same residue number,
    // and the file's name is the atom's name, its GROMACS name or (water) the other program's.
    std::map<std::pair<int, std::string>, const file_atom *> by_key;
    for (const file_atom &a : ref)
        by_key[{a.resnum, a.name}] = &a;
    ASSERT_EQ(ref.size(), by_key.size());
    std::map<const file_atom *, int> claimed;
    const std::map<std::string, std::vector<std::string>> water_names = {
        {"O", {"O", "OW"}}, {"HO1", {"H1", "HW1"}}, {"HO2", {"H2", "HW2"}}};
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        const bool water = a.mol->type == TIP3P;
        // The fixtures name protein atoms as GROMACS does: the database's GROMACS column.
        std::vector<std::string> names = {a.name2[0] ? a.name2 : a.name};
        if (water) names = water_names.at(a.name);
        const file_atom *hit = nullptr;
        for (const std::string &n : names) {
            auto it = by_key.find({a.res->number, n});
            if (it != by_key.end()) hit = it->second;
        }
        ASSERT_NE(nullptr, hit) << a.name << " of residue " << a.res->number;
        claimed[hit]++;
        const double tol = water && a.name[0] == 'H' ? 0.15 : 2e-4;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(hit->x[k], a.x[k], tol) << a.name << " of residue " << a.res->number;
    }
    EXPECT_EQ(ref.size(), claimed.size());
    for (const auto &[a, count] : claimed)
        EXPECT_EQ(1, count) << a->name << " " << a->resnum;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GromacsStructure,
                         ::testing::Values(gmx_case{"his_delta", "", "", "HID", 0},
                                           gmx_case{"his_epsilon", "", "", "HIS", 0},
                                           gmx_case{"his_protonated", "", "", "HIP", 0},
                                           // the generic name, as many programs write every form
                                           gmx_case{"his_delta", "HISDA", "HIS A", "HID", 0},
                                           gmx_case{"his_epsilon", "HISEA", "HIS A", "HIS", 0},
                                           gmx_case{"his_protonated", "HISHA", "HIS A", "HIP", 0},
                                           gmx_case{"solvated_sol", "", "", "HIS", 123},
                                           gmx_case{"solvated_hoh", "", "", "HIS", 123}),
                         [](const auto &info) {
                             return std::string(info.param.file) +
                                    (*info.param.from ? "_named_HIS" : "");
                         });

} // namespace
