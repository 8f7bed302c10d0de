// Packed single-precision Coulomb and Lennard-Jones energies of Monte Carlo pair entries, four
// atom pairs per step on the packed arrays of packed.h.
//
// A residue with itself and two covalently linked residues are weighted by the packed exclusion
// factors (0 for 1-2 and 1-3 pairs, 0.5 for 1-4 pairs, 1 otherwise); every other pair is
// decided on the reference atoms: cut-off, one image shift for all atom pairs, and the switch
// that is linear in r^2. Water residues have no packed atoms, so entries with a water give 0.
//
// The factor arrays carry a group of generalized Born weights after every factor group when
// they were built with use_gb_flex123 1; `flex123` tells the kernels to step over them.
#pragma once

#include <cstdint>

#include "state.h"

struct enb_entry;

// Kernels: Coulomb and Lennard-Jones sums as floats. The positions in sse1/sse2 must be current.
void e_nb_self_sse(const res *r, const float *factors, int32_t flex123, float *Ec, float *Ev);
void e_nb_123_sse(const res *a, const res *b, const float *factors, int32_t flex123, float *Ec,
                  float *Ev);
void e_nb_sse(const res *a, const res *b, float *Ec, float *Ev);
// shift is added to every atom displacement x(a) - x(b).
void e_nb_pbc_sse(const res *a, const res *b, const float *shift, float *Ec, float *Ev);

// The packed factors of a linked pair (from a's list), or none.
const float *get_nb123_sse_SOLUTE_SOLUTE(const res *a, const res *b);
// Linear-in-r^2 switch, computed in double and rounded back, when d2 lies beyond the inner
// radius. Callers test use_feather.
void feather_sse(double d2, const cutoff *c, float *E1, float *E2);

// One entry into its new Ecoul and Evdw (old slots untouched).
void calc_enb_SSE(enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h, int32_t flex123);
// The state's Ecoul and Evdw as sums over all entries in list order.
void calc_all_enb_SSE(state *s, const cutoff *c, int32_t use_pbc, const double *h, int32_t flex123);
// New minus old over every entry touching first..last, each evaluated once.
void calc_segment_enb_SSE(res *first, res *last, const cutoff *c, int32_t use_pbc, const double *h,
                          int32_t flex123, double *dEcoul, double *dEvdw);
void calc_res_enb_SSE(res *r, const cutoff *c, int32_t use_pbc, const double *h, int32_t flex123,
                      double *dEcoul, double *dEvdw);
// New minus old over the entries between different molecules, re-evaluated.
void enb_sse__volume(state *s, const cutoff *c, int32_t use_pbc, const double *h, int32_t flex123,
                     double *dEcoul, double *dEvdw);

// Forms that store nothing in the entries.
void calc_enb_SSE_nosave(const enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h,
                         int32_t flex123, double *E1, double *E2);
void calc_all_enb_SSE_nosave(state *s, const cutoff *c, int32_t use_pbc, const double *h,
                             int32_t flex123);
// Difference of a trial of first..last from the packed energies at x_old and at x; leaves the
// packed positions at x.
void calc_segment_enb_SSE_nosave(res *first, res *last, const cutoff *c, int32_t use_pbc,
                                 const double *h, int32_t flex123, double *dEcoul, double *dEvdw);
