/*
 * Computes the reciprocal-space Ewald energy of the atoms' point charges. init_ewald picks alpha
 * and allocates the prefactor and structure-factor tables. calc_all_E_ksum rebuilds the prefactors
 * for the current box, clears S and adds every charge. calc_dE_ksum_segment updates S in place: it
 * subtracts each moved atom's old term and adds its new one. Only vectors with kx >= 0 are stored.
 */
#include "energy/ewald.h"

#include <cmath>

#include "control/log.h"
#include "control/memory.h"

using cplx = std::complex<double>;

// A vector is used when 0 < |k|^2 < ewald_k2max in integer units. With ewald_k2max = 5, (1,2,0)
// has |k|^2 = 5 and is left out.
static inline bool slot_used(int32_t kx, int32_t ky, int32_t kz, const ewald *e) {
    int32_t k2 = kx * kx + ky * ky + kz * kz;
    return k2 > 0 && k2 < e->ewald_k2max;
}

// erfc(alpha rc)/rc falls as alpha grows, so alpha doubles from 5e-6 until it passes tol.
// Bisection on [0, alpha] then runs n + 60 steps, n extra because the bracket starts at 0. The
// result is the last midpoint.
double get_ewald_alpha(double rc, double tol) {
    double alpha = 5e-6;
    int n = 0;
    while (std::erfc(alpha * rc) / rc >= tol) {
        alpha *= 2.0;
        n++;
    }
    double lo = 0.0, hi = alpha, mid = 0.0;
    for (int i = 0; i < n + 60; i++) {
        mid = 0.5 * (lo + hi);
        if (std::erfc(mid * rc) / rc >= tol)
            lo = mid;
        else
            hi = mid;
    }
    return mid;
}

void init_ewald(state *s) {
    ewald *e = s->ewald;
    const double rc = s->cutoff;
    e->ewald_alpha = get_ewald_alpha(rc, e->ewald_tol);
    const int32_t kmax = e->ewald_kmax;
    // kx runs 0..kmax and ky, kz run -kmax..kmax, so kmax = 2 gives 3 * 5 * 5 = 75 slots, used or
    // not.
    e->ewald_nslots = (kmax + 1) * (2 * kmax + 1) * (2 * kmax + 1);
    e->ewald_pref =
        zalloc<double>(static_cast<size_t>(e->ewald_nslots), "out of mem in init_ewald\n");
    e->ewald_S = static_cast<cplx *>(calloc(static_cast<size_t>(e->ewald_nslots), sizeof(cplx)));
    if (!e->ewald_S) fatal("out of mem in init_ewald\n");
    log_printf("Ewald method\n");
    log_printf("  cutoff                 [Angstroms] = %.1f\n", rc);
    log_printf("  alpha                [1/Angstroms] = %g\n", e->ewald_alpha);
    log_printf("  rsum prec at cutoff     [kcal/mol] = %g\n", std::erfc(e->ewald_alpha * rc));
}

// Visits every used slot in slot order with its index and integer components.
template <class F> static void for_used_slots(const ewald *e, F &&f) {
    const int32_t kmax = e->ewald_kmax, w = 2 * kmax + 1;
    // Slot (kx, ky, kz) sits at (kx*w + ky + kmax)*w + kz + kmax; with kmax = 2, (1,-2,0) is slot
    // 27. calc_kvec and calc_E_ksum rely on this fixed visit order.
    for (int32_t kx = 0; kx <= kmax; kx++)
        for (int32_t ky = -kmax; ky <= kmax; ky++)
            for (int32_t kz = -kmax; kz <= kmax; kz++)
                if (slot_used(kx, ky, kz, e)) f((kx * w + ky + kmax) * w + kz + kmax, kx, ky, kz);
}

void calc_kvec(ewald *e, double V, const double *h) {
    const double a2 = e->ewald_alpha * e->ewald_alpha;
    int32_t n = 0;
    for_used_slots(e, [&](int32_t, int32_t kx, int32_t ky, int32_t kz) {
        double k[3] = {2.0 * pi * kx / (2.0 * h[0]), 2.0 * pi * ky / (2.0 * h[1]),
                       2.0 * pi * kz / (2.0 * h[2])};
        double k2 = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
        // Prefactors are packed by visit count n, not by slot index, and calc_E_ksum reads them
        // back in the same order.
        e->ewald_pref[n++] = (2.0 * pi / V) * std::exp(-k2 / (4.0 * a2)) / k2;
    });
}

