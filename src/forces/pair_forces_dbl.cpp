/*
 * Computes double-precision Coulomb and Lennard-Jones energies and forces for neighbour-list
 * entries: single atom pairs, a residue's own pairs, covalently linked residue pairs, and pairs
 * involving water. Every atom pair goes through pair_terms, which gives unswitched energies and a
 * force already multiplied by the switch S. The residue-level functions then put the switch
 * gradient on the two reference atoms, using the unswitched sum, and only after that scale the
 * energies by S. Image codes become shift vectors through get_dr_from_drcnb, and self and
 * covalently linked pairs skip cut-off, shift and switch altogether.
 */
#include "forces/pair_forces_dbl.h"

#include <cmath>
#include <initializer_list>

#include "energy/nonbonded_dbl.h"
#include "forces/water_pairs_dbl.h"
#include "model/reslists.h"

namespace {

// Per-axis factor of a two-bit image field: 0 and 3 give no shift, 1 gives minus two half boxes
// and 2 gives plus two half boxes, so one box length either way.
constexpr double image_factor[4] = {0.0, -2.0, 2.0, 0.0};

using pair_dbl::add_f;
using pair_dbl::displacement;

// One atom pair with displacement d (squared length r2) and coefficients qq, A, B: sets the
// unscaled energies and the force on the first atom times scale.
inline void pair_terms(const double *d, double r2, double qq, double A, double B, double scale,
                       double *Ec, double *Elj, double *F) {
    const double rinv = 1.0 / std::sqrt(r2);
    const double r2inv = rinv * rinv;
    const double r6inv = r2inv * r2inv * r2inv;
    const double ec = qq * rinv;
    const double E12 = A * r6inv * r6inv, E6 = B * r6inv;
    *Ec = ec;
    *Elj = E12 - E6;
    // g is -(dE/dr)/r, so g d is the force on the first atom: with E = qq/r + A/r^12 - B/r^6,
    // -dE/dr equals (ec + 12 E12 - 6 E6)/r. Only the force carries scale; the energies stay
    // unswitched so that the caller can still form its switch term.
    const double g = scale * (12.0 * E12 - 6.0 * E6 + ec) * r2inv;
    F[0] = g * d[0];
    F[1] = g * d[1];
    F[2] = g * d[2];
}

// Adds one shifted atom pair to the sums and the force array: +F on a, -F on b.
inline void atom_pair(const atom *a, const atom *b, const double *shift, double scale, double *ec,
                      double *ev, double *f) {
    double e1, e2, F[3];
    e_f_dbl_nb_feather(a, b, shift, scale, &e1, &e2, F);
    *ec += e1;
    *ev += e2;
    add_f(f, a, 1.0, F);
    add_f(f, b, -1.0, F);
}

// Exclusion code rule: 1-2 and 1-3 pairs (codes below 4) do not interact, 1-4 pairs at half.
inline void coded_pair(const atom *a, const atom *b, uint8_t code, double *Ec, double *Ev,
                       double *f) {
    // Codes 0 to 3 contribute neither energy nor force; codes above 4 count at full strength, and
    // code 4 is the scaled 1-4 case.
    if (code < 4) return;
    double ec, ev, F[3];
    e_f_dbl_nb(a, b, &ec, &ev, F);
    if (code == 4) {
        ec *= SCL_14_COULOMB;
        ev *= SCL_14_LJ;
        for (double &x : F)
            x *= SCL_14_COULOMB;
    }
    *Ec += ec;
    *Ev += ev;
    add_f(f, a, 1.0, F);
    add_f(f, b, -1.0, F);
}

// The switch force of a residue pair whose unswitched energy is E: -E D R on the owner's
// reference atom, +E D R on the partner's.
inline void switch_force(const atom *owner_ref, const atom *partner_ref, double E, double D,
                         const double *R, double *f) {
    // With energy S E, the switch part of the force is -E (dS/dr) R/r = -E D R. E must therefore
    // be the unswitched energy.
    const double F[3] = {-E * D * R[0], -E * D * R[1], -E * D * R[2]};
    add_f(f, owner_ref, 1.0, F);
    add_f(f, partner_ref, -1.0, F);
}

inline bool is_switched(double r2, const cutoff *c) {
    // Without feathering no pair is switched. With it, only pairs strictly beyond the inner radius
    // are, so r2 equal to r2_inner still gets S = 1.
    return c->use_feather == 1 && r2 > c->r2_inner;
}

// A water pair through the four-wide kernel: gathers both waters' nine coordinates, and adds
// the forces at each site's force-array index.
double water_pair(const atom *a, const atom *b, const double *shift, bool switched, const cutoff *c,
                  double *f) {
    // Each water's three sites are read as consecutive atoms O, H1, H2. The force buffers start at
    // zero because the kernel's outputs are added whole.
    double xa[9], xb[9], fa[9] = {}, fb[9] = {};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            xa[3 * i + k] = a[i].x[k];
            xb[3 * i + k] = b[i].x[k];
        }
    const double E = e_f_dbl_water_pair(xa, xb, shift, switched, c, fa, fb);
    for (int i = 0; i < 3; i++) {
        // Both sign factors are +1 because the kernel returns each water's own forces, not one
        // force and its negative.
        add_f(f, &a[i], 1.0, &fa[3 * i]);
        add_f(f, &b[i], 1.0, &fb[3 * i]);
    }
    return E;
}

} // namespace

