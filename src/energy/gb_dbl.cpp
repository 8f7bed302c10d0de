/*
 * Evaluates generalized Born energies in double precision for full recomputes and Monte Carlo
 * moves. The full path sets each atom's rbinv to a baseline, adds every entry's descreening and
 * inverts to rb. It then sums pair energies per entry and the surface term. A move instead patches
 * rbinv for the entries of the moved residues: it removes each accepted term, adds the trial one
 * and recomputes Coulomb and Lennard-Jones. This flags gb_affected residues, whose radii are
 * re-inverted before any GB energy is evaluated. Those energies are then recomputed for the
 * entries of the moved and the nearby residues.
 */
#include "energy/gb_dbl.h"

#include <cmath>

#include "control/log.h"
#include "energy/enblist.h"
#include "energy/gb.h"
#include "energy/membrane.h"
#include "energy/nonbonded_dbl.h"
#include "model/reslists.h"

namespace {

constexpr double FOUR_PI = 12.566370614359172;

// Pointer order is array order, as residues are consecutive in one array.
bool in_range(const res *r, const res *first, const res *last) {
    return r >= first && r <= last;
}

bool has_gb_charge(const atom *a) {
    return a->qb != 0.0;
}

// The shared exclusion matrix of two covalently linked residues (a before b), or none.
const uint8_t *linked_nb123(const res *a, const res *b) {
    // Only a's link list is searched, so a must be the residue that holds the link; otherwise
    // null.
    for (int32_t k = 0; k < a->ncov; k++)
        if (a->cov[k].res == b) return a->cov[k].nb123;
    return nullptr;
}

double ref_r2(const res *a, const res *b) {
    return get_r2_(a->ref->x, b->ref->x);
}

double ref_r2_old(const res *a, const res *b) {
    return get_r2_(a->ref->x_old, b->ref->x_old);
}

// The bulk radii of the membrane's surface estimate descreen with the full volumes, which no
// move changes.
void add_bulk_descreening(atom *a, atom *b, double term) {
    a->rbinv_bulk += b->vol0 * term;
    b->rbinv_bulk += a->vol0 * term;
}

void add_descreening(atom *a, atom *b, double term, int32_t membrane) {
    a->rbinv += b->vol * term;
    b->rbinv += a->vol * term;
    if (membrane == 1) add_bulk_descreening(a, b, term);
}

// Change of a flexible 1-2 or 1-3 descreening term between the accepted and the trial
// geometry and volumes.
void flexible_change(atom *a, atom *b, uint8_t code, double r2, double r2_old, int32_t membrane) {
    // Code 2 takes P2 and code 3 takes P3. The accepted term, with the old distance and volumes,
    // is swapped for the trial term.
    const double w = born_d_inv * (code == 2 ? born_p2 : born_p3);
    const double t = w / (r2 * r2), t_old = w / (r2_old * r2_old);
    a->rbinv += b->vol * t - b->vol_old * t_old;
    b->rbinv += a->vol * t - a->vol_old * t_old;
    if (membrane == 1) add_bulk_descreening(a, b, t - t_old);
}

// A pair of one residue or of two linked residues in a move: its Coulomb and Lennard-Jones
// terms (halved for 1-4 pairs) and its full-weight descreening change. 1-2 and 1-3 pairs take
// no part.
void move_pair_by_code(atom *a, atom *b, uint8_t code, int32_t flex, int32_t membrane, double *Ec,
                       double *Ev) {
    // Codes up to 3 get no Coulomb or Lennard-Jones term. Code 4 is scaled below, and higher codes
    // count in full.
    if (code <= 3) {
        // flexible 1-2/1-3 terms follow the geometry and the (membrane) volumes
        if (flex == 1 && (code == 2 || code == 3) && has_gb_charge(a) && has_gb_charge(b))
            flexible_change(a, b, code, get_r2(a, b), get_r2_old(a, b), membrane);
        return;
    }
    const double r2 = get_r2(a, b);
    double ec, ev;
    e_nb_(a, b, r2, &ec, &ev);
    if (code == 4) {
        ec *= SCL_14_COULOMB;
        ev *= SCL_14_LJ;
    }
    *Ec += ec;
    *Ev += ev;
    if (has_gb_charge(a) && has_gb_charge(b))
        e_nb_gbsa_STILL_1_1(a, b, r2, get_r2_old(a, b), membrane);
}

// A pair of one residue or of two linked residues in the full recompute.
void recompute_pair_by_code(atom *a, atom *b, uint8_t code, int32_t flex) {
    // Code 0 or 1 adds nothing. Fixed 1-2 and 1-3 terms are already in rbinv_const, so only flex
    // == 1 recomputes them.
    if (!has_gb_charge(a) || !has_gb_charge(b)) return;
    if (code >= 4)
        rborn_inv_STILL_14(a, b, get_r2(a, b));
    else if (flex == 1 && code == 2)
        rborn_inv_STILL_12(a, b, get_r2(a, b));
    else if (flex == 1 && code == 3)
        rborn_inv_STILL_13(a, b, get_r2(a, b));
}

// Visits the coded atom pairs of an entry: a residue's own pairs i < j in matrix order, or every
// pair of two linked residues. Returns false for two unlinked residues.
template <class F> bool for_coded_pairs(const res *A, const res *B, F &&f) {
    if (A == B) {
        const uint8_t *code = A->nb123;
        // The residue's matrix stores the upper triangle row by row. With 3 atoms, the codes are
        // for pairs (0,1), (0,2) and (1,2) in that order.
        if (!code) return true; // fewer than two atoms
        for (int32_t i = 0; i < A->numatoms; i++)
            for (int32_t j = i + 1; j < A->numatoms; j++)
                f(A->atoms[i], A->atoms[j], *code++);
        return true;
    }
    const uint8_t *m = linked_nb123(A, B);
    if (!m) return false;
    const int32_t nb = B->numatoms;
    for (int32_t i = 0; i < A->numatoms; i++)
        for (int32_t j = 0; j < nb; j++)
            f(A->atoms[i], B->atoms[j], m[i * nb + j]);
    return true;
}

template <class F> void for_all_pairs(const res *A, const res *B, F &&f) {
    for (int32_t i = 0; i < A->numatoms; i++)
        for (int32_t j = 0; j < B->numatoms; j++)
            f(A->atoms[i], B->atoms[j]);
}

// GB energy of one entry. The move form leaves out atoms of type -1 and marks near residues.
template <bool move_form> double entry_egb(enb_entry *e, const cutoff *c, double gb_cutoff2) {
    res *A = e->res1, *B = e->res2;
    const double r2_ref = ref_r2(A, B);
    // Both residues are marked by reference distance alone, before and whatever the r2_cut test
    // below.
    if (move_form && r2_ref < gb_cutoff2) A->gb_near = B->gb_near = 1;
    auto takes_part = [](const atom *a) {
        return has_gb_charge(a) && (!move_form || a->type != -1);
    };
    double E = 0.0;
    if (A == B) {
        for (int32_t i = 0; i < A->numatoms; i++) {
            const atom *ai = A->atoms[i];
            if (!takes_part(ai)) continue;
            E += e_egb_ii(ai);
            for (int32_t j = i + 1; j < A->numatoms; j++) {
                const atom *aj = A->atoms[j];
                if (takes_part(aj)) E += e_egb_ij(ai, aj, get_r2(ai, aj));
            }
        }
        return E;
    }
    // The negated test treats a NaN reference distance as outside the cut-off.
    if (!(c->r2_cut > r2_ref)) return 0.0;
    for_all_pairs(A, B, [&](const atom *a, const atom *b) {
        if (takes_part(a) && takes_part(b)) E += e_egb_ij(a, b, get_r2(a, b));
    });
    if (c->use_feather == 1) feather_egb(r2_ref, c, &E);
    return E;
}

} // namespace

