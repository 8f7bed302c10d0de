#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "control/random.h"
#include "control/vecmath.h"
#include "mc/backbone_fixture.h"
#include "mc/closure.h"
#include "mc/conrot.h"
#include "mc/conrot_segments.h"
#include "model/zmatrix.h"
#include "state.h"

using namespace backbone;

namespace {

struct Trial {
    double D[13], A[13];
    int32_t flag;
    double W, step;
};

Trial run_conrot(const Window &w, double a) {
    Trial t;
    std::copy(w.D, w.D + 13, t.D);
    std::copy(w.A, w.A + 13, t.A);
    conrot(w.P, t.D, t.A, &t.flag, &t.W, &t.step, a);
    return t;
}

} // namespace

// A closed trial rebuilt from its coordinates and the unchanged bond lengths puts N, CA and C of
// the last residue back where they were, changes the closure coordinates only within their
// tolerances, and keeps omega before the last residue and its N-CA-C angle.
TEST(ConrotTrial, ClosedTrialsKeepTheFixedEnd) {
    idum0 = -4711;
    int closed = 0, tried = 0;
    for (unsigned seed = 1; seed <= 6; seed++) {
        auto chain = seed % 2 ? build_chain(22, {303.0, 313.0, 180.0}, 10.0, seed, 0.3 * seed)
                              : build_chain(22, {240.0, 130.0, 180.0}, 10.0, seed, 0.3 * seed);
        Window w = window_from(chain, seed % 5);
        double l[13];
        for (int j = 0; j < 13; j++)
            l[j] = dist(w.P[j + 3], w.P[j + 2]);
        for (int n = 0; n < 100; n++) {
            Trial t = run_conrot(w, 150.0);
            tried++;
            if (t.flag) {
                EXPECT_EQ(1.0, t.W);
                continue;
            }
            closed++;
            ASSERT_TRUE(std::isfinite(t.W));
            EXPECT_GT(t.W, 0.0);
            double P[16][3];
            rebuild(w.P, l, t.D, t.A, P);
            for (int i = 13; i < 16; i++)
                ASSERT_LT(dist(P[i], w.P[i]), 1e-10) << "seed " << seed << " atom " << i;
            for (int j = 0; j < 13; j++)
                ASSERT_NEAR(l[j], dist(P[j + 3], P[j + 2]), 1e-10);
            EXPECT_EQ(w.D[11], t.D[11]);
            EXPECT_EQ(w.A[12], t.A[12]);
            for (int j : {9, 10, 12})
                EXPECT_LE(calc_delta_angle(t.D[j], w.D[j]), CONROT_DIHEDRAL_TOL);
            for (int j : {9, 10, 11})
                EXPECT_LE(calc_delta_angle(t.A[j], w.A[j]), CONROT_ANGLE_TOL);
            // the trial does move the window
            EXPECT_GT(dist(P[7], w.P[7]), 1e-4);
            EXPECT_GT(t.step, 0.0);
        }
    }
    // with the default bias scale nearly every trial closes
    EXPECT_GT(closed, tried * 8 / 10);
}

// With the angle at N of the last residue close to straight, the closure finds candidates that
// carry it past pi; they turn the peptide bond before it by half a turn and may not be taken.
TEST(ConrotTrial, NearStraightAngleAtTheFixedEnd) {
    idum0 = -5;
    auto chain = build_chain(22, {240.0, 130.0, 180.0}, 8.0, 3, 0.4);
    Window w0 = window_from(chain, 3);
    double l[13];
    for (int j = 0; j < 13; j++)
        l[j] = dist(w0.P[j + 3], w0.P[j + 2]);
    Window w;
    std::copy(w0.D, w0.D + 13, w.D);
    std::copy(w0.A, w0.A + 13, w.A);
    w.A[11] = 178.0 * deg;
    rebuild(w0.P, l, w.D, w.A, w.P);
    int closed = 0;
    for (int n = 0; n < 2000; n++) {
        Trial t = run_conrot(w, 300.0);
        if (t.flag) continue;
        closed++;
        EXPECT_LE(t.A[11], pi);
        double P[16][3];
        rebuild(w.P, l, t.D, t.A, P);
        for (int i = 13; i < 16; i++)
            ASSERT_LT(dist(P[i], w.P[i]), 1e-10) << "trial " << n << " atom " << i;
        ASSERT_NEAR(0.0, calc_delta_angle(getdihedral(P[11], P[12], P[13], P[14]), w.D[11]), 1e-8);
    }
    EXPECT_GT(closed, 1000);
}

