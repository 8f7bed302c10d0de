/*
 * Holds the residue pairs a twin-range build found beyond the short-range radius and evaluates
 * them once per build into E_longrange and each atom's f_long. Call init_longrange once. For each
 * build, call clear_longrange_pairs, then add_longrange_pair for each pair, then e_f_nb_longrange.
 * add_longrange_nb_E_and_f then adds the stored part to each later evaluation. The evaluation
 * borrows the per-thread force arrays fmp and leaves the long-range forces in them.
 */
#include "forces/e_f_sse_twinrange.h"

#include <omp.h>

#include "forces/nblist.h"
#include "forces/pair_forces_dbl.h"

namespace {

// One residue pair (not a residue with itself) into the force array F and the sums e, by the
// kernels of the plain double-precision driver.
void e_f_pair(const state *s, const res *R, const res *P, uint8_t code, double *F,
              driver_energies *e) {
    // Water-water pairs add only to ESS. A water with a solute residue adds to ESXcoul and ESXvdw,
    // with the kernel chosen by which side is the water. Solute pairs add to Ecoul, Evdw, E_intra
    // and E_inter as their kernel decides.
    const cutoff *c = &s->cutoff_rec;
    const double *h = s->half_box;
    if (R->kind == TIP3P) {
        if (P->kind == TIP3P)
            e_f_dbl_TIP3P_TIP3P(R, P, code, c, h, &e->ESS, F);
        else
            e_f_dbl_TIP3P_RES(R, P, code, c, h, &e->ESXcoul, &e->ESXvdw, F);
    } else if (P->kind == TIP3P) {
        e_f_dbl_RES_TIP3P(R, P, code, c, h, &e->ESXcoul, &e->ESXvdw, F);
    } else {
        e_f_dbl_RES_RES(R, P, code, c, h, &e->Ecoul, &e->Evdw, &e->E_intra, &e->E_inter, F);
    }
}

// One block of long-range pairs into F and e.
void e_f_longrange_block(const state *s, const longrange_pairs *lr, size_t lo, size_t hi, double *F,
                         driver_energies *e) {
    for (size_t k = lo; k < hi; k++)
        e_f_pair(s, lr->owner[k], lr->partner[k], lr->code[k], F, e);
}

} // namespace

void init_longrange(state *s) {
    if (!s->longrange) s->longrange = new longrange_pairs;
    // The evaluation indexes this vector and fmp by block number up to numthreads, so both must
    // match the numthreads current at evaluation.
    s->longrange->block.assign(static_cast<size_t>(numthreads), driver_energies{});
    s->longrange->f_saved.assign(3 * static_cast<size_t>(s->natoms), 0.0);
    clear_longrange_pairs(s);
    for (double &e : s->E_longrange)
        e = 0.0;
    for (int32_t i = 0; i < s->natoms; i++)
        for (double &f : s->atoms[i].f_long)
            f = 0.0;
    // Renumbering frees and reallocates the force arrays, so init_forces must already have run;
    // afterwards every atom has the index the double-precision kernels need.
    if (s->nforce_atoms != s->natoms) number_all_atoms(s);
}

void clear_longrange_pairs(state *s) {
    longrange_pairs *lr = s->longrange;
    lr->owner.clear();
    lr->partner.clear();
    lr->code.clear();
}

void add_longrange_pair(state *s, res *owner, res *partner, uint8_t code) {
    longrange_pairs *lr = s->longrange;
    lr->owner.push_back(owner);
    lr->partner.push_back(partner);
    lr->code.push_back(code);
}

