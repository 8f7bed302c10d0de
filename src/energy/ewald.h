// Ewald reciprocal-space energy of the point charges for the Monte Carlo model. No input
// switches it on (use_ewald stays 0): the energy code refuses to run with it set, because the
// record is never created and the sum would count the real-space Coulomb twice.
#pragma once

#include <complex>
#include <cstdint>

#include "state.h"

struct ewald {
    double ewald_alpha; // 1/A
    double ewald_tol;   // erfc(alpha rc) / rc at the cut-off
    double *ewald_pref, *ewald_pref_old;
    std::complex<double> *ewald_S, *ewald_S_old;
    // Work tables of one charge: ex for k = 0..kmax, ey and ez for k = -kmax..kmax (centred).
    std::complex<double> *ewald_ex, *ewald_ey, *ewald_ez;
    int32_t ewald_kmax;
    int32_t ewald_k2max; // exclusive bound on |k|^2
    int32_t ewald_nslots;
};

void init_ewald(state *s);
double get_ewald_alpha(double rc, double tol);
// Prefactor (2pi/V) exp(-|k|^2 / 4 alpha^2) / |k|^2 of every used vector.
void calc_kvec(ewald *e, double V, const double *h);
void add_term_to_strfac(const double *x, const double *h, ewald *e, double q);
double calc_E_ksum(const ewald *e);
void calc_all_E_ksum(ewald *e, state *s);
void calc_dE_ksum_segment(res *first, res *last, state *s, double *d);
double get_ewald_energy_correction_rigid_mols(state *s);
