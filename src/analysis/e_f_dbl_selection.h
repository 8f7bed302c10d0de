// Nonbonded interaction energy between two groups of residues along a trajectory
// ("energy_protein_group"), from the double-precision energy-and-force evaluation of molecular
// dynamics restricted to the residue pairs that join the two groups.
#pragma once

#include "state.h"

// True when one residue is in group 0 and the other in group 1 (a flag counts when it is 1). A
// residue in both groups pairs with every residue of either group, itself included.
bool is_selected(const res *a, const res *b);
// The double-precision evaluation of every bonded term (unrestricted) and of the selected
// residue pairs over the current MD neighbour lists and blocks: sets the atom forces, Ebond,
// Eangle, Edihedral, Ecoul, Evdw, E_inter, E_intra, ESXcoul, ESXvdw, ESS, Esolute, ESX and
// Epot = ESS + Esolute + ESX + Ecut (no restraints). Needs every atom numbered for the force
// arrays (use_SSE 0).
void e_f_double_selection(state *s);
// Group words: "PROTEIN" (every polymer), "SOLVENT" (every water) or a molecule name. Writes
// "%14.0f %15.8f %15.8f %15.8f\n" (step, Ecoul, Evdw, their sum; water-solute parts included,
// water-water left out) for frames 0, stride, 2 stride, ... Refuses use_SSE 1, whose force
// arrays leave the waters out.
int calc_E_protein_group(state *s, const char *trajectory, const char *output, int stride,
                         const char *group1, const char *group2);
