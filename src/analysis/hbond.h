// Backbone hydrogen bonds along a trajectory ("hbond_helix"): for every residue pair (k, k + n)
// of every molecule, the share of frames in which the carbonyl oxygen "O" of residue k is
// hydrogen-bonded to the amide hydrogen of residue k + n, with an optional 0/1 series per pair.
//
// The test is that of the command's definition: the oxygen-hydrogen distance below 4.5 A and the
// angle at the oxygen between the carbonyl carbon and the hydrogen above 0. Since that angle is
// 0 only when the carbon and the hydrogen lie on one ray from the oxygen, the test is in effect
// a distance test. The cosine is clamped into [-1, 1], so that a straight C=O...H line, whose
// cosine can round just below -1, counts as bonded.
//
// The amide hydrogen is looked up as "HN" (by name, then by alternative name), else as "H".
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/xyz_read.h"
#include "state.h"

// 1 when B...C is hydrogen-bonded by the test above (A the carbonyl carbon, B the oxygen, C the
// hydrogen; current positions), else 0.
int hbonded(const atom *A, const atom *B, const atom *C);

// The amide hydrogen of a residue: "HN" by name or alternative name, else "H"; nullptr if none.
atom *get_amide_hydrogen(res *r);

// Writes "hbond_%s_(%-4s_%c_%03d)__%s_(%-4s_%c_%03d).dat" (label_B with the name, chain and
// number of B's residue, then label_C with those of C's residue): "%11.0f    %8d\n" with the step
// and the bond (0 or 1) of every visited frame.
void write_hbond_series(const xyz_traj *t, const atom *B, const char *label_B, const atom *C,
                        const char *label_C, const std::vector<double> &steps,
                        const std::vector<uint8_t> &bonded);

// "hbond_helix": for the frames 0, stride, 2 stride, ... one table line per residue pair with
// the population in per cent, or "n/a" when an atom of the pair is missing or no frame was
// visited; with series_switch 1 also the series file of every pair whose atoms exist. All pairs
// are evaluated in one pass over the frames.
int calc_helix_hbond_graph(state *s, const char *trajectory, const char *table, int stride,
                           int offset, int series_switch);

// The hydrogen-bond series of one triple over the loaded trajectory (frames 0, stride, ...):
// the atoms are looked up by name in their residues (name, then alternative name); when one is
// missing nothing happens. Otherwise sets *population to the share of bonded frames and, with
// series_switch 1, writes the series file of write_hbond_series with the names of B and C.
void calc_hbond_traj(state *s, int series_switch, int stride, const char *nameA, res *resA,
                     const char *nameB, res *resB, const char *nameC, res *resC,
                     double *population);

// Per molecule the percentage of its backbone pairs (k, k + offset) that are hydrogen-bonded,
// over every frame: "helicity_mol_%d_%c.dat" (molecule number and chain) gets
// "%12.0f   %8.1f\n" with the step and the percentage at every frame that is a multiple of
// `block`, counted over the frames since the row before. Only pairs whose three atoms exist
// count; a molecule without any such pair gets the title line alone. No run mode calls it.
int calc_helix_hbond_per_mol_graph(state *s, const char *trajectory, int block, int offset);