// ---- helpers ----------------------------------------------------------------------------

double get_r_r2_(const double *p, const double *q, double *diff) {
    static const double zero[3] = {0.0, 0.0, 0.0};
    // With a zero shift, diff is the plain difference p - q.
    return displacement(p, q, zero, diff);
}

double calc_rinv_(const double *p, const double *q) {
    double d[3];
    return 1.0 / std::sqrt(get_r_r2_(p, q, d));
}

double calc_rinv(const atom *a, const atom *b) {
    return calc_rinv_(a->x, b->x);
}

double calc_rinv_pbc_(const double *p, const double *q, const double *L) {
    double r2 = 0.0;
    for (int k = 0; k < 3; k++) {
        // This is the per-axis gap minus L, not a minimum image; for example, |p - q| = 9 with L =
        // 10 gives -1, which squares to 1.
        const double d = std::fabs(p[k] - q[k]) - L[k];
        r2 += d * d;
    }
    return 1.0 / std::sqrt(r2);
}

double calc_rinv_pbc(const atom *a, const atom *b, const double *L) {
    return calc_rinv_pbc_(a->x, b->x, L);
}

// ---- atom pairs -------------------------------------------------------------------------

void e_f_dbl_nb(const atom *a, const atom *b, double *Ec, double *Elj, double *F) {
    double d[3];
    const double r2 = get_r_r2_(a->x, b->x, d);
    // The pair coefficients are products of the per-atom square roots; there is no shift and the
    // scale is 1.
    pair_terms(d, r2, a->q * b->q, a->sqrtA * b->sqrtA, a->sqrtB * b->sqrtB, 1.0, Ec, Elj, F);
}

void e_f_dbl_nb_feather(const atom *a, const atom *b, const double *shift, double S, double *Ec,
                        double *Elj, double *F) {
    double d[3];
    const double r2 = displacement(a->x, b->x, shift, d);
    pair_terms(d, r2, a->q * b->q, a->sqrtA * b->sqrtA, a->sqrtB * b->sqrtB, S, Ec, Elj, F);
}

void e_f_dbl_nb_coulombonly(const atom *a, const atom *b, const double *shift, double S, double *Ec,
                            double *F) {
    double d[3], Elj;
    const double r2 = displacement(a->x, b->x, shift, d);
    // With A and B zero the Lennard-Jones energy is zero, so it is dropped.
    pair_terms(d, r2, a->q * b->q, 0.0, 0.0, S, Ec, &Elj, F);
}

// ---- water sites ------------------------------------------------------------------------

void tip3p_f_coul(const atom *a, const atom *b, const double *shift, double qq, double S, double *E,
                  double *f) {
    double d[3], ec, elj, F[3];
    const double r2 = displacement(a->x, b->x, shift, d);
    pair_terms(d, r2, qq, 0.0, 0.0, S, &ec, &elj, F);
    *E += ec;
    add_f(f, a, 1.0, F);
    add_f(f, b, -1.0, F);
}

void tip3p_OO_get_E_dE(double r2, double *E, double *g) {
    const double rinv = 1.0 / std::sqrt(r2);
    const double r2inv = rinv * rinv;
    const double r6inv = r2inv * r2inv * r2inv;
    const double ec = tip3p_qqOO * rinv;
    const double E12 = tip3p_AOO * r6inv * r6inv, E6 = tip3p_COO * r6inv;
    *E += ec + E12 - E6;
    *g = (12.0 * E12 - 6.0 * E6 + ec) * r2inv;
}

