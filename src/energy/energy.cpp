/*
 * Computes the force-field energies of the state in two ways: a full recomputation that rebuilds
 * every total, and per-move differences for a contiguous range of residues. The per-move
 * differences are stored in last_move, and update_state_E adds them to the totals. Each bond,
 * angle and dihedral term keeps its trial energy in E, and the differences are taken against
 * E_old. Nonbonded work is sent to the packed path (use_SSE) or the double-precision path, with or
 * without GB and membrane. sum_terms rebuilds Esolute and Epot from the parts, and any request for
 * the Ewald sum ends the run.
 */
#include "energy/energy.h"

#include <cmath>

#include "control/log.h"
#include "control/vecmath.h"
#include "energy/enblist.h"
#include "energy/gb.h"
#include "energy/gb_dbl.h"
#include "energy/gb_sse.h"
#include "energy/membrane.h"
#include "energy/nonbonded_dbl.h"
#include "energy/nonbonded_sse.h"
#include "energy/packed.h"
#include "model/restraints.h"
#include "model/zmatrix.h"

// The Ewald sum is a separate build of the energy code; a run that asks for it must not fall
// back silently to something else.
static void require_double_path(const state *s, const char *caller) {
    // Every full or per-move entry point calls this first, so a run with use_ewald set stops
    // before any energy is formed.
    if (s->use_ewald)
        fatal("%s: the Ewald reciprocal sum is not available in this build\n", caller);
}

void zero_energy(state *s) {
    s->Ebond = s->Eangle = s->Edihedral = 0.0;
    s->Ecoul = s->Evdw = 0.0;
    s->EGB = s->ESASA = 0.0;
    s->E_inter = s->E_intra = 0.0;
    s->ESS = s->ESXcoul = s->ESXvdw = 0.0;
    s->E_rst = 0.0;
    s->E_posres = 0.0;
    s->E_ksum = 0.0;
    // Ecut is not zeroed but set to the correction for the current volume V, matching what
    // calc_all_energies computes.
    s->Ecut = s->LJ_cutoff_correction == 1 ? s->Ecut_const / s->V : 0.0;
}

// Sums over each pair i < j once and over each atom with itself at half weight, which is half of
// the sum over all ordered pairs. For two atoms the sum is 0.5 t00 + t01 + 0.5 t11. Divided by the
// volume, the result gives Ecut.
double evdw_cutoff_correction_constant(state *s) {
    const double rc = s->cutoff;
    const double rc3 = rc * rc * rc;
    const double rc9 = rc3 * rc3 * rc3;
    const double f = 4.0 * pi / 3.0;
    double sum = 0.0;
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *ai = &s->atoms[i];
        for (int32_t j = i; j < s->natoms; j++) {
            const atom *aj = &s->atoms[j];
            double t = f * ai->sqrtA * aj->sqrtA / (3.0 * rc9) - f * ai->sqrtB * aj->sqrtB / rc3;
            sum += j == i ? 0.5 * t : t;
        }
    }
    return sum;
}

void calc_bond_energy(bnd *b) {
    // Only a term with additional == 1 takes its length from the positions; any other term keeps
    // the stored r. The energy is k0 d^2, with no factor one half.
    if (b->additional == 1) b->r = getdistance(b->atom1->x, b->atom2->x);
    double d = b->r - b->r0;
    b->E = b->k0 * d * d;
}

void calc_angle_energy(ang *a) {
    if (a->additional == 1) {
        double u[3], w[3];
        sub_vector(a->atom1->x, a->atom2->x, u);
        sub_vector(a->atom3->x, a->atom2->x, w);
        // Taking a single square root of the product of the squared lengths gives the cosine
        // without normalising u and w separately.
        double c = dotprod(u, w) / std::sqrt(square(u) * square(w));
        // rounding can take the cosine of a straight angle just past -1
        if (c > 1.0) c = 1.0;
        if (c < -1.0) c = -1.0;
        a->alpha = std::acos(c);
    }
    double d = a->alpha - a->alpha0;
    a->E = a->k0 * d * d;
}

