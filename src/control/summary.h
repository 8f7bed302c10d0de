// The run summary "output.dat": move acceptance and speed of the run.
#pragma once

#include "state.h"

void print_out(state *s);
