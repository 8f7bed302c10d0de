#include "md/com.h"

#include <cmath>
#include <cstdio>

#include "control/log.h"
#include "control/vecmath.h"

void calc_com_motion(const atom *first, int32_t n, double *R, double *V, double *E) {
    double M = 0.0;
    zero_vector(R);
    zero_vector(V);
    for (int32_t i = 0; i < n; i++) {
        const atom *a = &first[i];
        M += a->mass;
        add_prod_to_vector_(R, a->mass, a->x);
        add_prod_to_vector_(V, a->mass, a->v);
    }
    div_vector(R, M);
    div_vector(V, M);
    *E = 0.5 * M * square(V);
}

void calc_inertia_tensor(const atom *first, int32_t n, const double *R, double *I) {
    zero_matrix(I);
    for (int32_t i = 0; i < n; i++) {
        const atom *a = &first[i];
        double r[3];
        sub_vector(a->x, R, r);
        const double m = a->mass, r2 = square(r);
        I[0] += m * (r2 - r[0] * r[0]);
        I[4] += m * (r2 - r[1] * r[1]);
        I[8] += m * (r2 - r[2] * r[2]);
        I[1] -= m * r[0] * r[1];
        I[2] -= m * r[0] * r[2];
        I[5] -= m * r[1] * r[2];
    }
    I[3] = I[1];
    I[6] = I[2];
    I[7] = I[5];
}

void calc_angular_momentum(const atom *first, int32_t n, const double *R, const double *V,
                           double *L) {
    zero_vector(L);
    for (int32_t i = 0; i < n; i++) {
        const atom *a = &first[i];
        double r[3], v[3], c[3];
        sub_vector(a->x, R, r);
        sub_vector(a->v, V, v);
        crossprod(r, v, c);
        add_prod_to_vector_(L, a->mass, c);
    }
}

namespace {

constexpr double SINGULAR_RATIO = 1e-12;

} // namespace

double invert_matrix(const double *M, double *inv) {
    const double a = M[0], b = M[1], c = M[2], d = M[3], e = M[4], f = M[5], g = M[6], h = M[7],
                 i = M[8];
    const double det = a * (e * i - f * h) + b * (f * g - d * i) + c * (d * h - e * g);
    // Singular relative to the matrix's own scale: an inertia tensor is of order mass x length^2
    // (thousands of amu A^2 for a protein, a few for a water), so no fixed threshold on the
    // determinant fits all. The cube of the Frobenius norm bounds |det|; a ratio below
    // SINGULAR_RATIO is rounding noise, as for atoms on one line.
    double norm2 = 0.0;
    for (int k = 0; k < 9; k++)
        norm2 += M[k] * M[k];
    const double scale = norm2 * std::sqrt(norm2);
    if (!(std::fabs(det) > SINGULAR_RATIO * scale)) {
        fprintf(stderr, "Cannot invert matrix M because it is singular ( i.e. det(M)=0 )\n");
        return 0.0;
    }
    // The signed adjugate (transposed cofactors); adjunct_matrix leaves the signs out.
    const double adj[9] = {e * i - f * h, c * h - b * i, b * f - c * e,
                           f * g - d * i, a * i - c * g, c * d - a * f,
                           d * h - e * g, b * g - a * h, a * e - b * d};
    for (int k = 0; k < 9; k++)
        inv[k] = adj[k] / det;
    return det;
}

int32_t motion_count(const system_motion &m) {
    int32_t n = 0;
    for (int k = 0; k < 3; k++)
        n += int32_t(m.translation[k]) + int32_t(m.rotation[k]);
    return n;
}

namespace {

// "translation", "translation in x and y", "" for none of the axes.
std::string axes_named(const char *what, const char *preposition, const bool *axes) {
    std::string list;
    int n = 0;
    for (int k = 0; k < 3; k++)
        if (axes[k]) {
            if (n++ > 0) list += " and ";
            list += "xyz"[k];
        }
    if (n == 0) return "";
    return n == 3 ? std::string(what) : std::string(what) + " " + preposition + " " + list;
}

} // namespace

std::string motion_names(const system_motion &m) {
    const std::string t = axes_named("translation", "in", m.translation),
                      r = axes_named("rotation", "about", m.rotation);
    if (t.empty() && r.empty()) return "none";
    return t.empty() ? r : r.empty() ? t : t + "+" + r;
}

system_motion conserved_system_motion(const state *s) {
    system_motion m;
    if (s->num_posres > 0) return m;
    const bool membrane = s->use_gbsa == 1 && s->use_gb_membrane == 1;
    for (int k = 0; k < 3; k++) {
        m.translation[k] = !membrane || k != 2;
        m.rotation[k] = s->use_pbc != 1 && (!membrane || k == 2);
    }
    return m;
}

