// Monte Carlo step ranges of the movable internal coordinates.
#pragma once

#include "state.h"

// Ranges of the z-matrix bonds and angles by stiffness, of dihedrals by their place.
void assign_ranges(state *s);
