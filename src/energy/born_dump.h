// Debug dump of every atom's Born radius, inverse radius, volume and charges after the full
// energy evaluation that starts a Monte Carlo run.
#pragma once

#include "state.h"

// Double-precision layout: every atom in array order with its residue label and z coordinate.
// Creates or overwrites the file; ends the run when it cannot be created.
void print_born_radii_enb(const char *filename, state *s);
// Packed layout: the single-precision radii of every atom whose OPLS type is not -1, with its
// residue's name and number.
void print_born_radii_enb_f(const char *filename, state *s);
// Double against packed radius, for the same atoms.
void print_born_radii_enb_f_d(const char *filename, state *s);
