// Double-precision forces of TIP3P water pairs, four pairs at a time.
//
// One owner water meets up to four partner waters per pass, one partner per lane of 4-wide
// vectors. The owner's nine coordinates are loaded once, the partners' from the contiguous
// position copy, and the nine site pairs of each lane are computed together: eight Coulomb
// pairs with the model's charge products and the oxygen pair with Coulomb and the model's
// Lennard-Jones coefficients (the hydrogens have none). The owner's forces stay in registers
// over its whole slice; each partner's nine force components are written once per pair.
//
// Each lane performs exactly the operations of the scalar formula of a water pair, in the
// same order, so a pair's energy and forces do not depend on its lane or on the vector width
// the processor offers; only the order in which pair forces are summed into an atom differs
// from a site-by-site accumulation.
#pragma once

#include <cstdint>

#include "state.h"

// What the kernels read besides the list slice: positions and first force-array indices by
// the contiguous copies of state (x_dbl, res_force0), the residue array they index, the
// per-axis shifts of the two code bits ({0, -2L, +2L, 0}) and the cut-off record.
struct water_pair_context {
    const double *x;
    const int32_t *first;
    const ::res *res0;
    double shift[3][4];
    const ::cutoff *c;
};

void init_water_pair_context(water_pair_context *w, const state *s);

// All water-water entries of one water owner whose oxygen has force-array index `owner` (its
// hydrogens follow it): pairs whose oxygens lie within the cut-off after the entry's image
// shift are computed; forces are added to f by force-array index (+F on the owner's sites, -F
// on the partner's). Returns the sum of the pair energies, each switched in the feathering
// zone.
double e_f_dbl_TIP3P_TIP3P_slice(const water_pair_context *w, int32_t owner, ::res *const *partners,
                                 const uint8_t *codes, int32_t n, double *f);

// One water pair given by its site coordinates (O, H1, H2 of each, nine doubles) and the
// owner's shift: adds the forces to the owner's and the partner's nine force components and
// returns the pair energy. The pair is switched with S and D of the O-O distance when
// `switched`, else unswitched; no cut-off test.
double e_f_dbl_water_pair(const double *xa, const double *xb, const double *shift, bool switched,
                          const cutoff *c, double *fa, double *fb);
