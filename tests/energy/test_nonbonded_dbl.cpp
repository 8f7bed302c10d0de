#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tiny_system.h"

namespace {

cutoff make_cutoff(double rc, double f, double s, int use_feather, int form = 1) {
    state st{};
    tiny::set_cutoff_record(st, rc, f, s, use_feather);
    st.cutoff_rec.switch_form = form;
    return st.cutoff_rec;
}

TEST(Tip3pConstants, DerivedValues) {
    init_tip3p();
    struct {
        const char *name;
        double got, expect;
    } cases[] = {
        {"qO", tip3p_qO, -15.197576298870816}, {"qH", tip3p_qH, 7.598788149435408},
        {"qqOO", tip3p_qqOO, 230.96632536},    {"qqOH", tip3p_qqOH, -115.48316268},
        {"qqHH", tip3p_qqHH, 57.74158134},     {"AO", tip3p_AO, 762.8909893689166},
        {"BO", tip3p_BO, 24.393748619426145},  {"alphaHOH", tip3p_alphaHOH, 1.8242181341844732},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(c.expect, c.got, 1e-9 * std::fabs(c.expect)) << c.name;
    EXPECT_EQ(582000.0, tip3p_AOO);
    EXPECT_EQ(595.0, tip3p_COO);
}

// The quintic runs from 1 at the inner radius through 1/2 halfway to 0 at the cut-off; the
// linear form is linear in r^2; an unknown form switches everything off.
TEST(Feathering, SwitchForms) {
    const cutoff q = make_cutoff(10.0, 2.0, 2.0, 1, 1);
    struct {
        double r, S;
    } quintic[] = {{7.0, 1.0},
                   {8.0, 1.0},
                   {9.0, 0.5},
                   {10.0, 0.0},
                   {8.5, 1 - 10 * 0.015625 + 15 * 0.00390625 - 6 * 0.0009765625}};
    for (const auto &c : quintic) {
        EXPECT_NEAR(c.S, feather_quintic(c.r * c.r, &q), 1e-14) << c.r;
        double E1 = 2.0, E2 = -3.0;
        feather(c.r * c.r, &q, &E1, &E2);
        EXPECT_NEAR(2.0 * c.S, E1, 1e-14);
        EXPECT_NEAR(-3.0 * c.S, E2, 1e-14);
    }
    // the switch is smooth: its slope vanishes at both ends
    const double eps = 1e-5;
    for (double r : {8.0 + eps, 10.0 - eps})
        EXPECT_NEAR(feather_quintic(r * r, &q), feather_quintic((r + eps) * (r + eps), &q), 1e-8);

    const cutoff lin = make_cutoff(10.0, 2.0, 2.0, 1, 0);
    double E = 4.0;
    feather_tip3p(81.0, &lin, &E);
    EXPECT_NEAR(4.0 * (100.0 - 81.0) / (100.0 - 64.0), E, 1e-14);
    const cutoff off = make_cutoff(10.0, 2.0, 2.0, 1, 7);
    E = 4.0;
    feather_tip3p(81.0, &off, &E);
    EXPECT_EQ(0.0, E);
    E = 4.0;
    feather_tip3p(63.0, &off, &E); // inside the inner radius nothing is scaled
    EXPECT_EQ(4.0, E);
}

// Two residues of two atoms each, in separate molecules.
struct two_residues {
    tiny::system y;
    two_residues() {
        std::mt19937 rng(3);
        tiny::build(y, {{SOLUTE, 0, {2}}, {SOLUTE, 0, {2}}}, rng);
    }
    res &a() { return y.residues[0]; }
    res &b() { return y.residues[1]; }
    void put(int atom, double x, double yy, double z) {
        y.atoms[atom].x[0] = x;
        y.atoms[atom].x[1] = yy;
        y.atoms[atom].x[2] = z;
    }
};

double pair_energy_by_hand(const atom &p, const atom &q, const double *shift) {
    double d[3], r2 = 0;
    for (int k = 0; k < 3; k++) {
        d[k] = p.x[k] - q.x[k] + shift[k];
        r2 += d[k] * d[k];
    }
    double r = std::sqrt(r2);
    return p.q * q.q / r + p.sqrtA * q.sqrtA / std::pow(r, 12) - p.sqrtB * q.sqrtB / std::pow(r, 6);
}

// With hx = 10 reference atoms at x = 9 and x = -9 are 2 A apart, and every atom pair is shifted
// by the same -20 A along x, also a pair that lies less than a half box apart unshifted.
TEST(ImageRule, ReferenceShiftAppliesToAllAtomPairs) {
    two_residues t;
    // references are the second atoms (index numatoms / 2 = 1)
    t.put(0, 0.5, 0.0, 0.0); // 9.5 A from b's first atom without the shift
    t.put(1, 9.0, 0.0, 0.0);
    t.put(2, -9.0, 1.0, 0.0);
    t.put(3, -9.0, 0.0, 0.0);
    const cutoff c = make_cutoff(5.0, 1.0, 1.0, 0);
    const double h[3] = {10.0, 10.0, 10.0};
    double Ec, Ev;
    e_dbl_RES_RES(&t.a(), &t.b(), &c, h, 1, &Ec, &Ev);
    const double shift[3] = {-20.0, 0.0, 0.0};
    double expect = 0;
    for (int i = 0; i < 2; i++)
        for (int j = 2; j < 4; j++)
            expect += pair_energy_by_hand(t.y.atoms[i], t.y.atoms[j], shift);
    EXPECT_NEAR(expect, Ec + Ev, 1e-12 * std::fabs(expect));
    // without periodic boundaries the references are 18 A apart: beyond the cut-off
    e_dbl_RES_RES(&t.a(), &t.b(), &c, h, 0, &Ec, &Ev);
    EXPECT_EQ(0.0, Ec);
    EXPECT_EQ(0.0, Ev);
    // the list distance uses the unsigned rule and agrees
    EXPECT_NEAR(4.0, get_ref_r2min_(&t.a(), &t.b(), 1, h), 1e-12);
    EXPECT_EQ(0.0, get_ref_r2min_(&t.a(), &t.a(), 1, h));
    double diff[3], sh[3];
    int32_t code;
    get_r2_pbc__(t.y.atoms[1].x, t.y.atoms[3].x, &code, diff, sh, h);
    EXPECT_EQ(1, code);
    EXPECT_EQ(-20.0, sh[0]);
    get_r2_pbc__(t.y.atoms[3].x, t.y.atoms[1].x, &code, diff, sh, h);
    EXPECT_EQ(2, code);
    double p[3] = {0, 9, -9}, q[3] = {0, -9, 9};
    get_r2_pbc__(p, q, &code, diff, sh, h);
    EXPECT_EQ(4 | 32, code);
}

// At exactly the cut-off the pair gives 0 (strict test); at the inner radius it is unscaled;
// between them both parts carry the same quintic factor.
TEST(CutoffAndFeather, ResidueResiduePair) {
    two_residues t;
    const cutoff c = make_cutoff(8.0, 2.0, 1.0, 1);
    const double h[3] = {100, 100, 100}, zero[3] = {0, 0, 0};
    struct {
        double d, S;
    } cases[] = {{8.0, 0.0}, {6.0, 1.0}, {5.0, 1.0}, {7.0, 0.5}};
    for (const auto &k : cases) {
        t.put(0, 0.0, 1.0, 0.0);
        t.put(1, 0.0, 0.0, 0.0);
        t.put(2, k.d, -1.0, 0.5);
        t.put(3, k.d, 0.0, 0.0);
        double Ec, Ev, ec0, ev0;
        e_dbl_RES_RES(&t.a(), &t.b(), &c, h, 0, &Ec, &Ev);
        e_dbl_RES_RES_nb(&t.a(), &t.b(), zero, &ec0, &ev0);
        EXPECT_NEAR(k.S * ec0, Ec, 1e-12 * std::fabs(ec0)) << k.d;
        EXPECT_NEAR(k.S * ev0, Ev, 1e-12 * std::fabs(ev0)) << k.d;
    }
}

// The self entry counts 1-4 pairs at half strength, further pairs fully and 1-2, 1-3 pairs not
// at all, at any distance; linked residues far apart still get their full coded sum.
TEST(ExclusionCodes, SelfAndLinkedResidues) {
    std::mt19937 rng(8);
    tiny::system y;
    tiny::build(y, {{PROTEIN, 0, {5, 5}}}, rng);
    for (int i = 0; i < 10; i++) {
        y.atoms[i].x[0] = 1.5 * i + (i >= 5 ? 40.0 : 0.0); // the second residue 40 A away
        y.atoms[i].x[1] = 0.3 * (i % 2);
        y.atoms[i].x[2] = 0.0;
    }
    const double zero[3] = {0, 0, 0};
    double expect = 0.0;
    for (int i = 0; i < 5; i++)
        for (int j = i + 1; j < 5; j++) {
            int d = j - i;
            double e = pair_energy_by_hand(y.atoms[i], y.atoms[j], zero);
            expect += d < 3 ? 0.0 : d == 3 ? 0.5 * e : e;
        }
    const cutoff c = make_cutoff(8.0, 1.0, 1.0, 1);
    const double h[3] = {100, 100, 100};
    double Ec, Ev;
    e_dbl_RES_RES(&y.residues[0], &y.residues[0], &c, h, 0, &Ec, &Ev);
    EXPECT_NEAR(expect, Ec + Ev, 1e-12 * std::fabs(expect));

    expect = 0.0;
    for (int i = 0; i < 5; i++)
        for (int j = 5; j < 10; j++) {
            int d = j - i;
            double e = pair_energy_by_hand(y.atoms[i], y.atoms[j], zero);
            expect += d < 3 ? 0.0 : d == 3 ? 0.5 * e : e;
        }
    e_dbl_RES_RES(&y.residues[0], &y.residues[1], &c, h, 0, &Ec, &Ev);
    EXPECT_NE(0.0, expect);
    EXPECT_NEAR(expect, Ec + Ev, 1e-12 * std::fabs(expect));
}

// Two waters 8 A apart with a 10 A cut-off: everything in Ecoul, the O-O Lennard-Jones with
// the fixed coefficients plus the nine charge pairs.
TEST(Water, WaterWaterAndWaterResidue) {
    std::mt19937 rng(4);
    tiny::system y;
    tiny::build(y, {{TIP3P, 1, {0}}, {TIP3P, 1, {0}}, {SOLUTE, 0, {3}}}, rng);
    const double o1[3] = {0, 0, 0}, o2[3] = {8, 0, 0};
    tiny::place_water(y.mols[0], o1, rng);
    tiny::place_water(y.mols[1], o2, rng);
    for (int i = 0; i < 3; i++) {
        y.mols[2].atoms[i].x[0] = 3.0 + i;
        y.mols[2].atoms[i].x[1] = 4.0;
        y.mols[2].atoms[i].x[2] = 0.5 * i;
    }
    enb_entry e{};
    e.res1 = &y.residues[0];
    e.res2 = &y.residues[1];
    const cutoff c = make_cutoff(10.0, 1.0, 1.0, 1);
    const double h[3] = {50, 50, 50};
    enb_dbl__X_X(&e, &c, 0, h);
    const atom *w1 = y.mols[0].atoms, *w2 = y.mols[1].atoms;
    const double qe[3] = {-0.834, 0.417, 0.417};
    double expect = 582000.0 / std::pow(8.0, 12) - 595.0 / std::pow(8.0, 6);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            expect += qe[i] * qe[j] * 332.06 / std::sqrt(get_r2(&w1[i], &w2[j]));
    EXPECT_EQ(0.0, e.Evdw);
    EXPECT_NEAR(expect, e.Ecoul, 1e-12 * std::fabs(expect));

    // water with a residue, in either order: O carries the Lennard-Jones term, H only charge
    double ec = 0, ev = 0, zero[3] = {0, 0, 0};
    for (int j = 0; j < 3; j++) {
        const atom &aj = y.mols[2].atoms[j];
        double eco, evo;
        e_dbl_nb(&w1[0], &aj, zero, &eco, &evo);
        ec +=
            eco + e_dbl_nb_coulombonly(&w1[1], &aj, zero) + e_dbl_nb_coulombonly(&w1[2], &aj, zero);
        ev += evo;
    }
    for (int order = 0; order < 2; order++) {
        enb_entry f{};
        f.res1 = order ? &y.residues[2] : &y.residues[0];
        f.res2 = order ? &y.residues[0] : &y.residues[2];
        enb_dbl__X_X(&f, &c, 0, h);
        EXPECT_NEAR(ec, f.Ecoul, 1e-12 * std::fabs(ec));
        EXPECT_NEAR(ev, f.Evdw, 1e-12 * std::fabs(ev));
    }
}

// The residue-pair kernels take two atom pairs at a time; the sums must still be those of the
// scalar formulas added pair by pair in loop order, to the last bit, whatever the residue sizes
// (odd counts end on a half-used pair of lanes; a residue beyond the kernels' arrays takes the
// scalar loop), with and without an image shift and with every exclusion code.
namespace bitwise {

// e_nb_ written out: u = 1 / sqrt(r2); q q u and (A A u^6 - B B) u^6.
void pair(const atom &a, const atom &b, const double *shift, double &ec, double &ev) {
    double d[3];
    for (int k = 0; k < 3; k++)
        d[k] = (a.x[k] - b.x[k]) + shift[k];
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double u = 1.0 / std::sqrt(r2);
    const double u3 = u * u * u;
    const double u6 = u3 * u3;
    ec = a.q * b.q * u;
    ev = (a.sqrtA * b.sqrtA * u6 - a.sqrtB * b.sqrtB) * u6;
}

void add(uint8_t code, double ec, double ev, double &Ec, double &Ev) {
    if (code < 4) return;
    if (code == 4) {
        ec *= 0.5;
        ev *= 0.5;
    }
    Ec += ec;
    Ev += ev;
}

} // namespace bitwise

TEST(PairKernels, SumInAtomPairOrderToTheLastBit) {
    std::mt19937 rng(21);
    tiny::system y;
    const std::vector<int> sizes = {1, 2, 3, 4, 7, 26, 8, 70, 5};
    tiny::build(y, {{PROTEIN, 0, sizes}, {TIP3P, 1, {0}}}, rng);
    // atoms scattered in a 24 A cube, so that every kind of pair has a spread of distances
    std::uniform_real_distribution<double> U(-12.0, 12.0);
    for (int i = 0; i < y.mols[0].numatoms; i++)
        for (int k = 0; k < 3; k++)
            y.mols[0].atoms[i].x[k] = U(rng);
    const double o[3] = {1.0, -2.0, 0.5};
    tiny::place_water(y.mols[1], o, rng);
    const double zero[3] = {0, 0, 0}, shift[3] = {-20.0, 0.0, 20.0};
    const int nres = static_cast<int>(sizes.size());
    res *R = y.mols[0].res;
    for (int a = 0; a < nres; a++) {
        // own pairs, by the residue's codes
        double Ec = 0, Ev = 0, ec, ev;
        const uint8_t *code = R[a].nb123;
        for (int i = 0; i < R[a].numatoms; i++)
            for (int j = i + 1; j < R[a].numatoms; j++) {
                bitwise::pair(*R[a].atoms[i], *R[a].atoms[j], zero, ec, ev);
                bitwise::add(*code++, ec, ev, Ec, Ev);
            }
        double gc, gv;
        e_dbl_RES_RES_self(&R[a], &gc, &gv);
        EXPECT_EQ(Ec, gc) << "self " << a;
        EXPECT_EQ(Ev, gv) << "self " << a;
        for (int b = 0; b < nres; b++) {
            if (b == a) continue;
            // all pairs, with a zero and a nonzero shift
            for (const double *sh : {zero, shift}) {
                Ec = Ev = 0;
                for (int i = 0; i < R[a].numatoms; i++)
                    for (int j = 0; j < R[b].numatoms; j++) {
                        bitwise::pair(*R[a].atoms[i], *R[b].atoms[j], sh, ec, ev);
                        Ec += ec;
                        Ev += ev;
                    }
                e_dbl_RES_RES_nb(&R[a], &R[b], sh, &gc, &gv);
                EXPECT_EQ(Ec, gc) << a << "-" << b << " shift " << sh[0];
                EXPECT_EQ(Ev, gv) << a << "-" << b << " shift " << sh[0];
            }
            // all pairs weighted by a code matrix holding every code
            std::vector<uint8_t> m(static_cast<size_t>(R[a].numatoms * R[b].numatoms));
            for (size_t k = 0; k < m.size(); k++)
                m[k] = static_cast<uint8_t>(2 + (k * 7 + a) % 4);
            Ec = Ev = 0;
            for (int i = 0; i < R[a].numatoms; i++)
                for (int j = 0; j < R[b].numatoms; j++) {
                    bitwise::pair(*R[a].atoms[i], *R[b].atoms[j], zero, ec, ev);
                    bitwise::add(m[i * R[b].numatoms + j], ec, ev, Ec, Ev);
                }
            e_dbl_RES_RES_nb123(&R[a], &R[b], m.data(), &gc, &gv);
            EXPECT_EQ(Ec, gc) << "codes " << a << "-" << b;
            EXPECT_EQ(Ev, gv) << "codes " << a << "-" << b;
        }
        // the water with the residue: O with its own Lennard-Jones, each hydrogen q q / r
        const atom *w = y.mols[1].atoms;
        const cutoff c = make_cutoff(100.0, 1.0, 1.0, 0);
        const double h[3] = {200, 200, 200};
        Ec = Ev = 0;
        for (int j = 0; j < R[a].numatoms; j++) {
            const atom &aj = *R[a].atoms[j];
            bitwise::pair(w[0], aj, zero, ec, ev);
            // e_dbl_nb_coulombonly divides by the root instead of multiplying by its inverse
            const double c1 = w[1].q * aj.q / std::sqrt(get_r2(&w[1], &aj));
            const double c2 = w[2].q * aj.q / std::sqrt(get_r2(&w[2], &aj));
            Ec += ec + c1 + c2;
            Ev += ev;
        }
        for (int order = 0; order < 2; order++) {
            const res *p = order ? &R[a] : y.mols[1].res, *q = order ? y.mols[1].res : &R[a];
            e_dbl_TIP3P_RES(p, q, &c, h, 0, &gc, &gv);
            EXPECT_EQ(Ec, gc) << "water " << a;
            EXPECT_EQ(Ev, gv) << "water " << a;
        }
    }
}

// Water with water: the O-O term of tip3p_OO, then the eight charge pairs in their order.
TEST(PairKernels, WaterWaterSumToTheLastBit) {
    std::mt19937 rng(22);
    tiny::system y;
    tiny::build(y, {{TIP3P, 1, {0}}, {TIP3P, 1, {0}}}, rng);
    const cutoff c = make_cutoff(9.0, 0.5, 2.0, 1);
    const double h[3] = {10.0, 10.0, 10.0};
    std::uniform_real_distribution<double> U(-10.0, 10.0);
    for (int trial = 0; trial < 3000; trial++) {
        const double o1[3] = {U(rng), U(rng), U(rng)}, o2[3] = {U(rng), U(rng), U(rng)};
        tiny::place_water(y.mols[0], o1, rng);
        tiny::place_water(y.mols[1], o2, rng);
        for (int pbc = 0; pbc < 2; pbc++) {
            double shift[3] = {0, 0, 0}, d2 = 0;
            for (int k = 0; k < 3; k++) {
                double d = o1[k] - o2[k];
                if (pbc && d > h[k]) shift[k] = -2 * h[k];
                if (pbc && d < -h[k]) shift[k] = 2 * h[k];
                d2 += (d + shift[k]) * (d + shift[k]);
            }
            const atom *w1 = y.mols[0].atoms, *w2 = y.mols[1].atoms;
            double expect = 0.0;
            if (d2 < c.r2_cut) {
                expect = tip3p_OO(w1[0].x, w2[0].x, shift);
                const double qq[3][3] = {{0, tip3p_qqOH, tip3p_qqOH},
                                         {tip3p_qqOH, tip3p_qqHH, tip3p_qqHH},
                                         {tip3p_qqOH, tip3p_qqHH, tip3p_qqHH}};
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 3; j++) {
                        if (i == 0 && j == 0) continue;
                        double d[3];
                        for (int k = 0; k < 3; k++)
                            d[k] = (w1[i].x[k] - w2[j].x[k]) + shift[k];
                        expect +=
                            qq[i][j] * (1.0 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
                    }
                if (d2 > c.r2_inner) expect *= feather_quintic(d2, &c);
            }
            double Ec, Ev;
            e_dbl_TIP3P_TIP3P(y.mols[0].res, y.mols[1].res, &c, h, pbc, &Ec, &Ev);
            EXPECT_EQ(expect, Ec) << trial << " pbc " << pbc;
            EXPECT_EQ(0.0, Ev);
        }
    }
}

// The move walk evaluates water pairs two at a time, in batches: every entry must get exactly
// what enb_dbl__X_X gives it alone, and the differences must be summed in entry order, whatever
// the number of water pairs within the cut-off (odd or even, more than a batch), the images and
// the switch zone.
TEST(PairKernels, WaterMoveWalkSameAsEntryByEntry) {
    struct {
        int nwater;
        double cutoff;
    } cases[] = {{60, 8.0}, {200, 9.5}};
    for (const auto &cs : cases) {
        std::mt19937 rng(23);
        tiny::system y;
        std::vector<tiny::molecule_layout> layout = {{SOLUTE, 0, {5}}};
        for (int i = 0; i < cs.nwater; i++)
            layout.push_back({TIP3P, 1, {0}});
        tiny::build(y, layout, rng);
        std::uniform_real_distribution<double> U(-10.0, 10.0);
        for (int i = 0; i < 5; i++)
            for (int k = 0; k < 3; k++)
                y.mols[0].atoms[i].x[k] = y.mols[0].atoms[i].x_old[k] = U(rng);
        for (int m = 1; m <= cs.nwater; m++) {
            const double o[3] = {U(rng), U(rng), U(rng)};
            tiny::place_water(y.mols[m], o, rng);
        }
        tiny::set_cutoff_record(y.s, cs.cutoff, 1.5, 0.4, 1);
        y.s.use_pbc = 1;
        y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = 10.0;
        init_nb_lists(&y.s);
        calc_all_energies(&y.s);
        tiny::commit_all(y.s);
        int odd = 0, even = 0, most = 0;
        for (int m = 1; m <= cs.nwater; m++) {
            res *r = y.mols[m].res;
            // a trial position: the water shifted a little
            for (int i = 0; i < 3; i++)
                y.mols[m].atoms[i].x[0] += 0.3;
            double dc, dv;
            enb_dbl__SOLUTESEGMENT(r, r, 1, &y.s.cutoff_rec, 1, y.s.half_box, &dc, &dv);
            double ec = 0.0, ev = 0.0;
            int within = 0;
            for (int k = 0; k < r->nenb; k++) {
                enb_entry alone = *r->enb[k];
                enb_dbl__X_X(&alone, &y.s.cutoff_rec, 1, y.s.half_box);
                EXPECT_EQ(alone.Ecoul, r->enb[k]->Ecoul) << "water " << m << " entry " << k;
                EXPECT_EQ(alone.Evdw, r->enb[k]->Evdw) << "water " << m << " entry " << k;
                ec += alone.Ecoul - alone.Ecoul_old;
                ev += alone.Evdw - alone.Evdw_old;
                within +=
                    alone.Ecoul != 0.0 && alone.res1->kind == TIP3P && alone.res2->kind == TIP3P;
            }
            EXPECT_EQ(ec, dc) << "water " << m;
            EXPECT_EQ(ev, dv) << "water " << m;
            (within % 2 ? odd : even)++;
            most = std::max(most, within);
            for (int i = 0; i < 3; i++)
                y.mols[m].atoms[i].x[0] -= 0.3;
            for (int k = 0; k < r->nenb; k++) {
                r->enb[k]->Ecoul = r->enb[k]->Ecoul_old;
                r->enb[k]->Evdw = r->enb[k]->Evdw_old;
            }
        }
        // both parities of the number of water pairs within the cut-off occurred
        EXPECT_GT(odd, 5);
        EXPECT_GT(even, 5);
        if (cs.nwater == 200) {
            EXPECT_GT(most, 64); // more than one batch
        }
    }
}

} // namespace
