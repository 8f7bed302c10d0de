#include "analysis/helicity.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/free_energy.h"
#include "analysis/histogram.h"
#include "analysis/xyz_read.h"
#include "energy/energy.h"
#include "model/assembly.h"
#include "model/helix.h"
#include "model/zmatrix.h"

namespace {

constexpr double DEG = pi / 180.0;
constexpr double PHI_STRAND = 4.1887902047863905; // 240 degrees
constexpr double PSI_STRAND = 2.094395102393195;  // 120 degrees

// A stretch of consecutive residue records and the atoms of its backbone angles.
struct stretch {
    int32_t first;            // index of its first residue record
    int32_t nres;             // number of residue records
    res *last_named;          // the residue found with the last number (for the label only)
    std::vector<atom *> C, N; // per residue: its "C" and the next record's "N" (or nullptr)
};

// Finds the stretch from first_res to last_res in the chain and checks that it is one: both
// numbers present in the chain, at least min_res residues, all of them inside the residue array.
stretch find_stretch(state *s, int first_res, int last_res, char chain, int32_t min_res,
                     const char *cmd) {
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < s->nres; i++) {
        if (s->res[i].mol->chain != chain) continue;
        if (s->res[i].number == first_res) first = i;
        if (s->res[i].number == last_res) last = i;
    }
    for (int32_t n : {first_res, last_res})
        if ((n == first_res ? first : last) < 0)
            fatal_stdout("%s: no residue number %d in chain '%c'\n", cmd, n, chain);
    const int64_t nres = static_cast<int64_t>(last_res) - first_res + 1;
    if (nres < min_res)
        fatal_stdout("%s: the stretch from residue %d to %d holds %lld residues; it needs at "
                     "least %d\n",
                     cmd, first_res, last_res, static_cast<long long>(nres < 0 ? 0 : nres),
                     min_res);
    if (first + nres > s->nres)
        fatal_stdout("%s: the stretch of %lld residues from residue %d runs past the last "
                     "residue of the system\n",
                     cmd, static_cast<long long>(nres), first_res);
    stretch st{first, static_cast<int32_t>(nres), &s->res[last], {}, {}};
    for (int32_t i = first; i < first + st.nres; i++) {
        st.C.push_back(get_atom_by_name_from_res(&s->res[i], "C"));
        st.N.push_back(i + 1 < s->nres ? get_atom_by_name_from_res(&s->res[i + 1], "N") : nullptr);
    }
    return st;
}

void print_stretch(const state *s, const stretch &st, char chain, const char *what) {
    char a[64] = "", b[64] = "";
    get_res_string(&s->res[st.first], a);
    get_res_string(st.last_named, b);
    printf("calculating %s of chain = '%c'  residues  %s - %s \n", what, chain, a, b);
}

// The first frame must exist, and at least one block must end in the frames from it on.
void check_blocks(const xyz_traj *t, int first_frame, bool first_may_end, const char *cmd) {
    check_first_frame(first_frame, t, cmd);
    int64_t end = (first_frame / 10) * 10;
    if (end < first_frame || (end == first_frame && !first_may_end)) end += 10;
    if (end >= t->nframes)
        fatal_stdout("%s: no block of frames ends in %s: blocks end at frames that are "
                     "multiples of 10, the first at frame %lld, but the last frame is %lld\n",
                     cmd, t->name, static_cast<long long>(end),
                     static_cast<long long>(t->nframes - 1));
}

// Per residue: the counts of the running block and the block values so far.
struct residue_sums {
    av block;
    av run;
};

FILE *create_res_table(const state *s, const stretch &st, const xyz_traj *t, const char *cmd) {
    const char *name = "helicity_res_vs_MCstep.dat";
    FILE *f = create_table(name, "w", t, cmd, "calc_helicity_graph: ");
    fputs("       MCstep   \"helicity [%]\"  \"sigma [%]\"  ", f);
    for (int32_t i = 0; i < st.nres; i++)
        fprintf(f, "\"%s\"  ", res_string(&s->res[st.first + i]));
    fputs("\n", f);
    return f;
}