void e_f_nb_longrange_team(state *s) {
    longrange_pairs *lr = s->longrange;
    atom *atoms = s->atoms;
    const int32_t natoms = s->natoms;
    const int nt = numthreads;
    const size_t n = lr->owner.size();
    // A build changes no force the caller holds (a rejected volume move of dynamics rebuilds
    // after its accelerations are back): the long-range forces are formed in the force fields,
    // saved, and the caller's forces put back.
#pragma omp for schedule(static)
    for (int32_t i = 0; i < natoms; i++)
        for (int k = 0; k < 3; k++)
            lr->f_saved[3 * i + k] = atoms[i].f[k];
    zero_own_force_arrays(s);
#pragma omp for schedule(static, 1)
    // Block b covers pairs n*b/nt up to n*(b+1)/nt. For n = 10 and nt = 4 the bounds are 0, 2, 5,
    // 7, 10. Block b always writes fmp[b] and block[b], whichever thread runs it.
    for (int b = 0; b < nt; b++) {
        driver_energies e;
        e_f_longrange_block(s, lr, n * b / nt, n * (b + 1) / nt, s->fmp[b], &e);
        lr->block[b] = e;
    }
    // This overwrites each numbered atom's f with the summed long-range forces, hence the copy
    // taken above.
    sum_force_threads_team(s);
#pragma omp master
    {
        // The terms are zeroed so set_longrange_nb_E_and_f stores only the long-range sums, added
        // in block order, and are then put back.
        double saved[7];
        for (int t = 0; t < 7; t++) {
            saved[t] = s->*longrange_terms[t];
            s->*longrange_terms[t] = 0.0;
        }
        for (const driver_energies &e : lr->block) {
            s->Ecoul += e.Ecoul;
            s->Evdw += e.Evdw;
            s->E_inter += e.E_inter;
            s->E_intra += e.E_intra;
            s->ESS += e.ESS;
            s->ESXcoul += e.ESXcoul;
            s->ESXvdw += e.ESXvdw;
        }
        set_longrange_nb_E_and_f(s);
        for (int t = 0; t < 7; t++)
            s->*longrange_terms[t] = saved[t];
    }
#pragma omp barrier
#pragma omp for schedule(static)
    // The barrier above is needed because master has none of its own. Restoring f earlier would
    // let set_longrange_nb_E_and_f store the caller's forces instead of the long-range ones.
    for (int32_t i = 0; i < natoms; i++)
        for (int k = 0; k < 3; k++)
            atoms[i].f[k] = lr->f_saved[3 * i + k];
}

void e_f_nb_longrange(state *s) {
#pragma omp parallel num_threads(numthreads)
    e_f_nb_longrange_team(s);
}

void set_longrange_nb_E_and_f(state *s) {
    for (int t = 0; t < 7; t++)
        s->E_longrange[t] = s->*longrange_terms[t];
    for (int32_t i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            s->atoms[i].f_long[k] = s->atoms[i].f[k];
}

void add_longrange_nb_E_and_f(state *s) {
    for (int t = 0; t < 7; t++)
        s->*longrange_terms[t] += s->E_longrange[t];
    for (int32_t i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            s->atoms[i].f[k] += s->atoms[i].f_long[k];
    // Epot is formed again from every term, so Ecut and E_rst, which the store lacks, enter as the
    // state holds them.
    sum_energy_terms(s);
}

void e_f_sse_nb_longrange(const res *a, const res *b, double *v1, double *v2) {
    if (a->kind == TIP3P || b->kind != TIP3P) return;
    for (int k = 0; k < 3; k++) {
        v1[k] = -v1[k];
        v2[k] = -v2[k];
    }
}

void e_f_sse_nb_all_twinrange(state *s, const double *half_box) {
    double E[7];
    for (int t = 0; t < 7; t++)
        E[t] = s->*longrange_terms[t];
    for (int32_t i = 0; i < s->nres; i++) {
        const res *r = &s->res[i];
        for (int32_t k = 0; k < r->nresnb; k++) {
            double shift[3];
            get_dr_from_drcnb(shift, r->resnb_drcnb[k], half_box);
        }
    }
    for (int t = 0; t < 7; t++)
        s->*longrange_terms[t] = E[t];
}
