// Systems for the force and neighbour-list tests, built on the hand-made molecules of the
// energy tests: a four-residue chain with a five-atom template molecule (open boundaries), and
// a periodic box of TIP3P waters on a jittered lattice, optionally with the chain lying across
// a box face so that its pairs need image shifts.
#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "../energy/tiny_system.h"
#include "control/log.h"
#include "energy/enblist.h"
#include "energy/energy.h"
#include "forces/e_f_sse_twinrange.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "forces/nblist_blocks.h"

namespace forcetest {

struct system : tiny::system {
    grid g{};
};

// Every atom numbered in array order, as on the double-precision path.
inline void number_atoms(state &s) {
    for (int i = 0; i < s.natoms; i++)
        s.atoms[i].force_index = i;
    s.nforce_atoms = s.natoms;
}

inline void place_peptide(system &y, std::mt19937 &rng, double x0, double y0, double z0) {
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    mol &C = y.mols[0];
    for (int i = 0; i < C.numatoms; i++) {
        const double p[3] = {x0 + 1.2 * i, y0 + 0.7 * std::sin(1.3 * i) + 0.1 * U(rng),
                             z0 + 0.7 * std::cos(1.1 * i) + 0.1 * U(rng)};
        for (int k = 0; k < 3; k++)
            C.atoms[i].x[k] = C.atoms[i].x_old[k] = p[k];
    }
}

// Chain of four residues and a template molecule 4 A from it; no box, no cut-off.
inline void make_peptide(system &y, std::mt19937 &rng) {
    tiny::build(y, {{PROTEIN, 0, {4, 3, 4, 4}}, {SOLUTE, 0, {5}}}, rng);
    place_peptide(y, rng, -8.0, 0.0, 0.0);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    mol &L = y.mols[1];
    for (int i = 0; i < L.numatoms; i++) {
        const double p[3] = {-6.0 + 1.3 * i, 4.0 + 0.5 * U(rng), 0.5 * U(rng)};
        for (int k = 0; k < 3; k++)
            L.atoms[i].x[k] = L.atoms[i].x_old[k] = p[k];
    }
    number_atoms(y.s);
    tiny::set_cutoff_record(y.s, 1e20, 1.0, 2.0, 1);
    y.s.use_pbc = 0;
    y.s.use_grid = 0;
}

// n^3 waters on a lattice filling a cubic box of half edge h, jittered; with_chain adds the
// four-residue chain lying across the lower x face.
inline void make_water_box(system &y, std::mt19937 &rng, int n, double h, double cut,
                           double feather, double skin, bool with_chain) {
    std::vector<tiny::molecule_layout> layout;
    if (with_chain) layout.push_back({PROTEIN, 0, {4, 3, 4, 4}});
    for (int i = 0; i < n * n * n; i++)
        layout.push_back({TIP3P, 1, {0}});
    tiny::build(y, layout, rng);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    const double a = 2.0 * h / n;
    int w = with_chain ? 1 : 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++) {
                double o[3] = {-h + a * (i + 0.5) + 0.3 * U(rng), -h + a * (j + 0.5) + 0.3 * U(rng),
                               -h + a * (k + 0.5) + 0.3 * U(rng)};
                tiny::place_water(y.mols[w++], o, rng);
            }
    if (with_chain) {
        // from 3 A beyond the lower x face into the box, between lattice rows; bonded terms see
        // unwrapped positions, so the chain is left whole
        place_peptide(y, rng, -h - 3.0, -h + a, -h + a);
    }
    number_atoms(y.s);
    tiny::set_cutoff_record(y.s, cut, feather, skin, 1);
    y.s.use_pbc = 1;
    y.s.use_grid = 1;
    y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = h;
    y.s.V = 8.0 * h * h * h;
}

// Every list entry as (list, owner index, partner index, code): list 0 resnb, 1 resnb_tip3p,
// 2 resnb_tip3p_skin, 3 the long-range pairs of a twin-range build.
using entry = std::tuple<int, int, int, int>;

