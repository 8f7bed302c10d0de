#include "energy/nonbonded_dbl.h"

#include <cmath>
#include <emmintrin.h>

#include "control/vecmath.h"
#include "energy/enblist.h"
#include "energy/kernels_avx2.h"
#include "energy/nonbonded_dbl_lanes.h"
#include "model/reslists.h"
#include "tuning.h"

double tip3p_qO_e = -0.834;
double tip3p_qH_e = 0.417;
double tip3p_sigmaO = 3.15061;
double tip3p_epsO = 0.1521;
// The model's own rounded coefficients, not 4 eps sigma^12 and 4 eps sigma^6.
double tip3p_AOO = 582000.0;
double tip3p_COO = 595.0;
double tip3p_mO = 15.999;
double tip3p_mH = 1.008;
double tip3p_rOH = 0.9572;
double tip3p_alphaHOH_deg = 104.52;
double tip3p_rHH = 1.5139006545273;

double tip3p_qO, tip3p_qH;
double tip3p_qqOO, tip3p_qqOH, tip3p_qqHH;
double tip3p_AO, tip3p_BO;
double tip3p_alphaHOH;

void init_tip3p() {
    const double elec_332 = COULOMB_FACTOR;
    tip3p_qO = tip3p_qO_e * std::sqrt(elec_332);
    tip3p_qH = tip3p_qH_e * std::sqrt(elec_332);
    tip3p_qqOO = tip3p_qO_e * tip3p_qO_e * elec_332;
    tip3p_qqOH = tip3p_qO_e * tip3p_qH_e * elec_332;
    tip3p_qqHH = tip3p_qH_e * tip3p_qH_e * elec_332;
    tip3p_AO = std::sqrt(4.0 * tip3p_epsO * std::pow(tip3p_sigmaO, 12));
    tip3p_BO = std::sqrt(4.0 * tip3p_epsO * std::pow(tip3p_sigmaO, 6));
    tip3p_alphaHOH = tip3p_alphaHOH_deg * pi / 180.0;
}

// ---- switches ---------------------------------------------------------------------------

double feather_quintic(double d2, const cutoff *c) {
    if (d2 <= c->r2_inner) return 1.0;
    double x = (std::sqrt(d2) - c->r_inner) * c->inv_feather;
    double x3 = x * x * x;
    return 1.0 - 10.0 * x3 + 15.0 * x3 * x - 6.0 * x3 * x * x;
}

static double switch_by_form(double d2, const cutoff *c) {
    switch (c->switch_form) {
    case 0:
        return (c->r2_cut - d2) * c->inv_switch_r2;
    case 1:
        return feather_quintic(d2, c);
    default:
        return 0.0;
    }
}

void feather(double d2, const cutoff *c, double *E1, double *E2) {
    if (d2 <= c->r2_inner) return;
    double S = switch_by_form(d2, c);
    *E1 *= S;
    *E2 *= S;
}

void feather_tip3p(double d2, const cutoff *c, double *E) {
    if (d2 <= c->r2_inner) return;
    *E *= switch_by_form(d2, c);
}

// ---- distances --------------------------------------------------------------------------

double get_r2_(const double *p, const double *q) {
    double d[3];
    sub_vector(p, q, d);
    return square(d);
}
double get_r2(const atom *a, const atom *b) {
    return get_r2_(a->x, b->x);
}
double getsqrdistance(const atom *a, const atom *b) {
    return get_r2_(a->x, b->x);
}
double get_r2_old(const atom *a, const atom *b) {
    return get_r2_(a->x_old, b->x_old);
}
double getsqrdistance_old(const atom *a, const atom *b) {
    return get_r2_(a->x_old, b->x_old);
}

double get_r2__(const double *p, const double *q, int32_t *code, double *diff, double *shift) {
    sub_vector(p, q, diff);
    zero_vector(shift);
    *code = 0;
    return square(diff);
}

