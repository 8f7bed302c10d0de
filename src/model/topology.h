// Topology: the z-matrix terms that place each atom, the covalent-neighbour lists, and the
// additional angles and dihedrals that the covalent graph implies on top of the z-matrix.
//
// The term arrays hold the z-matrix terms first (never reordered, since atoms point into them)
// and the additional terms after them, sorted so that terms around the same bond stand together.
#pragma once

#include <cstdint>

#include "records.h"
#include "state.h"

// The first of the n atoms from `first` whose residue is r and whose name or alternative name is
// `name`. Ends the run with a message if there is none.
atom *find_atom(atom *first, int32_t n, const res *r, const char *name);

// Creates the atoms of one non-water molecule from its atom lines (m->db_atoms, m->numatoms) at
// `first`, numbered from first_number, with the bond, angle and dihedral that place each atom
// appended to the state's term arrays (s->bnd/nbnd, s->ang/nang, s->dih/ndih). Sets m->atoms and
// m->dof. A cyclical molecule of more than three atoms has its first three atoms placed again
// by atoms of the molecule.
void construct_mol_zmatrix(state *s, mol *m, atom *first, int32_t first_number);

// Appends, for each bond in array order, atom2 to atom1's covalent list and atom1 to atom2's.
// The lists must be empty before.
void calc_atom_covalent_neighbors(bnd *bonds, int32_t nbnd);

// A dihedral (a1, a2, a3, a4) is proper when a2 is bonded to a1 and a4 to a3, else improper.
void determine_var_improper_dihedrals(dih *dihedrals, int32_t ndih);

// Append the angles and dihedrals implied by the covalent graph that are not z-matrix terms.
// Each enters once. Use the atoms' `selected` field as a work mark and leave it 0.
void calc_additional_angles(atom *atoms, int32_t natoms, ang **angles, int32_t *nang);
void calc_additional_dihedrals(atom *atoms, int32_t natoms, dih **dihedrals, int32_t *ndih);

// Points every atom's r, alpha, theta at the new slot of its z-matrix term or at its molecule's
// dof.
void set_atom_r_alpha_theta_pointers(state *s);

// Orients and sorts the additional angles and dihedrals, then numbers every term from 1.
void sort_add_internal_coordinates(state *s);
// Orderings for the sort (qsort-style: negative, zero, positive).
int compare_ang(const void *a, const void *b);
int compare_dih(const void *a, const void *b);
// Put the lower-numbered end atom first (angles) or the lower-numbered middle atom second
// (impropers).
void flip_ang(ang *a);
void flip_dih(dih *d);

// Writes every atom's covalent neighbours to the log.
void print_covalent_neighbors(const atom *atoms, int32_t natoms);
