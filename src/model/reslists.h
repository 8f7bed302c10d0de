// Per-residue lists of atoms and terms, covalently linked residues, and the pair exclusion
// codes (2 = 1-2, 3 = 1-3, 4 = 1-4, 5 = further apart) of a residue and of linked pairs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"
#include "state.h"

// One residue linked to another by a bond, angle or dihedral term.
struct res_cov {
    ::res *res;
    uint8_t *nb123;   // n_A x n_B codes, A the earlier residue; shared by both entries
    float *nb123_sse; // packed factors of the pair, none until built
};

// Position of pair i < j in a residue's own code matrix of n atoms.
inline int32_t ind_self(int32_t i, int32_t j, int32_t n) {
    return i * n - i * (i + 1) / 2 + (j - i - 1);
}
// Triangular storage by row with the diagonal.
inline int32_t ind(int32_t a, int32_t b) {
    return b < a ? b + a * (a + 1) / 2 : a + b * (b + 1) / 2;
}
// Triangular storage by row without the diagonal.
inline int32_t ind_(int32_t a, int32_t b) {
    return b < a ? b + a * (a - 1) / 2 : a + b * (b - 1) / 2;
}

void build_res_lists_and_nb123(state *s);
void print_res_lists(const char *filename, state *s);
void print_res_nb123(const char *filename, state *s);
// The non-water residue labels written vertically, ten rows, one column per residue.
void print_res_labels_vertical(FILE *f, state *s);

void add_atom_to_list(atom ***list, int32_t *n, atom *a);
void add_bnd_to_list(bnd ***list, int32_t *n, bnd *b);
void add_ang_to_list(ang ***list, int32_t *n, ang *a);
void add_dih_to_list(dih ***list, int32_t *n, dih *d);
void add_res_covalent(res_cov **list, int32_t *n, res *partner, uint8_t *nb123);
// The shared code matrix of two residues, created (all 5) and entered in both lists if absent.
uint8_t *set_res_covalent_and_get_nb123(res *r, res *partner);
// Writes a code for the atom pair, keeping a smaller code already there.
void add_res_nb123(atom *a, atom *b, int32_t code);
