// Where concerted-rotation windows may be placed: per molecule whether it takes window moves,
// and the residues at which a window may start.
#pragma once

#include "records.h"
#include "state.h"

// Atoms of a window: the last main-chain atom of the start residue, then N, CA, C of each of the
// five moving residues.
constexpr int CONROT_WINDOW_ATOMS = 16;

// Fills w[16] with the window atoms of start residue R (R+1 .. R+5 must follow it in the same
// molecule). Returns 1 when the window can be represented: R has a main-chain atom, R+1 .. R+4
// have exactly three, R+5 at least three (its first three are used), and every window atom from
// the fourth on is placed by the three window atoms before it. Returns 0 otherwise.
int collect_conrot_window(const res *R, atom **w);

// Marks the window starts (conrot_start), the molecules that take window moves (use_conrot,
// conrot_window) and their inner residues (conrot_inner).
void calc_conrot_segments(state *s);
