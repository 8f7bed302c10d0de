// Output tables of a run. For now: the energy table "E_table.dat" of the "calc energy files"
// run mode.
#pragma once

#include "state.h"

// Rebuilds the pair list, recomputes all energies and appends one line for the loaded
// structure to the table, creating it with its title line first when it does not exist.
void print_E_table(const char *filename, state *s);
