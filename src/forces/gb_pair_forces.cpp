/*
 * Computes generalized Born pair terms in double precision. The Born energy is summed over atom
 * pairs of one or two residues, and each pair also adds to its atoms' dE/da entries. The
 * residue-pair Coulomb and Lennard-Jones routine adds chain-rule forces through descreening and,
 * when given an array, dE/d(volume) factors. Unlinked residue pairs are skipped beyond the
 * reference-atom cut-off; inside it their energies are scaled by S and the switch derivative acts
 * on the reference atoms. Self pairs and pairs with an nb123 table use coded atom pairs without
 * shift or switch.
 */
#include "forces/gb_pair_forces.h"

#include <cmath>
#include <cstring>

#include "energy/gb.h"
#include "forces/born_radii_dbl.h"
#include "forces/pair_forces_dbl.h"

namespace {

using pair_dbl::add_f;
using pair_dbl::displacement;

constexpr double no_shift[3] = {0.0, 0.0, 0.0};

// Lipid head-group residues whose polarisation is left to the membrane model.
bool excluded_from_egb(const res *r) {
    return strcmp(r->name, "DPP") == 0 &&
           (r->number == 2 || r->number == 3 || r->number == 5 || r->number == 6);
}

// Switch and its force on the reference atoms of an unlinked pair within the cut-off; false
// beyond it. R is the shifted reference displacement.
bool reference_switch(const res *a, const res *b, const double *shift, const cutoff *c, double *S,
                      double *D, double *R) {
    const double r2 = displacement(a->ref->x, b->ref->x, shift, R);
    // The negated test also rejects a NaN distance. S stays 1 and D 0 up to the inner radius, or
    // always when feathering is off.
    if (!(r2 < c->r2_cut)) return false;
    *S = 1.0;
    *D = 0.0;
    if (c->use_feather == 1 && r2 > c->r2_inner) get_feather(r2, c, S, D);
    return true;
}

inline void switch_force(const res *a, const res *b, double E, double D, const double *R,
                         double *f) {
    // The unscaled energy times the switch derivative, equal and opposite on the two reference
    // atoms.
    add_f(f, a->ref, -E * D, R);
    add_f(f, b->ref, E * D, R);
}

// Chain-rule factor h of one descreening pair (gradient on a = h d) and, with dvol, the pair's
// dE/d(volume) factors. w is the pair's weight; plain pairs have no close-contact factor.
inline double chain_rule(const atom *a, const atom *b, double r2, double w, bool plain,
                         double *dvol) {
    double ccf = 1.0, dccf = 0.0;
    if (!plain) {
        const double s = a->rho + b->rho;
        const double s2 = s * s;
        get_dccf_drij(r2, born_p5inv * s2, s2, &ccf, &dccf);
    }
    const double ga = a->dEda * a->rb * a->rb, gb = b->dEda * b->rb * b->rb;
    const double r4inv = 1.0 / (r2 * r2);
    if (dvol) {
        const double t = w * ccf * r4inv;
        // Indexed by force_index, so each atom here needs one.
        dvol[a->force_index] += gb * t;
        dvol[b->force_index] += ga * t;
    }
    return (4.0 * ccf - dccf) * w * r4inv / r2 * (ga * b->vol + gb * a->vol);
}

// Coulomb and Lennard-Jones of a pair: energies and force factor g (force on a = g d).
inline void nb_pair(const atom *a, const atom *b, double r2, double *Eq, double *Elj, double *g) {
    // g is -dE/dr divided by r. For r2 = 4, r2inv is 0.25 and the Coulomb part of g is q_a q_b /
    // 8.
    const double rinv = 1.0 / std::sqrt(r2);
    const double r2inv = rinv * rinv;
    const double r6inv = r2inv * r2inv * r2inv;
    const double eq = a->q * b->q * rinv;
    const double E12 = a->sqrtA * b->sqrtA * r6inv * r6inv, E6 = a->sqrtB * b->sqrtB * r6inv;
    *Eq = eq;
    *Elj = E12 - E6;
    *g = (12.0 * E12 + eq - 6.0 * E6) * r2inv;
}

// A coded pair of one residue or of two linked residues (no shift, no switch).
inline void near_pair(const atom *a, const atom *b, uint8_t code, int32_t flex, double *Eq,
                      double *Elj, double *f, double *dvol) {
    bool plain;
    const double w = descreening_weight(code, flex, &plain);
    // A zero weight means the coded pair adds nothing, neither nonbonded nor descreening.
    if (w == 0.0) return;
    double d[3];
    const double r2 = displacement(a->x, b->x, no_shift, d);
    double g = 0.0;
    // Only codes 4 and up carry Coulomb and Lennard-Jones, code 4 with the 1-4 scale factors.
    // Lower codes with nonzero weight add only the descreening force h.
    if (code >= 4) {
        double eq, elj;
        nb_pair(a, b, r2, &eq, &elj, &g);
        if (code == 4) {
            eq *= SCL_14_COULOMB;
            elj *= SCL_14_LJ;
            g *= SCL_14_LJ;
        }
        *Eq += eq;
        *Elj += elj;
    }
    const double h = chain_rule(a, b, r2, w, plain, dvol);
    add_f(f, a, g - h, d);
    add_f(f, b, -(g - h), d);
}

} // namespace

