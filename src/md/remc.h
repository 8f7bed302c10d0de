// Replica exchange over the message-passing layer, one process per replica.
#pragma once

#include "state.h"

void remc(int argc, char **argv, state *s);
