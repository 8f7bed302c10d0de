// Thermostats: Andersen collisions (with rigid-body draws for TIP3P waters), Berendsen scaling
// and Lowe-Andersen pair collisions, and the Maxwell-Boltzmann draws they share.
#pragma once

#include <cstdint>

#include "md/com.h"
#include "state.h"

// ceil(num_collisions) collisions; each picks a random atom and re-draws it at T0: its whole
// molecule, rigidly, when it belongs to a water; with the atoms that bonds held by RATTLE tie to
// it (a heavy atom and its hydrogens), projected onto the motion those bonds allow, otherwise.
void andersen_thermostat(state *s);
// The same collisions for a run that removes motions of the system as a whole (those of rest:
// translations, and rotations about the centre of mass): first those motions are removed; then
// each collision re-draws the velocities of the picked atom's cluster (a water, a heavy atom with
// the hydrogens held to it, or an atom alone) within the motions that its constraints allow and
// that leave the system's momentum (and angular momentum) in the motions of rest at zero, from
// their canonical distribution at T0; whatever the collisions give those motions is removed with
// them. Velocities stay canonical over the degrees of freedom that remain, and no kinetic energy
// is moved from the removed motions into the others.
void andersen_thermostat_at_rest(state *s, const system_motion &rest);
// The particles of the Andersen collisions: one per water (re-drawn as a rigid body), one per
// atom of every other molecule. A collision ratio counts its collisions in these.
int64_t thermostat_particles(const state *s);
// Whether a thermostat makes collisions (Andersen 1 and 4, Lowe-Andersen 3), at the steps its
// collision frequency divides.
bool thermostat_collides(int32_t thermostat);
// Multiplies every velocity by sqrt(1 + dt/tau (T0/T - 1)); T of 0 counts as 0.1.
void berendsen_thermostat(atom *first, int32_t n, double T, double T0, double dt, double tau);
// ceil(num_collisions) pair collisions between atoms within 6 A (minimum image). When waters or
// held bonds constrain the pair, the impulse is projected onto the motion the constraints allow
// and the pair's component along it is re-drawn; a pair whose relative motion along its
// separation the constraints fix is left as it is.
void lowe_andersen_thermostat(state *s);
// Rigid-body Maxwell-Boltzmann velocities at T: angular velocity about the principal axes,
// then centre-of-mass velocity. Writes total mass and centre of mass into the molecule.
void rigidbody_thermostat3(mol *m, double T);
// Three Maxwell-Boltzmann components for mass m at T, x then y then z.
void get_maxwell_velocity(double m, double T, double *v);
// Total mass and centre of mass into the molecule record.
void calc_mol_com(mol *m);
// Eigenvalues (descending) and eigenvectors (columns) of a symmetric 3x3 matrix, left unchanged.
void diagonalise_matrix(const double *M, double *d, double *V);

// Older thermostat variants, rigid-body and Maxwell-Boltzmann helpers and the thermostat
// self-tests; no run mode calls them.

// Replaces the molecule's centre-of-mass velocity by a Maxwell-Boltzmann draw at T (x, y, z),
// keeping the motion of the atoms relative to it.
void rigidbody_thermostat(mol *m, double T);
// Gives every atom of the molecule one drawn velocity, xi sqrt(kb T / (M / 2)) per component:
// the molecule translates as a whole with, on average, the kinetic energy 6/2 kT of a rigid
// body's six degrees of freedom.
void rigidbody_thermostat2(mol *m, double T);
// omega_k = xi_k sqrt(kb T / I_k) for the three principal moments I (k = 1, 2, 3 in order).
void get_maxwell_angular_velocity(const double *I, double T, double *omega);
// Mass-weighted mean velocity V and total mass M of a run of atoms (MD masses).
void calc_v_com(const atom *first, int32_t n, double *V, double *M);
// A unit vector uniform on the sphere: the z axis turned by a uniformly random rotation made
// from three uniform draws (Arvo's construction).
void random_vec(double *v);
// Draws 1,000,000 velocities of the first atom at T0 into "andersen_test.dat" (vx, vy, vz,
// speed) and prints the theoretical mean speed sqrt(8 kb T0 / (pi m)), the mean of the drawn
// speeds and their difference on standard output. The mass is printed in amu.
void test_andersen_thermostat(state *s);
// 10,000 rigid-body draws of the first molecule at T0: prints the theoretical mean kinetic
// energy 6/2 kb T0 and the mean and standard deviation of the drawn kinetic energies.
void test_rb_thermostat(state *s);
// 100,000 rounds of rigid-body draws of every molecule at T0: prints the theoretical mean
// kinetic energy as 6/2 kb T0 per molecule and as kb T0 / 2 per degree of freedom, then the
// mean and standard deviation of the total kinetic energy.
void test_rb_thermostat2(state *s);
