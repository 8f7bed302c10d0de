// Constant-pressure set-up shared by Monte Carlo and molecular dynamics.
#pragma once

#include "state.h"

void init_NPT(state *s);