double get_r2_pbc_(const double *p, const double *q, const double *h, double *shift) {
    double r2 = 0.0;
    for (int k = 0; k < 3; k++) {
        double D = std::fabs(p[k] - q[k]);
        if (D > h[k]) {
            shift[k] = 2.0 * h[k];
            D -= 2.0 * h[k];
        } else {
            shift[k] = 0.0;
        }
        r2 += D * D;
    }
    return r2;
}
double get_r2_pbc(const atom *a, const atom *b, const double *h, double *shift) {
    return get_r2_pbc_(a->x, b->x, h, shift);
}

double get_r2_pbc__(const double *p, const double *q, int32_t *code, double *diff, double *shift,
                    const double *h) {
    static const int32_t code_minus[3] = {1, 4, 16}, code_plus[3] = {2, 8, 32};
    *code = 0;
    for (int k = 0; k < 3; k++) {
        double d = p[k] - q[k];
        shift[k] = 0.0;
        if (d > h[k]) {
            shift[k] = -2.0 * h[k];
            *code |= code_minus[k];
        } else if (d < -h[k]) {
            shift[k] = 2.0 * h[k];
            *code |= code_plus[k];
        }
        diff[k] = d + shift[k];
    }
    return square(diff);
}

double getsqrdistance_center_pbc(const atom *a, const atom *b, const double *shift) {
    double r2 = 0.0;
    for (int k = 0; k < 3; k++) {
        double D = std::fabs(a->x[k] - b->x[k]) - shift[k];
        r2 += D * D;
    }
    return r2;
}

double get_ref_r2min_nopbc(const res *a, const res *b) {
    return get_r2_(a->ref->x, b->ref->x);
}
double get_ref_r2minold_nopbc(const res *a, const res *b) {
    return get_r2_(a->ref->x_old, b->ref->x_old);
}
double get_ref_r2min_pbc(const res *a, const res *b, const double *h, double *shift) {
    return get_r2_pbc_(a->ref->x, b->ref->x, h, shift);
}
double get_ref_r2min_(const res *a, const res *b, int32_t use_pbc, const double *h) {
    if (a == b) return 0.0;
    if (!use_pbc) return get_ref_r2min_nopbc(a, b);
    double shift[3];
    return get_ref_r2min_pbc(a, b, h, shift);
}

// ---- pair helpers -----------------------------------------------------------------------

void e_nb_(const atom *a, const atom *b, double r2, double *Ec, double *Ev) {
    double u = 1.0 / std::sqrt(r2);
    double u3 = u * u * u;
    double u6 = u3 * u3;
    *Ec = a->q * b->q * u;
    *Ev = (a->sqrtA * b->sqrtA * u6 - a->sqrtB * b->sqrtB) * u6;
}

static double shifted_r2(const double *p, const double *q, const double *shift) {
    double d[3];
    sub_vector(p, q, d);
    add_vector_(d, shift);
    return square(d);
}

void e_dbl_nb(const atom *a, const atom *b, const double *shift, double *Ec, double *Ev) {
    e_nb_(a, b, shifted_r2(a->x, b->x, shift), Ec, Ev);
}

double e_dbl_nb_coulombonly(const atom *a, const atom *b, const double *shift) {
    return a->q * b->q / std::sqrt(shifted_r2(a->x, b->x, shift));
}

double tip3p_coul(const double *p, const double *q, const double *shift, double qq) {
    return qq * (1.0 / std::sqrt(shifted_r2(p, q, shift)));
}

double tip3p_OO(const double *p, const double *q, const double *shift) {
    double r2 = shifted_r2(p, q, shift);
    double u = 1.0 / std::sqrt(r2);
    double u3 = u * u * u;
    double u6 = u3 * u3;
    return tip3p_AOO * u6 * u6 - tip3p_COO * u6 + tip3p_qqOO * u;
}

// ---- residue pairs ----------------------------------------------------------------------

void e_dbl_RES_RES_self(const res *r, double *Ec, double *Ev) {
    if (tuned_avx2())
        e_dbl_RES_RES_self_avx2(r, Ec, Ev);
    else
        res_res_self(r, Ec, Ev);
}

