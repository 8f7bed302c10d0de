// Per-thread shares of the neighbour lists. nblist_block splits res1_list into numthreads runs
// of residues with about equal numbers of list entries (double-precision and packed drivers);
// nblist_block2 splits the resnb entries into numthreads runs with about equal numbers of atom
// pairs (generalized Born driver). Both are recomputed after every list build.
#pragma once

#include <cstdint>

#include "state.h"

struct nblist_block2 {
    ::res **res1;   // position in res1_list from which the owner walk starts
    ::res **resnb;  // first entry in the resnb partner array
    int32_t n;      // number of resnb entries
    uint8_t *drcnb; // image code of the first entry
};

// The owners of a block lie in cell order, not in memory order, so in a large system each
// owner's record is a cache miss that the processor cannot foresee; a block walk asks for the
// record of an owner a few positions ahead (its kind, water index and list heads).
constexpr int32_t OWNER_PREFETCH_DISTANCE = 6;
inline void prefetch_owner(const ::res *r) {
    __builtin_prefetch(&r->kind);
    __builtin_prefetch(&r->water_index);
    __builtin_prefetch(&r->nresnb_tip3p_skin);
}

void init_nblist_blocks(state *s);
void init_nblist_blocks2(state *s);
void assign_nblist_blocks(state *s);
void assign_nblist_blocks2(state *s);

// Walks the entries of a pair block in order, finding each entry's owner by moving the residue
// cursor past every residue whose resnb slice is exhausted (empty slices included).
struct nblist_block2_walker {
    ::res **cursor;
    ::res **p;
    uint8_t *code;
    int32_t left;
};
nblist_block2_walker begin_block2_walk(const nblist_block2 *b);
// Fills owner, partner and code of the next entry; false when the block is exhausted.
bool next_block2_entry(nblist_block2_walker *w, res **owner, res **partner, uint8_t *code);
