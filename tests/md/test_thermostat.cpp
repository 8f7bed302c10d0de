#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <iterator>
#include <set>
#include <vector>

#include "control/random.h"
#include "control/vecmath.h"
#include "md/md.h"
#include "md/md_setup.h"
#include "md/rattle.h"
#include "md/settle.h"
#include "md/thermostat.h"
#include "md_system.h"

namespace {

using mdtest::normal_from;

void fill_velocities(state *s, double value) {
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            s->atoms[i].v[k] = value + 0.01 * (3 * i + k);
}

std::vector<double> velocities(const state *s) {
    std::vector<double> v;
    for (int i = 0; i < s->natoms; i++)
        v.insert(v.end(), s->atoms[i].v, s->atoms[i].v + 3);
    return v;
}

// Relative velocity of every atom pair of a molecule along their separation: zero for rigid
// motion.
double max_bond_stretch_rate(const mol *m) {
    double worst = 0.0;
    for (int a = 0; a < m->numatoms; a++)
        for (int b = a + 1; b < m->numatoms; b++) {
            double r[3], v[3];
            sub_vector(m->atoms[a].x, m->atoms[b].x, r);
            sub_vector(m->atoms[a].v, m->atoms[b].v, v);
            worst = std::max(worst, std::fabs(dotprod(r, v)));
        }
    return worst;
}

// num_collisions 2.5 gives three draws; each picked atom (floor(u N)) gets its three
// Maxwell-Boltzmann components from the next six draws, and no other atom changes.
TEST(Andersen, RedrawsCeilNumCollisionsAtomsInDrawOrder) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA CYSH GLY ALA ALA"});
    state *s = m.s;
    s->T0 = 310.0;
    const struct {
        double n;
        int picks;
    } rows[] = {{2.5, 3}, {1.0, 1}, {0.0, 0}, {4.0, 4}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.n);
        fill_velocities(s, 100.0);
        s->num_collisions = row.n;
        const std::vector<double> u = mctest::peek_draws(7 * row.picks);
        const std::vector<double> before = velocities(s);
        const auto from = mctest::ran_state::save();
        andersen_thermostat(s);
        EXPECT_EQ(mctest::draws_since(from), 7 * row.picks);
        std::vector<double> want = before;
        for (int p = 0; p < row.picks; p++) {
            const int i = static_cast<int>(u[7 * p] * s->natoms);
            const double sig = std::sqrt(kb * s->T0 / s->atoms[i].mass);
            for (int k = 0; k < 3; k++)
                want[3 * i + k] = sig * normal_from(u[7 * p + 1 + 2 * k], u[7 * p + 2 + 2 * k]);
        }
        const std::vector<double> got = velocities(s);
        for (size_t j = 0; j < got.size(); j++)
            ASSERT_NEAR(got[j], want[j], 1e-12 * (1 + std::fabs(want[j]))) << "component " << j;
    }
}

// A hit on any atom of a water re-draws the whole water as a rigid body (twelve draws).
TEST(Andersen, WaterHitRedrawsTheWholeMoleculeRigidly) {
    mdtest::md_system m = mdtest::build({.nwater = 8, .box_edge = 14.0});
    state *s = m.s;
    s->T0 = 300.0;
    s->num_collisions = 1;
    for (int trial = 0; trial < 5; trial++) {
        fill_velocities(s, 100.0);
        const std::vector<double> before = velocities(s);
        const int i = static_cast<int>(mctest::peek_draws(1)[0] * s->natoms);
        const auto from = mctest::ran_state::save();
        andersen_thermostat(s);
        EXPECT_EQ(mctest::draws_since(from), 13);
        const mol *w = s->atoms[i].mol;
        const int first = static_cast<int>(w->atoms - s->atoms);
        const std::vector<double> got = velocities(s);
        for (int a = 0; a < s->natoms; a++)
            for (int k = 0; k < 3; k++) {
                const bool mine = a >= first && a < first + 3;
                if (mine)
                    EXPECT_NE(got[3 * a + k], before[3 * a + k]);
                else
                    EXPECT_EQ(got[3 * a + k], before[3 * a + k]);
            }
        EXPECT_LT(max_bond_stretch_rate(w), 1e-10);
    }
}

// Rigid-body draws of a water: rigid relative motion, and on average 6/2 kT of kinetic energy
// (three translational and three rotational degrees of freedom).
TEST(RigidBodyThermostat, RigidMotionWithEquipartitionEnergy) {
    mdtest::md_system m = mdtest::build({.nwater = 1, .box_edge = 14.0});
    state *s = m.s;
    mol *w = &s->mol[0];
    const double T = 300.0;
    const int n = 4000;
    double sum = 0.0;
    for (int t = 0; t < n; t++) {
        rigidbody_thermostat3(w, T);
        ASSERT_LT(max_bond_stretch_rate(w), 1e-9);
        sum += mdtest::kinetic(s);
    }
    const double mean = sum / n, expected = 3.0 * kb * T;
    // One draw has standard deviation sqrt(3) kT; five standard errors.
    EXPECT_NEAR(mean, expected, 5.0 * std::sqrt(3.0) * kb * T / std::sqrt(n));
}

