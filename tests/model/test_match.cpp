#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "control/vecmath.h"
#include "energy/nonbonded_dbl.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/forcefield.h"
#include "model/match.h"
#include "model/pdb.h"
#include "model/records.h"
#include "model/reslists.h"
#include "model/toy_system.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

// Hydrogens are type 4 in the fixtures; matching needs only the element.
atomtype HYDROGEN{"H", 4, 1, 0, 0, 0, 1.008};
atomtype HEAVY{"C", 0, 6, 0, 0, 0, 12.011};

void give_elements(state *s) {
    for (int i = 0; i < s->natoms; ++i)
        s->atoms[i].atomtype = s->atoms[i].type == 4 ? &HYDROGEN : &HEAVY;
}

db_entry *db(const char *name, int32_t *n) {
    db_entry *entries = nullptr;
    load_db((std::string(ZELKO_SOURCE_DIR "/tests/model/fixtures/") + name).c_str(), &entries, n);
    return entries;
}

std::string pdb_line(const atom &a, int serial, const char *resname, char chain, int resnum) {
    char line[96];
    snprintf(line, sizeof line, "ATOM  %5d %-5s%-4s%c%4d    %8.3f%8.3f%8.3f  1.00  0.00\n", serial,
             a.name, resname, chain, resnum, a.x[0], a.x[1], a.x[2]);
    return line;
}

// A system of the given sequence, bent away from the database geometry, written as PDB text.
std::string bent_peptide_pdb(const char *seq, state *src) {
    int32_t n = 0;
    db_entry *entries = db("db_small.dat", &n);
    const std::string dir = testsupport::make_temp_dir();
    testsupport::write_file(dir + "/seq", seq);
    load_sequence((dir + "/seq").c_str(), src, entries, n);
    for (int i = 0; i < src->nbnd_zmat; ++i)
        src->bnd[i].r *= 1.02;
    for (int i = 0; i < src->ndih_zmat; ++i)
        src->dih[i].theta = fmod(src->dih[i].theta + 0.3 + 0.05 * i, 2 * pi);
    for (int k = 0; k < 6; ++k)
        src->mol[0].dof[k] += 0.2;
    construct_cartesians_state(src);
    std::string text;
    for (int i = 0; i < src->natoms; ++i) {
        const atom &a = src->atoms[i];
        text += pdb_line(a, i + 1, a.res->name, 'A', a.res->number + 1);
    }
    return text + "END\n";
}

struct loaded {
    state s{};
    pdb p{};
    loaded(const std::string &text, const char *dbname) {
        set_origin_atoms();
        int32_t n = 0;
        db_entry *entries = db(dbname, &n);
        std::string path = testsupport::make_temp_dir() + "/in.pdb";
        testsupport::write_file(path, text);
        FILE *f = fopen(path.c_str(), "r");
        pdb_load(f, &p);
        fclose(f);
        load_polymer_system(&s, entries, n, &p);
        build_res_lists_and_nb123(&s);
        give_elements(&s);
    }
};

// Positions after matching against the file's, atom by atom (both systems list atoms alike).
double max_deviation(const state &a, const state &b, const std::function<bool(const atom &)> &use) {
    double worst = 0.0;
    for (int i = 0; i < a.natoms; ++i)
        if (use(a.atoms[i])) worst = std::max(worst, getdistance(a.atoms[i].x, b.atoms[i].x));
    return worst;
}

TEST(PdbMatch, MatchedAtomsKeepTheirFilePositions) {
    for (const char *seq : {"ALA ALA ALA ALA", "ALA ALA"}) {
        SCOPED_TRACE(seq);
        set_origin_atoms();
        state src{};
        std::string text = bent_peptide_pdb(seq, &src);
        loaded sys(text, "db_small.dat");
        ASSERT_EQ(src.natoms, sys.s.natoms);
        // The database geometry is far from the file's before matching.
        EXPECT_GT(max_deviation(sys.s, src, [](const atom &) { return true; }), 1.0);
        sys.s.match_hydrogens = 1;
        log_capture log;
        match_pdb_coordinates(&sys.s, &sys.p);
        EXPECT_LT(max_deviation(sys.s, src, [](const atom &) { return true; }), 1e-3);
        const std::string out = log.text();
        EXPECT_EQ(std::string::npos, out.find("could not find")) << out;
        if (sys.s.nres > 2)
            EXPECT_NE(std::string::npos, out.find("fit to PDB coordinates: RMSD = 0.000")) << out;
        else // two CA atoms leave the fit's rotation free: no fit
            EXPECT_NE(std::string::npos, out.find("fit to PDB coordinates: skipped")) << out;
        // Afterwards only the CA atoms are selected.
        for (int i = 0; i < sys.s.natoms; ++i)
            EXPECT_EQ(!strcmp(sys.s.atoms[i].name, "CA"), sys.s.atoms[i].selected == 1);
    }
}

