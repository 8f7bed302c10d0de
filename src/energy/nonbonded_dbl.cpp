#include "energy/nonbonded_dbl.h"

#include <cmath>
#include <emmintrin.h>

#include "control/vecmath.h"
#include "energy/enblist.h"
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

namespace {

// The residue-pair kernels below take two atom pairs at a time in packed double operations. Each
// lane performs exactly the operations of the scalar formulas above (e_nb_, tip3p_coul,
// tip3p_OO, e_dbl_nb_coulombonly; square roots and divisions are correctly rounded in either
// form), and the pair energies are then added one at a time in the order of the atom-pair
// loops, so every sum is the one the scalar loops give, to the last bit. The packed form only
// halves the square roots and divisions, which bound the cost of a pair.

// Residues with more atoms than this take the scalar loops.
constexpr int32_t GATHER_MAX = 64;

// The values of one residue's atoms, one array per value, with one more slot than atoms: a
// copy of the last atom, so that a pair of lanes starting at the last atom reads no garbage
// (its second lane is computed and dropped).
struct atom_values {
    alignas(16) double x[GATHER_MAX + 1], y[GATHER_MAX + 1], z[GATHER_MAX + 1];
    alignas(16) double q[GATHER_MAX + 1], A[GATHER_MAX + 1], B[GATHER_MAX + 1];
};

inline void put_atom(atom_values &v, int32_t j, const atom *a) {
    v.x[j] = a->x[0];
    v.y[j] = a->x[1];
    v.z[j] = a->x[2];
    v.q[j] = a->q;
    v.A[j] = a->sqrtA;
    v.B[j] = a->sqrtB;
}

// False when the residue is too large for the arrays.
inline bool gather_atoms(const res *r, atom_values &v) {
    const int32_t n = r->numatoms;
    if (n <= 0 || n > GATHER_MAX) return false;
    for (int32_t j = 0; j < n; j++)
        put_atom(v, j, r->atoms[j]);
    put_atom(v, n, r->atoms[n - 1]);
    return true;
}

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

// One atom (the first of each pair) with two atoms j, j + 1 of an array.
struct row_atom {
    __m128d x, y, z, q, A, B;
};

inline row_atom broadcast(const atom *a) {
    return {_mm_set1_pd(a->x[0]), _mm_set1_pd(a->x[1]),  _mm_set1_pd(a->x[2]),
            _mm_set1_pd(a->q),    _mm_set1_pd(a->sqrtA), _mm_set1_pd(a->sqrtB)};
}

// Squared distances x(a) - x(j) (+ shift) of the row atom to atoms j and j + 1.
template <bool SHIFT>
inline __m128d row_r2(const row_atom &a, const atom_values &v, int32_t j, const __m128d *shift) {
    __m128d dx = _mm_sub_pd(a.x, _mm_loadu_pd(v.x + j));
    __m128d dy = _mm_sub_pd(a.y, _mm_loadu_pd(v.y + j));
    __m128d dz = _mm_sub_pd(a.z, _mm_loadu_pd(v.z + j));
    if constexpr (SHIFT) {
        dx = _mm_add_pd(dx, shift[0]);
        dy = _mm_add_pd(dy, shift[1]);
        dz = _mm_add_pd(dz, shift[2]);
    }
    return norm2(dx, dy, dz);
}

// Coulomb (q_a q_j) u and Lennard-Jones (A_a A_j u^6 - B_a B_j) u^6 of the row atom with atoms j
// and j + 1, as e_nb_ forms them.
template <bool SHIFT>
inline void row_pairs(const row_atom &a, const atom_values &v, int32_t j, const __m128d *shift,
                      __m128d &ec, __m128d &ev) {
    const __m128d u = inv_r2(row_r2<SHIFT>(a, v, j, shift));
    const __m128d u3 = _mm_mul_pd(_mm_mul_pd(u, u), u);
    const __m128d u6 = _mm_mul_pd(u3, u3);
    ec = _mm_mul_pd(_mm_mul_pd(a.q, _mm_loadu_pd(v.q + j)), u);
    const __m128d AA = _mm_mul_pd(a.A, _mm_loadu_pd(v.A + j));
    const __m128d BB = _mm_mul_pd(a.B, _mm_loadu_pd(v.B + j));
    ev = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(AA, u6), BB), u6);
}

// Adds one pair's energies by its exclusion code, as add_by_code does.
inline void add_coded(uint8_t code, double ec, double ev, double &Ec, double &Ev) {
    if (code < 4) return;
    if (code == 4) {
        ec *= SCL_14_COULOMB;
        ev *= SCL_14_LJ;
    }
    Ec += ec;
    Ev += ev;
}