TEST(Berendsen, ScalesTowardT0) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA GLY ALA"});
    state *s = m.s;
    const struct {
        double T, T0, dt, tau;
    } rows[] = {{300, 300, 0.002, 0.1},
                {400, 300, 0.002, 0.1},
                {200, 300, 0.001, 0.5},
                {0, 300, 0.002, 1.0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.T);
        fill_velocities(s, 1.0);
        const std::vector<double> before = velocities(s);
        berendsen_thermostat(s->atoms, s->natoms, r.T, r.T0, r.dt, r.tau);
        const double Tuse = r.T == 0 ? 0.1 : r.T;
        const double lambda = std::sqrt(1 + r.dt / r.tau * (r.T0 / Tuse - 1));
        if (r.T == r.T0) {
            EXPECT_EQ(lambda, 1.0);
        }
        if (r.T > r.T0) {
            EXPECT_LT(lambda, 1.0);
        }
        if (r.T < r.T0) {
            EXPECT_GT(lambda, 1.0);
        }
        const std::vector<double> got = velocities(s);
        for (size_t j = 0; j < got.size(); j++)
            ASSERT_DOUBLE_EQ(got[j], before[j] * lambda);
    }
}

// The pair that a Lowe-Andersen collision takes from the coming draws u: i = floor(u0 N), then
// partners drawn until one differs and lies within 6 A by the minimum-image rule; d = ri - rj
// folded, used = draws taken (without xi).
struct predicted_pair {
    int i = -1, j = -1;
    size_t used = 0;
    double d[3] = {0.0, 0.0, 0.0};
};

predicted_pair predict_pair(const state *s, const std::vector<double> &u) {
    const double *h = s->half_box;
    const int N = s->natoms;
    predicted_pair q;
    q.i = static_cast<int>(u[0] * N);
    size_t p = 1;
    while (q.j < 0 && p < u.size()) {
        const int c = static_cast<int>(u[p++] * N);
        if (c == q.i) continue;
        for (int k = 0; k < 3; k++) {
            q.d[k] = s->atoms[q.i].x[k] - s->atoms[c].x[k];
            if (q.d[k] > h[k]) q.d[k] -= 2 * h[k];
            if (q.d[k] < -h[k]) q.d[k] += 2 * h[k];
        }
        if (square(q.d) <= 36.0) q.j = c;
    }
    q.used = p;
    return q;
}

// Total angular momentum about the origin.
void angular_momentum(const state *s, double *L) {
    zero_vector(L);
    for (int i = 0; i < s->natoms; i++) {
        double c[3];
        crossprod(s->atoms[i].x, s->atoms[i].v, c);
        add_prod_to_vector_(L, s->atoms[i].mass, c);
    }
}

// One pair collision of free atoms (a peptide without held bonds): partner found by redrawing
// until it differs and lies within 6 A (minimum image); afterwards the pair's relative velocity
// along their separation is xi sqrt(kb T0 / mu), only the two atoms changed, and the total
// momentum is kept.
TEST(LoweAndersen, PairCollisionSetsRelativeVelocityAndKeepsMomentum) {
    mdtest::md_system m =
        mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU AME", .shipped_data = true});
    state *s = m.s;
    s->T0 = 300.0;
    s->num_collisions = 1;
    for (int trial = 0; trial < 6; trial++) {
        SCOPED_TRACE(trial);
        fill_velocities(s, 0.5 * trial);
        const std::vector<double> u = mctest::peek_draws(4000);
        const int N = s->natoms;
        const predicted_pair q = predict_pair(s, u);
        const int i = q.i, j = q.j;
        ASSERT_GE(j, 0);
        size_t p = q.used;
        const double xi = normal_from(u[p], u[p + 1]);
        p += 2;
        double p0[3];
        mdtest::momentum(s, p0);
        const std::vector<double> before = velocities(s);
        const auto from = mctest::ran_state::save();
        lowe_andersen_thermostat(s);
        EXPECT_EQ(mctest::draws_since(from, 5000), static_cast<int>(p));
        const atom *A = &s->atoms[i], *B = &s->atoms[j];
        const double mu = A->mass * B->mass / (A->mass + B->mass);
        double e[3], dv[3];
        copy_vector(q.d, e);
        normalize(e);
        sub_vector(A->v, B->v, dv);
        EXPECT_NEAR(dotprod(dv, e), xi * std::sqrt(kb * s->T0 / mu), 1e-10);
        double p1[3];
        mdtest::momentum(s, p1);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p1[k], p0[k], 1e-10);
        const std::vector<double> got = velocities(s);
        for (int a = 0; a < N; a++)
            if (a != i && a != j) {
                for (int k = 0; k < 3; k++)
                    ASSERT_EQ(got[3 * a + k], before[3 * a + k]);
            }
    }
}

// Largest relative velocity along a bond that RATTLE holds, in units of the velocity stage's
// convergence limit 1e-6 / dt on (vA - vB).r / ((wA + wB) r0^2).
double worst_held_bond_rate(const state *s) {
    double worst = 0.0;
    for (int b = 0; b < s->num_rattle_bnd; b++) {
        const bnd *c = s->rattle_bnd[b];
        double r[3], v[3];
        sub_vector(c->atom1->x, c->atom2->x, r);
        sub_vector(c->atom1->v, c->atom2->v, v);
        const double k = std::fabs(dotprod(r, v)) /
                         ((c->atom1->minv + c->atom2->minv) * c->r0 * c->r0) / (1e-6 / s->dt);
        worst = std::max(worst, k);
    }
    return worst;
}

