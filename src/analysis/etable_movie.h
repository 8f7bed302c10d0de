// The energy table of a multi-model PDB movie: one line of energies per model.
#pragma once

#include "state.h"

struct pdb;

// Reads the PDB file model by model into p (scratch space; its arrays are freed after every
// model), puts each model onto the system, recomputes all energies and writes one line per model
// to the table, which takes the layout of the Monte Carlo energy table "E.dat" and stays open as
// the state's file_E_table. Sets time_stepping to 0.
void print_E_table_movie(const char *pdb_name, const char *table_name, pdb *p, state *s);
