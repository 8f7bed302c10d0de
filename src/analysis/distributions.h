// Time series and distributions of one internal coordinate: the length of the system's first
// bond record ("bndgraph") and the value of its first dihedral record ("dihgraph"), both
// recomputed from the positions of every frame after the first tenth.
#pragma once

#include "state.h"

// Series lines "%14.5f %15.8f %15.8f %15.8f\n": step, length (A), |length - r0|, Ebond of the
// frame. Distribution: bins of `width` from min to max (a quotient within 1e-9 of a whole number
// counts as that number; values outside count in the first or last bin), "%14.5f %15.8f\n"
// left edge and fraction.
int calc_bndgraph(state *s, const char *trajectory, const char *series, const char *distribution,
                  double min, double max, double width);
// The same for the first dihedral in degrees (0 to 360): "%14.5f %15.8f %15.8f\n" step, angle,
// Edihedral of the frame.
int calc_dihgraph(state *s, const char *trajectory, const char *series, const char *distribution,
                  double min, double max, double width);