// Atom i of a row with atoms j0 .. n - 1 of v, the pair with atom j weighted by codes[j - j0]
// (all pairs full without codes), added in order of j.
template <bool SHIFT, bool CODES>
inline void add_row(const atom *ai, const atom_values &v, int32_t j0, int32_t n,
                    const __m128d *shift, const uint8_t *codes, double &Ec, double &Ev) {
    const row_atom a = broadcast(ai);
    int32_t j = j0;
    for (; j + 1 < n; j += 2) {
        __m128d ec, ev;
        row_pairs<SHIFT>(a, v, j, shift, ec, ev);
        if constexpr (CODES) {
            add_coded(codes[j - j0], lane0(ec), lane0(ev), Ec, Ev);
            add_coded(codes[j + 1 - j0], lane1(ec), lane1(ev), Ec, Ev);
        } else {
            Ec += lane0(ec);
            Ev += lane0(ev);
            Ec += lane1(ec);
            Ev += lane1(ev);
        }
    }
    if (j < n) {
        __m128d ec, ev;
        row_pairs<SHIFT>(a, v, j, shift, ec, ev);
        if constexpr (CODES)
            add_coded(codes[j - j0], lane0(ec), lane0(ev), Ec, Ev);
        else {
            Ec += lane0(ec);
            Ev += lane0(ev);
        }
    }
}

// Adds one atom pair by its exclusion code: 1-2 and 1-3 pairs are left out, 1-4 pairs scaled.
inline void add_by_code(const atom *a, const atom *b, uint8_t code, double *Ec, double *Ev) {
    if (code < 4) return;
    double ec, ev;
    e_nb_(a, b, get_r2(a, b), &ec, &ev);
    add_coded(code, ec, ev, *Ec, *Ev);
}

inline bool is_zero(const double *shift) {
    return shift[0] == 0.0 && shift[1] == 0.0 && shift[2] == 0.0;
}

} // namespace

ZELKO_HOT void e_dbl_RES_RES_self(const res *r, double *Ec, double *Ev) {
    *Ec = *Ev = 0.0;
    const int32_t n = r->numatoms;
    const uint8_t *code = r->nb123;
    if (!code) return;
    atom_values v;
    if (!gather_atoms(r, v)) {
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = i + 1; j < n; j++)
                add_by_code(r->atoms[i], r->atoms[j], *code++, Ec, Ev);
        return;
    }
    double ec = 0.0, ev = 0.0;
    for (int32_t i = 0; i < n; i++) {
        // the codes of row i start at j = i + 1
        add_row<false, true>(r->atoms[i], v, i + 1, n, nullptr, code, ec, ev);
        code += n - i - 1;
    }
    *Ec = ec;
    *Ev = ev;
}

ZELKO_HOT void e_dbl_RES_RES_nb123(const res *a, const res *b, const uint8_t *nb123, double *Ec,
                                   double *Ev) {
    *Ec = *Ev = 0.0;
    const int32_t nb = b->numatoms;
    atom_values v;
    if (!gather_atoms(b, v)) {
        for (int32_t i = 0; i < a->numatoms; i++)
            for (int32_t j = 0; j < nb; j++)
                add_by_code(a->atoms[i], b->atoms[j], nb123[i * nb + j], Ec, Ev);
        return;
    }
    double ec = 0.0, ev = 0.0;
    for (int32_t i = 0; i < a->numatoms; i++)
        add_row<false, true>(a->atoms[i], v, 0, nb, nullptr, nb123 + i * nb, ec, ev);
    *Ec = ec;
    *Ev = ev;
}

