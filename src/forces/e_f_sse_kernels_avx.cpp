// Eight-lane packed pair force kernels in 256-bit registers, for processors with AVX. Every
// header is included before the instruction set is switched on, so that only the kernel
// templates below (internal linkage) are compiled for it; the program calls them only after
// packed_lanes8_available() has said yes.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "energy/nonbonded_dbl.h"
#include "energy/packed.h"
#include "forces/e_f_sse.h"
#include "forces/e_f_sse_kernels.h"
#include "forces/pair_forces_dbl.h"

#pragma GCC push_options
#pragma GCC target("avx")
#define ZELKO_PACKED_LANES8 1
#include "forces/packed_lanes.h"
#include "forces/e_f_sse_kernels_impl.h"

namespace {

void res_res_8(const res *R, const res *P, uint8_t code, const cutoff *c, const float *half_box,
               double *Ecoul, double *Evdw, double *E_intra, double *E_inter, float *R_sse1_f,
               float *R_sse2_f, float *P_sse1_f, float *P_sse2_f, double *fmp) {
    kernels<8>::res_res(R, P, code, c, half_box, Ecoul, Evdw, E_intra, E_inter, R_sse1_f, R_sse2_f,
                        P_sse1_f, P_sse2_f, fmp);
}

void tip3p_res_8(const res *W, const res *P, const cutoff *c, const float *shift, double *Ecoul,
                 double *Elj, float *P_sse2_f, const float *water_xyz, float *water_f) {
    kernels<8>::tip3p_res(W, P, c, shift, Ecoul, Elj, P_sse2_f, water_xyz, water_f);
}

void tip3p_tip3p_8(int32_t w, const cutoff *c, const float *shift, double *ESS,
                   const float *water_xyz, float *water_f, const int32_t *slots,
                   const uint8_t *codes, int32_t n) {
    kernels<8>::tip3p_tip3p(w, c, shift, ESS, water_xyz, water_f, slots, codes, n);
}

} // namespace

#pragma GCC pop_options

const packed_pair_kernels packed_kernels_8 = {8, res_res_8, tip3p_res_8, tip3p_tip3p_8};
