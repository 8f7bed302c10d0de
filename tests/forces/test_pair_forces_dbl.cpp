#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "force_system.h"
#include "forces/pair_forces_dbl.h"

namespace {

struct sums {
    double Ecoul = 0, Evdw = 0, E_intra = 0, E_inter = 0, ESXc = 0, ESXv = 0, ESS = 0;
};

double raw_pair(const atom &a, const atom &b) {
    double r2 = 0;
    for (int k = 0; k < 3; k++)
        r2 += (a.x[k] - b.x[k]) * (a.x[k] - b.x[k]);
    const double r = std::sqrt(r2);
    return a.q * b.q / r + a.sqrtA * b.sqrtA / std::pow(r, 12) - a.sqrtB * b.sqrtB / std::pow(r, 6);
}

// Two one-atom template molecules at a given reference distance, cut-off 10 with 2 A of
// feathering: nothing at r = c, unswitched at r = c - f, S(r) times the energy in between, and
// the forces of a switched pair (atom pairs plus switch force) sum to zero.
TEST(PairForcesDbl, CutOffAndFeatherBoundaries) {
    struct row {
        double r;
        int use_feather;
        double S; // expected factor on the unswitched energy
    };
    const double x9 = 0.5, S9 = 1 - 10 * x9 * x9 * x9 + 15 * std::pow(x9, 4) - 6 * std::pow(x9, 5);
    const row rows[] = {
        {10.0, 1, 0.0}, {8.0, 1, 1.0}, {9.0, 1, S9}, {9.0, 0, 1.0}, {9.999, 0, 1.0}};
    for (const auto &rw : rows) {
        SCOPED_TRACE(rw.r);
        forcetest::system y;
        std::mt19937 rng(2);
        tiny::build(y, {{SOLUTE, 0, {1}}, {SOLUTE, 0, {1}}}, rng);
        y.atoms[1].x[0] = rw.r;
        y.atoms[1].x[1] = 0.0;
        forcetest::number_atoms(y.s);
        tiny::set_cutoff_record(y.s, 10.0, 2.0, 1.0, rw.use_feather);
        const double half[3] = {20, 20, 20};
        std::vector<double> f(6, 0.0);
        sums e;
        e_f_dbl_RES_RES(&y.residues[0], &y.residues[1], 0, &y.s.cutoff_rec, half, &e.Ecoul, &e.Evdw,
                        &e.E_intra, &e.E_inter, f.data());
        EXPECT_NEAR(e.Ecoul + e.Evdw, rw.S * raw_pair(y.atoms[0], y.atoms[1]), 1e-12);
        EXPECT_EQ(e.E_intra, 0.0);
        EXPECT_DOUBLE_EQ(e.E_inter, e.Ecoul + e.Evdw);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(f[k] + f[3 + k], 0.0, 1e-12);
        if (rw.S == 0.0) {
            for (double x : f)
                EXPECT_EQ(x, 0.0);
        }
    }
}

// Exclusion codes and classification: a residue's self entry leaves out 1-2 and 1-3 pairs and
// halves 1-4 pairs; a linked pair goes by its code matrix whatever the image code; unlinked
// residues of one molecule add to E_intra, of different molecules to E_inter.
TEST(PairForcesDbl, ExclusionCodesAndIntraInter) {
    forcetest::system y;
    std::mt19937 rng(4);
    tiny::build(y, {{PROTEIN, 0, {4, 1, 1, 1, 1}}, {SOLUTE, 0, {1}}}, rng);
    const double start[3] = {0, 0, 0};
    tiny::place_chain(y.mols[0], start, rng);
    y.atoms[8].x[0] = 3.0;
    y.atoms[8].x[1] = 3.0;
    forcetest::number_atoms(y.s);
    tiny::set_cutoff_record(y.s, 1e20, 1.0, 2.0, 1);
    const double half[3] = {5, 5, 5};
    std::vector<double> f(3 * y.s.natoms, 0.0);
    const cutoff *c = &y.s.cutoff_rec;
    res *R = y.residues.data();

    sums self;
    e_f_dbl_RES_RES(&R[0], &R[0], 0, c, half, &self.Ecoul, &self.Evdw, &self.E_intra, &self.E_inter,
                    f.data());
    // atoms 0..3 along the chain: only 0-3 (a 1-4 pair) interacts, at half strength
    EXPECT_NEAR(self.Ecoul + self.Evdw, 0.5 * raw_pair(y.atoms[0], y.atoms[3]),
                1e-12 * std::fabs(self.Ecoul + self.Evdw));
    EXPECT_DOUBLE_EQ(self.E_intra, self.Ecoul + self.Evdw);

    sums linked; // residue 0 (atoms 0-3) with residue 1 (atom 4): 1-2 to 3, 1-3 to 2, 1-4 to 1
    e_f_dbl_RES_RES(&R[0], &R[1], 0x15, c, half, &linked.Ecoul, &linked.Evdw, &linked.E_intra,
                    &linked.E_inter, f.data());
    EXPECT_NEAR(linked.Ecoul + linked.Evdw,
                0.5 * raw_pair(y.atoms[1], y.atoms[4]) + raw_pair(y.atoms[0], y.atoms[4]),
                1e-12 * std::fabs(linked.Ecoul + linked.Evdw));

    sums far_same, other_mol;
    e_f_dbl_RES_RES(&R[0], &R[4], 0, c, half, &far_same.Ecoul, &far_same.Evdw, &far_same.E_intra,
                    &far_same.E_inter, f.data());
    EXPECT_NE(far_same.E_intra, 0.0);
    EXPECT_EQ(far_same.E_inter, 0.0);
    e_f_dbl_RES_RES(&R[0], &R[5], 0, c, half, &other_mol.Ecoul, &other_mol.Evdw, &other_mol.E_intra,
                    &other_mol.E_inter, f.data());
    EXPECT_EQ(other_mol.E_intra, 0.0);
    EXPECT_NE(other_mol.E_inter, 0.0);
}

// Water with water uses the model's O-O coefficients whatever the oxygen's own; a water with a
// residue uses the oxygen's own coefficients; the image code shifts the owner by -2L / +2L.
TEST(PairForcesDbl, WaterParametersAndImageShift) {
    forcetest::system y;
    std::mt19937 rng(6);
    tiny::build(y, {{TIP3P, 1, {0}}, {TIP3P, 1, {0}}, {SOLUTE, 0, {1}}}, rng);
    const double o1[3] = {9.0, 0, 0}, o2[3] = {-8.0, 0.5, 0}; // 3 A apart through the x face
    tiny::place_water(y.mols[0], o1, rng);
    tiny::place_water(y.mols[1], o2, rng);
    y.atoms[6].x[0] = -7.0;
    y.atoms[6].x[1] = -3.0;
    forcetest::number_atoms(y.s);
    tiny::set_cutoff_record(y.s, 6.0, 1.0, 1.0, 1);
    const double half[3] = {10, 10, 10};
    atom *w1 = &y.atoms[0], *w2 = &y.atoms[3];
    w1->sqrtA = w2->sqrtA = 1.0; // ignored by the water-water kernel
    w1->sqrtB = w2->sqrtB = 1.0;
    std::vector<double> f(3 * y.s.natoms, 0.0);
    sums e;
    e_f_dbl_TIP3P_TIP3P(&y.residues[0], &y.residues[1], 1, &y.s.cutoff_rec, half, &e.ESS, f.data());
    double E = 0;
    const double qq[3][3] = {{tip3p_qqOO, tip3p_qqOH, tip3p_qqOH},
                             {tip3p_qqOH, tip3p_qqHH, tip3p_qqHH},
                             {tip3p_qqOH, tip3p_qqHH, tip3p_qqHH}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double r2 = 0;
            for (int k = 0; k < 3; k++) {
                const double d = w1[i].x[k] - w2[j].x[k] - (k == 0 ? 20.0 : 0.0);
                r2 += d * d;
            }
            E += qq[i][j] / std::sqrt(r2);
            if (i == 0 && j == 0) E += tip3p_AOO / std::pow(r2, 6) - tip3p_COO / std::pow(r2, 3);
        }
    EXPECT_NEAR(e.ESS, E, 1e-10);

    // the energy-only form finds the image itself; without periodic boundaries it has none
    double E_only = 1.0;
    e_f_dbl_TIP3P_TIP3P_(&y.residues[0], &y.residues[1], &y.s.cutoff_rec, half, 1, &E_only);
    EXPECT_NEAR(E_only, e.ESS, 1e-12);
    e_f_dbl_TIP3P_TIP3P_(&y.residues[0], &y.residues[1], &y.s.cutoff_rec, half, 0, &E_only);
    EXPECT_EQ(E_only, 0.0);
    for (int i = 3; i < 6; i++) // water 2 into the feathering zone: 5.83 A
        y.atoms[i].x[1] += 4.5;
    sums zone;
    std::vector<double> fz(3 * y.s.natoms, 0.0);
    e_f_dbl_TIP3P_TIP3P(&y.residues[0], &y.residues[1], 1, &y.s.cutoff_rec, half, &zone.ESS,
                        fz.data());
    e_f_dbl_TIP3P_TIP3P_(&y.residues[0], &y.residues[1], &y.s.cutoff_rec, half, 1, &E_only);
    EXPECT_NE(E_only, 0.0);
    EXPECT_NEAR(E_only, zone.ESS, 1e-12);
    for (int i = 3; i < 6; i++)
        y.atoms[i].x[1] -= 4.5;
    const double L[3] = {20.0, 0.0, 0.0};
    EXPECT_NEAR(calc_rinv_pbc(w1, w2, L), 1.0 / std::sqrt((17.0 - 20.0) * (17.0 - 20.0) + 0.25),
                1e-12);

    // the same water pair without the shift lies beyond the cut-off
    sums none;
    e_f_dbl_TIP3P_TIP3P(&y.residues[0], &y.residues[1], 0, &y.s.cutoff_rec, half, &none.ESS,
                        f.data());
    EXPECT_EQ(none.ESS, 0.0);

    // the residue (owner) with water 2, and water 2 (owner) with the residue, give the same
    std::vector<double> fa(3 * y.s.natoms, 0.0), fb(3 * y.s.natoms, 0.0);
    sums a, b;
    e_f_dbl_RES_TIP3P(&y.residues[2], &y.residues[1], 0, &y.s.cutoff_rec, half, &a.ESXc, &a.ESXv,
                      fa.data());
    e_f_dbl_TIP3P_RES(&y.residues[1], &y.residues[2], 0, &y.s.cutoff_rec, half, &b.ESXc, &b.ESXv,
                      fb.data());
    double r2 = 0;
    for (int k = 0; k < 3; k++)
        r2 += (w2->x[k] - y.atoms[6].x[k]) * (w2->x[k] - y.atoms[6].x[k]);
    EXPECT_NEAR(a.ESXv,
                w2->sqrtA * y.atoms[6].sqrtA / std::pow(r2, 6) -
                    w2->sqrtB * y.atoms[6].sqrtB / std::pow(r2, 3),
                1e-12);
    EXPECT_DOUBLE_EQ(a.ESXc, b.ESXc);
    EXPECT_DOUBLE_EQ(a.ESXv, b.ESXv);
    for (size_t i = 0; i < fa.size(); i++)
        EXPECT_NEAR(fa[i], fb[i], 1e-12);
}

} // namespace
