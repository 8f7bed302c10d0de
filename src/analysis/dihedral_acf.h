// Backbone dihedral autocorrelation ("calc_backbone_dihedral_acf"): for every residue but the
// last (and not the caps "ACE" and "AME..."), the series of its phi dihedral (the one that
// places its atom "C") and of its psi dihedral (the one that places the atom "N" of the next
// residue) over the frames first, first + stride, ... up to last; each series and its
// normalised autocorrelation go to files of their own, and the mean of all autocorrelations to
// "acf_av.dat". The values are the internal-coordinate dihedrals in [0, 2 pi): a dihedral that
// crosses 0 jumps by 360 degrees in its series.
//
// All series are sampled in one pass over the frames (the numbers are those of sampling each
// series on its own).
#pragma once

#include <cstdint>
#include <vector>

#include "state.h"

// One sampled dihedral: the residue that names its series file, the residue that names its
// autocorrelation file, the atom placed by the dihedral, and its values (radians) per frame.
struct dih_series {
    res *series_res;
    res *acf_res;
    atom *a;
    std::vector<double> x;
};

// The file name "dih_(%-4s %c%4d)_%-4s%-4s%-4s%-4s.dat" (series) or
// "dih_acf_%-4s %c%4d___%-4s%-4s%-4s%-4s.dat" (autocorrelation) of the residue and the atom with
// its three reference atoms, every blank replaced by "_".
void dih_file_name(char *buf, size_t size, bool acf, const res *r, const atom *a);

// Writes the autocorrelation of the series to its file (only the first line when the series
// has fewer than 10 values) and returns it: floor(0.8 n) lags, each normalised over its own
// origins, so the lag 0 is 1. dstep is the step distance of two sampled frames.
std::vector<double> dih_acf(const dih_series &d, double dstep);

// The series of atom a's dihedral over the frames first, first + stride, ... up to last of the
// loaded trajectory, written to its series file (named after residue r) and returned (radians);
// *dstep is the step distance of two sampled frames. The command samples all its series in one
// pass instead. No run mode calls it.
std::vector<double> calc_dih_graph(state *s, res *r, atom *a, int first, int last, int stride,
                                   double *dstep);

int calc_backbone_dihedral_acf(state *s, const char *trajectory, int first, int last, int stride);
