// The derived cut-off record and the start-up checks of the input combinations.
#pragma once

#include "state.h"

void set_cutoff(cutoff *c, state *s);
void check_input_parameters(state *s);
// Switch factor for reference-atom distance squared r2 (only meaningful for r2 > r2_inner).
double cutoff_switch(const cutoff *c, double r2);