// The accepted term leaves with the accepted volumes: in the membrane a move changes the
// volumes of the moved atoms (elsewhere vol_old stays equal to vol).
void remove_old_descreening(atom *a, atom *b, double r2_old, int32_t membrane) {
    // The surface radii's bulk sum drops the same term t, weighted by vol0 through
    // add_bulk_descreening.
    const double t = born_p4_invd * born_contact_r4inv(r2_old, a->rho, b->rho);
    a->rbinv -= b->vol_old * t;
    b->rbinv -= a->vol_old * t;
    if (membrane == 1) add_bulk_descreening(a, b, -t);
}

void e_nb_gbsa_STILL_1_1(atom *a, atom *b, double r2, double r2_old, int32_t membrane) {
    // Adds the trial-geometry term first, then removes the accepted one; rbinv ends at its net
    // change.
    e_nb_gbsa_STILL_0_1(a, b, r2, membrane);
    remove_old_descreening(a, b, r2_old, membrane);
}

void e_nb_gbsa_STILL_0_1(atom *a, atom *b, double r2, int32_t membrane) {
    add_descreening(a, b, born_p4_invd * born_contact_r4inv(r2, a->rho, b->rho), membrane);
}

void e_nb_gbsa_STILL_1_0(atom *a, atom *b, double r2_old, int32_t membrane) {
    remove_old_descreening(a, b, r2_old, membrane);
}

