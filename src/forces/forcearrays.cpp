/*
 * Manages the per-thread force arrays and, with generalized Born, the per-thread inverse-radius
 * and dE/da arrays. init_forces allocates them, zero_forces or zero_own_force_arrays clears them,
 * drivers accumulate into them, and sum_force_threads reduces them into atom forces in array
 * order. number_all_atoms renumbers every atom and reallocates through init_forces. The energy
 * helpers add per-thread parts in thread order, copy them into the state and derive Esolute, ESX
 * and Epot.
 */
#include "forces/forcearrays.h"

#include <omp.h>

#include <cstdlib>
#include <cstring>

#include "control/log.h"
#include "energy/energy.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/e_f_sse.h"

namespace {

double *alloc_aligned_doubles(size_t n, const char *msg) {
    // Rounds up to a multiple of the 128-byte alignment, as aligned_alloc requires. Five doubles
    // (40 bytes) take 128, and zero doubles also take 128, so no zero-size request is made.
    size_t bytes = (n * sizeof(double) + 127) / 128 * 128;
    void *p = aligned_alloc(128, bytes ? bytes : 128);
    if (!p) fatal("%s", msg);
    return static_cast<double *>(p);
}

} // namespace

void init_forces(state *s) {
    const size_t n = static_cast<size_t>(s->use_SSE == 1 ? s->nforce_atoms : s->natoms);
    const size_t nt = static_cast<size_t>(numthreads);
    s->fmp = static_cast<double **>(malloc(nt * sizeof(double *)));
    if (!s->fmp) fatal("Out of memory allocating fmp (1)\n");
    if (s->use_gbsa == 1) {
        s->rbinv_mp = static_cast<double **>(malloc(nt * sizeof(double *)));
        if (!s->rbinv_mp) fatal("Out of memory allocating rbinv_mp\n");
        s->dEda_mp = static_cast<double **>(malloc(nt * sizeof(double *)));
        if (!s->dEda_mp) fatal("Out of memory allocating dEda_mp\n");
    }
    s->x_dbl = alloc_aligned_doubles(3 * n, "Out of memory allocating fmp (2)\n");
    // At least one entry, so an empty residue set still gets a pointer.
    s->res_force0 = static_cast<int32_t *>(malloc(sizeof(int32_t) * (s->nres > 0 ? s->nres : 1)));
    if (!s->res_force0) fatal("Out of memory allocating fmp (2)\n");
    for (int32_t i = 0; i < s->nres; i++) {
        const res *r = &s->res[i];
        // Water residues take the first atom of their molecule, others their reference atom; -1
        // marks a residue with neither.
        const atom *first = r->kind == TIP3P ? r->mol->atoms : r->ref;
        s->res_force0[i] = first ? first->force_index : -1;
    }
    for (size_t t = 0; t < nt; t++) {
        s->fmp[t] = alloc_aligned_doubles(3 * n, "Out of memory allocating fmp (2)\n");
        if (s->use_gbsa == 1) {
            s->rbinv_mp[t] = alloc_aligned_doubles(n, "Out of memory allocating rbinv_mp (2)\n");
            s->dEda_mp[t] = alloc_aligned_doubles(n, "Out of memory allocating dEda_mp (2)\n");
        }
    }
}

// With use_SSE 1 water atoms carry no force index and have no slot, so both operations walk the
// numbered atoms only; with every atom numbered this is the whole atom array.
void zero_forces(state *s) {
    const size_t n = static_cast<size_t>(s->use_SSE == 1 ? s->nforce_atoms : s->natoms);
    for (int t = 0; t < numthreads; t++)
        memset(s->fmp[t], 0, 3 * n * sizeof(double));
}

void zero_own_force_arrays(state *s) {
    const size_t n = static_cast<size_t>(s->use_SSE == 1 ? s->nforce_atoms : s->natoms);
    // Strides by team size, so with a full team each thread clears only the array of its own
    // number.
    for (int t = omp_get_thread_num(); t < numthreads; t += omp_get_num_threads())
        memset(s->fmp[t], 0, 3 * n * sizeof(double));
}

void sum_force_threads(state *s) {
#pragma omp parallel num_threads(numthreads)
    sum_force_threads_team(s);
}

