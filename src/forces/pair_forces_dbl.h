// Double-precision Coulomb and Lennard-Jones forces of one neighbour-list entry.
//
// A residue pair interacts with all its atom pairs or not at all, decided on the distance of
// the two reference atoms after the entry's image shift. Between the inner radius and the
// cut-off the whole pair is scaled by the quintic switch of that distance, and the switch's
// own gradient is put on the two reference atoms, so the forces are the exact negative
// gradient of the switched energy. Energies are added to the caller's sums, forces to the
// caller's per-thread array at the atoms' force-array indices (+F on the owner's atom, -F on
// the partner's).
#pragma once

#include <cstdint>

#include "state.h"

// Switch S and D = (dS/dr)/r of the quintic feathering at squared reference distance r2.
void get_feather(double r2, const cutoff *c, double *S, double *D);
// Shift vector of an image code: per axis {0, -2, +2}[two bits] times the half box length.
void get_dr_from_drcnb(double *shift, uint8_t code, const double *half_box);
// Minimum-image shift of a displacement: -2h above h, +2h below -h, else 0.
void get_pbc_dr(const double *half_box, const double *d, double *shift);
// The shared code matrix of a covalently linked partner, or nullptr.
const uint8_t *get_nb123_dbl_SOLUTE_SOLUTE(const res *r, const res *partner);

// Own atom pairs of a residue by its exclusion codes (no cut-off, shift or switch); sets Ec, Ev.
void e_f_dbl_RES_RES_self(const res *r, const uint8_t *codes, double *Ec, double *Ev, double *f);
// Atom pairs of a covalently linked pair by their code matrix (rows: owner atoms); sets Ec, Ev.
void e_f_dbl_RES_RES_nb123(const res *owner, const res *partner, const uint8_t *codes, double *Ec,
                           double *Ev, double *f);
// All atom pairs with the given shift, forces times S, energies unswitched; sets Ec, Ev.
void e_f_dbl_RES_RES_nb(const res *owner, const res *partner, const double *shift, double S,
                        double *Ec, double *Ev, double *f);

void e_f_dbl_RES_RES(const res *owner, const res *partner, uint8_t code, const cutoff *c,
                     const double *half_box, double *Ecoul, double *Evdw, double *E_intra,
                     double *E_inter, double *f);
void e_f_dbl_RES_TIP3P(const res *owner, const res *water, uint8_t code, const cutoff *c,
                       const double *half_box, double *ESXcoul, double *ESXvdw, double *f);
void e_f_dbl_TIP3P_RES(const res *water, const res *partner, uint8_t code, const cutoff *c,
                       const double *half_box, double *ESXcoul, double *ESXvdw, double *f);
void e_f_dbl_TIP3P_TIP3P(const res *owner, const res *partner, uint8_t code, const cutoff *c,
                         const double *half_box, double *ESS, double *f);
// Switched water pair: sets *E to S times the pair energy and adds all forces, the switch
// force on the oxygens included. R is the O-O displacement after the shift, r2 its square.
void e_f_dbl_TIP3P_TIP3P_feather(const atom *O1, const atom *O2, const cutoff *c,
                                 const double *shift, const double *R, double r2, double *E,
                                 double *f);
