// Lane kernels (dbl_lanes.h) of the double-precision Monte Carlo pair energies, compiled in
// nonbonded_dbl.cpp for the baseline and in kernels_avx2.cpp for AVX2. Each lane performs exactly
// the operations of the scalar formulas (e_nb_, tip3p_coul, tip3p_OO, e_dbl_nb_coulombonly; square
// roots and divisions are correctly rounded in every form), and the pair energies are added one
// at a time in the order of the atom-pair loops, so both compilations give every sum the scalar
// loops give, to the last bit. The lanes only share out the square roots and divisions, which
// bound the cost of a pair.
//
// Everything here has internal linkage (see dbl_lanes.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "constants.h"
#include "energy/dbl_lanes.h"
#include "energy/enblist.h"
#include "energy/nonbonded_dbl.h"
#include "energy/kernels_avx2.h"
#include "state.h"

namespace {

// Residues with more atoms than this take the scalar loops.
constexpr int32_t GATHER_MAX = 64;

// The values of one residue's atoms, one array per value, with LANES - 1 more slots than atoms
// holding copies of the last atom, so that lanes starting at any atom read no garbage (lanes
// past the last atom are computed and dropped).
struct atom_values {
    alignas(32) double x[GATHER_MAX + LANES - 1], y[GATHER_MAX + LANES - 1],
        z[GATHER_MAX + LANES - 1];
    alignas(32) double q[GATHER_MAX + LANES - 1], A[GATHER_MAX + LANES - 1],
        B[GATHER_MAX + LANES - 1];
};

ZELKO_LANES_INLINE void put_atom(atom_values &v, int32_t j, const atom *a) {
    v.x[j] = a->x[0];
    v.y[j] = a->x[1];
    v.z[j] = a->x[2];
    v.q[j] = a->q;
    v.A[j] = a->sqrtA;
    v.B[j] = a->sqrtB;
}

// False when the residue is too large for the arrays.
ZELKO_LANES_INLINE bool gather_atoms(const res *r, atom_values &v) {
    const int32_t n = r->numatoms;
    if (n <= 0 || n > GATHER_MAX) return false;
    for (int32_t j = 0; j < n; j++)
        put_atom(v, j, r->atoms[j]);
    for (int32_t j = n; j < n + LANES - 1; j++)
        put_atom(v, j, r->atoms[n - 1]);
    return true;
}

// One atom (the first of each pair) in every lane.
struct row_atom {
    vec x, y, z, q, A, B;
};

ZELKO_LANES_INLINE row_atom broadcast(const atom *a) {
    return {splat(a->x[0]), splat(a->x[1]),  splat(a->x[2]),
            splat(a->q),    splat(a->sqrtA), splat(a->sqrtB)};
}

// Squared distances |x(a) - x(j) (+ shift)|^2 of the row atom to the LANES atoms from j, as
// square() sums them: (dx^2 + dy^2) + dz^2.
template <bool SHIFT>
ZELKO_LANES_INLINE vec row_r2(const row_atom &a, const atom_values &v, int32_t j, const vec *s) {
    vec dx = a.x - load(v.x + j);
    vec dy = a.y - load(v.y + j);
    vec dz = a.z - load(v.z + j);
    if constexpr (SHIFT) {
        dx = dx + s[0];
        dy = dy + s[1];
        dz = dz + s[2];
    }
    return (dx * dx + dy * dy) + dz * dz;
}

// Coulomb (q_a q_j) u and Lennard-Jones (A_a A_j u^6 - B_a B_j) u^6 of the row atom with the
// LANES atoms from j, u = 1 / sqrt(r2), as e_nb_ forms them.
template <bool SHIFT>
ZELKO_LANES_INLINE void row_pairs(const row_atom &a, const atom_values &v, int32_t j, const vec *s,
                                  vec &ec, vec &ev) {
    const vec u = splat(1.0) / vsqrt(row_r2<SHIFT>(a, v, j, s));
    const vec u3 = (u * u) * u;
    const vec u6 = u3 * u3;
    ec = (a.q * load(v.q + j)) * u;
    ev = ((a.A * load(v.A + j)) * u6 - a.B * load(v.B + j)) * u6;
}

// Adds one pair's energies by its exclusion code: 1-2 and 1-3 pairs are left out, 1-4 pairs
// scaled.
ZELKO_LANES_INLINE void add_coded(uint8_t code, double ec, double ev, double &Ec, double &Ev) {
    if (code < 4) return;
    if (code == 4) {
        ec *= SCL_14_COULOMB;
        ev *= SCL_14_LJ;
    }
    Ec += ec;
    Ev += ev;
}

// The pair energies of one row atom with its partners, in partner order (the lanes of the last
// group beyond the row are stored and not read), and the exclusion codes of the pairs, if any.
struct row_buffer {
    alignas(32) double c[GATHER_MAX + LANES], v[GATHER_MAX + LANES];
    const uint8_t *codes;
    int32_t n;
};

// The energies of atom ai with atoms j0 .. n - 1 of v into r (slot k for atom j0 + k).
template <bool SHIFT>
ZELKO_LANES_INLINE void row_energies(const atom *ai, const atom_values &v, int32_t j0, int32_t n,
                                     const vec *s, const uint8_t *codes, row_buffer &r) {
    const row_atom a = broadcast(ai);
    r.n = n - j0;
    r.codes = codes;
    for (int32_t j = j0, k = 0; j < n; j += LANES, k += LANES) {
        vec ec, ev;
        row_pairs<SHIFT>(a, v, j, s, ec, ev);
        store(r.c + k, ec);
        store(r.v + k, ev);
    }
}

// Adds the row pair by pair, by the codes when it has them.
ZELKO_LANES_INLINE void add_row_sums(const row_buffer &r, double &Ec, double &Ev) {
    if (r.codes) {
        for (int32_t k = 0; k < r.n; k++)
            add_coded(r.codes[k], r.c[k], r.v[k], Ec, Ev);
    } else {
        for (int32_t k = 0; k < r.n; k++) {
            Ec += r.c[k];
            Ev += r.v[k];
        }
    }
}

// Rows 0 .. nrows - 1, row(i, buffer) storing the energies of row i, added pair by pair in row
// order. A row is added while the next one is computed: the additions, one after the other, do
// not hold up the square roots and divisions of the next row.
template <class Row>
ZELKO_LANES_INLINE void sum_rows(int32_t nrows, Row &&row, double &Ec, double &Ev) {
    row_buffer buf[2];
    for (int32_t i = 0; i < nrows; i++) {
        row(i, buf[i & 1]);
        if (i > 0) add_row_sums(buf[(i - 1) & 1], Ec, Ev);
    }
    if (nrows > 0) add_row_sums(buf[(nrows - 1) & 1], Ec, Ev);
}

// One atom pair by its code, for residues beyond the arrays.
inline void add_by_code(const atom *a, const atom *b, uint8_t code, double *Ec, double *Ev) {
    if (code < 4) return;
    double ec, ev;
    e_nb_(a, b, get_r2(a, b), &ec, &ev);
    add_coded(code, ec, ev, *Ec, *Ev);
}

ZELKO_LANES_INLINE bool is_zero(const double *shift) {
    return shift[0] == 0.0 && shift[1] == 0.0 && shift[2] == 0.0;
}

// ---- residue pairs ------------------------------------------------------------------------

void res_res_self(const res *r, double *Ec, double *Ev) {
    *Ec = *Ev = 0.0;
    const int32_t n = r->numatoms;
    const uint8_t *code = r->nb123;
    if (!code) return;
    atom_values v;
    if (!gather_atoms(r, v)) {
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = i + 1; j < n; j++)
                add_by_code(r->atoms[i], r->atoms[j], *code++, Ec, Ev);
        return;
    }
    double ec = 0.0, ev = 0.0;
    sum_rows(
        n,
        [&](int32_t i, row_buffer &b) {
            // the codes of row i start at j = i + 1
            row_energies<false>(r->atoms[i], v, i + 1, n, nullptr, code, b);
            code += n - i - 1;
        },
        ec, ev);
    *Ec = ec;
    *Ev = ev;
}

