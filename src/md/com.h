// Removal of the translation and rotation of the whole system, water atoms included.
#pragma once

#include <cstdint>

#include "state.h"

// Removes the centre-of-mass velocity and, without periodic boundaries, the rigid rotation (a
// periodic box has no rotation of its own: its images do not turn with it); logs the removed
// motion.
void remove_com_motion(state *s);
// Removes the centre-of-mass velocity and, with rotation set, the rigid rotation; no log line.
void remove_system_motion(state *s, bool rotation);
// The same as remove_com_motion without the log line, then rescales all velocities to the former
// kinetic energy.
void remove_com_motion_and_rescale(state *s);
// Inverse of a 3x3 matrix (rows in order); returns the determinant. A matrix whose |det| is at
// most 1e-12 times the cube of its Frobenius norm (singular to rounding, whatever its units)
// leaves inv untouched, writes a message to standard error and returns 0.
double invert_matrix(const double *M, double *inv);
// Centre of mass R, centre-of-mass velocity V and 1/2 M |V|^2 of a run of atoms.
void calc_com_motion(const atom *first, int32_t n, double *R, double *V, double *E);
// Sum of m (r - R) x (v - V).
void calc_angular_momentum(const atom *first, int32_t n, const double *R, const double *V,
                           double *L);
// Inertia tensor about R.
void calc_inertia_tensor(const atom *first, int32_t n, const double *R, double *I);
// The adjugate of a 3x3 matrix (rows in order): the transposed matrix of its cofactors, so that
// adj M = det(M) 1.
void adjunct_matrix(const double *M, double *adj);
// Total momentum sum m v of all atoms into the state's momentum.
void calc_momentum(state *s);
// Prints the matrix with rows (3, 5, 1), (2, 4, 5), (1, 2, 2), its adjugate and its inverse
// on standard output, one "[ %12.4f %12.4f %12.4f ]" line per row, the blocks apart by an
// empty line.
void test_invert_matrix();