void e_dbl_RES_RES_nb123(const res *a, const res *b, const uint8_t *nb123, double *Ec, double *Ev) {
    if (tuned_avx2())
        e_dbl_RES_RES_nb123_avx2(a, b, nb123, Ec, Ev);
    else
        res_res_nb123(a, b, nb123, Ec, Ev);
}

void e_dbl_RES_RES_nb(const res *a, const res *b, const double *shift, double *Ec, double *Ev) {
    if (tuned_avx2())
        e_dbl_RES_RES_nb_avx2(a, b, shift, Ec, Ev);
    else
        res_res_nb(a, b, shift, Ec, Ev);
}

// The half box lengths as the image rule below uses them, x and y in the two lanes of one
// vector and z in the low lane of another.
struct box_images {
    __m128d h_xy, h_z, neg_h_xy, neg_h_z, minus_xy, minus_z, plus_xy, plus_z;
    bool pbc;
};

static inline box_images images_of(int32_t use_pbc, const double *h) {
    box_images b;
    b.pbc = use_pbc != 0;
    b.h_xy = _mm_set_pd(h[1], h[0]);
    b.h_z = _mm_set_sd(h[2]);
    b.neg_h_xy = _mm_set_pd(-h[1], -h[0]);
    b.neg_h_z = _mm_set_sd(-h[2]);
    b.minus_xy = _mm_set_pd(-2.0 * h[1], -2.0 * h[0]);
    b.minus_z = _mm_set_sd(-2.0 * h[2]);
    b.plus_xy = _mm_set_pd(2.0 * h[1], 2.0 * h[0]);
    b.plus_z = _mm_set_sd(2.0 * h[2]);
    return b;
}

// The shift of the rule of get_dr for the displacements in d: -2h where d > h, 2h where
// d < -h, else 0. It is chosen by bit masks: whether a pair crosses the box is random, and a
// branch on it mispredicts often.
static inline __m128d image_shift(__m128d d, __m128d h, __m128d neg_h, __m128d minus,
                                  __m128d plus) {
    return _mm_or_pd(_mm_and_pd(_mm_cmpgt_pd(d, h), minus),
                     _mm_and_pd(_mm_cmplt_pd(d, neg_h), plus));
}

// Displacement p - q and the signed image shift of the reference atoms; returns the squared
// distance after the shift, (dx^2 + dy^2) + dz^2.
static inline double reference_shift(const double *p, const double *q, const box_images &b,
                                     double *shift) {
    __m128d dxy = _mm_sub_pd(_mm_loadu_pd(p), _mm_loadu_pd(q));
    __m128d dz = _mm_sub_sd(_mm_load_sd(p + 2), _mm_load_sd(q + 2));
    if (b.pbc) {
        const __m128d sxy = image_shift(dxy, b.h_xy, b.neg_h_xy, b.minus_xy, b.plus_xy);
        const __m128d sz = image_shift(dz, b.h_z, b.neg_h_z, b.minus_z, b.plus_z);
        _mm_storeu_pd(shift, sxy);
        _mm_store_sd(shift + 2, sz);
        dxy = _mm_add_pd(dxy, sxy);
        dz = _mm_add_sd(dz, sz);
    } else {
        zero_vector(shift);
    }
    const __m128d sq = _mm_mul_pd(dxy, dxy);
    const __m128d z2 = _mm_mul_sd(dz, dz);
    return _mm_cvtsd_f64(_mm_add_sd(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq)), z2));
}

static inline double reference_shift(const double *p, const double *q, int32_t use_pbc,
                                     const double *h, double *shift) {
    if (!use_pbc) {
        double d[3];
        sub_vector(p, q, d);
        zero_vector(shift);
        return square(d);
    }
    return reference_shift(p, q, images_of(use_pbc, h), shift);
}

