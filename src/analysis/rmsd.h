// Root-mean-square deviation of the frames of a trajectory from a reference structure after
// optimal superposition: the series ("rmsd"), the series with the superposed frames as a PDB
// movie and the mean displacement of every alpha carbon ("rmsdhist"), and the reference and fit
// selection that these and the free-energy commands share.
//
// The reference is a PDB file; every system atom it holds (matched by residue and atom name, as
// a structure input is) gets its reference position there. The fit selection is every atom
// (selection word "all"), or the atoms named exactly "CA" with the selection word "backbone",
// within a residue range when one is given, and among these only the atoms the reference holds: an
// atom missing from the reference has no reference position and is left out of the fit (the number
// left out is reported). RMSD values are in A.
#pragma once

#include <cstdint>
#include <vector>

#include "state.h"

// A residue range of a fit selection: both bounds inclusive, or none.
struct residue_range {
    int32_t given;
    int32_t first, last;
};

// Sets the selection flags: every atom, or the atoms named exactly "CA" with backbone 1, within
// the residue range when given. Returns the number selected; none ends the process with status 1
// and the usage of `command`.
int32_t select_fit_atoms(state *s, int32_t backbone, residue_range range, const char *command);
// 1 for the selection word "backbone", else 0 (the word "all": every atom; the entry accepts
// no other selection word).
int32_t is_backbone_word(const char *selection);

// Reads the reference, puts the reference position of every matched atom into x0 and sets the
// fit selection (selected flags). Atoms of the selection that the reference lacks are dropped
// from it; their number goes to standard output and the log. A selection that holds no atom,
// or none that the reference holds, ends the process with status 1 and the usage of `command`.
// Returns the number of atoms in the fit; *matched (when given) receives one flag per atom,
// 1 for the atoms the reference holds.
int32_t set_rmsd_reference(state *s, const char *reference, int32_t backbone, residue_range range,
                           const char *command, std::vector<uint8_t> *matched = nullptr);

// The RMSD of the current positions of the fit selection from x0 (optionally moving every atom
// by the fit); a value that is not a number (positions that are not) ends the process.
double frame_rmsd(state *s, int32_t move, const char *command);

// "rmsd": frames 0, stride, 2 stride, ... of the trajectory; table "   MCstep           RMSD\n",
// then "%11.0f% 15.4f \n" (step, RMSD) per frame.
int calc_rmsd_graph(state *s, const char *trajectory, const char *table, const char *reference,
                    const char *selection, int32_t stride, residue_range range);
// The same series from plain values: backbone 1 fits on the atoms named "CA"; allres other than
// 1 applies the residue range first ... last.
int calc_rmsd_graph_win(state *s, const char *trajectory, const char *reference, const char *table,
                        int32_t stride, int32_t backbone, int32_t allres, int32_t first,
                        int32_t last);
// "rmsdhist": frames first_frame, + stride, ... fitted on the atoms named "CA"; the series as in
// "rmsd", every fitted frame as a model (numbered by its frame) of "movie_hist.pdb", and in
// "rmsd_hist.dat" per residue the mean and spread of the distance of its alpha carbon (by name,
// else by alternative name) from its reference position after the fit. A residue whose alpha
// carbon the reference lacks, or one without any sample, shows "n/a".
int calc_rmsd_hist(state *s, const char *trajectory, const char *table, const char *reference,
                   int32_t stride, int32_t first_frame, residue_range range);
