// Double-precision Coulomb and Lennard-Jones energies of Monte Carlo pair entries, the TIP3P
// water constants, the feathering switches and the distance functions with their
// minimum-image rules.
//
// Cut-off decisions for a residue pair are made once on the two reference atoms; the image
// shift found there is applied unchanged to every atom pair of the two residues.
#pragma once

#include <cstdint>

#include "state.h"

struct enb_entry;

// Fixed TIP3P model values.
extern double tip3p_qO_e, tip3p_qH_e; // e
extern double tip3p_sigmaO, tip3p_epsO;
extern double tip3p_AOO, tip3p_COO; // O-O r^-12 and r^-6 coefficients
extern double tip3p_mO, tip3p_mH;
extern double tip3p_rOH, tip3p_alphaHOH_deg, tip3p_rHH;
// Derived by init_tip3p.
extern double tip3p_qO, tip3p_qH; // charges times sqrt(332.06)
extern double tip3p_qqOO, tip3p_qqOH, tip3p_qqHH;
extern double tip3p_AO, tip3p_BO;
extern double tip3p_alphaHOH; // radians

void init_tip3p();

// ---- switches ---------------------------------------------------------------------------

// Quintic switch S(x) = 1 - 10x^3 + 15x^4 - 6x^5 at squared reference distance d2; 1 inside
// the inner radius. Callers test use_feather.
double feather_quintic(double d2, const cutoff *c);
// Scale energies by the switch that c->switch_form selects (0 linear in r^2, 1 quintic,
// otherwise 0) when d2 lies beyond the inner radius.
void feather(double d2, const cutoff *c, double *E1, double *E2);
void feather_tip3p(double d2, const cutoff *c, double *E);

// ---- distances (squared) ----------------------------------------------------------------

double get_r2(const atom *a, const atom *b);
double getsqrdistance(const atom *a, const atom *b);
double get_r2_old(const atom *a, const atom *b);
double getsqrdistance_old(const atom *a, const atom *b);
double get_r2_(const double *p, const double *q);
// diff = p - q, shift = 0, code = 0.
double get_r2__(const double *p, const double *q, int32_t *code, double *diff, double *shift);
// Unsigned rule: per axis D = |d|, reduced by 2h (and shift = 2h) when D > h.
double get_r2_pbc(const atom *a, const atom *b, const double *h, double *shift);
double get_r2_pbc_(const double *p, const double *q, const double *h, double *shift);
// Signed rule on d = p - q: shift -2h when d > h, +2h when d < -h; diff = d + shift; the image
// code has 1/2 for x, 4/8 for y, 16/32 for z (shift -2h / +2h).
double get_r2_pbc__(const double *p, const double *q, int32_t *code, double *diff, double *shift,
                    const double *h);
// Per axis (|d| - shift)^2 summed.
double getsqrdistance_center_pbc(const atom *a, const atom *b, const double *shift);
// Squared distance of the reference atoms of two residues by the pair-list rule (0 for a = b).
double get_ref_r2min_(const res *a, const res *b, int32_t use_pbc, const double *h);
double get_ref_r2min_nopbc(const res *a, const res *b);
double get_ref_r2min_pbc(const res *a, const res *b, const double *h, double *shift);
double get_ref_r2minold_nopbc(const res *a, const res *b);

// ---- pair helpers -----------------------------------------------------------------------

// Coulomb and Lennard-Jones energy of two atoms whose displacement is d (squared length r2).
void e_nb_(const atom *a, const atom *b, double r2, double *Ec, double *Ev);
// The same with the displacement x(a) - x(b) + shift.
void e_dbl_nb(const atom *a, const atom *b, const double *shift, double *Ec, double *Ev);
double e_dbl_nb_coulombonly(const atom *a, const atom *b, const double *shift);
// qq / |p - q + shift|.
double tip3p_coul(const double *p, const double *q, const double *shift, double qq);
// Oxygen-oxygen energy of two TIP3P waters: LJ with the fixed coefficients plus Coulomb.
double tip3p_OO(const double *p, const double *q, const double *shift);

// ---- residue pairs ----------------------------------------------------------------------

// Own atom pairs of a residue by its exclusion codes; no cut-off, shift or switch.
void e_dbl_RES_RES_self(const res *r, double *Ec, double *Ev);
// Atom pairs of two covalently linked residues by their shared code matrix.
void e_dbl_RES_RES_nb123(const res *a, const res *b, const uint8_t *nb123, double *Ec, double *Ev);
// All atom pairs with the given shift, no cut-off or switch.
void e_dbl_RES_RES_nb(const res *a, const res *b, const double *shift, double *Ec, double *Ev);
// A water with a non-water residue (either order of arguments).
void e_dbl_TIP3P_RES(const res *a, const res *b, const cutoff *c, const double *h, int32_t use_pbc,
                     double *Ec, double *Ev);
void e_dbl_TIP3P_TIP3P(const res *a, const res *b, const cutoff *c, const double *h,
                       int32_t use_pbc, double *Ec, double *Ev);
void e_dbl_RES_RES(const res *a, const res *b, const cutoff *c, const double *h, int32_t use_pbc,
                   double *Ec, double *Ev);

// Evaluates one pair entry into its new Ecoul and Evdw; old slots untouched.
void enb_dbl__X_X(enb_entry *e, const cutoff *c, int32_t use_pbc, const double *h);
// Sets the state's Ecoul and Evdw to the sums over all entries in list order.
void enb_dbl__all(state *s, const cutoff *c, int32_t use_pbc, const double *h);
// New minus old over the entries between different molecules, re-evaluated.
void enb_dbl__volume(state *s, const cutoff *c, int32_t use_pbc, const double *h, double *dEcoul,
                     double *dEvdw);
// New minus old over the entries of residues first..last; with_inner 0 leaves out pairs
// inside the range.
void enb_dbl__SOLUTESEGMENT(res *first, res *last, int32_t with_inner, const cutoff *c,
                            int32_t use_pbc, const double *h, double *dEcoul, double *dEvdw);
