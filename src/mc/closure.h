// Numerical core of the concerted-rotation window move: the correlated Gaussian prerotation of
// fifteen backbone coordinates, the closed-form closure of the chain onto its fixed end, the
// Jacobian of that closure and the small linear algebra they share.
//
// Window numbering: atoms 0..15 with positions P[0..15]; D[j] and A[j] (j = 0..12) are the
// dihedral and the bond angle that place window atom j + 3. D[j] is the dihedral of atoms
// j, j+1, j+2, j+3, A[j] the angle of atoms j+1, j+2, j+3 with its vertex at j+2.
//
// The fifteen prerotation coordinates, in the row/column order of every 15 x 15 matrix:
// D[0], D[1], D[3], D[4], D[6], D[7] (phi and psi of the first three moving residues), then
// A[0] .. A[8]. All 15 x 15 matrices are row-major with stride 15.
#pragma once

#include <cstdint>

constexpr int CONROT_NDOF = 15;
// Scale of the bond-angle rows of the bias factor: angle steps are this much smaller.
constexpr double CONROT_ANGLE_SCALE = 20.0;
// Largest change the closure may make to a dihedral and to a bond angle.
constexpr double CONROT_DIHEDRAL_TOL = 0.8726646259971648; // 50 degrees
constexpr double CONROT_ANGLE_TOL = 0.3490658503988659;    // 20 degrees
// Relative tolerance of the factorisation and back-substitution checks.
constexpr double CONROT_CHECK_TOL = 1e-8;

// ---- angles --------------------------------------------------------------------------------

// x folded once into [0, 2pi]: minus 2pi if above 2pi, then plus 2pi if below 0.
void wrap_dihedral2(double *x);
// x turned by pi and folded once.
void flip(double *x);
// A bond angle carried outside [0, pi] is reflected back and the dihedral that places the same
// atom is turned by pi; the atom keeps its position and every later atom keeps its place too.
void wrap_angle(double *alpha, double *theta);
// The angle of a cosine and sine pair in [-pi, pi]; a cosine beyond +-1 gives 0 or pi.
double return_angle_m180_180(double cosine, double sine);
// The same in [0, 2pi].
double return_angle_0_360(double cosine, double sine);
// Difference of two angles on the circle, in [0, pi]; NaN when either is NaN.
double calc_delta_angle(double x, double y);

// X at distance r from C, with the angle X-C-B equal to alpha and the dihedral A-B-C-X equal to
// theta (0: X on the side of A). X must not alias A, B or C.
void calc_cartesian2(const double *A, const double *B, const double *C, double r, double alpha,
                     double theta, double *X);

// ---- 15 x 15 linear algebra -----------------------------------------------------------------

// Gaussian deviate with density proportional to exp(-x^2) (variance 1/2); two or more draws.
double gaussian2();
// w = M v.
void matrix_mult_vector15(const double *M, const double *v, double *w);
// v = -v.
void neg_vector15(double *v);
// Every element of M times x.
void multiply_matrix15(double *M, double x);
// In-place transpose.
void transpose_matrix15(double *M);
// L lower triangular with L L^T = M. A non-positive pivot or a product that differs from M by
// more than the relative check tolerance ends the process.
void cholesky(const double *M, double *L);
// Solves U delta = psi for upper-triangular U from the last row up, and ends the process when the
// product does not reproduce psi.
void backsubstitution_matrix_mult_vector15(const double *U, const double *psi, double *delta);

// U = S L^T for the window positions P[0..11]: L is the Cholesky factor of a (I + b G), G the
// Gram matrix of the displacements of window atom 11 under the fifteen coordinates, and S scales
// the nine bond-angle rows by CONROT_ANGLE_SCALE.
void get_Lt_matrix(const double (*P)[3], double *U, double a, double b);

// ---- prerotation, closure, Jacobian ----------------------------------------------------------

// Draws the Gaussian vector and applies it with apply_prerotation.
void calc_prerotation(double (*P)[3], const double *l, double *D, double *A, double *B, double a,
                      double b);
// The deterministic part of the prerotation for a given Gaussian vector psi[15]: solves for the
// step, changes D[0,1,3,4,6,7] and A[0..8] (reflecting angles carried outside [0, pi]),
// recomputes P[3..11] from the bond lengths l[0..8], and returns in B the ratio of the reverse to
// the forward proposal density. psi_rev[15] (may be null) receives the Gaussian vector the
// reverse move would need.
void apply_prerotation(double (*P)[3], const double *l, double *D, double *A, const double *psi,
                       double *psi_rev, double *B, double a, double b);

// Places window atom 12 so that its bonds to P11 and P13 keep the lengths d[0] and c[0], the
// dihedral P11-P12-P13-P14 keeps D11o, with P13, P14, P15 fixed; writes the seven closure
// coordinates and P12. *flag is 0 on success and 1 when no candidate keeps the angle at P13
// within [0, pi] and every change within its tolerance (the outputs then hold partly changed
// values).
void closure(const double *P15, const double *P14, const double *P13, double *P12,
             const double *P11, const double *P10, const double *P9, const double *b,
             const double *c, const double *d, double D12o, double D11o, double D10o, double D9o,
             double A11o, double A10o, double A9o, double *D12, double *D11, double *D10,
             double *D9, double *A11, double *A10, double *A9, int32_t *flag);

// 1 / |det| of the derivatives of the closure's end constraints (position of P13 and direction
// of P14 - P13) by the five closure coordinates phi and psi of the fourth moving residue and the
// bond angles at P11, P12, P13.
double calc_jacobian_cartesians(const double *P10, const double *P11, const double *P12,
                                const double *P13, const double *P14);
// Determinant of the n x n matrix M (row stride 5, n <= 5) by LU decomposition with implicit
// partial pivoting; M is destroyed. An all-zero row ends the process.
double get_determinant(double *M, int n);
