// Trajectories rewritten in a common frame of reference: every frame superposed on the one
// before it ("fit_movie"), frames moved sideways so that a selection stays centred in the
// membrane plane ("fit_movie_membrane"), and frames moved along the membrane normal so that the
// molecules of one name stay centred at z = 0, wrapped into the box ("fit_movie_phase").
//
// Every model written to a PDB movie is "MODEL     %d", "REMARK    MC step:  %.0f", the
// structure and "ENDMDL ", flushed.
#pragma once

#include <cstdint>

#include "analysis/rmsd.h"
#include "state.h"

// Frames stride - 1, 2 stride - 1, ... (the last of every group of stride frames): the first as
// it is, each later one superposed (all atoms moved) by the best fit of its selected atoms onto
// those of the fitted frame before it; models 0, 1, 2, ... The selection: every atom, or the
// atoms named "CA" with "backbone", within the residue range when given. A trajectory shorter
// than the stride, or an empty selection, ends the process with status 1.
int fit_movie(state *s, const char *trajectory, const char *selection, int32_t stride,
              const char *movie, residue_range range);
// Frames 0, stride, 2 stride, ... as models 0, 1, 2, ..., each moved in x and y (not z) so that
// the unweighted mean x and y of the selection is 0.
int fit_movie_membrane(state *s, const char *trajectory, const char *selection, int32_t stride,
                       const char *movie, residue_range range);
// Every frame: the centre of every molecule named `molname` (a water's oxygen, else the
// mass-weighted mean of its atoms; kept in the molecule's com) is taken at its periodic image
// nearest the first such molecule's centre; every atom's z is moved by minus the mean z of these
// centres, the molecules are wrapped into the box (centred at z = 0 and at the frame's x and y
// centre) and the frame is appended to the trajectory `output`; frames that are multiples of
// `stride` also become models (numbered by their frame) of the PDB movie. A name that no
// molecule carries, or a frame without a periodic box, ends the process with status 1.
int fit_movie_phase(state *s, const char *trajectory, const char *molname, const char *movie,
                    const char *output, int32_t stride);