// The atoms that constraints tie to atom i: its water, or every atom reached through held bonds.
std::set<int> tied_atoms(const state *s, int i) {
    const atom *a = &s->atoms[i];
    if (a->mol->type == TIP3P) {
        const int first = static_cast<int>(a->mol->atoms - s->atoms);
        return {first, first + 1, first + 2};
    }
    std::set<int> out{i};
    for (size_t before = 0; before != out.size();) {
        before = out.size();
        for (int b = 0; b < s->num_rattle_bnd; b++) {
            const int p = static_cast<int>(s->rattle_bnd[b]->atom1 - s->atoms);
            const int q = static_cast<int>(s->rattle_bnd[b]->atom2 - s->atoms);
            if (out.count(p) || out.count(q)) out.insert({p, q});
        }
    }
    return out;
}

// An Andersen hit on an atom that held bonds tie to others (a peptide with its bonds to hydrogen
// held) re-draws the whole cluster (the heavy atom and its hydrogens): every atom in increasing
// atom order gets three Maxwell-Boltzmann components from the next draws, and then loses what
// the held bonds forbid by the projection in the metric of the masses. Every such cluster is a
// heavy atom with its hydrogens, so that projection is fixed by three properties: no velocity
// along a held bond, each hydrogen's momentum change along its bond, and the cluster's momentum
// unchanged by it. An atom without held bonds takes its three components as drawn; no other
// atom changes.
TEST(Andersen, HeldBondsRedrawTheirClusterAndProjectOntoTheBonds) {
    mdtest::md_system m =
        mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU AME",
                       .lines = {{"use rattle for H bonds", "1"}, {"T [K]", "300"}},
                       .shipped_data = true});
    state *s = m.s;
    init_md(s);
    s->num_collisions = 1;
    int sizes[5] = {0, 0, 0, 0, 0};
    for (int trial = 0; trial < 40; trial++) {
        const std::vector<double> u = mctest::peek_draws(1 + 6 * 8);
        const int i = static_cast<int>(u[0] * s->natoms);
        const std::set<int> c = tied_atoms(s, i);
        ASSERT_LE(c.size(), 4u);
        sizes[c.size()]++;
        SCOPED_TRACE("atom " + std::to_string(i) + ", cluster of " + std::to_string(c.size()));
        std::vector<double> drawn;
        int k = 0;
        for (int a : c) {
            const double sig = std::sqrt(kb * s->T0 / s->atoms[a].mass);
            for (int x = 0; x < 3; x++)
                drawn.push_back(sig * normal_from(u[1 + 6 * k + 2 * x], u[2 + 6 * k + 2 * x]));
            k++;
        }
        const std::vector<double> before = velocities(s);
        const auto from = mctest::ran_state::save();
        andersen_thermostat(s);
        EXPECT_EQ(mctest::draws_since(from), 1 + 6 * static_cast<int>(c.size()));
        const std::vector<double> got = velocities(s);
        for (int a = 0; a < s->natoms; a++)
            if (!c.count(a)) {
                for (int x = 0; x < 3; x++)
                    ASSERT_EQ(got[3 * a + x], before[3 * a + x]) << "atom " << a;
            }
        if (c.size() == 1) {
            for (int x = 0; x < 3; x++)
                EXPECT_NEAR(got[3 * i + x], drawn[x], 1e-12);
            continue;
        }
        // Momentum change of each atom of the cluster: what the projection took away.
        std::vector<std::array<double, 3>> dp;
        double total[3] = {0.0, 0.0, 0.0};
        k = 0;
        for (int a : c) {
            std::array<double, 3> d;
            for (int x = 0; x < 3; x++)
                d[x] = s->atoms[a].mass * (got[3 * a + x] - drawn[3 * k + x]);
            add_vector_(total, d.data());
            dp.push_back(d);
            k++;
        }
        for (int x = 0; x < 3; x++)
            EXPECT_NEAR(total[x], 0.0, 1e-12);
        int held = 0;
        for (int b = 0; b < s->num_rattle_bnd; b++) {
            const bnd *h = s->rattle_bnd[b];
            const int p = static_cast<int>(h->atom1 - s->atoms);
            const int q = static_cast<int>(h->atom2 - s->atoms);
            if (!c.count(p)) continue;
            held++;
            double r[3], dv[3];
            sub_vector(h->atom1->x, h->atom2->x, r);
            sub_vector(h->atom1->v, h->atom2->v, dv);
            EXPECT_NEAR(dotprod(r, dv), 0.0, 1e-12) << "bond " << p << "-" << q;
            // The hydrogen's momentum change lies along its bond.
            const int hyd = h->atom1->atomtype->element == 1 ? p : q;
            const int at = static_cast<int>(std::distance(c.begin(), c.find(hyd)));
            double cross[3];
            crossprod(r, dp[at].data(), cross);
            EXPECT_LT(length(cross), 1e-12 * (1.0 + length(dp[at].data())) * length(r));
        }
        EXPECT_EQ(held, static_cast<int>(c.size()) - 1);
        ran(); // on to another atom
    }
    // The peptide has free atoms and clusters of two, three and four atoms; 40 hits meet them.
    for (int n = 1; n <= 4; n++)
        EXPECT_GT(sizes[n], 0) << "clusters of " << n;
}