void res_res_nb123(const res *a, const res *b, const uint8_t *nb123, double *Ec, double *Ev) {
    *Ec = *Ev = 0.0;
    const int32_t nb = b->numatoms;
    atom_values v;
    if (!gather_atoms(b, v)) {
        for (int32_t i = 0; i < a->numatoms; i++)
            for (int32_t j = 0; j < nb; j++)
                add_by_code(a->atoms[i], b->atoms[j], nb123[i * nb + j], Ec, Ev);
        return;
    }
    double ec = 0.0, ev = 0.0;
    sum_rows(
        a->numatoms,
        [&](int32_t i, row_buffer &r) {
            row_energies<false>(a->atoms[i], v, 0, nb, nullptr, nb123 + i * nb, r);
        },
        ec, ev);
    *Ec = ec;
    *Ev = ev;
}

void res_res_nb(const res *a, const res *b, const double *shift, double *Ec, double *Ev) {
    *Ec = *Ev = 0.0;
    atom_values v;
    if (!gather_atoms(b, v)) {
        for (int32_t i = 0; i < a->numatoms; i++) {
            const atom *ai = a->atoms[i];
            for (int32_t j = 0; j < b->numatoms; j++) {
                double ec, ev;
                e_dbl_nb(ai, b->atoms[j], shift, &ec, &ev);
                *Ec += ec;
                *Ev += ev;
            }
        }
        return;
    }
    const int32_t nb = b->numatoms;
    double ec = 0.0, ev = 0.0;
    // A zero shift changes no displacement (only the sign of an exact zero, which squaring
    // removes), so it is left out.
    if (is_zero(shift)) {
        sum_rows(
            a->numatoms,
            [&](int32_t i, row_buffer &r) {
                row_energies<false>(a->atoms[i], v, 0, nb, nullptr, nullptr, r);
            },
            ec, ev);
    } else {
        const vec s[3] = {splat(shift[0]), splat(shift[1]), splat(shift[2])};
        sum_rows(
            a->numatoms,
            [&](int32_t i, row_buffer &r) {
                row_energies<true>(a->atoms[i], v, 0, nb, s, nullptr, r);
            },
            ec, ev);
    }
    *Ec = ec;
    *Ev = ev;
}