bool inertia_inverse_within(const double *I, const system_motion &m, double *inv) {
    zero_matrix(inv);
    // The axes left out get a diagonal entry of the tensor's own scale, so that the block of the
    // others is inverted alone and the singularity test keeps its relative meaning.
    double J[9], scale = 0.0;
    bool any = false;
    for (int k = 0; k < 3; k++) {
        scale += I[4 * k] / 3.0;
        any |= m.rotation[k];
    }
    if (!any) return false;
    copy_matrix(I, J);
    for (int k = 0; k < 3; k++) {
        if (m.rotation[k]) continue;
        for (int c = 0; c < 3; c++)
            J[3 * k + c] = J[3 * c + k] = 0.0;
        J[4 * k] = scale;
    }
    double Jinv[9];
    if (invert_matrix(J, Jinv) == 0.0) return false;
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++)
            if (m.rotation[a] && m.rotation[b]) inv[3 * a + b] = Jinv[3 * a + b];
    return true;
}

namespace {

// Subtracts from every velocity the motion of m that carries the system's momentum along the
// translations of m and its angular momentum about the rotations of m: V (the centre-of-mass
// velocity on those axes) + omega x (r - R), omega = I^-1 L within the rotations. A singular
// inertia tensor (all atoms on a line, or one atom) has no defined rotation: only the
// translation goes.
void remove_motion(state *s, const double *R, const double *V, const system_motion &m) {
    double I[9], Iinv[9], L[3], w[3] = {0.0, 0.0, 0.0}, T[3];
    for (int k = 0; k < 3; k++)
        T[k] = m.translation[k] ? V[k] : 0.0;
    if (m.rotation[0] || m.rotation[1] || m.rotation[2]) {
        calc_inertia_tensor(s->atoms, s->natoms, R, I);
        if (inertia_inverse_within(I, m, Iinv)) {
            calc_angular_momentum(s->atoms, s->natoms, R, V, L);
            matrix_mult_vector(Iinv, L, w);
        }
    }
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        double r[3], wr[3];
        sub_vector(a->x, R, r);
        crossprod(w, r, wr);
        for (int k = 0; k < 3; k++)
            a->v[k] -= T[k] + wr[k];
    }
}

double kinetic_energy(const state *s) {
    double sum = 0.0;
    for (int32_t i = 0; i < s->natoms; i++)
        sum += s->atoms[i].mass * square(s->atoms[i].v);
    return 0.5 * sum;
}

} // namespace

void remove_com_motion(state *s) {
    double R[3], V[3], E;
    calc_com_motion(s->atoms, s->natoms, R, V, &E);
    log_printf("COM: Ekin=%10.3f   x=%10.3f y=%10.3f z=%10.3f vx=%10.3f vy=%10.3f vz=%10.3f\n", E,
               R[0], R[1], R[2], V[0], V[1], V[2]);
    if (logfile) fflush(logfile);
    remove_motion(s, R, V, conserved_system_motion(s));
}

void remove_system_motion(state *s, const system_motion &m) {
    double R[3], V[3], E;
    calc_com_motion(s->atoms, s->natoms, R, V, &E);
    remove_motion(s, R, V, m);
}

void remove_com_motion_and_rescale(state *s) {
    double R[3], V[3], E;
    calc_com_motion(s->atoms, s->natoms, R, V, &E);
    const double K0 = kinetic_energy(s);
    remove_motion(s, R, V, conserved_system_motion(s));
    const double K1 = kinetic_energy(s);
    // With no motion left but the removed one there is nothing to rescale.
    if (K1 <= 0.0) return;
    const double f = std::sqrt(K0 / K1);
    for (int32_t i = 0; i < s->natoms; i++)
        mul_vector(s->atoms[i].v, f);
}

void adjunct_matrix(const double *M, double *adj) {
    const double a = M[0], b = M[1], c = M[2], d = M[3], e = M[4], f = M[5], g = M[6], h = M[7],
                 i = M[8];
    const double out[9] = {e * i - f * h, b * i - c * h, b * f - c * e,
                           d * i - f * g, a * i - c * g, a * f - c * d,
                           d * h - e * g, a * h - b * g, a * e - b * d};
    copy_matrix(out, adj);
}

void calc_momentum(state *s) {
    zero_vector(s->momentum);
    for (int32_t i = 0; i < s->natoms; i++)
        add_prod_to_vector_(s->momentum, s->atoms[i].mass, s->atoms[i].v);
}

namespace {

void print_matrix_rows(const double *M) {
    for (int r = 0; r < 3; r++)
        printf("[ %12.4f %12.4f %12.4f ]\n", M[3 * r], M[3 * r + 1], M[3 * r + 2]);
}

} // namespace

void test_invert_matrix() {
    const double M[9] = {3, 5, 1, 2, 4, 5, 1, 2, 2};
    double adj[9], inv[9];
    adjunct_matrix(M, adj);
    invert_matrix(M, inv);
    print_matrix_rows(M);
    printf("\n");
    print_matrix_rows(adj);
    printf("\n");
    print_matrix_rows(inv);
}