// Lowe-Andersen collisions where constraints hold one atom of the pair or both (a peptide with
// its bonds to hydrogen held, a periodic box of rigid waters): a collision changes only the atoms
// that the constraints tie to the pair, leaves the held bonds and the waters as the constraints
// want them, and keeps the total momentum and, without periodic images, the angular momentum.
// A pair on one held bond or within one water has no relative motion along its separation to
// re-draw: nothing changes, and the draws are those of any collision.
TEST(LoweAndersen, ConstrainedPairsKeepConstraintsAndMomenta) {
    for (const bool water : {false, true}) {
        SCOPED_TRACE(water ? "64 rigid waters" : "peptide, bonds to hydrogen held");
        mdtest::md_system m =
            mdtest::build(mdtest::peptide_or_water_box(water, {{"thermostat", "3"},
                                                               {"use rattle for H bonds", "1"},
                                                               {"MD timestep [fs]", "2"},
                                                               {"generate_velocities", "1"},
                                                               {"T [K]", "300"}}));
        state *s = m.s;
        init_md(s);
        s->num_collisions = 1;
        int moved = 0, fixed = 0;
        for (int trial = 0; trial < 5000 && (moved < 20 || fixed < 3); trial++) {
            const std::vector<double> u = mctest::peek_draws(4000);
            const predicted_pair q = predict_pair(s, u);
            ASSERT_GE(q.j, 0);
            const std::set<int> ti = tied_atoms(s, q.i), tj = tied_atoms(s, q.j);
            bool on_one_link = water && ti.count(q.j);
            for (int b = 0; b < s->num_rattle_bnd; b++) {
                const int p = static_cast<int>(s->rattle_bnd[b]->atom1 - s->atoms);
                const int r = static_cast<int>(s->rattle_bnd[b]->atom2 - s->atoms);
                if ((p == q.i && r == q.j) || (p == q.j && r == q.i)) on_one_link = true;
            }
            if (on_one_link ? fixed >= 3 : moved >= 20) {
                ran(); // on to the next pair
                continue;
            }
            SCOPED_TRACE("pair " + std::to_string(q.i) + " " + std::to_string(q.j));
            (on_one_link ? fixed : moved)++;
            double p0[3], L0[3];
            mdtest::momentum(s, p0);
            angular_momentum(s, L0);
            const std::vector<double> before = velocities(s);
            const auto from = mctest::ran_state::save();
            lowe_andersen_thermostat(s);
            EXPECT_EQ(mctest::draws_since(from, 5000), static_cast<int>(q.used + 2));
            const std::vector<double> got = velocities(s);
            if (on_one_link) {
                ASSERT_EQ(got, before);
                continue;
            }
            ASSERT_NE(got, before);
            for (int a = 0; a < s->natoms; a++)
                if (!ti.count(a) && !tj.count(a)) {
                    for (int k = 0; k < 3; k++)
                        ASSERT_EQ(got[3 * a + k], before[3 * a + k]) << "atom " << a;
                }
            EXPECT_LT(worst_held_bond_rate(s), 1.5);
            for (int w = 0; w < s->num_mol_tip3p; w++)
                ASSERT_LT(max_bond_stretch_rate(s->mol_tip3p[w]), 1e-9);
            double p1[3], L1[3];
            mdtest::momentum(s, p1);
            angular_momentum(s, L1);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(p1[k], p0[k], 1e-10);
                if (!water) {
                    EXPECT_NEAR(L1[k], L0[k], 1e-8);
                }
            }
        }
        EXPECT_EQ(moved, 20);
        EXPECT_EQ(fixed, 3);
    }
}

// Degrees of freedom counted here, from the system's own records: 3 per atom, less 3 per rigid
// water, less one per bond to hydrogen when RATTLE holds them, less the motion of the system as a
// whole that the run takes away (removed: 0, 3 for the translation, 6 with the rotation).
int counted_dof(const state *s, int removed) {
    int held = 0;
    if (s->use_rattle == 1)
        for (int b = 0; b < s->nbnd; b++)
            held +=
                s->bnd[b].atom1->atomtype->element == 1 || s->bnd[b].atom2->atomtype->element == 1;
    int waters = 0;
    for (int i = 0; i < s->nmol; i++)
        waters += s->mol[i].type == TIP3P;
    return 3 * s->natoms - 3 * waters - held - removed;
}

// Temperature of the atoms' motion relative to the system as a whole, over dof degrees of
// freedom: the kinetic energy less that of the centre-of-mass motion and, with rotation, less
// that of the rigid rotation about the centre of mass (1/2 L.I^-1 L).
double internal_temperature(const state *s, bool rotation, int dof) {
    double M = 0.0, P[3] = {0.0, 0.0, 0.0}, R[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        M += a->mass;
        add_prod_to_vector_(P, a->mass, a->v);
        add_prod_to_vector_(R, a->mass, a->x);
    }
    div_vector(R, M);
    double K = mdtest::kinetic(s) - 0.5 * square(P) / M;
    if (rotation) {
        double V[3], L[3] = {0.0, 0.0, 0.0}, I[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        div_vector_(P, M, V);
        for (int i = 0; i < s->natoms; i++) {
            const atom *a = &s->atoms[i];
            double r[3], v[3], c[3];
            sub_vector(a->x, R, r);
            sub_vector(a->v, V, v);
            crossprod(r, v, c);
            add_prod_to_vector_(L, a->mass, c);
            for (int p = 0; p < 3; p++)
                for (int q = 0; q < 3; q++)
                    I[3 * p + q] += a->mass * ((p == q ? square(r) : 0.0) - r[p] * r[q]);
        }
        // Solve I w = L by Cramer's rule.
        const auto det = [](const double *A) {
            return A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) +
                   A[2] * (A[3] * A[7] - A[4] * A[6]);
        };
        const double D = det(I);
        double w[3];
        for (int c = 0; c < 3; c++) {
            double A[9];
            for (int k = 0; k < 9; k++)
                A[k] = k % 3 == c ? L[k / 3] : I[k];
            w[c] = det(A) / D;
        }
        K -= 0.5 * dotprod(L, w);
    }
    return 2.0 * K / (dof * kb);
}

