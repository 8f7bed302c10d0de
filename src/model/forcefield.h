// OPLS-AA force-field tables: the text file reader and writer, and the assignment of atom,
// bond, angle and dihedral parameters to the assembled system.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"
#include "state.h"

struct atomtype {
    char name[4]; // bonded type name, compared with the other tables
    int32_t type; // OPLS atom type number
    int32_t element;
    double sigma;   // [A]
    double epsilon; // [kcal/mol]
    double charge;  // [e]
    double mass;    // [g/mol]
};

struct bondtype {
    char A1[4], A2[4];
    double r0; // [A]
    double k0; // [kcal/(mol A^2)]
};

struct angletype {
    char A1[4], A2[4], A3[4]; // A2 is the vertex
    double alpha0;            // [degrees], as in the file
    double k0;                // [kcal/(mol rad^2)]
};

struct dihedraltype {
    double V1, V2, V3, V4; // OPLS Fourier coefficients [kcal/mol]; V4 is kept but not assigned
    int32_t type;
    int32_t improper;
};

// One dihedral assignment rule: four type numbers and four bonded type names.
struct oplstype {
    int32_t type;
    char A1[4], A2[4], A3[4], A4[4];
    int32_t T1, T2, T3, T4;
    ::dihedraltype *dihedraltype; // first DIHEDRALTYPES row with the same type number
};

struct forcefield {
    int32_t numatomtypes;
    int32_t numbondtypes;
    int32_t numangletypes;
    int32_t numdihedraltypes;
    int32_t numoplstypes;
    ::atomtype *atomtypes;
    ::bondtype *bondtypes;
    ::angletype *angletypes;
    ::oplstype *oplstypes;
    ::dihedraltype *dihedraltypes;
};

// Reads the five sections of the file into ff; ends the run on any failure.
void load_forcefield(const char *path, forcefield *ff);
// Reads lines until one begins with the keyword; ends the run at the end of the file.
void load_lines_till_keyword(FILE *f, const char *path, const char *keyword);
// Writes the tables in the layout that load_forcefield reads.
void print_forcefield(const char *path, const forcefield *ff);

// Parameters of all atoms, bonds, angles and dihedrals of the state, in that order.
void assign_ff_parameters(state *s, forcefield *ff);
// The type row of one dihedral: first rule by type numbers, else last rule by type names
// (logged), else none (logged).
dihedraltype *get_dihedraltype(oplstype *rows, int32_t n, const dih *d);
// Sets MW and mass_1e24g and logs the system mass.
void calc_system_mass(state *s);

atomtype *get_atomtype(forcefield *ff, int32_t type);
bondtype *get_bondtype(forcefield *ff, const bnd *b);
angletype *get_angletype(forcefield *ff, const ang *a);
dihedraltype *get_dihedral_type(dihedraltype *rows, int32_t n, int32_t type);

double get_A_from_sig_eps(double sigma, double epsilon);
double get_B_from_sig_eps(double sigma, double epsilon);
double get_eps_from_A_B(double A, double B);
double get_sig_from_A_B(double A, double B);
