// Packed single-precision pair force kernels of the packed force driver: residue with residue,
// water with residue and water with water, over the packed arrays of packed.h.
//
// A residue pair (or a water with a residue, or two waters) interacts with all its atom pairs
// or not at all, decided once on the distance of the two reference atoms (a water's oxygen)
// after the entry's image shift; between the inner radius and the cut-off the whole pair is
// scaled by the quintic switch, whose own gradient goes to the two reference atoms. Distances
// come from the processor's reciprocal square-root estimate refined by one Newton step, and
// every force accumulates in single precision in the caller's per-thread packed arrays; a
// residue with itself and covalently linked residues are computed in double precision into the
// per-thread force array `fmp`, exactly as the double-precision kernels compute them.
//
// The kernels exist in two lane widths from one template: four lanes (128-bit registers, every
// program) and eight lanes (256-bit registers, chosen at start by the tuned programs when the
// processor has them). Both give the same forces up to single-precision rounding.
#pragma once

#include <cstdint>

#include "state.h"

// Residue R (the list owner) with residue P of one `resnb` entry with image code `code`:
// adds the forces to the packed force arrays of both residues (sse1_f and sse2_f of the block)
// or, for the residue itself and its covalent neighbours, to `fmp`; adds the energies to the
// four sums (intramolecular when R and P share a molecule).
void e_f_sse_RES_RES(const res *R, const res *P, uint8_t code, const cutoff *c,
                     const float *half_box, double *Ecoul, double *Evdw, double *E_intra,
                     double *E_inter, float *R_sse1_f, float *R_sse2_f, float *P_sse1_f,
                     float *P_sse2_f, double *fmp);
// All atom pairs of A and B with displacement x(A) + shift - x(B): forces times S added to the
// four arrays; *Ec and *Elj set to the unscaled Coulomb and Lennard-Jones sums.
void e_f_sse_RES_RES__(const res *A, const res *B, const float *shift, float S, float *Ec,
                       float *Elj, float *A_sse1_f, float *A_sse2_f, float *B_sse1_f,
                       float *B_sse2_f);
// Water W with residue P, displacement x(W) + shift - x(P); sets the switched energies and adds
// the forces to W's slot of `water_f` and to P's block force array.
void e_f_sse_TIP3P_RES(const res *W, const res *P, const cutoff *c, const float *shift,
                       double *Ecoul, double *Elj, float *P_sse2_f, const float *water_xyz,
                       float *water_f);
// Water W with residue P without the cut-off and switch rule: all site-atom pairs with
// displacement x(W) + shift - x(P), forces times S added to W's slot of `water_f` and to P's
// block force array; *Ec and *Elj set to the unscaled Coulomb and Lennard-Jones sums.
void e_f_sse_TIP3P_RES__(const res *W, const res *P, const float *shift, float S, float *Ec,
                         float *Elj, float *P_sse2_f, const float *water_xyz, float *water_f);
// An entry of water W's list with residue P and image code `code`: e_f_sse_TIP3P_RES with the
// code's shift, its energies added to *Ecoul and *Evdw.
void e_f_sse2_TIP3P_RES(const res *W, const res *P, uint8_t code, const cutoff *c,
                        const float *half_box, double *Ecoul, double *Evdw, float *P_sse2_f,
                        const float *water_xyz, float *water_f);
// An entry of residue R's list with water W and image code `code`: e_f_sse_TIP3P_RES of the
// water with R and the negated shift, its energies added to *Ecoul and *Evdw.
void e_f_sse2_RES_TIP3P(const res *R, const res *W, uint8_t code, const cutoff *c,
                        const float *half_box, double *Ecoul, double *Evdw, float *R_sse2_f,
                        const float *water_xyz, float *water_f);
// Water of slot w with the n waters of its third list (`resnb_tip3p_skin`): slots[k] is the
// offset of entry k's water slot in the water arrays (12 times the slot) and codes[k] its
// image code, so that no residue record is read; shift
// holds the shift of every image code (fill_shift_table); adds the energy to *ESS.
void e_f_sse_TIP3P_TIP3P(int32_t w, const cutoff *c, const float *shift, double *ESS,
                         const float *water_xyz, float *water_f, const int32_t *slots,
                         const uint8_t *codes, int32_t n);

// Switch S and D = (dS/dr)/r at squared reference distance r2, in single precision.
void get_feather_float(float r2, const cutoff *c, float *S, float *D);
// Image shift (sx, sy, sz, 0) of an image code with the single-precision half box; the same
// rule as get_dr_from_drcnb (pair_forces_dbl.h), inline for the water-pair list walk.
inline void get_dr4_from_drcnb(float *dr4, uint8_t code, const float *half_box) {
    static constexpr float factor[4] = {0.0f, -2.0f, 2.0f, 0.0f};
    dr4[0] = factor[code & 3] * half_box[0];
    dr4[1] = factor[(code >> 2) & 3] * half_box[1];
    dr4[2] = factor[(code >> 4) & 3] * half_box[2];
    dr4[3] = 0.0f;
}

// The rows (x, y, z, 0) of get_dr4_from_drcnb for every image code a list holds (each axis
// 0, 1 or 2), at 4 * code of a table of SHIFT_TABLE_FLOATS floats (16-byte aligned).
constexpr int32_t SHIFT_TABLE_FLOATS = 4 * 43;
inline void fill_shift_table(float *shift, const float *half_box) {
    for (int cz = 0; cz < 3; cz++)
        for (int cy = 0; cy < 3; cy++)
            for (int cx = 0; cx < 3; cx++) {
                const int code = cx | cy << 2 | cz << 4;
                get_dr4_from_drcnb(shift + 4 * code, static_cast<uint8_t>(code), half_box);
            }
}

// One lane width of the three kernels.
struct packed_pair_kernels {
    int32_t lanes;
    decltype(&e_f_sse_RES_RES) res_res;
    decltype(&e_f_sse_TIP3P_RES) tip3p_res;
    decltype(&e_f_sse_TIP3P_TIP3P) tip3p_tip3p;
};
extern const packed_pair_kernels packed_kernels_4;
// Only for processors with 256-bit vectors (AVX); see packed_lanes8_available().
extern const packed_pair_kernels packed_kernels_8;
bool packed_lanes8_available();
