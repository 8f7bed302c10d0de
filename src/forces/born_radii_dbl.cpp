/*
 * Adds Still's descreening terms of inverse Born radii into an array indexed by force_index, one
 * neighbour-list entry at a time. e_f_dbl_rborn_inv picks one of three cases: a residue's own
 * coded pairs, a linked pair's code table, or the far case. In the far case a single
 * reference-atom distance test decides for all atom pairs. Each term reaches both atoms, scaled by
 * the other atom's volume.
 */
#include "forces/born_radii_dbl.h"

#include <cmath>

#include "energy/gb.h"
#include "forces/pair_forces_dbl.h"

namespace {

inline double shifted_r2(const double *p, const double *q, const double *shift) {
    const double d0 = p[0] - q[0] + shift[0], d1 = p[1] - q[1] + shift[1],
                 d2 = p[2] - q[2] + shift[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

inline double plain_r2(const atom *a, const atom *b) {
    static const double zero[3] = {0.0, 0.0, 0.0};
    return shifted_r2(a->x, b->x, zero);
}

inline void add_pair(const atom *a, const atom *b, double t, double *rbinv) {
    rbinv[a->force_index] += t * b->vol;
    rbinv[b->force_index] += t * a->vol;
}

// A coded pair: close-contact term, a plain 1-2/1-3 term, or nothing.
inline void coded_pair(const atom *a, const atom *b, uint8_t code, int32_t flex, double *rbinv) {
    bool plain;
    const double w = descreening_weight(code, flex, &plain);
    // For codes 4 and above, the weight only decides whether the pair counts. rborn_inv_14 then
    // applies born_p4 · born_d_inv together with the close-contact factor.
    if (w == 0.0) return;
    const double r2 = plain_r2(a, b);
    if (plain)
        add_pair(a, b, w / (r2 * r2), rbinv);
    else
        rborn_inv_14(a, b, r2, rbinv);
}

} // namespace

double get_ccf(double r2, double threshold, double s2) {
    if (r2 > threshold) return 1.0;
    // Below the threshold the factor is ((1 - cos theta) / 2)^2; for example r2 = 0 gives 0.
    const double a = 0.5 * (1.0 - std::cos(pi * born_p5 * r2 / s2));
    return a * a;
}

void get_dccf_drij(double r2, double threshold, double s2, double *ccf, double *d) {
    if (r2 > threshold) {
        *ccf = 1.0;
        *d = 0.0;
        return;
    }
    const double theta = pi * born_p5 * r2 / s2;
    const double a = 0.5 * (1.0 - std::cos(theta));
    *ccf = a * a;
    *d = 2.0 * a * std::sin(theta) * theta;
}

double descreening_weight(uint8_t code, int32_t flex, bool *plain) {
    *plain = false;
    if (code >= 4) return born_p4_invd;
    if (flex != 1) return 0.0;
    *plain = true;
    // Example: code 2 gives born_d_inv · born_p2 with flex 1 but 0 with any other flex; codes 0
    // and 1 always give 0.
    if (code == 2) return born_d_inv * born_p2;
    if (code == 3) return born_d_inv * born_p3;
    return 0.0;
}

void rborn_inv_14(const atom *a, const atom *b, double r2, double *rbinv) {
    const double s = a->rho + b->rho;
    const double s2 = s * s;
    const double ccf = get_ccf(r2, born_p5inv * s2, s2);
    add_pair(a, b, ccf / (r2 * r2) * born_p4 * born_d_inv, rbinv);
}

void e_f_dbl_rborn_inv_self(const res *r, int32_t flex, double *rbinv) {
    const uint8_t *code = r->nb123;
    if (!code) return;
    const int32_t n = r->numatoms;
    // Codes run over the upper triangle row by row, so n atoms use n(n - 1)/2 bytes.
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i + 1; j < n; j++)
            coded_pair(r->atoms[i], r->atoms[j], *code++, flex, rbinv);
}

void e_f_dbl_rborn_inv_nb123(const res *a, const res *b, const uint8_t *codes, int32_t flex,
                             double *rbinv) {
    const int32_t nb = b->numatoms;
    for (int32_t i = 0; i < a->numatoms; i++)
        for (int32_t j = 0; j < nb; j++)
            coded_pair(a->atoms[i], b->atoms[j], codes[i * nb + j], flex, rbinv);
}

void e_f_dbl_rborn_inv_far(const res *a, const res *b, const double *shift, double *rbinv) {
    for (int32_t i = 0; i < a->numatoms; i++) {
        const atom *ai = a->atoms[i];
        for (int32_t j = 0; j < b->numatoms; j++) {
            const atom *bj = b->atoms[j];
            rborn_inv_14(ai, bj, shifted_r2(ai->x, bj->x, shift), rbinv);
        }
    }
}

void e_f_dbl_rborn_inv(const res *a, const res *b, const uint8_t *code, const cutoff *c,
                       const double *half_box, int32_t flex, double *rbinv) {
    if (a == b) {
        e_f_dbl_rborn_inv_self(a, flex, rbinv);
        return;
    }
    if (const uint8_t *m = get_nb123_dbl_SOLUTE_SOLUTE(a, b)) {
        e_f_dbl_rborn_inv_nb123(a, b, m, flex, rbinv);
        return;
    }
    double shift[3];
    get_dr_from_drcnb(shift, *code, half_box);
    // The negated less-than test also skips the entry when the distance is NaN.
    if (!(shifted_r2(a->ref->x, b->ref->x, shift) < c->r2_cut)) return;
    e_f_dbl_rborn_inv_far(a, b, shift, rbinv);
}
