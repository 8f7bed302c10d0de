/*
 * Applies an implicit membrane slab to the packed generalized Born path by rewriting each atom's
 * descreening volume and inverse-radius baseline from its depth |z|. The move path first swaps
 * each moved atom's accepted baseline for the trial one inside the running rbinvf sum and writes
 * the new volumes into the packed slots. It then runs the ordinary packed move evaluation and adds
 * the change of the depth-dependent surface term. The full recompute instead seeds rbinvf with the
 * baseline alone before the descreening sums are rebuilt. Derivative and double-precision forms of
 * the same depth functions serve the force path.
 */
#include "energy/membrane.h"

#include <cmath>

#include "control/log.h"
#include "energy/gb_sse.h"
#include "energy/packed.h"

namespace {

constexpr double FOUR_PI = 12.566370614359172;
constexpr double LN2 = 0.69314718055994530942;

// Charged and polar groups whose baseline follows its own centre value and steepness.
bool second_type_set(int32_t type) {
    switch (type) {
    case 271:
    case 272:
    case 287:
    case 290:
    case 300:
    case 301:
    case 303:
        return true;
    default:
        return false;
    }
}

// The atom's volume into its packed sse1 group (all lanes) and its sse2 lane.
void put_sse_vol(res *r, int32_t k, float v) {
    // A residue without atoms or without packed arrays has no slot to write, so the packed update
    // is skipped.
    if (r->numatoms == 0 || !r->sse1) return;
    // Each atom k owns a group of SSE_NVALUES values in sse1, each value four lanes wide. The
    // volume is broadcast to all four lanes of its value.
    float *g = static_cast<float *>(r->sse1) + 4 * SSE_NVALUES * k + 4 * SSE_VOL;
    g[0] = g[1] = g[2] = g[3] = v;
    static_cast<float *>(r->sse2)[get_sse2_pos(k) + 4 * SSE_VOL] = v;
}

void atom_depth_terms(atom *a, const state *s) {
    calc_atom_gm_fz_vol(a, s->born_mode, s->vz_mode, s->gcenter, s->gcenter2, s->L, s->gamma_born,
                        s->gamma_born2, s->gamma_vz);
}

} // namespace

void copy_res_vol_to_SSE(res *r) {
    for (int32_t k = 0; k < r->numatoms; k++) {
        atom *a = r->atoms[k];
        a->volf = static_cast<float>(a->vol);
        put_sse_vol(r, k, a->volf);
    }
}

void init_gb_membrane(state *s) {
    // The negated comparison also rejects a NaN L. The depth functions divide by L or use it as
    // the face position, so a zero or negative value is refused here.
    if (!(s->L > 0.0) || !std::isfinite(s->L))
        fatal("error: the membrane half thickness \"L\" must be a positive number, not %g\n", s->L);
    if (s->born_mode != 1 && s->born_mode != 2)
        fatal("error: \"born_mode\" must be 1 or 2, not %d\n", s->born_mode);
    if (s->vz_mode < 1 || s->vz_mode > 3)
        fatal("error: \"v(z)_mode\" must be 1, 2 or 3, not %d\n", s->vz_mode);
    if (s->sasa_mode < 0 || s->sasa_mode > 3)
        fatal("error: \"sasa_mode\" must be 0, 1, 2 or 3, not %d\n", s->sasa_mode);
    // Both centre values start at ln 2 / L. For L = 15 A this gives 0.0462 inverse A.
    s->gcenter = s->gcenter2 = LN2 / s->L;
    log_printf("Using implicit membrane:\n");
    log_printf("L [A]             %10.1f\n", s->L);
    log_printf("gcenter  [inv A]  %10.4f    [kcal/mol]  %10.4f\n", s->gcenter, -166.0 * s->gcenter);
    log_printf("gcenter2 [inv A]  %10.4f    [kcal/mol]  %10.4f\n", s->gcenter2,
               -166.0 * s->gcenter2);
    log_printf("sigma membrane    %10.4f\n", s->sigma_membrane);
    log_printf("gamma_born        %10.1f\n", s->gamma_born);
    log_printf("gamma_born2       %10.1f\n", s->gamma_born2);
    log_printf("gamma_sasa        %10.1f\n", s->gamma_sasa);
    log_printf("gamma_vol         %10.1f\n", s->gamma_vz);
    log_printf("mode_born         %d\n", s->born_mode);
    log_printf("mode_sasa         %d\n", s->sasa_mode);
    log_printf("mode_vol          %d\n", s->vz_mode);
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        // vol0 keeps the volume before any depth scaling, because calc_atom_gm_fz_vol overwrites
        // vol with fz * vol0 on every call.
        a->vol0 = a->vol;
        a->rbinv0 = 1.0 / (a->rho - 0.017);
    }
}

