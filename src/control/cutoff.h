// The derived cut-off record and the start-up checks of the input combinations.
#pragma once

#include "state.h"

void set_cutoff(cutoff *c, state *s);
void check_input_parameters(state *s);
// The checks after it that concern the run mode (the analysis program, which runs none, skips
// them): a known mode, a positive time step of dynamics, and in the modes that build the
// twin-range lists their settings.
void check_mode_parameters(state *s);
// The settings of twin-range mode ("use_twinrange" 1): the short-range radius within the list
// radius, and no generalized Born.
void check_twinrange(const state *s);
// 1 when every half box length holds the list range (cut-off plus skin), so that no residue
// pair within that range has a second periodic image within it.
int box_holds_list_range(const state *s);
// With periodic boundaries, ends the run when the box does not hold the list range, naming the
// cut-off, the skin, the box edges and the box it would need.
void check_box_holds_list_range(const state *s);
// Switch factor for reference-atom distance squared r2 (only meaningful for r2 > r2_inner).
double cutoff_switch(const cutoff *c, double r2);
