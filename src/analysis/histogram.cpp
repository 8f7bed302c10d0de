/*
 * Builds and fills the histogram records declared in the header and turns their counts into free
 * energies. count_bins fixes the bin count once for each init operation. get_bin_index clamps
 * every value into that count, so the add operations stay inside the arrays allocated at init.
 * Samples add to counts and energy sums until histogram_calc_G or histogram2D_calc_G converts them
 * in place. get_sigma and print_average_log10 read the (n, sum, sum of squares) triples kept in av
 * records.
 */
#include "analysis/histogram.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "control/log.h"

namespace {

// Start value for the search for the smallest G and mean energy. Any filled bin replaces it, and
// when no bin is filled nothing is shifted by it.
constexpr double G_SEARCH_START = 1e10;

template <class T> T *alloc_zeroed(size_t n) {
    // A count of zero still asks for one element, so a possible null return from calloc for size 0
    // is not taken as running out of memory.
    T *p = static_cast<T *>(calloc(n ? n : 1, sizeof(T)));
    if (!p) fatal_stdout("out of mem\n");
    return p;
}

} // namespace

int32_t count_bins(double min, double max, double width, const char *who) {
    const double q = (max - min) / width;
    // The negated width test also rejects a NaN width. The finite check on q catches a quotient
    // that overflows, as with a tiny width over a wide range.
    if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(width) || !(width > 0) ||
        !std::isfinite(q))
        fatal_stdout("%s: no bins from %g to %g with width %g: the range and the width must be "
                     "finite numbers and the width positive\n",
                     who, min, max, width);
    const double r = std::round(q);
    // Example: 0 to 1 by 0.3 gives q = 3.33 and r = 3, which is not within 1e-9 of q, so floor
    // gives 3 bins. A quotient of 19.9999999999 counts as 20.
    const double bins = std::fabs(q - r) <= 1e-9 * std::fmax(1.0, std::fabs(r)) ? r : std::floor(q);
    if (bins < 1)
        fatal_stdout("%s: the range from %g to %g holds no bin of width %g\n", who, min, max,
                     width);
    if (bins > INT32_MAX)
        fatal_stdout("%s: the range from %g to %g holds too many bins of width %g\n", who, min, max,
                     width);
    return static_cast<int32_t>(bins);
}

int32_t get_bin_index(double x, double min, double width, int32_t n) {
    if (std::isnan(x)) fatal_stdout("histogram: a value to be binned is not a number\n");
    const double b = std::floor((x - min) / width);
    // Written as !(b >= 0) so that any negative bin goes to 0. b stays a double until it is
    // clamped, so a huge quotient is caught by the n - 1 test before the cast.
    if (!(b >= 0)) return 0;
    if (b >= n) return n - 1;
    return static_cast<int32_t>(b);
}

namespace {

// A one-dimensional record H with bins B: bins, nbins, min, max, width, and left edges.
template <class H, class B> H *init_binned(double min, double max, double width, const char *who) {
    const int32_t n = count_bins(min, max, width, who);
    H *h = alloc_zeroed<H>(1);
    h->bins = alloc_zeroed<B>(static_cast<size_t>(n));
    h->nbins = n;
    h->min = min;
    h->max = max;
    h->width = width;
    for (int32_t i = 0; i < n; i++)
        h->bins[i].left = min + i * width;
    return h;
}

} // namespace

histogram *init_histogram(double min, double max, double width) {
    return init_binned<histogram, histogram_bin>(min, max, width, "histogram");
}

histogram2D *init_histogram2D(double xmin, double xmax, double dx, double ymin, double ymax,
                              double dy) {
    const int32_t nx = count_bins(xmin, xmax, dx, "histogram2D (x)");
    const int32_t ny = count_bins(ymin, ymax, dy, "histogram2D (y)");
    // The cell count is multiplied in size_t, since the product of two 32-bit bin counts can pass
    // the int32 range.
    const size_t cells = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    histogram2D *h = alloc_zeroed<histogram2D>(1);
    h->counts = alloc_zeroed<int32_t>(cells);
    h->G = alloc_zeroed<double>(cells);
    h->nx = nx;
    h->ny = ny;
    h->xmin = xmin;
    h->xmax = xmax;
    h->dx = dx;
    h->ymin = ymin;
    h->ymax = ymax;
    h->dy = dy;
    return h;
}

void init_hist1(hist1 **handle, double min, double max, double width) {
    *handle = init_binned<hist1, hist1_bin>(min, max, width, "hist1");
}

void add_point_to_histogram(histogram *h, double x, double E) {
    histogram_bin &b = h->bins[get_bin_index(x, h->min, h->width, h->nbins)];
    b.count++;
    b.E += E;
    b.E2 += E * E;
    h->total++;
}