// Collisions at fixed positions, each application followed by the velocity stages of RATTLE and
// SETTLE as the integrator runs them, form a chain whose stationary distribution must be the
// canonical one of the velocities the constraints allow: there the kinetic energy is kT/2 times
// a chi-square variable of N_dof terms (N_dof counted here), so the kinetic temperature
// averages T0 and fluctuates by T0 sqrt(2 / N_dof). A collision must leave the held bonds and
// the waters as the constraints want them: a velocity along a held bond would be taken away by
// the next constraint stage, and with it kinetic energy. Thermostat 4 keeps the system's
// momentum, and without periodic boundaries its angular momentum, at zero, and those degrees
// of freedom take no energy. The program's temperature is the same.
TEST(ThermostatCollisionsSlow, KeepTheConstraintsAndSampleTheCanonicalVelocities) {
    struct row {
        const char *name, *thermostat;
        bool water;
        // Collisions per application in units of the atoms (a water counts as one): about 100.
        // Above the 1 that the control file accepts, so it is set on the state after the set-up.
        double ratio;
        int removed; // degrees of freedom of the system's motion that carry no energy
    };
    const row rows[] = {
        {"capped peptide, bonds to hydrogen held, Andersen", "1", false, 1.2, 0},
        {"capped peptide, bonds to hydrogen held, Lowe-Andersen", "3", false, 1.2, 6},
        {"capped peptide, bonds to hydrogen held, Andersen at rest", "4", false, 1.2, 6},
        {"64 rigid waters, Andersen", "1", true, 1.5, 0},
        {"64 rigid waters, Lowe-Andersen", "3", true, 1.5, 3},
        {"64 rigid waters, Andersen at rest", "4", true, 1.5, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mdtest::md_system m = mdtest::build(
            mdtest::peptide_or_water_box(r.water, {{"thermostat", r.thermostat},
                                                   {"use rattle for H bonds", "1"},
                                                   {"MD timestep [fs]", "2"},
                                                   {"Collision ratio [of all atoms]", "1"},
                                                   {"generate_velocities", "1"},
                                                   {"T [K]", "300"}}));
        state *s = m.s;
        init_md(s);
        s->num_collisions *= r.ratio;
        if (!r.water) {
            ASSERT_GT(s->num_rattle_bnd, 30);
        }
        const int dof = counted_dof(s, r.removed);
        const int burn_in = 200, n = 15000;
        double sum = 0.0, sum2 = 0.0, worst_bond = 0.0, worst_water = 0.0, worst_T = 0.0;
        for (int k = 0; k < burn_in + n; k++) {
            if (s->thermostat == 1)
                andersen_thermostat(s);
            else if (s->thermostat == 3)
                lowe_andersen_thermostat(s);
            else
                andersen_thermostat_at_rest(s, conserved_system_motion(s));
            worst_bond = std::max(worst_bond, worst_held_bond_rate(s));
            for (int w = 0; w < s->num_mol_tip3p; w++)
                worst_water = std::max(worst_water, max_bond_stretch_rate(s->mol_tip3p[w]));
            if (s->use_rattle == 1) rattle_velocity(s);
            for (int w = 0; w < s->num_mol_tip3p; w++) {
                mol *W = s->mol_tip3p[w];
                settle_velocities(W, W->atoms[0].mass, W->atoms[1].mass);
            }
            if (k < burn_in) continue;
            // The whole kinetic energy over the degrees of freedom that carry it.
            const double T = 2.0 * mdtest::kinetic(s) / (dof * kb);
            if (r.removed > 0) {
                worst_T = std::max(worst_T, std::fabs(T - internal_temperature(s, !r.water, dof)));
            }
            sum += T;
            sum2 += T * T;
        }
        const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
        const double canonical = 300.0 * std::sqrt(2.0 / dof);
        printf("%s: N_dof %d, mean T %.2f K, fluctuation %.2f K (canonical %.2f K)\n", r.name, dof,
               mean, sd, canonical);
        EXPECT_EQ(s->num_dof, dof);
        EXPECT_LT(worst_bond, 1.5);
        EXPECT_LT(worst_water, 1e-9);
        // Thermostats 3 and 4 leave no motion of the system as a whole to take energy.
        EXPECT_LT(worst_T, 1e-6 * 300.0);
        EXPECT_NEAR(mean, 300.0, 0.01 * 300.0);
        EXPECT_NEAR(sd, canonical, 0.05 * canonical);
    }
}

// Dynamics of a capped peptide (vacuum, 2 fs steps, bonds to hydrogen held by RATTLE) under
// each thermostat at 300 K, Berendsen with the centre-of-mass motion removed at every step as
// it must be without periodic boundaries: after 5 ps, sampled at every step for 100 ps, the
// temperature of the atoms' motion relative to the peptide as a whole (translation and
// rotation taken away, over the degrees of freedom counted here) averages 300 K within 1 %,
// and the temperature the program prints averages the same within 0.5 %; under the
// stochastic thermostats the internal temperature fluctuates by the canonical
// 300 K sqrt(2 / N_dof) within 15 % (Berendsen damps the fluctuations by design). Collisions at
// every step keep the correlation time of the temperature short: the standard error of the
// mean, from 20 blocks of 5 ps, stays below a third of the band.
TEST(ThermostatDynamicsSlow, CappedPeptideWithHeldBondsHoldsTheCanonicalTemperature) {
    struct row {
        const char *name, *thermostat, *com;
        bool stochastic;
    };
    const row rows[] = {
        {"1 Andersen", "1", "0", true},
        {"2 Berendsen", "2", "1", false},
        {"3 Lowe-Andersen", "3", "0", true},
        {"4 Andersen with centre-of-mass removal", "4", "0", true},
    };
    const double T0 = 300.0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mdtest::md_system m =
            mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU AME",
                           .lines = {{"thermostat", r.thermostat},
                                     {"freq_remove_com_motion [steps]", r.com},
                                     {"use rattle for H bonds", "1"},
                                     {"MD timestep [fs]", "2"},
                                     {"Collision frequency [steps]", "1"},
                                     {"Collision ratio [of all atoms]", "0.2"},
                                     {"Berendsen coupling rate [ps-1]", "0.1"},
                                     {"generate_velocities", "1"},
                                     {"random number seed (must be < 0)", "-4711"},
                                     {"T [K]", "300"}},
                           .shipped_data = true});
        state *s = m.s;
        init_md(s);
        ASSERT_GT(s->num_rattle_bnd, 30);
        // Internal motion: all but the 6 degrees of freedom of translation and rotation.
        const int dof = counted_dof(s, 6);
        const int settle = 2500, blocks = 20, per_block = 2500;
        for (int i = 0; i < settle; i++)
            md_step(s);
        double sum = 0.0, sum2 = 0.0, bsum = 0.0, bsum2 = 0.0, printed = 0.0;
        for (int b = 0; b < blocks; b++) {
            double block = 0.0;
            for (int i = 0; i < per_block; i++) {
                md_step(s);
                const double T = internal_temperature(s, true, dof);
                printed += current_temperature(s);
                block += T / per_block;
                sum += T;
                sum2 += T * T;
            }
            bsum += block;
            bsum2 += block * block;
        }
        const double n = static_cast<double>(blocks) * per_block;
        const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
        const double bmean = bsum / blocks;
        const double se = std::sqrt((bsum2 / blocks - bmean * bmean) / (blocks - 1));
        const double canonical = T0 * std::sqrt(2.0 / dof);
        printf("thermostat %s: internal N_dof %d, mean T %.2f K (standard error %.2f K), printed "
               "T %.2f K, fluctuation %.2f K (canonical %.2f K)\n",
               r.name, dof, mean, se, printed / n, sd, canonical);
        EXPECT_NEAR(mean, T0, 0.01 * T0);
        EXPECT_NEAR(printed / n, mean, 0.005 * T0);
        EXPECT_LT(se, 0.01 * T0 / 3);
        if (r.stochastic) {
            EXPECT_NEAR(sd, canonical, 0.15 * canonical);
        }
    }
}

