#include "forces/pair_forces_dbl.h"

#include <cmath>

#include "energy/nonbonded_dbl.h"
#include "model/reslists.h"

namespace {

constexpr double image_factor[4] = {0.0, -2.0, 2.0, 0.0};

inline void add_f(double *f, const atom *a, double s, const double *F) {
    double *p = f + 3 * a->force_index;
    p[0] += s * F[0];
    p[1] += s * F[1];
    p[2] += s * F[2];
}

inline double displacement(const double *p, const double *q, const double *shift, double *d) {
    d[0] = p[0] - q[0] + shift[0];
    d[1] = p[1] - q[1] + shift[1];
    d[2] = p[2] - q[2] + shift[2];
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// One atom pair a-b with displacement x(a) - x(b) + shift: adds the unscaled energies to ec and
// ev and scale * force to a, the opposite to b. Coefficients are passed so water sites can use
// the model's constants.
inline void pair_force(const atom *a, const atom *b, const double *shift, double qq, double A,
                       double B, double scale, double *ec, double *ev, double *f) {
    double d[3];
    const double r2 = displacement(a->x, b->x, shift, d);
    const double rinv = 1.0 / std::sqrt(r2);
    const double r2inv = rinv * rinv;
    const double r6inv = r2inv * r2inv * r2inv;
    const double Ec = qq * rinv;
    const double E12 = A * r6inv * r6inv, E6 = B * r6inv;
    *ec += Ec;
    *ev += E12 - E6;
    const double g = scale * (12.0 * E12 - 6.0 * E6 + Ec) * r2inv;
    const double F[3] = {g * d[0], g * d[1], g * d[2]};
    add_f(f, a, 1.0, F);
    add_f(f, b, -1.0, F);
}

inline void atom_pair(const atom *a, const atom *b, const double *shift, double scale, double *ec,
                      double *ev, double *f) {
    pair_force(a, b, shift, a->q * b->q, a->sqrtA * b->sqrtA, a->sqrtB * b->sqrtB, scale, ec, ev,
               f);
}

// Exclusion code rule: 1-2 and 1-3 pairs (codes below 4) do not interact, 1-4 pairs at half.
inline void coded_pair(const atom *a, const atom *b, uint8_t code, double *Ec, double *Ev,
                       double *f) {
    static const double zero[3] = {0.0, 0.0, 0.0};
    if (code < 4) return;
    double ec = 0.0, ev = 0.0;
    const double scale = code == 4 ? SCL_14_COULOMB : 1.0;
    atom_pair(a, b, zero, scale, &ec, &ev, f);
    if (code == 4) {
        ec *= SCL_14_COULOMB;
        ev *= SCL_14_LJ;
    }
    *Ec += ec;
    *Ev += ev;
}

// The switch force of a residue pair whose unswitched energy is E: -E D R on the owner's
// reference atom, +E D R on the partner's.
inline void switch_force(const atom *owner_ref, const atom *partner_ref, double E, double D,
                         const double *R, double *f) {
    const double F[3] = {-E * D * R[0], -E * D * R[1], -E * D * R[2]};
    add_f(f, owner_ref, 1.0, F);
    add_f(f, partner_ref, -1.0, F);
}

inline bool is_switched(double r2, const cutoff *c) {
    return c->use_feather == 1 && r2 > c->r2_inner;
}

// Water with a non-water residue. sigma is +1 when the water owns the entry, -1 when the
// residue does: every displacement is taken water minus residue, with the owner's shift.
template <int sigma>
void water_res(const res *w, const res *r, uint8_t code, const cutoff *c, const double *half_box,
               double *ESXcoul, double *ESXvdw, double *f) {
    double s[3];
    get_dr_from_drcnb(s, code, half_box);
    if (sigma < 0)
        for (double &x : s)
            x = -x;
    const atom *O = w->mol->atoms, *H1 = O + 1, *H2 = O + 2;
    double R[3];
    const double r2 = displacement(O->x, r->ref->x, s, R);
    if (r2 >= c->r2_cut) return;
    double S = 1.0, D = 0.0;
    const bool sw = is_switched(r2, c);
    if (sw) get_feather(r2, c, &S, &D);
    double ec = 0.0, ev = 0.0, dummy = 0.0;
    for (int32_t t = 0; t < r->numatoms; t++) {
        const atom *a = r->atoms[t];
        atom_pair(O, a, s, S, &ec, &ev, f);
        pair_force(H1, a, s, H1->q * a->q, 0.0, 0.0, S, &ec, &dummy, f);
        pair_force(H2, a, s, H2->q * a->q, 0.0, 0.0, S, &ec, &dummy, f);
    }
    if (sw) {
        switch_force(O, r->ref, ec + ev, D, R, f);
        ec *= S;
        ev *= S;
    }
    *ESXcoul += ec;
    *ESXvdw += ev;
}

// The nine site pairs of two waters in their fixed order, O-O last; energies unswitched into E,
// forces times S.
void water_water_sites(const atom *a, const atom *b, const double *s, double S, double *E,
                       double *f) {
    double e = 0.0, ev = 0.0;
    pair_force(&a[0], &b[1], s, tip3p_qqOH, 0.0, 0.0, S, &e, &ev, f);
    pair_force(&a[0], &b[2], s, tip3p_qqOH, 0.0, 0.0, S, &e, &ev, f);
    pair_force(&a[1], &b[0], s, tip3p_qqOH, 0.0, 0.0, S, &e, &ev, f);
    pair_force(&a[1], &b[1], s, tip3p_qqHH, 0.0, 0.0, S, &e, &ev, f);
    pair_force(&a[1], &b[2], s, tip3p_qqHH, 0.0, 0.0, S, &e, &ev, f);
    pair_force(&a[2], &b[0], s, tip3p_qqOH, 0.0, 0.0, S, &e, &ev, f);
    pair_force(&a[2], &b[1], s, tip3p_qqHH, 0.0, 0.0, S, &e, &ev, f);
    pair_force(&a[2], &b[2], s, tip3p_qqHH, 0.0, 0.0, S, &e, &ev, f);
    double eoo = 0.0;
    pair_force(&a[0], &b[0], s, tip3p_qqOO, tip3p_AOO, tip3p_COO, S, &eoo, &eoo, f);
    *E = e + eoo;
}

} // namespace

void get_feather(double r2, const cutoff *c, double *S, double *D) {
    const double r = std::sqrt(r2);
    const double x = (r - c->r_inner) * c->inv_feather;
    const double x2 = x * x, x3 = x2 * x;
    *S = 1.0 - 10.0 * x3 + 15.0 * x3 * x - 6.0 * x3 * x2;
    *D = (-30.0 * x2 + 60.0 * x3 - 30.0 * x2 * x2) * c->inv_feather / r;
}

void get_dr_from_drcnb(double *shift, uint8_t code, const double *half_box) {
    shift[0] = image_factor[code & 3] * half_box[0];
    shift[1] = image_factor[(code >> 2) & 3] * half_box[1];
    shift[2] = image_factor[(code >> 4) & 3] * half_box[2];
}

void get_pbc_dr(const double *half_box, const double *d, double *shift) {
    for (int k = 0; k < 3; k++)
        shift[k] = d[k] > half_box[k] ? -2.0 * half_box[k]
                                      : (d[k] < -half_box[k] ? 2.0 * half_box[k] : 0.0);
}

const uint8_t *get_nb123_dbl_SOLUTE_SOLUTE(const res *r, const res *partner) {
    for (int32_t k = 0; k < r->ncov; k++)
        if (r->cov[k].res == partner && r->cov[k].nb123) return r->cov[k].nb123;
    return nullptr;
}

void e_f_dbl_RES_RES_self(const res *r, const uint8_t *codes, double *Ec, double *Ev, double *f) {
    *Ec = *Ev = 0.0;
    if (!codes) return;
    const int32_t n = r->numatoms;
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
    if (r2 >= c->r2_cut) return;
    double S = 1.0, D = 0.0;
    const bool sw = is_switched(r2, c);
    if (sw) get_feather(r2, c, &S, &D);
    e_f_dbl_RES_RES_nb(owner, partner, s, S, &ec, &ev, f);
    if (sw) {
        switch_force(owner->ref, partner->ref, ec + ev, D, R, f);
        ec *= S;
        ev *= S;
    }
    *Ecoul += ec;
    *Evdw += ev;
    if (owner->mol == partner->mol)
        *E_intra += ec + ev;
    else
        *E_inter += ec + ev;
}

void e_f_dbl_RES_TIP3P(const res *owner, const res *water, uint8_t code, const cutoff *c,
                       const double *half_box, double *ESXcoul, double *ESXvdw, double *f) {
    water_res<-1>(water, owner, code, c, half_box, ESXcoul, ESXvdw, f);
}

void e_f_dbl_TIP3P_RES(const res *water, const res *partner, uint8_t code, const cutoff *c,
                       const double *half_box, double *ESXcoul, double *ESXvdw, double *f) {
    water_res<1>(water, partner, code, c, half_box, ESXcoul, ESXvdw, f);
}

void e_f_dbl_TIP3P_TIP3P_feather(const atom *O1, const atom *O2, const cutoff *c,
                                 const double *shift, const double *R, double r2, double *E,
                                 double *f) {
    double S, D;
    get_feather(r2, c, &S, &D);
    double e;
    water_water_sites(O1, O2, shift, S, &e, f);
    switch_force(O1, O2, e, D, R, f);
    *E = S * e;
}

void e_f_dbl_TIP3P_TIP3P(const res *owner, const res *partner, uint8_t code, const cutoff *c,
                         const double *half_box, double *ESS, double *f) {
    const atom *a = owner->mol->atoms, *b = partner->mol->atoms;
    double s[3], R[3];
    get_dr_from_drcnb(s, code, half_box);
    const double r2 = displacement(a[0].x, b[0].x, s, R);
    if (r2 >= c->r2_cut) return;
    double E;
    if (is_switched(r2, c))
        e_f_dbl_TIP3P_TIP3P_feather(a, b, c, s, R, r2, &E, f);
    else
        water_water_sites(a, b, s, 1.0, &E, f);
    *ESS += E;
}
