// Energy bookkeeping of the Monte Carlo model: bonded and restraint terms, the Lennard-Jones
// tail term, the full recompute, the energy differences of trial moves over a range of
// residues, the accept update, and the reset before a force evaluation.
//
// Monte Carlo nonbonded energies live in the pair entries of enblist.h; this module sums them
// and forms their new-minus-old differences.
#pragma once

#include <cstdint>

#include "state.h"

struct dih_restraint;
struct enb_entry;

// Clears the terms that a force evaluation fills; Ecut from the tail constant when the tail
// correction is on.
void zero_energy(state *s);
// Lennard-Jones tail constant (energy times volume) for the state's cut-off; all atoms count.
double evdw_cutoff_correction_constant(state *s);

// Single terms (new slots). Additional terms first recompute their value from the positions.
void calc_bond_energy(bnd *b);
void calc_angle_energy(ang *a);
void calc_dihedral_energy(dih *d);
double calc_dih_restraint_energy(const dih_restraint *r);
void calc_all_E_restraints(state *s);
void calc_dE_restraint(state *s, double *d);
// Smallest angular difference of two angles after wrapping both into [0, 2pi].
double get_dphi(double a, double b);
// Wraps an angle into [0, 2pi] by whole turns; an infinite angle ends the run.
void wrap_dih(double *angle);
void set_nb_energies_0(state *s);

void calc_all_Einternal(state *s);
// Full recompute of the Monte Carlo model over the current pair list.
void calc_all_energies(state *s);
// Evaluates one pair entry into its new slots by the path that use_SSE selects.
void calc_enb_entry(enb_entry *e, state *s);

// Bonded pass of a move: sums of E - E_old over the terms touching the residue(s), each once.
void calc_res_Einternal(res *r, double *dEbond, double *dEangle, double *dEdihedral);
void calc_segment_Einternal(res *first, res *last, double *dEbond, double *dEangle,
                            double *dEdihedral);
// Energy change of a trial move of the consecutive residues first..last into last_move.
void calc_segment_dE(res *first, res *last, state *s, int32_t with_internal);
void calc_res_dE(res *r, state *s);
// Advances the running totals by the changes of the last (accepted) move.
void update_state_E(state *s);

void calc_Eintra_Einter(state *s);
// Totals from the stored term and entry energies, recomputing nothing.
void calc_E(state *s);
