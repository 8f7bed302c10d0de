// Depth and orientation of a molecule in a membrane whose normal is z: the long axis of a set
// of atoms (the principal axis of least inertia with unit masses), its tilt against z, and the
// command "z_tilt", which follows depth, tilt and the kink between the axes of the two halves of
// a selection along a trajectory.
#pragma once

#include <cstdint>

#include "analysis/rmsd.h"
#include "state.h"

// Unit vector along the long axis of the selected atoms about the origin of coordinates: the
// eigenvector of the smallest eigenvalue of their inertia tensor with unit masses. Callers move
// the atoms so that the centre they want lies at the origin.
void get_long_axis(const atom *atoms, int32_t n, double *v);
// Angle in radians between the axis v (any length above 0) and the z axis, folded to 0 ... pi/2
// (an axis and its opposite have the same tilt).
double get_axis_tilt(const double *v);
// Angle in radians between two unit axes, folded to 0 ... pi/2.
double get_axis_angle(const double *v1, const double *v2);
// Moves every one of the n atoms by minus the mean position of the selected atoms (which must
// be at least one); *centre receives that mean.
void center_on_selection(atom *atoms, int32_t n, double *centre);

// "z_tilt": frames 0, stride, 2 stride, ...; per frame the table gets
// "%11.0f% 15.4f% 15.4f% 15.4f\n" with the step, the depth z of the selection's centre, its tilt
// and the kink between the axes of its halves (degrees); "z_tilt_av10.dat" gets the means of
// the frames since its last line whenever the frame index is a multiple of 10. The selection:
// every atom or the atoms named "CA" ("backbone"), with a range of residues of one chain when
// given (chain blank unless given). The halves split the residues first ... last (the range, else
// the system's first and last residue) at mid = (first + last)/2, into first ... mid - 1 and
// mid ... last, of the given chain (blank when none is given). An empty selection or half ends
// the process with status 1 and the usage.
int calc_z_tilt_graph(state *s, const char *trajectory, const char *table, const char *selection,
                      int32_t stride, residue_range range, int32_t has_chain, char chain);