void e_dbl_TIP3P_RES(const res *a, const res *b, const cutoff *c, const double *h, int32_t use_pbc,
                     double *Ec, double *Ev) {
    const res *w = a->kind == TIP3P ? a : b;
    const res *r = a->kind == TIP3P ? b : a;
    *Ec = *Ev = 0.0;
    const atom *O = w->mol->atoms;
    double shift[3];
    double d2 = reference_shift(O->x, r->ref->x, use_pbc, h, shift);
    if (d2 >= c->r2_cut) return;
    double ec, ev;
    if (tuned_avx2())
        water_res_sums_avx2(O, r, shift, &ec, &ev);
    else
        water_res_sums(O, r, shift, &ec, &ev);
    if (c->use_feather && d2 > c->r2_inner) {
        double S = feather_quintic(d2, c);
        ec *= S;
        ev *= S;
    }
    *Ec = ec;
    *Ev = ev;
}

namespace {

inline double lane0(__m128d v) {
    return _mm_cvtsd_f64(v);
}
inline double lane1(__m128d v) {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

// u = 1 / sqrt(r2) for two pairs.
inline __m128d inv_r2(__m128d r2) {
    return _mm_div_pd(_mm_set1_pd(1.0), _mm_sqrt_pd(r2));
}

// Squared length of (dx, dy, dz) as square() sums it: (dx^2 + dy^2) + dz^2.
inline __m128d norm2(__m128d dx, __m128d dy, __m128d dz) {
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
}

// Squared distances of the sites (lane 0 from p0, lane 1 from p1, given as x, y, z pairs) to
// the site q, each as shifted_r2 forms it: ((p - q) + shift) per axis, then (dx^2 + dy^2) + dz^2.
inline __m128d sites_r2(const __m128d *p, const double *q, const __m128d *shift) {
    const __m128d dx = _mm_add_pd(_mm_sub_pd(p[0], _mm_set1_pd(q[0])), shift[0]);
    const __m128d dy = _mm_add_pd(_mm_sub_pd(p[1], _mm_set1_pd(q[1])), shift[1]);
    const __m128d dz = _mm_add_pd(_mm_sub_pd(p[2], _mm_set1_pd(q[2])), shift[2]);
    return norm2(dx, dy, dz);
}

// Energy of two waters given by their oxygens (the hydrogens follow them), 0 beyond the
// cut-off: the sum of e_dbl_TIP3P_TIP3P.
[[gnu::always_inline]] inline double water_water(const atom *w1, const atom *w2, const cutoff *c,
                                                 const double *h, int32_t use_pbc) {
    double shift[3];
    const double d2 = reference_shift(w1[0].x, w2[0].x, use_pbc, h, shift);
    if (d2 >= c->r2_cut) return 0.0;
    const __m128d s[3] = {_mm_set1_pd(shift[0]), _mm_set1_pd(shift[1]), _mm_set1_pd(shift[2])};
    // O and H1 of the first water in two lanes; each against O', H1', H2'
    const __m128d oh1[3] = {_mm_set_pd(w1[1].x[0], w1[0].x[0]), _mm_set_pd(w1[1].x[1], w1[0].x[1]),
                            _mm_set_pd(w1[1].x[2], w1[0].x[2])};
    const __m128d u0 = inv_r2(sites_r2(oh1, w2[0].x, s)); // O-O', H1-O'
    const __m128d u1 = inv_r2(sites_r2(oh1, w2[1].x, s)); // O-H1', H1-H1'
    const __m128d u2 = inv_r2(sites_r2(oh1, w2[2].x, s)); // O-H2', H1-H2'
    // H2 against O' and H1' in two lanes, then against H2'
    const __m128d h2[3] = {_mm_set1_pd(w1[2].x[0]), _mm_set1_pd(w1[2].x[1]),
                           _mm_set1_pd(w1[2].x[2])};
    const __m128d o1[3] = {_mm_set_pd(w2[1].x[0], w2[0].x[0]), _mm_set_pd(w2[1].x[1], w2[0].x[1]),
                           _mm_set_pd(w2[1].x[2], w2[0].x[2])};
    const __m128d u3 = inv_r2(norm2(_mm_add_pd(_mm_sub_pd(h2[0], o1[0]), s[0]),
                                    _mm_add_pd(_mm_sub_pd(h2[1], o1[1]), s[1]),
                                    _mm_add_pd(_mm_sub_pd(h2[2], o1[2]), s[2])));
    const double dx = (w1[2].x[0] - w2[2].x[0]) + shift[0];
    const double dy = (w1[2].x[1] - w2[2].x[1]) + shift[1];
    const double dz = (w1[2].x[2] - w2[2].x[2]) + shift[2];
    const double u8 = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
    // tip3p_OO, then tip3p_coul (qq u) of the eight charge pairs in the order O-H1', O-H2',
    // H1-O', H1-H1', H1-H2', H2-O', H2-H1', H2-H2'
    const double u = lane0(u0);
    const double uu3 = u * u * u;
    const double u6 = uu3 * uu3;
    double E = tip3p_AOO * u6 * u6 - tip3p_COO * u6 + tip3p_qqOO * u;
    E += tip3p_qqOH * lane0(u1);
    E += tip3p_qqOH * lane0(u2);
    E += tip3p_qqOH * lane1(u0);
    E += tip3p_qqHH * lane1(u1);
    E += tip3p_qqHH * lane1(u2);
    E += tip3p_qqOH * lane0(u3);
    E += tip3p_qqHH * lane1(u3);
    E += tip3p_qqHH * u8;
    if (c->use_feather && d2 > c->r2_inner) E *= feather_quintic(d2, c);
    return E;
}

} // namespace

void e_dbl_TIP3P_TIP3P(const res *a, const res *b, const cutoff *c, const double *h,
                       int32_t use_pbc, double *Ec, double *Ev) {
    // a water's reference atom is its oxygen, followed by its hydrogens
    *Ec = water_water(a->ref, b->ref, c, h, use_pbc);
    *Ev = 0.0;
}

static const uint8_t *covalent_nb123(const res *a, const res *b) {
    for (int32_t k = 0; k < a->ncov; k++)
        if (a->cov[k].res == b) return a->cov[k].nb123;
    return nullptr;
}

void e_dbl_RES_RES(const res *a, const res *b, const cutoff *c, const double *h, int32_t use_pbc,
                   double *Ec, double *Ev) {
    *Ec = *Ev = 0.0;
    if (a == b) {
        e_dbl_RES_RES_self(a, Ec, Ev);
        return;
    }
    if (const uint8_t *m = covalent_nb123(a, b)) {
        e_dbl_RES_RES_nb123(a, b, m, Ec, Ev);
        return;
    }
    double shift[3];
    double d2 = reference_shift(a->ref->x, b->ref->x, use_pbc, h, shift);
    if (d2 >= c->r2_cut) return;
    e_dbl_RES_RES_nb(a, b, shift, Ec, Ev);
    if (c->use_feather && d2 > c->r2_inner) {
        double S = feather_quintic(d2, c);
        *Ec *= S;
        *Ev *= S;
    }
}

void enb_dbl__X_X(enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h) {
    const res *a = e->res1, *b = e->res2;
    double Ec, Ev;
    const bool wa = a->kind == TIP3P, wb = b->kind == TIP3P;
    if (wa && wb)
        e_dbl_TIP3P_TIP3P(a, b, c, h, use_pbc, &Ec, &Ev);
    else if (wa || wb)
        e_dbl_TIP3P_RES(a, b, c, h, use_pbc, &Ec, &Ev);
    else
        e_dbl_RES_RES(a, b, c, h, use_pbc, &Ec, &Ev);
    e->Ecoul = Ec;
    e->Evdw = Ev;
}

namespace {

inline const res *partner(const enb_entry *e, const res *r) {
    return e->res1 == r ? e->res2 : e->res1;
}

inline bool water_water_entry(const enb_entry *e) {
    return e->res1->kind == TIP3P && e->res2->kind == TIP3P;
}

// Water pairs are collected, those within the cut-off kept, and evaluated four at a time; the
// collection takes no branch on the distance, which is random. Callers sum the entries
// afterwards, in entry order.
constexpr int32_t WATER_BATCH = 64;

struct water_batch_of {
    water_pair pairs[WATER_BATCH];
    int32_t n = 0;
};

void evaluate_waters(water_batch_of &b, const cutoff *c) {
    if (tuned_avx2())
        water_batch_avx2(b.pairs, b.n, c);
    else
        water_batch(b.pairs, b.n, c);
    b.n = 0;
}

// Zeroes the energies of a water-water entry and adds it to the batch when its oxygens lie
// within the cut-off; a full batch is evaluated.
inline void add_water_entry(enb_entry *e, const box_images &images, const cutoff *c,
                            water_batch_of &b) {
    water_pair &w = b.pairs[b.n];
    w.e = e;
    w.w1 = e->res1->ref;
    w.w2 = e->res2->ref;
    w.d2 = reference_shift(w.w1->x, w.w2->x, images, w.shift);
    e->Ecoul = 0.0;
    e->Evdw = 0.0;
    b.n += w.d2 < c->r2_cut;
    if (b.n == WATER_BATCH) evaluate_waters(b, c);
}

// Evaluates every entry of the list that `take` accepts: water pairs through the batch, the
// others at once.
template <class Take>
void evaluate_entries(enb_entry *entries, int32_t n, Take &&take, const cutoff *c, int32_t use_pbc,
                      const double *h) {
    const box_images images = images_of(use_pbc, h);
    water_batch_of batch;
    for (int32_t k = 0; k < n; k++) {
        enb_entry *e = &entries[k];
        if (!take(e)) continue;
        if (water_water_entry(e))
            add_water_entry(e, images, c, batch);
        else
            enb_dbl__X_X(e, c, use_pbc, h);
    }
    evaluate_waters(batch, c);
}

} // namespace

void enb_dbl__all(state *s, const cutoff *c, int32_t use_pbc, const double *h) {
    evaluate_entries(
        s->entries, s->nentries, [](const enb_entry *) { return true; }, c, use_pbc, h);
    s->Ecoul = s->Evdw = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        const enb_entry *e = &s->entries[k];
        s->Ecoul += e->Ecoul;
        s->Evdw += e->Evdw;
    }
}

