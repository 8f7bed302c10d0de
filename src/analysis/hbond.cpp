/*
 * Tests backbone hydrogen bonds between the carbonyl of residue k and the amide hydrogen of
 * residue k + offset along an xyz trajectory. backbone_pairs gathers the C, O and hydrogen atoms
 * of each pair once, before any frame is read. Each frame loop then calls load_x and evaluates the
 * pairs with hbonded, so the same atom pointers give new positions in every frame.
 * calc_helix_hbond_graph and calc_hbond_traj keep a 0/1 series per triple next to the visited
 * steps for write_hbond_series. calc_helix_hbond_per_mol_graph keeps running counts per molecule
 * and writes one file per molecule after the loop.
 */
#include "analysis/hbond.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "control/vecmath.h"
#include "model/assembly.h"

namespace {

// Message prefix handed to create_table by the hbond_helix tables.
const char *PREFIX = "calc_hbond_graph: ";

// The three atoms of the pair (k, k + offset) of a molecule, any of them nullptr when missing.
struct hbond_pair {
    // rk and rn are always set; C and O are looked up in rk, H in rn.
    res *rk, *rn;
    const atom *C, *O, *H;
};

std::vector<hbond_pair> backbone_pairs(mol *m, int offset) {
    std::vector<hbond_pair> out;
    // The loop stops at numres - offset: 10 residues with offset 4 give pairs k = 0 to 5; offset 0
    // pairs each residue with itself, and an offset of numres or more gives none.
    for (int32_t k = 0; k + offset < m->numres; k++) {
        res *rk = &m->res[k], *rn = &m->res[k + offset];
        out.push_back({rk, rn, get_atom_by_name_from_res(rk, "C"),
                       get_atom_by_name_from_res(rk, "O"), get_amide_hydrogen(rn)});
    }
    return out;
}

} // namespace

int hbonded(const atom *A, const atom *B, const atom *C) {
    double ba[3], bc[3];
    sub_vector(A->x, B->x, ba);
    sub_vector(C->x, B->x, bc);
    // 20.25 is 4.5 squared, so the distance is compared without a square root; the negated
    // comparison also rejects a NaN distance.
    if (!(square(bc) < 20.25)) return 0;
    double c = dotprod(ba, bc) / std::sqrt(square(ba) * square(bc));
    // Rounding can push the cosine just outside [-1, 1], where acos would return NaN.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    // A zero-length arm leaves the cosine undefined (NaN), and the comparison fails.
    return std::acos(c) > 0.0 ? 1 : 0;
}

atom *get_amide_hydrogen(res *r) {
    // HN is taken when both names exist.
    if (atom *h = get_atom_by_name_from_res(r, "HN")) return h;
    return get_atom_by_name_from_res(r, "H");
}

void write_hbond_series(const xyz_traj *t, const atom *B, const char *label_B, const atom *C,
                        const char *label_C, const std::vector<double> &steps,
                        const std::vector<uint8_t> &bonded) {
    const res *rb = B->res, *rc = C->res;
    char name[256];
    // snprintf cuts a name longer than the 256-byte buffer; %03d pads residue numbers, e.g. 7
    // becomes 007.
    snprintf(name, sizeof name, "hbond_%s_(%-4s_%c_%03d)__%s_(%-4s_%c_%03d).dat", label_B, rb->name,
             rb->mol->chain, rb->number, label_C, rc->name, rc->mol->chain, rc->number);
    FILE *f = create_table(name, "w", t, "hbond_helix", PREFIX);
    fputs("   MCstep          hbond\n", f);
    for (size_t k = 0; k < steps.size(); k++)
        fprintf(f, "%11.0f    %8d\n", steps[k], bonded[k]);
    close_table(f, name, "hbond_helix");
}

int calc_helix_hbond_graph(state *s, const char *trajectory, const char *table, int stride,
                           int offset, int series_switch) {
    const char *cmd = "hbond_helix";
    check_frame_stride(stride, cmd);
    if (offset < 0) fatal_stdout("%s: the residue offset must be 0 or more, not %d\n", cmd, offset);
    xyz_traj *t = load_xyz(trajectory, s);
    FILE *out = create_table(table, "w", t, cmd, PREFIX);
    fputs("       hydrogen bond                population [%]\n", out);
    std::vector<hbond_pair> pairs;
    // Pairs of all molecules go into one list, so index j names the same pair in pairs and in
    // bonded.
    for (int32_t m = 0; m < s->nmol; m++)
        for (const hbond_pair &p : backbone_pairs(&s->mol[m], offset))
            pairs.push_back(p);
    // One pass over the frames for all pairs: the bond of pair j in visited frame k is
    // bonded[j][k].
    std::vector<std::vector<uint8_t>> bonded(pairs.size());
    std::vector<double> steps;
    for (int64_t fr = 0; fr < t->nframes; fr += stride) {
        load_x(s, t, fr);
        steps.push_back(static_cast<double>(s->step));
        for (size_t j = 0; j < pairs.size(); j++) {
            const hbond_pair &p = pairs[j];
            // Incomplete pairs get no entries, so their bonded vector stays empty and is never
            // written.
            if (p.C && p.O && p.H)
                bonded[j].push_back(static_cast<uint8_t>(hbonded(p.C, p.O, p.H)));
        }
    }
    for (size_t j = 0; j < pairs.size(); j++) {
        const hbond_pair &p = pairs[j];
        const bool whole = p.C && p.O && p.H;
        // Only whole pairs get a series file, while the summary line is written for every pair.
        if (whole && series_switch == 1)
            write_hbond_series(t, p.O, "O", p.H, "HN", steps, bonded[j]);
        fprintf(out, "%s (%-4s %c %3d) - %s (%-4s %c %3d)   ", "O", p.rk->name, p.rk->mol->chain,
                p.rk->number, "HN", p.rn->name, p.rn->mol->chain, p.rn->number);
        if (whole && !steps.empty()) {
            int64_t n = 0;
            for (uint8_t b : bonded[j])
                n += b;
            // Bonds are divided by visited frames: stride 10 over 95 frames visits 10 frames, and
            // 7 bonded ones give 70.0.
            fprintf(out, "%8.1f\n", 100.0 * static_cast<double>(n) / steps.size());
        } else {
            fprintf(out, "%8s\n", "n/a");
        }
    }
    close_table(out, table, cmd);
    return 0;
}