TEST(PdbMatch, HydrogensKeepDatabaseValuesUnlessAsked) {
    set_origin_atoms();
    state src{};
    std::string text = bent_peptide_pdb("ALA ALA ALA", &src);
    loaded sys(text, "db_small.dat");
    sys.s.match_hydrogens = 0;
    log_capture log;
    match_pdb_coordinates(&sys.s, &sys.p);
    auto heavy = [](const atom &a) { return a.type != 4; };
    EXPECT_LT(max_deviation(sys.s, src, heavy), 1e-3);
    EXPECT_GT(max_deviation(sys.s, src, [&](const atom &a) { return !heavy(a); }), 0.05);
    // Database bond length of the amide hydrogen of residue 2.
    atom *h = get_atom_by_name_from_res(&sys.s.res[1], "H");
    EXPECT_NEAR(1.01, getdistance(h->x, h->ref1->x), 1e-9);
}

TEST(PdbMatch, MissingAtomWarnedAndPlacedFromTheDatabase) {
    set_origin_atoms();
    state src{};
    std::string text = bent_peptide_pdb("ALA ALA ALA", &src);
    // Drop the CB of residue 2 from the file.
    size_t at = text.find("CB   ALA A   2");
    ASSERT_NE(std::string::npos, at);
    size_t start = text.rfind('\n', at) + 1;
    text.erase(start, text.find('\n', at) + 1 - start);
    loaded sys(text, "db_small.dat");
    sys.s.match_hydrogens = 1;
    log_capture log;
    match_pdb_coordinates(&sys.s, &sys.p);
    EXPECT_NE(std::string::npos,
              log.text().find("match PDB xyz: could not find atom  CB   (ALA  A   2)  in PDB - "
                              "using database defaults\n"))
        << log.text();
    atom *cb = get_atom_by_name_from_res(&sys.s.res[1], "CB");
    EXPECT_NEAR(1.525, getdistance(cb->x, cb->ref1->x), 1e-9);
    EXPECT_LT(max_deviation(sys.s, src, [](const atom &a) { return strcmp(a.name, "CB"); }), 1e-3);
}

// The text without the atom lines whose name and residue columns (from 13) begin with one of
// `drop`.
std::string without_atoms(std::string text, std::initializer_list<const char *> drop) {
    std::string out;
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = text.substr(from, end + 1 - from);
        bool keep = true;
        for (const char *d : drop)
            keep = keep && (line.size() < 12 || line.compare(12, strlen(d), d) != 0);
        if (keep) out += line;
    }
    return out;
}

// Heavy atoms the file lacks are counted in one warning on standard error and in the log, the
// first five named; missing hydrogens (a crystal structure has none) are only logged.
TEST(PdbMatch, MissingHeavyAtomsCountedInOneWarning) {
    const struct {
        const char *what;
        std::initializer_list<const char *> drop;
        int count;
        const char *err;
    } cases[] = {
        {"every hydrogen", {"H"}, 0, ""},
        {"one side chain and hydrogens",
         {"CB   ALA A   2", "HB1  ALA A   2", "H    ALA A   3"},
         1,
         "warning: 1 heavy atom of the system missing from the PDB file, placed from the "
         "database geometry: CB (ALA A 2); see log.txt\n"},
        {"six heavy atoms",
         {"CB   ALA A   1", "CB   ALA A   2", "O    ALA A   2", "CB   ALA A   3", "O    ALA A   3",
          "OXT  ALA A   3"},
         6,
         "warning: 6 heavy atoms of the system missing from the PDB file, placed from the "
         "database geometry: CB (ALA A 1), CB (ALA A 2), O (ALA A 2), O (ALA A 3), OXT (ALA A 3), "
         "...; see log.txt\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_origin_atoms();
        state src{};
        loaded sys(without_atoms(bent_peptide_pdb("ALA ALA ALA", &src), c.drop), "db_small.dat");
        log_capture log;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.count, report_missing_heavy_atoms(&sys.s, &sys.p));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.err, err);
        EXPECT_NE(std::string::npos, log.text().find(err));
    }
}

