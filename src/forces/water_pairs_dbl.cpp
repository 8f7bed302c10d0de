#include "forces/water_pairs_dbl.h"

#include <cstring>

#include "energy/nonbonded_dbl.h"
#include "tuning.h"

// Four-wide vectors of the compiler's vector extension: two SSE2 halves in the baseline
// build, one 256-bit register in the AVX2 clone; the arithmetic per lane is the same.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));
typedef double v2d __attribute__((vector_size(16)));

#define LANES_INLINE inline __attribute__((always_inline))

LANES_INLINE v4d splat(double a) {
    return v4d{a, a, a, a};
}

// Correctly rounded square root of every lane (as the scalar std::sqrt).
LANES_INLINE v4d vsqrt(v4d x) {
    v2d lo = {x[0], x[1]}, hi = {x[2], x[3]};
    lo = __builtin_ia32_sqrtpd(lo);
    hi = __builtin_ia32_sqrtpd(hi);
    return v4d{lo[0], lo[1], hi[0], hi[1]};
}

LANES_INLINE v4d load(const double *p) {
    v4d v;
    memcpy(&v, p, sizeof v);
    return v;
}

LANES_INLINE void store(double *p, v4d v) {
    memcpy(p, &v, sizeof v);
}

LANES_INLINE double hsum(v4d v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

enum switch_rule { SWITCH_NEVER, SWITCH_BY_DISTANCE, SWITCH_ALWAYS };

// The Coulomb pair of owner site i and partner site j: energy added to E, force (times S) to
// both force sums.
LANES_INLINE void coulomb_site(const v4d *xa, const v4d *xb, const v4d *s, int i, int j, v4d qq,
                               v4d S, v4d &E, v4d *fa, v4d *fb) {
    const v4d dx = (xa[3 * i] - xb[3 * j]) + s[0];
    const v4d dy = (xa[3 * i + 1] - xb[3 * j + 1]) + s[1];
    const v4d dz = (xa[3 * i + 2] - xb[3 * j + 2]) + s[2];
    const v4d r2 = (dx * dx + dy * dy) + dz * dz;
    const v4d rinv = splat(1.0) / vsqrt(r2);
    const v4d r2inv = rinv * rinv;
    const v4d ec = qq * rinv;
    E = E + ec;
    const v4d g = (S * ec) * r2inv;
    const v4d Fx = g * dx, Fy = g * dy, Fz = g * dz;
    fa[3 * i] += Fx;
    fa[3 * i + 1] += Fy;
    fa[3 * i + 2] += Fz;
    fb[3 * j] += Fx;
    fb[3 * j + 1] += Fy;
    fb[3 * j + 2] += Fz;
}

// Four water pairs. xa: the owner's nine coordinates in every lane; xb: each lane's partner;
// s: each lane's shift. Lanes not `on` contribute nothing. Adds the owner's forces to fa,
// sets fb to the forces the partners receive with the opposite sign, adds S E to ess.
LANES_INLINE void water_lanes(const v4d *xa, const v4d *xb, const v4d *s, v4l on, switch_rule rule,
                              const cutoff *c, v4d *fa, v4d *fb, v4d &ess) {
    const v4d one = splat(1.0), zero = splat(0.0);
    const v4d R0 = (xa[0] - xb[0]) + s[0];
    const v4d R1 = (xa[1] - xb[1]) + s[1];
    const v4d R2 = (xa[2] - xb[2]) + s[2];
    const v4d r2 = (R0 * R0 + R1 * R1) + R2 * R2;
    const v4d r = vsqrt(r2);

    // quintic switch of the O-O distance: S, and D = (dS/dr) / r
    v4d S = one, D = zero;
    if (rule != SWITCH_NEVER) {
        const v4d inv_f = splat(c->inv_feather);
        const v4d x = (r - splat(c->r_inner)) * inv_f;
        const v4d x2 = x * x, x3 = x2 * x;
        const v4d Ssw =
            ((one - splat(10.0) * x3) + (splat(15.0) * x3) * x) - (splat(6.0) * x3) * x2;
        const v4d Dsw =
            (((splat(-30.0) * x2 + splat(60.0) * x3) - (splat(30.0) * x2) * x2) * inv_f) / r;
        const v4l sw = rule == SWITCH_ALWAYS ? (v4l{} == v4l{}) : (r2 > splat(c->r2_inner));
        S = sw ? Ssw : one;
        D = sw ? Dsw : zero;
    }
    S = on ? S : zero;
    D = on ? D : zero;

    for (int m = 0; m < 9; m++)
        fb[m] = zero;
    v4d E = zero;
    const v4d qqOH = splat(tip3p_qqOH), qqHH = splat(tip3p_qqHH);
    coulomb_site(xa, xb, s, 0, 1, qqOH, S, E, fa, fb);
    coulomb_site(xa, xb, s, 0, 2, qqOH, S, E, fa, fb);
    coulomb_site(xa, xb, s, 1, 0, qqOH, S, E, fa, fb);
    coulomb_site(xa, xb, s, 1, 1, qqHH, S, E, fa, fb);
    coulomb_site(xa, xb, s, 1, 2, qqHH, S, E, fa, fb);
    coulomb_site(xa, xb, s, 2, 0, qqOH, S, E, fa, fb);
    coulomb_site(xa, xb, s, 2, 1, qqHH, S, E, fa, fb);
    coulomb_site(xa, xb, s, 2, 2, qqHH, S, E, fa, fb);

    // the oxygen pair last: Coulomb and Lennard-Jones, then the switch force of the whole
    // water pair along the O-O displacement
    const v4d rinv = one / r;
    const v4d r2inv = rinv * rinv;
    const v4d r6inv = (r2inv * r2inv) * r2inv;
    const v4d ec = splat(tip3p_qqOO) * rinv;
    const v4d E12 = (splat(tip3p_AOO) * r6inv) * r6inv, E6 = splat(tip3p_COO) * r6inv;
    E = E + ((ec + E12) - E6);
    const v4d g = ((splat(12.0) * E12 - splat(6.0) * E6) + ec) * r2inv;
    const v4d h = S * g - E * D;
    const v4d F0 = h * R0, F1 = h * R1, F2 = h * R2;
    fa[0] += F0;
    fa[1] += F1;
    fa[2] += F2;
    fb[0] += F0;
    fb[1] += F1;
    fb[2] += F2;
    ess += S * E;
}

constexpr int CHUNK = 64;

// The partners kept by the O-O test, waiting for a full group of four.
struct kept {
    int32_t first[CHUNK + 4];
    double shift[3][CHUNK + 4];
};

// Runs `lanes` kept partners from position g of the buffer (the unused lanes repeat the
// first partner and are switched off) and subtracts their forces from f.
LANES_INLINE void run_group(const water_pair_context *w, const kept &k, int g, int lanes,
                            const v4d *xa, switch_rule rule, double *f, v4d *fa, v4d &ess) {
    alignas(32) double tb[9][4], ts[3][4];
    v4l on;
    for (int l = 0; l < 4; l++) {
        const int src = g + (l < lanes ? l : 0);
        const double *pb = w->x + 3 * k.first[src];
        for (int m = 0; m < 9; m++)
            tb[m][l] = pb[m];
        for (int a = 0; a < 3; a++)
            ts[a][l] = k.shift[a][src];
        on[l] = l < lanes ? -1 : 0;
    }
    v4d xb[9], s[3], fb[9];
    for (int m = 0; m < 9; m++)
        xb[m] = load(tb[m]);
    for (int a = 0; a < 3; a++)
        s[a] = load(ts[a]);
    water_lanes(xa, xb, s, on, rule, w->c, fa, fb, ess);
    for (int m = 0; m < 9; m++)
        store(tb[m], fb[m]);
    for (int l = 0; l < lanes; l++) {
        double *p = f + 3 * k.first[g + l];
        for (int m = 0; m < 9; m++)
            p[m] -= tb[m][l];
    }
}

} // namespace