ZELKO_HOT void e_dbl_RES_RES_nb(const res *a, const res *b, const double *shift, double *Ec,
                                double *Ev) {
    *Ec = *Ev = 0.0;
    atom_values v;
    if (!gather_atoms(b, v)) {
        for (int32_t i = 0; i < a->numatoms; i++) {
            const atom *ai = a->atoms[i];
            for (int32_t j = 0; j < b->numatoms; j++) {
                double ec, ev;
                e_dbl_nb(ai, b->atoms[j], shift, &ec, &ev);
                *Ec += ec;
                *Ev += ev;
            }
        }
        return;
    }
    const int32_t nb = b->numatoms;
    double ec = 0.0, ev = 0.0;
    // A zero shift changes no displacement (only the sign of an exact zero, which squaring
    // removes), so it is left out.
    if (is_zero(shift)) {
        for (int32_t i = 0; i < a->numatoms; i++)
            add_row<false, false>(a->atoms[i], v, 0, nb, nullptr, nullptr, ec, ev);
    } else {
        const __m128d s[3] = {_mm_set1_pd(shift[0]), _mm_set1_pd(shift[1]), _mm_set1_pd(shift[2])};
        for (int32_t i = 0; i < a->numatoms; i++)
            add_row<true, false>(a->atoms[i], v, 0, nb, s, nullptr, ec, ev);
    }
    *Ec = ec;
    *Ev = ev;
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

ZELKO_HOT void e_dbl_TIP3P_RES(const res *a, const res *b, const cutoff *c, const double *h,
                               int32_t use_pbc, double *Ec, double *Ev) {
    const res *w = a->kind == TIP3P ? a : b;
    const res *r = a->kind == TIP3P ? b : a;
    *Ec = *Ev = 0.0;
    const atom *O = w->mol->atoms, *H1 = O + 1, *H2 = O + 2;
    double shift[3];
    double d2 = reference_shift(O->x, r->ref->x, use_pbc, h, shift);
    if (d2 >= c->r2_cut) return;
    double ec = 0.0, ev = 0.0;
    atom_values v;
    if (gather_atoms(r, v)) {
        const __m128d s[3] = {_mm_set1_pd(shift[0]), _mm_set1_pd(shift[1]), _mm_set1_pd(shift[2])};
        const row_atom o = broadcast(O), h1 = broadcast(H1), h2 = broadcast(H2);
        const int32_t n = r->numatoms;
        for (int32_t j = 0; j < n; j += 2) {
            __m128d eco, evo;
            row_pairs<true>(o, v, j, s, eco, evo);
            // the hydrogens' Coulomb terms as e_dbl_nb_coulombonly forms them: q q / sqrt(r2)
            const __m128d qj = _mm_loadu_pd(v.q + j);
            const __m128d c1 =
                _mm_div_pd(_mm_mul_pd(h1.q, qj), _mm_sqrt_pd(row_r2<true>(h1, v, j, s)));
            const __m128d c2 =
                _mm_div_pd(_mm_mul_pd(h2.q, qj), _mm_sqrt_pd(row_r2<true>(h2, v, j, s)));
            ec += lane0(eco) + lane0(c1) + lane0(c2);
            ev += lane0(evo);
            if (j + 1 < n) {
                ec += lane1(eco) + lane1(c1) + lane1(c2);
                ev += lane1(evo);
            }
        }
    } else {
        for (int32_t j = 0; j < r->numatoms; j++) {
            const atom *aj = r->atoms[j];
            double eco, evo;
            e_dbl_nb(O, aj, shift, &eco, &evo);
            ec += eco + e_dbl_nb_coulombonly(H1, aj, shift) + e_dbl_nb_coulombonly(H2, aj, shift);
            ev += evo;
        }
    }
    if (c->use_feather && d2 > c->r2_inner) {
        double S = feather_quintic(d2, c);
        ec *= S;
        ev *= S;
    }
    *Ec = ec;
    *Ev = ev;
}

namespace {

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

// A water pair within the cut-off, its image shift and squared reference distance found.
struct water_pair {
    enb_entry *e;
    const atom *w1, *w2; // oxygens of res1 and res2
    double shift[3];
    double d2;
};

// The energies of two water pairs, one per lane, each with the operations of water_water in
// the same order, so that each lane holds that pair's sum to the last bit.
inline __m128d water_water2(const water_pair &a, const water_pair &b, const cutoff *c) {
    __m128d P[3][3], Q[3][3], S[3];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            P[i][k] = _mm_set_pd(b.w1[i].x[k], a.w1[i].x[k]);
            Q[i][k] = _mm_set_pd(b.w2[i].x[k], a.w2[i].x[k]);
        }
    for (int k = 0; k < 3; k++)
        S[k] = _mm_set_pd(b.shift[k], a.shift[k]);
    auto u = [&](int i, int j) {
        return inv_r2(norm2(_mm_add_pd(_mm_sub_pd(P[i][0], Q[j][0]), S[0]),
                            _mm_add_pd(_mm_sub_pd(P[i][1], Q[j][1]), S[1]),
                            _mm_add_pd(_mm_sub_pd(P[i][2], Q[j][2]), S[2])));
    };
    auto times = [](double q, __m128d v) { return _mm_mul_pd(_mm_set1_pd(q), v); };
    const __m128d u0 = u(0, 0);
    const __m128d uu3 = _mm_mul_pd(_mm_mul_pd(u0, u0), u0);
    const __m128d u6 = _mm_mul_pd(uu3, uu3);
    __m128d E = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(times(tip3p_AOO, u6), u6), times(tip3p_COO, u6)),
                           times(tip3p_qqOO, u0));
    E = _mm_add_pd(E, times(tip3p_qqOH, u(0, 1)));
    E = _mm_add_pd(E, times(tip3p_qqOH, u(0, 2)));
    E = _mm_add_pd(E, times(tip3p_qqOH, u(1, 0)));
    E = _mm_add_pd(E, times(tip3p_qqHH, u(1, 1)));
    E = _mm_add_pd(E, times(tip3p_qqHH, u(1, 2)));
    E = _mm_add_pd(E, times(tip3p_qqOH, u(2, 0)));
    E = _mm_add_pd(E, times(tip3p_qqHH, u(2, 1)));
    E = _mm_add_pd(E, times(tip3p_qqHH, u(2, 2)));
    if (c->use_feather) {
        // feather_quintic in both lanes; a lane inside the inner radius is multiplied by 1
        const __m128d d2 = _mm_set_pd(b.d2, a.d2);
        const __m128d x = _mm_mul_pd(_mm_sub_pd(_mm_sqrt_pd(d2), _mm_set1_pd(c->r_inner)),
                                     _mm_set1_pd(c->inv_feather));
        const __m128d x3 = _mm_mul_pd(_mm_mul_pd(x, x), x);
        const __m128d sw = _mm_sub_pd(_mm_add_pd(_mm_sub_pd(_mm_set1_pd(1.0), times(10.0, x3)),
                                                 _mm_mul_pd(times(15.0, x3), x)),
                                      _mm_mul_pd(_mm_mul_pd(times(6.0, x3), x), x));
        const __m128d beyond = _mm_cmpgt_pd(d2, _mm_set1_pd(c->r2_inner));
        E = _mm_mul_pd(E,
                       _mm_or_pd(_mm_and_pd(beyond, sw), _mm_andnot_pd(beyond, _mm_set1_pd(1.0))));
    }
    return E;
}

} // namespace

