// The AVX2 compilation (kernels_avx2.cpp) of the double-precision lane kernels of
// nonbonded_dbl_lanes.h and dihedral_lanes.h. They give the numbers of the baseline compilation
// to the last bit; the public functions that use them call them where tuned_avx2() (tuning.h)
// says yes.
#pragma once

#include <cstdint>

#include "state.h"

struct enb_entry;

// A water pair within the cut-off, with the image shift and squared distance of its oxygens.
struct water_pair {
    enb_entry *e;
    const atom *w1, *w2; // oxygens of res1 and res2, each followed by its two hydrogens
    double shift[3];
    double d2;
};

// Only on processors with AVX2.
void e_dbl_RES_RES_self_avx2(const res *r, double *Ec, double *Ev);
void e_dbl_RES_RES_nb123_avx2(const res *a, const res *b, const uint8_t *nb123, double *Ec,
                              double *Ev);
void e_dbl_RES_RES_nb_avx2(const res *a, const res *b, const double *shift, double *Ec, double *Ev);
// Coulomb and Lennard-Jones sums of a water (its oxygen O) with residue r, the shift added to
// every displacement; no cut-off or switch.
void water_res_sums_avx2(const atom *O, const res *r, const double *shift, double *Ec, double *Ev);
// The energy of every water pair of the batch into its entry's Ecoul.
void water_batch_avx2(const water_pair *batch, int32_t n, const cutoff *c);
// theta of the terms d[0 .. n - 1] from their positions (getdihedral folded by wrap_dih).
void dihedral_values_avx2(dih *const *d, int32_t n);
