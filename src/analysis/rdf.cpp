/*
 * Computes the radial distribution and the Kirkwood orientational sums from molecule centres and
 * dipoles. calc_rdf_Gkr sets up the shell histogram from the built system's x half edge. For every
 * frame from the first tenth on, it recomputes each molecule's centre with calc_mol_cm and its
 * dipole with calc_mol_dipole, then bins every pair. At the end, the shell volume from
 * calc_vol_shell and the mean box volume turn the counts into g(r).
 */
#include "analysis/rdf.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/histogram.h"
#include "analysis/membrane_area.h"
#include "analysis/series.h"
#include "analysis/xyz_read.h"
#include "control/vecmath.h"

double calc_vol_shell(double r, double dr) {
    return 4.1887902047863905 * ((r + dr) * (r + dr) * (r + dr) - r * r * r);
}

double get_cos_angle(const double *a, const double *b) {
    const double q = square(a) * square(b);
    // The test also fails for NaN, so a zero or undefined vector gives a cosine of 0 rather than a
    // division by zero.
    if (!(q > 0)) return 0.0;
    double c = dotprod(a, b) / std::sqrt(q);
    // For parallel vectors, rounding can push the quotient just past 1 or -1; the clamp keeps it a
    // valid cosine.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return c;
}

void calc_mol_dipole(mol *m) {
    zero_vector(m->dipole);
    for (int32_t i = 0; i < m->numatoms; i++)
        add_prod_to_vector_(m->dipole, m->atoms[i].q, m->atoms[i].x);
}

int calc_rdf_Gkr(state *s, const char *trajectory, double dr, const char *output) {
    const char *cmd = "Gkr";
    // The shells reach the half box edge, and g(r) is normalised by the box volume: without a
    // periodic box there is neither.
    if (!(s->half_box[0] > 0))
        fatal_stdout("%s: the trajectory %s has no periodic box (the system's half box length in "
                     "x is %g A): the radial distribution needs one\n",
                     cmd, trajectory, s->half_box[0]);
    hist1 *h;
    init_hist1(&h, 0.0, s->half_box[0], dr);
    if (h->nbins < 2)
        fatal_stdout("%s: a shell width of %g A gives %d shell from 0 to the half box edge of "
                     "%g A; at least two are needed (the last one is not written)\n",
                     cmd, dr, h->nbins, s->half_box[0]);
    xyz_traj *t = load_xyz(trajectory, s);
    check_frame_count(t->nframes, 1, t, cmd, cmd);
    // t0 is the first analysed frame: N = 25 gives t0 = 2, so frames 2 ... 24 are used.
    const int64_t N = t->nframes, t0 = static_cast<int64_t>(0.1 * static_cast<double>(N));
    const int32_t M = s->nmol;
    double sumV = 0.0, nframes = 0.0;
    for (int64_t f = t0; f < N; f++) {
        load_x(s, t, f);
        if (!(s->V > 0))
            fatal_stdout("%s: frame %lld of %s holds no periodic box (volume %g A^3): the radial "
                         "distribution needs one\n",
                         cmd, static_cast<long long>(f), trajectory, s->V);
        sumV += s->V;
        nframes += 1;
        for (int32_t i = 0; i < M; i++) {
            calc_mol_cm(&s->mol[i]);
            calc_mol_dipole(&s->mol[i]);
        }
        // Each unordered pair is binned once, with its distance as the position and its dipole
        // cosine as the weight.
        for (int32_t i = 0; i < M; i++)
            for (int32_t j = i + 1; j < M; j++) {
                double d[3];
                sub_vector(s->mol[i].com, s->mol[j].com, d);
                // A component beyond the half edge is replaced by |d| - 2h, and only its square
                // enters length. Example: h = 10 and d = 15 give -5, a distance of 5 through the
                // face.
                if (s->use_pbc)
                    for (int k = 0; k < 3; k++)
                        if (std::fabs(d[k]) > s->half_box[k])
                            d[k] = std::fabs(d[k]) - 2.0 * s->half_box[k];
                add_to_hist1(h, length(d), get_cos_angle(s->mol[i].dipole, s->mol[j].dipole));
            }
    }
    printf("Dipole moment of single mol   D = %.3f  Debye\n",
           M > 0 ? length(s->mol[0].dipole) * 4.802813198 / std::sqrt(COULOMB_FACTOR) : 0.0);
    // Each pair counts for both of its molecules, hence the 2. Dividing by M and by the frame
    // count N - t0 turns the counts and cosine sums into values per molecule per frame.
    const double norm = 2.0 / (static_cast<double>(M) * static_cast<double>(N - t0));
    const double rho = M / (sumV / nframes);
    FILE *out = create_table(output, "w", t, cmd);
    fputs("   r           Gkr              cos_av            gOO\n", out);
    double Gkr = 0.0;
    // The last bin is skipped. Gkr accumulates the normalised cosine weight of all shells up to
    // the current one, so each row holds a running sum.
    for (int32_t b = 0; b + 1 < h->nbins; b++) {
        hist1_bin &bin = h->bins[b];
        bin.count *= norm;
        bin.weight *= norm;
        Gkr += bin.weight;
        const double cos_av = bin.count > 0 ? bin.weight / bin.count : 0.0;
        // g(r) divides the per-molecule count in the shell by rho times the shell volume, the
        // count expected at the mean density M / <V>.
        const double g = bin.count / (calc_vol_shell(bin.left, dr) * rho);
        fprintf(out, "%10.3f %15.8f %15.8f %15.8f\n", bin.left, Gkr, cos_av, g);
    }
    close_table(out, output, cmd);
    return 0;
}