void wrap_dih(double *angle) {
    double t = *angle;
    // An infinite angle would keep both loops below going for ever. NaN (a dihedral of
    // collinear atoms) leaves them at once and is passed on.
    if (std::isinf(t)) fatal("error: dihedral angle is not a finite number (%g)\n", t);
    // Far from the range, whole turns are removed at once so that the loops below end.
    if (std::fabs(t) > 64.0 * pi) t = std::fmod(t, 2.0 * pi);
    // The result lies in [0, 2 pi], and exactly 2 pi is left as it is because the test is strict.
    // For example, 7.0 becomes about 0.717.
    while (t > 2.0 * pi)
        t -= 2.0 * pi;
    while (t < 0.0)
        t += 2.0 * pi;
    *angle = t;
}

// A term's value from its position when the term follows the positions.
static void update_dihedral_value(dih *d) {
    if (d->additional == 1) {
        d->theta = getdihedral(d->atom1->x, d->atom2->x, d->atom3->x, d->atom4->x);
        wrap_dih(&d->theta);
    }
}

// 0.5 (V1 (1 + cos t) + V2 (1 - cos 2t) + V3 (1 + cos 3t)). Most torsion types have one or two
// zero coefficients: a zero coefficient times a finite bracket is that zero, so the cosine is
// not needed and the sum is the same to the last bit.
static double dihedral_energy(const dih *d) {
    const double t = d->theta;
    // For a NaN angle, the full formula keeps the NaN in the energy, whereas the zero shortcut
    // below would turn it into 0.
    if (!std::isfinite(t))
        return 0.5 * (d->V1 * (1.0 + std::cos(t)) + d->V2 * (1.0 - std::cos(2.0 * t)) +
                      d->V3 * (1.0 + std::cos(3.0 * t)));
    const double e1 = d->V1 != 0.0 ? d->V1 * (1.0 + std::cos(t)) : d->V1;
    const double e2 = d->V2 != 0.0 ? d->V2 * (1.0 - std::cos(2.0 * t)) : d->V2;
    const double e3 = d->V3 != 0.0 ? d->V3 * (1.0 + std::cos(3.0 * t)) : d->V3;
    return 0.5 * (e1 + e2 + e3);
}

void calc_dihedral_energy(dih *d) {
    update_dihedral_value(d);
    d->E = dihedral_energy(d);
}

double get_dphi(double a, double b) {
    wrap_dih(&a);
    wrap_dih(&b);
    // Gives the shorter way round, in [0, pi]. For example, a = 0.1 and b = 6.2 give 6.1, which
    // becomes 2 pi - 6.1, about 0.183.
    double d = std::fabs(a - b);
    if (d > pi) d = 2.0 * pi - d;
    return d;
}

double calc_dih_restraint_energy(const dih_restraint *r) {
    // Reads the stored theta of the restrained term without recomputing it, so the dihedral values
    // must be brought up to date before this is called.
    double d = get_dphi(r->dih->theta, r->theta0);
    return r->k0 * d * d;
}

void calc_all_E_restraints(state *s) {
    s->E_rst = 0.0;
    if (!s->restraints) return;
    for (int32_t k = 0; k < s->restraints->nrst; k++)
        s->E_rst += calc_dih_restraint_energy(&s->restraints->rst[k]);
}

void calc_dE_restraint(state *s, double *d) {
    // Recomputes every restraint, not only those of the moved residues, and leaves the trial total
    // in E_rst.
    calc_all_E_restraints(s);
    *d = s->E_rst - s->E_rst_old;
}

// Bonded, GB, restraint and cut-off terms are left as they are.
void set_nb_energies_0(state *s) {
    s->Ecoul = s->Evdw = 0.0;
    s->E_inter = s->E_intra = 0.0;
    s->ESXcoul = s->ESXvdw = 0.0;
    s->ESS = 0.0;
}

