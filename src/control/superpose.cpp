/*
 * Fits the selected atoms of a run onto their reference positions by the quaternion method.
 * calc_rmsd computes both centroids, fills the upper triangle of a 4x4 matrix from the centred
 * coordinates, and diagonalises it with the cyclic Jacobi routine. The smallest eigenvalue gives
 * the summed squared deviation, and its eigenvector gives the rotation that can then be applied to
 * every atom. jacobi and jacobi_2 are two instances of one template that differ only in size and
 * in sort order.
 */
#include "control/superpose.h"

#include <cmath>
#include <utility>

#include "control/vecmath.h"

namespace {

// Cyclic Jacobi rotations on an N x N symmetric matrix of which only the diagonal and the
// upper triangle are read; eigenvalues sorted ascending or descending.
template <int N, bool Ascending> void jacobi_n(double *A, double *d, double *V) {
    // Row-major accessors. Every rotation below reads and writes only entries with row < column,
    // so the strict lower triangle of A is never touched.
    auto at = [A](int i, int j) -> double & { return A[N * i + j]; };
    auto v = [V](int i, int j) -> double & { return V[N * i + j]; };
    // V starts as the identity and gathers every rotation, so its columns end as the eigenvectors.
    // d starts as the diagonal and is updated in place, while the diagonal of A is left as it was.
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < N; j++)
            v(i, j) = i == j ? 1.0 : 0.0;
        d[i] = at(i, i);
    }
    for (int sweep = 0; sweep < 30; sweep++) {
        // Convergence test: the summed |upper off-diagonal| relative to the summed |diagonal|. For
        // example, off 1e-13 against diag 1 skips the sweep. There is no early exit; converged
        // sweeps just continue.
        double off = 0.0, diag = 0.0;
        for (int q = 1; q < N; q++)
            for (int p = 0; p < q; p++)
                off += std::fabs(at(p, q));
        for (int i = 0; i < N; i++)
            diag += std::fabs(d[i]);
        // 0/0 (zero matrix) is not <= and the sweep runs, rotating nothing.
        if (off / diag <= 1e-12) continue;
        for (int q = 1; q < N; q++) {
            for (int p = 0; p < q; p++) {
                const double a = at(p, q);
                if (a == 0.0) continue;
                const double h = d[q] - d[p];
                double t;
                // When a is negligible beside h (h + a rounds to h), t = a/h is the small-angle
                // tangent, which avoids squaring a huge theta.
                if (std::fabs(h) + std::fabs(a) == std::fabs(h)) {
                    t = a / h;
                } else {
                    // Otherwise t is the smaller root of t^2 + 2*theta*t - 1 = 0, so |t| <= 1 and
                    // the rotation stays within 45 degrees.
                    const double theta = 0.5 * h / a;
                    t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    if (theta < 0.0) t = -t;
                }
                const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
                // The annihilated entry is set to exactly zero rather than computed from the
                // rotation.
                at(p, q) = 0.0;
                auto rotate = [cs, sn](double &g, double &k) {
                    const double g0 = g, k0 = k;
                    g = cs * g0 - sn * k0;
                    k = sn * g0 + cs * k0;
                };
                // The other entries of rows and columns p and q are split into three index ranges
                // so that each access stays in the upper triangle.
                for (int j = 0; j < p; j++)
                    rotate(at(j, p), at(j, q));
                for (int j = p + 1; j < q; j++)
                    rotate(at(p, j), at(j, q));
                for (int j = q + 1; j < N; j++)
                    rotate(at(p, j), at(q, j));
                for (int j = 0; j < N; j++)
                    rotate(v(j, p), v(j, q));
                // Both new diagonal values are built from the saved old ones, so the order of the
                // two assignments does not matter.
                const double e = 2.0 * cs * sn * a, dp = d[p], dq = d[q];
                d[q] = cs * cs * dq + sn * sn * dp + e;
                d[p] = cs * cs * dp + sn * sn * dq - e;
            }
        }
    }
    auto swap_pair = [&](int i, int j) {
        std::swap(d[i], d[j]);
        for (int r = 0; r < N; r++)
            std::swap(v(r, i), v(r, j));
    };
    // Selection sort of d with the matching columns of V. In the descending branch each position
    // from the end receives the smallest remaining value. For example, {3,1,2} gives {3,2,1} after
    // one swap.
    if constexpr (Ascending) {
        for (int j = 0; j < N - 1; j++) {
            int k = j;
            for (int i = j + 1; i < N; i++)
                if (d[i] < d[k]) k = i;
            if (k != j) swap_pair(j, k);
        }
    } else {
        for (int j = N - 1; j >= 1; j--) {
            int k = j;
            for (int i = j - 1; i >= 0; i--)
                if (d[i] < d[k]) k = i;
            if (k != j) swap_pair(j, k);
        }
    }
}

} // namespace

