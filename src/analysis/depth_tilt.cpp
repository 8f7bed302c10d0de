/*
 * Measures, per frame, how deep a selection sits along z, how far its long axis tilts from z, and
 * how the axes of its two halves bend against each other. The whole selection and its halves share
 * the atoms' selected flags, so calc_z_tilt_graph sets the selection again before each
 * measurement. center_on_selection shifts the atoms so that get_long_axis, which works about the
 * origin, sees the current selection centred. get_axis_tilt and get_axis_angle turn the axes into
 * angles through folded_acos, and the results go to a per-frame table and a table of block means.
 */
#include "analysis/depth_tilt.h"

#include <cmath>
#include <cstdio>

#include "analysis/analysis_tables.h"
#include "analysis/selections.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "control/superpose.h"

namespace {

// Degrees per radian; the tables print degrees while the block sums stay in radians.
constexpr double DEG = 57.29577951308232;

// acos of a cosine that rounding may have put a hair outside [-1, 1], folded to 0 ... pi/2.
double folded_acos(double c) {
    // Example: c = -0.5 gives acos 2.094 rad, which is above pi/2, so the result is pi - 2.094 =
    // 1.047 rad (60 degrees), the same as for c = 0.5.
    const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
    return a > M_PI / 2 ? M_PI - a : a;
}

int32_t count_selected(const state *s) {
    int32_t n = 0;
    for (int32_t i = 0; i < s->natoms; i++)
        n += s->atoms[i].selected == 1;
    return n;
}

// Block sums of "z_tilt_av10.dat".
struct block {
    double sum[3] = {0, 0, 0};
    // Counts the frames added since the last line of the means table; as a double, the means
    // divide without a cast.
    double n = 0;
};

} // namespace

void get_long_axis(const atom *atoms, int32_t n, double *v) {
    double I[9], d[3], V[9];
    get_inertia_tensor(I, atoms, n);
    jacobi_2(I, d, V);
    // Eigenvalues descending: the last column belongs to the smallest.
    for (int k = 0; k < 3; k++)
        v[k] = V[3 * k + 2];
}

double get_axis_tilt(const double *v) {
    // Divides by the length, so v need not be a unit vector; a zero vector yields 0/0, which the
    // command's isfinite check catches.
    return folded_acos(v[2] / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

double get_axis_angle(const double *v1, const double *v2) {
    // Without normalising, the dot product is a cosine only for unit vectors, which is what
    // get_long_axis returns.
    return folded_acos(v1[0] * v2[0] + v1[1] * v2[1] + v1[2] * v2[2]);
}

void center_on_selection(atom *atoms, int32_t n, double *centre) {
    get_center_of_geometry_active(atoms, n, centre);
    // Every atom moves, not only the selected ones, so later selections on the same frame use the
    // same shifted positions; the next load_x brings back the stored ones.
    for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            atoms[i].x[k] -= centre[k];
}

int calc_z_tilt_graph(state *s, const char *trajectory, const char *table, const char *selection,
                      int32_t stride, residue_range range, int32_t has_chain, char chain) {
    const char *cmd = "z_tilt";
    const char *av_name = "z_tilt_av10.dat";
    check_frame_stride(stride, cmd);
    const int32_t backbone = is_backbone_word(selection);
    const char ch = has_chain ? chain : ' ';
    const int32_t lo = range.given ? range.first : s->res[0].number;
    const int32_t hi = range.given ? range.last : s->res[s->nres - 1].number;
    // Integer division: residues 1 to 20 give mid 10 and halves 1 to 9 and 10 to 20; residues 1 to
    // 2 give mid 1 and an empty first half, 1 to 0, which the check below refuses.
    const int32_t mid = (lo + hi) / 2;
    // Both lambdas start from select_all, so an earlier selection never narrows the next one.
    auto select_whole = [&] {
        select_all(s->atoms, s->natoms);
        if (backbone) select_backbone(s->atoms, s->natoms);
        if (range.given) select_res_segment2(s->atoms, s->natoms, range.first, range.last, ch);
    };
    auto select_half = [&](int32_t first, int32_t last) {
        select_all(s->atoms, s->natoms);
        if (backbone) select_backbone(s->atoms, s->natoms);
        // Unlike select_whole, the halves always restrict to a residue segment of chain ch, even
        // when no range was given.
        select_res_segment2(s->atoms, s->natoms, first, last, ch);
    };
    // The selections do not change from frame to frame: an empty one (whose centre and axis
    // would be 0/0) is refused before anything is read.
    const char *what = backbone ? "atoms named CA" : "all atoms";
    select_whole();
    if (count_selected(s) == 0) {
        if (range.given)
            refuse_argument(cmd,
                            "the selection (%s, residues %d to %d of chain '%c') holds no atom",
                            what, range.first, range.last, ch);
        refuse_argument(cmd, "the selection (%s) holds no atom", what);
    }
    const int32_t half[2][2] = {{lo, mid - 1}, {mid, hi}};
    for (int h = 0; h < 2; h++) {
        select_half(half[h][0], half[h][1]);
        if (count_selected(s) == 0)
            refuse_argument(cmd,
                            "the %s half of the selection (%s, residues %d to %d of chain "
                            "'%c') holds no atom, so its axis and the kink are not defined%s",
                            h == 0 ? "first" : "second", what, half[h][0], half[h][1], ch,
                            has_chain ? "" : "; give the residue range and the chain");
    }

    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(trajectory, av_name, cmd);
    FILE *out = create_table(table, "w", t, cmd);
    FILE *av = create_table(av_name, "w", t, cmd);
    const char *title = "   MCstep           z              tilt            kink\n";
    fputs(title, out);
    fputs(title, av);
    block b;
    for (int64_t f = 0; f < t->nframes; f += stride) {
        load_x(s, t, f);
        double centre[3], v[3], v1[3], v2[3];
        select_whole();
        center_on_selection(s->atoms, s->natoms, centre);
        get_long_axis(s->atoms, s->natoms, v);
        // z is read here, before the half loop overwrites centre.
        const double z = centre[2], tilt = get_axis_tilt(v);
        double *halves[2] = {v1, v2};
        for (int h = 0; h < 2; h++) {
            select_half(half[h][0], half[h][1]);
            // Each half is centred on itself so that its axis is taken about its own centre.
            center_on_selection(s->atoms, s->natoms, centre);
            get_long_axis(s->atoms, s->natoms, halves[h]);
        }
        const double kink = get_axis_angle(v1, v2);
        // The check runs before writing, so neither table gets a line with a value that is not a
        // number.
        if (!std::isfinite(z) || !std::isfinite(tilt) || !std::isfinite(kink))
            fatal_stdout("%s: frame %lld of %s holds positions that are not numbers\n", cmd,
                         static_cast<long long>(f), trajectory);
        const double step = static_cast<double>(s->step);
        fprintf(out, "%11.0f% 15.4f% 15.4f% 15.4f\n", step, z, tilt * DEG, kink * DEG);
        b.sum[0] += z;
        b.sum[1] += tilt;
        b.sum[2] += kink;
        b.n += 1;
        // Only sampled frames that are multiples of 10 write a mean: with stride 3 that is frames
        // 0, 30, 60 ..., and the first line is frame 0 alone. Frames after the last such frame
        // never reach the means table.
        if (f % 10 == 0) {
            fprintf(av, "%11.0f% 15.4f% 15.4f% 15.4f\n", step, b.sum[0] / b.n, b.sum[1] / b.n * DEG,
                    b.sum[2] / b.n * DEG);
            b = block{};
        }
    }
    close_table(out, table, cmd);
    close_table(av, av_name, cmd);
    return 0;
}