void calc_all_Einternal(state *s) {
    s->Ebond = s->Eangle = s->Edihedral = 0.0;
    for (int32_t i = 0; i < s->nbnd; i++) {
        calc_bond_energy(&s->bnd[i]);
        s->Ebond += s->bnd[i].E;
    }
    for (int32_t i = 0; i < s->nang; i++) {
        calc_angle_energy(&s->ang[i]);
        s->Eangle += s->ang[i].E;
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        calc_dihedral_energy(&s->dih[i]);
        s->Edihedral += s->dih[i].E;
    }
}

void calc_enb_entry(enb_entry *e, state *s) {
    require_double_path(s, "calc_enb_entry");
    // Fills the entry's Coulomb and van der Waals energies, and GB where the packed path forms
    // them. use_gb_flex123 is passed only to the packed path.
    if (s->use_SSE)
        calc_enb_SSE(e, &s->cutoff_rec, s->use_pbc, s->half_box, s->use_gb_flex123 == 1);
    else
        enb_dbl__X_X(e, &s->cutoff_rec, s->use_pbc, s->half_box);
}

static void sum_terms(state *s) {
    // Etotal is not touched here. EGB and ESASA enter Epot only when GB is on.
    s->ESX = s->ESXcoul + s->ESXvdw;
    s->Esolute = s->Ecoul + s->Evdw + s->Ebond + s->Eangle + s->Edihedral;
    s->Epot = s->Ecut + s->Esolute + s->ESX + s->ESS + s->E_rst + s->E_ksum;
    if (s->use_gbsa) s->Epot += s->EGB + s->ESASA;
}

void calc_all_energies(state *s) {
    require_double_path(s, "calc_all_energies");
    s->ESS = s->ESXcoul = s->ESXvdw = 0.0;
    s->E_inter = s->E_intra = 0.0;
    s->Ecut = 0.0;
    s->Ecoul = s->Evdw = 0.0;
    s->EGB = s->ESASA = 0.0;
    s->E_rst = 0.0;
    s->E_ksum = 0.0;
    s->Etotal = 0.0;
    // Internal terms come before restraints because calc_all_Einternal refreshes the dihedral
    // values that the restraints read.
    calc_all_Einternal(s);
    calc_all_E_restraints(s);
    if (s->use_SSE) {
        // Water residues have no packed atoms: an energy without every water interaction
        // would be reported as the system's.
        for (int32_t i = 0; i < s->nres; i++)
            if (s->res[i].kind == TIP3P)
                fatal("calc_all_energies: the packed energies (use_SSE = 1) leave out every "
                      "water interaction: set \"use_SSE\" 0 in zelko_input.txt\n");
        // The packed routines read their own copy of the positions, so every atom is copied before
        // they run.
        copy_xyz_to_sse(s);
        if (s->use_gbsa == 1 && s->use_gb_membrane == 1)
            calc_all_enb_gbsa_membrane_SSE(s);
        else if (s->use_gbsa == 1)
            calc_all_enb_gbsa_SSE(s);
        else
            calc_all_enb_SSE(s, &s->cutoff_rec, s->use_pbc, s->half_box, s->use_gb_flex123 == 1);
    } else {
        enb_dbl__all(s, &s->cutoff_rec, s->use_pbc, s->half_box);
        if (s->use_gbsa == 1) calc_all_gbsa(s);
    }
    if (s->use_gbsa == 1) check_gb_energies(s, "calc_all_energies");
    // Ecut is zeroed above and formed again here for the current volume.
    if (s->LJ_cutoff_correction == 1) s->Ecut = s->Ecut_const / s->V;
    sum_terms(s);
    // A full recomputation resets Etotal to Epot, discarding any increments that update_state_E
    // has added.
    s->Etotal = s->Epot;
}

