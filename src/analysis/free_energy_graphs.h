// Free-energy profiles and surfaces of a trajectory: along the RMSD from a reference ("rmsdDG"),
// over the RMSD and the radius of gyration ("rmsdDG2"), along the depth of the system's centre
// ("zDG"), and over that depth and the tilt of a selection's long axis ("tilt_z_DG").
//
// G = -kb T ln(n/N) per bin, relative to the most populated bin, in kcal/mol, with T the
// temperature stored with the last frame read; a temperature that is not positive ends the
// process with status 1. Values below a range count in its first bin, values at or beyond its
// end in the last.
#pragma once

#include <cstdint>

#include "analysis/rmsd.h"
#include "state.h"

// Every frame: the RMSD of the fit selection from the reference (as "rmsd") with the frame's
// Epot, binned from min by width into the table of calc_spread_hist_and_DG_singletraj.
int calc_rmsd_free_energy_graph(state *s, const char *trajectory, const char *reference,
                                const char *selection, double min, double max, double width,
                                const char *table, residue_range range);
// Frames first, first + stride, ...: the RMSD as above against the radius of gyration of all
// atoms, as the surface of calc_spread_hist2D_and_DG2 (labels "RMSD" and "Rg"). The trajectory
// is released afterwards (the state no longer refers to it).
int calc_rmsd_free_energy_graph2D(state *s, const char *trajectory, const char *reference,
                                  const char *selection, int32_t stride, int32_t first, double xmin,
                                  double xmax, double dx, double ymin, double ymax, double dy,
                                  const char *table, residue_range range);
// Every frame: the z of the mean position of all atoms with the frame's Etotal, binned into
// "zDG.dat" with its convergence in "zsigma.dat" (calc_spread_hist_and_DG). The command builds
// one series: nseries must be 1.
int calc_z_free_energy_graph(state *s, const char *trajectory, int32_t nseries, double min,
                             double max, double width);
// Frames first, first + stride, ...: every atom moved by minus the mean position of all atoms;
// x = the z of that mean, y = the tilt of the selection's long axis (degrees), as the surface
// "tilt_z_DG2.dat" (labels "z" and "tilt"). nseries must be 1; an empty selection ends the
// process with status 1.
int calc_tilt_z_free_energy_graph(state *s, const char *trajectory, const char *selection,
                                  int32_t stride, int32_t first, int32_t nseries, double zmin,
                                  double zmax, double dz, double tmin, double tmax, double dt,
                                  residue_range range);
