#include "forces/e_f_dbl_normal.h"

#include <omp.h>

#include "forces/bonded_forces.h"
#include "forces/forcearrays.h"
#include "forces/pair_forces_dbl.h"

void e_f_dbl_normal(state *s) {
    zero_forces(s);
    double Ebond = 0.0, Eangle = 0.0, Edihedral = 0.0;
    double Ecoul = 0.0, Evdw = 0.0, E_inter = 0.0, E_intra = 0.0;
    double ESXcoul = 0.0, ESXvdw = 0.0, ESS = 0.0;
    const cutoff *c = &s->cutoff_rec;
    const double *h = s->half_box;
    double *const *fmp = s->fmp;
    const int nt = numthreads;
#pragma omp parallel num_threads(nt)
    {
        e_f_bonded_omp(s, Ebond, Eangle, Edihedral);
#pragma omp for schedule(static, 1)                                                             \
    reduction(+ : Ecoul, Evdw, E_inter, E_intra, ESXcoul, ESXvdw, ESS)
        for (int b = 0; b < nt; b++) {
            double *F = fmp[b];
            const int32_t start = s->nblist_block_start[b];
            for (int32_t i = start; i < start + s->nblist_block_size[b]; i++) {
                const res *R = s->res1_list[i];
                if (R->kind == TIP3P) {
                    for (int32_t k = 0; k < R->nresnb_tip3p_skin; k++)
                        e_f_dbl_TIP3P_TIP3P(R, R->resnb_tip3p_skin[k], R->resnb_tip3p_skin_drcnb[k],
                                            c, h, &ESS, F);
                    for (int32_t k = 0; k < R->nresnb; k++)
                        e_f_dbl_TIP3P_RES(R, R->resnb[k], R->resnb_drcnb[k], c, h, &ESXcoul,
                                          &ESXvdw, F);
                } else {
                    for (int32_t k = 0; k < R->nresnb; k++) {
                        const res *P = R->resnb[k];
                        if (P->kind == TIP3P)
                            e_f_dbl_RES_TIP3P(R, P, R->resnb_drcnb[k], c, h, &ESXcoul, &ESXvdw, F);
                        else
                            e_f_dbl_RES_RES(R, P, R->resnb_drcnb[k], c, h, &Ecoul, &Evdw, &E_intra,
                                            &E_inter, F);
                    }
                }
            }
        }
    }
    sum_force_threads(s);
    double E_rst;
    e_f_restraints(&E_rst, s);
    store_driver_energies(
        s, {Ebond, Eangle, Edihedral, Ecoul, Evdw, E_inter, E_intra, ESXcoul, ESXvdw, ESS, E_rst});
}
