// Bond-vector relaxation and lipid order parameters of one atom type in all molecules of one
// name: "T1" (the second-order Legendre autocorrelation of the bond vector from the atom to its
// first reference atom, its correlation time and the relaxation time T1) and "scd" (the order
// parameter of the two hydrogens of a united-atom CH2 group rebuilt on the atom's first
// reference atom, against the z axis).
//
// Both leave out the first `equil` per cent of the frames. Names are compared exactly (the
// alternative atom name is not consulted).
#pragma once

#include <cstdint>

#include "state.h"

// The Legendre polynomial of order 0 to 5 at x; another order ends the process with status 1.
double Legendre(double x, int32_t order);
// acf[w] for w = 0 ... m - 1: the mean over the origins t = 0 ... n - w - 1 of
// P_order(cos angle(v_t, v_{t+w})), the cosine clamped into [-1, 1]; v holds n vectors of three
// doubles. *acf is set to nullptr for m < 1, else to an array the caller frees (malloc).
void calc_acf_vec(const double *v, int32_t n, int32_t order, double **acf, int32_t m);

// The bond vectors x(a) - x(a's first reference atom) of the frames first ... first + n - 1 of the
// loaded trajectory, into an array of 3 n doubles that the caller frees (malloc). Frames outside
// the trajectory end the process with status 1. The commands collect them in one pass instead;
// no run mode calls it.
void get_bndvec_array(state *s, const atom *a, int32_t first, int32_t n, double **v);

// "T1": C(w) averaged over the matching atoms, over floor(0.8 nf) lags of the nf analysed
// frames; the correlation time tau = dt (C(0)/2 + C(1) + ... + C(m-1)) with dt the step distance
// of the frames 0 and 1 times the MD time step, and T1 = 1 / (0.01855 tau) (tau in ps, T1 in s).
// Writes "%14.5f %15.8f\n" (w dt, C(w)) per lag. No matching atom ends with status 1.
int calc_bond_acf(state *s, const char *trajectory, const char *molname, const char *atomname,
                  const char *output, double equil);

// The order parameters S_k = (3 cos^2 theta_k - 1)/2 of the two hydrogens of the CH2 group at
// R1, X's first reference atom: each lies 1.09 A from R1, at 109.5 degrees from R2, and at the
// dihedrals R3-R2-R1-H of delta + 120 and delta + 240 degrees, delta = X-R1-R2-R3; theta_k is
// the angle of R1-H_k with z.
void calc_Scd_UA_CH2(const atom *X, double *S1, double *S2);
// "scd": appends "%6s % 15.4f% 15.4f\n" with the name of R1, -<S> and the spread of S over all
// hydrogens, matching atoms and analysed frames. No matching atom ends with status 1 before the
// output is touched.
int calc_Scd(state *s, const char *trajectory, const char *molname, const char *atomname,
             const char *output, double equil);
