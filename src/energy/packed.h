// Packed single-precision data of the four-lane kernels: broadcast constants, float copies of
// the atom values, two packed arrays per non-water residue and the packed water slots.
//
// sse1 holds, per atom of a residue, 11 four-float vectors with one value broadcast to all
// lanes; sse2 holds, per block of four consecutive atoms, the same 11 values with one atom per
// lane. The values, in vector order: x, y, z, charge, sqrtA, sqrtB, generalized Born charge,
// Born radius, inverse Born radius, Still radius, effective volume. Lanes beyond the last atom
// hold 1.0, so a kernel may read a whole last block without a remainder branch.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

#include "state.h"

// Vector slots of one atom group (sse1) or one block (sse2).
enum sse_value : int32_t {
    SSE_X = 0,
    SSE_Y = 1,
    SSE_Z = 2,
    SSE_Q = 3,
    SSE_SQRTA = 4,
    SSE_SQRTB = 5,
    SSE_QB = 6,
    SSE_RB = 7,
    SSE_RBINV = 8,
    SSE_RHO = 9,
    SSE_VOL = 10,
    SSE_NVALUES = 11
};

// Four-lane constants, set by init_constants_sse.
extern __m128 const_sse_c1, const_sse_c2; // 3 and -0.5: Newton step of 1/sqrt
extern __m128 const_sse_minus_one, const_sse_minus_six;
extern __m128 const_sse_1, const_sse_6, const_sse_10, const_sse_15, const_sse_30, const_sse_60;
extern __m128 const_sse_cut_A, const_sse_cut_ABinv;
extern __m128 const_sse_qqOO_tip3p, const_sse_qqOH_tip3p, const_sse_qqHH_tip3p;
extern __m128 const_sse_AAOO_tip3p, const_sse_BBOO_tip3p;
extern __m128 const_sse_qO_tip3p, const_sse_qH_tip3p;
extern __m128 const_sse_AO_tip3p, const_sse_BO_tip3p;
// All bits set in lane 0, 1, 2 or 3 respectively.
extern __m128 const_sse_mask_tip3p_1, const_sse_mask_tip3p_2, const_sse_mask_tip3p_3,
    const_sse_mask_tip3p_4;

// Once at start-up with use_SSE 1, after the force arrays: constants, float copies of the atom
// parameters, water slots and per-thread arrays, and the packed residue arrays with every value
// but the positions and the Born radii. Charges and Lennard-Jones roots must be final.
void init_constants_sse(state *s);

// Packed positions from x (or x_old) of the atoms of one residue, a range, or all residues.
void copy_to_SSE_res_xyz(res *r);
void copy_to_SSE_res_xyz_old(res *r);
void copy_to_SSE_xyz(res *first, res *last);
void copy_to_SSE_xyz_old(res *first, res *last);
void copy_all_to_SSE_xyz(state *s);
void copy_all_to_SSE_xyz_old(state *s);
// Every non-water residue.
void copy_xyz_to_sse(state *s);

// Byte sizes of a residue's sse1 and sse2 arrays, and the float index of atom k's x in sse2
// (value v of the atom is 4 v floats further).
int32_t get_sse1_size(int32_t n);
int32_t get_sse2_size(int32_t n);
int32_t get_sse2_pos(int32_t k);

// Debug printers of one vector on standard output: lanes 0..3; lanes 3..0 as hex words; lanes
// 3..0 times the generalized Born prefactor born_c.
void show_xmm(__m128 v);
void show_xmm_hex(__m128 v);
void show_xmm_b(__m128 v);