// Three hydrogens that the database puts 5 degrees apart: each close pair is met by an
// additional H-C-H angle below 20 degrees. A hydrogen is mirrored at most once.
TEST(PdbMatch, CrowdedHydrogensFlippedOnceAndWrapped) {
    std::string text = "ATOM      1  C1  MTH     1       0.000   0.000   0.000\n"
                       "ATOM      2  C2  MTH     1       1.500   0.000   0.000\n"
                       "ATOM      3  C3  MTH     1      -0.500   1.400   0.000\n"
                       "ATOM      4  H1  MTH     1       1.900   1.000   0.000\n"
                       "ATOM      5  H2  MTH     1       1.900  -0.500   0.870\n"
                       "ATOM      6  H3  MTH     1       1.900  -0.500  -0.870\n"
                       "END\n";
    loaded sys(text, "db_flip.dat");
    sys.s.match_hydrogens = 0;
    double db_theta[3];
    for (int i = 0; i < 3; ++i)
        db_theta[i] = *sys.s.atoms[3 + i].theta;
    log_capture log;
    match_pdb_coordinates(&sys.s, &sys.p);
    const std::string out = log.text();
    int lines = 0;
    for (size_t p = out.find("flipped atom"); p != std::string::npos;
         p = out.find("flipped atom", p + 1))
        ++lines;
    int flipped = 0;
    for (int i = 0; i < 3; ++i) {
        double t = *sys.s.atoms[3 + i].theta;
        EXPECT_GE(t, 0.0);
        EXPECT_LT(t, 2 * pi);
        if (fabs(t - db_theta[i]) > 1e-12) {
            ++flipped;
            EXPECT_NEAR(2 * pi - db_theta[i], t, 1e-12) << i;
        }
    }
    EXPECT_EQ(flipped, lines) << out;
    EXPECT_EQ(2, flipped) << out;
    EXPECT_NE(std::string::npos, out.find("flipped atom    4 H1   (MTH   0)\n")) << out;
    EXPECT_NE(std::string::npos, out.find("fit to PDB coordinates: skipped")) << out;
}

void match_to_stderr(loaded *sys) {
    logfile = stderr;
    match_pdb_coordinates(&sys->s, &sys->p);
}

TEST(PdbMatch, WaterAndRigidMoleculesNeedEveryAtom) {
    // A water's atoms are checked as the file is read: one that lacks an atom never reaches the
    // matching.
    EXPECT_EXIT(
        {
            logfile = stderr;
            loaded sys("ATOM      1  OW  SOL     7       0.000   0.000   0.000\n"
                       "ATOM      2  HW1 SOL     7       0.957   0.000   0.000\n"
                       "ATOM      3  XX  SOL     7      -0.240   0.927   0.000\nEND\n",
                       "db_small.dat");
        },
        ::testing::ExitedWithCode(1), "water SOL 7 holds atom XX, which is none of the three");
    {
        loaded sys("REMARK zelko: rigid\n"
                   "ATOM      1  C1  DIP     3       0.000   0.000   0.000\n"
                   "ATOM      2  C2  DIP     3       1.500   0.000   0.000\n"
                   "ATOM      3  C3  DIP     3       2.000   1.400   0.000\n"
                   "ATOM      4  C4  DIP     3       3.500   1.400   0.000\nEND\n",
                   "db_small.dat");
        ASSERT_EQ(1, sys.s.mol[0].rigid);
        EXPECT_EXIT(match_to_stderr(&sys), ::testing::ExitedWithCode(1),
                    "match PDB xyz: atom C5 of molecule 1 \\(DIP, PDB number 3\\) not found");
    }
}

TEST(PdbMatch, WaterAtomsFoundByEitherNameAndRebuilt) {
    loaded sys("ATOM      1  O   SOL     7       1.000   2.000   3.000\n"
               "ATOM      2  HW1 SOL     7       1.957   2.000   3.000\n"
               "ATOM      3  HW2 SOL     7       0.760   2.927   3.000\nEND\n",
               "db_small.dat");
    match_pdb_coordinates(&sys.s, &sys.p);
    const atom *w = sys.s.mol[0].atoms;
    EXPECT_EQ(1.0, w[0].x[0]);
    EXPECT_NEAR(0.9572, getdistance(w[0].x, w[1].x), 1e-9);
    EXPECT_NEAR(0.9572, getdistance(w[0].x, w[2].x), 1e-9);
}

