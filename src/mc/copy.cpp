/*
 * Copies between the trial (new) and accepted (old) slots of positions, internal terms, nonbonded
 * entry energies, restraint and Ewald sums, molecule origins and Generalized Born quantities.
 * Every helper takes a dir, so a commit and its restore share one traversal and cannot visit
 * different data. Residue and segment helpers combine into res_copy and segment_copy. gb_part
 * chooses between the double-precision and the packed GB path, and repack_restored refreshes
 * packed coordinates after a restore. The public functions only fix a scope and a direction.
 */
#include "mc/copy.h"

#include <algorithm>
#include <cstring>

#include "control/log.h"
#include "energy/enblist.h"
#include "energy/ewald.h"
#include "energy/membrane.h"
#include "energy/packed.h"
#include "model/zmatrix.h"

namespace {

// Direction of a copy: commit (new -> old) or restore (old -> new).
enum class dir { commit, restore };

// Works for any assignable field; the reference parameters make the copy land in the caller's
// slot.
template <class T> inline void slot(T &newv, T &oldv, dir d) {
    if (d == dir::commit)
        oldv = newv;
    else
        newv = oldv;
}

// The byte count comes from a->x, so x_old must hold at least as many bytes.
inline void copy_x(atom *a, dir d) {
    if (d == dir::commit)
        memcpy(a->x_old, a->x, sizeof a->x);
    else
        memcpy(a->x, a->x_old, sizeof a->x);
}

// The four depth-dependent pairs of the implicit membrane.
void membrane_pairs(atom *a, dir d) {
    slot(a->vol, a->vol_old, d);
    slot(a->fz, a->fz_old, d);
    slot(a->gm, a->gm_old, d);
    slot(a->esasa, a->esasa_old, d);
}

void res_cartesians(res *r, dir d) {
    // Goes through the residue's atom pointers, counted by natoms.
    for (int i = 0; i < r->natoms; i++)
        copy_x(r->atoms[i], d);
}

void segment_cartesians(res *first, res *last, dir d) {
    for (res *r = first; r <= last; r++)
        res_cartesians(r, d);
}

void mol_cartesians(mol *m, dir d) {
    // A molecule stores its atoms by value, so they are indexed directly.
    for (int i = 0; i < m->numatoms; i++)
        copy_x(&m->atoms[i], d);
}

void res_internals(res *r, dir d) {
    // Each bond, angle and dihedral has its value and its energy copied together, so a restored
    // term never pairs an old value with a new energy.
    for (int i = 0; i < r->nbonds; i++) {
        bnd *b = r->bonds[i];
        slot(b->r, b->r_old, d);
        slot(b->E, b->E_old, d);
    }
    for (int i = 0; i < r->nangles; i++) {
        ang *a = r->angles[i];
        slot(a->alpha, a->alpha_old, d);
        slot(a->E, a->E_old, d);
    }
    for (int i = 0; i < r->ndihedrals; i++) {
        dih *t = r->dihedrals[i];
        slot(t->theta, t->theta_old, d);
        slot(t->E, t->E_old, d);
    }
}

void segment_internals(res *first, res *last, dir d) {
    for (res *r = first; r <= last; r++)
        res_internals(r, d);
}

inline void entry_energies(enb_entry *e, dir d) {
    slot(e->Ecoul, e->Ecoul_old, d);
    slot(e->Evdw, e->Evdw_old, d);
}

void res_enb(res *r, dir d) {
    for (int i = 0; i < r->nenb; i++)
        entry_energies(r->enb[i], d);
}

// Every entry touching first..last exactly once: residue p takes an entry when its partner lies
// before the range or at or after p itself.
void segment_enb(res *first, res *last, dir d) {
    // one residue: every partner passes the test
    if (first == last) {
        res_enb(first, d);
        return;
    }
    for (res *p = first; p <= last; p++) {
        for (int i = 0; i < p->nenb; i++) {
            enb_entry *e = p->enb[i];
            res *partner = e->res1 == p ? e->res2 : e->res1;
            // Example with first = R, last = R + 2: an entry between R and R + 1 is taken at p =
            // R, because its partner is at or after p, and skipped at p = R + 1. An entry reaching
            // outside the range is taken from its one residue in range.
            if (partner < first || partner >= p) entry_energies(e, d);
        }
    }
}

void mol_origin(mol *m, dir d) {
    // The whole dof array is copied, whatever its size.
    if (d == dir::commit)
        memcpy(m->dof_old, m->dof, sizeof m->dof);
    else
        memcpy(m->dof, m->dof_old, sizeof m->dof);
}

void restraint_energy(state *s, dir d) {
    slot(s->E_rst, s->E_rst_old, d);
    // The Ewald k-space sum is copied only when Ewald is on.
    if (s->use_ewald == 1) slot(s->E_ksum, s->E_ksum_old, d);
}

// Generalized Born quantities of the double-precision path. In the membrane a move changes the
// bulk radii and surface terms of every affected residue too; a restored atom's surface
// estimate follows from its restored bulk radius.
void gbsa(state *s, dir d) {
    // Scans every residue of the state and selects by gb_affected, so the range plays no part on
    // this path.
    const bool membrane = s->use_gb_membrane == 1;
    for (int i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        if (r->gb_affected != 1) continue;
        for (int k = 0; k < r->natoms; k++) {
            atom *a = r->atoms[k];
            slot(a->rb, a->rb_old, d);
            slot(a->rbinv, a->rbinv_old, d);
            if (!membrane) continue;
            slot(a->rbinv_bulk, a->rbinv_bulk_old, d);
            slot(a->esasa, a->esasa_old, d);
            // A commit leaves sasa alone; a restore recomputes it only for atoms with nonzero qb.
            if (d == dir::restore && a->qb != 0.0)
                a->sasa = membrane_sasa_t(a->rho, a->rbinv_bulk, s->r_probe);
        }
    }
    for (int i = 0; i < s->nentries; i++) {
        enb_entry *e = &s->entries[i];
        bool take = false;
        // Mode 1 takes an entry when either residue is affected. Mode 2 takes it when both are
        // affected or both are near. Any other mode copies no entry energy.
        if (s->gb_mode == 1) take = e->res1->gb_affected == 1 || e->res2->gb_affected == 1;
        if (s->gb_mode == 2)
            take = (e->res1->gb_affected == 1 && e->res2->gb_affected == 1) ||
                   (e->res1->gb_near == 1 && e->res2->gb_near == 1);
        if (take) slot(e->EGB, e->EGB_old, d);
    }
}

// Generalized Born quantities of the packed path for a move of first..last: the contribution
// arrays of the range's entries, each once, then the radii of every affected residue and the
// GB energy of every entry whose two residues are both affected.
void gbsa_SSE(res *first, res *last, state *s, dir d) {
    for (res *p = first; p <= last; p++)
        for (int i = 0; i < p->nenb; i++) {
            enb_entry *e = p->enb[i];
            res *partner = e->res1 == p ? e->res2 : e->res1;
            // The same once-per-entry test as segment_enb.
            if (partner >= first && partner < p) continue;
            // Each contribution array has one element per atom of its residue.
            for (int k = 0; k < e->res1->numatoms; k++)
                slot(e->rbinv1[k], e->rbinv1_old[k], d);
            for (int k = 0; k < e->res2->numatoms; k++)
                slot(e->rbinv2[k], e->rbinv2_old[k], d);
        }
    for (int i = 0; i < s->nres; i++) {
        res *r = &s->res[i];
        if (r->gb_affected != 1) continue;
        for (int k = 0; k < r->numatoms; k++) {
            atom *a = r->atoms[k];
            slot(a->rbf, a->rbf_old, d);
            slot(a->rbinvf, a->rbinvf_old, d);
        }
    }
    for (int i = 0; i < s->nentries; i++) {
        enb_entry *e = &s->entries[i];
        if (e->res1->gb_affected == 1 && e->res2->gb_affected == 1) slot(e->EGB, e->EGB_old, d);
    }
    // Membrane pairs are copied only for the moved range, not for every affected residue.
    if (s->use_gb_membrane == 1)
        for (res *p = first; p <= last; p++) {
            for (int k = 0; k < p->numatoms; k++)
                membrane_pairs(p->atoms[k], d);
            // the trial volumes went into the packed arrays
            if (d == dir::restore) copy_res_vol_to_SSE(p);
        }
}

// Generalized Born part of a residue, range or molecule copy, by the path in use.
void gb_part(res *first, res *last, state *s, dir d) {
    // Nothing is copied when GBSA is off.
    if (s->use_gbsa != 1) return;
    if (s->use_SSE) {
        gbsa_SSE(first, last, s, d);
    } else {
        gbsa(s, d);
        // The double-precision path copies membrane pairs for the range here, after gbsa.
        if (s->use_gb_membrane == 1)
            for (res *p = first; p <= last; p++)
                for (int k = 0; k < p->numatoms; k++)
                    membrane_pairs(p->atoms[k], d);
    }
}

// The trial energies packed the trial positions; a restore on the packed path packs the
// restored ones again. A commit needs nothing: the packed arrays already hold what it keeps.
void repack_restored(res *first, res *last, state *s, dir d) {
    if (d == dir::restore && s->use_SSE) copy_to_SSE_xyz(first, last);
}

void res_copy(res *r, state *s, dir d) {
    // The positions are restored before repack_restored, so the packed arrays receive the restored
    // coordinates; gb_part comes last.
    res_internals(r, d);
    res_cartesians(r, d);
    repack_restored(r, r, s, d);
    res_enb(r, d);
    restraint_energy(s, d);
    gb_part(r, r, s, d);
}

void segment_copy(res *first, res *last, state *s, int with_terms, dir d) {
    // Any with_terms other than 1 leaves the bond, angle and dihedral slots alone.
    if (with_terms == 1) segment_internals(first, last, d);
    restraint_energy(s, d);
    segment_cartesians(first, last, d);
    // Repacking follows the position copy for the same reason as in res_copy.
    repack_restored(first, last, s, d);
    segment_enb(first, last, d);
    gb_part(first, last, s, d);
}

void volumemove_enb(state *s, dir d) {
    for (int i = 0; i < s->nentries; i++) {
        enb_entry *e = &s->entries[i];
        // Only entries between residues of different molecules are copied.
        if (e->res1->mol != e->res2->mol) entry_energies(e, d);
    }
    restraint_energy(s, d);
}

} // namespace