// The numbers of the lines of a self-test's standard output that begin with `label`, in order.
std::vector<std::vector<double>> printed_values(const std::string &out, const std::string &label) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, label.size(), label) != 0) continue;
        std::istringstream rest(line.substr(label.size()));
        std::vector<double> v;
        double x;
        while (rest >> x)
            v.push_back(x);
        rows.push_back(v);
    }
    return rows;
}

double total_mass(const mol *m) {
    double M = 0.0;
    for (int i = 0; i < m->numatoms; i++)
        M += m->atoms[i].mass;
    return M;
}

// Velocities V + w_i with sum m_i w_i = 0: the centre-of-mass velocity is V.
void translation_plus_internal(mol *m, const double *V) {
    const double M = total_mass(m);
    double p[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < m->numatoms; i++)
        for (int k = 0; k < 3; k++) {
            m->atoms[i].v[k] = 0.3 * std::sin(1.7 * i + k);
            p[k] += m->atoms[i].mass * m->atoms[i].v[k];
        }
    for (int i = 0; i < m->numatoms; i++)
        for (int k = 0; k < 3; k++)
            m->atoms[i].v[k] += V[k] - p[k] / M;
}

// The older rigid-body variants and the helpers take their Gaussian numbers from the next
// draws (pairs u1, u2, cosine branch), x then y then z.
TEST(ThermostatVariants, DrawsGiveTheStatedVelocities) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA GLY ALA"});
    state *s = m.s;
    mol *w = &s->mol[0];
    const double T = 310.0, M = total_mass(w), V0[3] = {1.5, -2.0, 0.25};

    // calc_v_com: the translation V0 of velocities whose remainder carries no momentum.
    translation_plus_internal(w, V0);
    double V[3], Mc;
    calc_v_com(w->atoms, w->numatoms, V, &Mc);
    EXPECT_NEAR(Mc, M, 1e-12 * M);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(V[k], V0[k], 1e-12);

    // rigidbody_thermostat: the centre-of-mass velocity becomes xi sqrt(kb T / M); the motion
    // relative to it stays.
    std::vector<double> before = velocities(s), u = mctest::peek_draws(6);
    auto from = mctest::ran_state::save();
    rigidbody_thermostat(w, T);
    EXPECT_EQ(6, mctest::draws_since(from));
    for (int i = 0; i < w->numatoms; i++)
        for (int k = 0; k < 3; k++) {
            const double Vnew = std::sqrt(kb * T / M) * normal_from(u[2 * k], u[2 * k + 1]);
            EXPECT_NEAR(w->atoms[i].v[k], before[3 * i + k] - V0[k] + Vnew, 1e-12);
        }

    // rigidbody_thermostat2: one velocity xi sqrt(kb T / (M / 2)) for every atom.
    u = mctest::peek_draws(6);
    from = mctest::ran_state::save();
    rigidbody_thermostat2(w, T);
    EXPECT_EQ(6, mctest::draws_since(from));
    for (int i = 0; i < w->numatoms; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w->atoms[i].v[k],
                        std::sqrt(2.0 * kb * T / M) * normal_from(u[2 * k], u[2 * k + 1]), 1e-12);

    // get_maxwell_angular_velocity: omega_k = xi_k sqrt(kb T / I_k).
    const double I[3] = {40.0, 15.0, 2.5};
    double omega[3];
    u = mctest::peek_draws(6);
    from = mctest::ran_state::save();
    get_maxwell_angular_velocity(I, T, omega);
    EXPECT_EQ(6, mctest::draws_since(from));
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(omega[k], std::sqrt(kb * T / I[k]) * normal_from(u[2 * k], u[2 * k + 1]),
                    1e-12);
}

