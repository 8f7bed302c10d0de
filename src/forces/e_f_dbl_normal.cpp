/*
 * Evaluates bonded, nonbonded pair and restraint energies and forces in double precision in one
 * parallel region. Each thread clears its own force arrays, then positions are copied into a
 * contiguous array indexed by force index for the water kernels. Each thread then walks its block
 * of owner residues and sends every pair to the water–water, water–residue, residue–water or
 * residue–residue kernel by kind, and the per-thread forces are summed. Energies gather in a
 * per-thread record and are combined after the loop; restraints and storing follow, then the
 * long-range store in twin-range mode.
 */
#include "forces/e_f_dbl_normal.h"

#include <omp.h>

#include "forces/bonded_forces.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "forces/nblist_blocks.h"
#include "forces/pair_forces_dbl.h"
#include "forces/water_pairs_dbl.h"

void e_f_dbl_normal(state *s) {
    driver_energies E;
    const cutoff *c = &s->cutoff_rec;
    const double *h = s->half_box;
    double *const *fmp = s->fmp;
    const int nt = numthreads;
    water_pair_context w;
    init_water_pair_context(&w, s);
    double *x_dbl = s->x_dbl;
    const atom *atoms = s->atoms;
    const int32_t natoms = s->natoms;
    const bool twinrange = s->use_twinrange == 1;
#pragma omp parallel num_threads(nt)
    {
        // each thread clears the arrays it writes; the barrier of the copy below follows
        zero_own_force_arrays(s);
        // the contiguous position copy that the water kernels read
#pragma omp for schedule(static)
        for (int32_t i = 0; i < natoms; i++) {
            const int32_t k = atoms[i].force_index;
            // An atom with a negative force index has no slot in the copy and is skipped.
            if (k < 0) continue;
            x_dbl[3 * k] = atoms[i].x[0];
            x_dbl[3 * k + 1] = atoms[i].x[1];
            x_dbl[3 * k + 2] = atoms[i].x[2];
        }
        e_f_bonded_omp(s, E.Ebond, E.Eangle, E.Edihedral);
        driver_energies part;
#pragma omp for schedule(static, 1) nowait
        // Chunk 1 puts block b on thread b, so fmp[b] is written by one thread only.
        for (int b = 0; b < nt; b++) {
            double *F = fmp[b];
            const int32_t start = s->nblist_block_start[b];
            const int32_t end = start + s->nblist_block_size[b];
            for (int32_t i = start; i < end; i++) {
                // Prefetches an owner a fixed distance ahead while it is still inside the block.
                if (i + OWNER_PREFETCH_DISTANCE < end)
                    prefetch_owner(s->res1_list[i + OWNER_PREFETCH_DISTANCE]);
                const res *R = s->res1_list[i];
                if (R->kind == TIP3P) {
                    // a water's sites follow its oxygen in the force arrays
                    const water_list ww = force_water_slice(R, twinrange);
                    part.ESS += e_f_dbl_TIP3P_TIP3P_slice(&w, s->res_force0[R->index], ww.partners,
                                                          ww.codes, ww.n, F);
                    for (int32_t k = 0; k < R->nresnb; k++)
                        e_f_dbl_TIP3P_RES(R, R->resnb[k], R->resnb_drcnb[k], c, h, &part.ESXcoul,
                                          &part.ESXvdw, F);
                } else {
                    for (int32_t k = 0; k < R->nresnb; k++) {
                        const res *P = R->resnb[k];
                        // The partner's kind picks the kernel, and water-site pairs count in
                        // ESXcoul and ESXvdw rather than Ecoul and Evdw.
                        if (P->kind == TIP3P)
                            e_f_dbl_RES_TIP3P(R, P, R->resnb_drcnb[k], c, h, &part.ESXcoul,
                                              &part.ESXvdw, F);
                        else
                            e_f_dbl_RES_RES(R, P, R->resnb_drcnb[k], c, h, &part.Ecoul, &part.Evdw,
                                            &part.E_intra, &part.E_inter, F);
                    }
                }
            }
        }
        add_in_thread_order(&E, part);
        sum_force_threads_team(s);
    }
    e_f_restraints(&E.E_rst, s);
    store_driver_energies(s, E);
    // Runs after the store so that the long-range energies and forces are added on top.
    if (twinrange) add_longrange_nb_E_and_f(s);
}