void calc_enb_and_rborn_inv_STILL(enb_entry *e, const cutoff *c, int32_t flex, int32_t membrane) {
    res *A = e->res1, *B = e->res2;
    // Both residues are flagged even when no term changes, so their radii are re-inverted.
    A->gb_affected = B->gb_affected = 1;
    double Ec = 0.0, Ev = 0.0;
    const bool coded = for_coded_pairs(A, B, [&](atom *a, atom *b, uint8_t code) {
        move_pair_by_code(a, b, code, flex, membrane, &Ec, &Ev);
    });
    if (!coded) {
        const double r2_ref = ref_r2(A, B), r2_ref_old = ref_r2_old(A, B);
        // Decides whether a term is in rbinv to remove. This matches the accepted evaluation only
        // if that used the same test on the old reference positions.
        const bool inside_old = c->r2_cut > r2_ref_old;
        if (c->r2_cut > r2_ref) {
            for_all_pairs(A, B, [&](atom *a, atom *b) {
                const double r2 = get_r2(a, b);
                double ec, ev;
                e_nb_(a, b, r2, &ec, &ev);
                Ec += ec;
                Ev += ev;
                if (!has_gb_charge(a) || !has_gb_charge(b)) return;
                if (inside_old)
                    e_nb_gbsa_STILL_1_1(a, b, r2, get_r2_old(a, b), membrane);
                else
                    e_nb_gbsa_STILL_0_1(a, b, r2, membrane);
            });
            // The switch scales only Coulomb and Lennard-Jones; descreening is added unswitched.
            if (c->use_feather == 1) feather(r2_ref, c, &Ec, &Ev);
        } else if (inside_old) {
            for_all_pairs(A, B, [membrane](atom *a, atom *b) {
                if (has_gb_charge(a) && has_gb_charge(b))
                    e_nb_gbsa_STILL_1_0(a, b, get_r2_old(a, b), membrane);
            });
        }
    }
    e->Ecoul = Ec;
    e->Evdw = Ev;
}

void calc_segment_enb_and_rborn_inv_STILL(res *first, res *last, const cutoff *c, int32_t flex,
                                          int32_t membrane, double *dEcoul, double *dEvdw) {
    *dEcoul = *dEvdw = 0.0;
    for (res *p = first; p <= last; p++) {
        for (int32_t k = 0; k < p->nenb; k++) {
            enb_entry *e = p->enb[k];
            const res *partner = e->res1 == p ? e->res2 : e->res1;
            // an entry with an earlier residue of the range was taken there
            if (partner >= first && partner < p) continue;
            calc_enb_and_rborn_inv_STILL(e, c, flex, membrane);
            *dEcoul += e->Ecoul - e->Ecoul_old;
            *dEvdw += e->Evdw - e->Evdw_old;
        }
    }
}

void calc_res_enb_and_rborn_inv_STILL(res *r, const cutoff *c, int32_t flex, int32_t membrane,
                                      double *dEcoul, double *dEvdw) {
    calc_segment_enb_and_rborn_inv_STILL(r, r, c, flex, membrane, dEcoul, dEvdw);
}

void calc_egb_mode2(enb_entry *e, const cutoff *c, double gb_cutoff2) {
    e->EGB = entry_egb<true>(e, c, gb_cutoff2);
}

void calc_egb(enb_entry *e, const cutoff *c) {
    e->EGB = entry_egb<false>(e, c, 0.0);
}

