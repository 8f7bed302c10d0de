/*
 * Fills histograms, reduces series to means, spreads and autocorrelations, and writes the per-step
 * analysis table. The table functions share the state's file_value, so print_value_init must open
 * it before any print_value call. time_stepping chooses both the title line and the step columns,
 * so it has to stay the same between the two calls.
 */
#include "analysis/series.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/log.h"

void add_to_hist1(hist1 *h, double x, double w) {
    hist1_bin &b = h->bins[get_bin_index(x, h->min, h->width, h->nbins)];
    b.count += 1;
    b.weight += w;
    // total counts samples, not weights, so it always equals the sum of the bin counts.
    h->total += 1;
}

double get_av(const av *a) {
    return a->n > 0 ? a->sum / a->n : 0.0;
}

double get_variance(const av *a) {
    if (!(a->n > 0)) return 0.0;
    const double mean = a->sum / a->n;
    return a->sumsq / a->n - mean * mean;
}

void calc_array_av_sig(const double *v, int32_t n, double *mean, double *spread) {
    if (n < 1) {
        *mean = *spread = 0.0;
        return;
    }
    // One pass of sums: {1, 3} gives s = 4 and q = 10, so mean 2 and spread sqrt(10/2 - 4) = 1.
    double s = 0.0, q = 0.0;
    for (int32_t i = 0; i < n; i++) {
        s += v[i];
        q += v[i] * v[i];
    }
    *mean = s / n;
    *spread = std::sqrt(std::fabs(q / n - *mean * *mean));
}

void calc_acf(const double *v, int32_t n, double **acf, int32_t *m) {
    *acf = nullptr;
    *m = 0;
    if (n <= 9) return;
    // The cast truncates: n = 10 gives 8 lags, and n = 13 gives 10.
    const int32_t lags = static_cast<int32_t>(0.8 * n);
    double *out = static_cast<double *>(malloc(static_cast<size_t>(lags) * sizeof(double)));
    if (!out) fatal_stdout("out of mem\n");
    double mean = 0.0;
    for (int32_t t = 0; t < n; t++)
        mean += v[t];
    mean /= n;
    for (int32_t i = 0; i < lags; i++) {
        double num = 0.0, den = 0.0;
        // The denominator runs over the same n - i origins as the numerator, so lag 0 is exactly 1
        // and each lag is normalised over its own overlap, with the mean taken over the whole
        // series.
        for (int32_t t = 0; t < n - i; t++) {
            num += (v[t + i] - mean) * (v[t] - mean);
            den += (v[t] - mean) * (v[t] - mean);
        }
        out[i] = den != 0.0 ? num / den : 1.0;
    }
    *acf = out;
    *m = lags;
}

void calc_acf2(const double *v, int32_t n, double **acf, int32_t m) {
    *acf = nullptr;
    if (m < 1) return;
    double *out = static_cast<double *>(malloc(static_cast<size_t>(m) * sizeof(double)));
    if (!out) fatal("out of mem in calc_acf\n");
    double mean, sigma;
    calc_array_av_sig(v, n, &mean, &sigma);
    for (int32_t l = 0; l < m; l++) {
        double sum = 0.0;
        for (int32_t t = 0; t < n - l; t++)
            sum += (v[t] - mean) * (v[t + l] - mean);
        // Once l reaches n no origin is left, and the division is skipped when the series is
        // constant.
        out[l] = (l < n && sigma != 0.0) ? sum / (n - l) / sigma : 0.0;
    }
    *acf = out;
}

void print_value_init(const char *filename, state *s) {
    s->file_value = fopen(filename, "w");
    if (!s->file_value) fatal("print_value_init: Could not create file: %s \n", filename);
    fputs(s->time_stepping == 1 ? "        Step         Time/ns        x\n"
                                : "    MCstep         x\n",
          s->file_value);
}

void print_value(state *s, double x1, double x2, double x3) {
    FILE *f = s->file_value;
    if (s->time_stepping == 1)
        fprintf(f, "%12.0f %15.4f", static_cast<double>(s->step), s->time / 1000);
    else
        fprintf(f, "%11.0f", static_cast<double>(s->step));
    fprintf(f, "% 25.15f% 25.15f% 25.15f\n", x1, x2, x3);
    // Each line is flushed and the stream checked at once, so a full disk stops the command at the
    // failing step rather than at close.
    if (fflush(f) != 0 || ferror(f))
        fatal("print_value: could not write the analysis table: %s\n", strerror(errno));
}
