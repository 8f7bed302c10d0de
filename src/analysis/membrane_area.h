// Box and molecule motion along a trajectory: the area of the box in the xy plane and the area
// per lipid ("area"), and the mean squared displacement of the molecule centres as a diffusion
// coefficient per time lag ("diffusion").
#pragma once

#include <cstdint>

#include "state.h"

// The molecule's centre (mol->com): a water's first atom (its oxygen), otherwise the
// mass-weighted mean of its atoms.
void calc_mol_cm(mol *m);
// Per axis with a box (h > 0): while p - r > h, p decreases by 2h; then while p - r < -h, p
// increases by 2h. An axis without a box (h not positive) is left alone.
void unfold_pbc_position(const double *r, double *p, const double *h);
// The same for a displacement d (against 0).
void unfold_pbc_dx(const double *h, double *d);

// Per frame "%14.5f %15.8f %15.8f\n": step, A = 4 hx hy (A^2) and 2 A / nlipids. A number of
// lipids below 1 ends with status 1.
int calc_area(state *s, const char *trajectory, const char *output, int nlipids);

// The centres of all molecules in every frame, unfolded across the periodic faces so that no
// path jumps by a box length; then for every lag k = 1 ... N - t0 - 1 (t0 = floor(0.1 N) the
// first time origin) the mean squared displacement over the origins t0 ... N - 1 - k and all
// molecules, as D = <d^2> / (6 k dt) in 1e-5 cm^2/s with its spread. The frame interval dt is
// taken from the frames: the stored times when they advance (dynamics), else the stored step
// distance times the control file's MD time step (a Monte Carlo step counted as one time step).
// Frames must be evenly spaced in steps (and in time); fewer than two frames end with status 1.
int calc_diffusion_graph(state *s, const char *trajectory, const char *output);
