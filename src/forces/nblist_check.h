// Canonical order of the neighbour-list slices, the cross-check of the two builders, the check
// of the cell grid, and the text dump of the lists.
#pragma once

#include <cstdint>

#include "state.h"

// Sorts every residue's three slices by partner residue, codes kept with their partners.
void sort_nblists_md(state *s);
void sort_nblist_md(res **partners, uint8_t *codes, int32_t n);
// Builds by grid and by all pairs and compares; on a difference writes both lists and the
// structure and logs the step. Returns 1 when the builds differ, else 0. The thread blocks are
// reassigned afterwards, since a build may have moved the list storage.
int32_t test_nblist(state *s);
// Logs every residue whose in-box position lies outside its cell; returns how many.
int32_t test_grid(state *s);
void print_nblist2(const char *filename, state *s);
