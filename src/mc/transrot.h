// The "transrot scan" run mode: the whole system as one rigid body scanned over depth, tilt and
// twist through the implicit membrane, with energy profiles and the minimised best structure.
// The settings it needs are refused at start-up when they cannot work (check_settings).
#pragma once

#include "state.h"

void transrot_scan(state *s);
