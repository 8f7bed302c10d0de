/*
 * Energy of a rigid placement of the whole structure, and its minimisation. calc_E_rigidbody
 * copies the reference atoms s->transrot_ref, turns them by twist about z and then tilt about x,
 * shifts them by depth along z and evaluates the packed generalized-Born energy.
 * calc_E_and_grad_rigidbody adds a forward-difference gradient, and the two minimize wrappers hand
 * it to the rbmin descent templates. Every evaluation overwrites s->atoms and the packed copies,
 * so they hold the last point evaluated.
 */
#include "mc/rbmin.h"

#include <cstdio>
#include <cstring>

#include "control/log.h"
#include "energy/gb_sse.h"
#include "energy/membrane.h"
#include "energy/packed.h"
#include "model/assembly.h"

void rotate_atoms(atom *first, int32_t n, int32_t axis, double angle) {
    const double sn = std::sin(angle), c = std::cos(angle);
    int i1, i2;
    // Each axis turns the pair of the other two coordinates; about z, for instance: x' = c x + s
    // y, y' = c y - s x.
    if (axis == 0) {
        i1 = 1;
        i2 = 2;
    } else if (axis == 1) {
        // About y the pair is (z, x): z' = c z + s x, x' = c x - s z.
        i1 = 2;
        i2 = 0;
    } else if (axis == 2) {
        i1 = 0;
        i2 = 1;
    } else {
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        double *p = first[i].x;
        const double a = p[i1], b = p[i2];
        p[i1] = c * a + sn * b;
        p[i2] = c * b - sn * a;
    }
}

void translate_atoms(atom *first, int32_t n, const double v[3]) {
    for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            first[i].x[k] += v[k];
}

double calc_E_rigidbody(state *s, const double x[3]) {
    // Starting every call from the reference keeps rotations from accumulating between calls.
    memcpy(s->atoms, s->transrot_ref, sizeof(atom) * s->natoms);
    rotate_atoms(s->atoms, s->natoms, 2, x[0]);
    rotate_atoms(s->atoms, s->natoms, 0, x[1]);
    const double v[3] = {0, 0, x[2]};
    translate_atoms(s->atoms, s->natoms, v);
    for (int i = 0; i < s->nres; i++)
        if (s->res[i].natoms > 0) copy_to_SSE_res_xyz(&s->res[i]);
    if (s->use_gb_membrane == 1)
        calc_all_enb_gbsa_membrane_SSE(s);
    else
        calc_all_enb_gbsa_SSE(s);
    check_rigidbody_energy(s, x);
    return s->EGB + s->ESASA;
}

void check_rigidbody_energy(const state *s, const double x[3]) {
    // NaN fails both comparisons and so also counts as beyond the limit; for example, 500 atoms
    // allow up to 5e8 kcal/mol.
    const double limit = 1e6 * (s->natoms > 0 ? s->natoms : 1);
    if (std::fabs(s->EGB) <= limit && std::fabs(s->ESASA) <= limit) return;
    // The usual cause: two atoms on one point (molecules placed on each other), whose pair
    // terms divide by their distance. The closest pair is named when it is that close.
    double best = 1e300;
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < s->natoms; i++)
        for (int32_t j = i + 1; j < s->natoms; j++) {
            double d2 = 0;
            for (int k = 0; k < 3; k++)
                d2 += (s->atoms[i].x[k] - s->atoms[j].x[k]) * (s->atoms[i].x[k] - s->atoms[j].x[k]);
            if (d2 < best) {
                best = d2;
                a = i;
                b = j;
            }
        }
    char why[256] = "";
    if (a >= 0 && std::sqrt(best) < 0.1) {
        char ra[40] = "", rb[40] = "";
        if (s->atoms[a].res) get_res_string(s->atoms[a].res, ra);
        if (s->atoms[b].res) get_res_string(s->atoms[b].res, rb);
        snprintf(why, sizeof why,
                 ": atoms %d (%s of %s) and %d (%s of %s) lie %.3g A apart in the structure", a + 1,
                 s->atoms[a].name, ra, b + 1, s->atoms[b].name, rb, std::sqrt(best));
    }
    fatal("transrot scan: error: the solvation energy EGB = %g kcal/mol, ESASA = %g kcal/mol at "
          "twist %.2f deg, tilt %.2f deg, depth %.3f A is not finite or above 1e6 kcal/mol per "
          "atom%s\n",
          s->EGB, s->ESASA, x[0] * rbmin::DEG, x[1] * rbmin::DEG, x[2], why);
}

void normalise_orientation(double x[3]) {
    constexpr double TWO_PI = 6.283185307179586;
    // remainder puts the tilt in [-pi, pi]. For example, tilt -0.3 with twist 6.0 becomes tilt 0.3
    // with twist 9.14, which fmod brings to 2.86.
    x[1] = std::remainder(x[1], TWO_PI);
    if (x[1] < 0) {
        x[1] = -x[1];
        x[0] += 0.5 * TWO_PI;
    }
    x[0] = std::fmod(x[0], TWO_PI);
    if (x[0] < 0) x[0] += TWO_PI;
    // Adding TWO_PI to a tiny negative twist can round to exactly TWO_PI.
    if (x[0] >= TWO_PI) x[0] = 0;
}

void calc_E_and_grad_rigidbody(state *s, const double x[3], double *E, double g[3]) {
    constexpr double h = 0.001;
    *E = calc_E_rigidbody(s, x);
    for (int k = 0; k < 3; k++) {
        double y[3] = {x[0], x[1], x[2]};
        y[k] += h;
        // Reversed forward difference, so g points downhill as the descent templates expect; each
        // call costs four energy evaluations.
        g[k] = (*E - calc_E_rigidbody(s, y)) / h;
    }
}

void minimize_rigidbody(state *s, double *E, double x[3]) {
    rbmin::descend(
        [s](const double *y, double *e, double *g) { calc_E_and_grad_rigidbody(s, y, e, g); }, E,
        x);
}

void minimize_rigidbody2(state *s, double *E, double x[3]) {
    rbmin::descend_cg(
        [s](const double *y, double *e, double *g) { calc_E_and_grad_rigidbody(s, y, e, g); }, E,
        x);
}