void copy_new_to_old_res_cartesians(res *r) {
    res_cartesians(r, dir::commit);
}
void copy_old_to_new_res_cartesians(res *r) {
    res_cartesians(r, dir::restore);
}
void copy_new_to_old_segment_cartesians(res *first, res *last) {
    segment_cartesians(first, last, dir::commit);
}
void copy_old_to_new_segment_cartesians(res *first, res *last) {
    segment_cartesians(first, last, dir::restore);
}
void copy_new_to_old_mol_cartesians(mol *m) {
    mol_cartesians(m, dir::commit);
}
void copy_old_to_new_mol_cartesians(mol *m) {
    mol_cartesians(m, dir::restore);
}
void copy_new_to_old_state_cartesians(state *s) {
    for (int i = 0; i < s->natoms; i++)
        copy_x(&s->atoms[i], dir::commit);
}
void copy_old_to_new_state_cartesians(state *s) {
    for (int i = 0; i < s->natoms; i++)
        copy_x(&s->atoms[i], dir::restore);
}
void copy_new_to_old_res_internals(res *r) {
    res_internals(r, dir::commit);
}
void copy_old_to_new_res_internals(res *r) {
    res_internals(r, dir::restore);
}
void copy_new_to_old_segment_internals(res *first, res *last) {
    segment_internals(first, last, dir::commit);
}
void copy_old_to_new_segment_internals(res *first, res *last) {
    segment_internals(first, last, dir::restore);
}
void copy_new_to_old_res_enb(res *r) {
    res_enb(r, dir::commit);
}
void copy_old_to_new_res_enb(res *r) {
    res_enb(r, dir::restore);
}
void copy_new_to_old_segment_enb(res *first, res *last) {
    segment_enb(first, last, dir::commit);
}
void copy_old_to_new_segment_enb(res *first, res *last) {
    segment_enb(first, last, dir::restore);
}
void copy_new_to_old_mol_enb(mol *m) {
    // The molecule's residues form one range, so segment_enb copies each entry once. A
    // single-residue molecule takes its first == last branch.
    segment_enb(m->res, m->res + m->numres - 1, dir::commit);
}
void copy_old_to_new_mol_enb(mol *m) {
    segment_enb(m->res, m->res + m->numres - 1, dir::restore);
}
void copy_new_to_old_mol_origin(mol *m) {
    mol_origin(m, dir::commit);
}
void copy_old_to_new_mol_origin(mol *m) {
    mol_origin(m, dir::restore);
}

