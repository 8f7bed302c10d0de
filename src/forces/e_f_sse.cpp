#include "forces/e_f_sse.h"

#include <omp.h>

#include <cstring>

#include "control/log.h"
#include "control/memory.h"
#include "energy/energy.h"
#include "energy/packed.h"
#include "forces/bonded_forces.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/e_f_sse_kernels.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "forces/nblist_blocks.h"

namespace {

constexpr int32_t GROUP_FLOATS = 4 * SSE_NVALUES; // one atom group or block of sse1/sse2

const packed_pair_kernels *choose_at_start() {
#ifdef ZELKO_TUNED
    const packed_pair_kernels *k =
        packed_lanes8_available() ? &packed_kernels_8 : &packed_kernels_4;
#else
    const packed_pair_kernels *k = &packed_kernels_4;
#endif
    log_printf("packed force kernels: %d single-precision lanes\n", k->lanes);
    return k;
}

const packed_pair_kernels *kernels_in_use = nullptr;

const packed_pair_kernels &pair_kernels() {
    if (!kernels_in_use) kernels_in_use = choose_at_start();
    return *kernels_in_use;
}

void make_water_slot_table(state *s) {
    s->water_slot_of_res = zalloc<int32_t>(s->nres > 0 ? s->nres : 1, "out of mem\n", fail_to::out);
    for (int32_t i = 0; i < s->nres; i++)
        s->water_slot_of_res[i] = s->res[i].kind == TIP3P ? s->res[i].water_index : -1;
}

// Room for the water slot of every entry of the current skin lists and the owner table (one
// thread).
void size_skin_slots(state *s) {
    if (!s->packed_owner)
        s->packed_owner = zalloc<int32_t>(4 * static_cast<size_t>(s->nres > 0 ? s->nres : 1),
                                          "size_skin_slots: out of mem\n");
    const water_list ww = force_water_list(s);
    if (s->resnb_tip3p_skin_slot && s->max_skin_slot >= ww.n) return;
    const int32_t n = ww.max > ww.n ? ww.max : ww.n;
    s->resnb_tip3p_skin_slot = zrealloc<int32_t>(s->resnb_tip3p_skin_slot, s->max_skin_slot, n,
                                                 "size_skin_slots: out of mem\n");
    s->max_skin_slot = n;
}

// The owner table entry o of residue R, and a water's skin slots, from its record and its
// water list (new lists; the water entries the kernels walk, force_water_list).
void describe_owner(state *s, const res *R, int32_t *o) {
    const water_list all = force_water_list(s);
    const water_list own = force_water_slice(R, s->use_twinrange == 1);
    const int32_t n = R->kind == TIP3P ? own.n : 0;
    o[0] = R->kind == TIP3P ? R->water_index : -1;
    o[1] = n > 0 ? static_cast<int32_t>(own.partners - all.partners) : 0;
    o[2] = n;
    o[3] = R->nresnb;
    int32_t *slots = s->resnb_tip3p_skin_slot + o[1];
    for (int32_t k = 0; k < n; k++)
        slots[k] = 12 * s->water_slot_of_res[own.partners[k] - s->res];
}

// True when the owner at table entry o needs its residue record in the block walk.
inline bool needs_record(const int32_t *o) {
    return o[0] < 0 || o[3] > 0;
}

inline float **per_thread(void *p) {
    return static_cast<float **>(p);
}

// Clears the packed force arrays of number t of every non-water residue, the water forces
// and fmp of number t.
void clear_arrays(state *s, int t, size_t water_floats, size_t fmp_doubles) {
    for (int32_t i = 0; i < s->num_mol_normal; i++) {
        const mol *m = s->mol_normal[i];
        for (int32_t r = 0; r < m->numres; r++) {
            const res *R = &m->res[r];
            memset(per_thread(R->sse1_f)[t], 0, sizeof(float) * size_floats_sse1_f(R->numatoms));
            memset(per_thread(R->sse2_f)[t], 0, sizeof(float) * size_floats_sse2_f(R->numatoms));
        }
    }
    memset(s->SSE_tip3p_f[t], 0, sizeof(float) * water_floats);
    memset(s->fmp[t], 0, sizeof(double) * fmp_doubles);
}

// Phase 1 for one residue: write the single-precision positions into the atoms, sse1 (all
// lanes) and sse2 (the atom's lane).
void pack_residue(res *r) {
    const int32_t n = r->numatoms;
    float *s1 = static_cast<float *>(r->sse1), *s2 = static_cast<float *>(r->sse2);
    for (int32_t i = 0; i < n; i++) {
        atom *a = r->atoms[i];
        for (int k = 0; k < 3; k++) {
            const float x = static_cast<float>(a->x[k]);
            a->xf[k] = x;
            float *g = s1 + GROUP_FLOATS * i + 4 * k;
            g[0] = g[1] = g[2] = g[3] = x;
            s2[get_sse2_pos(i) + 4 * k] = x;
        }
    }
}

// Adds the arrays of threads 1.. into thread 0's, float by float.
void fold_threads(float **arrays, size_t offset, size_t nfloats, int nt) {
    float *dst = arrays[0] + offset;
    for (int t = 1; t < nt; t++) {
        const float *src = arrays[t] + offset;
        for (size_t k = 0; k < nfloats; k++)
            dst[k] += src[k];
    }
}

// Phase 6 for one residue: the atom forces from the folded packed arrays (added to the forces
// the atoms hold, with add).
void set_residue_forces(res *r, int nt, bool add = false) {
    const int32_t n = r->numatoms;
    float **f1 = per_thread(r->sse1_f), **f2 = per_thread(r->sse2_f);
    if (nt > 1) {
        fold_threads(f1, 0, size_floats_sse1_f(n), nt);
        fold_threads(f2, 0, size_floats_sse2_f(n), nt);
    }
    for (int32_t i = 0; i < n; i++) {
        const float *l = f1[0] + get_sse1_f_pos(i);
        const float *b = f2[0] + get_sse2_f_pos(i);
        atom *a = r->atoms[i];
        for (int k = 0; k < 3; k++) {
            float f = b[4 * k];
            for (int lane = 0; lane < 4; lane++)
                f += l[4 * k + lane];
            a->f[k] = add ? a->f[k] + f : f;
        }
    }
}

} // namespace

