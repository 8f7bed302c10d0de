// Implicit membrane of the generalized Born solvent: a slab centred on the plane z = 0 with its
// faces at |z| = L. By the depth d = |z| of an atom it scales the volume with which the atom
// descreens others (fz), replaces the fixed part of its inverse Born radius by a baseline gm
// that runs from the lone-atom value outside to ln 2 / L at the centre, and adds an insertion
// term to the surface energy.
//
// The packed path applies it in its moves and full recomputes; there, between moves, every
// atom's rbinvf is gm plus the sum of its pair contributions (the fixed 1-2 and 1-3 terms of
// rbinv_const are not part of it), and each residue's packed volume slot holds vol = fz * vol0.
// The double-precision full recompute (gb_dbl.h) and the force path of dynamics and
// minimisation (e_f_dbl_gbsa.h) use the same depth functions.
#pragma once

#include <cmath>
#include <cstdint>

#include "state.h"

// Once at start-up after init_gb: refuses a half thickness "L" that is not positive and mode
// values without a depth function; then gcenter, gcenter2, the log lines, vol0 and rbinv0 of
// every atom.
void init_gb_membrane(state *s);

// Volume fraction, volume and baseline of one atom at the depth of its current position x.
// Mode values other than the listed ones keep the stored fz or gm. A negative volume ends the
// run.
void calc_atom_gm_fz_vol(atom *a, int32_t born_mode, int32_t vz_mode, double gcenter,
                         double gcenter2, double L, double gamma_born, double gamma_born2,
                         double gamma_vz);
// The same for every atom of a residue; then each atom's rbinvf trades gm_old for gm, and volf
// and the packed volume slot take the new volume.
void calc_res_gm_fz_vol_SSE(res *r, int32_t born_mode, int32_t vz_mode, double gcenter,
                            double gcenter2, double L, double gamma_born, double gamma_born2,
                            double gamma_vz);

// volf and the packed volume slot of a residue's atoms from their vol.
void copy_res_vol_to_SSE(res *r);

// Insertion term of an atom at height z, by sasa_mode (0 for modes without one); single
// precision.
float calc_atom_Ez_membrane2(double z, const state *s);
// Adds to dESASA the change of the insertion terms of every atom of first..last from its
// accepted position x_old to its trial position x.
void calc_delta_esasa_SSE_membrane2(res *first, res *last, double *dESASA, state *s);
// ESASA: the surface estimate of the packed path plus the insertion terms of all atoms.
void calc_all_esasa_SSE_membrane2(state *s);

// The packed move energies and full recompute with the membrane; same contracts as
// calc_segment_enb_gbsa_SSE and calc_all_enb_gbsa_SSE.
void calc_segment_enb_gbsa_membrane_SSE(res *first, res *last, state *s, double *dEcoul,
                                        double *dEvdw, double *dEGB, double *dESASA);
void calc_all_enb_gbsa_membrane_SSE(state *s);

// The surface model of the double-precision path (gb_dbl.h) in either precision. The surface
// estimate of an atom from an inverse Born radius: 4 pi (r_probe + rho)^2 (rho rbinv)^6.
template <class T> inline T membrane_sasa_t(T rho, T rbinv, T r_probe) {
    const T rr = r_probe + rho, p = rho * rbinv, p2 = p * p;
    return T(12.566370614359172) * rr * rr * (p2 * p2 * p2);
}
// The surface tension at depth d of an atom with volume fraction fz, by sasa_mode: 2 Gaussian
// and 3 sigmoid between "sigma_membrane" at the centre and "sigma" in the water; 0 and 1 (the
// v(z) mode) "sigma" times fz.
template <class T> inline T membrane_surface_tension_t(T d, T fz, const state *s) {
    const T sigma = T(s->sigma), sigma_m = T(s->sigma_membrane), gamma = T(s->gamma_sasa),
            L = T(s->L);
    switch (s->sasa_mode) {
    case 2:
        return sigma + (sigma_m - sigma) * std::exp(gamma * d * d / (L * L));
    case 3:
        return sigma_m + (sigma - sigma_m) / (T(1) + std::exp(gamma * (d - L)));
    default:
        return fz * sigma;
    }
}

// The same model in single precision, which no run mode selects: sasa of every atom with a
// GB charge from rhof, rbinvf and "r_probe" (rbinvf must hold the bulk inverse radii); ESASA
// as the sum of every such atom's esasa = sasa times the tension at its depth and fz; and for
// one residue the esasa of its atoms with esasa - esasa_old added to *dESASA.
void init_gb_membrane_Esasa_SSE(state *s);
void calc_all_esasa_SSE_membrane(state *s);
void calc_res_esasa_SSE_membrane(res *r, double *dESASA, const state *s);

// Derivatives by z of the baseline gm and the volume fraction fz of one atom at its current
// position (0 for mode values without a depth function, and at z = 0).
void calc_atom_gm_fz_dz(const atom *a, const state *s, double *dgm_dz, double *dfz_dz);
// Insertion term of an atom at height z in double precision, and its derivative by z.
double calc_atom_Ez_membrane_dbl(double z, const state *s, double *dEz_dz);
