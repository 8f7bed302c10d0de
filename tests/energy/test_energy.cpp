#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "control/log.h"
#include "tiny_system.h"

namespace {

using tiny::molecule_layout;

// A four-residue chain, a five-atom template molecule and a grid of waters in a 24 A box.
void make_mixed_system(tiny::system &y, std::mt19937 &rng, int nwater) {
    std::vector<molecule_layout> layout = {{PROTEIN, 0, {4, 3, 4, 4}}, {SOLUTE, 0, {5}}};
    for (int i = 0; i < nwater; i++)
        layout.push_back({TIP3P, 1, {0}});
    tiny::build(y, layout, rng);
    // chain roughly along x, wobbling, from (-10, -10, -10), clear of the waters
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    mol &C = y.mols[0];
    for (int i = 0; i < C.numatoms; i++) {
        double p[3] = {-10.0 + 1.2 * i, -10.0 + 0.7 * std::sin(1.3 * i) + 0.1 * U(rng),
                       -10.0 + 0.7 * std::cos(1.1 * i) + 0.1 * U(rng)};
        for (int k = 0; k < 3; k++)
            C.atoms[i].x[k] = C.atoms[i].x_old[k] = p[k];
    }
    mol &L = y.mols[1];
    for (int i = 0; i < L.numatoms; i++) {
        double p[3] = {5.0 + 1.3 * i, 9.0 + 0.5 * U(rng), 9.0 + 0.5 * U(rng)};
        for (int k = 0; k < 3; k++)
            L.atoms[i].x[k] = L.atoms[i].x_old[k] = p[k];
    }
    int g = 0;
    for (int w = 0; w < nwater; w++) {
        double o[3];
        // grid of 4 x 4 x 4 points 5 A apart, skipping the corner rows that the solutes use
        do {
            o[0] = -7.5 + 5.0 * (g % 4);
            o[1] = -7.5 + 5.0 * ((g / 4) % 4) + 2.5;
            o[2] = -7.5 + 5.0 * (g / 16) + 2.5;
            g++;
        } while (o[1] > 9.0 || o[2] > 9.0);
        for (int k = 0; k < 3; k++)
            o[k] += 0.4 * U(rng);
        tiny::place_water(y.mols[2 + w], o, rng);
    }
}

void set_box(state &s, double h) {
    s.use_pbc = 1;
    s.half_box[0] = s.half_box[1] = s.half_box[2] = h;
    s.V = 8.0 * h * h * h;
}

// Moves the residues first..last of a chain atom by atom, or translates and turns a whole
// molecule; returns the residue range and whether bonded terms change.
struct trial {
    res *first, *last;
    int with_internal;
};

trial random_trial(tiny::system &y, std::mt19937 &rng, double jump = 1.5) {
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    std::uniform_int_distribution<int> pick_mol(0, y.s.nmol - 1);
    mol &M = y.mols[pick_mol(rng)];
    if (M.type == TIP3P || U(rng) > 0.4) {
        // rigid-body move: translation plus a turn about z through the first atom
        double t[3] = {jump * U(rng), jump * U(rng), jump * U(rng)};
        double phi = 0.5 * U(rng), c = std::cos(phi), sn = std::sin(phi);
        double o[3] = {M.atoms[0].x[0], M.atoms[0].x[1], M.atoms[0].x[2]};
        for (int i = 0; i < M.numatoms; i++) {
            double *x = M.atoms[i].x;
            double dx = x[0] - o[0], dy = x[1] - o[1];
            x[0] = o[0] + c * dx - sn * dy + t[0];
            x[1] = o[1] + sn * dx + c * dy + t[1];
            x[2] += t[2];
        }
        return {M.res, M.res + M.numres - 1, 0};
    }
    std::uniform_int_distribution<int> pick_res(0, M.numres - 1);
    int a = pick_res(rng), b = pick_res(rng);
    if (a > b) std::swap(a, b);
    for (int r = a; r <= b; r++)
        for (int i = 0; i < M.res[r].natoms; i++)
            for (int k = 0; k < 3; k++)
                M.res[r].atoms[i]->x[k] += 0.25 * U(rng);
    return {M.res + a, M.res + b, 1};
}

void restore_positions(state &s) {
    for (int i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++)
            s.atoms[i].x[k] = s.atoms[i].x_old[k];
}

struct periodic_case {
    const char *name;
    int use_pbc;
    double cutoff;
};

// Every trial's difference over the pair entries of the moved residues equals the difference of
// two full recomputes, on open and periodic systems.
TEST(SegmentEnergyDifference, EqualsDifferenceOfFullRecomputes) {
    const periodic_case cases[] = {{"open, no cut-off", 0, 1e20},
                                   {"periodic, cut-off 9 with feathering", 1, 9.0}};
    for (const auto &pc : cases) {
        SCOPED_TRACE(pc.name);
        std::mt19937 rng(1234);
        tiny::system y;
        make_mixed_system(y, rng, 20);
        tiny::set_cutoff_record(y.s, pc.cutoff, 1.0, 2.0, 1);
        if (pc.use_pbc) set_box(y.s, 12.0);
        // a helical restraint on one chain dihedral
        y.rst.push_back(dih_restraint{&y.dihedrals[3], 5.288347633542818, 4.0});
        y.rst_set.rst = y.rst.data();
        y.rst_set.nrst = 1;

        init_nb_lists(&y.s);
        calc_all_energies(&y.s);
        tiny::commit_all(y.s);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        int checked = 0, nonzero_bonded = 0;
        for (int t = 0; t < 300; t++) {
            double E0 = y.s.Etotal;
            trial tr = random_trial(y, rng);
            calc_segment_dE(tr.first, tr.last, &y.s, tr.with_internal);
            const last_move m = y.s.last_move;
            calc_all_energies(&y.s);
            double dE_full = y.s.Etotal - E0;
            ASSERT_NEAR(m.dE, dE_full, 1e-9 * std::max(1.0, std::fabs(dE_full)))
                << "trial " << t << " residues " << tr.first->index << ".." << tr.last->index;
            if (tr.with_internal == 0) {
                EXPECT_EQ(0.0, m.dEbond);
                EXPECT_EQ(0.0, m.dEangle);
                EXPECT_EQ(0.0, m.dEdihedral);
            } else if (m.dEbond != 0.0) {
                nonzero_bonded++;
            }
            checked++;
            if (U(rng) < 0.5) restore_positions(y.s);
            if (U(rng) < 0.2) update_nb_lists(&y.s);
            calc_all_energies(&y.s);
            tiny::commit_all(y.s);
        }
        EXPECT_EQ(300, checked);
        EXPECT_GT(nonzero_bonded, 10);
    }
}

// A trial that changes nothing gives a zero difference.
TEST(SegmentEnergyDifference, UnchangedTrialIsZero) {
    std::mt19937 rng(7);
    tiny::system y;
    make_mixed_system(y, rng, 4);
    tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    tiny::commit_all(y.s);
    calc_segment_dE(&y.residues[0], &y.residues[y.s.nres - 1], &y.s, 1);
    EXPECT_EQ(0.0, y.s.last_move.dE);
}

// Accepted moves advance the running totals; list rebuilds that bring in new pairs add their
// energies, so the totals still match a full recompute after many moves.
TEST(SegmentEnergyDifference, RunningTotalsSurviveListRebuilds) {
    std::mt19937 rng(99);
    tiny::system y;
    make_mixed_system(y, rng, 20);
    tiny::set_cutoff_record(y.s, 6.0, 1.0, 1.0, 1);
    set_box(y.s, 12.0);
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    tiny::commit_all(y.s);
    int grew = 0, accepted = 0;
    for (int t = 0; t < 400; t++) {
        // jumps longer than the skin bring pairs from beyond the list radius to within the cut-off
        trial tr = random_trial(y, rng, 4.0);
        calc_segment_dE(tr.first, tr.last, &y.s, tr.with_internal);
        // clashes are refused so that the energies stay of ordinary size
        const bool accept = y.s.last_move.dE < 5.0;
        // commit (new to old) or restore (old to new) what the trial touched
        auto copy = [accept](double &now, double &old) { accept ? old = now : now = old; };
        for (int i = 0; i < y.s.natoms; i++)
            for (int k = 0; k < 3; k++)
                copy(y.s.atoms[i].x[k], y.s.atoms[i].x_old[k]);
        for (res *r = tr.first; r <= tr.last; r++) {
            for (int k = 0; k < r->nenb; k++) {
                copy(r->enb[k]->Ecoul, r->enb[k]->Ecoul_old);
                copy(r->enb[k]->Evdw, r->enb[k]->Evdw_old);
            }
            for (int k = 0; k < r->nbonds; k++)
                copy(r->bonds[k]->E, r->bonds[k]->E_old);
            for (int k = 0; k < r->nangles; k++)
                copy(r->angles[k]->E, r->angles[k]->E_old);
            for (int k = 0; k < r->ndihedrals; k++)
                copy(r->dihedrals[k]->E, r->dihedrals[k]->E_old);
        }
        copy(y.s.E_rst, y.s.E_rst_old);
        if (!accept) continue;
        accepted++;
        int before = y.s.nentries;
        update_nb_lists(&y.s);
        grew += y.s.nentries > before;
        update_state_E(&y.s);
    }
    ASSERT_GT(accepted, 50);
    ASSERT_GT(grew, 20);
    const double Etotal = y.s.Etotal, Epot = y.s.Epot, Ecoul = y.s.Ecoul, Evdw = y.s.Evdw;
    calc_all_energies(&y.s);
    EXPECT_NEAR(y.s.Ecoul, Ecoul, 1e-8 * std::fabs(y.s.Ecoul));
    EXPECT_NEAR(y.s.Evdw, Evdw, 1e-8 * std::fabs(y.s.Evdw));
    EXPECT_NEAR(y.s.Etotal, Etotal, 1e-8 * std::fabs(y.s.Etotal));
    EXPECT_NEAR(y.s.Epot, Epot, 1e-8 * std::fabs(y.s.Epot));
}

// The terms that Monte Carlo does not keep read 0 after an accepted move, and Epot is re-added.
TEST(AcceptUpdate, AdvancesTermsAndClearsUnkeptOnes) {
    state s{};
    s.Etotal = 10.0;
    s.Ebond = 1.0;
    s.Ecoul = 2.0;
    s.E_inter = 5.0;
    s.E_intra = 6.0;
    s.ESS = 7.0;
    s.Ecut = -0.5;
    s.E_rst = 0.25;
    s.last_move.dE = 1.5;
    s.last_move.dEbond = 0.5;
    s.last_move.dEcoul = 1.0;
    s.last_move.dEGB = 100.0; // ignored without generalized Born
    update_state_E(&s);
    EXPECT_DOUBLE_EQ(11.5, s.Etotal);
    EXPECT_DOUBLE_EQ(1.5, s.Ebond);
    EXPECT_DOUBLE_EQ(3.0, s.Ecoul);
    EXPECT_EQ(0.0, s.E_inter);
    EXPECT_EQ(0.0, s.E_intra);
    EXPECT_EQ(0.0, s.ESS);
    EXPECT_EQ(0.0, s.EGB);
    EXPECT_DOUBLE_EQ(4.5, s.Esolute);
    EXPECT_DOUBLE_EQ(4.5 - 0.5 + 0.25, s.Epot);
}

TEST(Restraints, AngleDifferenceTakesTheShortWay) {
    const double deg = pi / 180.0;
    struct {
        double phi, target, expect;
    } cases[] = {
        {350 * deg, 10 * deg, 20 * deg}, {10 * deg, 350 * deg, 20 * deg},
        {-10 * deg, 10 * deg, 20 * deg}, {100 * deg, 280 * deg, 180 * deg},
        {725 * deg, 5 * deg, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(c.expect, get_dphi(c.phi, c.target), 1e-12) << c.phi;
    dih d{};
    d.theta = 350 * deg;
    dih_restraint r{&d, 10 * deg, 3.0};
    EXPECT_NEAR(3.0 * (20 * deg) * (20 * deg), calc_dih_restraint_energy(&r), 1e-12);
}

TEST(Restraints, WrapKeepsTwoPiAndEndsForHugeValues) {
    double a = 2.0 * pi;
    wrap_dih(&a);
    EXPECT_EQ(2.0 * pi, a);
    a = -0.1;
    wrap_dih(&a);
    EXPECT_DOUBLE_EQ(2.0 * pi - 0.1, a);
    a = 1e300; // subtracting 2 pi would not change it
    wrap_dih(&a);
    EXPECT_GE(a, 0.0);
    EXPECT_LE(a, 2.0 * pi);
}

TEST(RestraintsDeathTest, NonFiniteAngleEndsTheRun) {
    EXPECT_EXIT(
        {
            logfile = stderr;
            double a = INFINITY;
            wrap_dih(&a);
        },
        ::testing::ExitedWithCode(1), "not a finite number");
}

// Energy-only angles of (anti)parallel arms give 0 or pi, never NaN.
TEST(BondedTerms, StraightAngleIsPi) {
    atom a[3]{};
    const double xs[3][3] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            a[i].x[k] = xs[i][k];
    ang g{};
    g.atom1 = &a[0];
    g.atom2 = &a[1];
    g.atom3 = &a[2];
    g.additional = 1;
    g.k0 = 1.0;
    g.alpha0 = 0.0;
    calc_angle_energy(&g);
    EXPECT_DOUBLE_EQ(pi, g.alpha);
    g.atom3 = &a[0];
    calc_angle_energy(&g);
    EXPECT_EQ(0.0, g.alpha);
}

TEST(BondedTerms, FormulasWithoutHalfOnBondsAndAngles) {
    bnd b{};
    b.k0 = 300.0;
    b.r0 = 1.5;
    b.r = 1.6; // a z-matrix bond keeps its internal value
    calc_bond_energy(&b);
    EXPECT_NEAR(300.0 * 0.01, b.E, 1e-12);
    dih d{};
    d.V1 = 1.0;
    d.V2 = 2.0;
    d.V3 = 3.0;
    d.theta = pi / 3;
    calc_dihedral_energy(&d);
    EXPECT_NEAR(0.5 * (1.0 * 1.5 + 2.0 * 1.5 + 3.0 * 0.0), d.E, 1e-12);
}

// Torsion types with zero coefficients skip their cosines; the energy must still be the full
// formula's to the last bit, the sign of a zero included.
TEST(BondedTerms, DihedralWithZeroCoefficientsIsTheFullFormula) {
    const double V[] = {0.0, -0.0, 1.3, -0.25, 4.9};
    const double thetas[] = {0.0, 0.7, pi / 2, pi, 3.9, 2 * pi - 1e-9};
    int n = 0;
    for (double v1 : V)
        for (double v2 : V)
            for (double v3 : V)
                for (double t : thetas) {
                    dih d{};
                    d.V1 = v1;
                    d.V2 = v2;
                    d.V3 = v3;
                    d.theta = t;
                    calc_dihedral_energy(&d);
                    const double full =
                        0.5 * (v1 * (1.0 + std::cos(t)) + v2 * (1.0 - std::cos(2.0 * t)) +
                               v3 * (1.0 + std::cos(3.0 * t)));
                    EXPECT_EQ(0, std::memcmp(&full, &d.E, sizeof full))
                        << v1 << " " << v2 << " " << v3 << " at " << t << ": " << full << " vs "
                        << d.E;
                    n++;
                }
    EXPECT_EQ(750, n);
}

TEST(TailCorrection, ConstantAndUseInEvaluations) {
    std::mt19937 rng(5);
    tiny::system y;
    make_mixed_system(y, rng, 3);
    tiny::set_cutoff_record(y.s, 9.0, 1.0, 2.0, 1);
    double sa = 0, sb = 0;
    for (int i = 0; i < y.s.natoms; i++) {
        sa += y.atoms[i].sqrtA;
        sb += y.atoms[i].sqrtB;
    }
    // all pairs j >= i with the self term halved sum to half the square of the sums
    const double f = 4.0 * pi / 3.0, rc = 9.0;
    double expect = 0.5 * (f * sa * sa / (3.0 * std::pow(rc, 9)) - f * sb * sb / std::pow(rc, 3));
    double c = evdw_cutoff_correction_constant(&y.s);
    EXPECT_NEAR(expect, c, 1e-12 * std::fabs(expect));
    EXPECT_LT(c, 0.0);

    set_box(y.s, 12.0);
    y.s.Ecut_const = c;
    y.s.LJ_cutoff_correction = 0;
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    EXPECT_EQ(0.0, y.s.Ecut);
    zero_energy(&y.s);
    EXPECT_EQ(0.0, y.s.Ecut);
    y.s.LJ_cutoff_correction = 1;
    calc_all_energies(&y.s);
    EXPECT_DOUBLE_EQ(c / y.s.V, y.s.Ecut);
    double Epot = y.s.Epot;
    zero_energy(&y.s);
    EXPECT_DOUBLE_EQ(c / y.s.V, y.s.Ecut);
    EXPECT_EQ(0.0, y.s.Ecoul);
    EXPECT_EQ(Epot, y.s.Epot); // left alone
}

TEST(IntraInter, SplitsEntriesByMolecule) {
    std::mt19937 rng(11);
    tiny::system y;
    make_mixed_system(y, rng, 3);
    tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    calc_Eintra_Einter(&y.s);
    double intra = 0, inter = 0;
    for (int k = 0; k < y.s.nentries; k++) {
        const enb_entry &e = y.s.entries[k];
        (e.res1->mol == e.res2->mol ? intra : inter) += e.Ecoul + e.Evdw;
    }
    EXPECT_DOUBLE_EQ(intra, y.s.E_intra);
    EXPECT_DOUBLE_EQ(inter, y.s.E_inter);
    EXPECT_NEAR(y.s.Ecoul + y.s.Evdw, intra + inter, 1e-9 * std::fabs(intra + inter));
}

struct unavailable_case {
    const char *name;
    int use_SSE, use_gbsa, use_gb_membrane, use_ewald;
    const char *message;
};

TEST(UnavailablePathsDeathTest, EndTheRunWithAMessage) {
    const unavailable_case cases[] = {
        {"Ewald", 0, 0, 0, 1, "Ewald reciprocal sum is not available in this build"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                state s{};
                s.use_SSE = c.use_SSE;
                s.use_gbsa = c.use_gbsa;
                s.use_gb_membrane = c.use_gb_membrane;
                s.use_ewald = c.use_ewald;
                logfile = stderr; // the message is matched on standard error
                calc_all_energies(&s);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