void calc_hbond_traj(state *s, int series_switch, int stride, const char *nameA, res *resA,
                     const char *nameB, res *resB, const char *nameC, res *resC,
                     double *population) {
    const atom *A = get_atom_by_name_from_res(resA, nameA);
    const atom *B = get_atom_by_name_from_res(resB, nameB);
    const atom *C = get_atom_by_name_from_res(resC, nameC);
    // Returns before s->traj is read, leaving *population untouched.
    if (!A || !B || !C) return;
    xyz_traj *t = static_cast<xyz_traj *>(s->traj);
    if (!t) fatal_stdout("calc_hbond_traj: no trajectory is loaded\n");
    check_frame_stride(stride, "calc_hbond_traj");
    std::vector<double> steps;
    std::vector<uint8_t> bonded;
    int64_t n = 0;
    for (int64_t fr = 0; fr < t->nframes; fr += stride) {
        load_x(s, t, fr);
        steps.push_back(static_cast<double>(s->step));
        bonded.push_back(static_cast<uint8_t>(hbonded(A, B, C)));
        n += bonded.back();
    }
    if (series_switch == 1) write_hbond_series(t, B, nameB, C, nameC, steps, bonded);
    *population = static_cast<double>(n) / static_cast<double>(steps.size());
}

int calc_helix_hbond_per_mol_graph(state *s, const char *trajectory, int block, int offset) {
    const char *cmd = "calc_helix_hbond_per_mol_graph";
    if (block < 1) fatal_stdout("%s: the block length must be 1 or more, not %d\n", cmd, block);
    if (offset < 0) fatal_stdout("%s: the residue offset must be 0 or more, not %d\n", cmd, offset);
    xyz_traj *t = load_xyz(trajectory, s);
    // The whole pairs of every molecule; a pair with a missing atom is never counted.
    std::vector<std::vector<hbond_pair>> pairs(static_cast<size_t>(s->nmol));
    for (int32_t m = 0; m < s->nmol; m++)
        for (const hbond_pair &p : backbone_pairs(&s->mol[m], offset))
            if (p.C && p.O && p.H) pairs[m].push_back(p);
    // One row per molecule at every frame that is a multiple of the block length, from the
    // counts since the row before.
    struct row {
        double step, percent;
    };
    std::vector<std::vector<row>> rows(static_cast<size_t>(s->nmol));
    std::vector<int64_t> bonds(static_cast<size_t>(s->nmol), 0);
    for (int64_t fr = 0; fr < t->nframes; fr++) {
        load_x(s, t, fr);
        for (int32_t m = 0; m < s->nmol; m++)
            for (const hbond_pair &p : pairs[m])
                bonds[m] += hbonded(p.C, p.O, p.H);
        if (fr % block != 0) continue;
        // The pairs counted since the last row: the block's frames times the molecule's pairs.
        const int64_t frames = fr == 0 ? 1 : block;
        for (int32_t m = 0; m < s->nmol; m++) {
            // A molecule without a whole pair (a water, a residue without backbone) has no
            // percentage: its file gets no rows rather than 0/0.
            if (!pairs[m].empty())
                rows[m].push_back({static_cast<double>(s->step),
                                   100.0 * static_cast<double>(bonds[m]) /
                                       static_cast<double>(frames * pairs[m].size())});
            // Reset for every molecule, so each row holds only its own block.
            bonds[m] = 0;
        }
    }
    for (int32_t m = 0; m < s->nmol; m++) {
        char name[64];
        // The file name is built from the molecule's number and chain, and the 64-byte buffer cuts
        // anything longer.
        snprintf(name, sizeof name, "helicity_mol_%d_%c.dat", s->mol[m].number, s->mol[m].chain);
        FILE *f = create_table(name, "w", t, cmd, "calc_helicity_graph: ");
        fputs("       MCstep                helicity [%]\n", f);
        for (const row &r : rows[m])
            fprintf(f, "%12.0f   %8.1f\n", r.step, r.percent);
        close_table(f, name, cmd);
    }
    return 0;
}
