// Generalized Born pair forces: the polarisation energy of a neighbour-list entry with its
// forces at fixed Born radii and each atom's derivative by its own Born radius (dE/dR), and the
// Coulomb and Lennard-Jones forces of the entry together with the chain-rule forces that arise
// because the Born radii move with the atoms.
//
// Energies use the Coulomb charges. Within a residue the polarisation energy counts every atom
// pair; Coulomb, Lennard-Jones and the chain rule follow the exclusion codes. Pairs of unlinked
// residues count while their reference atoms are within the cut-off, scaled by the quintic
// switch beyond the inner radius (the chain-rule force is never switched: descreening is not).
#pragma once

#include <cstdint>

#include "state.h"

// One pair with displacement d (squared length r2) and switch S: energy *E, force factor *u
// (force on a = u d) and dE/dR factor *w (a's sum takes w rb_b, b's takes w rb_a).
void egb_f_ij(const atom *a, const atom *b, double r2, double S, double *E, double *u, double *w);
// One atom's self energy and its dE/dR.
void egb_f_ii(const atom *a, double *E, double *dEda);
void e_f_dbl_egb_self(const res *r, double *E, double *f, double *dEda);
// All atom pairs of two residues with a shift and switch; returns the unswitched energy.
double e_f_dbl_egb_RES_RES(const res *a, const res *b, const double *shift, double S, double *f,
                           double *dEda);
// The polarisation term of one entry: adds to *EGB, the forces and the dE/dR sums. Residues
// named DPP numbered 2, 3, 5 or 6 take no part.
void e_f_dbl_egb(const res *a, const res *b, const uint8_t *code, const cutoff *c,
                 const double *half_box, double *EGB, double *f, double *dEda);

// Coulomb, Lennard-Jones and chain-rule forces of one entry; needs rb and dEda of every atom.
// flex 1 adds the chain rule of the flexible 1-2/1-3 descreening terms. When dvol is given,
// each pair's dE/d(volume) factor is added to it per atom (the depth-dependent volumes of the
// implicit membrane need it): dvol[i] += dEda_j rb_j^2 t_ij, t_ij the pair's term per volume.
void e_f_dbl_enb_gbsa_chainrule_RES_RES(const res *a, const res *b, const uint8_t *code,
                                        const cutoff *c, const double *half_box, int32_t flex,
                                        double *Ecoul, double *Evdw, double *E_intra,
                                        double *E_inter, double *f, double *dvol);