// 4x4 in ascending order, so calc_rmsd finds the smallest eigenvalue in d[0] and its vector in
// column 0.
void jacobi(double *A, double *d, double *V) {
    jacobi_n<4, true>(A, d, V);
}

void jacobi_2(double *A, double *d, double *V) {
    jacobi_n<3, false>(A, d, V);
}

double calc_rmsd(atom *first, int32_t n, int32_t move) {
    if (n <= 0) return 0.0;
    int32_t nsel = 0;
    double cm[3] = {0, 0, 0}, cr[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; i++) {
        // Only atoms with selected == 1 contribute to the centroids and to K; nsel counts them,
        // and the no-selection case returns before the division.
        if (first[i].selected != 1) continue;
        nsel++;
        add_vector_(cm, first[i].x);
        add_vector_(cr, first[i].x0);
    }
    if (nsel == 0) return 0.0;
    div_vector(cm, nsel);
    div_vector(cr, nsel);

    // Quaternion matrix of the least-squares fit; its smallest eigenvalue is the summed
    // squared deviation at the optimum and its eigenvector the optimal rotation.
    double K[16] = {};
    // Each atom adds terms built from m = r - q and p = r + q of its centred positions. Only
    // indices 0-3, 5-7, 10, 11 and 15 (the upper triangle) are filled, since jacobi reads no
    // others.
    for (int32_t i = 0; i < n; i++) {
        if (first[i].selected != 1) continue;
        double q[3], r[3];
        sub_vector(first[i].x, cm, q);
        sub_vector(first[i].x0, cr, r);
        const double mx = r[0] - q[0], my = r[1] - q[1], mz = r[2] - q[2];
        const double px = r[0] + q[0], py = r[1] + q[1], pz = r[2] + q[2];
        K[0] += mx * mx + my * my + mz * mz;
        K[1] += py * mz - my * pz;
        K[2] += mx * pz - px * mz;
        K[3] += px * my - mx * py;
        K[5] += py * py + pz * pz + mx * mx;
        K[6] += mx * my - px * py;
        K[7] += mx * mz - px * pz;
        K[10] += px * px + pz * pz + my * my;
        K[11] += my * mz - py * pz;
        K[15] += px * px + py * py + mz * mz;
    }
    double lambda[4], V[16];
    jacobi(K, lambda, V);
    // fabs keeps a slightly negative eigenvalue from rounding out of sqrt. For example, eigenvalue
    // 8 over 2 atoms gives sqrt(4) = 2.
    const double rmsd = std::sqrt(std::fabs(lambda[0]) / nsel);
    if (move != 1) return rmsd;

    // Column 0 of V (entries 0, 4, 8, 12) is the unit eigenvector of lambda[0], read as the
    // quaternion (q0, q1, q2, q3).
    const double q0 = V[0], q1 = V[4], q2 = V[8], q3 = V[12];
    const double R[9] = {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3,
                         2.0 * (q1 * q2 + q0 * q3),
                         2.0 * (q1 * q3 - q0 * q2),
                         2.0 * (q1 * q2 - q0 * q3),
                         q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3,
                         2.0 * (q2 * q3 + q0 * q1),
                         2.0 * (q1 * q3 + q0 * q2),
                         2.0 * (q2 * q3 - q0 * q1),
                         q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3};
    // All n atoms, selected or not, are centred on the moving centroid, rotated, and carried to
    // the reference centroid. rel is separate from x, as matrix_mult_vector requires.
    for (int32_t i = 0; i < n; i++) {
        double rel[3];
        sub_vector(first[i].x, cm, rel);
        matrix_mult_vector(R, rel, first[i].x);
        add_vector_(first[i].x, cr);
    }
    return rmsd;
}
