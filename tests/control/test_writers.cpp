/*
 * Checks the writers for PDB, z-matrix, summary and text-table output, and the routines that cut
 * output back to a saved step. Most tests build a `TinySystem` of four chain atoms, a five-atom
 * ring and a three-atom water, or a lone `atom`. They send the output to an in-memory stream or to
 * a file in the fixture's scratch directory, then compare exact lines or read the file back with
 * `pdb_load`. The truncation tests first write a complete file, then cut it, then compare what is
 * left with a freshly built expected text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "control/writers.h"
#include "model/forcefield.h"
#include "model/pdb.h"
#include "model/zmatrix.h"
#include "persist_fixture.h"
#include "tiny_system.h"
#include "test_support.h"

namespace {

using testsupport::lines_of;

using persist_test::messages_to_stderr;
using persist_test::read_file;
using persist_test::TinySystem;
using persist_test::write_file;

using WriterSystem = TinySystem;

// Captures what `save_pdb_atoms` writes as a string. The memstream buffer and length are only
// final after `fclose`, so the string is built after closing, and the buffer is then the caller's
// to `free`.
std::string body_of(state *s) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    save_pdb_atoms(f, s);
    fclose(f);
    std::string text(buf, len);
    free(buf);
    return text;
}

class Writers : public persist_test::ScratchDir {};

TEST_F(Writers, PdbBodyMarksRingsSeparatesChainAndKeepsColumns) {
    WriterSystem sys;
    std::vector<std::string> L = lines_of(body_of(&sys.s));
    // chain A: 4 atoms, TER; the ring: tag and 5 atoms; water: 3 atoms, no TER
    ASSERT_EQ(14u, L.size());
    const std::string no_element = "  1.00  0.00            ";
    EXPECT_EQ("ATOM      4  C0  ALA A   1       0.000   0.100   0.200" + no_element, L[0]);
    EXPECT_EQ("TER", L[4]);
    EXPECT_EQ("REMARK zelko: cyclical", L[5]);
    EXPECT_EQ("ATOM      8  C4  RNG    42       5.000   5.100   5.200" + no_element, L[6]);
    EXPECT_EQ("ATOM     15  C11 TIP3    7      13.750  13.850  13.950" + no_element, L[13]);
    for (const std::string &l : L) {
        EXPECT_EQ(std::string::npos, l.find("CRYST1"));
        // `rfind` from position 0 is a prefix test, so only `ATOM` lines are held to the 78-column
        // width.
        if (l.rfind("ATOM", 0) == 0) {
            EXPECT_EQ(78u, l.size()) << l;
        }
    }

    // With a periodic box, the first line is `CRYST1` with edges twice `half_box`. 1000.0 gives
    // 2000.000, which exactly fills its nine-column field with a single leading space.
    sys.s.use_pbc = 1;
    sys.s.half_box[0] = 10.0;
    sys.s.half_box[1] = 12.5;
    sys.s.half_box[2] = 1000.0;
    L = lines_of(body_of(&sys.s));
    EXPECT_EQ("CRYST1   20.000   25.000 2000.000  90.00  90.00  90.00 P 1           1", L[0]);

    // One protein molecule alone gets no TER.
    sys.s.nmol = 1;
    for (const std::string &l : lines_of(body_of(&sys.s)))
        EXPECT_NE("TER", l);
}

// One atom-line case: the atom number, residue number and x coordinate that go in, and the exact
// serial and residue columns expected out.
struct OverflowCase {
    int number;
    int resnum;
    double x;
    const char *serial_cols; // columns 7-11
    const char *resnum_cols; // columns 23-26
};

// The cases show the serial is the atom number plus 3, wrapped to five digits. For example, 99997
// + 3 = 100000 prints as 0, and 123456 + 3 = 123459 prints as 23459. Residue numbers from -999 to
// 9999 print as they are; others wrap modulo 10000, so 10000 gives 0 and -1000 gives 9000. Each
// line is 79 bytes with its newline.
TEST_F(Writers, LargeNumbersWrapAndOutOfRangeCoordinatesAreRefused) {
    const OverflowCase cases[] = {
        {99996, 9999, -999.0, "99999", "9999"}, {99997, 10000, 999.999, "    0", "   0"},
        {123456, 123456, 0.0, "23459", "3456"}, {1, -999, -999.999, "    4", "-999"},
        {1, -1000, 1.0, "    4", "9000"},
    };
    for (const auto &c : cases) {
        atom a{};
        a.number = c.number;
        strcpy(a.name, "CA");
        a.x[0] = c.x;
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        print_pdb_atom_line(f, &a, "ALA", 'A', c.resnum);
        fclose(f);
        std::string l(buf, len);
        free(buf);
        ASSERT_EQ(79u, l.size()) << l;
        EXPECT_EQ(c.serial_cols, l.substr(6, 5)) << l;
        EXPECT_EQ(c.resnum_cols, l.substr(22, 4)) << l;
    }
    // Each of these values would not fit the eight-column %8.3f field or is not finite. -999.9996
    // rounds to -1000.000, which is nine characters. The death test matches its pattern against
    // stderr, so messages are routed there first.
    for (double bad : {-1000.0, -999.9996, 999.9996, 1000.0, double(NAN), double(INFINITY)}) {
        atom a{};
        a.number = 1;
        a.x[2] = bad;
        EXPECT_EXIT(
            {
                messages_to_stderr();
                print_pdb_atom_line(stdout, &a, "ALA", 'A', 1);
            },
            ::testing::ExitedWithCode(1), "does not fit the PDB format")
            << bad;
    }
}

// Standard columns: a four-character name fills columns 13-16, a shorter one starts in column
// 14, column 17 (alternate location) stays blank, the element stands in columns 77-78; the
// reader gets every name back, also from the older layout that started every name in column 14.
TEST_F(Writers, AtomNamesAndElementsInTheirStandardColumns) {
    // The element printed in columns 77-78 follows the atom's type, not its name. `CA` with type
    // `CT` gives " C", `CLA` gives "Cl", and an atom with no type leaves both columns blank.
    static atomtype types[] = {{"N", 1, 7, 0, 0, 0, 14.0},
                               {"CT", 2, 6, 0, 0, 0, 12.0},
                               {"HC", 3, 1, 0, 0, 0, 1.0},
                               {"S", 4, 16, 0, 0, 0, 32.1},
                               {"Cl", 5, 17, 0, 0, 0, 35.5}};
    const struct {
        const char *name;
        atomtype *type;
        const char *cols13_17;
        const char *element;
    } cases[] = {
        {"N", &types[0], " N   ", " N"},   {"CA", &types[1], " CA  ", " C"},
        {"HB2", &types[2], " HB2 ", " H"}, {"HD11", &types[2], "HD11 ", " H"},
        {"SG", &types[3], " SG  ", " S"},  {"CLA", &types[4], " CLA ", "Cl"},
        {"HH31", nullptr, "HH31 ", "  "},
    };
    std::string file, older;
    int k = 0;
    for (const auto &c : cases) {
        atom a{};
        // The number and the x coordinate both equal the case's position, so `a.x` read back
        // identifies each atom.
        a.number = ++k;
        strcpy(a.name, c.name);
        a.atomtype = c.type;
        a.x[0] = k;
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        print_pdb_atom_line(f, &a, "CYSH", 'B', 7);
        fclose(f);
        std::string l(buf, len);
        free(buf);
        ASSERT_EQ(79u, l.size()) << l;
        EXPECT_EQ(c.cols13_17, l.substr(12, 5)) << l;
        // Residue name in columns 18-21, chain in 22, residue number in 23-26.
        EXPECT_EQ("CYSHB   7", l.substr(17, 9)) << l;
        EXPECT_EQ(c.element, l.substr(76, 2)) << l;
        file += l;
        // the same atom in the older layout, in the next residue (a name occurs once in one)
        char old[96];
        // The older layout always puts two spaces after the serial, so every name starts in column
        // 14. A four-character name such as `HD11` then runs into column 17.
        snprintf(old, sizeof old, "ATOM  %5d  %-4s%-4s%c%4d    % 8.3f% 8.3f% 8.3f\n", k + 3, c.name,
                 "CYSH", 'B', 8, a.x[0], 0.0, 0.0);
        older += old;
    }
    const std::string p = path("names.pdb");
    write_file(p, file + older + "END\n");
    FILE *f = fopen(p.c_str(), "r");
    pdb rec{};
    pdb_load(f, &rec);
    fclose(f);
    // Both layouts use chain B with no `TER` between them, so the reader sees one molecule.
    // Residues 7 and 8 become its two residues.
    ASSERT_EQ(1, rec.num_mol);
    ASSERT_EQ(2, rec.mol[0].numres);
    for (int r = 0; r < 2; ++r) {
        ASSERT_EQ((int)(sizeof cases / sizeof cases[0]), rec.mol[0].res[r].numatoms);
        for (int i = 0; i < rec.mol[0].res[r].numatoms; ++i) {
            const pdb_atom &a = rec.mol[0].res[r].atoms[i];
            EXPECT_STREQ(cases[i].name, a.name) << r << " " << i;
            EXPECT_STREQ("CYSH", a.resname);
            EXPECT_EQ(i + 1, a.x) << r << " " << i;
        }
    }
    pdb_free(&rec);
}

TEST_F(Writers, StructureFileReadsBackWithRingMarkAndBox) {
    WriterSystem sys;
    // The reader takes a water only with its own three atoms.
    const char *water_atoms[3] = {"O", "HO1", "HO2"};
    for (int i = 0; i < 3; i++)
        snprintf(sys.atoms[9 + i].name, sizeof sys.atoms[9 + i].name, "%s", water_atoms[i]);
    sys.s.use_pbc = 1;
    for (int k = 0; k < 3; k++)
        sys.s.half_box[k] = 20.0;
    sys.s.time_stepping = 0;
    std::string p = path("structure.pdb");
    pdbsave_with_info(p.c_str(), &sys.s);
    std::string text = read_file(p);
    // With `time_stepping` at 0, the header carries the step and the cutoff energy as fixed-width
    // `REMARK` lines.
    EXPECT_NE(std::string::npos, text.find("REMARK  MCstep         123456789012\n"));
    EXPECT_NE(std::string::npos, text.find("REMARK  Ecut                -27.000000000 \n"));
    EXPECT_EQ("END \n", text.substr(text.size() - 5));

    FILE *f = fopen(p.c_str(), "r");
    ASSERT_NE(nullptr, f);
    pdb rec{};
    pdb_load(f, &rec);
    fclose(f);
    // `rec.a` is the full box edge: 2 × 20.0.
    EXPECT_DOUBLE_EQ(40.0, rec.a);
    int rings = 0, atoms = 0;
    for (int m = 0; m < rec.num_mol; m++) {
        const pdb_mol &M = rec.mol[m];
        // A ring molecule holds its atoms directly rather than in residues. So 12 = 4 chain atoms
        // in residues + 5 ring atoms + 3 water atoms in a residue.
        rings += M.cyclical;
        if (M.cyclical) {
            ASSERT_EQ(5, M.numatoms);
            // The ring's third atom is system atom 6. The 5e-4 tolerance allows for the three
            // decimals stored in the file.
            EXPECT_NEAR(sys.atoms[6].x[1], M.atoms[2].y, 5e-4);
        }
        atoms += M.numatoms;
        for (int r = 0; r < M.numres; r++)
            atoms += M.res[r].numatoms;
    }
    EXPECT_EQ(1, rings);
    EXPECT_EQ(12, atoms);
    pdb_free(&rec);
}

TEST_F(Writers, ZmatrixShowsZerosForWaterAndNumbersResiduesFromOne) {
    WriterSystem sys;
    for (auto &r : sys.residues)
        r.number -= 1; // residues numbered from 0
    std::string p = path("sys.z");
    print_mcpro_zmatrix(p.c_str(), &sys.s);
    std::vector<std::string> L = lines_of(read_file(p));
    ASSERT_GT(L.size(), 16u);
    // The third dummy atom, which defines the frame that later atoms are placed in.
    EXPECT_EQ("   3 DU3   -1   -1    2    1.000000   1   90.000000   0    0.000000 UNK    0", L[3]);
    // first chain atom: placed by the origin atoms with the molecule's rigid-body values
    EXPECT_EQ("   4 C0   100  100    3    0.000000   2   28.647890   1   57.295780 ALA    1", L[4]);
    // a water atom: no internal coordinates, zeros
    EXPECT_EQ("  13 C9   109  109    3    0.000000   2    0.000000   1    0.000000 TIP3   7",
              L[13]);
    // The variable-bond section starts right after the atom lines, and its first entry is 5.
    EXPECT_EQ("                    Variable Bonds follow         (I4)", L[17]);
    EXPECT_EQ("   5", L[18]);
}

// `print_zmat_and_pdb` writes into the current directory, so the test moves into the scratch
// directory and back. Step 1234 is padded to eleven digits: sys00000001234.
TEST_F(Writers, SnapshotNamesCarryTheStepAsElevenDigits) {
    WriterSystem sys;
    sys.s.step = 1234;
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.c_str()));
    print_zmat_and_pdb(&sys.s);
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_GT(persist_test::file_size(path("sys00000001234.z")), 0);
    std::string pdbtext = read_file(path("sys00000001234.pdb"));
    EXPECT_EQ("END \n", pdbtext.substr(pdbtext.size() - 5));
}

// Builds a text table of the same shape as the program's energy tables: a title line, then one
// line per step, with the step as %12.0f and a constant energy.
std::string table(const std::vector<long> &steps) {
    std::string t = "      MCstep              E\n";
    for (long s : steps) {
        char line[64];
        snprintf(line, sizeof line, "%12.0f% 15.4f\n", static_cast<double>(s), -1.5);
        t += line;
    }
    return t;
}

struct TableCase {
    long saved;
    std::vector<long> kept;
};

// Each case starts from a freshly written full table, because truncation rewrites the file in
// place. A saved step of -1 keeps only the title.
TEST_F(Writers, TextTableIsCutBeforeFirstLineBeyondSavedStep) {
    const std::vector<long> written = {0, 10000, 20000, 30000, 40000, 50000};
    const TableCase cases[] = {
        {30000, {0, 10000, 20000, 30000}},
        {25000, {0, 10000, 20000}}, // no line carries the saved step
        {60000, written},
        {-1, {}},
    };
    std::string p = path("E.dat");
    for (const auto &c : cases) {
        write_file(p, table(written));
        truncate_output_file(p.c_str(), c.saved);
        EXPECT_EQ(table(c.kept), read_file(p)) << "saved step " << c.saved;
    }
    // A line left unfinished by a crash goes too.
    write_file(p, table({0, 100}) + "         200   -1.");
    truncate_output_file(p.c_str(), 1000);
    EXPECT_EQ(table({0, 100}), read_file(p));
    // A title alone stays.
    write_file(p, table({}));
    truncate_output_file(p.c_str(), 0);
    EXPECT_EQ(table({}), read_file(p));
}

// One movie frame: `MODEL` with the given number, a `REMARK` holding the step, one atom line, and
// `ENDMDL`.
std::string movie_frame(int model, long step) {
    char head[80];
    snprintf(head, sizeof head, "MODEL     %d\nREMARK    MC step:  %ld\n", model, step);
    return std::string(head) + "ATOM      4  C0  ALA A   1       0.000   0.100   0.200\nENDMDL \n";
}

TEST_F(Writers, PdbMovieIsCutByEachFramesOwnStep) {
    // Written every 100 steps up to 200, then every 50 steps: the frame numbers no longer
    // tell the steps.
    const std::string frames[] = {movie_frame(0, 0), movie_frame(1, 100), movie_frame(2, 200),
                                  movie_frame(5, 250), movie_frame(6, 300)};
    std::string all;
    for (const auto &f : frames)
        all += f;
    std::string p = path("movie.pdb");

    write_file(p, all);
    // Cutting at 250 keeps frames up to model 5, whose `REMARK` says 250, and drops model 6 at
    // step 300.
    truncate_pdb_movie(p.c_str(), 250);
    EXPECT_EQ(frames[0] + frames[1] + frames[2] + frames[3], read_file(p));

    write_file(p, all);
    truncate_pdb_movie(p.c_str(), 150);
    EXPECT_EQ(frames[0] + frames[1], read_file(p));

    write_file(p, all);
    truncate_pdb_movie(p.c_str(), 1000);
    EXPECT_EQ(all, read_file(p));

    // An unfinished last frame is dropped.
    write_file(p, frames[0] + frames[1] + "MODEL     2\nREMARK    MC step:  200\nATOM      4  C");
    truncate_pdb_movie(p.c_str(), 1000);
    EXPECT_EQ(frames[0] + frames[1], read_file(p));

    // Frames written by the movie writer carry their step.
    WriterSystem sys;
    sys.s.step = 400;
    // Opening with "w" leaves the file holding only the single frame at step 400. Cutting at 399
    // therefore empties it.
    FILE *f = fopen(p.c_str(), "w");
    pdbsave_movie_append(&sys.s, f, 7, p.c_str());
    fclose(f);
    std::vector<std::string> L = lines_of(read_file(p));
    EXPECT_EQ("MODEL     7", L[0]);
    EXPECT_EQ("REMARK    MC step:  400", L[1]);
    EXPECT_EQ("ENDMDL ", L.back());
    truncate_pdb_movie(p.c_str(), 399);
    EXPECT_EQ("", read_file(p));
}

// Both truncators end the process with exit code 1 when the file cannot be opened.
TEST_F(Writers, MissingTablesEndTheRun) {
    std::string missing = path("none.dat");
    EXPECT_EXIT(
        {
            messages_to_stderr();
            truncate_output_file(missing.c_str(), 5);
        },
        ::testing::ExitedWithCode(1), "Could not open file");
    EXPECT_EXIT(
        {
            messages_to_stderr();
            truncate_pdb_movie(missing.c_str(), 5);
        },
        ::testing::ExitedWithCode(1), "Could not open file");
}

} // namespace

namespace {

TEST_F(Writers, SummaryListsAtomsAndTermsAndRefreshesDihedralsInDynamics) {
    WriterSystem sys;
    // With `minv` at 2.0, the force of 3.0 on atom 10 prints as 1.500.
    for (auto &a : sys.atoms)
        a.minv = 2.0;
    sys.atoms[10].f[0] = 3.0;
    sys.s.time_stepping = 1;
    // The fourth point lies out of the plane of the first three, so the chain's dihedral is finite
    // and differs from the value it held before.
    const double chain[4][3] = {{0, 0, 0}, {1.5, 0, 0}, {2, 1.4, 0}, {3.4, 1.6, 0.9}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            sys.atoms[i].x[k] = chain[i][k];
    // Kept to show that `print_state_summary` recomputes `theta` from the positions when
    // `time_stepping` is 1.
    const double stale = sys.dihedrals[0].theta;
    std::string p = path("out_state_summary.dat");
    print_state_summary(p.c_str(), &sys.s);
    // the dihedral now holds the angle of the positions, within [0, 2 pi]
    const dih &d = sys.dihedrals[0];
    double t = getdihedral(d.atom1->x, d.atom2->x, d.atom3->x, d.atom4->x);
    ASSERT_TRUE(std::isfinite(t));
    EXPECT_NEAR(t, d.theta, 1e-12);
    EXPECT_NE(stale, d.theta);
    std::vector<std::string> L = lines_of(read_file(p));
    ASSERT_GT(L.size(), 20u);
    EXPECT_EQ("System load summary ", L[0]);
    // The first dummy atom is numbered -2. Atom lines begin three lines later, so atom 10 is found
    // at L[18].
    EXPECT_EQ("   -2 DU1                      0.000   0.000   0.000", L[5]);
    // 3 dummies, then 12 atoms; the second water hydrogen has no internal-coordinate columns
    // and its force is f / minv
    const std::string &w = L[8 + 10];
    EXPECT_EQ(0u, w.find("   11 C10   110  TIP3     7   12.500  12.600  12.700")) << w;
    EXPECT_NE(std::string::npos, w.find("   1.500   0.000   0.000")) << w;
    int bonds = 0, adds = 0;
    for (const auto &l : L) {
        // Bond lines are recognised by a " - " between atoms and an "(ALA" residue tag. Added
        // terms are recognised by the "add" marker.
        if (l.find(" - ") != std::string::npos && l.find("(ALA") != std::string::npos) bonds++;
        if (l.find("     add ") != std::string::npos) adds++;
    }
    EXPECT_GT(bonds, 0);
    EXPECT_EQ(3, adds); // the additional bond, angle and improper
}

} // namespace
