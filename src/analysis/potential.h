// Charge, field and potential profiles across a periodic box ("calc_potential"): the box is cut
// into slabs perpendicular to one axis; every atom, folded into the box of its frame, adds its
// charge to its slab; the mean charge density is integrated along the axis (trapezoid rule) to
// the electric field and the field to the electrostatic potential, both 0 at the lower box face.
#pragma once

#include <cstdint>

#include "state.h"

// Folds the position into the box: per axis, while above centre + h it moves down by 2h, while
// below centre - h up by 2h.
void wrap_pbc_vector(double *x, const double *h, const double *centre);

// axis 0, 1 or 2 (x, y, z); nslabs at least 1; the first `equil` per cent of the frames left
// out. The slab width, slab volume and lower box corner come from the first analysed frame.
// Writes "%15g%15g%15g%15g\n" per slab: the distance of its lower edge from the lower box face
// (A), the charge density (e/A^3), the field (V/m) and the potential (V).
int calc_potential(state *s, const char *trajectory, const char *output, int axis, int nslabs,
                   double equil);
