// Trial (new) and accepted (old) slots: the commit after an accepted Monte Carlo trial copies
// new to old, the restore after a rejected one copies old to new.
#pragma once

#include "state.h"

void copy_new_to_old_res(res *r, state *s);
void copy_old_to_new_res(res *r, state *s);
void copy_new_to_old_segment(res *first, res *last, state *s, int with_terms);
void copy_old_to_new_segment(res *first, res *last, state *s, int with_terms);
void copy_new_to_old_rigidbodymove_mol(mol *m, state *s);
void copy_old_to_new_rigidbodymove_mol(mol *m, state *s);
void copy_state_new_to_old(state *s);
void copy_new_to_old_enb_volumemove(state *s);
void copy_old_to_new_enb_volumemove(state *s);
void copy_new_to_old_gbsa(state *s);
void copy_old_to_new_gbsa(state *s);
// Packed path, for a move of first..last (after its energy evaluation set the affected flags).
void copy_new_to_old_gbsa_SSE(res *first, res *last, state *s);
void copy_old_to_new_gbsa_SSE(res *first, res *last, state *s);

// Building blocks.
void copy_new_to_old_res_cartesians(res *r);
void copy_old_to_new_res_cartesians(res *r);
void copy_new_to_old_segment_cartesians(res *first, res *last);
void copy_old_to_new_segment_cartesians(res *first, res *last);
void copy_new_to_old_mol_cartesians(mol *m);
void copy_old_to_new_mol_cartesians(mol *m);
void copy_new_to_old_state_cartesians(state *s);
void copy_old_to_new_state_cartesians(state *s);
void copy_new_to_old_res_internals(res *r);
void copy_old_to_new_res_internals(res *r);
void copy_new_to_old_segment_internals(res *first, res *last);
void copy_old_to_new_segment_internals(res *first, res *last);
void copy_new_to_old_res_enb(res *r);
void copy_old_to_new_res_enb(res *r);
void copy_new_to_old_segment_enb(res *first, res *last);
void copy_old_to_new_segment_enb(res *first, res *last);
void copy_new_to_old_mol_enb(mol *m);
void copy_old_to_new_mol_enb(mol *m);
void copy_new_to_old_mol_origin(mol *m);
void copy_old_to_new_mol_origin(mol *m);
// The Ewald prefactors (kvec) and structure factors (strfac), one per slot: new to accepted
// and back. Missing accepted copies end the run.
void copy_new_to_old_ewald_kvec(ewald *e);
void copy_old_to_new_ewald_kvec(ewald *e);
void copy_new_to_old_ewald_strfac(ewald *e);
void copy_old_to_new_ewald_strfac(ewald *e);
