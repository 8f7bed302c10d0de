// Internal Monte Carlo moves of polymers: side chain, chain end and chain start.
#pragma once

#include "state.h"

// Picks and performs one internal move of m; returns 0 when m has no residue that may move
// (then no trial is made and last_move is left as it was).
int polymer_move(state *s, mol *m);
void sidechainmove(res *r, int guard);
void move_chain_side(res *r, state *s);
void move_chain_end(res *r, res *last, mol *m, state *s);
void move_chain_start(res *r, res *first, mol *m, state *s);
void endchainmove(res *r, res *last);
void startchainmove(res *first, res *r);
void chain_start_move(mol *m, res *r, int *impossible);
int choose_ran(int n);
double scalefactor(int n);
bnd *get_random_bond(bnd **list, int n);
ang *get_random_angle(ang **list, int n);
dih *get_random_dihedral(dih **list, int n);
void construct_cartesians_single_res(res *r);
void construct_cartesians_segment(res *first, res *last);
int segment_contains_fixed(res *first, res *last);