// Small steps: every trial closes, the window hardly changes and the acceptance factor tends to
// 1 as the steps, which shrink like a^-1/2; the step value is the root-mean-square change of the
// nine phi and psi.
TEST(ConrotTrial, LargeBiasScaleGivesFactorNearOne) {
    idum0 = -99;
    auto chain = build_chain(22, {303.0, 313.0, 180.0}, 10.0, 7, 0.0);
    Window w = window_from(chain, 3);
    const double scales[] = {1.5e5, 1e8, 1e12};
    double mean_dev[3];
    for (int c = 0; c < 3; c++) {
        double a = scales[c], dev = 0.0;
        const double angle_tol = 10.0 / std::sqrt(a);
        for (int n = 0; n < 50; n++) {
            Trial t = run_conrot(w, a);
            ASSERT_EQ(0, t.flag) << a;
            dev += std::fabs(t.W - 1.0) / 50;
            double sum = 0.0;
            for (int j = 0; j < 13; j++) {
                EXPECT_NEAR(0.0, calc_delta_angle(t.D[j], w.D[j]), angle_tol) << j;
                EXPECT_NEAR(w.A[j], t.A[j], angle_tol) << j;
            }
            for (int j : {0, 1, 3, 4, 6, 7, 9, 10, 12})
                sum += std::pow(calc_delta_angle(t.D[j], w.D[j]), 2);
            EXPECT_NEAR(std::sqrt(sum / 9.0), t.step, 1e-15);
        }
        mean_dev[c] = dev;
    }
    EXPECT_LT(mean_dev[2], 1e-4);
    double ratio = mean_dev[1] / mean_dev[2]; // sqrt(1e4) = 100 expected
    EXPECT_GT(ratio, 30.0);
    EXPECT_LT(ratio, 300.0);
}

TEST(ConrotTrialDeathTest, BiasScaleMustBePositiveWhenWindowsAreUsed) {
    mol m{};
    state s{};
    s.mol = &m;
    s.nmol = 1;
    const double refused[] = {0.0, -150.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    for (double a : refused) {
        m.use_conrot = 1;
        s.conrot_a = a;
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                check_conrot_a(&s);
            },
            ::testing::ExitedWithCode(1), "conrot a")
            << a;
    }
    // accepted, and no molecule with windows: nothing to check
    s.conrot_a = 150.0;
    check_conrot_a(&s);
    m.use_conrot = 0;
    s.conrot_a = 0.0;
    check_conrot_a(&s);
}

// ---- the move on records -----------------------------------------------------------------------

namespace {

// One protein of N, CA, C residues in a state, with a z-matrix term per atom: bonds, angles and
// dihedrals listed in every residue they touch, dihedral energies on phi and psi so that trials
// differ in energy, no pair entries.
struct Protein {
    state s{};
    mol m{};
    std::vector<res> residues;
    std::vector<atom> atoms;
    std::vector<bnd> bonds;
    std::vector<ang> angles;
    std::vector<dih> dihedrals;
    std::vector<std::vector<atom *>> res_atoms, res_main;
    std::vector<std::vector<bnd *>> res_bonds;
    std::vector<std::vector<ang *>> res_angles;
    std::vector<std::vector<dih *>> res_dihedrals;

