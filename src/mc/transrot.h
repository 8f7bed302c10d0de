// The "transrot scan" run mode: the whole system as one rigid body scanned over depth, tilt and
// twist through the implicit membrane, with energy profiles and the minimised best structure.
#pragma once

#include "state.h"

void transrot_scan(state *s);
