// The residue database: every residue and small molecule the system can build, as z-matrix
// atom lines plus the bonds and improper dihedrals that the z-matrix does not imply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "state.h"

// One atom line of an entry. Copies of it, with the residue pointers filled, are the atom lines
// from which the topology of a molecule is built.
struct db_atom {
    char name[5];
    char name_alt[5];
    char name2[6];
    char name_r[5];
    char name_a[5];
    char name_d[5];
    char pre_r, pre_a, pre_d; // '-' previous residue, '+' next residue, else the atom's own
    double r;                 // bond length to the first reference atom [A]
    double alpha;             // bond angle atom-ref1-ref2 [rad]
    double theta;             // dihedral atom-ref1-ref2-ref3 [rad]
    int32_t type;
    ::res *res;
    ::res *res_r, *res_a, *res_d;
    char cat;
    char ref_flag;
    int32_t resnum; // residue of a template ('S') entry the atom belongs to, from 0
};

struct db_add_bond {
    char name1[5], name2[5];
    char pre1, pre2;
    ::res *res1, *res2;
};

struct db_add_dih {
    char name1[5], name2[5], name3[5], name4[5];
    char pre1, pre2, pre3, pre4;
    ::res *res1, *res2, *res3, *res4;
};

struct db_entry {
    char code;
    char name[5];
    char descr[300];
    int32_t numatoms;
    db_atom *atoms;
    int32_t numbonds_add;
    int32_t numdihedrals_add;
    db_add_bond *bonds_add;
    db_add_dih *dihedrals_add;
    char seqpos; // 'N', 'M', 'C' polymer positions, 'S' a whole molecule (template)
};

// Degrees to radians as the database file stores its angles.
constexpr double DB_DEG_TO_RAD = 0.017453292519943295;

// Reads a database file into an array of entries of exact size. Ends the run, naming the file
// and line, if the file cannot be opened or read, or an entry cannot be built as written (see
// docs/files.md).
void load_db(const char *filename, db_entry **entries, int32_t *count);

// Opens a data file for reading; ends the run if it cannot be opened or is a directory. `what`
// names the kind of file in the message ("a residue database").
FILE *open_data_file(const char *path, const char *what);

// Writes entries in the layout that load_db reads.
void save_db(const char *filename, const db_entry *entries, int32_t count);

// Trims a text of at most n - 1 characters in place: cut at byte n - 1 and at the first TAB, LF
// or CR, trailing blanks removed, leading blanks shifted out. s must hold n bytes.
void clean_string(char *s, int n);

// Copies at most min(len, n - 1) characters of src into dst (n bytes, zero-filled) and trims
// them as clean_string does.
void clean_copy(char *dst, int n, const char *src, size_t len);

// The first entry with the given sequence-position letter whose name equals `name` or, with a
// non-blank code, whose code equals `code`; nullptr if none.
db_entry *get_db_entry(db_entry *entries, int32_t count, char code, const char *name, char seqpos);

// Sequence-position letter of residue i (from 0) of a chain of numres residues.
char get_seqpos(int32_t i, int32_t numres, int32_t cyclical);

// Number of residues of a template entry, and the number of its atom lines in residue k.
int32_t get_mol_S_resnum(const db_entry *e);
int32_t get_mol_S_numatoms(const db_entry *e, int32_t k);
