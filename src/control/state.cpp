/*
 * Defines the global state record, a thread count of one, and thread index zero.
 */
#include "state.h"

state state0;
int numthreads = 1;
int thread = 0;
