// Protein backbones of ideal geometry for the window-move tests: a chain C, N, CA, C, N, CA, ...
// built atom by atom from bond lengths, bond angles and phi/psi/omega.
#pragma once

#include <cmath>
#include <cstdio>
#include <array>
#include <random>
#include <vector>

#include <unistd.h>

#include "constants.h"
#include "mc/closure.h"
#include "model/zmatrix.h"

namespace backbone {

constexpr double deg = pi / 180.0;

// Bond that places a chain atom, by the kind of the atom: 0 = C, 1 = N, 2 = CA.
inline double bond_to(int kind) {
    const double b[3] = {1.525, 1.329, 1.458}; // CA-C, C-N, N-CA
    return b[kind];
}
// Bond angle whose vertex is the atom before the placed one.
inline double angle_at_previous(int kind) {
    const double a[3] = {111.2, 116.2, 121.7}; // N-CA-C, CA-C-N, C-N-CA
    return a[kind] * deg;
}

struct Torsions {
    double phi, psi, omega; // degrees, 0 = cis
};

// A chain of n atoms starting with a C; atom i has kind i % 3 (C, N, CA). The first three atoms
// are placed in a frame given by a rotation angle so that tests can vary the orientation.
// Torsions vary per residue by the given jitter (degrees, deterministic from seed).
inline std::vector<std::array<double, 3>> build_chain(int n, Torsions t, double jitter,
                                                      unsigned seed, double orient = 0.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::array<double, 3>> P(n);
    double co = std::cos(orient), so = std::sin(orient);
    P[0] = {0.3, -0.2, 0.1};
    P[1] = {P[0][0] + 1.329 * co, P[0][1] + 1.329 * so * 0.6, P[0][2] + 1.329 * so * 0.8};
    {
        // third atom: any point at the right distance and angle
        const double O[3] = {P[0][0] + 0.7, P[0][1] + 1.9, P[0][2] - 0.4};
        calc_cartesian2(O, P[0].data(), P[1].data(), 1.458, 121.7 * deg, 0.4, P[2].data());
    }
    for (int i = 3; i < n; i++) {
        int kind = i % 3;
        double dih;
        if (kind == 0)
            dih = t.phi;
        else if (kind == 1)
            dih = t.psi;
        else
            dih = t.omega;
        dih = (dih + jitter * u(gen)) * deg;
        double ang = angle_at_previous(kind) + 2.0 * deg * u(gen);
        calc_cartesian2(P[i - 3].data(), P[i - 2].data(), P[i - 1].data(), bond_to(kind), ang, dih,
                        P[i].data());
    }
    return P;
}

// Window arrays from 16 chain positions: D[j], A[j] place atom j + 3. The mathematics of the
// window does not depend on which backbone atom comes first, so geometry tests may start a
// window at any chain atom; a start at a multiple of 3 gives the protein window (C of R first).
struct Window {
    double P[16][3];
    double D[13], A[13];
};

inline Window window_from(const std::vector<std::array<double, 3>> &chain, int first) {
    Window w;
    for (int i = 0; i < 16; i++)
        for (int k = 0; k < 3; k++)
            w.P[i][k] = chain[first + i][k];
    for (int j = 0; j < 13; j++) {
        w.D[j] = getdihedral(w.P[j], w.P[j + 1], w.P[j + 2], w.P[j + 3]);
        double u[3], v[3];
        for (int k = 0; k < 3; k++) {
            u[k] = w.P[j + 1][k] - w.P[j + 2][k];
            v[k] = w.P[j + 3][k] - w.P[j + 2][k];
        }
        double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                   std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                             (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        w.A[j] = std::acos(c);
    }
    return w;
}

// Rebuilds window atoms 3..15 from P0..P2, the bond lengths l[0..12] and D, A.
inline void rebuild(const double (*P0)[3], const double *l, const double *D, const double *A,
                    double (*out)[3]) {
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            out[i][k] = P0[i][k];
    for (int j = 0; j < 13; j++)
        calc_cartesian2(out[j], out[j + 1], out[j + 2], l[j], A[j], D[j], out[j + 3]);
}

inline double dist(const double *a, const double *b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The numerical failures of the window move report on standard output; death tests match
// standard error.
inline void stdout_to_stderr() {
    fflush(stdout);
    dup2(2, 1);
}

} // namespace backbone
