// The packed pair force kernels as one template over the lane width W (4 or 8), compiled once
// per width by e_f_sse_kernels.cpp and e_f_sse_kernels_avx.cpp. Everything has internal
// linkage (see packed_lanes.h); the including unit includes the prerequisites below first.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "energy/nonbonded_dbl.h"
#include "energy/packed.h"
#include "forces/e_f_sse.h"
#include "forces/e_f_sse_kernels.h"
#include "forces/packed_lanes.h"
#include "forces/pair_forces_dbl.h"

namespace {

template <int W> struct kernels {
    using L = lanes<W>;
    using v = typename L::v;

    static v neg(v a) { return L::sub(L::zero(), a); }

    // Force g d of one packed step: added to the broadcast atom's running sums, and with the
    // given sign to the lanes of chunk c of a block force array.
    static void add_step_force(v g, v dx, v dy, v dz, v *fx, v *fy, v *fz, float *chunk_f,
                               int32_t c, bool subtract, int32_t blocks) {
        const v F[3] = {L::mul(g, dx), L::mul(g, dy), L::mul(g, dz)};
        *fx = L::add(*fx, F[0]);
        *fy = L::add(*fy, F[1]);
        *fz = L::add(*fz, F[2]);
        for (int k = 0; k < 3; k++)
            L::chunk_add(chunk_f, c, k, subtract ? neg(F[k]) : F[k], blocks);
    }

    // One packed step of W atom pairs with displacements (dx, dy, dz) and coefficient products
    // qq, AA (r^-12), BB (r^-6); adds the unscaled energies to ec and elj and returns the force
    // factor g times S (force on the first atom = g d). With a mask, the masked-off lanes give
    // neither force nor energy.
    static v atom_pairs(v dx, v dy, v dz, v qq, v AA, v BB, v S, v *ec, v *elj, const v *mask) {
        const v r2 = L::add(L::add(L::mul(dx, dx), L::mul(dy, dy)), L::mul(dz, dz));
        v y = rsqrt_newton<L>(r2);
        if (mask) y = L::band(y, *mask);
        const v u2 = L::mul(y, y);
        const v u6 = L::mul(L::mul(u2, u2), u2);
        const v A = L::mul(L::mul(AA, u6), u6);
        const v C = L::mul(BB, u6);
        const v Ec = L::mul(qq, y);
        *ec = L::add(*ec, Ec);
        *elj = L::add(*elj, L::sub(A, C));
        // ((2A - C)(-6) - Ec) u2 (-1) S = (12 A - 6 C + Ec) u2 S
        const v t = L::sub(L::mul(L::sub(L::add(A, A), C), L::set1(-6.0f)), Ec);
        return L::mul(L::mul(L::mul(t, u2), L::set1(-1.0f)), S);
    }

    // All atom pairs of A and B; A's atoms broadcast against B's full chunks, then B's atoms
    // beyond its full chunks broadcast against all of A's chunks (the last one masked), so that
    // every pair is taken exactly once and only A needs a masked chunk.
    static void res_res_atoms(const res *A, const res *B, const float *shift, float S, float *Ec,
                              float *Elj, float *fA1, float *fA2, float *fB1, float *fB2) {
        const int32_t nA = A->numatoms, nB = B->numatoms;
        const int32_t blocksA = nA / 4 + 1, blocksB = nB / 4 + 1;
        const float *a1 = static_cast<const float *>(A->sse1);
        const float *a2 = static_cast<const float *>(A->sse2);
        const float *b1 = static_cast<const float *>(B->sse1);
        const float *b2 = static_cast<const float *>(B->sse2);
        const v sx = L::set1(shift[0]), sy = L::set1(shift[1]), sz = L::set1(shift[2]);
        const v Sv = L::set1(S);
        v ec = L::zero(), elj = L::zero();

        const int32_t fullB = nB / W;
        if (fullB > 0)
            for (int32_t i = 0; i < nA; i++) {
                const float *g = a1 + BLOCK_FLOATS * i;
                const v xi = L::add(L::group(g + 4 * SSE_X), sx);
                const v yi = L::add(L::group(g + 4 * SSE_Y), sy);
                const v zi = L::add(L::group(g + 4 * SSE_Z), sz);
                const v qi = L::group(g + 4 * SSE_Q), ai = L::group(g + 4 * SSE_SQRTA);
                const v bi = L::group(g + 4 * SSE_SQRTB);
                v fx = L::zero(), fy = L::zero(), fz = L::zero();
                for (int32_t k = 0; k < fullB; k++) {
                    const v dx = L::sub(xi, L::chunk(b2, k, SSE_X, blocksB));
                    const v dy = L::sub(yi, L::chunk(b2, k, SSE_Y, blocksB));
                    const v dz = L::sub(zi, L::chunk(b2, k, SSE_Z, blocksB));
                    const v gg = atom_pairs(dx, dy, dz, L::mul(qi, L::chunk(b2, k, SSE_Q, blocksB)),
                                            L::mul(ai, L::chunk(b2, k, SSE_SQRTA, blocksB)),
                                            L::mul(bi, L::chunk(b2, k, SSE_SQRTB, blocksB)), Sv,
                                            &ec, &elj, nullptr);
                    add_step_force(gg, dx, dy, dz, &fx, &fy, &fz, fB2, k, true, blocksB);
                }
                float *p = fA1 + FORCE_FLOATS * i;
                L::group_add(p, fx);
                L::group_add(p + 4, fy);
                L::group_add(p + 8, fz);
            }

        const int32_t fullA = nA / W, remA = nA % W;
        const v mask = L::first_lanes(remA);
        for (int32_t j = W * fullB; j < nB; j++) {
            const float *g = b1 + BLOCK_FLOATS * j;
            const v xj = L::group(g + 4 * SSE_X), yj = L::group(g + 4 * SSE_Y);
            const v zj = L::group(g + 4 * SSE_Z);
            const v qj = L::group(g + 4 * SSE_Q), aj = L::group(g + 4 * SSE_SQRTA);
            const v bj = L::group(g + 4 * SSE_SQRTB);
            v fx = L::zero(), fy = L::zero(), fz = L::zero();
            for (int32_t m = 0; m < fullA + (remA ? 1 : 0); m++) {
                const v *mk = m == fullA ? &mask : nullptr;
                v dx = L::sub(L::add(L::chunk(a2, m, SSE_X, blocksA), sx), xj);
                v dy = L::sub(L::add(L::chunk(a2, m, SSE_Y, blocksA), sy), yj);
                v dz = L::sub(L::add(L::chunk(a2, m, SSE_Z, blocksA), sz), zj);
                if (mk) {
                    dx = L::band(dx, mask);
                    dy = L::band(dy, mask);
                    dz = L::band(dz, mask);
                }
                const v gg =
                    atom_pairs(dx, dy, dz, L::mul(qj, L::chunk(a2, m, SSE_Q, blocksA)),
                               L::mul(aj, L::chunk(a2, m, SSE_SQRTA, blocksA)),
                               L::mul(bj, L::chunk(a2, m, SSE_SQRTB, blocksA)), Sv, &ec, &elj, mk);
                add_step_force(gg, dx, dy, dz, &fx, &fy, &fz, fA2, m, false, blocksA);
            }
            float *p = fB1 + FORCE_FLOATS * j;
            L::group_add(p, neg(fx));
            L::group_add(p + 4, neg(fy));
            L::group_add(p + 8, neg(fz));
        }
        *Ec = L::hsum(ec);
        *Elj = L::hsum(elj);
    }

    // The group rule of a residue pair or a water with a residue, decided on the reference
    // sites a (the owner's, stride sa between x, y and z) and b (a residue's centre atom in its
    // block array, stride 4) with the owner's shift s: beyond the cut-off nothing (returns
    // false); inside, atoms(S, &EC, &ELJ) adds the forces of all atom pairs times S and gives
    // the unscaled energies; in the switching shell the switch force goes to the two reference
    // sites' force entries fa and fb and the energies are scaled by S.
    template <class F>
    static bool group_pair(const float *xa, int sa, const float *xb, const float *s,
                           const cutoff *c, float *fa, int fsa, float *fb, F &&atoms, float *EC,
                           float *ELJ) {
        float d[3];
        for (int k = 0; k < 3; k++)
            d[k] = (s[k] + xa[sa * k]) - xb[4 * k];
        const float r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (!(r2 < static_cast<float>(c->r2_cut))) return false;
        if (c->use_feather == 1 && r2 > static_cast<float>(c->r2_inner)) {
            float S, D;
            get_feather_float(r2, c, &S, &D);
            atoms(S, EC, ELJ);
            const float w = -D * (*EC + *ELJ);
            for (int k = 0; k < 3; k++) {
                fa[fsa * k] += w * d[k];
                fb[4 * k] -= w * d[k];
            }
            *EC *= S;
            *ELJ *= S;
        } else {
            atoms(1.0f, EC, ELJ);
        }
        return true;
    }

    static void res_res(const res *R, const res *P, uint8_t code, const cutoff *c,
                        const float *half_box, double *Ecoul, double *Evdw, double *E_intra,
                        double *E_inter, float *R1, float *R2, float *P1, float *P2, double *fmp) {
        double ec, ev;
        const uint8_t *codes = R == P ? R->nb123 : get_nb123_dbl_SOLUTE_SOLUTE(R, P);
        if (R == P || codes) {
            // Exclusions apply: every allowed atom pair in double precision, no cut-off.
            if (R == P)
                e_f_dbl_RES_RES_self(R, codes, &ec, &ev, fmp);
            else
                e_f_dbl_RES_RES_nb123(R, P, codes, &ec, &ev, fmp);
            *Ecoul += ec;
            *Evdw += ev;
            *E_intra += ec + ev;
            return;
        }
        float s[4];
        get_dr4_from_drcnb(s, code, half_box);
        float EC, ELJ;
        const bool near = group_pair(
            static_cast<const float *>(R->sse2) + get_sse2_pos(R->ref->res_index), 4,
            static_cast<const float *>(P->sse2) + get_sse2_pos(P->ref->res_index), s, c,
            R2 + get_sse2_f_pos(R->ref->res_index), 4, P2 + get_sse2_f_pos(P->ref->res_index),
            [&](float S, float *ec, float *elj) {
                res_res_atoms(R, P, s, S, ec, elj, R1, R2, P1, P2);
            },
            &EC, &ELJ);
        if (!near) return;
        *Ecoul += EC;
        *Evdw += ELJ;
        const float E = EC + ELJ;
        if (R->mol != P->mol)
            *E_inter += E;
        else
            *E_intra += E;
    }

    // The water's three sites (shifted, broadcast) against all atoms of P, the oxygen with
    // Coulomb and Lennard-Jones terms, the hydrogens with Coulomb terms only.
    static void water_res_atoms(const float *ws, const res *P, const float *s, float S, float *Ec,
                                float *Elj, float *P2f, float *wfs) {
        const int32_t n = P->numatoms, blocks = n / 4 + 1, full = n / W, rem = n % W;
        const float *p2 = static_cast<const float *>(P->sse2);
        const v mask = L::first_lanes(rem);
        const v Sv = L::set1(S);
        const v qsite[2] = {L::set1(static_cast<float>(tip3p_qO)),
                            L::set1(static_cast<float>(tip3p_qH))};
        const v AO = L::set1(static_cast<float>(tip3p_AO));
        const v BO = L::set1(static_cast<float>(tip3p_BO));
        const v c12 = L::set1(12.0f), c6 = L::set1(6.0f);
        v ec = L::zero(), elj = L::zero();
        for (int a = 0; a < 3; a++) {
            const v x = L::set1(ws[4 * a] + s[0]), y = L::set1(ws[4 * a + 1] + s[1]);
            const v z = L::set1(ws[4 * a + 2] + s[2]);
            const v q = qsite[a == 0 ? 0 : 1];
            v fx = L::zero(), fy = L::zero(), fz = L::zero();
            for (int32_t m = 0; m < full + (rem ? 1 : 0); m++) {
                v dx = L::sub(x, L::chunk(p2, m, SSE_X, blocks));
                v dy = L::sub(y, L::chunk(p2, m, SSE_Y, blocks));
                v dz = L::sub(z, L::chunk(p2, m, SSE_Z, blocks));
                const v r2 = L::add(L::add(L::mul(dx, dx), L::mul(dy, dy)), L::mul(dz, dz));
                v yy = rsqrt_newton<L>(r2);
                if (m == full) {
                    yy = L::band(yy, mask);
                    dx = L::band(dx, mask);
                    dy = L::band(dy, mask);
                    dz = L::band(dz, mask);
                }
                const v u2 = L::mul(yy, yy);
                const v E = L::mul(L::mul(q, L::chunk(p2, m, SSE_Q, blocks)), yy);
                ec = L::add(ec, E);
                v g;
                if (a == 0) {
                    const v u6 = L::mul(L::mul(u2, u2), u2);
                    const v A =
                        L::mul(L::mul(L::mul(AO, L::chunk(p2, m, SSE_SQRTA, blocks)), u6), u6);
                    const v C = L::mul(L::mul(BO, L::chunk(p2, m, SSE_SQRTB, blocks)), u6);
                    elj = L::add(elj, L::sub(A, C));
                    g = L::mul(L::mul(L::add(L::sub(L::mul(c12, A), L::mul(c6, C)), E), u2), Sv);
                } else {
                    g = L::mul(L::mul(E, u2), Sv);
                }
                add_step_force(g, dx, dy, dz, &fx, &fy, &fz, P2f, m, true, blocks);
            }
            wfs[4 * a] += L::hsum(fx);
            wfs[4 * a + 1] += L::hsum(fy);
            wfs[4 * a + 2] += L::hsum(fz);
        }
        *Ec = L::hsum(ec);
        *Elj = L::hsum(elj);
    }

    static void tip3p_res(const res *Wr, const res *P, const cutoff *c, const float *s,
                          double *Ecoul, double *Elj, float *P2f, const float *xyz, float *wf) {
        const float *ws = xyz + WATER_FLOATS * Wr->water_index;
        float *wfs = wf + WATER_FLOATS * Wr->water_index;
        float EC = 0.0f, ELJ = 0.0f;
        group_pair(
            ws, 1, static_cast<const float *>(P->sse2) + get_sse2_pos(P->ref->res_index), s, c, wfs,
            1, P2f + get_sse2_f_pos(P->ref->res_index),
            [&](float S, float *ec, float *elj) {
                water_res_atoms(ws, P, s, S, ec, elj, P2f, wfs);
            },
            &EC, &ELJ);
        *Ecoul = EC;
        *Elj = ELJ;
    }

    // W partner waters of one owner water, as windows of the kept lists of the O-O test: the
    // offset of each partner's water slot (WATER_FLOATS times the slot), its image code (the
    // row of the shift table) and its squared O-O distance. Spare lanes of a last, short group repeat its last partner, so every lane
    // computes finite values.
    struct water_group {
        const int32_t *slot, *code;
        const float *r2;
        const float *xyz, *shift; // positions (WATER_FLOATS per slot), shifts (4 per code)
        float *wf;                // forces (WATER_FLOATS per slot)
    };

    // The owner water against the partners of group g, all nine site pairs per partner; the
    // first `count` lanes are real. The owner's site forces and the energy stay in lanes in
    // Fw and Ew (summed over the lanes once per owner); the partners' forces go to their
    // slots. With the switch, the lanes whose squared O-O distance lies beyond (c - f)^2 are
    // scaled by the quintic switch and get its O-O force; the others keep S = 1 and no switch
    // force, so they give exactly what the plain arithmetic gives.
    template <bool feather>
    static void water_water(const float *ow, const water_group &g, int count, const cutoff *c,
                            v Fw[3][3], v *Ew) {
        v P[3][3], sh[3];
        L::gather_rows(g.shift, 4, g.code, 0, &sh[0], &sh[1], &sh[2]);
        for (int b = 0; b < 3; b++) {
            L::gather_rows(g.xyz, 1, g.slot, 4 * b, &P[b][0], &P[b][1], &P[b][2]);
            for (int k = 0; k < 3; k++)
                P[b][k] = L::sub(P[b][k], sh[k]);
        }
        const float qq[3][3] = {{static_cast<float>(tip3p_qqOO), static_cast<float>(tip3p_qqOH),
                                 static_cast<float>(tip3p_qqOH)},
                                {static_cast<float>(tip3p_qqOH), static_cast<float>(tip3p_qqHH),
                                 static_cast<float>(tip3p_qqHH)},
                                {static_cast<float>(tip3p_qqOH), static_cast<float>(tip3p_qqHH),
                                 static_cast<float>(tip3p_qqHH)}};
        v Fa[3][3], Fb[3][3], dOO[3];
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++)
                Fa[a][k] = Fb[a][k] = L::zero();
        v E = L::zero();
        // Unrolled, so that the sums stay in registers and the Lennard-Jones pair is known
        // at compile time (the compiler keeps a loop here otherwise).
#pragma GCC unroll 3
        for (int a = 0; a < 3; a++) {
            const v xa[3] = {L::set1(ow[4 * a]), L::set1(ow[4 * a + 1]), L::set1(ow[4 * a + 2])};
#pragma GCC unroll 3
            for (int b = 0; b < 3; b++) {
                const v d[3] = {L::sub(xa[0], P[b][0]), L::sub(xa[1], P[b][1]),
                                L::sub(xa[2], P[b][2])};
                const v r2 =
                    L::add(L::add(L::mul(d[0], d[0]), L::mul(d[1], d[1])), L::mul(d[2], d[2]));
                const v y = rsqrt_newton<L>(r2);
                const v u2 = L::mul(y, y);
                const v ecl = L::mul(L::set1(qq[a][b]), y);
                v g;
                if (a == 0 && b == 0) {
                    const v u6 = L::mul(L::mul(u2, u2), u2);
                    const v A = L::mul(L::mul(L::set1(static_cast<float>(tip3p_AOO)), u6), u6);
                    const v C = L::mul(L::set1(static_cast<float>(tip3p_COO)), u6);
                    E = L::add(L::sub(A, C), ecl);
                    g = L::mul(
                        L::add(L::sub(L::mul(L::set1(12.0f), A), L::mul(L::set1(6.0f), C)), ecl),
                        u2);
                    for (int k = 0; k < 3; k++)
                        dOO[k] = d[k];
                } else {
                    E = L::add(E, ecl);
                    g = L::mul(ecl, u2);
                }
                for (int k = 0; k < 3; k++) {
                    const v F = L::mul(g, d[k]);
                    Fa[a][k] = L::add(Fa[a][k], F);
                    Fb[b][k] = L::sub(Fb[b][k], F);
                }
            }
        }
        const v live = L::first_lanes(count);
        if constexpr (feather) {
            const v r2 = L::load(g.r2);
            const v shell = L::cmpgt(r2, L::set1(static_cast<float>(c->r2_inner)));
            const v y = rsqrt_newton<L>(r2);
            const v invf = L::set1(static_cast<float>(c->inv_feather));
            const v u =
                L::mul(L::sub(L::mul(r2, y), L::set1(static_cast<float>(c->r_inner))), invf);
            const v u2 = L::mul(u, u), u3 = L::mul(u2, u), u4 = L::mul(u3, u), u5 = L::mul(u4, u);
            const v dS = L::sub(L::mul(L::set1(60.0f), u3), L::mul(L::set1(30.0f), L::add(u2, u4)));
            const v w = L::band(L::mul(L::mul(dS, L::mul(y, invf)), E), shell);
            v S = L::sub(L::add(L::sub(L::set1(1.0f), L::mul(L::set1(10.0f), u3)),
                                L::mul(L::set1(15.0f), u4)),
                         L::mul(L::set1(6.0f), u5));
            S = L::band(L::select(shell, S, L::set1(1.0f)), live);
            v sw[3] = {L::mul(w, dOO[0]), L::mul(w, dOO[1]), L::mul(w, dOO[2])};
            *Ew = L::add(*Ew, L::mul(S, E));
            for (int k = 0; k < 3; k++)
                sw[k] = L::band(sw[k], live);
            for (int a = 0; a < 3; a++)
                for (int k = 0; k < 3; k++) {
                    Fa[a][k] = L::mul(S, Fa[a][k]);
                    Fb[a][k] = L::mul(S, Fb[a][k]);
                }
            for (int k = 0; k < 3; k++) {
                Fa[0][k] = L::sub(Fa[0][k], sw[k]);
                Fb[0][k] = L::add(Fb[0][k], sw[k]);
            }
        } else {
            *Ew = L::add(*Ew, L::band(E, live));
            for (int a = 0; a < 3; a++)
                for (int k = 0; k < 3; k++)
                    Fa[a][k] = L::band(Fa[a][k], live);
        }
        for (int a = 0; a < 3; a++) {
            for (int k = 0; k < 3; k++)
                Fw[a][k] = L::add(Fw[a][k], Fa[a][k]);
            L::scatter_site(g.wf, g.slot, a, Fb[a][0], Fb[a][1], Fb[a][2], count);
        }
    }

