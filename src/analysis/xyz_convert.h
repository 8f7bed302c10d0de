// Commands that only convert: thinning a trajectory to every tenth frame ("reduce_xyz_10"), a
// multi-model PDB movie into a trajectory ("convert_pdb_xyz"), and a trajectory into a PDB movie
// ("pdbmovie"). Every file must belong to the system that was built (same atoms, same order).
#pragma once

#include "state.h"

// Copies the header and frames 0, 10, 20, ... of the input to the output, printing
// "reading frame %d" for every whole frame read; an incomplete last frame is left out.
void reduce_xyz_10(const char *input, const char *output, const state *s);
// One frame per model of the PDB movie (a last model without a closing record counts when it
// holds atoms): the model is rebuilt on the system, the box taken from its CRYST1 edges (centre
// at the mean atom position), and the frame written with the state's step and energies.
// Leaves the trajectory open as the state's file_movie_xyz and time_stepping at 0.
void convert_pdb_to_xyz(const char *pdb_name, const char *xyz_name, state *s);
// Frames 0, stride, 2 stride, ... as models 0, 1, 2, ... of a PDB movie, which stays open as
// the state's file_movie_pdb.
void calc_PDB_movie(state *s, const char *xyz_name, const char *pdb_name, int stride);
