// Still's inverse Born radii on the force path: the descreening terms of one neighbour-list
// entry added into a per-thread sum, and the close-contact function with its derivative, which
// the chain-rule forces reuse.
//
// An entry is a residue's own pairs (exclusion code 4 and above), the coded pairs of two
// covalently linked residues, or, for any other pair, every atom pair while the two reference
// atoms (after the entry's image shift) are closer than the cut-off. Descreening is never
// switched. With flexible 1-2/1-3 terms the coded 1-2 and 1-3 pairs add their terms without
// close-contact factor, as the energy paths do.
#pragma once

#include <cstdint>

#include "state.h"

// Close-contact factor at squared distance r2; threshold = born_p5inv * s2, s2 = (rho_i +
// rho_j)^2.
double get_ccf(double r2, double threshold, double s2);
// The factor and its derivative term d = r dCCF/dr.
void get_dccf_drij(double r2, double threshold, double s2, double *ccf, double *d);
// Descreening weight of a coded pair of one residue or of two linked residues: P4 weight with
// the close-contact factor for codes 4 and above; with flex 1 the 1-2 and 1-3 weights for codes
// 2 and 3 (returned through *plain = true, no close-contact factor); 0 otherwise.
double descreening_weight(uint8_t code, int32_t flex, bool *plain);

// The term of one atom pair with displacement d (squared length r2) added to both sums.
void rborn_inv_14(const atom *a, const atom *b, double r2, double *rbinv);
void e_f_dbl_rborn_inv_self(const res *r, int32_t flex, double *rbinv);
void e_f_dbl_rborn_inv_nb123(const res *a, const res *b, const uint8_t *codes, int32_t flex,
                             double *rbinv);
void e_f_dbl_rborn_inv_far(const res *a, const res *b, const double *shift, double *rbinv);
// All descreening terms of one entry, indexed by force-array index.
void e_f_dbl_rborn_inv(const res *a, const res *b, const uint8_t *code, const cutoff *c,
                       const double *half_box, int32_t flex, double *rbinv);