ZELKO_HOT void e_dbl_TIP3P_TIP3P(const res *a, const res *b, const cutoff *c, const double *h,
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

void enb_dbl__all(state *s, const cutoff *c, int32_t use_pbc, const double *h) {
    s->Ecoul = s->Evdw = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        enb_dbl__X_X(e, c, use_pbc, h);
        s->Ecoul += e->Ecoul;
        s->Evdw += e->Evdw;
    }
}

void enb_dbl__volume(state *s, const cutoff *c, int32_t use_pbc, const double *h, double *dEcoul,
                     double *dEvdw) {
    *dEcoul = *dEvdw = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        if (e->res1->mol == e->res2->mol) continue;
        enb_dbl__X_X(e, c, use_pbc, h);
        *dEcoul += e->Ecoul - e->Ecoul_old;
        *dEvdw += e->Evdw - e->Evdw_old;
    }
}

namespace {

inline const res *partner(const enb_entry *e, const res *r) {
    return e->res1 == r ? e->res2 : e->res1;
}

} // namespace

void enb_dbl__SOLUTESEGMENT(res *first, res *last, int32_t with_inner, const cutoff *c,
                            int32_t use_pbc, const double *h, double *dEcoul, double *dEvdw) {
    double dc = 0.0, dv = 0.0;
    const box_images images = images_of(use_pbc, h);
    // a single residue with its inner pairs takes every entry
    const bool all = first == last && with_inner;
    for (res *r = first; r <= last; r++) {
        enb_entry *const *list = r->enb;
        const int32_t n = r->nenb;
        auto take = [&](const res *p) {
            return all || p < first || (with_inner ? p >= r : p > last);
        };
        // Water pairs are collected, those within the cut-off kept, and evaluated two at a time
        // (the collection takes no branch on the distance, which is random); every other entry
        // is evaluated at once. The differences are summed afterwards, in entry order.
        constexpr int32_t BATCH = 64;
        water_pair batch[BATCH];
        int32_t nbatch = 0;
        // BATCH is even: a full batch leaves no odd one
        auto evaluate = [&]() {
            int32_t i = 0;
            for (; i + 1 < nbatch; i += 2) {
                const __m128d E = water_water2(batch[i], batch[i + 1], c);
                batch[i].e->Ecoul = lane0(E);
                batch[i + 1].e->Ecoul = lane1(E);
            }
            if (i < nbatch)
                batch[i].e->Ecoul = water_water(batch[i].w1, batch[i].w2, c, h, use_pbc);
            nbatch = 0;
        };
        for (int32_t k = 0; k < n; k++) {
            enb_entry *e = list[k];
            const res *p = partner(e, r);
            if (!take(p)) continue;
            if (r->kind != TIP3P || p->kind != TIP3P) {
                enb_dbl__X_X(e, c, use_pbc, h);
                continue;
            }
            water_pair &w = batch[nbatch];
            w.e = e;
            w.w1 = e->res1->ref;
            w.w2 = e->res2->ref;
            w.d2 = reference_shift(w.w1->x, w.w2->x, images, w.shift);
            e->Ecoul = 0.0;
            e->Evdw = 0.0;
            nbatch += w.d2 < c->r2_cut;
            if (nbatch == BATCH) evaluate();
        }
        evaluate();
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