// True when atom a belongs to a residue with index in [lo, hi).
static inline bool in_residues(const atom *a, int32_t lo, int32_t hi) {
    // An atom with no residue never counts as inside the range.
    return a->res && a->res->index >= lo && a->res->index < hi;
}

void calc_res_Einternal(res *r, double *dEbond, double *dEangle, double *dEdihedral) {
    calc_segment_Einternal(r, r, dEbond, dEangle, dEdihedral);
}

void calc_segment_Einternal(res *first, res *last, double *dEbond, double *dEangle,
                            double *dEdihedral) {
    double db = 0.0, da = 0.0, dd = 0.0;
    const int32_t lo = first->index;
    // The walk steps a pointer from first to last, so the range must be contiguous in the residue
    // array with first not after last. For example, a bond listed in both residues 5 and 6 of
    // range 5..6 is computed at 5 and skipped at 6, because its atom in residue 5 lies in [5, 6).
    for (res *p = first; p <= last; p++) {
        // a term touching an earlier residue of the range was counted there (the first residue
        // has none before it)
        const int32_t hi = p->index;
        const bool later = hi > lo;
        for (int32_t k = 0; k < p->nbonds; k++) {
            bnd *b = p->bonds[k];
            if (later && (in_residues(b->atom1, lo, hi) || in_residues(b->atom2, lo, hi))) continue;
            calc_bond_energy(b);
            // E now holds the trial energy; E_old is left for acceptance or rejection to handle.
            db += b->E - b->E_old;
        }
        for (int32_t k = 0; k < p->nangles; k++) {
            ang *a = p->angles[k];
            if (later && (in_residues(a->atom1, lo, hi) || in_residues(a->atom2, lo, hi) ||
                          in_residues(a->atom3, lo, hi)))
                continue;
            calc_angle_energy(a);
            da += a->E - a->E_old;
        }
        for (int32_t k = 0; k < p->ndihedrals; k++) {
            dih *d = p->dihedrals[k];
            if (later && (in_residues(d->atom1, lo, hi) || in_residues(d->atom2, lo, hi) ||
                          in_residues(d->atom3, lo, hi) || in_residues(d->atom4, lo, hi)))
                continue;
            // Only terms with additional == 1 get a new theta. A NaN theta never equals its old
            // value, so its energy is always recomputed.
            update_dihedral_value(d);
            // The accepted slot holds the energy of the accepted value (both are always
            // written together), so an unchanged value has that energy.
            d->E = d->theta == d->theta_old ? d->E_old : dihedral_energy(d);
            dd += d->E - d->E_old;
        }
    }
    *dEbond = db;
    *dEangle = da;
    *dEdihedral = dd;
}