    // Entries of the third list tested per pass: the O-O test writes the slot, the image code
    // and the squared distance of every entry inside the cut-off into the kept lists without a
    // branch per entry, and the partner groups are windows of those lists.
    static constexpr int32_t TEST_CHUNK = 256;

    // Positions 0-3 inside the cut-off for each 4-bit mask of the O-O test, in order.
    alignas(16) static constexpr int32_t inside_lanes[16][4] = {
        {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0},
        {1, 2, 0, 0}, {0, 1, 2, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
        {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

    // Lanes set in a 4-bit mask, read from a table of 16 nibbles: the plain programs are built
    // for processors without a population-count instruction, where __builtin_popcount is a
    // library call per four tested entries.
    static int count_inside(int inside) {
        return static_cast<int>((UINT64_C(0x4332322132212110) >> (4 * inside)) & 0xF);
    }

    // Appends the entries of the lanes set in `inside` (4 bits) of four tested entries k ..
    // k + 3, in lane order, to the kept lists at m; writes four values to each (the ones past
    // the count are overwritten by the next append). With 256-bit registers one lane
    // permutation per list does it; otherwise the positions k + lane go to kpos, and
    // fetch_kept turns them into the lists once the chunk is tested.
    static void keep_inside(int inside, const int32_t *slots, const uint8_t *codes, __m128 rr,
                            int32_t k, int32_t *kslot, int32_t *kcode, float *kr2,
                            int32_t *kpos) {
        const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i *>(inside_lanes[inside]));
        if constexpr (W == 8) {
            uint32_t c4;
            memcpy(&c4, codes, 4);
            const __m128i zero = _mm_setzero_si128();
            const __m128i cv =
                _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c4)), zero),
                                   zero);
            const __m128 sv = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(slots)));
            _mm_storeu_ps(reinterpret_cast<float *>(kslot), _mm_permutevar_ps(sv, at));
            _mm_storeu_ps(reinterpret_cast<float *>(kcode),
                          _mm_permutevar_ps(_mm_castsi128_ps(cv), at));
            _mm_storeu_ps(kr2, _mm_permutevar_ps(rr, at));
            (void)k;
            (void)kpos;
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(kpos),
                             _mm_add_epi32(_mm_set1_epi32(k), at));
            (void)slots;
            (void)codes;
            (void)rr;
            (void)kslot;
            (void)kcode;
            (void)kr2;
        }
    }

    // slots[k] is the offset of entry k's water slot (WATER_FLOATS times the slot).
    static void tip3p_tip3p(int32_t w, const cutoff *c, const float *shift, double *ESS,
                            const float *xyz, float *wf, const int32_t *slots,
                            const uint8_t *codes, int32_t n) {
        const float *ow = xyz + WATER_FLOATS * w;
        float *fw = wf + WATER_FLOATS * w;
        const float c2 = static_cast<float>(c->r2_cut);
        const bool feather = c->use_feather == 1;
        // The owner's oxygen moved by the shift of every image code that a list holds (the
        // first operand of the O-O test, so that the test subtracts rows before it transposes
        // them); the fourth float of a slot and of a shift row is 0.
        alignas(16) float oshift[43][4];
        const __m128 o = _mm_load_ps(ow);
        for (int cz = 0; cz < 3; cz++)
            for (int cy = 0; cy < 3; cy++)
                for (int cx = 0; cx < 3; cx++) {
                    const int code = cx | cy << 2 | cz << 4;
                    _mm_store_ps(oshift[code], _mm_add_ps(o, _mm_load_ps(shift + 4 * code)));
                }
        // the kept lists: a chunk's entries after fewer than W carried from the last chunk,
        // room for four values written past the count and for the spare lanes
        constexpr int32_t KEPT = TEST_CHUNK + 2 * W + 4;
        alignas(32) int32_t kslot[KEPT], kcode[KEPT], kpos[KEPT];
        alignas(32) float kr2[KEPT];
        alignas(16) float r2buf[TEST_CHUNK]; // four-lane programs: every tested distance
        v Fw[3][3];
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++)
                Fw[a][k] = L::zero();
        v Ew = L::zero();
        auto run_group = [&](int32_t j, int count) {
            const water_group g = {kslot + j, kcode + j, kr2 + j, xyz, shift, wf};
            if (feather)
                water_water<true>(ow, g, count, c, Fw, &Ew);
            else
                water_water<false>(ow, g, count, c, Fw, &Ew);
        };
        const __m128 cut2 = _mm_set1_ps(c2);
        int32_t m = 0; // kept entries not yet in a group
        for (int32_t start = 0; start < n; start += TEST_CHUNK) {
            const int32_t end = start + TEST_CHUNK < n ? start + TEST_CHUNK : n;
            const int32_t m0 = m;
            int32_t k = start;
            // The O-O test of four entries at a time; the one-entry test below is the same
            // arithmetic.
            for (; k + 4 <= end; k += 4) {
                const int32_t *q = slots + k;
                const uint8_t *cd = codes + k;
                __m128 dx = _mm_sub_ps(_mm_load_ps(oshift[cd[0]]), _mm_load_ps(xyz + q[0]));
                __m128 dy = _mm_sub_ps(_mm_load_ps(oshift[cd[1]]), _mm_load_ps(xyz + q[1]));
                __m128 dz = _mm_sub_ps(_mm_load_ps(oshift[cd[2]]), _mm_load_ps(xyz + q[2]));
                __m128 dw = _mm_sub_ps(_mm_load_ps(oshift[cd[3]]), _mm_load_ps(xyz + q[3]));
                _MM_TRANSPOSE4_PS(dx, dy, dz, dw);
                const __m128 rr = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)),
                                             _mm_mul_ps(dz, dz));
                const int inside = _mm_movemask_ps(_mm_cmplt_ps(rr, cut2));
                if constexpr (W == 4) _mm_store_ps(r2buf + (k - start), rr);
                keep_inside(inside, q, cd, rr, k, kslot + m, kcode + m, kr2 + m, kpos + m);
                m += count_inside(inside);
            }
            for (; k < end; k++) {
                const float *os = oshift[codes[k]];
                const float *oq = xyz + slots[k];
                const float dx = os[0] - oq[0], dy = os[1] - oq[1], dz = os[2] - oq[2];
                const float r2 = dx * dx + dy * dy + dz * dz;
                kslot[m] = slots[k];
                kcode[m] = codes[k];
                kr2[m] = r2;
                kpos[m] = k;
                r2buf[k - start] = r2;
                m += r2 < c2 ? 1 : 0;
            }
            if constexpr (W == 4)
                for (int32_t t = m0; t < m; t++) {
                    const int32_t e = kpos[t];
                    kslot[t] = slots[e];
                    kcode[t] = codes[e];
                    kr2[t] = r2buf[e - start];
                }
            int32_t j = 0;
            for (; j + W <= m; j += W)
                run_group(j, W);
            // the rest waits for the next chunk's entries
            for (int32_t t = 0; j + t < m; t++) {
                kslot[t] = kslot[j + t];
                kcode[t] = kcode[j + t];
                kr2[t] = kr2[j + t];
            }
            m -= j;
        }
        if (m > 0) {
            for (int32_t t = m; t < W; t++) {
                kslot[t] = kslot[m - 1];
                kcode[t] = kcode[m - 1];
                kr2[t] = kr2[m - 1];
            }
            run_group(0, m);
        }
        for (int a = 0; a < 3; a++)
            L::add_lane_sums(fw + 4 * a, Fw[a][0], Fw[a][1], Fw[a][2]);
        *ESS += L::hsum_double(Ew, W);
    }
};

} // namespace
