/*
 * Keeps block averages of seventeen observables in the state's averages, each held in a ring of
 * BLOCKAV_NBLOCKS accumulators of count, sum and sum of squares. update_averages adds the current
 * values to each ring's current block. Once the step reaches block_end, it first prints a line of
 * totals (only past print_threshold), then multiplies block_end by growth_factor and moves the
 * rings to a cleared block, which drops the oldest one. print_total_averages sums every block of a
 * ring to get its mean and sigma. The state file stores the schedule and then the rings in
 * ring_slot's order, so the writer and the reader must keep that same order.
 */
#include "control/averages.h"

#include <cmath>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/schedule.h"
#include "control/statefile.h"
#include "energy/energy.h"

namespace {

// Must equal the number of entries in ring_slot's table, because every loop below indexes that
// table with 0..NRINGS-1.
constexpr int NRINGS = 17;

// The rings in the order the state file stores them.
blockav **ring_slot(averages &a, int k) {
    // Returns the address of the member itself, so callers can both read a ring and assign a new
    // one; k must lie in 0..NRINGS-1.
    blockav **rings[NRINGS] = {&a.Etotal, &a.Epot, &a.Ekin,    &a.Ebond, &a.Eangle, &a.Edihedral,
                               &a.Ecoul,  &a.Evdw, &a.EGB,     &a.ESASA, &a.V,      &a.T,
                               &a.P,      &a.H,    &a.H_inter, &a.VH,    &a.density};
    return rings[k];
}

} // namespace

blockav *get_new_blockav() {
    blockav *b = zalloc<blockav>(1, "out of mem in get_new_blockav()\n", fail_to::out);
    // The index is set explicitly, so the first sample goes into block 0.
    b->index = 0;
    b->blocks = zalloc<av>(BLOCKAV_NBLOCKS, "out of mem in get_new_blockav()\n", fail_to::out);
    return b;
}

void alloc_averages(state *s) {
    for (int k = 0; k < NRINGS; k++)
        *ring_slot(s->averages, k) = get_new_blockav();
}

void free_averages(state *s) {
    for (int k = 0; k < NRINGS; k++) {
        blockav **slot = ring_slot(s->averages, k);
        // A slot that holds no ring is passed over, and every slot ends as nullptr, so
        // read_averages can allocate it again and a second call frees nothing twice.
        if (*slot) free((*slot)->blocks);
        free(*slot);
        *slot = nullptr;
    }
}

void init_averages(state *s) {
    // block_end grows geometrically: with freq_av = 10 the boundaries fall at steps 10, about
    // 12.6, 15.8 and so on, and every ten boundaries multiply the block end by 10. The first line
    // is printed from step 1000.
    s->averages.growth_factor = pow(10.0, 0.1);
    s->averages.block_end = static_cast<double>(s->freq_av);
    s->averages.print_threshold = 100.0 * static_cast<double>(s->freq_av);
}

void init_av(av *a) {
    a->n = a->sum = a->sumsq = 0.0;
}

void add_to_av(av *a, double x) {
    a->n += 1.0;
    a->sum += x;
    a->sumsq += x * x;
}

void add_av(av *a, const av *b) {
    a->n += b->n;
    a->sum += b->sum;
    a->sumsq += b->sumsq;
}

void calc_av(const av *a, double *mean, double *sigma) {
    *mean = a->sum / a->n;
    *sigma = sqrt(fabs(a->sumsq / a->n - *mean * *mean));
}

void blockav_add_to_av(blockav *b, double x) {
    add_to_av(&b->blocks[b->index], x);
}

void blockav_next_block(blockav *b) {
    // The wrap clears the block it lands on, so the ring keeps only the latest BLOCKAV_NBLOCKS
    // blocks and the short early blocks fall away first.
    b->index = (b->index + 1) % BLOCKAV_NBLOCKS;
    init_av(&b->blocks[b->index]);
}

void blockav_get_av(const blockav *b, double *mean, double *sigma, double *n) {
    av total;
    init_av(&total);
    // Every block is summed, whatever the index, including the block still being filled.
    for (int i = 0; i < BLOCKAV_NBLOCKS; i++)
        add_av(&total, &b->blocks[i]);
    calc_av(&total, mean, sigma);
    *n = total.n;
}