void init_water_pair_context(water_pair_context *w, const state *s) {
    w->x = s->x_dbl;
    w->first = s->res_force0;
    w->res0 = s->res;
    for (int a = 0; a < 3; a++) {
        w->shift[a][0] = 0.0;
        w->shift[a][1] = -2.0 * s->half_box[a];
        w->shift[a][2] = 2.0 * s->half_box[a];
        w->shift[a][3] = 0.0;
    }
    w->c = &s->cutoff_rec;
}

ZELKO_HOT double e_f_dbl_TIP3P_TIP3P_slice(const water_pair_context *w, int32_t owner,
                                           res *const *partners, const uint8_t *codes, int32_t n,
                                           double *f) {
    const double *pa = w->x + 3 * owner;
    v4d xa[9], fa[9];
    for (int m = 0; m < 9; m++) {
        xa[m] = splat(pa[m]);
        fa[m] = splat(0.0);
    }
    v4d ess = splat(0.0);
    const switch_rule rule = w->c->use_feather == 1 ? SWITCH_BY_DISTANCE : SWITCH_NEVER;
    const double r2_cut = w->c->r2_cut;
    kept k;
    int m = 0; // partners kept and not yet computed
    for (int32_t k0 = 0; k0 < n; k0 += CHUNK) {
        const int32_t k1 = n < k0 + CHUNK ? n : k0 + CHUNK;
        // O-O test on the oxygens alone; the kept entries are appended without a branch
        for (int32_t e = k0; e < k1; e++) {
            const int32_t b = w->first[partners[e] - w->res0];
            const uint8_t code = codes[e];
            const double s0 = w->shift[0][code & 3], s1 = w->shift[1][(code >> 2) & 3],
                         s2 = w->shift[2][(code >> 4) & 3];
            const double *pb = w->x + 3 * b;
            const double d0 = (pa[0] - pb[0]) + s0, d1 = (pa[1] - pb[1]) + s1,
                         d2 = (pa[2] - pb[2]) + s2;
            k.first[m] = b;
            k.shift[0][m] = s0;
            k.shift[1][m] = s1;
            k.shift[2][m] = s2;
            m += (d0 * d0 + d1 * d1) + d2 * d2 < r2_cut;
        }
        int g = 0;
        for (; g + 4 <= m; g += 4)
            run_group(w, k, g, 4, xa, rule, f, fa, ess);
        for (int l = 0; g + l < m; l++) {
            k.first[l] = k.first[g + l];
            for (int a = 0; a < 3; a++)
                k.shift[a][l] = k.shift[a][g + l];
        }
        m -= g;
    }
    if (m > 0) run_group(w, k, 0, m, xa, rule, f, fa, ess);
    double *p = f + 3 * owner;
    for (int c = 0; c < 9; c++)
        p[c] += hsum(fa[c]);
    return hsum(ess);
}

ZELKO_HOT double e_f_dbl_water_pair(const double *xa, const double *xb, const double *shift,
                                    bool switched, const cutoff *c, double *fa, double *fb) {
    v4d a[9], b[9], s[3], fav[9], fbv[9];
    for (int m = 0; m < 9; m++) {
        a[m] = splat(xa[m]);
        b[m] = splat(xb[m]);
        fav[m] = splat(0.0);
    }
    for (int k = 0; k < 3; k++)
        s[k] = splat(shift[k]);
    v4d ess = splat(0.0);
    water_lanes(a, b, s, v4l{-1, 0, 0, 0}, switched ? SWITCH_ALWAYS : SWITCH_NEVER, c, fav, fbv,
                ess);
    for (int m = 0; m < 9; m++) {
        fa[m] += fav[m][0];
        fb[m] -= fbv[m][0];
    }
    return ess[0];
}
