// The energy table of a multi-model PDB movie: one line of energies per model.
#pragma once

#include "state.h"

struct pdb;

// Reads the PDB file model by model into p (scratch space; its arrays are freed after every
// model), puts each model onto the system (a last model without a closing record counts when it
// holds atoms), recomputes all energies and writes one line per model to the table, which takes
// the layout of the Monte Carlo energy table "E.dat" and is closed at the end. Sets
// time_stepping to 0.
void print_E_table_movie(const char *pdb_name, const char *table_name, pdb *p, state *s);