bool write_blockav(const blockav *b, FILE *f) {
    bool ok = put_i32(f, b->index);
    for (int i = 0; i < BLOCKAV_NBLOCKS; i++) {
        // Because && short-circuits, nothing more is written after the first failed write, and the
        // result stays false.
        ok = ok && put_f64(f, b->blocks[i].n) && put_f64(f, b->blocks[i].sum) &&
             put_f64(f, b->blocks[i].sumsq);
    }
    return ok;
}

// Reads exactly what write_blockav writes: the index, then n, sum and sumsq for each block. On
// false the ring may already be partly overwritten.
bool read_blockav(blockav *b, FILE *f) {
    int32_t index;
    if (!get_i32(f, &index)) return false;
    // The index selects a block; anything outside the ring would write past it later.
    if (index < 0 || index >= BLOCKAV_NBLOCKS) return false;
    b->index = index;
    for (int i = 0; i < BLOCKAV_NBLOCKS; i++) {
        av &k = b->blocks[i];
        if (!get_f64(f, &k.n) || !get_f64(f, &k.sum) || !get_f64(f, &k.sumsq)) return false;
        // Sums that are not finite would print NaN averages; a count is never negative.
        if (!(std::isfinite(k.n) && k.n >= 0 && std::isfinite(k.sum) && std::isfinite(k.sumsq)))
            return false;
    }
    return true;
}

bool write_averages(FILE *f, const state *s) {
    // The cast is needed only because ring_slot takes a non-const reference; the rings are only
    // read here.
    averages &a = const_cast<averages &>(s->averages);
    bool ok =
        put_f64(f, a.print_threshold) && put_f64(f, a.growth_factor) && put_f64(f, a.block_end);
    for (int k = 0; k < NRINGS && ok; k++)
        ok = write_blockav(*ring_slot(a, k), f);
    return ok;
}

bool read_averages(FILE *f, state *s) {
    averages &a = s->averages;
    if (!get_f64(f, &a.print_threshold) || !get_f64(f, &a.growth_factor) ||
        !get_f64(f, &a.block_end))
        return false;
    if (!std::isfinite(a.print_threshold) || !std::isfinite(a.growth_factor) ||
        !std::isfinite(a.block_end))
        return false;
    for (int k = 0; k < NRINGS; k++) {
        blockav **slot = ring_slot(a, k);
        // A ring that free_averages removed is allocated again before it is filled.
        if (!*slot) *slot = get_new_blockav();
        if (!read_blockav(*slot, f)) return false;
    }
    return true;
}

void update_averages(state *s) {
    averages &a = s->averages;
    const double step = static_cast<double>(s->step);
    // The boundary test comes before this step's sample is added. So the printed line covers the
    // blocks up to the boundary, and the sample at the boundary step opens the new block.
    if (a.block_end <= step) {
        if (step >= a.print_threshold && s->file_av_vs_step)
            print_total_averages(s->file_av_vs_step, s);
        a.block_end *= a.growth_factor;
        // Only the rings that are filled below are advanced: the GB rings with use_gbsa == 1 and
        // the NPT rings with use_NPT == 1. Advancing a ring that is not filled would clear its
        // blocks for no purpose.
        blockav *always[] = {a.Etotal,    a.Ekin,  a.Epot, a.Ebond, a.Eangle,
                             a.Edihedral, a.Ecoul, a.Evdw, a.T,     a.P};
        for (blockav *b : always)
            blockav_next_block(b);
        if (s->use_gbsa == 1) {
            blockav_next_block(a.EGB);
            blockav_next_block(a.ESASA);
        }
        if (s->use_NPT == 1) {
            blockav *npt[] = {a.V, a.H, a.H_inter, a.density, a.VH};
            for (blockav *b : npt)
                blockav_next_block(b);
        }
    }
    blockav_add_to_av(a.Etotal, s->Etotal);
    blockav_add_to_av(a.Ekin, s->Ekin);
    blockav_add_to_av(a.Epot, s->Epot);
    blockav_add_to_av(a.Ebond, s->Ebond);
    blockav_add_to_av(a.Eangle, s->Eangle);
    blockav_add_to_av(a.Edihedral, s->Edihedral);
    blockav_add_to_av(a.Ecoul, s->Ecoul);
    blockav_add_to_av(a.Evdw, s->Evdw);
    blockav_add_to_av(a.T, s->T);
    blockav_add_to_av(a.P, s->P);
    if (s->use_gbsa == 1) {
        blockav_add_to_av(a.EGB, s->EGB);
        blockav_add_to_av(a.ESASA, s->ESASA);
    }
    if (s->use_NPT == 1) {
        // With time_stepping == 0, E_inter is computed here before it is used for H_inter.
        if (s->time_stepping == 0) calc_Eintra_Einter(s);
        // VH collects V*H so that the print can form the covariance <VH> - <H><V> for alpha.
        const double PV = con_PV * s->P * s->V;
        const double H = s->Epot + PV;
        blockav_add_to_av(a.V, s->V);
        blockav_add_to_av(a.H, H);
        blockav_add_to_av(a.H_inter, s->E_inter + s->ESS + s->Ecut + PV);
        blockav_add_to_av(a.VH, s->V * H);
        blockav_add_to_av(a.density, s->mass_1e24g / s->V);
    }
}