void calc_atom_gm_fz_vol(atom *a, int32_t born_mode, int32_t vz_mode, double gcenter,
                         double gcenter2, double L, double gamma_born, double gamma_born2,
                         double gamma_vz) {
    const double d = std::fabs(a->x[2]);
    const double rho = a->rho;
    switch (vz_mode) {
    case 1:
        // Linear ramp across the face over a width of 2 rho: fz is 0 deep inside and 1 outside.
        // For example, L = 15, rho = 2, d = 14 gives (2 + 14 - 15) / 4 = 0.25.
        if (L - rho >= d)
            a->fz = 0.0;
        else if (d >= L + rho)
            a->fz = 1.0;
        else
            a->fz = (rho + d - L) / (2.0 * rho);
        break;
    case 2:
        a->fz = 1.0 - std::exp(gamma_vz * d * d / (L * L));
        break;
    case 3:
        a->fz = 1.0 / (1.0 + std::exp(gamma_vz * (d - L)));
        break;
    default:
        break;
    }
    // A mode without a depth function leaves fz unchanged, so vol is still recomputed from the
    // stored fz.
    a->vol = a->fz * a->vol0;
    if (a->vol < 0.0)
        fatal(" Error: negative volume: %10.5f (ATOM: %4d %4s %4d %4s)\n", a->vol, a->number,
              a->name, a->res ? a->res->number : 0, a->res ? a->res->name : "");
    const bool second = second_type_set(a->type);
    const double g = second ? gcenter2 : gcenter;
    const double gamma = second ? gamma_born2 : gamma_born;
    const double b = a->rbinv0;
    switch (born_mode) {
    case 1:
        // Sigmoid from b outside to g inside, with its midpoint (b + g) / 2 at d = L - rho.
        a->gm = b + (g - b) / (1.0 + std::exp(gamma * (d - L + rho)));
        break;
    case 2:
        // Gives exactly g at the centre d = 0.
        a->gm = b + (g - b) * std::exp(gamma * d * d / (L * L));
        break;
    default:
        break;
    }
}

void calc_res_gm_fz_vol_SSE(res *r, int32_t born_mode, int32_t vz_mode, double gcenter,
                            double gcenter2, double L, double gamma_born, double gamma_born2,
                            double gamma_vz) {
    for (int32_t k = 0; k < r->numatoms; k++) {
        atom *a = r->atoms[k];
        calc_atom_gm_fz_vol(a, born_mode, vz_mode, gcenter, gcenter2, L, gamma_born, gamma_born2,
                            gamma_vz);
        // the trial baseline replaces the accepted one inside the running sum
        a->rbinvf = static_cast<float>(a->gm + static_cast<double>(a->rbinvf) - a->gm_old);
    }
    copy_res_vol_to_SSE(r);
}

float calc_atom_Ez_membrane2(double z, const state *s) {
    const double d = std::fabs(z);
    const double L = s->L;
    switch (s->sasa_mode) {
    case 2:
        return static_cast<float>(s->sigma_membrane * std::exp(s->gamma_sasa * d * d / (L * L)));
    case 3: {
        // e / (1 + e) is written as 1 - 1 / (1 + e). The exponential is rounded to float before
        // this step.
        const double e = static_cast<float>(std::exp(s->gamma_sasa * (d - L)));
        return static_cast<float>(s->sigma_membrane * (1.0 - 1.0 / (1.0 + e)));
    }
    default:
        return 0.0f;
    }
}

void calc_delta_esasa_SSE_membrane2(res *first, res *last, double *dESASA, state *s) {
    for (res *p = first; p <= last; p++)
        for (int32_t k = 0; k < p->numatoms; k++) {
            const atom *a = p->atoms[k];
            *dESASA += static_cast<double>(calc_atom_Ez_membrane2(a->x[2], s)) -
                       static_cast<double>(calc_atom_Ez_membrane2(a->x_old[2], s));
        }
}

void calc_all_esasa_SSE_membrane2(state *s) {
    calc_all_esasa_SSE(s);
    for (int32_t i = 0; i < s->natoms; i++)
        s->ESASA += static_cast<double>(calc_atom_Ez_membrane2(s->atoms[i].x[2], s));
}

void calc_segment_enb_gbsa_membrane_SSE(res *first, res *last, state *s, double *dEcoul,
                                        double *dEvdw, double *dEGB, double *dESASA) {
    // Baselines and packed volumes have to be current before the packed evaluation, because it
    // reads rbinvf and the volume slot when it forms the descreening sums.
    for (res *p = first; p <= last; p++)
        calc_res_gm_fz_vol_SSE(p, s->born_mode, s->vz_mode, s->gcenter, s->gcenter2, s->L,
                               s->gamma_born, s->gamma_born2, s->gamma_vz);
    calc_segment_enb_gbsa_SSE(first, last, s, dEcoul, dEvdw, dEGB, dESASA);
    // The insertion change is added after the packed surface change, to the same dESASA.
    calc_delta_esasa_SSE_membrane2(first, last, dESASA, s);
}