void enb_dbl__volume(state *s, const cutoff *c, int32_t use_pbc, const double *h, double *dEcoul,
                     double *dEvdw) {
    auto between = [](const enb_entry *e) { return e->res1->mol != e->res2->mol; };
    evaluate_entries(s->entries, s->nentries, between, c, use_pbc, h);
    double dc = 0.0, dv = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        const enb_entry *e = &s->entries[k];
        if (!between(e)) continue;
        dc += e->Ecoul - e->Ecoul_old;
        dv += e->Evdw - e->Evdw_old;
    }
    *dEcoul = dc;
    *dEvdw = dv;
}

void enb_dbl__SOLUTESEGMENT(res *first, res *last, int32_t with_inner, const cutoff *c,
                            int32_t use_pbc, const double *h, double *dEcoul, double *dEvdw) {
    double dc = 0.0, dv = 0.0;
    const box_images images = images_of(use_pbc, h);
    // a single residue with its inner pairs takes every entry
    const bool all = first == last && with_inner;
    water_batch_of batch;
    for (res *r = first; r <= last; r++) {
        enb_entry *const *list = r->enb;
        const int32_t n = r->nenb;
        auto take = [&](const res *p) {
            return all || p < first || (with_inner ? p >= r : p > last);
        };
        // every other entry is evaluated at once; the differences are summed afterwards, in
        // entry order
        for (int32_t k = 0; k < n; k++) {
            enb_entry *e = list[k];
            const res *p = partner(e, r);
            if (!take(p)) continue;
            if (r->kind != TIP3P || p->kind != TIP3P)
                enb_dbl__X_X(e, c, use_pbc, h);
            else
                add_water_entry(e, images, c, batch);
        }
        evaluate_waters(batch, c);
        for (int32_t k = 0; k < n; k++) {
            const enb_entry *e = list[k];
            if (!take(partner(e, r))) continue;
            dc += e->Ecoul - e->Ecoul_old;
            dv += e->Evdw - e->Evdw_old;
        }
    }
    *dEcoul = dc;
    *dEvdw = dv;
}
