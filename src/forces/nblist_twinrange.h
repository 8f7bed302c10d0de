// Builders of the twin-range lists ("use_twinrange" 1). The lists hold the pairs whose reference
// atoms lie closer than the short-range radius ("cutoff_shortrange"): resnb the pairs with a
// non-water residue and the self entry of every non-water residue, resnb_tip3p the water pairs;
// resnb_tip3p_skin stays empty. The pairs at or beyond the short-range radius and inside the
// cut-off are the long-range pairs of the build, evaluated once into the long-range store
// (e_f_sse_twinrange.h). res1_list keeps residue-array order.
#pragma once

#include <cstdint>

#include "forces/nblist.h"
#include "state.h"

// A build through the cell grid, and one over all pairs: the lists, the long-range pairs and the
// long-range store.
void build_nblist_grid_twinrange(state *s);
void build_nblist_pairwise_twinrange(state *s);
// The lists and the long-range pairs alone, by the builder that "use_grid" chooses, for a
// caller that evaluates the long-range part itself (e_f_nb_longrange_team).
void list_nblist_twinrange(state *s);
// Classifies the owner against the residues of one cell that stand later in the residue array.
void add_res_cell_interactions_twinrange(res *owner, const double *image, grid_cell *cell, state *s,
                                         int32_t *resize);
// Classifies one pair with squared distance r2 and image code.
void add_nblist_entry_twinrange(res *owner, res *partner, cutoff *c, double r2, uint8_t code,
                                state *s, int32_t *resize);
// Squared radius within which the builders look for pairs: the cut-off, or the short-range
// radius when that is larger.
double twinrange_scan_r2(const cutoff *c);
