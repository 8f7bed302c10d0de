// After an accepted Monte Carlo move: rebuild the pair-energy list once an atom has moved more
// than 0.49 of the skin since the last build.
#pragma once

#include "state.h"

void check_nb_lists_mol(mol *m, state *s);
void check_nb_lists_solutesegment(res *first, res *last, state *s);
void check_nb_lists_system(state *s);
// 1 when the atom moved beyond the skin threshold since the last list build.
int atom_moved_beyond_skin(const atom *a, const state *s);