int32_t packed_lane_width() {
    return pair_kernels().lanes;
}

bool set_packed_lane_width(int32_t lanes) {
    if (lanes == 4) {
        kernels_in_use = &packed_kernels_4;
        return true;
    }
    if (lanes == 8 && packed_lanes8_available()) {
        kernels_in_use = &packed_kernels_8;
        return true;
    }
    return false;
}

void copy_to_SSE_tip3p_xyz(const mol *m, float *xyz) {
    copy_water_to_slot(m->atoms, xyz + 12 * m->res->water_index);
}

void copy_to_SSE_tip3p_xyz_all(state *s) {
#pragma omp for schedule(static)
    for (int32_t i = 0; i < s->num_mol_tip3p; i++) {
        const mol *m = s->mol_tip3p[i];
        copy_to_SSE_tip3p_xyz(m, s->SSE_tip3p_xyz);
    }
}

void calc_e_f_all_sse(state *s) {
    zero_energy(s);
    copy_to_SSE_tip3p_xyz_all(s);
    e_f_sse_all(s, &s->cutoff_rec, s->half_box);
}

void prepare_e_f_sse(state *s) {
    pair_kernels();
    if (!s->water_slot_of_res) make_water_slot_table(s);
}

void set_water_forces(state *s, int32_t i) {
    if (numthreads > 1) fold_threads(s->SSE_tip3p_f, 12 * static_cast<size_t>(i), 12, numthreads);
    const float *slot = s->SSE_tip3p_f[0] + 12 * static_cast<size_t>(i);
    atom *w = s->mol_tip3p[i]->atoms;
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++)
            w[a].f[k] = slot[4 * a + k];
}