void calc_segment_egb_mode2(res *first, res *last, state *s, int32_t, int32_t, double *dEcoul,
                            double *dEvdw, double *dEGB) {
    *dEGB = 0.0;
    // Every residue's flags are cleared, as later passes read them over the whole system.
    for (int32_t i = 0; i < s->nres; i++)
        s->res[i].gb_affected = s->res[i].gb_near = 0;
    const cutoff *c = &s->cutoff_rec;
    calc_segment_enb_and_rborn_inv_STILL(first, last, c, s->use_gb_flex123, s->use_gb_membrane,
                                         dEcoul, dEvdw);
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        if (r->gb_affected != 1) continue;
        for (int32_t k = 0; k < r->numatoms; k++)
            r->atoms[k]->rb = 1.0 / r->atoms[k]->rbinv;
    }
    // Pass 1: the entries of the moved residues, which also marks the near residues.
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        if (e->res1->gb_affected != 1 || e->res2->gb_affected != 1) continue;
        if (!in_range(e->res1, first, last) && !in_range(e->res2, first, last)) continue;
        calc_egb_mode2(e, c, s->gb_cutoff2);
        *dEGB += e->EGB - e->EGB_old;
    }
    // Pass 2: entries between unmoved residues near the move.
    for (int32_t k = 0; k < s->nentries; k++) {
        enb_entry *e = &s->entries[k];
        if (e->res1->gb_near != 1 || e->res2->gb_near != 1) continue;
        // Entries touching the range were taken in pass 1, provided both residues were affected.
        if (in_range(e->res1, first, last) || in_range(e->res2, first, last)) continue;
        if (!(ref_r2(e->res1, e->res2) < s->gb_cutoff2)) continue;
        calc_egb_mode2(e, c, s->gb_cutoff2);
        *dEGB += e->EGB - e->EGB_old;
    }
}

double calc_res_esasa(const res *r, double r_probe) {
    double sum = 0.0;
    for (int32_t k = 0; k < r->numatoms; k++)
        if (has_gb_charge(r->atoms[k])) sum += get_dE_sasa(r->atoms[k], r_probe);
    return sum;
}

double calc_segment_esasa(state *s) {
    double d = 0.0;
    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].gb_affected == 1)
            d += s->sigma * FOUR_PI * calc_res_esasa(&s->res[i], s->r_probe);
    return d;
}

void calc_segment_egb(res *first, res *last, state *s, int32_t use_cutoff, int32_t use_feather,
                      double *dEcoul, double *dEvdw, double *dEGB, double *dESASA) {
    if (s->use_gb_membrane != 1) {
        calc_segment_egb_mode2(first, last, s, use_cutoff, use_feather, dEcoul, dEvdw, dEGB);
        *dESASA = calc_segment_esasa(s);
        return;
    }
    // The depth baselines of the moved atoms change before the descreening update, so rbinv
    // carries both changes.
    for (res *p = first; p <= last; p++)
        calc_res_gm_fz_vol_dbl(p, s);
    calc_segment_egb_mode2(first, last, s, use_cutoff, use_feather, dEcoul, dEvdw, dEGB);
    // A moved residue without pair entries changed its baseline and depth all the same: flagged
    // affected, its radii and surface terms are refreshed here and committed or restored with
    // the others.
    for (res *p = first; p <= last; p++) {
        if (p->gb_affected == 1) continue;
        p->gb_affected = 1;
        for (int32_t k = 0; k < p->numatoms; k++)
            p->atoms[k]->rb = 1.0 / p->atoms[k]->rbinv;
    }
    *dESASA = calc_segment_esasa_membrane(s);
}

double calc_segment_esasa_membrane(state *s) {
    double d = 0.0;
    for (int32_t i = 0; i < s->nres; i++) {
        const res *r = &s->res[i];
        if (r->gb_affected != 1) continue;
        for (int32_t k = 0; k < r->numatoms; k++) {
            atom *a = r->atoms[k];
            if (!has_gb_charge(a)) continue;
            // The surface area follows the bulk inverse radius; the tension depends on the atom's
            // current depth.
            a->sasa = membrane_sasa_t(a->rho, a->rbinv_bulk, s->r_probe);
            a->esasa = calc_atom_Esasa_membrane(a, s);
            d += a->esasa - a->esasa_old;
        }
    }
    return d;
}

void calc_res_gm_fz_vol_dbl(res *r, state *s) {
    for (int32_t k = 0; k < r->numatoms; k++) {
        atom *a = r->atoms[k];
        calc_atom_gm_fz_vol(a, s->born_mode, s->vz_mode, s->gcenter, s->gcenter2, s->L,
                            s->gamma_born, s->gamma_born2, s->gamma_vz);
        // the trial baseline replaces the accepted one inside the running sum
        a->rbinv += a->gm - a->gm_old;
    }
}

void calc_rborn_inv_STILL(enb_entry *e, const cutoff *c, int32_t flex) {
    const res *A = e->res1, *B = e->res2;
    const bool coded = for_coded_pairs(
        A, B, [flex](atom *a, atom *b, uint8_t code) { recompute_pair_by_code(a, b, code, flex); });
    // Pairs that are unlinked and beyond the cut-off add nothing; those within it take the
    // close-contact form.
    if (coded || !(c->r2_cut > ref_r2(A, B))) return;
    for_all_pairs(A, B, [](atom *a, atom *b) {
        if (has_gb_charge(a) && has_gb_charge(b)) rborn_inv_STILL_14(a, b, get_r2(a, b));
    });
}

