#include "analysis/energy_graph.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/series.h"
#include "analysis/xyz_read.h"
#include "control/fileguard.h"
#include "control/log.h"
#include "control/schedule.h"
#include "energy/enblist.h"
#include "energy/energy.h"
#include "model/zmatrix.h"

namespace {

// Opens the trajectory and creates the energy table; the frames go through `frame`.
template <class Frame>
void energy_table(state *s, const char *trajectory, const char *table, int stride,
                  const char *command, Frame frame) {
    check_frame_stride(stride, command);
    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(trajectory, table, command);
    print_E_init(table, s);
    for (int64_t f = 0; f < t->nframes; f += stride) {
        load_x(s, t, f);
        frame();
        check_finite_state(s, ("frame " + std::to_string(f) + " of " + trajectory).c_str());
        print_E(s, s->file_E);
    }
    // The rows are buffered: a full disk shows only at the flush.
    FILE *out = s->file_E;
    s->file_E = nullptr;
    close_or_die(out, table);
}

} // namespace

int calc_E_graph(state *s, const char *trajectory, const char *table, int stride) {
    s->time_stepping = 1;
    energy_table(s, trajectory, table, stride, "energy", [] {});
    return 0;
}

int calc_E_graph_recalc(state *s, const char *trajectory, const char *table, int stride) {
    energy_table(s, trajectory, table, stride, "energy_recalc", [s] {
        get_internals_from_cartesians_state(s);
        update_nb_lists(s);
        calc_all_energies(s);
        // The Monte Carlo model keeps no intra- and intermolecular sums; its table writers
        // form them from the pair list, as here, so that the two columns are not left at 0.
        if (s->time_stepping != 1) calc_Eintra_Einter(s);
    });
    return 0;
}

bool get_energy_term(const state *s, const char *term, double *value) {
    if (strcmp(term, "dih") == 0)
        *value = s->Edihedral;
    else if (strcmp(term, "bnd") == 0)
        *value = s->Ebond;
    else if (strcmp(term, "ang") == 0)
        *value = s->Eangle;
    else if (strcmp(term, "nb") == 0)
        *value = s->Ecoul + s->Evdw + s->Ecut;
    else if (strcmp(term, "pot") == 0)
        *value = s->Epot;
    else
        return false;
    return true;
}

int calc_energy_histograms(state *s, const char *trajectory, const char *output, double min,
                           double max, double width, const char *term) {
    double v;
    // Refused before anything is read or written: an unknown term would count no value, and
    // every line would divide by zero.
    if (!get_energy_term(s, term, &v))
        fatal_stdout("e_hist: unknown energy term \"%s\": use dih, bnd, ang, nb or pot\n", term);
    count_bins(min, max, width, "e_hist");
    hist1 *h;
    init_hist1(&h, min, max, width);
    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(trajectory, output, "e_hist");
    const int64_t start = static_cast<int64_t>(t->nframes * 0.1);
    if (start >= t->nframes)
        fatal_stdout("e_hist: %s holds no frame to count (%lld frames)\n", trajectory,
                     static_cast<long long>(t->nframes));

    FILE *out = fopen(output, "w");
    if (!out) fatal_stdout("Could not create file: %s \n", output);
    fputs("   E                  p \n", out);
    printf("start = %lld  numframes = %lld\n", static_cast<long long>(start),
           static_cast<long long>(t->nframes - start));

    av sums = {};
    for (int64_t f = start; f < t->nframes; f++) {
        load_x(s, t, f);
        get_energy_term(s, term, &v);
        if (!std::isfinite(v))
            fatal_stdout("e_hist: frame %lld of %s holds a non-finite energy (%s)\n",
                         static_cast<long long>(f), trajectory, term);
        add_to_hist1(h, v, 0.0);
        sums.n += 1;
        sums.sum += v;
        sums.sumsq += v * v;
    }
    for (int32_t i = 0; i < h->nbins; i++)
        fprintf(out, "%14.5f %15.8f\n", h->bins[i].left, h->bins[i].count / h->total);
    if (ferror(out) || fclose(out) != 0)
        fatal_stdout("e_hist: could not write %s: %s\n", output, strerror(errno));
    const double mean = get_av(&sums);
    printf("av = %15.8f %15.8f \n", mean, std::sqrt(std::fabs(get_variance(&sums))));
    return 0;
}