    explicit Protein(int nres, unsigned seed) {
        auto chain = build_chain(3 * nres + 1, {290.0, 320.0, 180.0}, 15.0, seed, 0.2);
        int n = 3 * nres;
        atoms.assign(n, atom{});
        residues.assign(nres, res{});
        bonds.assign(n, bnd{});
        angles.assign(n, ang{});
        dihedrals.assign(n, dih{});
        res_atoms.resize(nres);
        res_main.resize(nres);
        res_bonds.resize(nres);
        res_angles.resize(nres);
        res_dihedrals.resize(nres);
        m.type = PROTEIN;
        m.res = residues.data();
        m.numres = nres;
        m.atoms = atoms.data();
        m.numatoms = n;
        for (int i = 0; i < nres; i++) {
            residues[i].index = i;
            residues[i].mol = &m;
            residues[i].kind = PROTEIN;
        }
        for (int k = 0; k < n; k++) {
            atom *a = &atoms[k];
            a->number = k + 1;
            a->res = &residues[k / 3];
            a->mol = &m;
            a->cat = 'M';
            for (int c = 0; c < 3; c++)
                a->x[c] = a->x_old[c] = a->x0[c] = chain[k + 1][c];
            res_atoms[k / 3].push_back(a);
            res_main[k / 3].push_back(a);
        }
        atom *origin[3] = {&a_origin2, &a_origin1, &a_origin0};
        for (int k = 0; k < n; k++) {
            atom *a = &atoms[k];
            atom *ref[3];
            for (int c = 0; c < 3; c++)
                ref[c] = k - 1 - c >= 0 ? &atoms[k - 1 - c] : origin[c - k < 0 ? 0 : c - k];
            a->ref1 = ref[0];
            a->ref2 = ref[1];
            a->ref3 = ref[2];
            a->ref1_x = ref[0]->x;
            a->ref2_x = ref[1]->x;
            a->ref3_x = ref[2]->x;
            bnd *b = &bonds[k];
            ang *g = &angles[k];
            dih *d = &dihedrals[k];
            a->r = &b->r;
            a->alpha = &g->alpha;
            a->theta = &d->theta;
            if (k < 3) continue; // never rebuilt by a window move
            b->atom1 = a;
            b->atom2 = ref[0];
            b->r = b->r_old = getdistance(a->x, ref[0]->x);
            g->atom1 = a;
            g->atom2 = ref[0];
            g->atom3 = ref[1];
            g->alpha = g->alpha_old = getangle(a->x, ref[0]->x, ref[1]->x);
            d->atom1 = a;
            d->atom2 = ref[0];
            d->atom3 = ref[1];
            d->atom4 = ref[2];
            d->theta = d->theta_old = getdihedral(a->x, ref[0]->x, ref[1]->x, ref[2]->x);
            // phi (placing C) and psi (placing N) get a torsion energy
            if (k % 3 != 1) {
                d->V1 = 1.2;
                d->V3 = 0.8;
            }
            d->E = d->E_old =
                0.5 * (d->V1 * (1 + std::cos(d->theta)) + d->V3 * (1 + std::cos(3 * d->theta)));
            for (int c = 0; c < 4; c++) {
                const atom *t = c == 0 ? a : ref[c - 1];
                if (!t->res) continue;
                int ir = (int)(t->res - residues.data());
                auto add = [](auto &list, auto *term) {
                    if (list.empty() || list.back() != term) list.push_back(term);
                };
                if (c < 2) add(res_bonds[ir], b);
                if (c < 3) add(res_angles[ir], g);
                add(res_dihedrals[ir], d);
            }
        }
        for (int i = 0; i < nres; i++) {
            res &r = residues[i];
            r.atoms = res_atoms[i].data();
            r.natoms = r.numatoms = 3;
            r.mainchain = res_main[i].data();
            r.numatoms_M = 3;
            r.bonds = res_bonds[i].data();
            r.nbonds = (int)res_bonds[i].size();
            r.angles = res_angles[i].data();
            r.nangles = (int)res_angles[i].size();
            r.dihedrals = res_dihedrals[i].data();
            r.ndihedrals = (int)res_dihedrals[i].size();
        }
        s.mol = &m;
        s.nmol = 1;
        s.res = residues.data();
        s.nres = nres;
        s.atoms = atoms.data();
        s.natoms = n;
        s.beta = 1.0 / (kb * 300.0);
        s.conrot_a = 150.0;
    }
};

} // namespace

