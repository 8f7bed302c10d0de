// Whole runs on real crystal structures: ions and waters given by their oxygen alone as HETATM
// records, a hexagonal cell, and a chain with residues missing. The fixtures in
// tests/model/crystal are cut from Protein Data Bank entries by make_crystal_fixtures.sh, which
// names the entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::contains;
using testsupport::Settings;
using testsupport::with;

const std::string crystal_dir = std::string(ZELKO_SOURCE_DIR) + "/tests/model/crystal/";

// A run of the structure in implicit solvent (generalized Born), double precision.
Settings crystal_run(const char *mode, const char *file) {
    return {{"mode", mode},           {"input type [PDB,zmx]", "PDB"},
            {"input file", file},     {"  use_pdb_coordinates", "1"},
            {"max_steps", "20"},      {"use_SSE (0 = slow double prec.)", "0"},
            {"use_cutoff", "0"},      {"use_gbsa", "1"},
            {"freq_E_out", "10"},     {"freq_dE_out", "10"},
            {"freq_pdb_out", "10"},   {"freq_xyz_out", "10"},
            {"freq_state_out", "10"}, {"freq_state_restart_out", "10"},
            {"freq_check", "10"},     {"print_speed", "0"}};
}

// A working directory with the fixture; protein_only keeps only its ATOM records.
std::string run_dir(const Settings &s, const char *file, bool protein_only = false) {
    std::string text;
    for (const std::string &l : testsupport::lines_of(testsupport::read_file(crystal_dir + file)))
        if (!protein_only || l.compare(0, 4, "ATOM") == 0) text += l + "\n";
    return testsupport::make_run_dir(testsupport::control_file(s), text, file);
}

