// Creation of the molecular records: molecules, residues, atoms, the bonded terms and the
// covalent-neighbour lists, plus the dummy origin atoms that anchor every molecule.
//
// Molecule and residue arrays grow by one record per call, so pointers into them are only
// valid once the whole system has been assembled. Term arrays grow in chunks of 100 records and
// covalent lists in chunks of 10; every new record is zeroed before its fields are set.
#pragma once

#include <cstdint>

#include "control/memory.h"
#include "state.h"

struct db_atom;

// Chunk sizes of the growing term arrays and covalent-neighbour lists.
constexpr int32_t TERM_CHUNK = 100;
constexpr int32_t COV_CHUNK = 10;

// Makes room for one more element of an array of n elements that grows in chunks: a
// reallocation to (n / chunk + 1) * chunk elements when n is 0 or a multiple of chunk. New
// elements are zeroed; a failed allocation ends the run with msg.
template <class T> void grow_chunked(T **p, int32_t n, int32_t chunk, const char *msg) {
    if (n == 0 || n % chunk == 0)
        *p = zrealloc(*p, (size_t)n, (size_t)(n / chunk + 1) * chunk, msg);
}

// Gives the three dummy origin atoms their fixed names, positions, numbers and marks:
// "DU1" (0,0,0) number -2, "DU2" (1,0,0) number -1, "DU3" (1,1,0) number 0, selected 1.
void set_origin_atoms();

// Appends a molecule and returns it. The name is trimmed to at most 19 characters.
mol *add_mol(mol **mols, int32_t *nmol, int32_t number, int32_t pdb_number, char chain,
             int32_t cyclical, int32_t rigid, int32_t fixed, const char *name, int32_t type);

// Appends a residue and returns it; its index is the previous count.
res *add_res(res **residues, int32_t *nres, int32_t number, char code, const char *name,
             const char *descr, int32_t numatoms, int32_t kind, char seqpos);

// Fills an atom from a database atom line; the residue is the line's, the number, molecule and
// reference atoms are the arguments. The covalent list is emptied.
void add_atom(atom *a, const db_atom *line, atom *ref1, atom *ref2, atom *ref3, int32_t number,
              mol *m);

// Fills the three atoms O, HO1, HO2 of a water from `first`, numbered number .. number + 2, in
// the molecule's first residue, and sets the molecule's atoms.
void add_atoms_tip3p(atom *first, int32_t number, mol *m);

// The atom that a stored atom index names: -3, -2, -1 are the origin atoms, i >= 0 the atom at
// position i of the array of natoms atoms, which must carry the number i + 1. Any other index
// ends the run.
atom *get_atom_via_offset(int32_t index, atom *atoms, int32_t natoms);

// Append one term with its value in the new slot; return the new term.
bnd *add_bond(bnd **bonds, int32_t *nbnd, atom *a1, atom *a2, double r, int32_t additional);
ang *add_angle(ang **angles, int32_t *nang, atom *a1, atom *a2, atom *a3, double alpha,
               int32_t additional);
dih *add_dihedral(dih **dihedrals, int32_t *ndih, atom *a1, atom *a2, atom *a3, atom *a4,
                  double theta, int32_t additional, int32_t improper);

// Appends nb to a's covalent-neighbour list.
void add_covalent_neighbor(atom *a, atom *nb);