// Window moves on a 10-residue backbone: every move leaves the new and old slots equal, the
// stored coordinates describe the positions, bond lengths and everything outside the moving
// residues stay, and the counters add up.
TEST(ConrotMove, MovesKeepSlotsGeometryAndCounters) {
    struct Case {
        double a;
        int moves;
    };
    // the small bias scale makes large steps, so that trials without closure occur too
    const Case cases[] = {{150.0, 400}, {0.5, 400}};
    for (const auto &c : cases) {
        Protein p(10, 11);
        p.s.conrot_a = c.a;
        idum0 = -12345;
        calc_conrot_segments(&p.s);
        ASSERT_EQ(1, p.m.use_conrot);
        std::vector<std::array<double, 3>> x0(p.atoms.size());
        for (size_t k = 0; k < p.atoms.size(); k++)
            for (int i = 0; i < 3; i++)
                x0[k][i] = p.atoms[k].x[i];
        double E = 0.0;
        for (auto &d : p.dihedrals)
            E += d.E;
        p.s.Etotal = E;

        int64_t tried = 0, accepted = 0, no_closure = 0;
        for (int n = 0; n < c.moves; n++) {
            int start = n % 5; // starts 0 .. 4
            res *R = &p.residues[start];
            ASSERT_EQ(1, R->conrot_start);
            std::vector<std::array<double, 3>> before(p.atoms.size());
            for (size_t k = 0; k < p.atoms.size(); k++)
                for (int i = 0; i < 3; i++)
                    before[k][i] = p.atoms[k].x[i];
            int64_t nc = R->window_no_closure;
            double step_sum = p.s.window_step_sum;
            move_chain_window(R, &p.s);

            for (size_t k = 0; k < p.atoms.size(); k++) {
                const atom &a = p.atoms[k];
                for (int i = 0; i < 3; i++)
                    ASSERT_EQ(a.x[i], a.x_old[i]) << "atom " << k;
                int ir = (int)k / 3;
                bool moving = ir > start && ir < start + 5;
                if (!moving) {
                    // outside the moving residues, and N, CA, C of the last one
                    ASSERT_LT(dist(a.x, before[k].data()), 1e-10) << "move " << n << " atom " << k;
                }
                if (R->window_no_closure > nc) {
                    for (int i = 0; i < 3; i++)
                        ASSERT_EQ(before[k][i], a.x[i]);
                }
            }
            if (R->window_no_closure == nc && !p.s.last_move.accept) {
                EXPECT_EQ(step_sum, p.s.window_step_sum);
            }
            for (size_t k = 3; k < p.atoms.size(); k++) {
                const atom &a = p.atoms[k];
                EXPECT_EQ(p.dihedrals[k].theta, p.dihedrals[k].theta_old);
                EXPECT_EQ(p.angles[k].alpha, p.angles[k].alpha_old);
                ASSERT_NEAR(*a.r, getdistance(a.x, a.ref1->x), 1e-9);
                ASSERT_NEAR(*a.alpha, getangle(a.x, a.ref1->x, a.ref2->x), 1e-9);
                ASSERT_NEAR(
                    0.0,
                    calc_delta_angle(*a.theta, getdihedral(a.x, a.ref1->x, a.ref2->x, a.ref3->x)),
                    1e-9);
            }
        }
        // the first residue never moves; the last is only ever rebuilt onto itself
        for (int k = 0; k < 3; k++)
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(x0[k][i], p.atoms[k].x[i]);
        for (size_t k = p.atoms.size() - 3; k < p.atoms.size(); k++)
            EXPECT_LT(dist(p.atoms[k].x, x0[k].data()), 1e-9);
        double E_now = 0.0;
        for (auto &d : p.dihedrals)
            E_now += d.E;
        // the running total follows the accepted energy changes
        EXPECT_NEAR(E_now, p.s.Etotal, 1e-8);
        for (auto &r : p.residues) {
            tried += r.window_tried;
            accepted += r.window_accepted;
            no_closure += r.window_no_closure;
        }
        EXPECT_EQ(c.moves, tried);
        EXPECT_GT(accepted, 0);
        EXPECT_LE(accepted + no_closure, tried);
        if (c.a < 1.0)
            EXPECT_GT(no_closure, 0);
        else
            EXPECT_GT(p.s.window_step_sum, 0.0);
    }
}
