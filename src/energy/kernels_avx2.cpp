// The double-precision lane kernels compiled for AVX2. Every header is included before
// the instruction set is switched on, so that only the kernels of nonbonded_dbl_lanes.h
// and dihedral_lanes.h (internal linkage) are compiled for it; the programs call them only where
// tuned_avx2() says yes, the unit tests wherever the processor has AVX2.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "constants.h"
#include "energy/energy.h"
#include "energy/enblist.h"
#include "energy/nonbonded_dbl.h"
#include "energy/kernels_avx2.h"
#include "state.h"

#pragma GCC target("avx2")
#define ZELKO_DBL_LANES_AVX2 1
#include "energy/dihedral_lanes.h"
#include "energy/nonbonded_dbl_lanes.h"

void e_dbl_RES_RES_self_avx2(const res *r, double *Ec, double *Ev) {
    res_res_self(r, Ec, Ev);
}

void e_dbl_RES_RES_nb123_avx2(const res *a, const res *b, const uint8_t *nb123, double *Ec,
                              double *Ev) {
    res_res_nb123(a, b, nb123, Ec, Ev);
}

void e_dbl_RES_RES_nb_avx2(const res *a, const res *b, const double *shift, double *Ec,
                           double *Ev) {
    res_res_nb(a, b, shift, Ec, Ev);
}

void water_res_sums_avx2(const atom *O, const res *r, const double *shift, double *Ec, double *Ev) {
    water_res_sums(O, r, shift, Ec, Ev);
}

void water_batch_avx2(const water_pair *batch, int32_t n, const cutoff *c) {
    water_batch(batch, n, c);
}

void dihedral_values_avx2(dih *const *d, int32_t n) {
    dihedral_values(d, n);
}