std::set<std::string> files_in(const std::string &dir) {
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// The numbers of the rows of a table after its title line are all finite.
bool rows_finite(const std::string &table) {
    const std::vector<std::string> lines = testsupport::lines_of(table);
    if (lines.size() < 2) return false;
    for (size_t i = 1; i < lines.size(); i++)
        for (double v : testsupport::numbers(lines[i]))
            if (!std::isfinite(v)) return false;
    return true;
}

const char *const skipped_warning =
    "warning: 18 HETATM records skipped: SO4 (2 residues: E 1, E 2), HOH (8 residues: E 3, E 4, "
    "E 5, ...). Ligands, ions, "
    "modified residues and waters given by their oxygen alone are not read; ATOM records are "
    "read, and HETATM waters with both hydrogens (see log.txt)\n";

// 1A7G cut: residues 355-372 of chain E with two sulfate ions and eight waters of oxygen alone
// (all HETATM), in a hexagonal cell. Without a periodic box the structure runs: one warning
// for the skipped records, the cell's angles noted in the log, and the protein whole, every
// heavy atom from the file.
TEST(CrystalStructure, EntryRunsWithOneWarningAndTheProteinWhole) {
    const struct {
        const char *mode, *table;
    } cases[] = {{"calc energy files", "E_table.dat"}, {"MC simulation", "E.dat"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string dir = run_dir(crystal_run(c.mode, "1a7g_cut.pdb"), "1a7g_cut.pdb");
        const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
        ASSERT_EQ(0, r.status) << r.err << r.log;
        EXPECT_EQ(skipped_warning, r.err);
        EXPECT_TRUE(contains(r.log, skipped_warning));
        EXPECT_TRUE(contains(r.log, "PDB: CRYST1 cell angles 90.00 90.00 120.00 (1a7g_cut.pdb line "
                                    "2) are not all 90 degrees"))
            << r.log;
        EXPECT_TRUE(contains(r.log, "PDB: HETATM residue SO4 E 2 skipped\n"));
        // One protein molecule of the 18 residues, nothing else.
        std::string residues;
        for (int k = 355; k <= 372; k++)
            residues += " E " + std::to_string(k) + "\n";
        const size_t load = r.log.find("\nLoad Information\nnum_mol = 1\n");
        ASSERT_NE(std::string::npos, load) << r.log;
        std::string listed;
        for (const std::string &l :
             testsupport::lines_of(r.log.substr(load, r.log.find("\nSSBOND", load) - load)))
            if (l.size() > 8 && l.compare(0, 2, "  ") == 0) listed += l.substr(6) + "\n";
        EXPECT_EQ(residues, listed);
        // Only hydrogens, which the entry does not hold, come from the database geometry.
        for (const std::string &l : testsupport::lines_of(r.log))
            if (contains(l, "could not find atom")) {
                EXPECT_TRUE(contains(l, "atom  H")) << l;
            }
        EXPECT_TRUE(rows_finite(testsupport::read_file(dir + "/" + c.table))) << c.table;
        std::filesystem::remove_all(dir);
    }
}

// Where the file's positions are not used ("use_pdb_coordinates" 0: the chain is built from
// the database geometry), a gap between them stops nothing.
TEST(CrystalStructure, GapIgnoredWhereTheFilesPositionsAreNotUsed) {
    for (const char *mode : {"calc energy files", "MC simulation"}) {
        SCOPED_TRACE(mode);
        const std::string dir = run_dir(
            with(crystal_run(mode, "2xhe_gap.pdb"), "  use_pdb_coordinates", "0"), "2xhe_gap.pdb");
        const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_FALSE(contains(r.log, "chain gap")) << r.log;
        EXPECT_FALSE(contains(r.log, "chain break")) << r.log;
        EXPECT_TRUE(rows_finite(testsupport::read_file(
            dir + "/" + (strcmp(mode, "MC simulation") == 0 ? "E.dat" : "E_table.dat"))));
        std::filesystem::remove_all(dir);
    }
}

// Refused at start-up, with status 1 and the message on standard error and in the log, before
// any output is written: the hexagonal cell as a periodic box, and a chain with residues
// missing (2XHE cut: residues 192 and 210 of chain B, 15 A apart, in one chain).
TEST(CrystalStructure, StartUpRefusalsBeforeAnyOutput) {
    const struct {
        const char *what, *file;
        Settings settings;
        const char *message;
        bool protein_only = false;
    } cases[] = {
        {"hexagonal cell as the box", "1a7g_cut.pdb",
         with(with(with(crystal_run("MC simulation", "1a7g_cut.pdb"), "use_gbsa", "0"), "use_pbc",
                   "1"),
              "use_cutoff", "1"),
         "error: 1a7g_cut.pdb line 2: CRYST1 cell angles 90.00 90.00 120.00 are not 90 degrees; "
         "the periodic box (use_pbc 1) must be rectangular: give a rectangular box or set "
         "use_pbc = 0\n"},
        {"gap, Monte Carlo", "2xhe_gap.pdb", crystal_run("MC simulation", "2xhe_gap.pdb"),
         "error: chain gap in 2xhe_gap.pdb: residues GLY B 192 and ASN B 210 (C-N distance 15.13 "
         "A); no bond stretches beyond 3.0 A, yet these residues would be joined as one chain. "
         "Separate the chains by a TER record at the gap, or add the missing residues\n"},
        {"gap, dynamics", "2xhe_gap.pdb",
         with(crystal_run("MD simulation", "2xhe_gap.pdb"), "use_gbsa", "0"),
         "residues GLY B 192 and ASN B 210 (C-N distance 15.13 A)"},
        {"gap, energy", "2xhe_gap.pdb", crystal_run("calc energy files", "2xhe_gap.pdb"),
         "residues GLY B 192 and ASN B 210 (C-N distance 15.13 A)"},
        {"gap, Monte Carlo of the protein alone", "2xhe_gap.pdb",
         crystal_run("MC simulation", "2xhe_gap.pdb"), "error: chain gap in 2xhe_gap.pdb", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = run_dir(c.settings, c.file, c.protein_only);
        std::set<std::string> before = files_in(dir);
        const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.log, c.message)) << r.log;
        // Only the log (and the run's lock) besides what the test wrote.
        for (const char *f : {"log.txt", "stdout.txt", "stderr.txt", "zelko.lock"})
            before.insert(f);
        for (const std::string &f : files_in(dir))
            EXPECT_TRUE(before.count(f)) << f << " written by a refused run";
        std::filesystem::remove_all(dir);
    }
}

// The example's capped peptide runs with what it lacks or holds besides counted in one warning
// on standard error: a ligand line (HETATM) added, a water given by its oxygen and one hydrogen
// (the other placed by the TIP3P geometry), or two side-chain atoms taken away (placed from the
// database geometry).
TEST(StructureRun, WhatTheFileLacksOrHoldsBesidesWarnedOnce) {
    const std::string example = testsupport::read_file(
        std::string(ZELKO_SOURCE_DIR) + "/examples/calc_energy_files/il2capped_min.pdb");
    const struct {
        const char *what;
        const char *drop[2];
        const char *add_before_end;
        const char *warning, *log;
    } cases[] = {
        {"ligand line added",
         {},
         "HETATM  659  C1  LIG A 900     150.000 150.000 150.000  1.00  0.00           C\n",
         "warning: 1 HETATM record skipped: LIG (1 residue: A 900). Ligands, ions, modified "
         "residues and "
         "waters given by their oxygen alone are not read; ATOM records are read, and HETATM "
         "waters with both hydrogens (see log.txt)\n",
         "PDB: HETATM residue LIG A 900 skipped\n"},
        {"a water of the oxygen and one hydrogen",
         {},
         "ATOM    659  O   HOH W   1     180.000 180.000 180.000  1.00  0.00           O\n"
         "ATOM    660  H1  HOH W   1     180.600 180.800 180.000  1.00  0.00           H\n",
         "warning: 1 water of the oxygen and one hydrogen: HOH W 1. The other hydrogen is placed "
         "by the TIP3P geometry\n",
         "PDB: water HOH W 1 holds O H1: its other hydrogen is placed by the TIP3P geometry\n"},
        {"two side-chain atoms taken away",
         {"  CB  SER     6", "  CB  THR     7"},
         "",
         "warning: 2 heavy atoms of the system missing from the PDB file, placed from the database "
         "geometry: CB (SER 6), CB (THR 7); see log.txt\n",
         "could not find atom  CB   (THR "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (const std::string &l : testsupport::lines_of(example)) {
            if ((c.drop[0] && contains(l, c.drop[0])) || (c.drop[1] && contains(l, c.drop[1])))
                continue;
            if (l.compare(0, 3, "END") == 0) text += c.add_before_end;
            text += l + "\n";
        }
        const std::string dir = testsupport::make_run_dir(
            testsupport::control_file(crystal_run("calc energy files", "pep.pdb")), text,
            "pep.pdb");
        const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.warning, r.err);
        EXPECT_TRUE(contains(r.log, c.warning));
        EXPECT_TRUE(contains(r.log, c.log)) << r.log;
        EXPECT_TRUE(rows_finite(testsupport::read_file(dir + "/E_table.dat")));
        std::filesystem::remove_all(dir);
    }
}

// ---- Molecules split across the periodic box ------------------------------------------------

const std::string source_dir = ZELKO_SOURCE_DIR;

// The structure with a rectangular box of edges L in a CRYST1 record, every atom moved by whole
// edges into [o, o + L) on each axis, as programs that wrap atom by atom write it; with L = 0
// the atoms stay and only the box is given.
std::string in_box(const std::string &text, double L, const double o[3], bool wrap) {
    char cryst[96];
    snprintf(cryst, sizeof cryst, "CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1\n", L,
             L, L);
    std::string out = cryst;
    for (const std::string &l : testsupport::lines_of(text)) {
        if (l.compare(0, 6, "CRYST1") == 0) continue;
        if (!wrap || (l.compare(0, 4, "ATOM") != 0 && l.compare(0, 6, "HETATM") != 0)) {
            out += l + "\n";
            continue;
        }
        char xyz[32];
        double x[3];
        for (int k = 0; k < 3; k++) {
            x[k] = std::stod(l.substr(30 + 8 * k, 8));
            x[k] -= L * std::floor((x[k] - o[k]) / L);
        }
        snprintf(xyz, sizeof xyz, "%8.3f%8.3f%8.3f", x[0], x[1], x[2]);
        out += l.substr(0, 30) + xyz + l.substr(54) + "\n";
    }
    return out;
}

// "calc energy files" in the periodic box with the 9 A cut-off of the water example.
Settings periodic_energy(const char *file) {
    return {{"mode", "calc energy files"},
            {"input type [PDB,zmx]", "PDB"},
            {"input file", file},
            {"use_pdb_coordinates", "1"},
            {"use_SSE (0 = slow double prec.)", "0"},
            {"use_pbc", "1"},
            {"use_cutoff", "1"},
            {"cutoff [A]", "9"},
            {"cutoff_skin_depth [A]", "2"},
            {"use_feather", "1"},
            {"cutoff_feather_depth [A]", "0.5"},
            {"print_speed", "0"}};
}

// The energy E of the row of E_table.dat (NaN without one).
double table_energy(const std::string &dir) {
    const std::vector<std::string> rows =
        testsupport::lines_of(testsupport::read_file(dir + "/E_table.dat"));
    if (rows.size() < 2) return NAN;
    std::istringstream words(rows[1]);
    std::string file;
    double E = NAN;
    words >> file >> E;
    return E;
}

struct split_case {
    const char *what, *file;
    double L;
    double origin[3]; // of the box the atoms are wrapped into
    int split;        // molecules the wrapping splits
    const char *log;  // a line the run logs with either file
};

// The molecules the file splits across the box are made whole along their bonds before
// anything reads the positions: the structure wrapped atom by atom has the energy of the whole
// one. The example's 512 waters (58 of them split), the capped 40-residue peptide (cut across
// each face), and a peptide whose disulfide is cut (the box face passes between its two SG
// atoms, at z = 151.145).
TEST(StructureRun, MoleculesSplitAcrossTheBoxMadeWhole) {
    const split_case cases[] = {
        {"water box", "examples/tip3p_water_md/water512_eq.pdb", 24.859, {0, 0, 0}, 58, ""},
        {"capped peptide",
         "examples/calc_energy_files/il2capped_min.pdb",
         60,
         {148, 148, 148},
         1,
         ""},
        {"disulfide",
         "tests/energy/gmx/pept13_min.pdb",
         40,
         {150, 150, 151.145},
         1,
         "PDB: CYS SS bond (CYS      2) - (CYS     12)\n"},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = testsupport::read_file(source_dir + "/" + c.file);
        double E[2];
        for (int wrap = 0; wrap < 2; wrap++) {
            const std::string dir =
                testsupport::make_run_dir(testsupport::control_file(periodic_energy("box.pdb")),
                                          in_box(text, c.L, c.origin, wrap == 1), "box.pdb");
            const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
            ASSERT_EQ(0, r.status) << r.err;
            EXPECT_EQ("", r.err);
            EXPECT_TRUE(contains(r.log, c.log)) << r.log;
            char whole[160];
            snprintf(whole, sizeof whole,
                     "PBC: %d molecule%s split across the periodic box of the PDB file made whole",
                     c.split, c.split == 1 ? "" : "s");
            EXPECT_EQ(wrap == 1, contains(r.log, whole)) << r.log;
            E[wrap] = table_energy(dir);
            std::filesystem::remove_all(dir);
        }
        ASSERT_TRUE(std::isfinite(E[0]));
        EXPECT_NEAR(E[0], E[1], 1e-6 * std::fabs(E[0]));
    }
}

// Bonds of the structure far longer than the force field's are named in one warning, on
// standard error and in the log, and the run goes on with the positions of the file: a hydrogen
// put on another atom than its name says (the histidine's HE2 renamed HD1, taken from the file
// with "match_hydrogens" 1), and waters split across a box that is not used ("use_pbc" 0). A
// peptide split so is refused by its chain gap.
TEST(StructureRun, StretchedBondsWarnedNamingTheAtoms) {
    const std::string his = testsupport::read_file(source_dir + "/tests/model/gmx/his_epsilon.pdb");
    std::string misnamed;
    for (const std::string &l : testsupport::lines_of(his))
        misnamed +=
            (contains(l, " HE2 HISEA") ? l.substr(0, 12) + " HD1" + l.substr(16) : l) + "\n";
    const double corner[3] = {0, 0, 0}, centre[3] = {148, 148, 148};
    const struct {
        const char *what;
        std::string text;
        const char *match_hydrogens, *message;
        int status;
    } cases[] = {
        {"hydrogen under another's name", misnamed, "1",
         "warning: 1 bond of the structure in in.pdb is longer than 1.5 times its force-field "
         "length: HD1 (HID A 5) - ND1 (HID A 5) 3.10 A (force field 1.01 A). Such atoms may "
         "stand elsewhere in the file than their names say",
         0},
        {"split waters",
         in_box(testsupport::read_file(source_dir + "/examples/tip3p_water_md/water512_eq.pdb"),
                24.859, corner, true),
         "0",
         "warning: 66 bonds of the structure in in.pdb are longer than 1.5 times their "
         "force-field length: O (SOL 8) - HO2 (SOL 8) 24.13 A (force field 0.96 A), ",
         0},
        {"split peptide",
         in_box(
             testsupport::read_file(source_dir + "/examples/calc_energy_files/il2capped_min.pdb"),
             60, centre, true),
         // The peptide bond of residues 14 and 15 is 1.348 A long in the example.
         "0",
         "error: chain gap in in.pdb: residues LEU   14 and GLU   15 (C-N distance 58.93 A) cut "
         "by the faces of the CRYST1 box (1.35 A to the nearest image), ",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = testsupport::make_run_dir(
            testsupport::control_file(
                with(with(crystal_run("calc energy files", "in.pdb"), "use_gbsa", "0"),
                     "match_hydrogens", c.match_hydrogens)),
            c.text, "in.pdb");
        const testsupport::Outcome r = testsupport::run_zelko(dir, "new");
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.log, c.message));
        // One warning, and the energy row of the structure as given.
        size_t warnings = 0;
        for (size_t at = 0; (at = r.err.find(" of the structure in in.pdb ", at)) != r.err.npos;
             at++)
            warnings++;
        EXPECT_EQ(c.status == 0 ? 1u : 0u, warnings) << r.err;
        EXPECT_EQ(c.status == 0, std::isfinite(table_energy(dir)));
        std::filesystem::remove_all(dir);
    }
}

} // namespace