void log_negative_born_radius(const atom *a, double rbinv, int64_t step) {
    log_printf(" Info: negative born radius (too many terms in descreening sum - use "
               "cutoff) t = %11.0f  rbinv = %10.5f (ATOM: %4d %4s %4d %4s)\n",
               static_cast<double>(step), rbinv, a->number, a->name, a->res->number, a->res->name);
}

void report_negative_born_radii(state *s) {
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        if (a->rbinv < 0.0) log_negative_born_radius(a, a->rbinv, s->step);
    }
}

namespace {

// Every entry's descreening added to the baselines in rbinv, then the radii.
void descreen_and_invert(state *s) {
    for (int32_t k = 0; k < s->nentries; k++)
        calc_rborn_inv_STILL(&s->entries[k], &s->cutoff_rec, s->use_gb_flex123);
    // Negative radii are reported and then kept.
    report_negative_born_radii(s);
    for (int32_t i = 0; i < s->natoms; i++)
        s->atoms[i].rb = 1.0 / s->atoms[i].rbinv;
}

} // namespace

void calc_all_born_radii(state *s) {
    for (int32_t i = 0; i < s->natoms; i++)
        s->atoms[i].rbinv = s->atoms[i].rbinv_const;
    descreen_and_invert(s);
}

void calc_all_egb(state *s) {
    s->EGB = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        // The full form also counts atoms of type -1, which the move form leaves out.
        calc_egb(&s->entries[k], &s->cutoff_rec);
        s->EGB += s->entries[k].EGB;
    }
}

void calc_all_esasa(state *s) {
    double sum = 0.0;
    for (int32_t i = 0; i < s->natoms; i++)
        if (has_gb_charge(&s->atoms[i])) sum += get_E_sasa(&s->atoms[i], s->r_probe);
    // The prefactor 4 pi sigma is applied once to the sum.
    s->ESASA = FOUR_PI * s->sigma * sum;
}

void calc_all_gbsa(state *s) {
    // Radii must be complete before the pair energies and the surface term, which read rb and
    // rbinv.
    if (s->use_gb_membrane == 1) {
        calc_all_born_radii_membrane(s);
        calc_all_egb(s);
        calc_all_esasa_membrane(s);
    } else {
        calc_all_born_radii(s);
        calc_all_egb(s);
        calc_all_esasa(s);
    }
}

void calc_all_born_radii_membrane(state *s) {
    // the bulk radii, from the lone-atom baselines and the full volumes, for the surface estimate
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        a->rbinv = a->rbinv0;
        // vol is reset to vol0 so that the first pass descreens with full volumes.
        a->vol = a->vol0;
    }
    for (int32_t k = 0; k < s->nentries; k++)
        calc_rborn_inv_STILL(&s->entries[k], &s->cutoff_rec, s->use_gb_flex123);
    // rbinv_bulk is copied before rbinv is reset to the depth baseline below; moves later update
    // it through add_bulk_descreening.
    for (int32_t i = 0; i < s->natoms; i++)
        s->atoms[i].rbinv_bulk = s->atoms[i].rbinv;
    init_gb_membrane_Esasa(s);
    // the radii in the membrane: depth baselines and depth-scaled volumes
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        calc_atom_gm_fz_vol(a, s->born_mode, s->vz_mode, s->gcenter, s->gcenter2, s->L,
                            s->gamma_born, s->gamma_born2, s->gamma_vz);
        a->rbinv = a->gm;
    }
    descreen_and_invert(s);
}

void init_gb_membrane_Esasa(state *s) {
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        // Only atoms with a GB charge get a surface area; the others keep their stored sasa.
        if (has_gb_charge(a)) a->sasa = membrane_sasa_t(a->rho, a->rbinv_bulk, s->r_probe);
    }
}

double calc_atom_Esasa_membrane(const atom *a, const state *s) {
    // The tension depends on |z| and on fz.
    return a->sasa * membrane_surface_tension_t(std::fabs(a->x[2]), a->fz, s);
}

void calc_all_esasa_membrane(state *s) {
    double sum = 0.0;
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        if (!has_gb_charge(a)) continue;
        a->esasa = calc_atom_Esasa_membrane(a, s);
        sum += a->esasa;
    }
    // Unlike calc_all_esasa, no 4 pi sigma factor is applied, because each atom's esasa already
    // carries its tension.
    s->ESASA = sum;
}
