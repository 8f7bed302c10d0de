/*
 * Builds the packed float arrays that the four-lane kernels read and keeps their positions
 * current. init_constants_sse runs once. It broadcasts scalar constants into vectors and makes
 * float copies of every atom's parameters. It then allocates the water slots and per-thread arrays
 * and gives each non-water residue its sse1 and sse2 arrays. Those float copies must exist before
 * init_res_sse packs them, and the order inside init_constants_sse keeps that. Afterwards the copy
 * functions write x or x_old into xf and into both layouts whenever positions change.
 */
#include "energy/packed.h"

#include <cstdio>
#include <cstring>

#include "control/memory.h"
#include "energy/gb.h"
#include "energy/nonbonded_dbl.h"

__m128 const_sse_c1, const_sse_c2;
__m128 const_sse_minus_one, const_sse_minus_six;
__m128 const_sse_1, const_sse_6, const_sse_10, const_sse_15, const_sse_30, const_sse_60;
__m128 const_sse_cut_A, const_sse_cut_ABinv;
__m128 const_sse_qqOO_tip3p, const_sse_qqOH_tip3p, const_sse_qqHH_tip3p;
__m128 const_sse_AAOO_tip3p, const_sse_BBOO_tip3p;
__m128 const_sse_qO_tip3p, const_sse_qH_tip3p;
__m128 const_sse_AO_tip3p, const_sse_BO_tip3p;
__m128 const_sse_mask_tip3p_1, const_sse_mask_tip3p_2, const_sse_mask_tip3p_3,
    const_sse_mask_tip3p_4;

namespace {

constexpr const char *OOM = "out of mem\n";
// One sse1 atom group or one sse2 block: 11 vectors of 4 floats, which is 176 bytes, the figure
// the size functions use.
constexpr int32_t FLOATS_PER_GROUP = 4 * SSE_NVALUES; // 44 floats, 176 bytes
constexpr int32_t FORCE_FLOATS = 12;                  // x, y, z forces, four lanes each
constexpr int32_t WATER_FLOATS = 12;                  // O, H1, H2 as x, y, z, 0
constexpr int32_t WATER_WORK_FLOATS = 120;            // 30 vectors

// The buffer is aligned to 16 because _mm_load_ps requires an aligned address.
__m128 lane_mask(int lane) {
    alignas(16) uint32_t m[4] = {0, 0, 0, 0};
    m[lane] = 0xFFFFFFFFu;
    return _mm_load_ps(reinterpret_cast<const float *>(m));
}

// Always one block more than n / 4. So 5 atoms give 2 blocks, and 8 atoms give 3, the last one all
// padding.
int32_t nblocks(int32_t n) {
    return n / 4 + 1;
}

// Every copy function goes through this test, so water residues and residues without arrays are
// skipped.
bool has_packed_arrays(const res *r) {
    return r->kind != TIP3P && r->numatoms > 0 && r->sse1;
}

float **per_thread_arrays(size_t nfloats) {
    float **p = zalloc<float *>(numthreads, OOM, fail_to::out);
    for (int t = 0; t < numthreads; t++)
        p[t] = zalloc_aligned<float>(nfloats, 128, OOM);
    return p;
}

// Writes one value of atom k into its sse1 group (all lanes) and its sse2 lane.
void put_value(res *r, int32_t k, int32_t v, float value) {
    // Example for atom 5's charge (v = 3): in sse1 it fills floats 232..235 (44 · 5 + 12). In sse2
    // it is float 57 (44 · 1 + 1 + 12).
    float *g = static_cast<float *>(r->sse1) + FLOATS_PER_GROUP * k + 4 * v;
    g[0] = g[1] = g[2] = g[3] = value;
    static_cast<float *>(r->sse2)[get_sse2_pos(k) + 4 * v] = value;
}

// Each coordinate is rounded to float once, and the same float goes to xf, sse1 and sse2, so the
// three copies agree exactly.
void copy_res_xyz(res *r, bool old) {
    if (!has_packed_arrays(r)) return;
    for (int32_t k = 0; k < r->numatoms; k++) {
        atom *a = r->atoms[k];
        const double *x = old ? a->x_old : a->x;
        for (int c = 0; c < 3; c++) {
            a->xf[c] = static_cast<float>(x[c]);
            put_value(r, k, SSE_X + c, a->xf[c]);
        }
    }
}

// Both arrays start at 1.0, so padding lanes of the last sse2 block hold 1.0 rather than 0. So do
// the Born radius slots and the positions until something writes them. Only the six fixed values
// are written here.
void init_res_sse(res *r) {
    const int32_t n = r->numatoms;
    const size_t n1 = static_cast<size_t>(FLOATS_PER_GROUP) * n;
    const size_t n2 = static_cast<size_t>(FLOATS_PER_GROUP) * nblocks(n);
    float *s1 = zalloc_aligned<float>(n1, 16, OOM);
    float *s2 = zalloc_aligned<float>(n2, 16, OOM);
    r->sse1 = s1;
    r->sse2 = s2;
    // Per thread, 12 floats per sse1 atom or per sse2 block: x, y and z forces in four lanes.
    r->sse1_f = per_thread_arrays(static_cast<size_t>(FORCE_FLOATS) * n);
    r->sse2_f = per_thread_arrays(static_cast<size_t>(FORCE_FLOATS) * nblocks(n));
    for (size_t i = 0; i < n1; i++)
        s1[i] = 1.0f;
    for (size_t i = 0; i < n2; i++)
        s2[i] = 1.0f;
    for (int32_t k = 0; k < n; k++) {
        const atom *a = r->atoms[k];
        put_value(r, k, SSE_Q, a->qf);
        put_value(r, k, SSE_SQRTA, a->sqrtAf);
        put_value(r, k, SSE_SQRTB, a->sqrtBf);
        put_value(r, k, SSE_QB, a->qbf);
        put_value(r, k, SSE_RHO, a->rhof);
        put_value(r, k, SSE_VOL, a->volf);
    }
}

} // namespace

