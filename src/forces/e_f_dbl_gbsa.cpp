/*
 * Computes implicit-solvent energies and forces in double precision inside one parallel region, as
 * phases in a fixed order. The phases are: clear the per-thread arrays; with the membrane, set
 * depth-dependent baselines; accumulate inverse Born radii per block and fold them into each
 * atom's radius; add surface terms; run polarisation pairs that fill per-thread dE/da; fold dE/da
 * into the atoms; run chain-rule nonbonded pairs that read it; add bonded terms; fold per-thread
 * forces into the atoms. The loops without nowait end in barriers that keep each phase from
 * reading a half-written earlier one. The two entry points pick at compile time whether radii are
 * recomputed or taken as the atoms hold them.
 */
#include "forces/e_f_dbl_gbsa.h"

#include <omp.h>

#include <vector>

#include "energy/gb.h"
#include "energy/gb_dbl.h"
#include "energy/membrane.h"
#include "forces/bonded_forces.h"
#include "forces/born_radii_dbl.h"
#include "forces/forcearrays.h"
#include "forces/gb_pair_forces.h"
#include "forces/nblist_blocks.h"
#include "forces/sasa_forces.h"

namespace {

// Substitute radius and inverse for an atom whose sum is zero or negative; each is the reciprocal
// of the other.
constexpr double RB_NEGATIVE = 10000.0, RBINV_NEGATIVE = 0.0001;
// Marks an atom whose inverse-radius sum was positive.
constexpr double SUM_POSITIVE = 1.0;

// Visits the entries of block b: a pair block of nblist_block2, or (fixed radii) a run of
// residues of res1_list with all their entries.
template <class F> void for_block_entries(const state *s, int b, bool pair_blocks, F &&f) {
    // Pair blocks are walked entry by entry; the shift code lives in a local, so the callback gets
    // a pointer to a copy.
    if (pair_blocks) {
        nblist_block2_walker w = begin_block2_walk(&s->nblist_block2[b]);
        res *owner, *partner;
        uint8_t code;
        while (next_block2_entry(&w, &owner, &partner, &code))
            f(owner, partner, &code);
        return;
    }
    // Fixed-radii blocks are index ranges of res1_list, each residue visited with every neighbour
    // and its shift code.
    const int32_t start = s->nblist_block_start[b];
    for (int32_t i = start; i < start + s->nblist_block_size[b]; i++) {
        const res *r = s->res1_list[i];
        for (int32_t k = 0; k < r->nresnb; k++)
            f(r, r->resnb[k], &r->resnb_drcnb[k]);
    }
}

template <bool fixed_radii> void run_gbsa(state *s) {
    const int nt = numthreads;
    // With fixed radii there is one residue block per thread, otherwise the count of pair blocks.
    const int nblocks = fixed_radii ? nt : s->nblist_nblocks;
    const int32_t n = s->natoms;
    // numbered atoms (with "use_SSE" 1 water atoms have no slot; the arrays are that long)
    const int32_t nslots = s->use_SSE == 1 ? s->nforce_atoms : s->natoms;
    const cutoff *c = &s->cutoff_rec;
    const double *h = s->half_box;
    const int32_t flex = s->use_gb_flex123 == 1 ? 1 : 0;
    // with fixed radii the membrane's depth functions move nothing
    const bool membrane = s->use_gb_membrane == 1 && !fixed_radii;
    const double sigma = s->sigma, r_probe = s->r_probe;
    double *const *fmp = s->fmp;
    double *const *rbinv_mp = s->rbinv_mp;
    double *const *dEda_mp = s->dEda_mp;
    // the raw sum of every atom whose sum was not positive, SUM_POSITIVE otherwise
    std::vector<double> raw(fixed_radii ? 0 : static_cast<size_t>(n), SUM_POSITIVE);
    double EGB = 0.0, ESASA = 0.0, Ebond = 0.0, Eangle = 0.0, Edihedral = 0.0;
    double Ecoul = 0.0, Evdw = 0.0, E_inter = 0.0, E_intra = 0.0;
    int32_t negative = 0;

#pragma omp parallel num_threads(nt)
    {
        // The thread number is read in the surface loop to pick this thread's dE/da array.
        thread = omp_get_thread_num();
#pragma omp for schedule(static)
        // Each thread clears the arrays it is handed; the loop's barrier keeps any accumulation
        // from starting early.
        for (int t = 0; t < nt; t++)
            for (int32_t k = 0; k < nslots; k++) {
                fmp[t][3 * k] = fmp[t][3 * k + 1] = fmp[t][3 * k + 2] = 0.0;
                rbinv_mp[t][k] = dEda_mp[t][k] = 0.0;
            }
        if (membrane) {
            // depth-dependent baselines and descreening volumes, before any pair reads them
#pragma omp for schedule(static)
            for (int32_t i = 0; i < s->nres; i++) {
                const res *r = &s->res[i];
                for (int32_t k = 0; k < r->numatoms; k++)
                    calc_atom_gm_fz_vol(r->atoms[k], s->born_mode, s->vz_mode, s->gcenter,
                                        s->gcenter2, s->L, s->gamma_born, s->gamma_born2,
                                        s->gamma_vz);
            }
        }
        if (!fixed_radii) {
#pragma omp for schedule(static, 1)
            // Block b accumulates its inverse-radius contributions into array b.
            for (int b = 0; b < nblocks; b++)
                for_block_entries(s, b, true, [&](const res *p, const res *q, const uint8_t *code) {
                    e_f_dbl_rborn_inv(p, q, code, c, h, flex, rbinv_mp[b]);
                });
#pragma omp for schedule(static) reduction(+ : negative)
            for (int32_t i = 0; i < s->nres; i++) {
                const res *r = &s->res[i];
                for (int32_t k = 0; k < r->numatoms; k++) {
                    atom *a = r->atoms[k];
                    // Baseline is the depth-dependent gm with the membrane, the constant term
                    // otherwise; every thread's partial is then added.
                    double sum = membrane ? a->gm : a->rbinv_const;
                    for (int t = 0; t < nt; t++)
                        sum += rbinv_mp[t][a->force_index];
                    // For example, a sum of 0.25 gives rbinv 0.25 and rb 4; a sum of -0.01 is kept
                    // in raw and replaced by the substitutes.
                    if (sum > 0.0) {
                        a->rbinv = sum;
                        a->rb = 1.0 / sum;
                    } else {
                        // a - s->atoms is the atom's number; the raw sum is kept for the log after
                        // the region and to mask dE/da below.
                        raw[static_cast<size_t>(a - s->atoms)] = sum;
                        a->rbinv = RBINV_NEGATIVE;
                        a->rb = RB_NEGATIVE;
                        negative++;
                    }
                }
            }
            double esasa = 0.0;
#pragma omp for schedule(static) nowait
            for (int32_t i = 0; i < s->nres; i++) {
                const res *r = &s->res[i];
                for (int32_t k = 0; k < r->numatoms; k++) {
                    const atom *a = r->atoms[k];
                    e_f_dbl_gbsa_esasa(a, sigma, r_probe, &esasa, dEda_mp[thread]);
                    if (membrane) {
                        double dEz;
                        // Adds the membrane insertion energy to the surface energy; its z gradient
                        // is recomputed in the final force loop.
                        esasa += calc_atom_Ez_membrane_dbl(a->x[2], s, &dEz);
                    }
                }
            }
            add_in_thread_order({{&ESASA, esasa}});
        }
        double egb = 0.0;
#pragma omp for schedule(static, 1) nowait
        for (int b = 0; b < nblocks; b++)
            for_block_entries(s, b, !fixed_radii,
                              [&](const res *p, const res *q, const uint8_t *code) {
                                  // Polarisation pairs add to the energy, to forces in fmp[b] and
                                  // to dE/da in dEda_mp[b].
                                  e_f_dbl_egb(p, q, code, c, h, &egb, fmp[b], dEda_mp[b]);
                              });
        add_in_thread_order({{&EGB, egb}});
#pragma omp for schedule(static)
        for (int32_t i = 0; i < s->nres; i++) {
            const res *r = &s->res[i];
            for (int32_t k = 0; k < r->numatoms; k++) {
                atom *a = r->atoms[k];
                const int32_t fi = a->force_index;
                double d = 0.0;
                for (int t = 0; t < nt; t++) {
                    d += dEda_mp[t][fi];
                    // Clearing here lets the chain-rule pass reuse these arrays for volume
                    // derivatives; the loop's barrier orders the clear before that pass.
                    rbinv_mp[t][fi] = 0.0; // reused for the volume derivatives
                }
                // a radius held at its substitute does not move with the atoms
                if (!fixed_radii && raw[static_cast<size_t>(a - s->atoms)] != SUM_POSITIVE) d = 0.0;
                a->dEda = d;
            }
        }
        double ecoul = 0.0, evdw = 0.0, e_inter = 0.0, e_intra = 0.0;
#pragma omp for schedule(static, 1) nowait
        for (int b = 0; b < nblocks; b++)
            for_block_entries(
                s, b, !fixed_radii, [&](const res *p, const res *q, const uint8_t *code) {
                    // Reads the folded a->dEda, adds forces to fmp[b] and, with the membrane only,
                    // volume derivatives to rbinv_mp[b].
                    e_f_dbl_enb_gbsa_chainrule_RES_RES(p, q, code, c, h, flex, &ecoul, &evdw,
                                                       &e_intra, &e_inter, fmp[b],
                                                       membrane ? rbinv_mp[b] : nullptr);
                });
        add_in_thread_order(
            {{&Ecoul, ecoul}, {&Evdw, evdw}, {&E_inter, e_inter}, {&E_intra, e_intra}});
        e_f_bonded_omp(s, Ebond, Eangle, Edihedral);
#pragma omp for schedule(static)
        // Only normal molecules get their forces set here; water atoms are left as they are.
        for (int32_t i = 0; i < s->num_mol_normal; i++) {
            const mol *m = s->mol_normal[i];
            for (int32_t k = 0; k < m->numatoms; k++) {
                atom *a = &m->atoms[k];
                const int32_t fi = a->force_index;
                double f[3] = {0.0, 0.0, 0.0}, dvol = 0.0;
                for (int t = 0; t < nt; t++) {
                    f[0] += fmp[t][3 * fi];
                    f[1] += fmp[t][3 * fi + 1];
                    f[2] += fmp[t][3 * fi + 2];
                    dvol += rbinv_mp[t][fi];
                }
                if (membrane) {
                    double dgm, dfz, dEz;
                    calc_atom_gm_fz_dz(a, s, &dgm, &dfz);
                    calc_atom_Ez_membrane_dbl(a->x[2], s, &dEz);
                    // With the membrane the z force takes three more terms: dE/da times rb squared
                    // times the baseline's depth derivative, the descreening volume times its
                    // depth factor times the folded volume derivative, and minus the insertion
                    // gradient.
                    f[2] += a->dEda * a->rb * a->rb * dgm + a->vol0 * dfz * dvol - dEz;
                }
                a->f[0] = f[0];
                a->f[1] = f[1];
                a->f[2] = f[2];
            }
        }
    }

    // Logging runs serially after the region, one line per substituted atom with its raw sum.
    if (negative > 0)
        for (int32_t i = 0; i < n; i++)
            if (raw[static_cast<size_t>(i)] != SUM_POSITIVE)
                log_negative_born_radius(&s->atoms[i], raw[static_cast<size_t>(i)], s->step);
    double E_rst;
    e_f_restraints(&E_rst, s);
    s->EGB = EGB;
    // The surface phase is skipped with fixed radii, so its energy is reported as 0.
    s->ESASA = fixed_radii ? 0.0 : ESASA;
    s->Ebond = Ebond;
    s->Eangle = Eangle;
    s->Edihedral = Edihedral;
    s->Ecoul = Ecoul;
    s->Evdw = Evdw;
    s->E_inter = E_inter;
    s->E_intra = E_intra;
    // Water-related terms are zero on this path.
    s->ESS = s->ESXcoul = s->ESXvdw = 0.0;
    s->E_rst = E_rst;
    s->Esolute = s->Ebond + s->Eangle + s->Edihedral + s->Ecoul + s->Evdw;
    s->ESX = 0.0;
    s->Epot = s->Ecut + s->Esolute + s->ESX + s->ESS + s->EGB + s->ESASA + s->E_rst;
    // The entry name is passed so the check can tell which path produced the energies.
    check_gb_energies(s, fixed_radii ? "e_f_dbl_gbsa2" : "e_f_dbl_gbsa");
}

} // namespace

void e_f_dbl_gbsa(state *s) {
    run_gbsa<false>(s);
}

void e_f_dbl_gbsa2(state *s) {
    run_gbsa<true>(s);
}
