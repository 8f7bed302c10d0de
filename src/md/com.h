// Removal of the translation and rotation of the whole system, water atoms included.
#pragma once

#include <cstdint>
#include <string>

#include "state.h"

// A set of motions of the system as a whole: translations along the axes, and rigid rotations
// about the axes through the centre of mass.
struct system_motion {
    bool translation[3] = {false, false, false};
    bool rotation[3] = {false, false, false};
};
// Number of motions in the set (the degrees of freedom they take).
int32_t motion_count(const system_motion &m);
// Their names as the log gives them: "translation+rotation", "translation in x and y+rotation
// about z", ...; "none" for the empty set.
std::string motion_names(const system_motion &m);
// The motions of the system as a whole that its energy function leaves free, whose momentum and
// angular momentum the forces therefore keep; the only ones that removing the centre-of-mass
// motion may take. The forces between atoms keep all six; a periodic box keeps no rotation (its
// images do not turn with it); the implicit membrane, a slab normal to z, keeps the translation
// in x and y and the rotation about z; position restraints hold the atoms to points in space and
// keep none.
system_motion conserved_system_motion(const state *s);

// Logs the centre of mass and its velocity, then removes the motions of conserved_system_motion.
void remove_com_motion(state *s);
// Removes the given motions (their share of the velocities, in the metric of the masses); no log
// line.
void remove_system_motion(state *s, const system_motion &m);
// The same as remove_com_motion without the log line, then rescales all velocities to the former
// kinetic energy.
void remove_com_motion_and_rescale(state *s);
// Inverse of the inertia tensor I within the rotations of m: the block of I on those axes
// inverted, zero elsewhere. False (inv all zero) when m has no rotation or the block is singular.
bool inertia_inverse_within(const double *I, const system_motion &m, double *inv);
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
// The transposed matrix of the 2x2 minors of a 3x3 matrix (rows in order), without cofactor
// signs: entry (r, c) is the minor of row c and column r. Not the adjugate; invert_matrix forms
// its own.
void adjunct_matrix(const double *M, double *adj);
// Total momentum sum m v of all atoms into the state's momentum.
void calc_momentum(state *s);
// Prints the matrix with rows (3, 5, 1), (2, 4, 5), (1, 2, 2), its adjunct_matrix and its inverse
// on standard output, one "[ %12.4f %12.4f %12.4f ]" line per row, the blocks apart by an
// empty line.
void test_invert_matrix();