int32_t get_sse1_size(int32_t n) {
    return 176 * n;
}
int32_t get_sse2_size(int32_t n) {
    return 176 * (n / 4) + 176;
}
int32_t get_sse2_pos(int32_t k) {
    // Block start plus lane; for example k = 6 gives 44 + 2 = 46.
    return FLOATS_PER_GROUP * (k / 4) + k % 4;
}

void init_constants_sse(state *s) {
    const_sse_c1 = _mm_set1_ps(3.0f);
    const_sse_c2 = _mm_set1_ps(-0.5f);
    const_sse_minus_one = _mm_set1_ps(-1.0f);
    const_sse_minus_six = _mm_set1_ps(-6.0f);
    const_sse_1 = _mm_set1_ps(1.0f);
    const_sse_6 = _mm_set1_ps(6.0f);
    const_sse_10 = _mm_set1_ps(10.0f);
    const_sse_15 = _mm_set1_ps(15.0f);
    const_sse_30 = _mm_set1_ps(30.0f);
    const_sse_60 = _mm_set1_ps(60.0f);
    // The switch radii are copied out of cutoff_rec here. A later change to cutoff_rec does not
    // reach these vectors unless this function runs again.
    const cutoff &c = s->cutoff_rec;
    const_sse_cut_A = _mm_set1_ps(static_cast<float>(c.r_inner));
    const_sse_cut_ABinv = _mm_set1_ps(static_cast<float>(c.inv_feather));
    const_sse_qqOO_tip3p = _mm_set1_ps(static_cast<float>(tip3p_qqOO));
    const_sse_qqOH_tip3p = _mm_set1_ps(static_cast<float>(tip3p_qqOH));
    const_sse_qqHH_tip3p = _mm_set1_ps(static_cast<float>(tip3p_qqHH));
    const_sse_AAOO_tip3p = _mm_set1_ps(582000.0f);
    const_sse_BBOO_tip3p = _mm_set1_ps(595.0f);
    const_sse_qO_tip3p = _mm_set1_ps(static_cast<float>(tip3p_qO));
    const_sse_qH_tip3p = _mm_set1_ps(static_cast<float>(tip3p_qH));
    const_sse_AO_tip3p = _mm_set1_ps(static_cast<float>(tip3p_AO));
    const_sse_BO_tip3p = _mm_set1_ps(static_cast<float>(tip3p_BO));
    const_sse_mask_tip3p_1 = lane_mask(0);
    const_sse_mask_tip3p_2 = lane_mask(1);
    const_sse_mask_tip3p_3 = lane_mask(2);
    const_sse_mask_tip3p_4 = lane_mask(3);

    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        a->qf = static_cast<float>(a->q);
        a->sqrtAf = static_cast<float>(a->sqrtA);
        a->sqrtBf = static_cast<float>(a->sqrtB);
        a->qbf = static_cast<float>(a->qb);
        a->volf = static_cast<float>(a->vol);
        a->rhof = static_cast<float>(a->rho);
    }

    // A negative water count becomes 0, so the allocation size cannot wrap.
    const size_t nw = s->num_mol_tip3p > 0 ? static_cast<size_t>(s->num_mol_tip3p) : 0;
    s->SSE_tip3p_xyz = zalloc_aligned<float>(WATER_FLOATS * nw, 128, OOM);
    s->SSE_tip3p_f = per_thread_arrays(WATER_FLOATS * nw);
    s->SSE_tip3p_work = per_thread_arrays(WATER_WORK_FLOATS);

    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].kind != TIP3P) init_res_sse(&s->res[i]);
}

void copy_to_SSE_res_xyz(res *r) {
    copy_res_xyz(r, false);
}
void copy_to_SSE_res_xyz_old(res *r) {
    copy_res_xyz(r, true);
}
// The range is inclusive, so first and last must point into the same residue array.
void copy_to_SSE_xyz(res *first, res *last) {
    for (res *r = first; r <= last; r++)
        copy_res_xyz(r, false);
}
void copy_to_SSE_xyz_old(res *first, res *last) {
    for (res *r = first; r <= last; r++)
        copy_res_xyz(r, true);
}
void copy_all_to_SSE_xyz(state *s) {
    for (int32_t i = 0; i < s->nres; i++)
        copy_res_xyz(&s->res[i], false);
}
void copy_all_to_SSE_xyz_old(state *s) {
    for (int32_t i = 0; i < s->nres; i++)
        copy_res_xyz(&s->res[i], true);
}
void copy_xyz_to_sse(state *s) {
    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].kind != TIP3P) copy_res_xyz(&s->res[i], false);
}

void show_xmm(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    printf("%10.5f%10.5f%10.5f%10.5f\n", f[0], f[1], f[2], f[3]);
}

void show_xmm_hex(__m128 v) {
    alignas(16) uint32_t u[4];
    _mm_store_ps(reinterpret_cast<float *>(u), v);
    // Lanes print highest first, matching the argument order of _mm_set_ps.
    printf("%X %X %X %X\n", u[3], u[2], u[1], u[0]);
}

void show_xmm_b(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    printf("%9f %9f %9f %9f\n", f[3] * born_c, f[2] * born_c, f[1] * born_c, f[0] * born_c);
}
