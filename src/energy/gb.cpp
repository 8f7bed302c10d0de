#include "energy/gb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "control/log.h"
#include "model/forcefield.h"
#include "model/reslists.h"

double born_p1 = 0.073;
double born_p2 = 0.921;
double born_p3 = 6.211;
double born_p4 = 15.236;
double born_p5 = 1.254;
double born_epsilonwater = 80.0;
double born_doffset = -0.09;
double born_c;
double born_d_inv;
double born_p4_invd;
double born_p5inv;

namespace {

constexpr double FOUR_PI_THIRD = 4.1887902047863905;
constexpr double PI_THIRD = 1.0471975511965976;
// born_doffset + born_p1: the lone atom's radius is rho minus this
constexpr double RHO_OFFSET = 0.017;
constexpr double STILL_12 = -0.005548192771084338; // -P2/166

bool is_hydrogen(const atom *a) {
    return a->atomtype->element == 1;
}

bool is_aliphatic_carbon(const atom *a) {
    return strcmp(a->atomtype->name, "CT") == 0 || strcmp(a->atomtype->name, "CY") == 0;
}

atom *other_end(const bnd *b, const atom *a) {
    return b->atom1 == a ? b->atom2 : b->atom1;
}

bool joins(const bnd *b, const atom *p, const atom *q) {
    return (b->atom1 == p && b->atom2 == q) || (b->atom1 == q && b->atom2 == p);
}

// Bonds of every atom, by index into the bond array, in bond order.
std::vector<std::vector<int32_t>> bonds_by_atom(const state *s) {
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(s->natoms));
    for (int32_t k = 0; k < s->nbnd; k++) {
        const bnd &b = s->bnd[k];
        out[static_cast<size_t>(b.atom1 - s->atoms)].push_back(k);
        if (b.atom2 != b.atom1) out[static_cast<size_t>(b.atom2 - s->atoms)].push_back(k);
    }
    return out;
}

void set_rho_and_charge(state *s) {
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        a->rho = 0.5 * a->atomtype->sigma;
        if (is_hydrogen(a) && a->atomtype->sigma == 0.0) a->rho = 1.15;
        if (a->type == 302 || a->type == 752 || a->type == 4030) a->rho *= 1.3;
        a->qb = a->q;
    }
}

// Charges are stored times sqrt(332.06); a merged charge below 1e-6 e is a rounding remainder
// (a methyl carbon and its three hydrogens sum to about -1e-16), not a charged atom.
constexpr double MERGED_ZERO = 1e-6 * 18.222513547806734;

// Hydrogens on aliphatic carbons hand their GB charge to the carbon.
void merge_united_atom_charges(state *s) {
    for (int32_t k = 0; k < s->nbnd; k++) {
        atom *a = s->bnd[k].atom1, *b = s->bnd[k].atom2;
        if (is_aliphatic_carbon(a) && is_hydrogen(b)) {
            a->qb += b->qb;
            b->qb = 0.0;
        }
        if (is_aliphatic_carbon(b) && is_hydrogen(a)) {
            b->qb += a->qb;
            a->qb = 0.0;
        }
    }
    for (int32_t i = 0; i < s->natoms; i++)
        if (std::fabs(s->atoms[i].qb) < MERGED_ZERO) s->atoms[i].qb = 0.0;
}

// Sphere volume less the caps cut off by the bonded neighbours at 1.01 times their equilibrium
// distance.
void set_volumes(state *s, const std::vector<std::vector<int32_t>> &by_atom) {
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        const double ri = a->rho;
        a->rbinv_const = 1.0 / (ri - RHO_OFFSET);
        double V = FOUR_PI_THIRD * ri * ri * ri;
        for (int32_t k : by_atom[static_cast<size_t>(i)]) {
            const bnd &b = s->bnd[k];
            const double rj = other_end(&b, a)->rho;
            const double d = 1.01 * b.r0;
            // a neighbour sphere that misses this one cuts nothing, one that swallows it cuts
            // it whole
            const double h = std::clamp(ri * (1.0 + (rj * rj - ri * ri - d * d) / (2.0 * d * ri)),
                                        0.0, 2.0 * ri);
            V -= PI_THIRD * h * h * (3.0 * ri - h);
        }
        if (!(V >= 0.0))
            fatal(" Error: negative volume: %10.5f (ATOM: %4d %4s %4d %4s)\n", V, a->number,
                  a->name, a->res->number, a->res->name);
        a->vol = a->vol_old = V;
    }
}

