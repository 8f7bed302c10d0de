// Position restraints and helical dihedral restraints asked for by the structure file's tags.
#pragma once

#include <cstdint>

#include "records.h"
#include "state.h"

struct pdb;
struct pdb_posres;

struct dih_restraint {
    ::dih *dih;
    double theta0; // [rad]
    double k0;     // [kcal/(mol rad^2)]
};

struct restraints {
    ::dih_restraint *rst;
    int32_t nrst;
};

struct posres {
    ::atom *atom;
    double position[3]; // [A]
    double force;       // [kcal/(mol A^2)]
};

// Largest force constant of a restraint [kcal/(mol A^2), or kcal/(mol rad^2) for the helical
// ones]: a hundred times the stiffest bond of the force field; beyond it no time step follows
// the restrained motion, and the value is a typing error.
constexpr double MAX_RESTRAINT_FORCE = 1e5;

void init_restraints(restraints **r);
// Ends the run, naming the file and the line, when the force constant of a restraint tag lies
// outside 0 .. MAX_RESTRAINT_FORCE.
void check_restraint_force(double force, const char *unit, const char *file, int64_t line_no,
                           const char *line);
// Reads the helical tags of the structure file (none from the binary state file of a continued
// run) and logs the dihedral restraints.
void pdb_load_zelko_extras(state *s);
// A tag that cannot be read ends the run, naming the file and the line.
void load_from_PDB_rst_res_helical(state *s, restraints *r, const char *line,
                                   const char *file = "PDB input", int64_t line_no = 0);
// Position restraints from the record, at the atoms' current positions.
void load_restraints(state *s, pdb *p);
void print_restraints(restraints *r);

void add_dih_restraint(restraints *r, dih *d, double theta0, double k0);
void generate_helical_dih_restraints_res(res *r, restraints *rst, double k0);
dih *get_var_dih_by_atomname_res(res *r, const char *name);
res *find_normal_res_by_name(state *s, const char *name, char chain, int32_t number);
atom *get_atom(atom *atoms, int32_t n, const pdb_posres *pr);
// The log of the position restraints as the structure file states them, and as matched to
// the atoms (with their positions).
void print_restraints_pdb(const pdb_posres *p, int32_t n);
void print_restraints_state(const posres *p, int32_t n);