void calc_all_enb_gbsa_membrane_SSE(state *s) {
    s->Ecoul = s->Evdw = s->EGB = 0.0;
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        atom_depth_terms(a, s);
        // calc_all_enb_rbinv_SSE starts from the bases already in rbinvf, so each atom begins at
        // its depth baseline alone, without rbinv_const.
        a->rbinvf = static_cast<float>(a->gm);
    }
    for (int32_t i = 0; i < s->nres; i++)
        copy_res_vol_to_SSE(&s->res[i]);
    calc_all_enb_rbinv_SSE(s);
    calc_all_egb_SSE(s);
    calc_all_esasa_SSE_membrane2(s);
}

void calc_atom_gm_fz_dz(const atom *a, const state *s, double *dgm_dz, double *dfz_dz) {
    const double z = a->x[2];
    const double d = std::fabs(z);
    // Each derivative is taken with respect to d and then multiplied by sign(z). At z = 0 the sign
    // is 0, so both results are 0.
    const double sign = z > 0.0 ? 1.0 : (z < 0.0 ? -1.0 : 0.0);
    const double L = s->L, rho = a->rho;
    double dfz = 0.0, dgm = 0.0;
    switch (s->vz_mode) {
    case 1:
        // The ramp has slope 1 / (2 rho) only strictly inside it. It is 0 at its ends and outside.
        if (d > L - rho && d < L + rho) dfz = 1.0 / (2.0 * rho);
        break;
    case 2:
        dfz = -std::exp(s->gamma_vz * d * d / (L * L)) * 2.0 * s->gamma_vz * d / (L * L);
        break;
    case 3: {
        const double e = std::exp(s->gamma_vz * (d - L));
        dfz = -s->gamma_vz * e / ((1.0 + e) * (1.0 + e));
        break;
    }
    default:
        break;
    }
    const bool second = second_type_set(a->type);
    const double g = second ? s->gcenter2 : s->gcenter;
    const double gamma = second ? s->gamma_born2 : s->gamma_born;
    const double b = a->rbinv0;
    switch (s->born_mode) {
    case 1: {
        const double e = std::exp(gamma * (d - L + rho));
        // This is the derivative with respect to d of (g - b) / (1 + e), where e = exp(gamma (d -
        // L + rho)).
        dgm = -(g - b) * gamma * e / ((1.0 + e) * (1.0 + e));
        break;
    }
    case 2:
        dgm = (g - b) * std::exp(gamma * d * d / (L * L)) * 2.0 * gamma * d / (L * L);
        break;
    default:
        break;
    }
    *dgm_dz = sign * dgm;
    *dfz_dz = sign * dfz;
}

double calc_atom_Ez_membrane_dbl(double z, const state *s, double *dEz_dz) {
    const double d = std::fabs(z);
    const double sign = z > 0.0 ? 1.0 : (z < 0.0 ? -1.0 : 0.0);
    const double L = s->L;
    *dEz_dz = 0.0;
    switch (s->sasa_mode) {
    case 2: {
        const double E = s->sigma_membrane * std::exp(s->gamma_sasa * d * d / (L * L));
        *dEz_dz = sign * E * 2.0 * s->gamma_sasa * d / (L * L);
        return E;
    }
    case 3: {
        const double e = std::exp(s->gamma_sasa * (d - L));
        *dEz_dz = sign * s->sigma_membrane * s->gamma_sasa * e / ((1.0 + e) * (1.0 + e));
        // This equals the single-precision mode-3 term, but the arithmetic here is done entirely
        // in double precision.
        return s->sigma_membrane * e / (1.0 + e);
    }
    default:
        return 0.0;
    }
}

namespace {

// One atom's surface energy in single precision.
float atom_esasa_f(const atom *a, const state *s) {
    const float d = std::fabs(static_cast<float>(a->x[2]));
    // The atom's stored sasa is scaled by the tension at its depth and its current fz.
    return static_cast<float>(a->sasa) *
           membrane_surface_tension_t(d, static_cast<float>(a->fz), s);
}

} // namespace

void init_gb_membrane_Esasa_SSE(state *s) {
    const float r_probe = static_cast<float>(s->r_probe);
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        // Only atoms with a nonzero GB charge receive a new sasa. The others keep their previous
        // value.
        if (a->qbf != 0.0f) a->sasa = membrane_sasa_t(a->rhof, a->rbinvf, r_probe);
    }
}

void calc_all_esasa_SSE_membrane(state *s) {
    float sum = 0.0f;
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        // Atoms with GB charge 0 are skipped, so their esasa is neither updated nor counted.
        if (a->qbf == 0.0f) continue;
        const float e = atom_esasa_f(a, s);
        a->esasa = e;
        sum += e;
    }
    s->ESASA = sum;
}

void calc_res_esasa_SSE_membrane(res *r, double *dESASA, const state *s) {
    float d = 0.0f;
    for (int32_t k = 0; k < r->numatoms; k++) {
        atom *a = r->atoms[k];
        if (a->qbf == 0.0f) continue;
        const float e = atom_esasa_f(a, s);
        a->esasa = e;
        // The per-atom differences are accumulated in float and converted to double only when
        // added to *dESASA.
        d += e - static_cast<float>(a->esasa_old);
    }
    *dESASA += d;
}
