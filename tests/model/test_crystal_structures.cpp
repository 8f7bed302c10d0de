// Whole runs on real crystal structures: ions and waters given by their oxygen alone as HETATM
// records, a hexagonal cell, and a chain with residues missing. The fixtures in
// tests/model/crystal are cut from Protein Data Bank entries by make_crystal_fixtures.sh, which
// names the entries.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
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
// on standard error: a ligand line (HETATM) added, or two side-chain atoms taken away (placed
// from the database geometry).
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

} // namespace
