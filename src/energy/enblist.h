// The Monte Carlo residue-pair energy list: one entry per pair of residues whose reference atoms
// lie within cut-off plus skin (each residue with itself included), holding the pair's energies
// in a trial and an accepted slot. Each residue keeps pointers to its entries so that a move
// reaches the pairs of the moved residues directly.
#pragma once

#include <cstdint>

#include "state.h"

struct enb_entry {
    ::res *res1; // never after res2 in the residue array
    ::res *res2;
    double Ecoul, Ecoul_old;
    double Evdw, Evdw_old;
    double EGB, EGB_old;
    // Per-atom contributions to the inverse Born radii of the packed path; owned by the entry.
    float *rbinv1, *rbinv1_old;
    float *rbinv2, *rbinv2_old;
};

// Capacity step of the entry arrays.
constexpr int32_t ENB_GROWTH = 10000;

// Returns a new (zeroed) entry at the end of *array, growing it by ENB_GROWTH when full.
enb_entry *add_enb_entry(enb_entry **array, int32_t *count, int32_t *capacity);
// The previous entry under *cursor when it is for (r1, r2) and fewer than nprev have been used;
// then the cursor and *used advance. Otherwise none.
enb_entry *get_old_enb(const res *r1, const res *r2, int32_t nprev, int32_t *used,
                       enb_entry **cursor);
// A fresh entry for (r1, r2) with zero energies; with GB on the packed path also four zeroed
// Born-radius arrays.
void init_enb(enb_entry *e, res *r1, res *r2, int32_t use_gbsa, int32_t use_SSE);
// Empties every residue's entry-pointer list (capacities included).
void init_res_enblist(state *s);
void add_res_enblist_entry(res *r, enb_entry *e);
// Refills every residue's entry-pointer list from the current entries.
void build_res_enblist(state *s);
void copy_x_to_x0(atom *first, int32_t n);
void copy_all_x_to_x0(state *s);

// Builds the current list from the reference-atom positions, reusing the entries of the
// previous list whose pairs stay in range, then rebuilds the residues' pointer lists.
void build_enblist(state *s);
// Fresh list: empties everything, builds, and sets x0 = x for every atom.
void init_nb_lists(state *s);
// Rebuild: the current list becomes the previous one and a new list is built from it. Pairs
// that enter the list are evaluated at once and their energies added to the running totals of
// the state, so the totals keep matching the sum over the entries.
void update_enblist(state *s);
// The Monte Carlo rebuild: counts it, rebuilds and resets x0 of every atom.
void update_nb_lists(state *s);

// Debug dump of the list ("out_enb.dat").
void print_enb(const char *filename, state *s);