void add_term_to_strfac(const double *x, const double *h, ewald *e, double q) {
    const int32_t kmax = e->ewald_kmax;
    if (!e->ewald_ex || !e->ewald_ey || !e->ewald_ez)
        fatal("add_term_to_strfac: Ewald work tables not allocated\n");
    // ey and ez are shifted by kmax so that indices -kmax..kmax are valid; ex needs only 0..kmax.
    cplx *ex = e->ewald_ex, *ey = e->ewald_ey + kmax, *ez = e->ewald_ez + kmax;
    ex[0] = ey[0] = ez[0] = 1.0;
    if (kmax >= 1) {
        double tx = 2.0 * pi * x[0] / (2.0 * h[0]);
        double ty = 2.0 * pi * x[1] / (2.0 * h[1]);
        double tz = 2.0 * pi * x[2] / (2.0 * h[2]);
        ex[1] = cplx(std::cos(tx), std::sin(tx));
        ey[1] = cplx(std::cos(ty), std::sin(ty));
        ez[1] = cplx(std::cos(tz), std::sin(tz));
        // The inverse of a unit complex number is its conjugate, so negative powers need no
        // further trig calls.
        ey[-1] = std::conj(ey[1]);
        ez[-1] = std::conj(ez[1]);
    }
    for (int32_t k = 2; k <= kmax; k++) {
        ex[k] = ex[k - 1] * ex[1];
        ey[k] = ey[k - 1] * ey[1];
        ey[-k] = std::conj(ey[k]);
        ez[k] = ez[k - 1] * ez[1];
        ez[-k] = std::conj(ez[k]);
    }
    for_used_slots(e, [&](int32_t slot, int32_t kx, int32_t ky, int32_t kz) {
        // S(k) accumulates q exp(i k.x); a call with -q at a former position removes that term.
        e->ewald_S[slot] += q * ex[kx] * ey[ky] * ez[kz];
    });
}

double calc_E_ksum(const ewald *e) {
    double E = 0.0;
    int32_t n = 0;
    for_used_slots(e, [&](int32_t slot, int32_t kx, int32_t, int32_t) {
        // For kx = 0 both k and -k are stored, so the weight is 1. For kx > 0 the mirror -k has
        // the same |S|^2 and is not stored, so the weight is 2.
        double w = kx == 0 ? 1.0 : 2.0;
        E += w * e->ewald_pref[n++] * std::norm(e->ewald_S[slot]);
    });
    return E;
}

void calc_all_E_ksum(ewald *e, state *s) {
    calc_kvec(e, s->V, s->half_box);
    for (int32_t i = 0; i < e->ewald_nslots; i++)
        e->ewald_S[i] = 0.0;
    for (int32_t m = 0; m < s->nmol; m++) {
        const mol *M = &s->mol[m];
        for (int32_t i = 0; i < M->numatoms; i++)
            add_term_to_strfac(M->atoms[i].x, s->half_box, e, M->atoms[i].q);
    }
    s->E_ksum = calc_E_ksum(e);
}

void calc_dE_ksum_segment(res *first, res *last, state *s, double *d) {
    ewald *e = s->ewald;
    // Residues first..last are consecutive in one array. Afterwards S and E_ksum describe the
    // trial positions.
    for (res *r = first; r <= last; r++) {
        for (int32_t i = 0; i < r->natoms; i++) {
            const atom *a = r->atoms[i];
            add_term_to_strfac(a->x_old, s->half_box, e, -a->q);
            add_term_to_strfac(a->x, s->half_box, e, a->q);
        }
    }
    s->E_ksum = calc_E_ksum(e);
    *d = s->E_ksum - s->E_ksum_old;
}

double get_ewald_energy_correction_rigid_mols(state *s) {
    const double alpha = s->ewald->ewald_alpha;
    const double sqrt_pi = 1.7724538509;
    double corr = 0.0;
    for (int32_t m = 0; m < s->nmol; m++) {
        const mol *M = &s->mol[m];
        if (M->rigid != 1) continue;
        for (int32_t i = 0; i < M->numatoms; i++) {
            const atom *ai = &M->atoms[i];
            // Adds the self term q^2 alpha/sqrt(pi) here and erf(alpha r)/r for each
            // intramolecular pair below, only for molecules with rigid == 1.
            corr += ai->q * ai->q * alpha / sqrt_pi;
            for (int32_t j = i + 1; j < M->numatoms; j++) {
                const atom *aj = &M->atoms[j];
                double r = std::sqrt((ai->x[0] - aj->x[0]) * (ai->x[0] - aj->x[0]) +
                                     (ai->x[1] - aj->x[1]) * (ai->x[1] - aj->x[1]) +
                                     (ai->x[2] - aj->x[2]) * (ai->x[2] - aj->x[2]));
                corr += ai->q * aj->q * (1.0 - std::erfc(alpha * r)) / r;
            }
        }
    }
    return corr;
}
