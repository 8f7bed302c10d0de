/*
 * Bins sample series into histograms and writes their free-energy tables through create_table and
 * close_table. calc_spread_hist_and_DG first builds the pooled histogram P over every series. It
 * then builds a cumulative block histogram B: each block of 100 indices adds its new samples to
 * each series' own histogram, and B is the sum of those. The spread columns compare block or
 * series G against P bin by bin through add_to_sigma_bin_diff. histogram_calc_G must run on a
 * histogram before its G, E, TdS or sigma fields are printed.
 */
#include "analysis/free_energy.h"

#include <cmath>
#include <cstdio>

#include "analysis/analysis_tables.h"

namespace {

const char *CMD = "calc_spread_hist_and_DG";

// sqrt(sum / n), or 0 without a term.
double rms(double sum, int32_t n) {
    // With no bin filled in both histograms k stays 0, and the spread prints as 0 instead of NaN.
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

} // namespace

void calc_spread_hist_and_DG(dg_series *series, int32_t nseries, double min, double max,
                             double width, const char *sigma_file, const char *dg_file, double T) {
    histogram *P = init_histogram(min, max, width);
    for (int32_t i = 0; i < nseries; i++)
        for (int32_t j = 0; j < series[i].n; j++)
            add_point_to_histogram(P, series[i].samples[j].value, series[i].samples[j].energy);
    // P is complete here, so its G is the reference for every later spread.
    histogram_calc_G(P, T);
    for (int32_t i = 0; i < nseries; i++)
        series[i].hist = init_histogram(min, max, width);
    histogram *B = init_histogram(min, max, width);

    FILE *f = create_table(sigma_file, "w", nullptr, CMD);
    fputs("   MCstep            sigma", f);
    for (int32_t b = 0; b < P->nbins; b++)
        fprintf(f, "% 10.2f", P->bins[b].left);
    fputs("\n", f);
    int32_t longest = 0;
    // The block loop runs over the indices of the longest series; shorter series stop contributing
    // once their samples run out, e.g. lengths 250 and 120 give blocks at 0, 100 and 200, and the
    // second series adds nothing to the last one.
    for (int32_t i = 1; i < nseries; i++)
        if (series[i].n > series[longest].n) longest = i;
    const int32_t len = nseries > 0 ? series[longest].n : 0;
    for (int32_t J = 0; J < len; J += 100) {
        // B is rebuilt from the series histograms for each block, and those are never cleared, so
        // B is cumulative: at J = 100 it holds indices 0 to 199 of every series.
        zero_histogram(B);
        for (int32_t i = 0; i < nseries; i++) {
            for (int32_t j = J; j < J + 100 && j < series[i].n; j++)
                add_point_to_histogram(series[i].hist, series[i].samples[j].value,
                                       series[i].samples[j].energy);
            add_histograms(B, series[i].hist);
        }
        histogram_calc_G(B, T);
        double sum = 0.0;
        int32_t k = 0;
        for (int32_t b = 0; b < P->nbins; b++)
            add_to_sigma_bin_diff(&B->bins[b], &P->bins[b], &sum, &k);
        // The printed step is that of the block's first sample in the longest series, which exists
        // because J < series[longest].n.
        fprintf(f, "%11.0f% 15.4f", static_cast<double>(series[longest].samples[J].step),
                rms(sum, k));
        for (int32_t b = 0; b < B->nbins; b++)
            fprintf(f, "% 10.5f", static_cast<double>(B->bins[b].count) / B->total);
        fputs("\n", f);
    }
    close_table(f, sigma_file, CMD);

    f = create_table(dg_file, "w", nullptr, CMD);
    fprintf(f, "      bin         p        dG       sigma      dE       TdS      sigE  n=%d\n",
            P->total);
    // The series histograms are complete after the block loop; their G gives the per-bin spread of
    // the series around the pool.
    for (int32_t i = 0; i < nseries; i++)
        histogram_calc_G(series[i].hist, T);
    for (int32_t b = 0; b < P->nbins; b++) {
        const histogram_bin &p = P->bins[b];
        fprintf(f, "%11.2f% 10d", p.left, p.count);
        if (p.count > 0) {
            double sum = 0.0;
            int32_t k = 0;
            for (int32_t i = 0; i < nseries; i++)
                add_to_sigma_bin_diff(&series[i].hist->bins[b], &p, &sum, &k);
            fprintf(f, "% 10.4f% 10.4f% 10.4f% 10.4f% 10.4f", p.G, rms(sum, k), p.E, p.TdS,
                    p.sigma);
        } else {
            fprintf(f, "%50s", "");
        }
        for (int32_t i = 0; i < nseries; i++) {
            const histogram *h = series[i].hist;
            fprintf(f, "% 7.1f", h->total > 0 ? 100.0 * h->bins[b].count / h->total : 0.0);
        }
        fputs("\n", f);
    }
    close_table(f, dg_file, CMD);
}

void calc_spread_hist_and_DG_singletraj(const dg_series *series, double min, double max,
                                        double width, const char *dg_file, double T) {
    const char *who = "calc_spread_hist_and_DG_singletraj";
    histogram *h = init_histogram(min, max, width);
    for (int32_t j = 0; j < series->n; j++)
        add_point_to_histogram(h, series->samples[j].value, series->samples[j].energy);
    histogram_calc_G(h, T);
    FILE *f = create_table(dg_file, "w", nullptr, who);
    fprintf(f, "      bin         p        dG       dE       sigE  n=%d\n", series->n);
    for (int32_t b = 0; b < h->nbins; b++) {
        const histogram_bin &p = h->bins[b];
        fprintf(f, "%11.2f% 10d", p.left, p.count);
        if (p.count > 0)
            fprintf(f, "% 10.4f% 10.4f% 10.4f", p.G, p.E, p.sigma);
        else
            fprintf(f, "%50s", "");
        fputs("\n", f);
    }
    close_table(f, dg_file, who);
}

void calc_spread_hist2D_and_DG2(const dg_series2D *series, int32_t nseries, double xmin,
                                double xmax, double dx, double ymin, double ymax, double dy,
                                const char *dg_file, double T, const char *xlabel,
                                const char *ylabel) {
    const char *who = "calc_spread_hist2D_and_DG2";
    histogram2D *h = init_histogram2D(xmin, xmax, dx, ymin, ymax, dy);
    for (int32_t i = 0; i < nseries; i++)
        for (int32_t j = 0; j < series[i].n; j++)
            add_point_to_histogram2D(h, series[i].x[j], series[i].y[j]);
    histogram2D_calc_G(h, T);
    FILE *f = create_table(dg_file, "w", nullptr, who);
    fprintf(f, "%8s%8s%8s\n", xlabel, ylabel, "deltaG");
    for (int32_t ix = 0; ix < h->nx; ix++)
        for (int32_t iy = 0; iy < h->ny; iy++) {
            // Counts and G are stored with y fastest: cell (ix, iy) is at ix * ny + iy, e.g. ny 20
            // puts (2, 3) at 43; the size_t cast keeps the product out of int32 arithmetic.
            const size_t c = static_cast<size_t>(ix) * h->ny + iy;
            if (h->counts[c] > 0)
                fprintf(f, "% 8.4f% 8.4f% 8.4f\n", h->xmin + ix * h->dx, h->ymin + iy * h->dy,
                        h->G[c]);
        }
    close_table(f, dg_file, who);
}