inline std::multiset<entry> entries_of(const state &s) {
    std::multiset<entry> e;
    for (int i = 0; i < s.nres; i++) {
        const res &r = s.res[i];
        for (int k = 0; k < r.nresnb; k++)
            e.insert({0, r.index, r.resnb[k]->index, r.resnb_drcnb[k]});
        for (int k = 0; k < r.nresnb_tip3p; k++)
            e.insert({1, r.index, r.resnb_tip3p[k]->index, r.resnb_tip3p_drcnb[k]});
        for (int k = 0; k < r.nresnb_tip3p_skin; k++)
            e.insert({2, r.index, r.resnb_tip3p_skin[k]->index, r.resnb_tip3p_skin_drcnb[k]});
    }
    if (s.use_twinrange == 1)
        for (size_t k = 0; k < s.longrange->owner.size(); k++)
            e.insert({3, s.longrange->owner[k]->index, s.longrange->partner[k]->index,
                      s.longrange->code[k]});
    return e;
}

// The squared distance of the reference atoms of a and b after one nearest-image shift per axis
// (with periodic boundaries), worked out from the positions, and the image code of the shift.
inline double nearest_image_r2(const state &s, const res &a, const res &b, int *code) {
    double r2 = 0.0;
    *code = 0;
    for (int k = 0; k < 3; k++) {
        double d = a.ref->x[k] - b.ref->x[k];
        const double L = s.half_box[k];
        if (s.use_pbc && d > L) {
            *code |= 1 << (2 * k);
            d -= 2 * L;
        } else if (s.use_pbc && d < -L) {
            *code |= 2 << (2 * k);
            d += 2 * L;
        }
        r2 += d * d;
    }
    return r2;
}

// The entries that a rule gives the residue pairs, worked out pair by pair from the positions:
// list_of(r2, water pair) is the list of a pair at squared distance r2 after the nearest image
// (-1: not listed); each pair is owned by the earlier residue, with the code of that image, and
// every non-water residue has its self entry in resnb.
template <class F> std::multiset<entry> entries_by_rule(const state &s, F &&list_of) {
    std::multiset<entry> e;
    for (int i = 0; i < s.nres; i++) {
        const res &a = s.res[i];
        if (a.kind != TIP3P) e.insert({0, i, i, 0});
        for (int j = i + 1; j < s.nres; j++) {
            const res &b = s.res[j];
            int code;
            const double r2 = nearest_image_r2(s, a, b, &code);
            const int l = list_of(r2, a.kind == TIP3P && b.kind == TIP3P);
            if (l >= 0) e.insert({l, i, j, code});
        }
    }
    return e;
}

// Two waters on the x axis in a cubic box of edge 30 A, cut-off 10 A, skin 2 A.
inline void two_waters_on_x(forcetest::system &y, double xa, double xb, int use_grid) {
    std::mt19937 rng(1);
    tiny::build(y, {{TIP3P, 1, {0}}, {TIP3P, 1, {0}}}, rng);
    const double oa[3] = {xa, 0.0, 0.0}, ob[3] = {xb, 0.0, 0.0};
    tiny::place_water(y.mols[0], oa, rng);
    tiny::place_water(y.mols[1], ob, rng);
    forcetest::number_atoms(y.s);
    tiny::set_cutoff_record(y.s, 10.0, 1.0, 2.0, 1);
    y.s.use_pbc = 1;
    y.s.use_grid = use_grid;
    y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = 15.0;
}

// Lists, blocks and force arrays for the current numthreads; the Monte Carlo pair list for
// calc_all_energies.
inline void prepare(system &y) {
    y.s.grid = &y.g;
    init_forces(&y.s);
    init_nb_lists(&y.s);
    init_nblist_md(&y.s);
}

} // namespace forcetest