void egb_f_ij(const atom *a, const atom *b, double r2, double S, double *E, double *u, double *w) {
    // l = r2/(4 Ra Rb) and f2 = r2 + Ra Rb exp(-l). At r2 = 0, f2 is Ra Rb, so E is born_c q_a q_b
    // / sqrt(Ra Rb).
    const double l = 0.25 * r2 * a->rbinv * b->rbinv;
    const double m = std::exp(-l);
    const double f2 = r2 + a->rb * b->rb * m;
    const double e = born_c * a->q * b->q / std::sqrt(f2);
    const double ef2 = e / f2;
    *E = e;
    *u = S * ef2 * (1.0 - 0.25 * m);
    *w = -S * ef2 * 0.5 * m * (1.0 + l);
}

void egb_f_ii(const atom *a, double *E, double *dEda) {
    *E = 0.5 * born_c * a->q * a->q * a->rbinv;
    *dEda = -*E * a->rbinv;
}

void e_f_dbl_egb_self(const res *r, double *E, double *f, double *dEda) {
    *E = 0.0;
    const int32_t n = r->numatoms;
    // Each atom's self term once and each unordered pair once (j > i), unswitched and unshifted.
    for (int32_t i = 0; i < n; i++) {
        const atom *a = r->atoms[i];
        double e, de;
        egb_f_ii(a, &e, &de);
        *E += e;
        dEda[a->force_index] += de;
        for (int32_t j = i + 1; j < n; j++) {
            const atom *b = r->atoms[j];
            double d[3], u, w;
            const double r2 = displacement(a->x, b->x, no_shift, d);
            egb_f_ij(a, b, r2, 1.0, &e, &u, &w);
            *E += e;
            add_f(f, a, u, d);
            add_f(f, b, -u, d);
            dEda[a->force_index] += w * b->rb;
            dEda[b->force_index] += w * a->rb;
        }
    }
}

double e_f_dbl_egb_RES_RES(const res *a, const res *b, const double *shift, double S, double *f,
                           double *dEda) {
    double E = 0.0;
    for (int32_t i = 0; i < a->numatoms; i++) {
        const atom *ai = a->atoms[i];
        for (int32_t j = 0; j < b->numatoms; j++) {
            const atom *bj = b->atoms[j];
            double d[3], e, u, w;
            const double r2 = displacement(ai->x, bj->x, shift, d);
            egb_f_ij(ai, bj, r2, S, &e, &u, &w);
            E += e;
            add_f(f, ai, u, d);
            add_f(f, bj, -u, d);
            dEda[ai->force_index] += w * bj->rb;
            dEda[bj->force_index] += w * ai->rb;
        }
    }
    return E;
}

void e_f_dbl_egb(const res *a, const res *b, const uint8_t *code, const cutoff *c,
                 const double *half_box, double *EGB, double *f, double *dEda) {
    // An excluded residue drops every Born pair it is part of, including its pair with itself.
    if (excluded_from_egb(a) || excluded_from_egb(b)) return;
    if (a == b) {
        double E;
        e_f_dbl_egb_self(a, &E, f, dEda);
        *EGB += E;
        return;
    }
    double shift[3], R[3], S, D;
    get_dr_from_drcnb(shift, *code, half_box);
    if (!reference_switch(a, b, shift, c, &S, &D, R)) return;
    const double E = e_f_dbl_egb_RES_RES(a, b, shift, S, f, dEda);
    if (D != 0.0) switch_force(a, b, E, D, R, f);
    *EGB += S * E;
}

void e_f_dbl_enb_gbsa_chainrule_RES_RES(const res *a, const res *b, const uint8_t *code,
                                        const cutoff *c, const double *half_box, int32_t flex,
                                        double *Ecoul, double *Evdw, double *E_intra,
                                        double *E_inter, double *f, double *dvol) {
    double Eq = 0.0, Elj = 0.0;
    // A residue with itself uses its own table; another pair has one only when linked, and a null
    // table sends it to the switched path. Entries are read i-major, j starting past i for a self
    // pair.
    const uint8_t *m = a == b ? a->nb123 : get_nb123_dbl_SOLUTE_SOLUTE(a, b);
    if (a == b || m) {
        if (m) {
            const int32_t nb = b->numatoms;
            for (int32_t i = 0; i < a->numatoms; i++) {
                const int32_t j0 = a == b ? i + 1 : 0;
                for (int32_t j = j0; j < nb; j++)
                    near_pair(a->atoms[i], b->atoms[j], *m++, flex, &Eq, &Elj, f, dvol);
            }
        }
        *Ecoul += Eq;
        *Evdw += Elj;
        *E_intra += Eq + Elj;
        return;
    }
    double shift[3], R[3], S, D;
    get_dr_from_drcnb(shift, *code, half_box);
    if (!reference_switch(a, b, shift, c, &S, &D, R)) return;
    for (int32_t i = 0; i < a->numatoms; i++) {
        const atom *ai = a->atoms[i];
        for (int32_t j = 0; j < b->numatoms; j++) {
            const atom *bj = b->atoms[j];
            double d[3], eq, elj, g;
            const double r2 = displacement(ai->x, bj->x, shift, d);
            nb_pair(ai, bj, r2, &eq, &elj, &g);
            Eq += eq;
            Elj += elj;
            // Unlinked atom pairs all use weight born_p4_invd with the close-contact factor. Only
            // the nonbonded force is scaled by S, not the descreening term h.
            const double h = chain_rule(ai, bj, r2, born_p4_invd, false, dvol);
            add_f(f, ai, S * g - h, d);
            add_f(f, bj, -(S * g - h), d);
        }
    }
    // Uses the unscaled sum, before Eq and Elj are multiplied by S.
    if (D != 0.0) switch_force(a, b, Eq + Elj, D, R, f);
    Eq *= S;
    Elj *= S;
    *Ecoul += Eq;
    *Evdw += Elj;
    if (a->mol == b->mol)
        *E_intra += Eq + Elj;
    else
        *E_inter += Eq + Elj;
}
