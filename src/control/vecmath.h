// Double-precision geometry shared by every subsystem: three-component vectors, row-major 3x3
// matrices, rotations by a given sine and cosine, distances, angles, molecule centres and the
// periodic-box image helpers. The small operations are inline because they sit in the inner
// loops of the moves and the internal-coordinate code.
//
// Argument order: inputs first, the output last; a trailing underscore does NOT reliably mean
// "in place", so read the comment of each operation.
#pragma once

#include <cmath>
#include <cstdint>

#include "records.h"
#include "state.h"

// ---- vectors ----------------------------------------------------------------------------

inline void zero_vector(double *v) {
    v[0] = v[1] = v[2] = 0.0;
}
inline void copy_vector(const double *src, double *dst) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}
// v = -v
inline void neg_vector(double *v) {
    v[0] = -v[0];
    v[1] = -v[1];
    v[2] = -v[2];
}
// each component replaced by its absolute value
inline void abs_vector(double *v) {
    v[0] = std::fabs(v[0]);
    v[1] = std::fabs(v[1]);
    v[2] = std::fabs(v[2]);
}
// out = a + b
inline void add_vector(const double *a, const double *b, double *out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
// a = a + b
inline void add_vector_(double *a, const double *b) {
    a[0] += b[0];
    a[1] += b[1];
    a[2] += b[2];
}
// out = a - b
inline void sub_vector(const double *a, const double *b, double *out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
// a = a - b
inline void sub_vector_(double *a, const double *b) {
    a[0] -= b[0];
    a[1] -= b[1];
    a[2] -= b[2];
}
// v = s * v
inline void mul_vector(double *v, double s) {
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
}
// out = s * v
inline void mul_vector_(const double *v, double s, double *out) {
    out[0] = s * v[0];
    out[1] = s * v[1];
    out[2] = s * v[2];
}
// v = v / s (each component divided, not multiplied by 1/s)
inline void div_vector(double *v, double s) {
    v[0] /= s;
    v[1] /= s;
    v[2] /= s;
}
// out = v / s
inline void div_vector_(const double *v, double s, double *out) {
    out[0] = v[0] / s;
    out[1] = v[1] / s;
    out[2] = v[2] / s;
}
// a = a + s * b
inline void add_prod_to_vector_(double *a, double s, const double *b) {
    a[0] += s * b[0];
    a[1] += s * b[1];
    a[2] += s * b[2];
}
// a = a - s * b
inline void sub_prod_from_vector_(double *a, double s, const double *b) {
    a[0] -= s * b[0];
    a[1] -= s * b[1];
    a[2] -= s * b[2];
}
inline double dotprod(const double *a, const double *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// out = a x b; out must not alias a or b
inline void crossprod(const double *a, const double *b, double *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
inline double square(const double *v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}
inline double length(const double *v) {
    return std::sqrt(square(v));
}
// v = v / |v|; a zero vector gives non-finite components
inline void normalize(double *v) {
    mul_vector(v, 1.0 / length(v));
}
inline double getdistance(const double *p, const double *q) {
    double d[3];
    sub_vector(p, q, d);
    return length(d);
}

// ---- 3x3 matrices, row-major ------------------------------------------------------------

inline void zero_matrix(double *M) {
    for (int i = 0; i < 9; i++)
        M[i] = 0.0;
}
inline void copy_matrix(const double *src, double *dst) {
    for (int i = 0; i < 9; i++)
        dst[i] = src[i];
}
// dst = src^T; dst must not be src
inline void transpose_matrix(const double *src, double *dst) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            dst[3 * i + j] = src[3 * j + i];
}
// P = A * B; P must not be A or B
inline void multiply_matrix(const double *A, const double *B, double *P) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            P[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}
// dst = s * src
inline void matrix_mult_scalar(const double *src, double s, double *dst) {
    for (int i = 0; i < 9; i++)
        dst[i] = s * src[i];
}
// M = s * M
inline void matrix_mult_scalar_(double *M, double s) {
    for (int i = 0; i < 9; i++)
        M[i] *= s;
}
// out = M * v; out must not be v
inline void matrix_mult_vector(const double *M, const double *v, double *out) {
    out[0] = M[0] * v[0] + M[1] * v[1] + M[2] * v[2];
    out[1] = M[3] * v[0] + M[4] * v[1] + M[5] * v[2];
    out[2] = M[6] * v[0] + M[7] * v[1] + M[8] * v[2];
}
// v = M * v
inline void matrix_mult_vector_(const double *M, double *v) {
    double t[3];
    matrix_mult_vector(M, v, t);
    copy_vector(t, v);
}
// out = M^T * v; out must not be v
inline void matrix_t_mult_vector(const double *M, const double *v, double *out) {
    out[0] = M[0] * v[0] + M[3] * v[1] + M[6] * v[2];
    out[1] = M[1] * v[0] + M[4] * v[1] + M[7] * v[2];
    out[2] = M[2] * v[0] + M[5] * v[1] + M[8] * v[2];
}
inline double get_determinant_3x3(const double *m) {
    return m[0] * (m[4] * m[8] - m[7] * m[5]) + m[1] * (m[5] * m[6] - m[8] * m[3]) +
           m[2] * (m[3] * m[7] - m[6] * m[4]);
}

// ---- rotations --------------------------------------------------------------------------
// s and c are the sine and cosine of theta. Each formula turns a vector by -theta about the
// axis (equivalently, expresses it in a frame turned by +theta).

// out = (x, c*y + s*z, -s*y + c*z); out may be v
inline void rotate_x(double s, double c, const double *v, double *out) {
    double y = c * v[1] + s * v[2], z = -s * v[1] + c * v[2];
    out[0] = v[0];
    out[1] = y;
    out[2] = z;
}
// out = (c*x - s*z, y, s*x + c*z); out may be v
inline void rotate_y(double s, double c, const double *v, double *out) {
    double x = c * v[0] - s * v[2], z = s * v[0] + c * v[2];
    out[0] = x;
    out[1] = v[1];
    out[2] = z;
}
// out = (c*x + s*y, -s*x + c*y, z); out may be v
inline void rotate_z(double s, double c, const double *v, double *out) {
    double x = c * v[0] + s * v[1], y = -s * v[0] + c * v[1];
    out[0] = x;
    out[1] = y;
    out[2] = v[2];
}
inline void rotate_x_(double s, double c, double *v) {
    rotate_x(s, c, v, v);
}
inline void rotate_y_(double s, double c, double *v) {
    rotate_y(s, c, v, v);
}
inline void rotate_z_(double s, double c, double *v) {
    rotate_z(s, c, v, v);
}
// p turned by the rotate_x formula about the line through centre parallel to x
inline void rotate_around_x(double s, double c, const double *centre, double *p) {
    double d[3];
    sub_vector(p, centre, d);
    rotate_x_(s, c, d);
    add_vector(d, centre, p);
}
inline void rotate_around_y(double s, double c, const double *centre, double *p) {
    double d[3];
    sub_vector(p, centre, d);
    rotate_y_(s, c, d);
    add_vector(d, centre, p);
}
inline void rotate_around_z(double s, double c, const double *centre, double *p) {
    double d[3];
    sub_vector(p, centre, d);
    rotate_z_(s, c, d);
    add_vector(d, centre, p);
}

// ---- points, atoms and molecules (angles in radians) ------------------------------------

// Angle p1-p2-p3 at p2. The cosine is clamped to [-1, 1] so that (anti)parallel arms give 0 or
// pi rather than NaN from rounding just outside the domain of acos.
double getangle(const double *p1, const double *p2, const double *p3);
// getangle on the positions x of three atoms.
double get_angle(const atom *a1, const atom *a2, const atom *a3);
double get_distance(const atom *a1, const atom *a2);
// The dihedral a1-a2-a3-a4 of the positions x, in [0, 2pi).
double get_dihedral(const atom *a1, const atom *a2, const atom *a3, const atom *a4);
// Brings the dihedral's new value theta into [0, 2pi] by whole turns.
void wrap_dihedral(dih *d);
// out = mean of the positions x of the n consecutive atoms starting at first.
void get_center_of_geometry(const atom *first, int32_t n, double *out);
// A water: its oxygen (first atom). Otherwise the mean of all its atoms' positions.
void get_mol_center(const mol *m, double *out);
// Mean position of the reference atoms of the molecule's residues.
void calc_mol_center(const mol *m, double *out);
inline int64_t get_min(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// ---- periodic box; h holds the half edge lengths ----------------------------------------
// Every image operation moves a coordinate by at most one box length per axis, so it is exact
// only for separations below three half edges; positions are kept wrapped to make that hold.

// Image shift per axis: -2h if d > h, +2h if d < -h, else 0.
void get_dr(const double *d, const double *h, double *out);
// vec = minimum image of x_a - x_b, shift = the image shift that was added.
void get_refvector_pbc(const atom *a, const atom *b, const double *h, double *shift, double *vec);
// |p - q|, with pbc != 0 taken over the nearer image per axis.
double get_r_(const double *p, const double *q, const double *h, int32_t pbc);
// Squared distance between an atom's x and its list-build position x0.
double get_r2_0(const atom *a);
double getsqrdistance_0(const atom *a);
// The same with the nearer image per axis.
double get_r2_0_pbc(const atom *a, const double *h);
// Moves every molecule whose residue-centre mean left the box (centre o, half edges h) back by
// one box length per axis; only the positions x change.
void wrap_system_pbc(state *s, const double *h, const double *o);