// The sums of a water (oxygen O, hydrogens O + 1, O + 2) with the atoms of residue r, the shift
// added to every site-atom displacement: per atom of r, in its order, the oxygen's Coulomb and
// Lennard-Jones terms (e_dbl_nb) and the hydrogens' Coulomb terms as e_dbl_nb_coulombonly forms
// them, q q / sqrt(r2).
void water_res_sums(const atom *O, const res *r, const double *shift, double *Ec, double *Ev) {
    const atom *H1 = O + 1, *H2 = O + 2;
    double ec = 0.0, ev = 0.0;
    atom_values v;
    if (gather_atoms(r, v)) {
        const vec s[3] = {splat(shift[0]), splat(shift[1]), splat(shift[2])};
        const row_atom o = broadcast(O), h1 = broadcast(H1), h2 = broadcast(H2);
        const int32_t n = r->numatoms;
        for (int32_t j = 0; j < n; j += LANES) {
            vec eco, evo;
            row_pairs<true>(o, v, j, s, eco, evo);
            const vec qj = load(v.q + j);
            const vec c1 = (h1.q * qj) / vsqrt(row_r2<true>(h1, v, j, s));
            const vec c2 = (h2.q * qj) / vsqrt(row_r2<true>(h2, v, j, s));
            const int32_t m = n - j < LANES ? n - j : LANES;
            for (int l = 0; l < m; l++) {
                ec += eco[l] + c1[l] + c2[l];
                ev += evo[l];
            }
        }
    } else {
        for (int32_t j = 0; j < r->numatoms; j++) {
            const atom *aj = r->atoms[j];
            double eco, evo;
            e_dbl_nb(O, aj, shift, &eco, &evo);
            ec += eco + e_dbl_nb_coulombonly(H1, aj, shift) + e_dbl_nb_coulombonly(H2, aj, shift);
            ev += evo;
        }
    }
    *Ec = ec;
    *Ev = ev;
}