// random_vec is the image of the z axis under Arvo's random rotation of its three draws: a turn
// by 2 pi u1 about z, then the Householder reflection through V = (cos 2 pi u2 sqrt(u3),
// sin 2 pi u2 sqrt(u3), sqrt(1 - u3)), negated. Over many draws the vectors cover the sphere
// evenly: z uniform on [-1, 1] (Archimedes) and no preferred direction.
TEST(ThermostatVariants, RandomUnitVectorIsArvosRotationOfTheZAxis) {
    idum0 = -4711; // a fresh seed
    for (int t = 0; t < 20; t++) {
        const std::vector<double> u = mctest::peek_draws(3);
        const double th = 2 * pi * u[0], ph = 2 * pi * u[1];
        const double Vh[3] = {std::cos(ph) * std::sqrt(u[2]), std::sin(ph) * std::sqrt(u[2]),
                              std::sqrt(1 - u[2])};
        const double R[9] = {
            std::cos(th), std::sin(th), 0, -std::sin(th), std::cos(th), 0, 0, 0, 1};
        double H[9], Mr[9];
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++)
                H[3 * a + b] = 2 * Vh[a] * Vh[b] - (a == b ? 1 : 0);
        multiply_matrix(H, R, Mr);
        double MtM[9], Mt[9];
        transpose_matrix(Mr, Mt);
        multiply_matrix(Mt, Mr, MtM);
        for (int k = 0; k < 9; k++)
            ASSERT_NEAR(MtM[k], k % 4 == 0 ? 1.0 : 0.0, 1e-12);
        ASSERT_NEAR(get_determinant_3x3(Mr), 1.0, 1e-12);
        const double ez[3] = {0, 0, 1};
        double want[3], v[3];
        matrix_mult_vector(Mr, ez, want);
        const auto from = mctest::ran_state::save();
        random_vec(v);
        EXPECT_EQ(3, mctest::draws_since(from));
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(v[k], want[k], 1e-12) << t;
    }
    const int n = 40000, bins = 10;
    double mean[3] = {0, 0, 0};
    std::vector<int> hist(bins, 0);
    for (int t = 0; t < n; t++) {
        double v[3];
        random_vec(v);
        ASSERT_NEAR(length(v), 1.0, 1e-12);
        for (int k = 0; k < 3; k++)
            mean[k] += v[k] / n;
        hist[std::min(bins - 1, static_cast<int>((v[2] + 1) / 2 * bins))]++;
    }
    // Each component has variance 1/3; five standard errors.
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(mean[k], 0.0, 5 * std::sqrt(1.0 / 3 / n));
    const double p = 1.0 / bins, sd = std::sqrt(n * p * (1 - p));
    for (int b = 0; b < bins; b++)
        EXPECT_NEAR(hist[b], n * p, 5 * sd) << "bin " << b;
}