void copy_new_to_old_res(res *r, state *s) {
    res_copy(r, s, dir::commit);
}
void copy_old_to_new_res(res *r, state *s) {
    res_copy(r, s, dir::restore);
}

void copy_new_to_old_segment(res *first, res *last, state *s, int with_terms) {
    segment_copy(first, last, s, with_terms, dir::commit);
}
void copy_old_to_new_segment(res *first, res *last, state *s, int with_terms) {
    segment_copy(first, last, s, with_terms, dir::restore);
}

void copy_new_to_old_rigidbodymove_mol(mol *m, state *s) {
    mol_cartesians(m, dir::commit);
    copy_new_to_old_mol_enb(m);
    restraint_energy(s, dir::commit);
    // The dof are derived from the committed coordinates before mol_origin copies them into
    // dof_old.
    get_mol_first_6_internal_dof_from_cartesians(m);
    mol_origin(m, dir::commit);
    gb_part(m->res, m->res + m->numres - 1, s, dir::commit);
}

void copy_old_to_new_rigidbodymove_mol(mol *m, state *s) {
    mol_cartesians(m, dir::restore);
    copy_old_to_new_mol_enb(m);
    restraint_energy(s, dir::restore);
    // The restored positions are repacked before the GB restore, matching segment_copy.
    repack_restored(m->res, m->res + m->numres - 1, s, dir::restore);
    gb_part(m->res, m->res + m->numres - 1, s, dir::restore);
}