void add_in_thread_order(std::initializer_list<partial_sum> sums) {
    // a static schedule of chunk 1 over as many iterations as threads gives iteration t to
    // thread t, so each iteration adds its own thread's parts
    const int nt = omp_get_num_threads();
#pragma omp for ordered schedule(static, 1)
    // The ordered block runs in iteration order 0, 1, ..., so thread 0's parts always go in first.
    // Outside a parallel region the single thread adds alone.
    for (int t = 0; t < nt; t++) {
#pragma omp ordered
        for (const partial_sum &p : sums)
            *p.total += p.part;
    }
}

void add_in_thread_order(driver_energies *total, const driver_energies &part) {
    driver_energies *E = total;
    add_in_thread_order({{&E->Ebond, part.Ebond},
                         {&E->Eangle, part.Eangle},
                         {&E->Edihedral, part.Edihedral},
                         {&E->Ecoul, part.Ecoul},
                         {&E->Evdw, part.Evdw},
                         {&E->E_inter, part.E_inter},
                         {&E->E_intra, part.E_intra},
                         {&E->ESXcoul, part.ESXcoul},
                         {&E->ESXvdw, part.ESXvdw},
                         {&E->ESS, part.ESS},
                         {&E->E_rst, part.E_rst}});
}

void sum_force_threads_team(state *s) {
    atom *atoms = s->atoms;
    double *const *fmp = s->fmp;
    const int32_t natoms = s->natoms;
    const int nt = numthreads;
    const bool all_numbered = s->use_SSE != 1;
    {
#pragma omp for schedule(static)
        for (int32_t i = 0; i < natoms; i++) {
            // Without use_SSE every atom is numbered in array order, so the index is i. Atoms
            // without an index are skipped and keep their force.
            const int32_t k = all_numbered ? i : atoms[i].force_index;
            if (k < 0) continue;
            double f[3] = {fmp[0][3 * k], fmp[0][3 * k + 1], fmp[0][3 * k + 2]};
            // Array 0 first, then 1, 2, ... in order, whichever thread handles atom i.
            for (int t = 1; t < nt; t++) {
                f[0] += fmp[t][3 * k];
                f[1] += fmp[t][3 * k + 1];
                f[2] += fmp[t][3 * k + 2];
            }
            atoms[i].f[0] = f[0];
            atoms[i].f[1] = f[1];
            atoms[i].f[2] = f[2];
        }
    }
}

void number_all_atoms(state *s) {
    for (int32_t i = 0; i < s->natoms; i++)
        s->atoms[i].force_index = i;
    s->nforce_atoms = s->natoms;
    // Freed at the old sizes. init_forces then allocates natoms-sized arrays, uninitialised, so
    // they must be cleared before accumulating.
    for (int t = 0; t < numthreads; t++) {
        free(s->fmp[t]);
        if (s->use_gbsa == 1) {
            free(s->rbinv_mp[t]);
            free(s->dEda_mp[t]);
        }
    }
    free(s->fmp);
    if (s->use_gbsa == 1) {
        free(s->rbinv_mp);
        free(s->dEda_mp);
    }
    init_forces(s);
}

// Each term is overwritten, not added to; Ecut is left as the state holds it.
void store_driver_energies(state *s, const driver_energies &e) {
    s->Ebond = e.Ebond;
    s->Eangle = e.Eangle;
    s->Edihedral = e.Edihedral;
    s->Ecoul = e.Ecoul;
    s->Evdw = e.Evdw;
    s->E_inter = e.E_inter;
    s->E_intra = e.E_intra;
    s->ESXcoul = e.ESXcoul;
    s->ESXvdw = e.ESXvdw;
    s->ESS = e.ESS;
    s->E_rst = e.E_rst;
    sum_energy_terms(s);
}

void sum_energy_terms(state *s) {
    s->Esolute = s->Ebond + s->Eangle + s->Edihedral + s->Ecoul + s->Evdw;
    s->ESX = s->ESXcoul + s->ESXvdw;
    s->Epot = s->Ecut + s->Esolute + s->ESX + s->ESS + s->E_rst;
}
