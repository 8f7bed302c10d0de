// Multi-model PDB files (movies) read model by model, and the rebuild that completes a model
// put onto the system. Shared by "calc energy movie" and "convert_pdb_xyz".
#pragma once

#include <cstdint>
#include <cstdio>

#include "state.h"

struct pdb;

// Number of atom records of a model.
int64_t pdb_model_atoms(const pdb *p);
// Reads the next model into p (whose arrays are freed first) and tells whether it is a model to
// use: one closed by "END" or "ENDMDL", or the last model of the file when it holds atoms,
// although nothing closes it. Trailing lines without atoms after the last closed model give
// no model.
// The file name and line counter go to the reader's messages.
bool read_pdb_model(FILE *f, pdb *p, const char *filename = "PDB input",
                    int64_t *line_no = nullptr);
// Puts the model onto the system (matched atoms take its positions, the molecules are fitted)
// and rebuilds every position: waters with the rigid TIP3P geometry about their oxygen, all
// other atoms from their internal coordinates.
void rebuild_pdb_model(state *s, pdb *p);