// The last bond in bond order that joins p and q, or none.
const bnd *last_bond_between(const state *s, const std::vector<int32_t> &bonds_of_p, const atom *p,
                             const atom *q) {
    const bnd *found = nullptr;
    for (int32_t k : bonds_of_p)
        if (joins(&s->bnd[k], p, q)) found = &s->bnd[k];
    return found;
}

// Weight of an angle's 1-3 pair: 0 when its ends are bonded (three-membered ring), 0.5 when they
// share a second neighbour (four-membered ring); the last finding in bond order decides.
double ring_weight(const state *s, const std::vector<std::vector<int32_t>> &by_atom, atom *i,
                   const atom *m, const atom *k) {
    double w = 1.0;
    for (int32_t bi : by_atom[static_cast<size_t>(i - s->atoms)]) {
        const atom *v = other_end(&s->bnd[bi], i);
        if (v == m) continue;
        if (v == k) w = 0.0;
        for (int32_t bk : by_atom[static_cast<size_t>(k - s->atoms)])
            if (joins(&s->bnd[bk], k, v)) w = 0.5;
    }
    return w;
}

// 1-2 and 1-3 descreening from the equilibrium geometry, for rigid covalent geometry.
void add_fixed_12_13(state *s, const std::vector<std::vector<int32_t>> &by_atom) {
    for (int32_t n = 0; n < s->nbnd; n++) {
        const bnd &b = s->bnd[n];
        atom *i = b.atom1, *k = b.atom2;
        if (i->qb == 0.0 || k->qb == 0.0) continue;
        const double r2 = b.r0 * b.r0;
        const double r4 = r2 * r2;
        i->rbinv_const += STILL_12 * k->vol / r4;
        k->rbinv_const += STILL_12 * i->vol / r4;
    }
    const double still_13 = born_d_inv * born_p3;
    for (int32_t n = 0; n < s->nang; n++) {
        const ang &g = s->ang[n];
        atom *i = g.atom1, *m = g.atom2, *k = g.atom3;
        if (i->qb == 0.0 || k->qb == 0.0) continue;
        const bnd *b1 = last_bond_between(s, by_atom[static_cast<size_t>(i - s->atoms)], i, m);
        const bnd *b2 = last_bond_between(s, by_atom[static_cast<size_t>(m - s->atoms)], m, k);
        if (!b1 || !b2) continue;
        const double w = ring_weight(s, by_atom, i, m, k);
        const double r1 = b1->r0, r2 = b2->r0;
        const double d2 = r1 * r1 + r2 * r2 - 2.0 * r1 * r2 * std::cos(g.alpha0);
        const double d4 = d2 * d2;
        i->rbinv_const += w * still_13 * k->vol / d4;
        k->rbinv_const += w * still_13 * i->vol / d4;
    }
}

} // namespace

void check_gb_settings(const state *s) {
    if (s->gb_mode != 1 && s->gb_mode != 2)
        fatal("error: \"gb_mode\" must be 1 or 2, not %d\n", s->gb_mode);
    if (!(s->epsilon_intra > 0.0) || !std::isfinite(s->epsilon_intra))
        fatal("error: \"intra molecule epsilon\" must be a positive number, not %g\n",
              s->epsilon_intra);
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        if (!(a->rho > RHO_OFFSET))
            fatal("error: atom %d %s (%s %d) has the Still radius %g A, at or below %g A: its "
                  "lone-atom inverse Born radius 1/(rho - %g) would not be positive\n",
                  a->number, a->name, a->res->name, a->res->number, a->rho, RHO_OFFSET, RHO_OFFSET);
    }
}

