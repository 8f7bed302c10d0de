// Least-squares superposition of atom runs and cyclic Jacobi diagonalisation of small
// symmetric matrices.
#pragma once

#include <cstdint>

#include "records.h"

// Superposes the n consecutive atoms starting at `first` by the quaternion method: the atoms
// with selected == 1 define the fit of their positions x onto their references x0. Returns the
// RMSD of the selected atoms after the fit. With move == 1 every one of the n atoms (selected
// or not) has its x replaced by the fitted position. n <= 0 or no selected atom returns 0 and
// changes nothing.
double calc_rmsd(atom *first, int32_t n, int32_t move);

// Eigen-decomposition of a symmetric 4x4 matrix (16 doubles, row-major) of which only the
// diagonal and upper triangle are read. d receives the eigenvalues in ascending order and V
// (16 doubles) the unit eigenvectors as columns. The upper off-diagonal entries of A are
// overwritten.
void jacobi(double *A, double *d, double *V);
// The same for a symmetric 3x3 matrix (9 doubles), eigenvalues in descending order.
void jacobi_2(double *A, double *d, double *V);
