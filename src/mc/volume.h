// Constant-pressure Monte Carlo: the volume move, the scaling of box and molecules, and the
// adaptation of the largest volume change. Molecular dynamics uses scale_box and
// update_volumemove_range for its own volume move.
#pragma once

#include "state.h"

// One complete volume trial: draw, scaling, energy change, isothermal-isobaric Metropolis test,
// commit (with a pair-list rebuild) or exact restore, and the adaptation when it is due.
void move_volume(state *s);
// Draws the volume change, sets V, scales box and molecules; *w receives the pressure-volume
// and volume-entropy term that the caller adds to the energy change in the acceptance test.
// Requires V_old == V on entry.
void scale_box(state *s, double *w);
// Scales half_box, box_center and every molecule's centre by the per-axis factors f; draws
// nothing and leaves every volume field alone.
void scale_box_(state *s, const double *f);
// Intermolecular energy change of the scaled trial into last_move.
void calc_volume_dE(state *s);
// Adapts dV_max to the acceptance since the last adaptation (no trigger test).
void update_volumemove_range(state *s);
