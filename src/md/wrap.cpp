/*
 * Wraps whole molecules back into the periodic box that spans center ± half_box. A water is tested
 * by the position of its first atom, and any other molecule by the mean of its residues' reference
 * atoms; a molecule outside on some axis has all its atoms moved by one box length along that
 * axis. Both entry points share one template, and the packed variant also rewrites the packed
 * coordinates of each water it moves. The water loop and the molecule loop share one OpenMP
 * region.
 */
#include "md/wrap.h"

#include <omp.h>

#include "forces/e_f_sse.h"

namespace {

// Shift of one box length back into [lo, hi]; a coordinate exactly on a face stays.
inline bool get_shift(const double *c, const double *lo, const double *hi, const double *half_box,
                      double *shift) {
    // Example: center 0 and half_box 10 give lo -10 and hi 10, so c = 12 gets shift -20 and lands
    // at -8. A coordinate more than a whole box length outside stays outside after one call.
    bool any = false;
    for (int k = 0; k < 3; k++) {
        shift[k] = 0.0;
        if (c[k] > hi[k])
            shift[k] = -2.0 * half_box[k];
        else if (c[k] < lo[k])
            shift[k] = 2.0 * half_box[k];
        any = any || shift[k] != 0.0;
    }
    return any;
}

inline void shift_atoms(atom *first, int32_t n, const double *shift) {
    for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            first[i].x[k] += shift[k];
}

template <bool packed> void wrap(state *s, const double *half_box, const double *center) {
    double hi[3], lo[3];
    for (int k = 0; k < 3; k++) {
        hi[k] = center[k] + half_box[k];
        lo[k] = center[k] - half_box[k];
    }
#pragma omp parallel num_threads(numthreads)
    {
#pragma omp for schedule(static) nowait
        for (int32_t i = 0; i < s->num_mol_tip3p; i++) {
            mol *m = s->mol_tip3p[i];
            double shift[3];
            // Only the first atom decides for a water, so its other atoms may end up just outside
            // the box.
            if (!get_shift(m->atoms[0].x, lo, hi, half_box, shift)) continue;
            shift_atoms(m->atoms, 3, shift);
            if constexpr (packed)
                copy_to_SSE_tip3p_xyz(m, s->SSE_tip3p_xyz);
        }
#pragma omp for schedule(static) nowait
        for (int32_t i = 0; i < s->num_mol_normal; i++) {
            mol *m = s->mol_normal[i];
            double c[3] = {0.0, 0.0, 0.0};
            for (int32_t r = 0; r < m->numres; r++)
                for (int k = 0; k < 3; k++)
                    c[k] += m->res[r].ref->x[k];
            for (int k = 0; k < 3; k++)
                c[k] /= m->numres;
            double shift[3];
            if (get_shift(c, lo, hi, half_box, shift)) shift_atoms(m->atoms, m->numatoms, shift);
        }
    }
}

} // namespace

void wrap_system_pbc_omp_dbl(state *s, const double *half_box, const double *center) {
    wrap<false>(s, half_box, center);
}

void wrap_system_pbc_omp_sse(state *s, const double *half_box, const double *center) {
    wrap<true>(s, half_box, center);
}
