// Set-up of molecular dynamics, start velocities and the kinetic helpers.
#pragma once

#include <cstdint>

#include "md/com.h"
#include "state.h"

// Output intervals, constraints, degrees of freedom, neighbour lists, first accelerations, start
// velocities (new run), kinetic and total energy, output files.
void init_md(state *s);
// Constraint count and degrees of freedom of the dynamics (also logged by the minimiser): rigid
// waters (3 each), bonds held by RATTLE, and 3 each for the translation and the rotation of
// removed_system_motion.
void count_constraints(state *s);
// Ends the run, naming the atom, when the position restraints on an atom are too stiff for the
// time step: velocity Verlet cannot follow a harmonic motion whose period is pi time steps or
// less, which bounds the force constant k (energy k |d|^2) by 2 m / dt^2.
void check_restraint_stiffness(const state *s);
// Warns (log and standard error) that the molecules marked fixed, named, are held in place only
// by Monte Carlo: the run of the given mode moves them.
void warn_fixed_molecules(const state *s, const char *mode);
// Builds, sorts, checks and (with "print_debug" 1) dumps the MD neighbour lists.
void setup_md_nblists(state *s);
// Maxwell-Boltzmann velocities at T0 ("generate_velocities" 1; waters as rigid bodies) or zero.
void init_velocities(state *s);
// The motions of the system as a whole whose degrees of freedom carry no kinetic energy: those
// of conserved_system_motion when the run removes them (thermostat 4 or a positive
// "freq_remove_com_motion") or Lowe-Andersen keeps them at zero (thermostat 3); none otherwise.
system_motion removed_system_motion(const state *s);
// New run, drawn velocities: removes the velocity along the bonds RATTLE holds and the motion of
// removed_system_motion, then scales all velocities so that the kinetic temperature over num_dof
// is T0. Returns the kinetic temperature before the scaling (0 without drawn velocities).
double fit_start_velocities(state *s);
// Kinetic temperature of the current velocities over num_dof, without changing the state.
double current_temperature(const state *s);
// Ekin and the instantaneous temperature "T" over num_dof degrees of freedom.
void calc_Ekin(state *s);
// Sum of 1/2 m |v|^2 over a run of atoms.
double calc_kinetic_energy(const atom *first, int32_t n);
// 2 Ekin / ((3 atoms - constraints) kb).
double calc_temperature(double Ekin, int32_t num_constraints, int32_t natoms);
// Sum of r . f over a run of atoms (f as held in the force field).
double calc_virial(const atom *first, int32_t n);
// (n kb T + virial / 3) / V.
double calc_pressure(const atom *first, int32_t n, double T, double V);
// One line per atom into the file: number, name, position, velocity, force (the stored
// acceleration times the mass) and long-range force f_long. No run mode calls it.
void check_md_state(state *s, const char *filename);
