#include "forces/e_f_sse_twinrange.h"

#include <omp.h>

#include "forces/nblist.h"
#include "forces/pair_forces_dbl.h"

namespace {

// One residue pair (not a residue with itself) into the force array F and the sums e, by the
// kernels of the plain double-precision driver.
void e_f_pair(const state *s, const res *R, const res *P, uint8_t code, double *F,
              driver_energies *e) {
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

// Calls f(partner index, entry, water list) for every entry of residue r in the short-range
// lists.
template <class F> void for_short_partners(const state *s, const res *r, F &&f) {
    for (int32_t k = 0; k < r->nresnb; k++)
        f(static_cast<int32_t>(r->resnb[k] - s->res), k, false);
    for (int32_t k = 0; k < r->nresnb_tip3p; k++)
        f(static_cast<int32_t>(r->resnb_tip3p[k] - s->res), k, true);
}

} // namespace

void init_longrange(state *s) {
    if (!s->longrange) s->longrange = new longrange_pairs;
    s->longrange->block.assign(static_cast<size_t>(numthreads), driver_energies{});
    s->longrange->f_saved.assign(3 * static_cast<size_t>(s->natoms), 0.0);
    s->longrange->force_weight = 1.0;
    s->longrange->last_refresh = s->step;
    clear_longrange_pairs(s);
    for (double &e : s->E_longrange)
        e = 0.0;
    for (int32_t i = 0; i < s->natoms; i++)
        for (double &f : s->atoms[i].f_long)
            f = 0.0;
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
    for (int b = 0; b < nt; b++) {
        driver_energies e;
        e_f_longrange_block(s, lr, n * b / nt, n * (b + 1) / nt, s->fmp[b], &e);
        lr->block[b] = e;
    }
    sum_force_threads_team(s);
#pragma omp master
    {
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
    // Between the builds of dynamics the packed driver leaves the water forces to the kick that
    // follows: a weight of 0 touches no force.
    const double w = s->longrange->force_weight;
    if (w != 0.0)
        for (int32_t i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                s->atoms[i].f[k] += w * s->atoms[i].f_long[k];
    sum_energy_terms(s);
}

void save_shortrange_pairs(state *s) {
    longrange_pairs *lr = s->longrange;
    lr->short_start.assign(static_cast<size_t>(s->nres) + 1, 0);
    lr->short_partner.clear();
    for (int32_t i = 0; i < s->nres; i++) {
        for_short_partners(s, &s->res[i],
                           [&](int32_t p, int32_t, bool) { lr->short_partner.push_back(p); });
        lr->short_start[i + 1] = static_cast<int32_t>(lr->short_partner.size());
    }
}

void shortrange_pair_change_forces(state *s, std::vector<double> *dF) {
    longrange_pairs *lr = s->longrange;
    const size_t n = 3 * static_cast<size_t>(s->nforce_atoms);
    std::vector<double> removed(n, 0.0);
    dF->assign(n, 0.0);
    // old[p] == i: p was a short-range partner of owner i; now[p] == i: it is one now. Each
    // pair stands under the same owner in both lists (the earlier residue of the array).
    lr->mark_old.assign(static_cast<size_t>(s->nres), -1);
    lr->mark_now.assign(static_cast<size_t>(s->nres), -1);
    driver_energies unused;
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        for (int32_t k = lr->short_start[i]; k < lr->short_start[i + 1]; k++)
            lr->mark_old[lr->short_partner[k]] = i;
        for_short_partners(s, r, [&](int32_t p, int32_t k, bool water) {
            lr->mark_now[p] = i;
            if (lr->mark_old[p] == i || p == i) return;
            e_f_pair(s, r, &s->res[p], water ? r->resnb_tip3p_drcnb[k] : r->resnb_drcnb[k],
                     dF->data(), &unused);
        });
        for (int32_t k = lr->short_start[i]; k < lr->short_start[i + 1]; k++) {
            const int32_t p = lr->short_partner[k];
            if (lr->mark_now[p] == i || p == i) continue;
            // the code of the present positions: the molecules may have been wrapped since
            const res *q = &s->res[p];
            const uint8_t code = s->use_pbc == 1 ? get_drcnb(r->ref->x, q->ref->x, s->half_box) : 0;
            e_f_pair(s, r, q, code, removed.data(), &unused);
        }
    }
    for (size_t k = 0; k < n; k++)
        (*dF)[k] -= removed[k];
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