// A water of the oxygen and one hydrogen is rebuilt from the file's positions: the oxygen
// stays, the hydrogen keeps its direction at the TIP3P bond length (in the place of the first
// hydrogen, whichever of the two the file holds), and the other takes the TIP3P angle.
TEST(PdbMatch, WaterOfOneHydrogenRebuiltKeepingTheFilesHydrogen) {
    init_tip3p();
    for (const char *h : {"HW1", "HW2"}) {
        SCOPED_TRACE(h);
        char text[256];
        snprintf(text, sizeof text,
                 "ATOM      1  OW  SOL     7       1.000   2.000   3.000\n"
                 "ATOM      2  %-4sSOL     7       1.600   2.800   3.000\nEND\n",
                 h);
        loaded sys(text, "db_small.dat");
        ASSERT_EQ(2, sys.p.mol[0].numatoms);
        match_pdb_coordinates(&sys.s, &sys.p);
        const atom *w = sys.s.mol[0].atoms;
        const double O[3] = {1.0, 2.0, 3.0}, u[3] = {0.6, 0.8, 0.0}; // the file's O-H, 1 A
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(O[k], w[0].x[k]);
            EXPECT_NEAR(O[k] + 0.9572 * u[k], w[1].x[k], 1e-9);
        }
        EXPECT_NEAR(0.9572, getdistance(w[0].x, w[2].x), 1e-9);
        EXPECT_NEAR(104.52 * pi / 180.0, getangle(w[1].x, w[0].x, w[2].x), 1e-9);
    }
}

TEST(PdbBox, HalfEdgesCentreAndVolume) {
    toy_system t;
    int r = t.add_res(t.add_mol(SOLUTE), "X", 1);
    t.add_atom(r, "A"), t.add_atom(r, "B");
    state *s = t.finish();
    s->atoms[0].x[0] = 2.0, s->atoms[1].x[0] = 4.0, s->atoms[1].x[2] = -1.0;
    pdb p{};
    p.a = 30.0, p.b = -20.0, p.c = 10.0;
    get_box_from_PDB(s, &p);
    EXPECT_EQ(15.0, s->half_box[0]);
    EXPECT_EQ(10.0, s->half_box[1]);
    EXPECT_EQ(5.0, s->half_box[2]);
    EXPECT_EQ(3.0, s->box_center[0]);
    EXPECT_EQ(-0.5, s->box_center[2]);
    EXPECT_EQ(6000.0, s->V);
}

void check_to_stderr(state *s) {
    logfile = stderr;
    check_pdb_waters_need_coordinates(s);
}

TEST(PdbMatch, WatersWithoutFileCoordinatesRefused) {
    loaded sys("ATOM      1  OW  SOL     7       0.000   0.000   0.000\n"
               "ATOM      2  HW1 SOL     7       0.957   0.000   0.000\n"
               "ATOM      3  HW2 SOL     7      -0.240   0.927   0.000\nEND\n",
               "db_small.dat");
    EXPECT_EXIT(check_to_stderr(&sys.s), ::testing::ExitedWithCode(1),
                "holds water molecules.*set use_pdb_coordinates = 1");
    // Without waters nothing happens.
    toy_system t;
    t.add_atom(t.add_res(t.add_mol(SOLUTE), "X", 1), "A");
    check_pdb_waters_need_coordinates(t.finish());
}

// The naming of each residue is the set (atom names or alternative group names) that finds more
// of its atoms; ties keep the atom names. Both sets share names such as HG12.
TEST(PdbMatch, HydrogenNamingChosenPerResidue) {
    toy_system t;
    int r = t.add_res(t.add_mol(PROTEIN), "ILE", 1);
    const char *names[][2] = {{"CA", ""}, {"HG12", "HG11"}, {"HG13", "HG12"}, {"HG21", ""}};
    for (auto &n : names)
        snprintf(t.atoms[t.add_atom(r, n[0])].name2, sizeof(atom::name2), "%s", n[1]);
    state *s = t.finish();
    std::vector<atom *> list;
    for (int i = 0; i < s->natoms; ++i)
        list.push_back(&s->atoms[i]);
    s->res[0].atoms = list.data();
    s->res[0].natoms = s->natoms;
    struct Case {
        std::vector<const char *> file;
        int32_t hg;
    } cases[] = {
        {{"CA", "HG12", "HG13", "HG21"}, 0}, // own names: 4 against 3
        {{"CA", "HG11", "HG12", "HG21"}, 1}, // alternative names: 4 against 3
        {{"CA", "HG21"}, 0},                 // a tie
        {{"CA", "HG12"}, 0},                 // HG12 is a name of both sets: a tie
        {{"CA", "HG11"}, 1},
        {{}, 0},
    };
    for (const Case &c : cases) {
        std::vector<pdb_atom> atoms(c.file.size());
        for (size_t i = 0; i < atoms.size(); ++i)
            snprintf(atoms[i].name, sizeof atoms[i].name, "%s", c.file[i]);
        pdb_res pr{};
        pr.atoms = atoms.data();
        pr.numatoms = (int32_t)atoms.size();
        EXPECT_EQ(c.hg, check_pdb_type(&pr, &s->res[0])) << c.file.size();
    }
}

} // namespace