void init_gb(state *s) {
    born_c = -(1.0 / s->epsilon_intra - 0.0125);
    born_d_inv = -0.006024096385542169;
    born_p5inv = 0.7974481658692185;
    born_p4_invd = -0.09178313253012049;
    const auto by_atom = bonds_by_atom(s);
    set_rho_and_charge(s);
    check_gb_settings(s);
    if (s->united_atom == 1) merge_united_atom_charges(s);
    set_volumes(s, by_atom);
    if (s->use_gb_flex123 == 0) add_fixed_12_13(s, by_atom);
}

double born_contact_r4inv(double r2, double rho_i, double rho_j) {
    const double sum = rho_i + rho_j;
    const double s2 = sum * sum;
    if (r2 > born_p5inv * s2) return 1.0 / (r2 * r2);
    const double c = 0.5 * (1.0 - std::cos(pi * born_p5 * r2 / s2));
    return c * c / (r2 * r2);
}

static inline void add_descreening(atom *a, atom *b, double term) {
    a->rbinv += b->vol * term;
    b->rbinv += a->vol * term;
}

void rborn_inv_STILL_12(atom *a, atom *b, double r2) {
    add_descreening(a, b, born_d_inv * born_p2 / (r2 * r2));
}
void rborn_inv_STILL_13(atom *a, atom *b, double r2) {
    add_descreening(a, b, born_d_inv * born_p3 / (r2 * r2));
}
void rborn_inv_STILL_14(atom *a, atom *b, double r2) {
    add_descreening(a, b, born_p4_invd * born_contact_r4inv(r2, a->rho, b->rho));
}

double e_egb_ij_(double qi, double qj, double rbi, double rbj, double rbinvi, double rbinvj,
                 double r2) {
    return e_egb_ij_t<double>(qi, qj, rbi, rbj, rbinvi, rbinvj, r2);
}
float e_egb_ij_f(float qi, float qj, float rbi, float rbj, float rbinvi, float rbinvj, float r2) {
    return e_egb_ij_t<float>(qi, qj, rbi, rbj, rbinvi, rbinvj, r2);
}
double e_egb_ii_(double q, double rbinv) {
    return 0.5 * born_c * q * q * rbinv;
}
// A negative inverse radius (more descreening than the atom's own sphere allows) would make the
// pair distance function the square root of a negative number for most distances, and every
// energy NaN. The energies then see the atom with radius 10000 A, as the packed kernels do; the
// atom keeps its negative radius otherwise.
constexpr double RB_NEGATIVE = 10000.0, RBINV_NEGATIVE = 0.0001;

double e_egb_ij(const atom *a, const atom *b, double r2) {
    const bool na = a->rbinv < 0.0, nb = b->rbinv < 0.0;
    return e_egb_ij_(a->qb, b->qb, na ? RB_NEGATIVE : a->rb, nb ? RB_NEGATIVE : b->rb,
                     na ? RBINV_NEGATIVE : a->rbinv, nb ? RBINV_NEGATIVE : b->rbinv, r2);
}
double e_egb_ii(const atom *a) {
    return e_egb_ii_(a->qb, a->rbinv < 0.0 ? RBINV_NEGATIVE : a->rbinv);
}

void feather_egb(double r2, const cutoff *c, double *E) {
    if (r2 > c->r2_inner) *E *= (c->r2_cut - r2) * c->inv_switch_r2;
}

double get_E_sasa(const atom *a, double r_probe) {
    const double r = r_probe + a->rho;
    return r * r * std::pow(a->rho * a->rbinv, 6);
}

double get_dE_sasa(const atom *a, double r_probe) {
    const double r = r_probe + a->rho;
    return r * r * (std::pow(a->rho * a->rbinv, 6) - std::pow(a->rho * a->rbinv_old, 6));
}

void check_gb_energies(const state *s, const char *where) {
    const double limit = 1e6 * (s->natoms > 0 ? s->natoms : 1);
    const bool bad = !(std::fabs(s->EGB) <= limit) || !(std::fabs(s->ESASA) <= limit);
    if (bad)
        fatal("%s: error: generalized Born energy EGB = %g kcal/mol, ESASA = %g kcal/mol is not "
              "finite or above 1e6 kcal/mol per atom (Born radii driven through zero by the "
              "descreening sum)\n",
              where, s->EGB, s->ESASA);
}