// Commits the whole state regardless of affected flags or ranges: every term, atom, entry,
// restraint sum and origin, the box under periodic boundaries, and all GB quantities when GBSA is
// on.
void copy_state_new_to_old(state *s) {
    for (int i = 0; i < s->nbnd; i++) {
        s->bnd[i].r_old = s->bnd[i].r;
        s->bnd[i].E_old = s->bnd[i].E;
    }
    for (int i = 0; i < s->nang; i++) {
        s->ang[i].alpha_old = s->ang[i].alpha;
        s->ang[i].E_old = s->ang[i].E;
    }
    for (int i = 0; i < s->ndih; i++) {
        s->dih[i].theta_old = s->dih[i].theta;
        s->dih[i].E_old = s->dih[i].E;
    }
    copy_new_to_old_state_cartesians(s);
    for (int i = 0; i < s->nentries; i++)
        entry_energies(&s->entries[i], dir::commit);
    restraint_energy(s, dir::commit);
    for (int i = 0; i < s->nmol; i++)
        mol_origin(&s->mol[i], dir::commit);
    if (s->use_pbc == 1) {
        memcpy(s->half_box_old, s->half_box, sizeof s->half_box);
        memcpy(s->box_center_old, s->box_center, sizeof s->box_center);
    }
    if (s->use_gbsa == 1) {
        for (int i = 0; i < s->nentries; i++)
            s->entries[i].EGB_old = s->entries[i].EGB;
        for (int i = 0; i < s->natoms; i++) {
            atom *a = &s->atoms[i];
            // The packed path keeps its own radius fields, so only the fields of the path in use
            // are committed.
            if (s->use_SSE) {
                a->rbf_old = a->rbf;
                a->rbinvf_old = a->rbinvf;
                if (s->use_gb_membrane == 1) membrane_pairs(a, dir::commit);
            } else {
                a->rb_old = a->rb;
                a->rbinv_old = a->rbinv;
                if (s->use_gb_membrane == 1) {
                    membrane_pairs(a, dir::commit);
                    // On the double-precision path the bulk inverse radius is committed only in
                    // the membrane, as gbsa does.
                    a->rbinv_bulk_old = a->rbinv_bulk;
                }
            }
        }
        // The per-entry contribution arrays exist only on the packed path.
        if (s->use_SSE)
            for (int i = 0; i < s->nentries; i++) {
                enb_entry *e = &s->entries[i];
                for (int k = 0; k < e->res1->numatoms; k++)
                    e->rbinv1_old[k] = e->rbinv1[k];
                for (int k = 0; k < e->res2->numatoms; k++)
                    e->rbinv2_old[k] = e->rbinv2[k];
            }
    }
}

void copy_new_to_old_enb_volumemove(state *s) {
    volumemove_enb(s, dir::commit);
}
void copy_old_to_new_enb_volumemove(state *s) {
    volumemove_enb(s, dir::restore);
}
void copy_new_to_old_gbsa(state *s) {
    gbsa(s, dir::commit);
}
void copy_old_to_new_gbsa(state *s) {
    gbsa(s, dir::restore);
}
void copy_new_to_old_gbsa_SSE(res *first, res *last, state *s) {
    gbsa_SSE(first, last, s, dir::commit);
}
void copy_old_to_new_gbsa_SSE(res *first, res *last, state *s) {
    gbsa_SSE(first, last, s, dir::restore);
}

namespace {

// The new and accepted copies of one Ewald array (n elements); the set-up of the term allocates
// the accepted copies, which init_ewald does not.
template <class T> void ewald_array(T *now, T *old, int32_t n, dir d, const char *who) {
    // The check comes before any copy, so a missing array ends the run instead of being read.
    if (!now || !old)
        fatal("%s: the Ewald arrays and their accepted copies are not allocated\n", who);
    if (d == dir::commit)
        std::copy(now, now + n, old);
    else
        std::copy(old, old + n, now);
}

} // namespace

void copy_new_to_old_ewald_kvec(ewald *e) {
    // __func__ names the public function in the error message; n is the slot count ewald_nslots.
    ewald_array(e->ewald_pref, e->ewald_pref_old, e->ewald_nslots, dir::commit, __func__);
}
void copy_old_to_new_ewald_kvec(ewald *e) {
    ewald_array(e->ewald_pref, e->ewald_pref_old, e->ewald_nslots, dir::restore, __func__);
}
void copy_new_to_old_ewald_strfac(ewald *e) {
    ewald_array(e->ewald_S, e->ewald_S_old, e->ewald_nslots, dir::commit, __func__);
}
void copy_old_to_new_ewald_strfac(ewald *e) {
    ewald_array(e->ewald_S, e->ewald_S_old, e->ewald_nslots, dir::restore, __func__);
}
