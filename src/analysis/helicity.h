// Secondary structure along a trajectory from the backbone dihedrals of a stretch of residues:
// "helicity" (phi within the tolerance of 303 degrees and psi of 313 degrees, with the neighbour
// rule below) and "beta" (phi within the tolerance of 240 degrees and psi of 120 degrees).
//
// The stretch is named by the numbers of its first and last residue in one chain (a blank chain
// when none is given); it is the (last - first + 1) consecutive residue records from the first
// one. A residue's phi is the dihedral that places its atom "C", its psi the one that places the
// atom "N" of the next residue record. A residue whose angles cannot be formed (an atom missing,
// or no next residue) is not helical in that frame ("helicity"), or adds nothing for that frame
// ("beta"; a residue without any counted frame in a block shows 0 for that block).
//
// Frames are taken in blocks that end at every frame that is a multiple of 10 ("helicity": not
// the first frame itself; "beta": the first frame too when it is one); frames after the last
// block end are not reported. A residue's block value P is the fraction of the block's frames in
// which it is helical (strand), and the block's helicity H is 100 times the mean of P over the
// stretch.
//
// A helical residue ("helicity"): the first residue of the stretch when it and the second have
// the helical angles, the last when it and the one before have them, any other residue when it
// and at least one neighbour have them.
#pragma once

#include "state.h"

// Writes "helicity_res_vs_MCstep.dat" (per block: step, H, its spread over the residues, 100 P
// of every residue), "hel_z.dat" (per block: step, H, the mean z of the atoms whose selection
// flag is 1 (of the stretch's atoms when none is flagged), the depth-and-helicity class flags
// p1 to p4, Etotal), "hel_E.dat" (the mean Etotal of the four classes, their differences and
// spreads; "n/a" for a class no block fell into), the helicity profile "helhist_sigma.dat" and
// "helhistDG.dat" (0 to 100 % in bins of 5), "helicity_res.dat" (per residue the mean and spread
// of P over the blocks) and "helicity_seg.dat" (their mean and spread over the stretch).
int calc_helicity_graph(state *s, const char *trajectory, int first_frame, double tolerance,
                        int first_res, int last_res, char chain);
// Writes "helicity_res_vs_MCstep.dat" and "helicity_res.dat" as "helicity" does, for the strand
// class.
int calc_beta_graph(state *s, const char *trajectory, int first_frame, double tolerance,
                    int first_res, int last_res, char chain);
