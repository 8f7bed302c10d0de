// Generalized Born energies of the Monte Carlo model in double precision: the incremental
// evaluation of a trial move over the pair entries of the moved residues, and the full
// recompute of every Born radius, pair energy and the surface term.
//
// A move keeps the inverse Born radii up to date by adding, for every atom pair that the moved
// entries hold, the change of its descreening term between the accepted and the trial
// positions. Pair GB energies are then re-evaluated for the entries that touch a moved residue
// and for entries of unmoved residues within "gb_cutoff" of the move; entries further away keep
// their energies although their radii may have changed.
//
// This path uses no periodic images, and only atoms with a GB charge descreen or are descreened.
// A move replaces each pair's accepted descreening term, taken with the accepted volumes
// (vol_old), by its trial term.
//
// The implicit membrane has its own surface model on this path (the packed path adds depth
// insertion terms to the plain estimate instead). The Born radii of the polarisation energy
// descreen from the depth baselines gm with the depth-scaled volumes; a second set of inverse
// radii, rbinv_bulk, descreens from the lone-atom baselines with the full volumes, as if there
// were no membrane. Each charged atom's surface estimate sasa comes from its bulk radius and is
// scaled by a surface tension that depends on its depth (sasa_mode): 0 and 1 the tension
// "sigma" times the volume fraction fz, 2 a Gaussian and 3 a sigmoid between "sigma_membrane"
// at the centre and "sigma" in the water. A move updates both sets of radii, the baselines and
// volumes of the moved atoms and the surface terms of every affected atom, so that its energy
// change is that of the full recompute.
#pragma once

#include <cstdint>

#include "state.h"

struct enb_entry;

// Trial energy changes (new minus old) of the pair Coulomb, Lennard-Jones and GB energies of a
// move of the residues first..last. The two flags do not change the result: the entries read
// the cut-off record.
void calc_segment_egb_mode2(res *first, res *last, state *s, int32_t use_cutoff,
                            int32_t use_feather, double *dEcoul, double *dEvdw, double *dEGB);
// The same followed by the surface change.
void calc_segment_egb(res *first, res *last, state *s, int32_t use_cutoff, int32_t use_feather,
                      double *dEcoul, double *dEvdw, double *dEGB, double *dESASA);

// Re-evaluates one entry's Coulomb and Lennard-Jones energies and adds the change of its
// descreening terms to the rbinv of the atoms of both residues; flags both residues affected.
// With flex 1 the 1-2 and 1-3 terms change with the geometry and volumes as well.
// With membrane 1 the bulk radii rbinv_bulk take the same changes with the full volumes.
void calc_enb_and_rborn_inv_STILL(enb_entry *e, const cutoff *c, int32_t flex, int32_t membrane);
// Every entry touching first..last once, through calc_enb_and_rborn_inv_STILL.
void calc_segment_enb_and_rborn_inv_STILL(res *first, res *last, const cutoff *c, int32_t flex,
                                          int32_t membrane, double *dEcoul, double *dEvdw);
void calc_res_enb_and_rborn_inv_STILL(res *r, const cutoff *c, int32_t flex, int32_t membrane,
                                      double *dEcoul, double *dEvdw);
// Descreening change of one atom pair of unlinked residues: within the cut-off before and after
// the move, only after, only before.
void e_nb_gbsa_STILL_1_1(atom *a, atom *b, double r2, double r2_old, int32_t membrane);
void e_nb_gbsa_STILL_0_1(atom *a, atom *b, double r2, int32_t membrane);
void e_nb_gbsa_STILL_1_0(atom *a, atom *b, double r2_old, int32_t membrane);

// One entry's GB energy (move form: atoms of type -1 left out); marks both residues near when
// their reference atoms are closer than "gb_cutoff".
void calc_egb_mode2(enb_entry *e, const cutoff *c, double gb_cutoff2);

// Full recompute of rbinv, rb, every entry's EGB and the state's EGB and ESASA; needs the pair
// list.
void calc_all_gbsa(state *s);
void calc_all_born_radii(state *s);
void report_negative_born_radii(state *s);
// The log line of one atom whose inverse Born radius sum came out at rbinv <= 0.
void log_negative_born_radius(const atom *a, double rbinv, int64_t step);
void calc_all_egb(state *s);
void calc_all_esasa(state *s);
// The implicit membrane on this path. The full recompute of the radii: first the bulk radii
// rbinv_bulk and every charged atom's surface estimate sasa (init_gb_membrane_Esasa, from
// rbinv_bulk), then the depth terms of every atom and the radii in the membrane.
void calc_all_born_radii_membrane(state *s);
void init_gb_membrane_Esasa(state *s);
// One charged atom's surface energy: its sasa times the tension at its depth.
double calc_atom_Esasa_membrane(const atom *a, const state *s);
// esasa of every charged atom from its sasa, and ESASA their sum.
void calc_all_esasa_membrane(state *s);
// A move's depth step for one residue: fz, vol and gm at the trial position, the accepted
// baseline traded for the trial one inside the running rbinv.
void calc_res_gm_fz_vol_dbl(res *r, state *s);
// A move's surface change: sasa and esasa of the charged atoms of every affected residue from
// their bulk radii and depths, summed as esasa - esasa_old.
double calc_segment_esasa_membrane(state *s);
// Adds one entry's descreening terms (at the current positions) to the rbinv of its atoms.
void calc_rborn_inv_STILL(enb_entry *e, const cutoff *c, int32_t flex);
// One entry's GB energy (full recompute form).
void calc_egb(enb_entry *e, const cutoff *c);

// Surface change of a move: over every residue flagged affected, or over one residue (the
// latter without the prefactor sigma * 4 pi).
double calc_segment_esasa(state *s);
double calc_res_esasa(const res *r, double r_probe);
