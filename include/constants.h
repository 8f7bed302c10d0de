// Physical constants, kinds and global values shared by every subsystem.
#pragma once

#include <cstdint>

constexpr double kb = 0.00198717; // kcal/mol/K
constexpr double pi = 3.141592653589793;
constexpr double SCL_14_COULOMB = 0.5;
constexpr double SCL_14_LJ = 0.5;
// Charges are stored multiplied by sqrt(332.06) so that q_i q_j / r is in kcal/mol.
constexpr double COULOMB_FACTOR = 332.06;
constexpr double SQRT_COULOMB_FACTOR = 18.222513547806734;
// g/mol per internal mass unit: masses are stored divided by it, so that forces in kcal/mol/A
// integrate directly in A and ps.
constexpr double MASS_SCALE = 418.4;
// atm * A^3 -> kcal/mol
constexpr double con_PV = 1.4576e-5;

// Residue kinds and molecule types.
constexpr int PROTEIN = 1;
constexpr int SOLUTE = 2;
constexpr int ION = 4;
constexpr int DNA = 5;
constexpr int TIP3P = 6;
constexpr int TIP4P = 7;

// Monte Carlo move kinds.
constexpr int CHAIN_START = 0;
constexpr int CHAIN_END = 1;
constexpr int CHAIN_SIDE = 2;
constexpr int CHAIN_WINDOW = 3;
constexpr int RIGIDBODY = 4;
constexpr int VOLUME = 5;
constexpr int SOLVENT = 6;

// Length of every text field of the state record.
constexpr int TEXT_LEN = 300;

// Program identity printed in the banner and the log header.
constexpr const char *ZELKO_REVISION = "36";
constexpr const char *ZELKO_BUILD_DATE = "2008/12/08 23:53:02";
