// Four-lane packed pair force kernels (every program), the scalar helpers they share with the
// eight-lane build, and the processor test that allows the eight-lane kernels.
#include "forces/e_f_sse_kernels_impl.h"

// Evaluates the quintic switch at u = (r - r_inner) * inv_feather: S = 1 - 10u^3 + 15u^4 - 6u^5
// and D = (dS/du)(du/dr)/r. For example, u = 0.5 gives S = 1 - 1.25 + 0.9375 - 0.1875 = 0.5.
void get_feather_float(float r2, const cutoff *c, float *S, float *D) {
    const float r = std::sqrt(r2);
    // the distance into the switching shell in double, from the single-precision r
    const float u = static_cast<float>((static_cast<double>(r) - c->r_inner) * c->inv_feather);
    // The powers and both polynomials are formed in double, and only the two results are rounded
    // to single precision.
    const double u2 = static_cast<double>(u) * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    *S = static_cast<float>(1.0 - 10.0 * u3 + 15.0 * u4 - 6.0 * u5);
    *D = static_cast<float>((-30.0 * u2 + 60.0 * u3 - 30.0 * u4) * c->inv_feather / r);
}

void e_f_sse_RES_RES(const res *R, const res *P, uint8_t code, const cutoff *c,
                     const float *half_box, double *Ecoul, double *Evdw, double *E_intra,
                     double *E_inter, float *R_sse1_f, float *R_sse2_f, float *P_sse1_f,
                     float *P_sse2_f, double *fmp) {
    // This is the four-lane instance of the shared template; the named wrappers provide the plain
    // function pointers stored in packed_kernels_4.
    kernels<4>::res_res(R, P, code, c, half_box, Ecoul, Evdw, E_intra, E_inter, R_sse1_f, R_sse2_f,
                        P_sse1_f, P_sse2_f, fmp);
}

void e_f_sse_RES_RES__(const res *A, const res *B, const float *shift, float S, float *Ec,
                       float *Elj, float *A_sse1_f, float *A_sse2_f, float *B_sse1_f,
                       float *B_sse2_f) {
    kernels<4>::res_res_atoms(A, B, shift, S, Ec, Elj, A_sse1_f, A_sse2_f, B_sse1_f, B_sse2_f);
}

void e_f_sse_TIP3P_RES(const res *W, const res *P, const cutoff *c, const float *shift,
                       double *Ecoul, double *Elj, float *P_sse2_f, const float *water_xyz,
                       float *water_f) {
    kernels<4>::tip3p_res(W, P, c, shift, Ecoul, Elj, P_sse2_f, water_xyz, water_f);
}

void e_f_sse_TIP3P_RES__(const res *W, const res *P, const float *shift, float S, float *Ec,
                         float *Elj, float *P_sse2_f, const float *water_xyz, float *water_f) {
    // A water's position slot and force slot share the same offset, WATER_FLOATS times its
    // water_index.
    kernels<4>::water_res_atoms(water_xyz + WATER_FLOATS * W->water_index, P, shift, S, Ec, Elj,
                                P_sse2_f, water_f + WATER_FLOATS * W->water_index);
}

void e_f_sse2_TIP3P_RES(const res *W, const res *P, uint8_t code, const cutoff *c,
                        const float *half_box, double *Ecoul, double *Evdw, float *P_sse2_f,
                        const float *water_xyz, float *water_f) {
    float shift[4];
    // Each two-bit axis field of the code picks 0, -2 or +2 half boxes, so code 1 gives (-2 *
    // half_box[0], 0, 0, 0).
    get_dr4_from_drcnb(shift, code, half_box);
    double ec, elj;
    // The kernel sets its energies rather than adding to them, so they pass through locals and are
    // added here.
    e_f_sse_TIP3P_RES(W, P, c, shift, &ec, &elj, P_sse2_f, water_xyz, water_f);
    *Ecoul += ec;
    *Evdw += elj;
}

void e_f_sse2_RES_TIP3P(const res *R, const res *W, uint8_t code, const cutoff *c,
                        const float *half_box, double *Ecoul, double *Evdw, float *R_sse2_f,
                        const float *water_xyz, float *water_f) {
    float shift[4];
    get_dr4_from_drcnb(shift, code, half_box);
    // The entry's shift belongs to R's list, so it moves R. Negating x, y and z turns x(R) + shift
    // - x(W) into the water-first displacement x(W) - shift - x(R), and the fourth float stays 0.
    for (int k = 0; k < 3; k++)
        shift[k] = -shift[k];
    double ec, elj;
    e_f_sse_TIP3P_RES(W, R, c, shift, &ec, &elj, R_sse2_f, water_xyz, water_f);
    *Ecoul += ec;
    *Evdw += elj;
}

void e_f_sse_TIP3P_TIP3P(int32_t w, const cutoff *c, const float *shift, double *ESS,
                         const float *water_xyz, float *water_f, const int32_t *slots,
                         const uint8_t *codes, int32_t n) {
    kernels<4>::tip3p_tip3p(w, c, shift, ESS, water_xyz, water_f, slots, codes, n);
}

// The lane width 4 comes first, then the three kernels in the order of the packed_pair_kernels
// fields.
const packed_pair_kernels packed_kernels_4 = {4, e_f_sse_RES_RES, e_f_sse_TIP3P_RES,
                                              e_f_sse_TIP3P_TIP3P};

bool packed_lanes8_available() {
#if defined(__x86_64__) || defined(__i386__)
    // The check is made against the processor the program runs on, not the build target. Builds
    // for other architectures always report false.
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}