// Ends a block: every residue's block value P joins its run, the line of the block goes to the
// table, and the block counts restart. Returns H, 100 times the mean P.
double end_block(const state *s, std::vector<residue_sums> &sums, FILE *f) {
    av over = {};
    std::vector<double> P(sums.size());
    for (size_t i = 0; i < sums.size(); i++) {
        av &b = sums[i].block;
        P[i] = b.n > 0 ? b.sum / b.n : 0.0;
        sums[i].run.n += 1;
        sums[i].run.sum += P[i];
        sums[i].run.sumsq += P[i] * P[i];
        over.n += 1;
        over.sum += P[i];
        over.sumsq += P[i] * P[i];
        b = av{};
    }
    const double H = 100.0 * over.sum / over.n;
    fprintf(f, "%12.0f   %8.1f      %8.1f  ", static_cast<double>(s->step), H,
            100.0 * get_sigma(&over));
    for (double p : P)
        fprintf(f, "%14.1f", 100.0 * p);
    fputs("\n", f);
    return H;
}

void add_class(av *a, double c) {
    a->n += 1;
    a->sum += c;
    a->sumsq += c * c;
}

// "helicity_res.dat": per residue the mean and spread of its block values; fills the means.
void write_res_helicity(const state *s, const stretch &st, const std::vector<residue_sums> &sums,
                        const xyz_traj *t, const char *cmd, av *means) {
    const char *name = "helicity_res.dat";
    FILE *f = create_table(name, "w", t, cmd, "calc_helicity_graph: ");
    fputs("\"Res\"           \"helicity [%]\"  \"sigma [%]\"\n", f);
    for (int32_t i = 0; i < st.nres; i++) {
        const av &r = sums[i].run;
        const double M = r.sum / r.n;
        fprintf(f, "\"%s\"   %8.1f       %8.1f\n", res_string(&s->res[st.first + i]), 100.0 * M,
                100.0 * get_sigma(&r));
        add_class(means, M);
    }
    close_table(f, name, cmd);
}

// Mean z of the atoms flagged as selected; of the stretch's atoms when no atom is flagged.
double mean_z(const state *s, const stretch &st) {
    double sum = 0.0;
    int64_t n = 0;
    for (int32_t i = 0; i < s->natoms; i++)
        if (s->atoms[i].selected == 1) {
            sum += s->atoms[i].x[2];
            n++;
        }
    if (n > 0) return sum / n;
    for (int32_t r = st.first; r < st.first + st.nres; r++)
        for (int32_t k = 0; k < s->res[r].natoms; k++) {
            sum += s->res[r].atoms[k]->x[2];
            n++;
        }
    return n > 0 ? sum / n : 0.0;
}

// The tables of the helicity classes, "hel_z.dat" and "hel_E.dat": unlike the residue tables
// their failed creation is reported by the command's message alone, without the file's name.
FILE *create_class_table(const char *name, const xyz_traj *t, const char *cmd) {
    check_not_same_file(t->name, name, cmd);
    FILE *f = fopen(name, "w");
    if (!f) fatal_stdout("calc_helicity_graph: Could not create file:  \n");
    return f;
}

// "hel_E.dat": the class means, their differences and spreads; "n/a" where a class is empty.
void write_class_energies(const av cls[4], const xyz_traj *t, const char *cmd) {
    const char *name = "hel_E.dat";
    FILE *f = create_class_table(name, t, cmd);
    auto field = [f](bool ok, double v, const char *after) {
        if (ok)
            fprintf(f, "%14.5f%s", v, after);
        else
            fprintf(f, "%14s%s", "n/a", after);
    };
    double m[4];
    for (int k = 0; k < 4; k++) {
        m[k] = cls[k].n > 0 ? cls[k].sum / cls[k].n : 0.0;
        field(cls[k].n > 0, m[k], k == 3 ? "  " : " ");
    }
    const int pairs[6][2] = {{1, 0}, {2, 0}, {3, 0}, {2, 1}, {3, 1}, {3, 2}};
    for (const auto &p : pairs)
        field(cls[p[0]].n > 0 && cls[p[1]].n > 0, m[p[0]] - m[p[1]], " ");
    for (int k = 0; k < 4; k++)
        field(cls[k].n > 0, cls[k].n > 0 ? get_sigma(&cls[k]) : 0.0, k == 3 ? "\n" : " ");
    close_table(f, name, cmd);
}

} // namespace

