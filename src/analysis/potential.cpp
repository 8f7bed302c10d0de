/*
 * Builds charge, field and potential profiles along one axis of a periodic box. calc_potential
 * loads the trajectory and reads the box of the first analysed frame to set the slab width, slab
 * volume and lower corner. For that frame and each later one it checks the box and the positions,
 * folds every atom with wrap_pbc_vector and adds the atom's charge to its slab. After the loop the
 * sums become a mean density, which is integrated twice with trapezoid_integrate, and one row is
 * written per slab.
 */
#include "analysis/potential.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/histogram.h"
#include "analysis/xyz_read.h"

void wrap_pbc_vector(double *x, const double *h, const double *centre) {
    for (int k = 0; k < 3; k++) {
        // Far outside, whole box lengths are removed at once so that the loops below end.
        if (std::fabs(x[k] - centre[k]) > 64.0 * h[k])
            x[k] = centre[k] + std::fmod(x[k] - centre[k], 2.0 * h[k]);
        // Example: with h = 5 and x - centre = 7, the first loop turns once and leaves x at -3
        // from the centre. A point exactly on centre + h stays where it is.
        while (x[k] > centre[k] + h[k])
            x[k] -= 2.0 * h[k];
        while (x[k] < centre[k] - h[k])
            x[k] += 2.0 * h[k];
    }
}

int calc_potential(state *s, const char *trajectory, const char *output, int axis, int nslabs,
                   double equil) {
    const char *cmd = "calc_potential";
    if (axis < 0 || axis > 2)
        fatal_stdout("%s: the axis must be 0 (x), 1 (y) or 2 (z), not %d\n", cmd, axis);
    if (nslabs < 1)
        fatal_stdout("%s: the number of slabs must be 1 or more, not %d\n", cmd, nslabs);
    xyz_traj *t = load_xyz(trajectory, s);
    printf("\n*** Calc charge distribution, field, potential\n");
    const int64_t start = equilibration_start(t, equil, 1, cmd);
    load_x(s, t, start);
    const double width = 2.0 * s->half_box[axis] / nslabs;
    const double slab_volume = s->V / nslabs;
    double lo[3];
    for (int k = 0; k < 3; k++)
        lo[k] = s->box_center[k] - s->half_box[k];
    // A frame without a box would fold for ever and divide by zero.
    if (!(width > 0) || !(slab_volume > 0) || !std::isfinite(width) || !std::isfinite(slab_volume))
        fatal_stdout("%s: frame %lld of %s holds no periodic box (half edge %g A, volume %g A^3)\n",
                     cmd, static_cast<long long>(start), trajectory, s->half_box[axis], s->V);

    std::vector<double> rho(static_cast<size_t>(nslabs), 0.0), E(rho.size()), phi(rho.size());
    int64_t nf = 0;
    for (int64_t f = start; f < t->nframes; f++) {
        load_x(s, t, f);
        for (int k = 0; k < 3; k++)
            if (!(s->half_box[k] > 0) || !std::isfinite(s->half_box[k]))
                fatal_stdout("%s: frame %lld of %s holds no periodic box\n", cmd,
                             static_cast<long long>(f), trajectory);
        for (int32_t i = 0; i < s->natoms; i++) {
            atom *a = &s->atoms[i];
            if (!std::isfinite(a->x[0]) || !std::isfinite(a->x[1]) || !std::isfinite(a->x[2]))
                fatal_stdout("%s: atom %d of frame %lld of %s has no finite position\n", cmd, i + 1,
                             static_cast<long long>(f), trajectory);
            wrap_pbc_vector(a->x, s->half_box, s->box_center);
            // The slab index counts widths from the lower corner of the first analysed frame.
            // Example: a half box of 5 and nslabs 10 give a width of 1, and an atom on the upper
            // face gives 10, which is clamped to 9. Clamping also keeps atoms of later frames,
            // whose box may differ, inside the array.
            double b = std::floor((a->x[axis] - lo[axis]) / width);
            if (b < 0) b = 0;
            if (b >= nslabs) b = nslabs - 1;
            rho[static_cast<size_t>(b)] += a->q;
        }
        nf++;
    }
    // Each slab's charge, summed over nf frames, becomes a mean density per slab volume. It is
    // also divided by SQRT_COULOMB_FACTOR.
    for (double &r : rho)
        r /= SQRT_COULOMB_FACTOR * slab_volume * static_cast<double>(nf);
    // The field is the running integral of the density, and the potential is the running integral
    // of the field, both over the same slab width. The second call therefore needs E filled first.
    trapezoid_integrate(rho.data(), E.data(), nslabs, width);
    trapezoid_integrate(E.data(), phi.data(), nslabs, width);
    FILE *out = create_table(output, "w", t, cmd);
    fputs("   x   \"rho [e/A^3]\"   \"Field [V/m]\"   \"Potential [V] \"  \n", out);
    // The first column is the lower slab edge measured from the lower face. The last column
    // carries a negative factor, so the written potential is minus the integral of the field.
    for (int32_t i = 0; i < nslabs; i++)
        fprintf(out, "%15g%15g%15g%15g\n", i * width, rho[i], E[i] * 1809527466657.0288,
                phi[i] * -180.95274666570288);
    close_table(out, output, cmd);
    return 0;
}