void e_f_sse_team(state *s, const cutoff *c, const double *half_box, driver_energies &sums,
                  bool water_forces) {
    const packed_pair_kernels &K = pair_kernels();
    const float h[3] = {static_cast<float>(half_box[0]), static_cast<float>(half_box[1]),
                        static_cast<float>(half_box[2])};
    const int nt = numthreads;
    const size_t water_floats = 12 * static_cast<size_t>(s->num_mol_tip3p);
    const size_t fmp_doubles = 3 * static_cast<size_t>(s->nforce_atoms);
    const float *xyz = s->SSE_tip3p_xyz;
    const uint8_t *water_codes = force_water_list(s).codes;
    // Every thread reads the same versions, so all take the same branches below.
    const bool new_slots = !s->resnb_tip3p_skin_slot || s->skin_slot_version != s->nblist_version;
    {
        thread = omp_get_thread_num();

#pragma omp for schedule(static) nowait
        for (int32_t i = 0; i < s->num_mol_normal; i++) {
            const mol *m = s->mol_normal[i];
            for (int32_t r = 0; r < m->numres; r++)
                pack_residue(&m->res[r]);
        }
        // Array t is written only by the thread that runs block t below (static schedule of
        // chunk 1) and by the bonded loops of thread t, so each thread clears its own arrays
        // and no barrier is needed for them; the packed residue positions are read by every
        // thread, so they need one.
        for (int t = omp_get_thread_num(); t < nt; t += omp_get_num_threads())
            clear_arrays(s, t, water_floats, fmp_doubles);
        // New lists: the slots are sized here and filled below by the thread that runs each
        // owner.
        if (new_slots) {
#pragma omp master
            size_skin_slots(s);
        }
        if (s->num_mol_normal > 0 || new_slots) {
#pragma omp barrier
        }

        driver_energies part;
#pragma omp for schedule(static, 1) nowait
        for (int b = 0; b < nt; b++) {
            alignas(16) float shift[SHIFT_TABLE_FLOATS];
            fill_shift_table(shift, h);
            float *wf = s->SSE_tip3p_f[b];
            double *fmp = s->fmp[b];
            const int32_t start = s->nblist_block_start[b];
            const int32_t end = start + s->nblist_block_size[b];
            for (int32_t i = start; i < end; i++) {
                const int32_t ahead = i + OWNER_PREFETCH_DISTANCE;
                if (ahead < end &&
                    (new_slots || needs_record(s->packed_owner + 4 * static_cast<size_t>(ahead))))
                    prefetch_owner(s->res1_list[ahead]);
                int32_t *o = s->packed_owner + 4 * static_cast<size_t>(i);
                if (new_slots) describe_owner(s, s->res1_list[i], o);
                if (o[0] >= 0) {
                    K.tip3p_tip3p(o[0], c, shift, &part.ESS, xyz, wf,
                                  s->resnb_tip3p_skin_slot + o[1], water_codes + o[1], o[2]);
                    if (o[3] == 0) continue;
                    const res *R = s->res1_list[i];
                    for (int32_t k = 0; k < R->nresnb; k++) {
                        const res *P = R->resnb[k];
                        float sh[4];
                        get_dr4_from_drcnb(sh, R->resnb_drcnb[k], h);
                        double ec, elj;
                        K.tip3p_res(R, P, c, sh, &ec, &elj, per_thread(P->sse2_f)[b], xyz, wf);
                        part.ESXcoul += ec;
                        part.ESXvdw += elj;
                    }
                    continue;
                }
                const res *R = s->res1_list[i];
                for (int32_t k = 0; k < R->nresnb; k++) {
                    const res *P = R->resnb[k];
                    if (P->kind == TIP3P) {
                        // seen from the water the owner's shift points the other way
                        float sh[4];
                        get_dr4_from_drcnb(sh, R->resnb_drcnb[k], h);
                        for (int a = 0; a < 3; a++)
                            sh[a] = -sh[a];
                        double ec, elj;
                        K.tip3p_res(P, R, c, sh, &ec, &elj, per_thread(R->sse2_f)[b], xyz, wf);
                        part.ESXcoul += ec;
                        part.ESXvdw += elj;
                    } else {
                        K.res_res(R, P, R->resnb_drcnb[k], c, h, &part.Ecoul, &part.Evdw,
                                  &part.E_intra, &part.E_inter, per_thread(R->sse1_f)[b],
                                  per_thread(R->sse2_f)[b], per_thread(P->sse1_f)[b],
                                  per_thread(P->sse2_f)[b], fmp);
                    }
                }
            }
        }
        add_in_thread_order(&sums, part);

        // every thread has read the versions: the sums after the block loop end with a barrier
        if (new_slots) {
#pragma omp master
            s->skin_slot_version = s->nblist_version;
        }

        e_f_bonded_omp(s, sums.Ebond, sums.Eangle, sums.Edihedral);

        if (water_forces) {
#pragma omp for schedule(static) nowait
            for (int32_t i = 0; i < s->num_mol_tip3p; i++) {
                prefetch_water_atoms(s->mol_tip3p, i, s->num_mol_tip3p);
                set_water_forces(s, i);
            }
        }

#pragma omp for schedule(static) nowait
        for (int32_t i = 0; i < s->num_mol_normal; i++) {
            mol *m = s->mol_normal[i];
            for (int32_t r = 0; r < m->numres; r++)
                set_residue_forces(&m->res[r], nt);
            for (int32_t a = 0; a < m->numatoms; a++) {
                atom *p = &m->atoms[a];
                const int32_t fi = 3 * p->force_index;
                for (int t = 0; t < nt; t++)
                    for (int k = 0; k < 3; k++)
                        p->f[k] += s->fmp[t][fi + k];
            }
        }
    }
}

void finish_e_f_sse(state *s, const driver_energies &sums) {
    driver_energies e = sums;
    e_f_restraints(&e.E_rst, s);
    store_driver_energies(s, e);
    if (s->use_twinrange == 1) add_longrange_nb_E_and_f(s);
}

void e_f_sse_all(state *s, const cutoff *c, const double *half_box) {
    prepare_e_f_sse(s);
    driver_energies sums;
#pragma omp parallel num_threads(numthreads)
    e_f_sse_team(s, c, half_box, sums);
    finish_e_f_sse(s, sums);
}

void add_sse_f_to_forces_res(res *r) {
    set_residue_forces(r, numthreads, true);
}

void add_sse_f_to_forces(state *s) {
    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].kind != TIP3P) add_sse_f_to_forces_res(&s->res[i]);
}