void tip3p_f_OO(const atom *O1, const atom *O2, double r2, const double *R, double *E, double *f) {
    double g;
    tip3p_OO_get_E_dE(r2, E, &g);
    const double F[3] = {g * R[0], g * R[1], g * R[2]};
    add_f(f, O1, 1.0, F);
    add_f(f, O2, -1.0, F);
}

void tip3p_f_OO_feather(const atom *O1, const atom *O2, double r2, const double *R, double *E,
                        double S, double D, double *f) {
    double g;
    // On entry *E already holds the water pair's other eight site energies. The switch term D
    // times *E therefore covers the whole pair, and the final *E *= S switches all of it.
    tip3p_OO_get_E_dE(r2, E, &g);
    // the pair force times S plus the switch force of the whole water pair, both along R
    const double h = S * g - *E * D;
    const double F[3] = {h * R[0], h * R[1], h * R[2]};
    add_f(f, O1, 1.0, F);
    add_f(f, O2, -1.0, F);
    *E *= S;
}

void get_feather(double r2, const cutoff *c, double *S, double *D) {
    const double r = std::sqrt(r2);
    // x is the distance past r_inner times inv_feather. S is 1 at x = 0 and 0 at x = 1; for
    // example, x = 0.5 gives S = 1 - 1.25 + 0.9375 - 0.1875 = 0.5. D is dS/dx times inv_feather,
    // divided by r.
    const double x = (r - c->r_inner) * c->inv_feather;
    const double x2 = x * x, x3 = x2 * x;
    *S = 1.0 - 10.0 * x3 + 15.0 * x3 * x - 6.0 * x3 * x2;
    *D = (-30.0 * x2 + 60.0 * x3 - 30.0 * x2 * x2) * c->inv_feather / r;
}

void get_dr_from_drcnb(double *shift, uint8_t code, const double *half_box) {
    // The code packs x in bits 0-1, y in bits 2-3 and z in bits 4-5. For example, code 25 gives
    // fields 1, 2 and 1, so the shift is (-2hx, +2hy, -2hz).
    shift[0] = image_factor[code & 3] * half_box[0];
    shift[1] = image_factor[(code >> 2) & 3] * half_box[1];
    shift[2] = image_factor[(code >> 4) & 3] * half_box[2];
}

void get_pbc_dr(const double *half_box, const double *d, double *shift) {
    // For example, with h = 5 and d = 7 the shift is -10, and d + shift = -3 lies within the half
    // box.
    for (int k = 0; k < 3; k++)
        shift[k] = d[k] > half_box[k] ? -2.0 * half_box[k]
                                      : (d[k] < -half_box[k] ? 2.0 * half_box[k] : 0.0);
}

const uint8_t *get_nb123_dbl_SOLUTE_SOLUTE(const res *r, const res *partner) {
    // The first entry for this partner that has a code matrix wins. A null result means the
    // partner is not covalently linked or has no matrix.
    for (int32_t k = 0; k < r->ncov; k++)
        if (r->cov[k].res == partner && r->cov[k].nb123) return r->cov[k].nb123;
    return nullptr;
}

void e_f_dbl_RES_RES_self(const res *r, const uint8_t *codes, double *Ec, double *Ev, double *f) {
    *Ec = *Ev = 0.0;
    // Without a code array no self pairs are evaluated and both energies stay zero.
    if (!codes) return;
    const int32_t n = r->numatoms;
    // The codes follow the upper triangle row by row, n(n-1)/2 in all; three atoms, for example,
    // give codes for (0,1), (0,2) and (1,2) in that order.
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i + 1; j < n; j++)
            coded_pair(r->atoms[i], r->atoms[j], *codes++, Ec, Ev, f);
}

void e_f_dbl_RES_RES_nb123(const res *owner, const res *partner, const uint8_t *codes, double *Ec,
                           double *Ev, double *f) {
    *Ec = *Ev = 0.0;
    const int32_t nb = partner->numatoms;
    for (int32_t i = 0; i < owner->numatoms; i++)
        for (int32_t j = 0; j < nb; j++)
            coded_pair(owner->atoms[i], partner->atoms[j], codes[i * nb + j], Ec, Ev, f);
}

