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

// Inline helpers of the double-precision pair kernels (plain and generalized Born).
namespace pair_dbl {
// Adds s * F to the atom's entry of the force array f.
inline void add_f(double *f, const atom *a, double s, const double *F) {
    double *p = f + 3 * a->force_index;
    p[0] += s * F[0];
    p[1] += s * F[1];
    p[2] += s * F[2];
}
// d = p - q + shift; returns its squared length.
inline double displacement(const double *p, const double *q, const double *shift, double *d) {
    d[0] = p[0] - q[0] + shift[0];
    d[1] = p[1] - q[1] + shift[1];
    d[2] = p[2] - q[2] + shift[2];
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}
} // namespace pair_dbl

// Switch S and D = (dS/dr)/r of the quintic feathering at squared reference distance r2.
void get_feather(double r2, const cutoff *c, double *S, double *D);
// Shift vector of an image code: per axis {0, -2, +2}[two bits] times the half box length.
void get_dr_from_drcnb(double *shift, uint8_t code, const double *half_box);
// Minimum-image shift of a displacement: -2h above h, +2h below -h, else 0.
void get_pbc_dr(const double *half_box, const double *d, double *shift);
// The shared code matrix of a covalently linked partner, or nullptr.
const uint8_t *get_nb123_dbl_SOLUTE_SOLUTE(const res *r, const res *partner);
// diff = p - q; returns its squared length.
double get_r_r2_(const double *p, const double *q, double *diff);
// 1/|x1 - x2|.
double calc_rinv(const atom *a, const atom *b);
double calc_rinv_(const double *p, const double *q);
// 1/sqrt(sum over the axes of (|x1 - x2| - L)^2).
double calc_rinv_pbc(const atom *a, const atom *b, const double *L);
double calc_rinv_pbc_(const double *p, const double *q, const double *L);

// One atom pair: sets the Coulomb and Lennard-Jones energies and F, the force on atom a.
void e_f_dbl_nb(const atom *a, const atom *b, double *Ec, double *Elj, double *F);
// The same with displacement x(a) - x(b) + shift and the force times S (energies unswitched).
void e_f_dbl_nb_feather(const atom *a, const atom *b, const double *shift, double S, double *Ec,
                        double *Elj, double *F);
void e_f_dbl_nb_coulombonly(const atom *a, const atom *b, const double *shift, double S, double *Ec,
                            double *F);

// Water sites. One site pair of Coulomb with charge product qq: adds the unswitched energy to
// *E, the force times S to f.
void tip3p_f_coul(const atom *a, const atom *b, const double *shift, double qq, double S, double *E,
                  double *f);
// Adds the O-O energy (Coulomb and Lennard-Jones) at squared distance r2 to *E; *g is the
// force factor (force on the first oxygen = g R).
void tip3p_OO_get_E_dE(double r2, double *E, double *g);
// The unswitched O-O term with displacement R.
void tip3p_f_OO(const atom *O1, const atom *O2, double r2, const double *R, double *E, double *f);
// The O-O term last in a switched water pair: adds it to *E, puts its force times S and the
// switch force of the whole pair on the oxygens, then multiplies *E by S.
void tip3p_f_OO_feather(const atom *O1, const atom *O2, double r2, const double *R, double *E,
                        double S, double D, double *f);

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
// Water with a non-water residue, displacements water minus residue plus shift: the atom
// pairs with forces times S and energies unswitched (sets Ec, Elj) ...
void e_f_dbl_TIP3P_RES__(const res *w, const res *r, const double *shift, double S, double *Ec,
                         double *Elj, double *f);
// ... and the whole pair with its cut-off and switch (sets the switched energies).
void e_f_dbl_TIP3P_RES_(const res *w, const res *r, const cutoff *c, const double *shift,
                        double *Ec, double *Elj, double *f);
void e_f_dbl_TIP3P_TIP3P(const res *owner, const res *partner, uint8_t code, const cutoff *c,
                         const double *half_box, double *ESS, double *f);
// Switched water pair: sets *E to S times the pair energy and adds all forces, the switch
// force on the oxygens included. R is the O-O displacement after the shift, r2 its square.
void e_f_dbl_TIP3P_TIP3P_feather(const atom *O1, const atom *O2, const cutoff *c,
                                 const double *shift, const double *R, double r2, double *E,
                                 double *f);
// Unswitched water pair: sets *E and adds the forces.
void e_f_dbl_TIP3P_TIP3P_nofeather(const atom *O1, const atom *O2, const double *shift,
                                   const double *R, double r2, double *E, double *f);
// Energy of a water pair without forces, the image found from the O-O displacement (only with
// use_pbc 1), with the cut-off and the switch.
void e_f_dbl_TIP3P_TIP3P_(const res *w1, const res *w2, const cutoff *c, const double *half_box,
                          int32_t use_pbc, double *E);
