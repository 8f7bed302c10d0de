// Dihedral populations along a trajectory: the share of residues whose named atom has its
// dihedral inside a window ("dihpop"), and the gauche+, trans and gauche- percentages of every
// dihedral of the system ("av_dihpop") or of the dihedrals of one kind of molecule, pooled over
// the molecules of that name ("av_dihpop_molname"). The angles are those of the internal
// coordinates, recomputed from the positions of every frame; the dihedrals that are energy terms
// only (additional dihedrals) are recomputed from the positions too, so every row follows the
// frames.
#pragma once

#include <cstdint>

#include "state.h"

// Counts of one dihedral: G+ below 120 degrees, G- above 240 degrees, trans from 120 to 240
// (both included), after the angle is brought into [0, 2 pi].
struct dih_pop {
    int32_t gplus;
    int32_t gminus;
    int32_t trans;
    int32_t total;
};

// Recomputes every dihedral record from the positions: the placing dihedrals through the
// internal coordinates, the additional ones (energy terms only) as the energy code does.
void get_all_dihedrals_from_cartesians(state *s);

// Counts the angle (radians) in its class and in the total.
void add_dih_pop(dih_pop *p, double angle);

// "dihpop": per frame, the number of residues whose atom `name` (looked up by name, then by
// alternative name) has its placing dihedral within `halfwidth` degrees (strictly, the short
// way round the circle) of `centre` degrees, divided by the number of all residues of the
// system (water included). Table 1: "%12.0f   %8.1f  \n" step and 100 times that fraction;
// table 2: the logarithmically spaced averages of the fraction.
int calc_dihpop_graph(state *s, const char *trajectory, double centre, double halfwidth,
                      const char *name, const char *table1, const char *table2);
// "av_dihpop": the class percentages of every dihedral record over the frames first ... last.
int calc_av_dihpop(state *s, const char *trajectory, const char *output, int first);
// "av_dihpop_molname": the same for the dihedrals of the molecules named `molname`, the k-th
// dihedral of each such molecule pooled into row k, over the frames after the first `equil`
// per cent.
int calc_av_dihpop_moltype(state *s, const char *trajectory, const char *output,
                           const char *molname, double equil);
