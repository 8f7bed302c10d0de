#include "md/thermostat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numeric>
#include <vector>

#include "constants.h"
#include "control/averages.h"
#include "control/fileguard.h"
#include "control/log.h"
#include "control/random.h"
#include "control/superpose.h"
#include "control/vecmath.h"
#include "md/com.h"
#include "md/md_setup.h"

namespace {

// floor(u N), drawn again until it is a valid index.
int32_t random_atom(int32_t n) {
    int32_t i;
    do {
        i = static_cast<int32_t>(ran() * n);
    } while (i < 0 || i >= n);
    return i;
}

// Partner draws allowed per collision before the collision is given up: an atom with no
// neighbour within 6 A would otherwise keep the search going for ever.
constexpr int64_t PARTNER_DRAWS_PER_ATOM = 1000;

// Atoms whose relative motion the constraints tie together: the atoms joined by bonds that
// RATTLE holds (a heavy atom and its hydrogens), or the three atoms of a rigid water; with the
// atom pairs held at fixed distance. A collision that changes velocities of such atoms without
// regard to the held distances is undone in part by the next constraint stage, which takes
// kinetic energy away: every collision would cool the system.
struct constrained_cluster {
    std::vector<atom *> atoms;             // in increasing atom order
    std::vector<std::array<int, 2>> links; // index pairs into atoms, held at fixed distance
    std::vector<std::array<double, 3>> w;  // one vector per atom, worked on by the projection
};

// The bonds that RATTLE holds, listed by atom (bonds of atom i at start[i] .. start[i + 1] - 1),
// built once per thermostat application so that a collision finds its cluster without a search
// over all bonds. Empty when no bond is held.
struct held_bonds_by_atom {
    std::vector<int32_t> start;
    std::vector<const bnd *> bonds;
};

held_bonds_by_atom index_held_bonds(const state *s) {
    held_bonds_by_atom h;
    if (s->num_rattle_bnd == 0) return h;
    h.start.assign(static_cast<size_t>(s->natoms) + 1, 0);
    for (int32_t b = 0; b < s->num_rattle_bnd; b++) {
        h.start[s->rattle_bnd[b]->atom1 - s->atoms + 1]++;
        h.start[s->rattle_bnd[b]->atom2 - s->atoms + 1]++;
    }
    for (int32_t i = 0; i < s->natoms; i++)
        h.start[i + 1] += h.start[i];
    h.bonds.resize(h.start[s->natoms]);
    std::vector<int32_t> fill(h.start.begin(), h.start.end() - 1);
    for (int32_t b = 0; b < s->num_rattle_bnd; b++) {
        const bnd *c = s->rattle_bnd[b];
        h.bonds[fill[c->atom1 - s->atoms]++] = c;
        h.bonds[fill[c->atom2 - s->atoms]++] = c;
    }
    return h;
}

// The cluster of the seed atoms: a water atom brings its water, any other atom every atom that
// held bonds reach from it. A seed without constraints is a cluster of one atom without links.
constrained_cluster collect_cluster(const state *s, const held_bonds_by_atom &held,
                                    std::initializer_list<atom *> seeds) {
    std::vector<atom *> atoms;
    std::vector<std::array<atom *, 2>> pairs;
    std::vector<const bnd *> taken;
    const auto has = [&atoms](const atom *a) {
        return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
    };
    for (atom *a : seeds) {
        if (has(a)) continue;
        if (a->mol->type == TIP3P) {
            atom *A = a->mol->atoms; // O, H1, H2
            atoms.insert(atoms.end(), {&A[0], &A[1], &A[2]});
            pairs.insert(pairs.end(), {{&A[0], &A[1]}, {&A[0], &A[2]}, {&A[1], &A[2]}});
            continue;
        }
        atoms.push_back(a);
        if (held.start.empty()) continue;
        // Breadth first over the held bonds; atoms grows behind the cursor.
        for (size_t k = atoms.size() - 1; k < atoms.size(); k++) {
            const int32_t i = static_cast<int32_t>(atoms[k] - s->atoms);
            for (int32_t b = held.start[i]; b < held.start[i + 1]; b++) {
                const bnd *c = held.bonds[b];
                if (std::find(taken.begin(), taken.end(), c) != taken.end()) continue;
                taken.push_back(c);
                pairs.push_back({c->atom1, c->atom2});
                atom *other = c->atom1 == atoms[k] ? c->atom2 : c->atom1;
                if (!has(other)) atoms.push_back(other);
            }
        }
    }
    std::sort(atoms.begin(), atoms.end());
    constrained_cluster c;
    c.atoms = atoms;
    c.w.assign(atoms.size(), {0.0, 0.0, 0.0});
    const auto index = [&atoms](const atom *a) {
        return static_cast<int>(std::find(atoms.begin(), atoms.end(), a) - atoms.begin());
    };
    for (const auto &p : pairs)
        c.links.push_back({index(p[0]), index(p[1])});
    return c;
}

// Removes from the cluster's vectors w their part along the held distances, in the metric of
// the masses: w <- w - M^-1 G^T lambda with (G M^-1 G^T) lambda = G w, where row l of G takes
// r_l . (w_a - w_b) for link l = (a, b) at the current positions. This is the projection that the
// velocity stages of RATTLE and SETTLE converge to, made exactly; a Maxwell-Boltzmann draw
// projected so is the canonical distribution of the velocities the constraints allow.
void project_onto_constraints(constrained_cluster *c) {
    const size_t n = c->links.size();
    std::vector<std::array<double, 3>> r(n);
    std::vector<double> A(n * n, 0.0), lambda(n, 0.0);
    for (size_t l = 0; l < n; l++) {
        const int a = c->links[l][0], b = c->links[l][1];
        sub_vector(c->atoms[a]->x, c->atoms[b]->x, r[l].data());
        double dw[3];
        sub_vector(c->w[a].data(), c->w[b].data(), dw);
        lambda[l] = dotprod(r[l].data(), dw);
    }
    // (G M^-1 G^T)_lk: the links l and k share an atom with the sign of each link at that atom.
    for (size_t l = 0; l < n; l++)
        for (size_t k = 0; k < n; k++) {
            double sum = 0.0;
            for (int el = 0; el < 2; el++)
                for (int ek = 0; ek < 2; ek++)
                    if (c->links[l][el] == c->links[k][ek])
                        sum += (el == ek ? 1.0 : -1.0) * c->atoms[c->links[l][el]]->minv;
            A[n * l + k] = sum * dotprod(r[l].data(), r[k].data());
        }
    // Gaussian elimination with partial pivoting, a few rows at most. The matrix is symmetric
    // positive definite for independent links; a link that others already imply (a pivot that
    // vanishes to rounding) takes no multiplier.
    double largest = 0.0;
    for (size_t l = 0; l < n; l++)
        largest = std::max(largest, A[n * l + l]);
    const auto vanishes = [largest](double pivot) { return !(std::fabs(pivot) > 1e-12 * largest); };
    for (size_t col = 0; col < n; col++) {
        size_t piv = col;
        for (size_t row = col + 1; row < n; row++)
            if (std::fabs(A[n * row + col]) > std::fabs(A[n * piv + col])) piv = row;
        if (piv != col) {
            for (size_t k = 0; k < n; k++)
                std::swap(A[n * col + k], A[n * piv + k]);
            std::swap(lambda[col], lambda[piv]);
        }
        if (vanishes(A[n * col + col])) continue;
        for (size_t row = col + 1; row < n; row++) {
            const double f = A[n * row + col] / A[n * col + col];
            for (size_t k = col; k < n; k++)
                A[n * row + k] -= f * A[n * col + k];
            lambda[row] -= f * lambda[col];
        }
    }
    for (size_t l = n; l-- > 0;) {
        double sum = lambda[l];
        for (size_t k = l + 1; k < n; k++)
            sum -= A[n * l + k] * lambda[k];
        lambda[l] = vanishes(A[n * l + l]) ? 0.0 : sum / A[n * l + l];
    }
    for (size_t l = 0; l < n; l++) {
        const int a = c->links[l][0], b = c->links[l][1];
        sub_prod_from_vector_(c->w[a].data(), lambda[l] * c->atoms[a]->minv, r[l].data());
        add_prod_to_vector_(c->w[b].data(), lambda[l] * c->atoms[b]->minv, r[l].data());
    }
}

// Andersen collision of an atom that held bonds tie to others: every atom of its cluster, in
// increasing atom order, gets three Maxwell-Boltzmann components at T, and the cluster's
// velocities are then projected onto the motion the bonds allow. An atom without held bonds
// gets its three components alone, as always.
void redraw_cluster(const state *s, const held_bonds_by_atom &held, atom *a, double T) {
    constrained_cluster c = collect_cluster(s, held, {a});
    if (c.links.empty()) {
        get_maxwell_velocity(a->mass, T, a->v);
        return;
    }
    for (size_t k = 0; k < c.atoms.size(); k++)
        get_maxwell_velocity(c.atoms[k]->mass, T, c.w[k].data());
    project_onto_constraints(&c);
    for (size_t k = 0; k < c.atoms.size(); k++)
        copy_vector(c.w[k].data(), c.atoms[k]->v);
}

// Lowe-Andersen collision of a pair of which constraints hold at least one atom. The free pair
// impulse changes the velocities along u = (e / m_i on i, -e / m_j on j); its projection u' onto
// the motion the constraints allow (constraint forces added, still momentum-conserving) is the
// direction whose component is re-drawn: with a = u'.M u' and p = u'.M v, the velocities
// become v + (xi sqrt(kb T a) - p) / a u', so that the new p is xi sqrt(kb T a). For a free pair
// a = 1 / mu and p is the relative velocity along e: the plain collision. When the constraints
// fix the pair's relative motion along e (the two atoms of one held bond, or of one water) there
// is nothing to re-draw.
void constrained_pair_collision(constrained_cluster *c, const atom *ai, const atom *aj,
                                const double *e, double xi, double T) {
    for (size_t k = 0; k < c->atoms.size(); k++) {
        if (c->atoms[k] == ai) mul_vector_(e, ai->minv, c->w[k].data());
        if (c->atoms[k] == aj) mul_vector_(e, -aj->minv, c->w[k].data());
    }
    project_onto_constraints(c);
    double a = 0.0, p = 0.0;
    for (size_t k = 0; k < c->atoms.size(); k++) {
        a += c->atoms[k]->mass * square(c->w[k].data());
        p += c->atoms[k]->mass * dotprod(c->w[k].data(), c->atoms[k]->v);
    }
    // Relative to the free value 1 / mu: what is left is rounding.
    if (!(a > 1e-9 * (ai->minv + aj->minv))) return;
    const double J = (xi * std::sqrt(kb * T * a) - p) / a;
    for (size_t k = 0; k < c->atoms.size(); k++)
        add_prod_to_vector_(c->atoms[k]->v, J, c->w[k].data());
}

// The motion of the system as a whole in the andersen_thermostat_at_rest sense: total mass M,
// centre of mass R, the translations kept at rest and the inverse inertia tensor about R within
// the rotations kept at rest (zero elsewhere).
struct system_frame {
    double M = 0.0, R[3] = {0.0, 0.0, 0.0}, Iinv[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool translation[3] = {false, false, false};
    bool rotation = false;
};

system_frame frame_of(const state *s, const system_motion &rest) {
    system_frame f;
    double V[3], E;
    calc_com_motion(s->atoms, s->natoms, f.R, V, &E);
    for (int32_t i = 0; i < s->natoms; i++)
        f.M += s->atoms[i].mass;
    for (int k = 0; k < 3; k++)
        f.translation[k] = rest.translation[k];
    double I[9];
    calc_inertia_tensor(s->atoms, s->natoms, f.R, I);
    f.rotation = inertia_inverse_within(I, rest, f.Iinv);
    return f;
}

// The centre-of-mass velocity of momentum P on the translations of the frame.
void kept_translation(const system_frame &f, const double *P, double *V) {
    for (int k = 0; k < 3; k++)
        V[k] = f.translation[k] ? P[k] / f.M : 0.0;
}

// A rigid motion of the whole system: velocity V + omega x (r - R) at position r.
struct rigid_motion {
    double V[3] = {0.0, 0.0, 0.0}, omega[3] = {0.0, 0.0, 0.0};
};

void rigid_velocity(const system_frame &f, const rigid_motion &m, const double *x, double *v) {
    double r[3], wr[3];
    sub_vector(x, f.R, r);
    crossprod(m.omega, r, wr);
    add_vector(m.V, wr, v);
}

// Orthonormal basis, in mass-weighted velocities sqrt(m) v of the cluster's atoms, of the motions
// its links allow: the unit vectors projected onto them and orthogonalised; those that vanish
// to rounding are implied by the others.
std::vector<std::vector<double>> allowed_basis(constrained_cluster *c) {
    const size_t n = c->atoms.size();
    std::vector<std::vector<double>> basis;
    for (size_t j = 0; j < 3 * n; j++) {
        for (size_t k = 0; k < n; k++)
            c->w[k] = {0.0, 0.0, 0.0};
        c->w[j / 3][j % 3] = 1.0 / std::sqrt(c->atoms[j / 3]->mass);
        if (!c->links.empty()) project_onto_constraints(c);
        std::vector<double> b(3 * n);
        for (size_t k = 0; k < 3 * n; k++)
            b[k] = std::sqrt(c->atoms[k / 3]->mass) * c->w[k / 3][k % 3];
        const double before = std::sqrt(std::inner_product(b.begin(), b.end(), b.begin(), 0.0));
        for (const auto &e : basis) {
            const double p = std::inner_product(b.begin(), b.end(), e.begin(), 0.0);
            for (size_t k = 0; k < 3 * n; k++)
                b[k] -= p * e[k];
        }
        const double left = std::sqrt(std::inner_product(b.begin(), b.end(), b.begin(), 0.0));
        if (!(left > 1e-8 * before) || !(before > 0.0)) continue;
        for (double &x : b)
            x /= left;
        basis.push_back(b);
    }
    return basis;
}

// Cholesky factor L (lower, row-major) of a symmetric positive definite d x d matrix A = L L^T
// whose entries are of order 1; false when a pivot is not positive beyond rounding.
bool cholesky(const std::vector<double> &A, size_t d, std::vector<double> *L) {
    L->assign(d * d, 0.0);
    for (size_t i = 0; i < d; i++)
        for (size_t j = 0; j <= i; j++) {
            double sum = A[d * i + j];
            for (size_t k = 0; k < j; k++)
                sum -= (*L)[d * i + k] * (*L)[d * j + k];
            if (i == j) {
                if (!(sum > 1e-9)) return false;
                (*L)[d * i + i] = std::sqrt(sum);
            } else {
                (*L)[d * i + j] = sum / (*L)[d * j + j];
            }
        }
    return true;
}

// One Andersen collision on the cluster of atom a, inside the velocities that neither move nor
// turn the system as a whole. The cluster's allowed motions b_k (orthonormal, mass-weighted)
// span, once their share in the motion of the whole system is taken away, the directions
// w_k = b_k - P b_k along which the collision re-draws the velocities; their Gram matrix is
// G = 1 - B^T P B, with B^T P B from the momentum and angular momentum that each b_k carries.
// The present components c = B^T u (u without the system's motion) become, in the w basis,
// a = G^-1 c; the collision replaces them by a' = L^-T z (G = L L^T, z the cluster's drawn
// velocities in the b basis), a Gaussian of covariance kT G^-1, which is the canonical
// distribution along the w. The local change of the cluster's atoms is written at once; the
// share P of the whole system's motion is added to `owed`, which every atom's velocity owes.
void redraw_cluster_at_rest(const state *s, const held_bonds_by_atom &held, atom *a, double T,
                            const system_frame &f, rigid_motion *owed) {
    constrained_cluster c = collect_cluster(s, held, {a});
    const size_t n = c.atoms.size();
    const std::vector<std::vector<double>> B = allowed_basis(&c);
    const size_t d = B.size();
    // Drawn as for a collision that ignores the system's motion, atom by atom.
    std::vector<double> u(3 * n), cur(3 * n);
    for (size_t k = 0; k < n; k++) {
        double v[3], vr[3];
        get_maxwell_velocity(c.atoms[k]->mass, T, v);
        rigid_velocity(f, *owed, c.atoms[k]->x, vr);
        for (int x = 0; x < 3; x++) {
            u[3 * k + x] = std::sqrt(c.atoms[k]->mass) * v[x];
            cur[3 * k + x] = std::sqrt(c.atoms[k]->mass) * (c.atoms[k]->v[x] - vr[x]);
        }
    }
    // Momentum and angular momentum (about R) of each basis motion, and its rigid share.
    std::vector<rigid_motion> share(d);
    std::vector<std::array<double, 3>> Lk(d);
    for (size_t k = 0; k < d; k++) {
        double P[3] = {0.0, 0.0, 0.0}, L[3] = {0.0, 0.0, 0.0};
        for (size_t j = 0; j < n; j++) {
            const double sm = std::sqrt(c.atoms[j]->mass);
            const double *b = &B[k][3 * j];
            double r[3], rb[3];
            add_prod_to_vector_(P, sm, b);
            sub_vector(c.atoms[j]->x, f.R, r);
            crossprod(r, b, rb);
            add_prod_to_vector_(L, sm, rb);
        }
        kept_translation(f, P, share[k].V);
        if (f.rotation) matrix_mult_vector(f.Iinv, L, share[k].omega);
        copy_vector(L, Lk[k].data());
    }
    std::vector<double> G(d * d), Lc;
    for (size_t k = 0; k < d; k++)
        for (size_t l = 0; l < d; l++)
            G[d * k + l] = (k == l ? 1.0 : 0.0) - f.M * dotprod(share[k].V, share[l].V) -
                           dotprod(Lk[k].data(), share[l].omega);
    // G is 1 less the cluster's share in the motions of the whole system kept at rest: singular
    // only when the cluster is the whole system, which then has nothing to re-draw.
    if (!cholesky(G, d, &Lc)) return;
    std::vector<double> z(d), c_b(d), y(d);
    for (size_t k = 0; k < d; k++) {
        z[k] = std::inner_product(B[k].begin(), B[k].end(), u.begin(), 0.0);
        c_b[k] = std::inner_product(B[k].begin(), B[k].end(), cur.begin(), 0.0);
    }
    // a' = L^-T z (back substitution); a = G^-1 c = L^-T L^-1 c.
    const auto forward = [&](std::vector<double> v) {
        for (size_t i = 0; i < d; i++) {
            for (size_t k = 0; k < i; k++)
                v[i] -= Lc[d * i + k] * v[k];
            v[i] /= Lc[d * i + i];
        }
        return v;
    };
    const auto backward = [&](std::vector<double> v) {
        for (size_t i = d; i-- > 0;) {
            for (size_t k = i + 1; k < d; k++)
                v[i] -= Lc[d * k + i] * v[k];
            v[i] /= Lc[d * i + i];
        }
        return v;
    };
    const std::vector<double> a_new = backward(z), a_old = backward(forward(c_b));
    for (size_t k = 0; k < d; k++)
        y[k] = a_new[k] - a_old[k];
    for (size_t j = 0; j < n; j++) {
        const double sm = std::sqrt(c.atoms[j]->mass);
        for (size_t k = 0; k < d; k++)
            for (int x = 0; x < 3; x++)
                c.atoms[j]->v[x] += y[k] * B[k][3 * j + x] / sm;
    }
    for (size_t k = 0; k < d; k++) {
        add_prod_to_vector_(owed->V, y[k], share[k].V);
        add_prod_to_vector_(owed->omega, y[k], share[k].omega);
    }
}

} // namespace

void get_maxwell_velocity(double m, double T, double *v) {
    const double sigma = std::sqrt(kb * T / m);
    for (int k = 0; k < 3; k++)
        v[k] = gaussian(sigma);
}

void calc_mol_com(mol *m) {
    double M = 0.0, R[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < m->numatoms; i++) {
        M += m->atoms[i].mass;
        add_prod_to_vector_(R, m->atoms[i].mass, m->atoms[i].x);
    }
    div_vector(R, M);
    m->total_mass = M;
    copy_vector(R, m->com);
}

void diagonalise_matrix(const double *M, double *d, double *V) {
    double A[9];
    copy_matrix(M, A);
    jacobi_2(A, d, V);
}

void rigidbody_thermostat3(mol *m, double T) {
    calc_mol_com(m);
    const double *R = m->com;
    double I[9];
    calc_inertia_tensor(m->atoms, m->numatoms, R, I);
    double d[3], E[9];
    diagonalise_matrix(I, d, E);
    double omega[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; k++) {
        const double w = gaussian(std::sqrt(kb * T / d[k]));
        for (int c = 0; c < 3; c++)
            omega[c] += w * E[3 * c + k];
    }
    double V[3];
    get_maxwell_velocity(m->total_mass, T, V);
    for (int32_t i = 0; i < m->numatoms; i++) {
        atom *a = &m->atoms[i];
        double r[3], wr[3];
        sub_vector(a->x, R, r);
        crossprod(omega, r, wr);
        add_vector(V, wr, a->v);
    }
}

void andersen_thermostat(state *s) {
    const held_bonds_by_atom held = index_held_bonds(s);
    for (int64_t i = 0; s->num_collisions > static_cast<double>(i); i++) {
        atom *a = &s->atoms[random_atom(s->natoms)];
        if (a->mol->type == TIP3P)
            rigidbody_thermostat3(a->mol, s->T0);
        else
            redraw_cluster(s, held, a, s->T0);
    }
}

void andersen_thermostat_at_rest(state *s, const system_motion &rest) {
    const system_frame f = frame_of(s, rest);
    // What the system's motion as a whole is now: owed by every atom from the start.
    rigid_motion owed;
    {
        double R[3], V[3], E, L[3];
        calc_com_motion(s->atoms, s->natoms, R, V, &E);
        for (int k = 0; k < 3; k++)
            owed.V[k] = f.translation[k] ? V[k] : 0.0;
        if (f.rotation) {
            calc_angular_momentum(s->atoms, s->natoms, f.R, owed.V, L);
            matrix_mult_vector(f.Iinv, L, owed.omega);
        }
    }
    const held_bonds_by_atom held = index_held_bonds(s);
    for (int64_t i = 0; s->num_collisions > static_cast<double>(i); i++)
        redraw_cluster_at_rest(s, held, &s->atoms[random_atom(s->natoms)], s->T0, f, &owed);
    for (int32_t i = 0; i < s->natoms; i++) {
        double vr[3];
        rigid_velocity(f, owed, s->atoms[i].x, vr);
        sub_vector_(s->atoms[i].v, vr);
    }
}

int64_t thermostat_particles(const state *s) {
    int64_t n = 0;
    for (int32_t i = 0; i < s->nmol; i++)
        n += s->mol[i].type == TIP3P ? 1 : s->mol[i].numatoms;
    return n;
}

bool thermostat_collides(int32_t thermostat) {
    return thermostat == 1 || thermostat == 3 || thermostat == 4;
}

void berendsen_thermostat(atom *first, int32_t n, double T, double T0, double dt, double tau) {
    if (T == 0.0) T = 0.1;
    const double lambda = std::sqrt(1.0 + (dt / tau) * (T0 / T - 1.0));
    for (int32_t i = 0; i < n; i++)
        mul_vector(first[i].v, lambda);
}

void lowe_andersen_thermostat(state *s) {
    const int32_t n = s->natoms;
    if (n < 2) return;
    const double *h = s->half_box;
    const held_bonds_by_atom held = index_held_bonds(s);
    for (int64_t c = 0; s->num_collisions > static_cast<double>(c); c++) {
        atom *ai = &s->atoms[random_atom(n)];
        atom *aj = nullptr;
        double d[3];
        for (int64_t tries = 0; tries < PARTNER_DRAWS_PER_ATOM * n; tries++) {
            atom *cand = &s->atoms[random_atom(n)];
            if (cand == ai) continue;
            for (int k = 0; k < 3; k++) {
                d[k] = ai->x[k] - cand->x[k];
                if (d[k] > h[k])
                    d[k] -= 2.0 * h[k];
                else if (d[k] < -h[k])
                    d[k] += 2.0 * h[k];
            }
            if (square(d) <= 36.0) {
                aj = cand;
                break;
            }
        }
        if (!aj) {
            log_printf("lowe_andersen_thermostat: no partner within 6 A for atom %d, collision "
                       "skipped\n",
                       ai->number);
            continue;
        }
        double e[3];
        copy_vector(d, e);
        normalize(e);
        const double mu = ai->mass * aj->mass / (ai->mass + aj->mass);
        const double xi = gaussian(1.0);
        constrained_cluster cl = collect_cluster(s, held, {ai, aj});
        if (!cl.links.empty()) {
            constrained_pair_collision(&cl, ai, aj, e, xi, s->T0);
            continue;
        }
        double dv[3];
        sub_vector(ai->v, aj->v, dv);
        const double J = mu * (xi * std::sqrt(kb * s->T0 / mu) - dotprod(dv, e));
        add_prod_to_vector_(ai->v, J * ai->minv, e);
        sub_prod_from_vector_(aj->v, J * aj->minv, e);
    }
}

void calc_v_com(const atom *first, int32_t n, double *V, double *M) {
    *M = 0.0;
    zero_vector(V);
    for (int32_t i = 0; i < n; i++) {
        *M += first[i].mass;
        add_prod_to_vector_(V, first[i].mass, first[i].v);
    }
    div_vector(V, *M);
}

void rigidbody_thermostat(mol *m, double T) {
    double Vc[3], M, V[3];
    calc_v_com(m->atoms, m->numatoms, Vc, &M);
    get_maxwell_velocity(M, T, V);
    double dv[3];
    sub_vector(V, Vc, dv);
    for (int32_t i = 0; i < m->numatoms; i++)
        add_vector_(m->atoms[i].v, dv);
}

void rigidbody_thermostat2(mol *m, double T) {
    double Vc[3], M, V[3];
    calc_v_com(m->atoms, m->numatoms, Vc, &M);
    get_maxwell_velocity(0.5 * M, T, V);
    for (int32_t i = 0; i < m->numatoms; i++)
        copy_vector(V, m->atoms[i].v);
}

void get_maxwell_angular_velocity(const double *I, double T, double *omega) {
    for (int k = 0; k < 3; k++)
        omega[k] = gaussian(std::sqrt(kb * T / I[k]));
}

void random_vec(double *v) {
    // The rotation is a turn about z by 2 pi u1 followed by the half turn 2 V V^T - 1 about the
    // direction V; the first turn leaves the z axis where it is, so u1 changes nothing here but
    // is drawn all the same.
    const double u1 = ran(), u2 = ran(), u3 = ran();
    (void)u1;
    const double phi = 2.0 * pi * u2;
    const double V[3] = {std::cos(phi) * std::sqrt(u3), std::sin(phi) * std::sqrt(u3),
                         std::sqrt(1.0 - u3)};
    for (int k = 0; k < 3; k++)
        v[k] = 2.0 * V[k] * V[2];
    v[2] -= 1.0;
}

void test_andersen_thermostat(state *s) {
    constexpr int64_t DRAWS = 1000000;
    const double m = s->atoms[0].mass, T0 = s->T0;
    printf("Andersen thermostat test\n");
    printf("Mass/amu = %6.3f, T/K= %7.3f \n", m * MASS_SCALE, T0);
    const double theory = std::sqrt(0.01589736 * T0 / (pi * m));
    printf("<v> theoretical = %7.3f \n", theory);
    const char *name = "andersen_test.dat";
    FILE *f = fopen(name, "w");
    if (!f) fatal_stdout("could not open file\n");
    fprintf(f, "       vx           vy           vz         speed\n");
    double sum = 0.0;
    for (int64_t i = 0; i < DRAWS; i++) {
        double v[3];
        get_maxwell_velocity(m, T0, v);
        const double speed = length(v);
        sum += speed;
        fprintf(f, "%10.3f   %10.3f   %10.3f   %10.3f\n", v[0], v[1], v[2], speed);
    }
    close_or_die(f, name);
    const double mean = sum / static_cast<double>(DRAWS);
    printf("<v> calculated  = %7.3f \n", mean);
    printf("d<v>            = %7.3f \n", theory - mean);
}

void test_rb_thermostat(state *s) {
    constexpr int DRAWS = 10000;
    mol *m = &s->mol[0];
    av E;
    init_av(&E);
    for (int i = 0; i < DRAWS; i++) {
        rigidbody_thermostat3(m, s->T0);
        add_to_av(&E, calc_kinetic_energy(m->atoms, m->numatoms));
    }
    double mean, sigma;
    calc_av(&E, &mean, &sigma);
    printf("<ekin> theoretical 6/2 kT  = %15.8f \n", 0.00596151 * s->T0);
    printf("<ekin> calculated          = %15.8f %15.8f \n", mean, sigma);
}

void test_rb_thermostat2(state *s) {
    constexpr int ROUNDS = 100000;
    av total;
    init_av(&total);
    for (int i = 0; i < ROUNDS; i++) {
        double E = 0.0;
        for (int32_t k = 0; k < s->nmol; k++) {
            mol *m = &s->mol[k];
            rigidbody_thermostat3(m, s->T0);
            E += calc_kinetic_energy(m->atoms, m->numatoms);
        }
        add_to_av(&total, E);
    }
    double mean, sigma;
    calc_av(&total, &mean, &sigma);
    printf("<ekin> theoretical 6/2 kT  = %15.8f \n", 0.00596151 * s->T0 * s->nmol);
    printf("<ekin> theoretical 6/2 kT  = %15.8f \n", 0.000993585 * s->T0 * s->num_dof);
    printf("<ekin> calculated          = %15.8f %15.8f \n", mean, sigma);
}
