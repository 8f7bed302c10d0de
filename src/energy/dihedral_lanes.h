// The values of dihedral terms that follow the positions, several at a time (dbl_lanes.h):
// each lane performs the operations of getdihedral (model/zmatrix.cpp) up to the cosine and the
// side test in its order, the arc cosine is the scalar one, so every value is getdihedral's,
// folded by wrap_dih, to the last bit. The lanes share out the two square roots
// and two divisions of a value.
//
// Everything here has internal linkage (see dbl_lanes.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "constants.h"
#include "energy/dbl_lanes.h"
#include "energy/energy.h"
#include "state.h"

namespace {

// The lane vectors of one coordinate axis k of point `which` (1 .. 4) of the lanes' terms.
template <int which> ZELKO_LANES_INLINE vec term_point(dih *const *d, int k) {
    return lanes_of([&](int l) {
        const dih *t = d[l];
        const atom *a = which == 1   ? t->atom1
                        : which == 2 ? t->atom2
                        : which == 3 ? t->atom3
                                     : t->atom4;
        return a->x[k];
    });
}

// cross product of the lane vectors, as crossprod forms it
ZELKO_LANES_INLINE void lanes_cross(const vec *a, const vec *b, vec *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

ZELKO_LANES_INLINE vec lanes_dot(const vec *a, const vec *b) {
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// Sets theta of the n terms d[0 .. n - 1] to getdihedral of their atoms, folded by wrap_dih.
void dihedral_values(dih *const *d, int32_t n) {
    for (int32_t i = 0; i < n; i += LANES) {
        const int32_t m = n - i < LANES ? n - i : LANES;
        dih *t[LANES];
        for (int l = 0; l < LANES; l++)
            t[l] = d[i + (l < m ? l : m - 1)];
        vec p1[3], p2[3], p3[3], p4[3];
        for (int k = 0; k < 3; k++) {
            p1[k] = term_point<1>(t, k);
            p2[k] = term_point<2>(t, k);
            p3[k] = term_point<3>(t, k);
            p4[k] = term_point<4>(t, k);
        }
        vec w[3], d1[3], N[3], M[3], q[3];
        for (int k = 0; k < 3; k++) {
            w[k] = p2[k] - p3[k];
            d1[k] = p1[k] - p3[k];
        }
        lanes_cross(d1, w, N);
        lanes_cross(w, N, M);
        for (int k = 0; k < 3; k++)
            q[k] = p4[k] - p3[k];
        const vec f = lanes_dot(q, w) / lanes_dot(w, w);
        for (int k = 0; k < 3; k++)
            q[k] = q[k] - f * w[k];
        const vec cs = lanes_dot(M, q) / (vsqrt(lanes_dot(M, M)) * vsqrt(lanes_dot(q, q)));
        const vec side = lanes_dot(N, q);
        for (int l = 0; l < m; l++) {
            double c = cs[l];
            if (c > 1.0) c = 1.0;
            if (c < -1.0) c = -1.0;
            // The arc cosine lies in [0, pi] (or is NaN), so the value lies in [0, 2 pi]: the
            // folding of wrap_dih leaves it as it is and is not called.
            const double a = std::acos(c);
            t[l]->theta = side[l] < 0.0 ? 2.0 * pi - a : a;
        }
    }
}

} // namespace
