#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "control/log.h"
#include "tiny_system.h"

namespace {

// n one-atom template molecules (one residue each) on the x axis at the given positions.
void line_of_atoms(tiny::system &y, const std::vector<double> &xs) {
    std::mt19937 rng(1);
    std::vector<tiny::molecule_layout> layout(xs.size(), {SOLUTE, 0, {1}});
    tiny::build(y, layout, rng);
    for (size_t i = 0; i < xs.size(); i++) {
        y.atoms[i].x[0] = xs[i];
        y.atoms[i].x[1] = y.atoms[i].x[2] = 0.0;
    }
}

// Rigid molecules have no entry inside them, water pairs one entry; the list test is strict;
// with periodic boundaries 0.9 box lengths apart is 0.1 box lengths.
TEST(PairList, MembershipRules) {
    std::mt19937 rng(2);
    tiny::system y;
    tiny::build(y, {{PROTEIN, 1, {2, 2}}, {TIP3P, 1, {0}}, {TIP3P, 1, {0}}}, rng);
    const double o1[3] = {0, 0, 0}, o2[3] = {3, 0, 0};
    tiny::place_water(y.mols[1], o1, rng);
    tiny::place_water(y.mols[2], o2, rng);
    tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
    init_nb_lists(&y.s);
    // rigid chain: nothing inside; water-water 1; chain residue x water 4
    EXPECT_EQ(5, y.s.nentries);
    for (int k = 0; k < y.s.nentries; k++) {
        const enb_entry &e = y.s.entries[k];
        EXPECT_NE(e.res1->mol, e.res2->mol);
        EXPECT_LE(e.res1->index, e.res2->index);
    }
    // every atom's build position was set
    EXPECT_EQ(y.atoms[4].x[0], y.atoms[4].x0[0]);

    tiny::system z;
    line_of_atoms(z, {0.0, 5.0, -9.0});
    tiny::set_cutoff_record(z.s, 3.0, 0.5, 2.0, 0); // list radius 5
    init_nb_lists(&z.s);
    EXPECT_EQ(3, z.s.nentries); // three self entries; 5 A is not below 5 A
    z.s.use_pbc = 1;
    z.s.half_box[0] = z.s.half_box[1] = z.s.half_box[2] = 5.0;
    init_nb_lists(&z.s);
    // 0 and -9 are 1 A apart through the box, 5 and -9 are 4 A apart
    EXPECT_EQ(5, z.s.nentries);
    EXPECT_EQ(3, z.res_atoms.size());
    EXPECT_EQ(3, z.residues[2].nenb); // self, with 0 and with 5
}

// The build takes the reference distances two residues at a time; its list must be exactly the
// pairs that the pair rule get_ref_r2min_ puts within range, in build order, for open and
// periodic systems, with odd and even residue counts.
TEST(PairList, SameAsThePairRuleOnRandomPositions) {
    for (int n : {2, 7, 40, 41}) {
        for (int pbc = 0; pbc < 2; pbc++) {
            std::mt19937 rng(40 + n + pbc);
            tiny::system y;
            line_of_atoms(y, std::vector<double>(n, 0.0));
            std::uniform_real_distribution<double> U(-10.0, 10.0);
            for (int i = 0; i < n; i++)
                for (int k = 0; k < 3; k++)
                    y.atoms[i].x[k] = U(rng);
            // some pairs exactly at the list radius along one axis
            if (n > 3) {
                y.atoms[1].x[0] = y.atoms[0].x[0] + 6.0;
                y.atoms[1].x[1] = y.atoms[0].x[1];
                y.atoms[1].x[2] = y.atoms[0].x[2];
            }
            tiny::set_cutoff_record(y.s, 4.0, 0.5, 2.0, 0); // list radius 6
            y.s.use_pbc = pbc;
            y.s.half_box[0] = 10.0;
            y.s.half_box[1] = 9.0;
            y.s.half_box[2] = 11.0;
            init_nb_lists(&y.s);
            int k = 0;
            for (int i = 0; i < n; i++)
                for (int j = i; j < n; j++) {
                    double d2 = get_ref_r2min_(&y.residues[i], &y.residues[j], pbc, y.s.half_box);
                    if (!(d2 < 36.0)) continue;
                    ASSERT_LT(k, y.s.nentries) << n << " pbc " << pbc;
                    EXPECT_EQ(&y.residues[i], y.s.entries[k].res1) << n << " pbc " << pbc;
                    EXPECT_EQ(&y.residues[j], y.s.entries[k].res2) << n << " pbc " << pbc;
                    k++;
                }
            EXPECT_EQ(k, y.s.nentries) << n << " pbc " << pbc;
            if (n > 2) {
                EXPECT_GT(k, n); // more than the self entries
            }
        }
    }
}

// A rebuild visits only the pairs in range and the previous entries: after random moves every
// pair within range is listed in order, a pair that stayed keeps its entry (marked here by its
// energies) and a pair that entered is new.
TEST(PairList, RebuildKeepsThePairsThatStay) {
    for (int pbc = 0; pbc < 2; pbc++) {
        std::mt19937 rng(60 + pbc);
        const int n = 90;
        tiny::system y;
        line_of_atoms(y, std::vector<double>(n, 0.0));
        std::uniform_real_distribution<double> U(-10.0, 10.0), step(-1.5, 1.5);
        for (int i = 0; i < n; i++) {
            for (int k = 0; k < 3; k++)
                y.atoms[i].x[k] = U(rng);
            y.atoms[i].q = 0.0; // an entering pair's Coulomb energy is then 0
        }
        tiny::set_cutoff_record(y.s, 4.0, 0.5, 2.0, 0); // list radius 6
        y.s.use_pbc = pbc;
        y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = 10.0;
        init_nb_lists(&y.s);
        for (int round = 0; round < 5; round++) {
            std::vector<double> mark(static_cast<size_t>(n * n), 0.0);
            for (int k = 0; k < y.s.nentries; k++) {
                enb_entry &e = y.s.entries[k];
                e.Ecoul = e.Ecoul_old = 1000.0 + k + 100000.0 * round;
                mark[e.res1->index * n + e.res2->index] = e.Ecoul;
            }
            for (int i = 0; i < n; i++)
                for (int k = 0; k < 3; k++)
                    y.atoms[i].x[k] += step(rng);
            update_nb_lists(&y.s);
            int k = 0, kept = 0, entered = 0;
            for (int i = 0; i < n; i++)
                for (int j = i; j < n; j++) {
                    double d2 = get_ref_r2min_(&y.residues[i], &y.residues[j], pbc, y.s.half_box);
                    if (!(d2 < 36.0)) continue;
                    ASSERT_LT(k, y.s.nentries);
                    const enb_entry &e = y.s.entries[k++];
                    ASSERT_EQ(&y.residues[i], e.res1);
                    ASSERT_EQ(&y.residues[j], e.res2);
                    const double m = mark[i * n + j];
                    if (m != 0.0) {
                        EXPECT_EQ(m, e.Ecoul_old) << i << "-" << j;
                        kept++;
                    } else {
                        EXPECT_EQ(0.0, e.Ecoul_old) << i << "-" << j; // evaluated afresh
                        entered++;
                    }
                }
            EXPECT_EQ(k, y.s.nentries);
            EXPECT_GT(kept, n);
            EXPECT_GT(entered, 0);
        }
    }
}

// A rebuild with unchanged positions keeps entries, order and energies; a pair that enters the
// list is evaluated at once and its energy added to the totals; the first entry grows the
// array to 10000, the 10001st to 20000.
TEST(PairList, RebuildReuseAndGrowth) {
    tiny::system y;
    line_of_atoms(y, {0.0, 3.0, 20.0});
    for (int i = 0; i < 3; i++)
        y.atoms[i].q = 5.0;
    tiny::set_cutoff_record(y.s, 5.0, 1.0, 1.0, 1);
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    tiny::commit_all(y.s);
    ASSERT_EQ(4, y.s.nentries);
    y.s.entries[1].Ecoul = y.s.entries[1].Ecoul_old = 123.0; // a mark that reuse must keep
    update_nb_lists(&y.s);
    ASSERT_EQ(4, y.s.nentries);
    EXPECT_EQ(123.0, y.s.entries[1].Ecoul);
    EXPECT_EQ(1, y.s.nupdates);
    EXPECT_EQ(&y.s.entries[1], y.residues[1].enb[0]);

    // the third atom jumps next to the second: its pair enters with its energy
    y.s.entries[1].Ecoul = y.s.entries[1].Ecoul_old = 0.0;
    calc_all_energies(&y.s);
    const double Ecoul0 = y.s.Ecoul, Etotal0 = y.s.Etotal;
    y.atoms[2].x[0] = y.atoms[2].x_old[0] = 6.0;
    update_nb_lists(&y.s);
    ASSERT_EQ(5, y.s.nentries);
    const enb_entry &e = y.s.entries[3]; // (1, 2) after (0,0), (0,1), (1,1)
    ASSERT_EQ(&y.residues[2], e.res2);
    const double expect = 25.0 / 3.0;
    EXPECT_NEAR(expect, e.Ecoul, 1e-12);
    EXPECT_EQ(e.Ecoul, e.Ecoul_old);
    EXPECT_NEAR(Ecoul0 + e.Ecoul, y.s.Ecoul, 1e-12);
    EXPECT_NEAR(Etotal0 + e.Ecoul + e.Evdw, y.s.Etotal, 1e-12);
    EXPECT_EQ(6.0, y.atoms[2].x0[0]);

    tiny::system big;
    std::vector<double> xs(141, 0.0);
    line_of_atoms(big, xs);
    tiny::set_cutoff_record(big.s, 1e20, 0.5, 2.0, 0);
    init_nb_lists(&big.s);
    EXPECT_EQ(141 * 142 / 2, big.s.nentries);
    EXPECT_EQ(20000, big.s.max_entries);
    tiny::system small;
    line_of_atoms(small, {0.0});
    tiny::set_cutoff_record(small.s, 1e20, 0.5, 2.0, 0);
    init_nb_lists(&small.s);
    EXPECT_EQ(10000, small.s.max_entries);
}

std::string read_file(const char *name) {
    std::ifstream f(name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(PairList, DebugLogLinesOfARebuild) {
    tiny::system y;
    line_of_atoms(y, {0.0, 1.0});
    tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
    init_nb_lists(&y.s);
    FILE *saved = logfile;
    for (int level : {1, 2}) {
        logfile = tmpfile();
        y.s.print_debug = level;
        y.s.step = 1234;
        update_nb_lists(&y.s);
        fflush(logfile);
        rewind(logfile);
        char buf[256] = {0};
        size_t n = fread(buf, 1, sizeof buf - 1, logfile);
        fclose(logfile);
        EXPECT_STREQ(level == 2 ? "nb list update: mcstep = 1234  - done\n" : "",
                     std::string(buf, n).c_str());
    }
    logfile = saved;
}

TEST(PairList, DumpOfEntriesAndMatrix) {
    std::mt19937 rng(6);
    tiny::system y;
    tiny::build(y, {{PROTEIN, 0, {2, 2}}, {TIP3P, 1, {0}}}, rng);
    y.residues[2].number = 2000000000; // a label number far beyond the usual width
    const double o[3] = {5, 0, 0};
    tiny::place_water(y.mols[1], o, rng);
    for (int i = 0; i < 4; i++)
        y.atoms[i].x[0] = 1.5 * i;
    tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    char dir[] = "/tmp/zelko_enbXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/out_enb.dat";
    print_enb(path.c_str(), &y.s);
    std::string text = read_file(path.c_str());
    remove(path.c_str());
    rmdir(dir);
    EXPECT_EQ(0u, text.find("nonbonded energy details \n\n use_cutoff = 0\n use_pbc    = 0\n"));
    // matrix rows: own codes and linked codes '#', water pairs '*', below the diagonal '.'
    EXPECT_NE(std::string::npos, text.find("(ALA  A   1)  # # * \n"));
    EXPECT_NE(std::string::npos, text.find("(ALA  A   2)  . # * \n"));
    EXPECT_NE(std::string::npos, text.find("(HOH 2000000000)  . . . \n"));
    char row[200];
    const enb_entry &e = y.s.entries[2];
    snprintf(row, sizeof row, "     2    (ALA  A   1) - (HOH 2000000000) %12.5f %12.5f\n", e.Ecoul,
             e.Evdw);
    EXPECT_NE(std::string::npos, text.find(row)) << text;
}

// A box of 512 TIP3P waters with periodic boundaries, a cut-off on the O-O distance and the
// quintic feather, against the independent script tip3p_box.py (numbers committed beside it).
TEST(Tip3pBox, MatchesIndependentGroupCutoffSum) {
    std::ifstream xyz(ZELKO_SOURCE_DIR "/tests/energy/data/tip3p_box.xyz");
    ASSERT_TRUE(xyz.good());
    int n;
    double half;
    xyz >> n >> half;
    std::mt19937 rng(1);
    tiny::system y;
    std::vector<tiny::molecule_layout> layout(n, {TIP3P, 1, {0}});
    tiny::build(y, layout, rng);
    for (int i = 0; i < 3 * n; i++)
        for (int k = 0; k < 3; k++)
            xyz >> y.atoms[i].x[k];
    ASSERT_TRUE(xyz.good());
    std::ifstream ref(ZELKO_SOURCE_DIR "/tests/energy/data/tip3p_box_ref.txt");
    std::string comment;
    std::getline(ref, comment);
    int checked = 0;
    double rc, f, expect;
    int use_feather, pairs;
    while (ref >> rc >> f >> use_feather >> pairs >> expect) {
        SCOPED_TRACE(use_feather);
        tiny::set_cutoff_record(y.s, rc, f, 2.0, use_feather);
        y.s.use_pbc = 1;
        y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = half;
        y.s.V = 8 * half * half * half;
        init_nb_lists(&y.s);
        calc_all_energies(&y.s);
        int nonzero = 0;
        for (int k = 0; k < y.s.nentries; k++)
            nonzero += y.s.entries[k].Ecoul != 0.0;
        EXPECT_EQ(pairs, nonzero);
        EXPECT_EQ(0.0, y.s.Evdw);
        EXPECT_NEAR(expect, y.s.Epot, 1e-9 * std::fabs(expect));
        checked++;
    }
    EXPECT_EQ(2, checked);
}

} // namespace