void add_point_to_histogram2D(histogram2D *h, double x, double y) {
    const int32_t ix = get_bin_index(x, h->xmin, h->dx, h->nx);
    const int32_t iy = get_bin_index(y, h->ymin, h->dy, h->ny);
    // Cells are laid out row by row in x. With ny = 4, bins (2, 1) land in cell 9.
    h->counts[static_cast<size_t>(ix) * h->ny + iy]++;
    h->total++;
}

void add_histograms(histogram *a, const histogram *b) {
    a->total += b->total;
    // Only bins held by both records are added, but a's total grows by all of b's samples,
    // including those in bins beyond a's.
    for (int32_t i = 0; i < a->nbins && i < b->nbins; i++)
        a->bins[i].count += b->bins[i].count;
}

void zero_histogram(histogram *h) {
    h->total = 0;
    for (int32_t i = 0; i < h->nbins; i++)
        h->bins[i].count = 0;
}

void histogram_calc_G(histogram *h, double T) {
    const double N = h->total;
    double Gmin = G_SEARCH_START, Emin = G_SEARCH_START;
    for (int32_t i = 0; i < h->nbins; i++) {
        histogram_bin &b = h->bins[i];
        if (b.count <= 0) continue;
        // Example: 25 of N = 100 samples give G = kb T ln 4, before the shift to the smallest G.
        b.G = -kb * T * std::log(b.count / N);
        b.E /= b.count;
        b.E2 /= b.count;
        // Rounding can leave the variance of equal energies a hair below zero.
        b.sigma = std::sqrt(std::fabs(b.E2 - b.E * b.E));
        if (b.G < Gmin) Gmin = b.G;
        if (b.E < Emin) Emin = b.E;
    }
    for (int32_t i = 0; i < h->nbins; i++) {
        histogram_bin &b = h->bins[i];
        if (b.count <= 0) continue;
        b.G -= Gmin;
        // Both terms are measured from their minima over filled bins. From here on E holds the bin
        // mean, not the sum.
        b.TdS = (b.E - Emin) - b.G;
    }
}

void histogram2D_calc_G(histogram2D *h, double T) {
    const size_t cells = static_cast<size_t>(h->nx) * static_cast<size_t>(h->ny);
    const double N = h->total;
    double Gmin = G_SEARCH_START;
    for (size_t c = 0; c < cells; c++) {
        if (h->counts[c] <= 0) continue;
        h->G[c] = -kb * T * std::log(h->counts[c] / N);
        if (h->G[c] < Gmin) Gmin = h->G[c];
    }
    for (size_t c = 0; c < cells; c++)
        if (h->counts[c] > 0) h->G[c] -= Gmin;
}

void add_to_sigma_bin_diff(const histogram_bin *a, const histogram_bin *b, double *s, int32_t *n) {
    if (a->count > 0 && b->count > 0) {
        const double d = a->G - b->G;
        *s += d * d;
        (*n)++;
    }
}

double get_sigma(const av *a) {
    // Population spread of the n values. fabs keeps rounding from feeding a slightly negative
    // number to sqrt.
    const double mean = a->sum / a->n;
    return std::sqrt(std::fabs(a->sumsq / a->n - mean * mean));
}

void print_average_log10(FILE *f, const dg_series *series) {
    const double factor = std::pow(10.0, 0.1);
    // Ten accumulators, one per print interval. A line sums all ten: the current interval and the
    // nine before it.
    av ring[10] = {};
    int current = 0;
    double threshold = 100000.0;
    for (int32_t i = 0; i < series->n; i++) {
        const dg_sample &smp = series->samples[i];
        ring[current].n += 1;
        ring[current].sum += smp.value;
        ring[current].sumsq += smp.value * smp.value;
        const double step = static_cast<double>(smp.step);
        // Only one threshold is passed per sample, so a jump across several thresholds prints one
        // line now and one per following sample. Thresholds run 100000, about 125893, and so on,
        // reaching 1000000 after ten lines.
        if (step >= threshold || i == series->n - 1) {
            av all = {};
            for (const av &r : ring) {
                all.n += r.n;
                all.sum += r.sum;
                all.sumsq += r.sumsq;
            }
            fprintf(f, "%12.0f  %12.0f % 15.4f% 11.4f\n", step, all.n, all.sum / all.n,
                    get_sigma(&all));
            fflush(f);
            threshold *= factor;
            current = (current + 1) % 10;
            // Clearing the next slot drops the oldest interval from the window of the following
            // line.
            ring[current] = av{};
        }
    }
}

void trapezoid_integrate(const double *f, double *out, int32_t n, double h) {
    if (n < 1) return;
    out[0] = 0.0;
    for (int32_t i = 1; i < n; i++)
        out[i] = out[i - 1] + (f[i - 1] + f[i]) * h / 2;
}

void trapezoid_integrate_(const double *f, int32_t n, double *out) {
    if (n < 1) {
        *out = 0.0;
        return;
    }
    double sum = 0.5 * f[0];
    for (int32_t i = 1; i < n; i++)
        sum += f[i];
    *out = sum;
}
