// Canonical order of the neighbour-list slices, the cross-check of the two builders, the check
// of the cell grid, and the text dump of the lists.
#pragma once

#include <cstdint>

#include "state.h"

// Sorts every residue's three slices by partner residue, codes kept with their partners.
void sort_nblists_md(state *s);
void sort_nblist_md(res **partners, uint8_t *codes, int32_t n);
// Builds by grid and compares the lists (in twin-range mode the twin-range lists and their
// long-range pairs) with the entries of the all-pairs rule, found through cells one list
// radius wide (linear in the number of residues, like one build); on a
// difference writes the all-pairs and the grid lists and the structure and logs the step.
// Returns 1 when they differ, else 0. Leaves the sorted grid lists, which equal the sorted
// all-pairs lists when the check passes. The thread blocks are reassigned afterwards, since a
// build may have moved the list storage.
int32_t test_nblist(state *s);
// Logs every residue whose in-box position lies outside its cell; returns how many.
int32_t test_grid(state *s);
void print_nblist2(const char *filename, state *s);
