// Rigid three-site water: analytic position and velocity constraints.
#pragma once

#include <cstdint>
#include <string>

#include "state.h"

// Fills the water geometry record from the masses (MD units), the O-H length (A) and the
// H-O-H angle (degrees); logs ra, rb and rc.
void init_settle(settle_param *p, double mO, double mH, double rOH, double angle_deg);

// Moves the three atoms of the water (O, H1, H2 consecutive from the molecule's first atom)
// from their unconstrained positions x onto the rigid geometry, taking x_old as the reference
// orientation; the centre of mass is kept. *error is 0 on return, 1 when the geometry could not
// be reached (the positions are then meaningless).
void settle(mol *m, const settle_param *p, int32_t *error);
// The same for two waters at once in the two lanes of 128-bit registers: the same numbers as
// two calls of settle for each water placed (an unplaced one may differ in the sign of a NaN).
void settle_two(mol *m0, mol *m1, const settle_param *p, int32_t *error0, int32_t *error1);

// The message of water `number` (counted from 1 in the water list) that settle cannot place at
// `step`: its residue and atoms, and the O-H1, O-H2 and H1-H2 distances of the unconstrained
// positions x (O, H1, H2) against the rigid geometry's.
std::string settle_failure_text(const mol *m, int32_t number, int64_t step, const settle_param *p,
                                const double x[3][3]);

// Removes the relative velocities along the three water bonds by impulses along them; the
// molecule's momentum is kept.
void settle_velocities(mol *m, double mO, double mH);

// The same constraint solved as a general 3 x 3 system; gives the same velocities.
void settle_velocities_old(mol *m, double mO, double mH);

// Logs a line when a bond or the H-H distance of the water is off the rigid geometry.
void test_settle(mol *m);
