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

// Derivatives by z of the baseline gm and the volume fraction fz of one atom at its current
// position (0 for mode values without a depth function, and at z = 0).
void calc_atom_gm_fz_dz(const atom *a, const state *s, double *dgm_dz, double *dfz_dz);
// Insertion term of an atom at height z in double precision, and its derivative by z.
double calc_atom_Ez_membrane_dbl(double z, const state *s, double *dEz_dz);
