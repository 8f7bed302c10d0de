// Internal coordinates (z-matrix) and Cartesian positions.
//
// Every atom of a non-water molecule is placed by a bond length r to its first reference atom,
// the bond angle alpha at that atom towards the second reference atom and the dihedral theta
// about the first and second reference atoms towards the third. theta lies in [0, 2pi) and 0
// means that the atom and its third reference lie on the same side (cis). The atom reaches its
// three values through its pointers r, alpha, theta, which point either into a z-matrix term or
// into the rigid-body coordinates dof of its molecule.
#pragma once

#include "records.h"
#include "state.h"

// The dihedral p1-p2-p3-p4 about the axis p3-p2, in [0, 2pi].
double getdihedral(const double *p1, const double *p2, const double *p3, const double *p4);

// Places the point at distance r from p1, with the angle point-p1-p2 equal to alpha and the
// dihedral point-p1-p2-p3 equal to theta. Note the argument order: third, second, first
// reference. out must not alias the references.
void calc_cartesian_(const double *p3, const double *p2, const double *p1, double r, double alpha,
                     double theta, double *out);

// Sets the atom's position x (new slot) from its three values and its reference positions.
void calc_cartesian(atom *a);

// Sets the atom's r, alpha, theta (through its pointers) from the current positions.
void calc_internals(atom *a);

// calc_internals for every atom of every non-water molecule.
void get_internals_from_cartesians_state(state *s);

// Every internal coordinate from the positions, the dihedrals of the energy-only terms included.
// Dynamics and minimisation move the atoms and leave the internal coordinates where the run
// started (the forces renew only the bond lengths and angles); whatever they write that holds
// internal coordinates (a state, a z-matrix snapshot) must describe the structure it writes.
void get_all_internals_from_cartesians_state(state *s);

// Rebuilds every position from the internal coordinates; waters are restored about their oxygen.
void construct_cartesians_state(state *s);

// Ends the run, naming the molecule, when a cyclical molecule's ring is open: when its first
// three atoms, which the end of the ring places, do not lie where their internal coordinates
// place them (beyond the consistency check's position tolerance), so that rebuilding the ring
// would move it.
void check_rings_close(const state *s);

// Recomputes the six values that place the molecule's first three atoms; a water is left alone.
void get_mol_first_6_internal_dof_from_cartesians(mol *m);

// The previous operation for every molecule that is not rigid, then dof_old := dof.
void get_all_first_6_internal_dof_from_cartesians(state *s);

// Restores the exact rigid TIP3P geometry of a water about its oxygen, keeping the direction of
// the first hydrogen and the plane of the second.
void rebuild_tip3p(mol *m);

// Sets r, alpha, theta of the atoms of the system from a z-matrix text file.
void read_mcpro_zmatrix(const char *filename, state *s);