void calc_segment_dE(res *first, res *last, state *s, int32_t with_internal) {
    require_double_path(s, "calc_segment_dE");
    // Every difference starts at zero, so a path that leaves some of them unset contributes
    // nothing through them. dE_ksum is set to zero and stays so here.
    last_move *m = &s->last_move;
    m->dEbond = m->dEangle = m->dEdihedral = 0.0;
    m->dEcoul = m->dEvdw = 0.0;
    m->dE_rst = m->dEGB = m->dESASA = 0.0;
    s->dE_ksum = 0.0;
    // When with_internal is not 1, the internal differences stay zero and the moved dihedral
    // values are not refreshed, so the restraint difference below uses their stored values.
    if (with_internal == 1)
        calc_segment_Einternal(first, last, &m->dEbond, &m->dEangle, &m->dEdihedral);
    calc_dE_restraint(s, &m->dE_rst);
    if (s->use_SSE) {
        // Only the range's positions are copied to the packed arrays before the packed segment
        // routines run.
        copy_to_SSE_xyz(first, last);
        if (s->use_gbsa == 1 && s->use_gb_membrane == 1)
            calc_segment_enb_gbsa_membrane_SSE(first, last, s, &m->dEcoul, &m->dEvdw, &m->dEGB,
                                               &m->dESASA);
        else if (s->use_gbsa == 1)
            calc_segment_enb_gbsa_SSE(first, last, s, &m->dEcoul, &m->dEvdw, &m->dEGB, &m->dESASA);
        else
            calc_segment_enb_SSE(first, last, &s->cutoff_rec, s->use_pbc, s->half_box,
                                 s->use_gb_flex123 == 1, &m->dEcoul, &m->dEvdw);
    } else if (s->use_gbsa == 1) {
        // Only the double-precision GB path receives use_cutoff and use_feather.
        calc_segment_egb(first, last, s, s->use_cutoff, s->use_feather, &m->dEcoul, &m->dEvdw,
                         &m->dEGB, &m->dESASA);
    } else {
        enb_dbl__SOLUTESEGMENT(first, last, 1, &s->cutoff_rec, s->use_pbc, s->half_box, &m->dEcoul,
                               &m->dEvdw);
    }
    // This total is what update_state_E adds to Etotal after the move is accepted.
    m->dE = m->dEbond + m->dEangle + m->dEdihedral + m->dEcoul + m->dEvdw + m->dE_rst + m->dEGB +
            m->dESASA + s->dE_ksum;
}

void calc_res_dE(res *r, state *s) {
    calc_segment_dE(r, r, s, 1);
}

void update_state_E(state *s) {
    const last_move *m = &s->last_move;
    // Etotal accumulates the move's dE, while Epot is rebuilt by sum_terms from the updated parts.
    s->Etotal += m->dE;
    s->Ebond += m->dEbond;
    s->Eangle += m->dEangle;
    s->Edihedral += m->dEdihedral;
    s->Ecoul += m->dEcoul;
    s->Evdw += m->dEvdw;
    // ESS, the ESX parts and E_inter/E_intra are reset to zero on every accepted move.
    s->ESS = s->ESXcoul = s->ESXvdw = 0.0;
    s->E_inter = s->E_intra = 0.0;
    if (s->use_gbsa) {
        s->EGB += m->dEGB;
        s->ESASA += m->dESASA;
    }
    sum_terms(s);
}

void calc_Eintra_Einter(state *s) {
    s->E_inter = s->E_intra = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        const enb_entry *e = &s->entries[k];
        double E = e->Ecoul + e->Evdw;
        // Molecule identity decides the split: a residue paired with itself, or with a residue of
        // the same molecule, counts as intra.
        if (e->res1->mol == e->res2->mol)
            s->E_intra += E;
        else
            s->E_inter += E;
    }
}

// Re-sums the energies already stored in the terms and list entries without recomputing any of
// them. This Etotal counts only bonded, Coulomb and van der Waals energy, plus EGB when GB is on.
void calc_E(state *s) {
    s->Ebond = s->Eangle = s->Edihedral = 0.0;
    for (int32_t i = 0; i < s->nbnd; i++)
        s->Ebond += s->bnd[i].E;
    for (int32_t i = 0; i < s->nang; i++)
        s->Eangle += s->ang[i].E;
    for (int32_t i = 0; i < s->ndih; i++)
        s->Edihedral += s->dih[i].E;
    s->Ecoul = s->Evdw = 0.0;
    // Entry GB energies are summed every time but stored in EGB only when GB is on.
    double egb = 0.0;
    for (int32_t k = 0; k < s->nentries; k++) {
        s->Ecoul += s->entries[k].Ecoul;
        s->Evdw += s->entries[k].Evdw;
        egb += s->entries[k].EGB;
    }
    if (s->use_gbsa) s->EGB = egb;
    s->Etotal = s->Ebond + s->Eangle + s->Edihedral + s->Ecoul + s->Evdw;
    if (s->use_gbsa) s->Etotal += s->EGB;
}
