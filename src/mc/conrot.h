// The concerted-rotation window move: five consecutive residues of a protein chain change their
// backbone in one trial while everything before the window, the N, CA and C of its last residue
// and everything after it stay in place.
#pragma once

#include <cstdint>

#include "records.h"
#include "state.h"

// Residues moved by one window.
constexpr int CONROT_WINDOW_LENGTH = 5;
// Scale b of the prerotation bias.
constexpr double CONROT_BIAS_B = 8.0;

// One window trial at start residue R: moves R+1 .. R+5, accepts or rejects, and leaves the new
// and old slots of those residues equal again.
void move_chain_window(res *R, state *s);

// Turns a window into a closed trial. P[16] are the window positions (read only), D[13] and
// A[13] the window dihedrals and angles (overwritten with the trial). On success *flag is 0, *W
// the acceptance factor (Jacobian ratio times bias ratio); without closure *flag is 1 and *W 1.
// *step is the root-mean-square change of the nine phi and psi of the window (radians).
void conrot(const double (*P)[3], double *D, double *A, int32_t *flag, double *W, double *step,
            double a);

// Ends the start-up when a molecule takes window moves and "conrot a" is not a positive finite
// number: the bias matrix would not be positive definite.
void check_conrot_a(const state *s);