void e_f_dbl_RES_RES_nb(const res *owner, const res *partner, const double *shift, double S,
                        double *Ec, double *Ev, double *f) {
    *Ec = *Ev = 0.0;
    for (int32_t i = 0; i < owner->numatoms; i++)
        for (int32_t j = 0; j < partner->numatoms; j++)
            atom_pair(owner->atoms[i], partner->atoms[j], shift, S, Ec, Ev, f);
}

void e_f_dbl_RES_RES(const res *owner, const res *partner, uint8_t code, const cutoff *c,
                     const double *half_box, double *Ecoul, double *Evdw, double *E_intra,
                     double *E_inter, double *f) {
    double ec, ev;
    // A residue's own pairs and covalently linked pairs skip cut-off, shift and switch, and always
    // count as intramolecular.
    if (owner == partner) {
        e_f_dbl_RES_RES_self(owner, owner->nb123, &ec, &ev, f);
        *Ecoul += ec;
        *Evdw += ev;
        *E_intra += ec + ev;
        return;
    }
    if (const uint8_t *m = get_nb123_dbl_SOLUTE_SOLUTE(owner, partner)) {
        e_f_dbl_RES_RES_nb123(owner, partner, m, &ec, &ev, f);
        *Ecoul += ec;
        *Evdw += ev;
        *E_intra += ec + ev;
        return;
    }
    double s[3], R[3];
    get_dr_from_drcnb(s, code, half_box);
    const double r2 = displacement(owner->ref->x, partner->ref->x, s, R);
    // The cut-off is tested on the reference atoms only. When those lie within it, every atom pair
    // of the two residues counts, even pairs that lie farther apart.
    if (r2 >= c->r2_cut) return;
    double S = 1.0, D = 0.0;
    const bool sw = is_switched(r2, c);
    if (sw) get_feather(r2, c, &S, &D);
    e_f_dbl_RES_RES_nb(owner, partner, s, S, &ec, &ev, f);
    // The switch force uses the unswitched ec + ev, so it has to come before the scaling below.
    if (sw) {
        switch_force(owner->ref, partner->ref, ec + ev, D, R, f);
        ec *= S;
        ev *= S;
    }
    *Ecoul += ec;
    *Evdw += ev;
    // Intramolecular versus intermolecular is decided by identity of the molecule pointer.
    if (owner->mol == partner->mol)
        *E_intra += ec + ev;
    else
        *E_inter += ec + ev;
}

void e_f_dbl_TIP3P_RES__(const res *w, const res *r, const double *shift, double S, double *Ec,
                         double *Elj, double *f) {
    // O, H1 and H2 are consecutive in the molecule's atom array; only the oxygen has Lennard-Jones
    // terms, while the hydrogens interact by Coulomb alone.
    const atom *O = w->mol->atoms, *H1 = O + 1, *H2 = O + 2;
    double ec = 0.0, ev = 0.0;
    for (int32_t t = 0; t < r->numatoms; t++) {
        const atom *a = r->atoms[t];
        double e1, e2, F[3];
        e_f_dbl_nb_feather(O, a, shift, S, &e1, &e2, F);
        ec += e1;
        ev += e2;
        add_f(f, O, 1.0, F);
        add_f(f, a, -1.0, F);
        for (const atom *H : {H1, H2}) {
            e_f_dbl_nb_coulombonly(H, a, shift, S, &e1, F);
            ec += e1;
            add_f(f, H, 1.0, F);
            add_f(f, a, -1.0, F);
        }
    }
    *Ec = ec;
    *Elj = ev;
}

void e_f_dbl_TIP3P_RES_(const res *w, const res *r, const cutoff *c, const double *shift,
                        double *Ec, double *Elj, double *f) {
    *Ec = *Elj = 0.0;
    double R[3];
    const double r2 = displacement(w->mol->atoms[0].x, r->ref->x, shift, R);
    if (r2 >= c->r2_cut) return;
    if (!is_switched(r2, c)) {
        e_f_dbl_TIP3P_RES__(w, r, shift, 1.0, Ec, Elj, f);
        return;
    }
    double S, D;
    get_feather(r2, c, &S, &D);
    e_f_dbl_TIP3P_RES__(w, r, shift, S, Ec, Elj, f);
    // The switch force acts on the water's oxygen and the residue's reference atom and uses the
    // unswitched sum, so it has to come before *Ec and *Elj are scaled.
    switch_force(&w->mol->atoms[0], r->ref, *Ec + *Elj, D, R, f);
    *Ec *= S;
    *Elj *= S;
}

