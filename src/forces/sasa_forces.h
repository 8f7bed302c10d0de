// Surface term of the force path: each atom's non-polar surface energy estimated from its Born
// radius, sigma 4 pi (rho + r_probe)^2 (rho / R)^6. It depends on positions only through the
// Born radii, so its gradient is its derivative by the radius, added to the atom's dE/dR.
#pragma once

#include "state.h"

// Adds the atom's term to *ESASA and its derivative by the Born radius, -6 E / R, to its
// entry of dEda.
void e_f_dbl_gbsa_esasa(const atom *a, double sigma, double r_probe, double *ESASA, double *dEda);
