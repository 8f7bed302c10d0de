#include "mc/rbmin.h"

#include <cstring>

#include "energy/gb_sse.h"
#include "energy/membrane.h"
#include "energy/packed.h"

void rotate_atoms(atom *first, int32_t n, int32_t axis, double angle) {
    const double sn = std::sin(angle), c = std::cos(angle);
    int i1, i2;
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
    return s->EGB + s->ESASA;
}

void calc_E_and_grad_rigidbody(state *s, const double x[3], double *E, double g[3]) {
    constexpr double h = 0.001;
    *E = calc_E_rigidbody(s, x);
    for (int k = 0; k < 3; k++) {
        double y[3] = {x[0], x[1], x[2]};
        y[k] += h;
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