void print_total_averages(FILE *f, state *s) {
    averages &a = s->averages;
    double mean, sigma, n;
    const double step = static_cast<double>(s->step);
    print_timestep_column(f, s);
    // n is taken from a ring that is filled at every sample in the current mode. eq counts the
    // steps the kept blocks no longer cover. For example, step 1000, freq_av 10 and n 60 give eq =
    // 400, printed as 40.0 %.
    const blockav *count_ring = s->use_NPT == 1 ? a.VH : (s->use_gbsa == 1 ? a.ESASA : a.P);
    blockav_get_av(count_ring, &mean, &sigma, &n);
    const double eq = step - static_cast<double>(s->freq_av) * n;
    // The share in percent as a bare number under the title "%", so that every field of the
    // row is a number.
    fprintf(f, "%12.0f  %5.1f%12.0f", eq, eq * 100.0 / step, n);
    // Before the first sample (a table written before the first averaging step) a ring has no
    // average: it prints 0, not the NaN of 0/0.
    auto pair = [&](const blockav *b, const char *fmt) {
        blockav_get_av(b, &mean, &sigma, &n);
        if (n == 0) mean = sigma = 0.0;
        fprintf(f, fmt, mean, sigma);
    };
    // Temperature, pressure, total and kinetic energy are printed only when time_stepping is 1.
    if (s->time_stepping == 1) {
        pair(a.T, "% 11.3f% 7.2f");
        pair(a.P, "% 11.2f% 8.2f");
        pair(a.Etotal, "% 15.4f%11.4f");
        pair(a.Ekin, "% 15.4f%11.4f");
    }
    pair(a.Epot, "% 15.5f% 11.4f");
    pair(a.Ebond, "% 12.5f% 9.4f");
    pair(a.Eangle, "% 12.5f% 9.4f");
    pair(a.Edihedral, "% 12.5f% 9.4f");
    pair(a.Ecoul, "% 15.5f% 10.4f");
    pair(a.Evdw, "% 15.5f% 10.4f");
    if (s->use_gbsa == 1) {
        pair(a.EGB, "% 15.4f% 10.4f");
        pair(a.ESASA, "% 15.4f% 10.4f");
    }
    if (s->use_NPT == 1) {
        double V, sV, d, sd, H, sH, Hi, sHi, VH, sVH;
        blockav_get_av(a.V, &V, &sV, &n);
        blockav_get_av(a.density, &d, &sd, &n);
        blockav_get_av(a.H, &H, &sH, &n);
        blockav_get_av(a.H_inter, &Hi, &sHi, &n);
        // After these calls n is the VH count. cp uses the H_inter fluctuation, kappa the volume
        // fluctuation and alpha the V-H covariance, all at the current T rather than an averaged
        // one.
        blockav_get_av(a.VH, &VH, &sVH, &n);
        const double T = s->T;
        // The response functions divide by the mean volume: none before the first sample.
        const bool sampled = n > 0;
        if (!sampled) V = sV = d = sd = 0.0;
        const double cp = sampled ? sHi * sHi * 1000.0 / (s->nmol * kb * T * T) : 0.0;
        const double kappa = sampled ? sV * sV * 7339.0 / (T * V) : 0.0;
        const double alpha = sampled ? (VH - H * V) * 100000.0 / (kb * T * T * V) : 0.0;
        fprintf(f, "% 11.0f% 6.0f% 11.5f% 9.4f% 16.4f% 16.4f% 16.4f", V, sV, d, sd, cp, kappa,
                alpha);
    }
    fprintf(f, "\n");
    flush_table(s, f);
}
