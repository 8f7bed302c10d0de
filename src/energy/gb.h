// Generalized Born implicit solvent: Still's pairwise descreening Born radii, the polarisation
// energy built on them and the surface term estimated from the same radii. This module holds
// the Born constants, the once-only per-atom set-up and the single-pair formulas that every
// code path evaluating the model shares.
#pragma once

#include <cmath>
#include <cstdint>

#include "state.h"

// Still's parameters and the dielectric data (fixed).
extern double born_p1, born_p2, born_p3, born_p4, born_p5;
extern double born_epsilonwater, born_doffset;
// Derived by init_gb.
extern double born_c;       // prefactor of every GB energy, -(1/eps_in - 1/80)
extern double born_d_inv;   // -1/166
extern double born_p4_invd; // -P4/166
extern double born_p5inv;   // 1/P5, close-contact threshold

// Still radius, GB charge, effective volume and the constant part of the inverse Born radius of
// every atom; ends the run on a negative volume. Needs the force-field rows and the bond and
// angle arrays with their equilibrium values.
void init_gb(state *s);
// Refuses a "gb_mode" other than 1 or 2, an "intra molecule epsilon" that is not positive and
// an atom whose Still radius is at or below 0.017 A (run by init_gb once the radii are set).
void check_gb_settings(const state *s);

// Close-contact factor over r^4 of a pair at squared distance r2 with Still radii rho_i, rho_j.
double born_contact_r4inv(double r2, double rho_i, double rho_j);

// Descreening terms of one atom pair added to both atoms' rbinv: 1-2, 1-3 (no close-contact
// factor) and every other pair (with it).
void rborn_inv_STILL_12(atom *a, atom *b, double r2);
void rborn_inv_STILL_13(atom *a, atom *b, double r2);
void rborn_inv_STILL_14(atom *a, atom *b, double r2);

// Pair and self energies from plain numbers; one template (at the end) serves both precisions.
double e_egb_ij_(double qi, double qj, double rbi, double rbj, double rbinvi, double rbinvj,
                 double r2);
double e_egb_ii_(double q, double rbinv);
float e_egb_ij_f(float qi, float qj, float rbi, float rbj, float rbinvi, float rbinvj, float r2);
// The same from the atoms' GB charges and double-precision radii; an atom with a negative
// inverse radius counts with radius 10000 A.
double e_egb_ij(const atom *a, const atom *b, double r2);
double e_egb_ii(const atom *a);

// Multiplies a residue-pair GB energy by the switch linear in r^2 when the reference atoms lie
// beyond the inner radius (callers test use_feather).
void feather_egb(double r2, const cutoff *c, double *E);

// One atom's surface term and its change from the old to the new inverse radius, both without
// the prefactor sigma * 4 pi.
double get_E_sasa(const atom *a, double r_probe);
double get_dE_sasa(const atom *a, double r_probe);

template <class T> inline T e_egb_ij_t(T qi, T qj, T rbi, T rbj, T rbinvi, T rbinvj, T r2) {
    T e = std::exp(-r2 * rbinvi * rbinvj * T(0.25));
    return T(born_c) * qi * qj / std::sqrt(r2 + rbi * rbj * e);
}

// Ends the run when EGB or ESASA is not finite or above 1e6 kcal/mol per atom in size: such a
// value comes from Born radii that the descreening sum drove through zero, and would spread to
// every later energy and output.
void check_gb_energies(const state *s, const char *where);