// ---- water pairs --------------------------------------------------------------------------

// 1 / |P_i - Q_j + S| of the sites i and j of the water pairs of the lanes, as tip3p_coul forms it.
ZELKO_LANES_INLINE vec site_u(const vec (*P)[3], const vec (*Q)[3], const vec *S, int i, int j) {
    const vec dx = (P[i][0] - Q[j][0]) + S[0];
    const vec dy = (P[i][1] - Q[j][1]) + S[1];
    const vec dz = (P[i][2] - Q[j][2]) + S[2];
    return splat(1.0) / vsqrt((dx * dx + dy * dy) + dz * dz);
}

// The energies of LANES water pairs, one per lane, each with the operations of the single-pair
// sum water_water of nonbonded_dbl.cpp in the same order (tip3p_OO, then tip3p_coul of the
// eight charge pairs O-H1', O-H2', H1-O', H1-H1', H1-H2', H2-O', H2-H1', H2-H2', then the
// quintic switch), so that each lane holds that pair's sum to the last bit.
ZELKO_LANES_INLINE vec water_water_lanes(const water_pair *p, const cutoff *c) {
    vec P[3][3], Q[3][3], S[3];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            P[i][k] = lanes_of([&](int l) { return p[l].w1[i].x[k]; });
            Q[i][k] = lanes_of([&](int l) { return p[l].w2[i].x[k]; });
        }
    for (int k = 0; k < 3; k++)
        S[k] = lanes_of([&](int l) { return p[l].shift[k]; });
    const vec u0 = site_u(P, Q, S, 0, 0);
    const vec uu3 = (u0 * u0) * u0;
    const vec u6 = uu3 * uu3;
    vec E = ((splat(tip3p_AOO) * u6) * u6 - splat(tip3p_COO) * u6) + splat(tip3p_qqOO) * u0;
    E = E + splat(tip3p_qqOH) * site_u(P, Q, S, 0, 1);
    E = E + splat(tip3p_qqOH) * site_u(P, Q, S, 0, 2);
    E = E + splat(tip3p_qqOH) * site_u(P, Q, S, 1, 0);
    E = E + splat(tip3p_qqHH) * site_u(P, Q, S, 1, 1);
    E = E + splat(tip3p_qqHH) * site_u(P, Q, S, 1, 2);
    E = E + splat(tip3p_qqOH) * site_u(P, Q, S, 2, 0);
    E = E + splat(tip3p_qqHH) * site_u(P, Q, S, 2, 1);
    E = E + splat(tip3p_qqHH) * site_u(P, Q, S, 2, 2);
    if (c->use_feather) {
        // feather_quintic in every lane; a lane inside the inner radius is multiplied by 1
        const vec d2 = lanes_of([&](int l) { return p[l].d2; });
        const vec x = (vsqrt(d2) - splat(c->r_inner)) * splat(c->inv_feather);
        const vec x3 = (x * x) * x;
        const vec sw = ((splat(1.0) - splat(10.0) * x3) + (splat(15.0) * x3) * x) -
                       ((splat(6.0) * x3) * x) * x;
        const vmask beyond = d2 > splat(c->r2_inner);
        E = E * (beyond ? sw : splat(1.0));
    }
    return E;
}

// Stores the energy of every pair of the batch in its entry's Ecoul: LANES pairs at a time, the
// last group filled up with copies of its last pair.
void water_batch(const water_pair *batch, int32_t n, const cutoff *c) {
    for (int32_t i = 0; i < n; i += LANES) {
        const int32_t m = n - i < LANES ? n - i : LANES;
        water_pair p[LANES];
        for (int l = 0; l < LANES; l++)
            p[l] = batch[i + (l < m ? l : m - 1)];
        const vec E = water_water_lanes(p, c);
        for (int l = 0; l < m; l++)
            p[l].e->Ecoul = E[l];
    }
}

} // namespace
