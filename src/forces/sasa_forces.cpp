/*
 * Adds one atom's surface energy and its derivative by the Born radius to totals the caller owns.
 */
#include "forces/sasa_forces.h"

namespace {
constexpr double FOUR_PI = 12.566370614359172;
}

void e_f_dbl_gbsa_esasa(const atom *a, double sigma, double r_probe, double *ESASA, double *dEda) {
    const double r = a->rho + r_probe;
    const double x = a->rho * a->rbinv;
    const double x3 = x * x * x;
    const double E = sigma * FOUR_PI * r * r * x3 * x3;
    *ESASA += E;
    // E varies as rbinv^6, so its derivative by R is -6 E rbinv.
    dEda[a->force_index] += -6.0 * E * a->rbinv;
}
