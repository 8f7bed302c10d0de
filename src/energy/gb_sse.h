// Generalized Born on the packed single-precision Monte Carlo path: pair Coulomb and
// Lennard-Jones energies together with the descreening sums of the Born radii, four atom pairs
// per step, the generalized Born energy of each pair entry, the incremental evaluation of a
// trial move and the full recompute.
//
// Every pair entry keeps, per atom of its two residues, the part of that atom's inverse Born
// radius that the pair contributes (rbinv1/rbinv2, with their accepted copies). Between moves
// every atom's rbinvf equals rbinv_const plus the sum of its contributions over all entries of
// its residue, and each contribution array equals its accepted copy. A move re-evaluates the
// entries of the moved residues and swaps their accepted contributions for the trial ones in
// the running sums; GB energies are then re-evaluated for the entries of the moved residues and
// for entries between unmoved residues within "gb_cutoff" of the move. Entries between unmoved
// residues further apart keep their energies although their radii may have changed.
//
// Unlike the double-precision path, every atom descreens and is descreened (also atoms with GB
// charge 0), and unlinked residue pairs see one periodic image with use_pbc 1. An atom whose
// inverse radius sum is negative is seen by the energy kernels with radius 10000 A.
#pragma once

#include <cstdint>

#include "state.h"

struct enb_entry;

// Kernels. The first four return the pair's Coulomb and Lennard-Jones sums and add the
// descreening sums sum_j V_j w_ij of each atom into slot 8 of the packed arrays of the
// residues (the slot must have been cleared). factors are the packed exclusion factors (with the
// flexible GB weights interleaved in the gb123flexible forms); shift is added to every atom
// displacement x(a) - x(b).
void e_nb_rbinv_self_sse(res *r, const float *factors, float *Ec, float *Ev);
void e_nb_rbinv_self_gb123flexible_sse(res *r, const float *factors, float *Ec, float *Ev);
void e_nb_rbinv_nb123_sse(res *a, res *b, const float *factors, float *Ec, float *Ev);
void e_nb_rbinv_nb123_gb123flexible_sse(res *a, res *b, const float *factors, float *Ec, float *Ev);
void e_nb_rbinv_sse(res *a, res *b, float *Ec, float *Ev);
void e_nb_rbinv_pbc_sse(res *a, res *b, const float *shift, float *Ec, float *Ev);
// GB sums without the prefactor born_c, from slots 6 to 8: a residue with its self terms, two
// residues.
float e_gb_sse_self(const res *r);
float e_gb_sse(const res *a, const res *b);
float e_gb_pbc_sse(const res *a, const res *b, const float *shift);

// Clears slot 8 of a residue's packed arrays (every lane).
void set_sse_rbinv_0(res *r);
// Folds the residue's slot-8 sums into the contribution array N (times born_p4_invd) and swaps
// the accepted contributions O for N in the atoms' rbinvf.
void calc_atom_res_rbinv(res *r, float *N, const float *O);
// Drops the pair's contributions: N = 0 and rbinvf loses O.
void set_atom_res_rbinv_to_0(res *r, float *N, const float *O);
// rbf = 1/rbinvf of the residue's atoms, and slots 7 and 8 from them (10000 and 0.0001 where
// rbinvf is negative).
void copy_to_SSE_rb_rbinv(res *r);

// One entry: new Ecoul and Evdw, contributions and the rbinvf of its atoms. flex is
// use_gb_flex123.
void calc_enb_rbinv_SSE(enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h,
                        int32_t flex);
// Every entry touching first..last once through calc_enb_rbinv_SSE; new minus old of Ecoul and
// Evdw.
void calc_segment_enb_rbinv_SSE(res *first, res *last, state *s, double *dEcoul, double *dEvdw);
void calc_res_enb_rbinv_SSE(res *r, state *s, double *dEcoul, double *dEvdw);
// GB energy of one entry's residues into out: the residue's own sum, or the pair within the
// cut-off with its linear switch.
void calc_egb_SSE(const res *a, const res *b, const cutoff *c, int32_t use_pbc, const double *h,
                  double *out);
void calc_egb_SSE_nopbc(const res *a, const res *b, const cutoff *c, double *out);
void calc_egb_SSE_pbc(const res *a, const res *b, const cutoff *c, const double *h, double *out);
// Surface change of one residue from rbinvf_old to rbinvf, without the prefactor sigma * 4 pi.
float calc_res_esasa_SSE(const res *r, float r_probe);

// Trial energy changes (new minus old) of a move of first..last: pair Coulomb, Lennard-Jones,
// GB and surface. Sets the residues' gb_affected and gb_near flags that the commit reads. The
// packed positions of the moved residues must be current.
void calc_segment_enb_gbsa_SSE(res *first, res *last, state *s, double *dEcoul, double *dEvdw,
                               double *dEGB, double *dESASA);

// Full recompute of every entry, radius and the state's Ecoul, Evdw, EGB and ESASA; clears the
// accepted contribution arrays, which the caller's whole-state commit then fills. The packed
// positions must be current.
void calc_all_enb_gbsa_SSE(state *s);
void calc_all_enb_rbinv_init_SSE(state *s);
// The same from the bases already in rbinvf (the membrane sets its own): zeroed accepted
// contributions, every entry, the negative-radius report and the radii with their packed slots.
void calc_all_enb_rbinv_SSE(state *s);
void calc_all_egb_SSE(state *s);
void calc_all_esasa_SSE(state *s);
