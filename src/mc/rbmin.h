// Rigid-body minimisation of the solvation energy over twist, tilt and depth, and the rigid
// rotation and translation of runs of atoms it shares with the transrot scan.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "state.h"

// Rotates the positions x of n atoms about axis 0 (x), 1 (y) or 2 (z) through the origin; any
// other axis leaves them unchanged.
void rotate_atoms(atom *first, int32_t n, int32_t axis, double angle);
void translate_atoms(atom *first, int32_t n, const double v[3]);

// Puts every atom at the orientation (twist, tilt, depth) of the reference structure
// s->transrot_ref, refreshes the packed copies and returns EGB + ESASA, checked by
// check_rigidbody_energy.
double calc_E_rigidbody(state *s, const double x[3]);
// Ends the run (status 1, message on standard error and in the log) when EGB or ESASA at the
// orientation x is not finite or above 1e6 kcal/mol per atom, naming the orientation and, when
// two atoms lie within 0.1 A of each other, the closest two.
void check_rigidbody_energy(const state *s, const double x[3]);
// The same placement with the tilt in [0, pi] and the twist in [0, 2 pi): a tilt of -t (or of
// 2 pi - t) with twist p places the atoms as the tilt t with twist p + pi, turned by pi about
// the membrane normal, which changes neither depth nor energy.
void normalise_orientation(double x[3]);
// E at x and the downhill forward-difference gradient; the atoms end at (x0, x1, x2 + 0.001).
void calc_E_and_grad_rigidbody(state *s, const double x[3], double *E, double g[3]);
void minimize_rigidbody(state *s, double *E, double x[3]);
void minimize_rigidbody2(state *s, double *E, double x[3]);

namespace rbmin {

constexpr double DEG = 57.29577951308232;

// The descent with step-length adaptation on any energy-and-gradient function f(x, &E, g)
// where g points downhill.
template <class F> void descend(F &&f, double *E, double x[3]) {
    double E0, g[3];
    f(x, &E0, g);
    double s = 1.0;
    auto norm = [](const double v[3]) {
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    printf("\ne = %f %f %e %.1f %.1f %.2f\n", E0, norm(g), s, x[0] * DEG, x[1] * DEG, x[2]);
    *E = E0;
    for (int iter = 0; iter < 1000; iter++) {
        const double gn = norm(g);
        // A flat energy gives no direction to go.
        if (!(gn > 0)) return;
        const double d[3] = {g[0] / gn, g[1] / gn, g[2] / gn};
        for (int k = 0; k < 3; k++)
            x[k] += s * d[k];
        f(x, E, g);
        if (*E < E0) s *= 1.2;
        if (*E > E0) {
            double t = s;
            s *= 0.5;
            if (s < 1e-16) return;
            do {
                double b[3];
                for (int k = 0; k < 3; k++)
                    b[k] = x[k] - t * d[k];
                t *= 0.5;
                if (t < 1e-16) {
                    for (int k = 0; k < 3; k++)
                        x[k] = b[k];
                    return;
                }
                for (int k = 0; k < 3; k++)
                    x[k] = b[k] + t * d[k];
                f(x, E, g);
            } while (*E > E0);
        }
        printf("e = %f %f %e %.1f %.1f %.2f\n", *E, norm(g), s, x[0] * DEG, x[1] * DEG, x[2]);
        if (std::fabs(1.3e-7 * *E) > std::fabs(*E - E0)) return;
        E0 = *E;
    }
    printf("Too many iterations in minimize\n");
}

// Conjugate-gradient variant with an unnormalised direction.
template <class F> void descend_cg(F &&f, double *E, double x[3]) {
    double E0, g[3], gp[3], p[3] = {0, 0, 0};
    f(x, &E0, g);
    *E = E0;
    for (int k = 0; k < 3; k++)
        gp[k] = g[k];
    double s = 1.0;
    for (int iter = 0; iter < 1000; iter++) {
        const double gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
        const double gpgp = gp[0] * gp[0] + gp[1] * gp[1] + gp[2] * gp[2];
        // A vanishing gradient has no direction to follow.
        if (!(gpgp > 0)) return;
        const double gamma = gg / gpgp;
        for (int k = 0; k < 3; k++) {
            p[k] = g[k] + gamma * p[k];
            x[k] += s * p[k];
            gp[k] = g[k];
        }
        f(x, E, g);
        if (std::fabs(*E - E0) < 1e-5) return;
        if (*E < E0) s *= 1.2;
        if (*E > E0) s *= 0.5;
        E0 = *E;
    }
    printf("Too many iterations in minimize\n");
}

} // namespace rbmin