void e_f_dbl_RES_TIP3P(const res *owner, const res *water, uint8_t code, const cutoff *c,
                       const double *half_box, double *ESXcoul, double *ESXvdw, double *f) {
    // the shift belongs to the residue; seen from the water it points the other way
    double s[3], ec, ev;
    get_dr_from_drcnb(s, code, half_box);
    for (double &x : s)
        x = -x;
    e_f_dbl_TIP3P_RES_(water, owner, c, s, &ec, &ev, f);
    *ESXcoul += ec;
    *ESXvdw += ev;
}

void e_f_dbl_TIP3P_RES(const res *water, const res *partner, uint8_t code, const cutoff *c,
                       const double *half_box, double *ESXcoul, double *ESXvdw, double *f) {
    double s[3], ec, ev;
    get_dr_from_drcnb(s, code, half_box);
    e_f_dbl_TIP3P_RES_(water, partner, c, s, &ec, &ev, f);
    *ESXcoul += ec;
    *ESXvdw += ev;
}

// R and r2 are not used here; the kernel recomputes the displacements from the shift.
void e_f_dbl_TIP3P_TIP3P_nofeather(const atom *O1, const atom *O2, const double *shift,
                                   const double *, double, double *E, double *f) {
    *E = water_pair(O1, O2, shift, false, nullptr, f);
}

void e_f_dbl_TIP3P_TIP3P_feather(const atom *O1, const atom *O2, const cutoff *c,
                                 const double *shift, const double *, double, double *E,
                                 double *f) {
    *E = water_pair(O1, O2, shift, true, c, f);
}

void e_f_dbl_TIP3P_TIP3P(const res *owner, const res *partner, uint8_t code, const cutoff *c,
                         const double *half_box, double *ESS, double *f) {
    const atom *a = owner->mol->atoms, *b = partner->mol->atoms;
    double s[3], R[3];
    get_dr_from_drcnb(s, code, half_box);
    const double r2 = displacement(a[0].x, b[0].x, s, R);
    // Beyond the cut-off *ESS is left unchanged.
    if (r2 >= c->r2_cut) return;
    double E;
    if (is_switched(r2, c))
        e_f_dbl_TIP3P_TIP3P_feather(a, b, c, s, R, r2, &E, f);
    else
        e_f_dbl_TIP3P_TIP3P_nofeather(a, b, s, R, r2, &E, f);
    *ESS += E;
}

void e_f_dbl_TIP3P_TIP3P_(const res *w1, const res *w2, const cutoff *c, const double *half_box,
                          int32_t use_pbc, double *E) {
    *E = 0.0;
    const atom *a = w1->mol->atoms, *b = w2->mol->atoms;
    double s[3] = {0.0, 0.0, 0.0}, R[3];
    // Without pbc the shift stays zero. With it, the shift is the minimum image of the raw O-O
    // displacement from get_pbc_dr.
    if (use_pbc == 1) {
        double d[3];
        get_r_r2_(a[0].x, b[0].x, d);
        get_pbc_dr(half_box, d, s);
    }
    const double r2 = displacement(a[0].x, b[0].x, s, R);
    if (r2 >= c->r2_cut) return;
    double e = 0.0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // the eight charge-site pairs in their fixed order; the O-O pair comes last
            static const double *const qq[3][3] = {{&tip3p_qqOO, &tip3p_qqOH, &tip3p_qqOH},
                                                   {&tip3p_qqOH, &tip3p_qqHH, &tip3p_qqHH},
                                                   {&tip3p_qqOH, &tip3p_qqHH, &tip3p_qqHH}};
            double d[3];
            const double rr = displacement(a[i].x, b[j].x, s, d);
            // The O-O pair is skipped in this loop; its Coulomb and Lennard-Jones terms are added
            // afterwards by tip3p_OO_get_E_dE, which fixes the order of summation. The force
            // factor g is not used.
            if (i == 0 && j == 0) continue;
            e += *qq[i][j] / std::sqrt(rr);
        }
    double g;
    tip3p_OO_get_E_dE(r2, &e, &g);
    if (is_switched(r2, c)) {
        double S, D;
        get_feather(r2, c, &S, &D);
        // This path computes energy only: the energy is switched, and no switch force is formed.
        e *= S;
    }
    *E = e;
}