// The Andersen self-test draws 1,000,000 velocities of the first atom: the file holds exactly
// the Maxwell-Boltzmann draws (replayed here from the uniform draws), the printed mean speed is
// theirs, the theory is sqrt(8 kb T0 / (pi m)), and the mass is printed in amu, as labelled.
TEST(ThermostatVariants, AndersenSelfTestPrintsItsDraws) {
    mdtest::md_system m = mdtest::build({.sequence = "ALA GLY ALA"});
    state *s = m.s;
    s->T0 = 280.0;
    const double mass = s->atoms[0].mass;
    const auto from = mctest::ran_state::save();
    testing::internal::CaptureStdout();
    test_andersen_thermostat(s);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto after = mctest::ran_state::save();
    from.restore();
    const int N = 1000000;
    const double sigma = std::sqrt(kb * s->T0 / mass);
    double sum = 0.0, first[4] = {0, 0, 0, 0}, last[4] = {0, 0, 0, 0};
    for (int i = 0; i < N; i++) {
        double v[4];
        for (int k = 0; k < 3; k++) {
            const double u1 = ran();
            v[k] = sigma * normal_from(u1, ran());
        }
        v[3] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        sum += v[3];
        if (i == 0) std::copy(v, v + 4, first);
        if (i == N - 1) std::copy(v, v + 4, last);
    }
    EXPECT_TRUE(mctest::ran_state::save() == after);
    after.restore();
    const double mean = sum / N, theory = std::sqrt(8 * kb * s->T0 / (pi * mass));

    EXPECT_EQ(0u, out.find("Andersen thermostat test\n")) << out;
    const auto mass_line = printed_values(out, "Mass/amu = ");
    ASSERT_EQ(1u, mass_line.size()) << out;
    EXPECT_NEAR(mass_line[0][0], s->atoms[0].atomtype->mass, 0.0005);
    EXPECT_NE(std::string::npos, out.find(", T/K= 280.000 \n")) << out;
    const auto th = printed_values(out, "<v> theoretical = ");
    const auto calc = printed_values(out, "<v> calculated  = ");
    const auto diff = printed_values(out, "d<v>            = ");
    ASSERT_EQ(1u, th.size());
    ASSERT_EQ(1u, calc.size());
    ASSERT_EQ(1u, diff.size());
    EXPECT_NEAR(th[0][0], theory, 0.0005);
    EXPECT_NEAR(calc[0][0], mean, 0.0005);
    EXPECT_NEAR(diff[0][0], theory - mean, 0.0005);
    // The mean speed of a million draws lies within five standard errors of the theory.
    const double sd_speed = std::sqrt(3 * kb * s->T0 / mass - theory * theory);
    EXPECT_NEAR(mean, theory, 5 * sd_speed / std::sqrt(N));

    std::ifstream f("andersen_test.dat");
    std::string line;
    ASSERT_TRUE(std::getline(f, line));
    EXPECT_EQ("       vx           vy           vz         speed", line);
    int lines = 0;
    std::string first_line, last_line;
    while (std::getline(f, line)) {
        if (lines == 0) first_line = line;
        last_line = line;
        lines++;
    }
    EXPECT_EQ(N, lines);
    char want[128];
    snprintf(want, sizeof want, "%10.3f   %10.3f   %10.3f   %10.3f", first[0], first[1], first[2],
             first[3]);
    EXPECT_EQ(want, first_line);
    snprintf(want, sizeof want, "%10.3f   %10.3f   %10.3f   %10.3f", last[0], last[1], last[2],
             last[3]);
    EXPECT_EQ(want, last_line);
    std::filesystem::remove("andersen_test.dat");

    // A file that cannot be created ends the test with status 1.
    std::filesystem::create_directory("andersen_test.dat");
    EXPECT_EXIT(test_andersen_thermostat(s), ::testing::ExitedWithCode(1), "could not open file");
    std::filesystem::remove("andersen_test.dat");
}

// The rigid-body self-tests: rigid draws of a water carry on average 6/2 kb T0 (three
// translational and three rotational degrees of freedom), with the spread sqrt(3) kb T0 of a
// chi-square energy of six quadratic terms. The theory is that of T0, whatever the current
// temperature field holds.
TEST(ThermostatVariants, RigidBodySelfTestsPrintEquipartition) {
    mdtest::md_system m = mdtest::build({.nwater = 2, .box_edge = 14.0});
    state *s = m.s;
    s->T0 = 300.0;
    s->T = 123.0; // the last instantaneous temperature: not the one of the draws
    s->num_dof = 12;
    const double kT = kb * s->T0;

    testing::internal::CaptureStdout();
    test_rb_thermostat(s);
    std::string out = testing::internal::GetCapturedStdout();
    auto th = printed_values(out, "<ekin> theoretical 6/2 kT  = ");
    auto calc = printed_values(out, "<ekin> calculated          = ");
    ASSERT_EQ(1u, th.size()) << out;
    ASSERT_EQ(1u, calc.size()) << out;
    ASSERT_EQ(2u, calc[0].size()) << out;
    EXPECT_NEAR(th[0][0], 3 * kT, 1e-8);
    EXPECT_NEAR(calc[0][0], 3 * kT, 5 * std::sqrt(3.0) * kT / std::sqrt(10000.0));
    EXPECT_NEAR(calc[0][1], std::sqrt(3.0) * kT, 0.05 * std::sqrt(3.0) * kT);

    testing::internal::CaptureStdout();
    test_rb_thermostat2(s);
    out = testing::internal::GetCapturedStdout();
    th = printed_values(out, "<ekin> theoretical 6/2 kT  = ");
    calc = printed_values(out, "<ekin> calculated          = ");
    ASSERT_EQ(2u, th.size()) << out;
    ASSERT_EQ(1u, calc.size()) << out;
    EXPECT_NEAR(th[0][0], 2 * 3 * kT, 1e-8);
    EXPECT_NEAR(th[1][0], 12 * kT / 2, 1e-8);
    // Two waters: six quadratic terms each.
    EXPECT_NEAR(calc[0][0], 6 * kT, 5 * std::sqrt(6.0) * kT / std::sqrt(100000.0));
    EXPECT_NEAR(calc[0][1], std::sqrt(6.0) * kT, 0.02 * std::sqrt(6.0) * kT);
}

} // namespace