int calc_helicity_graph(state *s, const char *trajectory, int first_frame, double tolerance,
                        int first_res, int last_res, char chain) {
    const char *cmd = "helicity";
    const double tol = tolerance * DEG;
    const stretch st = find_stretch(s, first_res, last_res, chain, 2, cmd);
    print_stretch(s, st, chain, "helicity");
    xyz_traj *t = load_xyz(trajectory, s);
    check_blocks(t, first_frame, false, cmd);
    printf("here  \n");
    FILE *res_table = create_res_table(s, st, t, cmd);
    printf("here2  \n");
    FILE *z_table = create_class_table("hel_z.dat", t, cmd);
    fputs("       MCstep   \"helicity [%]\"  \"z\"          p1    p2    p3    p4\n", z_table);
    printf("here3  \n");
    std::vector<residue_sums> sums(static_cast<size_t>(st.nres));
    std::vector<int> h(static_cast<size_t>(st.nres));
    av classes[4] = {};
    printf("here4  \n");
    dg_series series = {};
    series.samples = static_cast<dg_sample *>(calloc(t->nframes / 10 + 1, sizeof(dg_sample)));
    if (!series.samples) fatal_stdout("out of mem\n");
    printf("here5  \n");

    const int32_t L = st.nres - 1;
    for (int64_t f = first_frame; f < t->nframes; f++) {
        load_x(s, t, f);
        get_internals_from_cartesians_state(s);
        for (int32_t i = 0; i < st.nres; i++)
            h[i] = st.C[i] && st.N[i] && get_dphi(*st.C[i]->theta, phi_helix) < tol &&
                   get_dphi(*st.N[i]->theta, psi_helix) < tol;
        for (int32_t i = 0; i < st.nres; i++) {
            bool helical;
            if (i == 0)
                helical = h[0] && h[1];
            else if (i == L)
                helical = h[L - 1] && h[L];
            else
                helical = h[i] && (h[i - 1] || h[i + 1]);
            add_class(&sums[i].block, helical ? 1.0 : 0.0);
        }
        if (f % 10 != 0 || f == first_frame) continue;
        const double H = end_block(s, sums, res_table);
        series.samples[series.n++] = dg_sample{H, 0.0, s->step};
        const double z = mean_z(s, st);
        const int cls = (std::fabs(z) > 8.0 ? 0 : 2) + (H < 60.0 ? 0 : 1);
        add_class(&classes[cls], s->Etotal);
        fprintf(z_table, "%12.0f   %8.1f   %13.4f  %5d %5d %5d %5d  %13.4f\n",
                static_cast<double>(s->step), H, z, cls == 0, cls == 1, cls == 2, cls == 3,
                s->Etotal);
    }
    close_table(res_table, "helicity_res_vs_MCstep.dat", cmd);
    close_table(z_table, "hel_z.dat", cmd);
    write_class_energies(classes, t, cmd);
    calc_spread_hist_and_DG(&series, 1, 0.0, 100.0, 5.0, "helhist_sigma.dat", "helhistDG.dat",
                            s->T);
    av means = {};
    write_res_helicity(s, st, sums, t, cmd, &means);
    FILE *seg = create_table("helicity_seg.dat", "w", t, cmd, "calc_helicity_graph: ");
    fputs("\"helicity [%]\"  \"sigma [%]\"\n", seg);
    fprintf(seg, "%8.1f       %8.1f\n", 100.0 * means.sum / means.n, 100.0 * get_sigma(&means));
    close_table(seg, "helicity_seg.dat", cmd);
    free(series.samples);
    return 0;
}

int calc_beta_graph(state *s, const char *trajectory, int first_frame, double tolerance,
                    int first_res, int last_res, char chain) {
    const char *cmd = "beta";
    const double tol = tolerance * DEG;
    const stretch st = find_stretch(s, first_res, last_res, chain, 1, cmd);
    print_stretch(s, st, chain, "beta content");
    xyz_traj *t = load_xyz(trajectory, s);
    check_blocks(t, first_frame, true, cmd);
    FILE *res_table = create_res_table(s, st, t, cmd);
    std::vector<residue_sums> sums(static_cast<size_t>(st.nres));
    for (int64_t f = first_frame; f < t->nframes; f++) {
        load_x(s, t, f);
        get_internals_from_cartesians_state(s);
        for (int32_t i = 0; i < st.nres; i++) {
            if (!st.C[i] || !st.N[i]) continue;
            const bool strand = get_dphi(*st.C[i]->theta, PHI_STRAND) < tol &&
                                get_dphi(*st.N[i]->theta, PSI_STRAND) < tol;
            add_class(&sums[i].block, strand ? 1.0 : 0.0);
        }
        if (f % 10 == 0) end_block(s, sums, res_table);
    }
    close_table(res_table, "helicity_res_vs_MCstep.dat", cmd);
    av means = {};
    write_res_helicity(s, st, sums, t, cmd, &means);
    return 0;
}
