#include "md/thermostat.h"

#include <cmath>

#include "control/log.h"
#include "control/random.h"
#include "control/superpose.h"
#include "control/vecmath.h"
#include "md/com.h"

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
    for (int64_t i = 0; s->num_collisions > static_cast<double>(i); i++) {
        atom *a = &s->atoms[random_atom(s->natoms)];
        if (a->mol->type == TIP3P)
            rigidbody_thermostat3(a->mol, s->T0);
        else
            get_maxwell_velocity(a->mass, s->T0, a->v);
    }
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
        double dv[3];
        sub_vector(ai->v, aj->v, dv);
        const double J = mu * (xi * std::sqrt(kb * s->T0 / mu) - dotprod(dv, e));
        add_prod_to_vector_(ai->v, J * ai->minv, e);
        sub_prod_from_vector_(aj->v, J * aj->minv, e);
    }
}
