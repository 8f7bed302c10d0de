// Constant-pressure Monte Carlo: box scaling in every mode, the commit and the exact restore of a
// volume trial, the tail term, the adaptation of the largest volume change, the place of the
// volume draw in a step, and a short constant-pressure run of a water box.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "constants.h"
#include "control/log.h"
#include "energy/energy.h"
#include "energy/packed.h"
#include "model/nb123_sse.h"
#include "mc/mc.h"
#include "mc/copy.h"
#include "mc/mc_system.h"
#include "mc/volume.h"
#include "mc/water_box.h"
#include "model/zmatrix.h"

namespace {

using mctest::build;
using mctest::control_line;
using mctest::draws_since;
using mctest::layout;
using mctest::peek_draws;
using mctest::ran_state;
using mctest::source_path;

template <class T> bool same_bits(const T &a, const T &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Two peptide chains and eight waters in a periodic box with the tail correction on.
layout npt_system(const std::string &control = "") {
    layout sp;
    sp.pdb_chains = {"ALA CYSH GLY ALA ALA", "GLY ALA"};
    sp.nwater = 8;
    sp.box_edge = 40;
    sp.water_spacing = 3.2;
    sp.control = control_line("use_NPT", "1") + control_line("LJ cutoff correction", "1") + control;
    return sp;
}

std::unique_ptr<mctest::mc_system> build_npt(const std::string &control = "") {
    auto y = build(npt_system(control));
    y->s->Ecut_const = evdw_cutoff_correction_constant(y->s);
    return y;
}

void mol_centre(const mol *m, double *q) {
    q[0] = q[1] = q[2] = 0;
    if (m->type == TIP3P) {
        for (int k = 0; k < 3; k++)
            q[k] = m->atoms[0].x[k];
        return;
    }
    for (int a = 0; a < m->numatoms; a++)
        for (int k = 0; k < 3; k++)
            q[k] += m->atoms[a].x[k] / m->numatoms;
}

// Every atom's position relative to the first atom of its molecule.
std::vector<double> internal_offsets(const state *s) {
    std::vector<double> d;
    for (int i = 0; i < s->nmol; i++) {
        const mol *m = &s->mol[i];
        for (int a = 0; a < m->numatoms; a++)
            for (int k = 0; k < 3; k++)
                d.push_back(m->atoms[a].x[k] - m->atoms[0].x[k]);
    }
    return d;
}

// Everything a volume trial may touch, as bytes, to compare a state before and after.
std::string snapshot(const state *s) {
    std::string b;
    auto put = [&b](const void *p, size_t n) { b.append(static_cast<const char *>(p), n); };
    for (int i = 0; i < s->natoms; i++) {
        put(s->atoms[i].x, sizeof s->atoms[i].x);
        put(s->atoms[i].x_old, sizeof s->atoms[i].x_old);
        put(s->atoms[i].x0, sizeof s->atoms[i].x0);
    }
    for (int i = 0; i < s->nentries; i++) {
        const enb_entry &e = s->entries[i];
        put(&e.Ecoul, sizeof e.Ecoul);
        put(&e.Ecoul_old, sizeof e.Ecoul_old);
        put(&e.Evdw, sizeof e.Evdw);
        put(&e.Evdw_old, sizeof e.Evdw_old);
    }
    for (int i = 0; i < s->nmol; i++) {
        put(s->mol[i].dof, sizeof s->mol[i].dof);
        put(s->mol[i].dof_old, sizeof s->mol[i].dof_old);
    }
    // V_old and Ecut_old hold whatever the last trial left; a trial sets them first.
    const double scalars[] = {s->V,    s->Ecut, s->Etotal, s->Ecoul,
                              s->Evdw, s->Epot, s->E_rst,  s->E_rst_old};
    put(scalars, sizeof scalars);
    put(s->half_box, sizeof s->half_box);
    put(s->half_box_old, sizeof s->half_box_old);
    put(s->box_center, sizeof s->box_center);
    put(s->box_center_old, sizeof s->box_center_old);
    put(&s->nentries, sizeof s->nentries);
    put(&s->nupdates, sizeof s->nupdates);
    return b;
}

// Sets the pressure so that the next volume trial is certainly accepted (or rejected): the
// pressure-volume term of the drawn change then dwarfs every energy change.
void force_outcome(state *s, bool accept) {
    const double u = peek_draws(1)[0];
    const double dV = (2.0 * u - 1.0) * s->dV_max;
    ASSERT_NE(0.0, dV);
    const double sign = dV > 0 ? 1.0 : -1.0;
    s->P0 = (accept ? -1.0 : 1.0) * sign * 1e12;
}

struct ScaleCase {
    const char *name;
    int mode;          // "isotropic pressure moves"
    int fixed_xy;      // "fixed x,y box edge"
    int axis_draws;    // draws after the volume draw
    bool z_only;       // only the z edge may change
    bool all_three;    // all three edges change by the cube root
    bool pairs_of_two; // either z alone by the ratio or x and y by its square root
};

class ScaleBox : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleBox, ScalesEdgesAndMoleculeCentresAndKeepsInternalGeometry) {
    const ScaleCase c = GetParam();
    auto y = build_npt(control_line("isotropic pressure moves", std::to_string(c.mode)) +
                       control_line("fixed x,y box edge", std::to_string(c.fixed_xy)));
    state *s = y->s;
    init_mc(s);
    s->box_center[0] = 1.5;
    s->box_center[1] = -2.0;
    s->box_center[2] = 0.25;
    s->dV_max = 0.08 * s->V;
    int seen_z = 0, seen_xy = 0, seen_axis[3] = {0, 0, 0};
    for (int trial = 0; trial < 40; trial++) {
        const double V0 = s->V, h0[3] = {s->half_box[0], s->half_box[1], s->half_box[2]};
        const double o0[3] = {s->box_center[0], s->box_center[1], s->box_center[2]};
        std::vector<std::array<double, 3>> q0(s->nmol);
        for (int i = 0; i < s->nmol; i++)
            mol_centre(&s->mol[i], q0[i].data());
        const std::vector<double> inner0 = internal_offsets(s);
        const std::string frozen = [&] {
            std::string b;
            for (int i = 0; i < s->natoms; i++)
                b.append(reinterpret_cast<const char *>(s->atoms[i].x_old), sizeof(double) * 3);
            for (int i = 0; i < s->nmol; i++)
                b.append(reinterpret_cast<const char *>(s->mol[i].dof), sizeof(double) * 6);
            for (int i = 0; i < s->nentries; i++)
                b.append(reinterpret_cast<const char *>(&s->entries[i].Ecoul), sizeof(double) * 4);
            return b;
        }();
        const double Ecut0 = s->Ecut;
        double h_old0[3], o_old0[3];
        memcpy(h_old0, s->half_box_old, sizeof h_old0);
        memcpy(o_old0, s->box_center_old, sizeof o_old0);
        const std::vector<double> u = peek_draws(2);

        s->V_old = s->V;
        ran_state before = ran_state::save();
        double w = 0;
        scale_box(s, &w);
        EXPECT_EQ(1 + c.axis_draws, draws_since(before));

        const double dV = (2.0 * u[0] - 1.0) * s->dV_max;
        ASSERT_EQ(V0 + dV, s->V);
        EXPECT_EQ(V0, s->V_old);
        const double ratio = s->V / V0;
        EXPECT_NEAR(con_PV * s->P0 * dV - std::log(ratio) * s->NkT, w, 1e-12 * (1 + std::fabs(w)));

        double f[3];
        for (int k = 0; k < 3; k++) {
            f[k] = s->half_box[k] / h0[k];
            // The centre of the box scales about the coordinate origin with the same factor.
            EXPECT_NEAR(o0[k] * f[k], s->box_center[k], 1e-12);
        }
        // The box volume follows the drawn volume.
        EXPECT_NEAR(s->V, 8 * s->half_box[0] * s->half_box[1] * s->half_box[2], 1e-9 * s->V);
        auto unchanged = [](double x) { return x == 1.0; };
        if (c.all_three) {
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(std::cbrt(ratio), f[k], 1e-14);
        } else if (c.z_only) {
            EXPECT_TRUE(unchanged(f[0]) && unchanged(f[1]));
            EXPECT_NEAR(ratio, f[2], 1e-14);
            seen_axis[2]++;
        } else if (c.pairs_of_two) {
            const bool z = (int)(u[1] * 3) == 2;
            if (z) {
                EXPECT_TRUE(unchanged(f[0]) && unchanged(f[1]));
                EXPECT_NEAR(ratio, f[2], 1e-14);
                seen_z++;
            } else {
                EXPECT_TRUE(unchanged(f[2]));
                EXPECT_NEAR(std::sqrt(ratio), f[0], 1e-14);
                EXPECT_NEAR(std::sqrt(ratio), f[1], 1e-14);
                seen_xy++;
            }
        } else {
            const int a = (int)(u[1] * 3);
            for (int k = 0; k < 3; k++) {
                if (k == a)
                    EXPECT_NEAR(ratio, f[k], 1e-14);
                else
                    EXPECT_TRUE(unchanged(f[k]));
            }
            seen_axis[a]++;
        }
        // Each molecule's centre (a water's oxygen) goes to its scaled place ...
        for (int i = 0; i < s->nmol; i++) {
            double q[3];
            mol_centre(&s->mol[i], q);
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(f[k] * q0[i][k], q[k], 1e-10) << "mol " << i << " axis " << k;
        }
        // ... and the molecule moves as a whole.
        const std::vector<double> inner = internal_offsets(s);
        for (size_t k = 0; k < inner.size(); k++)
            ASSERT_NEAR(inner0[k], inner[k], 1e-10);
        // Accepted slots, internal coordinates, pair energies and the tail term are the caller's.
        std::string now;
        for (int i = 0; i < s->natoms; i++)
            now.append(reinterpret_cast<const char *>(s->atoms[i].x_old), sizeof(double) * 3);
        for (int i = 0; i < s->nmol; i++)
            now.append(reinterpret_cast<const char *>(s->mol[i].dof), sizeof(double) * 6);
        for (int i = 0; i < s->nentries; i++)
            now.append(reinterpret_cast<const char *>(&s->entries[i].Ecoul), sizeof(double) * 4);
        EXPECT_TRUE(now == frozen);
        EXPECT_EQ(Ecut0, s->Ecut);
        EXPECT_TRUE(same_bits(h_old0, s->half_box_old));
        EXPECT_TRUE(same_bits(o_old0, s->box_center_old));
        copy_new_to_old_state_cartesians(s); // the next trial starts from here
    }
    if (c.pairs_of_two) {
        EXPECT_GT(seen_z, 0);
        EXPECT_GT(seen_xy, 0);
    }
    if (!c.all_three && !c.z_only && !c.pairs_of_two) {
        for (int k = 0; k < 3; k++)
            EXPECT_GT(seen_axis[k], 0) << "axis " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScaleBox,
    ::testing::Values(ScaleCase{"isotropic", 1, 0, 0, false, true, false},
                      ScaleCase{"isotropic_fixed_xy_ignored", 1, 1, 0, false, true, false},
                      ScaleCase{"z_or_xy", 2, 0, 1, false, false, true},
                      ScaleCase{"z_or_xy_fixed_xy_ignored", 2, 1, 1, false, false, true},
                      ScaleCase{"one_random_edge", 0, 0, 1, false, false, false},
                      ScaleCase{"one_random_edge_mode3", 3, 0, 1, false, false, false},
                      ScaleCase{"fixed_xy_z_only", 0, 1, 0, true, false, false},
                      ScaleCase{"fixed_xy_z_only_mode3", 3, 1, 0, true, false, false}),
    [](const ::testing::TestParamInfo<ScaleCase> &i) { return std::string(i.param.name); });

TEST(MoveVolume, RejectedTrialRestoresEverythingBitForBit) {
    auto y = build_npt();
    state *s = y->s;
    // An off-origin box centre, so that its scaling (about the origin) shows.
    s->box_center[0] = 0.5;
    s->box_center[1] = -0.25;
    s->box_center[2] = 1.0;
    init_mc(s);
    s->dV_max = 0.05 * s->V;
    for (int trial = 0; trial < 6; trial++) {
        force_outcome(s, false);
        const std::string before = snapshot(s);
        const int64_t tried = s->vol_tried, accepted = s->vol_accepted;
        ran_state r = ran_state::save();
        move_volume(s);
        EXPECT_EQ(2, draws_since(r)); // volume change (no axis in mode 1), acceptance
        EXPECT_EQ(0, s->last_move.accept);
        EXPECT_EQ(tried + 1, s->vol_tried);
        EXPECT_EQ(accepted, s->vol_accepted);
        // The trial itself changed energies: the restore is not trivially a no-op.
        EXPECT_NE(0.0, s->last_move.dEcoul + s->last_move.dEvdw);
        EXPECT_TRUE(snapshot(s) == before) << "trial " << trial;
        EXPECT_TRUE(same_bits(s->V, s->V_old) && same_bits(s->Ecut, s->Ecut_old));
    }
}

TEST(MoveVolume, AcceptedTrialCommitsRebuildsTheListAndKeepsTheRunningTotal) {
    auto y = build_npt();
    state *s = y->s;
    init_mc(s);
    // Changes far too small to move any atom past the skin: the rebuild must come anyway.
    s->dV_max = 1.0;
    for (int trial = 0; trial < 6; trial++) {
        force_outcome(s, true);
        const double V0 = s->V, Ecut0 = s->Ecut;
        const int32_t updates = s->nupdates;
        const int64_t accepted = s->vol_accepted;
        move_volume(s);
        ASSERT_EQ(1, s->last_move.accept);
        EXPECT_EQ(accepted + 1, s->vol_accepted);
        EXPECT_EQ(updates + 1, s->nupdates);
        EXPECT_NE(V0, s->V);
        EXPECT_EQ(s->V, s->V_old);
        // The tail term follows the volume and its change is part of dE.
        EXPECT_DOUBLE_EQ(s->Ecut_const / s->V, s->Ecut);
        EXPECT_EQ(s->Ecut, s->Ecut_old);
        EXPECT_NE(Ecut0, s->Ecut);
        EXPECT_NEAR(s->last_move.dEcoul + s->last_move.dEvdw + (s->Ecut - Ecut0), s->last_move.dE,
                    1e-12);
        EXPECT_EQ(0.0, s->last_move.dEbond + s->last_move.dEangle + s->last_move.dEdihedral);
        EXPECT_TRUE(same_bits(s->half_box, s->half_box_old));
        EXPECT_TRUE(same_bits(s->box_center, s->box_center_old));
        for (int i = 0; i < s->natoms; i++) {
            ASSERT_TRUE(same_bits(s->atoms[i].x, s->atoms[i].x_old)) << "atom " << i;
            ASSERT_TRUE(same_bits(s->atoms[i].x, s->atoms[i].x0)) << "atom " << i;
        }
        for (int i = 0; i < s->nentries; i++) {
            const enb_entry &e = s->entries[i];
            ASSERT_TRUE(same_bits(e.Ecoul, e.Ecoul_old) && same_bits(e.Evdw, e.Evdw_old));
        }
        for (int i = 0; i < s->nmol; i++)
            ASSERT_TRUE(same_bits(s->mol[i].dof, s->mol[i].dof_old));
    }
    // The peptides' rigid-body coordinates were recomputed: rebuilding every position from the
    // internal coordinates gives the scaled positions back.
    std::vector<std::array<double, 3>> x(s->natoms);
    for (int i = 0; i < s->natoms; i++)
        memcpy(x[i].data(), s->atoms[i].x, sizeof x[i]);
    construct_cartesians_state(s);
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            ASSERT_NEAR(x[i][k], s->atoms[i].x[k], 1e-8) << "atom " << i;
    // The running total equals a full recompute at the final box.
    const double Etotal = s->Etotal, Ecoul = s->Ecoul, Evdw = s->Evdw, Ecut = s->Ecut;
    calc_all_energies(s);
    EXPECT_NEAR(s->Etotal, Etotal, 1e-8);
    EXPECT_NEAR(s->Ecoul, Ecoul, 1e-8);
    EXPECT_NEAR(s->Evdw, Evdw, 1e-8);
    EXPECT_EQ(Ecut, s->Ecut);
}

TEST(MoveVolume, EnergyChangeIsTheDifferenceOfFullRecomputesAtBothVolumes) {
    auto y = build_npt();
    state *s = y->s;
    init_mc(s);
    s->dV_max = 0.01 * s->V;
    const double E0 = s->Etotal;
    force_outcome(s, false);
    const ran_state r = ran_state::save();
    move_volume(s);
    ASSERT_EQ(0, s->last_move.accept);
    const double dE = s->last_move.dE;
    // The same draw, now scaled and recomputed in full (the pairs stay listed: no rebuild).
    r.restore();
    s->V_old = s->V;
    double w;
    scale_box(s, &w);
    calc_all_energies(s);
    EXPECT_NEAR(s->Etotal - E0, dE, 1e-8);
}

// The packed energies ("use_SSE" 1; three peptides, no water, which the packed energies leave
// out) against the double-precision ones of the same system and the same draws (no feathering:
// the two paths switch by different forms in the shell): a volume trial
// changes the energy by the same amount up to single-precision rounding, a rejected trial
// restores the positions and their packed copies bit for bit, and after accepted trials the
// running totals agree.
TEST(MoveVolume, PackedEnergiesFollowTheDoublePrecisionOnes) {
    auto make = [](const char *sse) {
        layout sp;
        sp.pdb_chains = {"ALA CYSH GLY ALA ALA", "GLY ALA", "ALA GLY"};
        sp.box_edge = 30; // the third chain's image lies 6 A from the first
        sp.control = control_line("use_NPT", "1") + control_line("LJ cutoff correction", "1") +
                     control_line("use_feather", "0") +
                     control_line("use_SSE (0 = slow double prec.)", sse);
        auto y = build(sp);
        state *s = y->s;
        if (s->use_SSE == 1) {
            build_res_nb123_sse(s);
            init_constants_sse(s);
        }
        s->Ecut_const = evdw_cutoff_correction_constant(s);
        init_mc(s);
        s->dV_max = 0.02 * s->V;
        return y;
    };
    auto yp = make("1"), yd = make("0");
    state *p = yp->s, *d = yd->s;
    ASSERT_EQ(1, p->use_SSE);
    auto packed_copies_current = [p]() {
        for (int i = 0; i < p->natoms; i++)
            for (int k = 0; k < 3; k++)
                if (p->atoms[i].xf[k] != static_cast<float>(p->atoms[i].x[k])) return false;
        return true;
    };
    // Runs the same trial on both systems.
    auto trial = [&](bool accept) {
        force_outcome(p, accept);
        d->P0 = p->P0;
        const ran_state r = ran_state::save();
        move_volume(p);
        r.restore();
        move_volume(d);
        EXPECT_EQ(accept, p->last_move.accept == 1);
        EXPECT_EQ(accept, d->last_move.accept == 1);
        EXPECT_NE(0.0, d->last_move.dEcoul + d->last_move.dEvdw);
        // single-precision rounding of the entry energies that the trial re-evaluates
        double scale = 0.0;
        for (int k = 0; k < d->nentries; k++) {
            const enb_entry &e = d->entries[k];
            if (e.res1->mol != e.res2->mol) scale += std::fabs(e.Ecoul) + std::fabs(e.Evdw);
        }
        const double tol = 4e-6 * scale;
        EXPECT_NEAR(p->last_move.dEcoul, d->last_move.dEcoul, tol);
        EXPECT_NEAR(p->last_move.dEvdw, d->last_move.dEvdw, tol);
        EXPECT_NEAR(p->last_move.dE, d->last_move.dE, 2.0 * tol);
        RecordProperty("inter-molecular energy scale", testing::PrintToString(scale));
    };
    for (int t = 0; t < 4; t++) {
        const std::string before = snapshot(p);
        trial(false);
        EXPECT_TRUE(snapshot(p) == before) << "trial " << t;
        EXPECT_TRUE(packed_copies_current()) << "trial " << t;
    }
    for (int t = 0; t < 4; t++) {
        trial(true);
        EXPECT_TRUE(packed_copies_current()) << "trial " << t;
    }
    EXPECT_EQ(p->V, d->V);
    EXPECT_NEAR(p->Etotal, d->Etotal, 1e-5 * std::fabs(d->Etotal));
    const double running = p->Etotal;
    calc_all_energies(p);
    EXPECT_NEAR(p->Etotal, running, 1e-5 * std::fabs(running));
}

TEST(MoveVolume, BoxBelowTheListRangeIsRefused) {
    auto y = build_npt();
    state *s = y->s;
    init_mc(s);
    // The next shrink by up to a quarter of the volume would put a half edge (20 A) below the
    // cut-off plus skin if the box had been 21.5 A wide; emulate that by a large list range.
    s->cutoff_rec.r_list = 19.9;
    s->dV_max = 0.25 * s->V;
    int refused = 0;
    for (int trial = 0; trial < 20; trial++) {
        force_outcome(s, true);
        const double u = peek_draws(1)[0];
        const double h = s->half_box[0] * std::cbrt((s->V + (2 * u - 1) * s->dV_max) / s->V);
        const std::string before = snapshot(s);
        move_volume(s);
        if (h < 19.9) {
            EXPECT_EQ(0, s->last_move.accept);
            EXPECT_TRUE(snapshot(s) == before);
            refused++;
        } else {
            EXPECT_EQ(1, s->last_move.accept);
        }
    }
    EXPECT_GT(refused, 0);
}

// Without interactions the acceptance rule alone decides the volume distribution: the weight
// V^(N+1) exp(-beta P V) of N molecules (the volume term counts N + 1) is a gamma distribution
// with mean (N + 2) / (beta P) and variance (N + 2) / (beta P)^2.
TEST(MoveVolume, VolumesOfANonInteractingSystemFollowTheIsobaricDistribution) {
    layout sp;
    sp.pdb_chains = {"GLY ALA", "ALA GLY", "GLY ALA", "ALA GLY"};
    sp.box_edge = 46;
    sp.control = control_line("use_NPT", "1");
    auto y = build(sp);
    state *s = y->s;
    for (int i = 0; i < s->natoms; i++)
        s->atoms[i].q = s->atoms[i].sqrtA = s->atoms[i].sqrtB = 0;
    init_mc(s);
    ASSERT_EQ(0.0, s->Ecoul);
    ASSERT_EQ(0.0, s->Evdw);
    const double k = s->nmol + 2, mean = 1e5;
    s->P0 = k / (s->beta * mean * con_PV);
    s->V_old = s->V;
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int t = 0; t < 60000; t++) {
        move_volume(s);
        if (t < 3000) continue;
        sum += s->V;
        sum2 += s->V * s->V;
        n++;
    }
    const double m = sum / n, var = sum2 / n - m * m;
    EXPECT_NEAR(mean, m, 0.03 * mean);
    EXPECT_NEAR(mean * mean / k, var, 0.15 * mean * mean / k);
}

struct AdaptCase {
    const char *name;
    int64_t accepted, tried;
    double dV_max_fraction; // of V
    double factor;          // expected change of dV_max
};

class VolumeAdaptation : public ::testing::TestWithParam<AdaptCase> {};

TEST_P(VolumeAdaptation, ThresholdsAndGrowthCap) {
    const AdaptCase c = GetParam();
    auto y = build_npt();
    state *s = y->s;
    s->vol_accepted_since = c.accepted;
    s->vol_tried_since = c.tried;
    s->vol_update_period = 20;
    s->dV_max = c.dV_max_fraction * s->V;
    const double before = s->dV_max;
    update_volumemove_range(s);
    EXPECT_DOUBLE_EQ(before * c.factor, s->dV_max);
    EXPECT_EQ(0, s->vol_accepted_since);
    EXPECT_EQ(0, s->vol_tried_since);
    EXPECT_DOUBLE_EQ(20 * std::pow(10.0, 0.1), s->vol_update_period);
}

INSTANTIATE_TEST_SUITE_P(Ratios, VolumeAdaptation,
                         ::testing::Values(AdaptCase{"low", 7, 20, 0.02, 1 / 1.2},
                                           AdaptCase{"exactly_038", 19, 50, 0.02, 1.0},
                                           AdaptCase{"between", 9, 20, 0.02, 1.0},
                                           AdaptCase{"exactly_052", 13, 25, 0.02, 1.0},
                                           AdaptCase{"high", 11, 20, 0.02, 1.2},
                                           AdaptCase{"high_just_below_cap", 11, 20, 0.0999, 1.2},
                                           AdaptCase{"high_at_cap", 11, 20, 0.1, 1.0},
                                           AdaptCase{"low_at_cap", 0, 20, 0.11, 1 / 1.2}),
                         [](const ::testing::TestParamInfo<AdaptCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(VolumeAdaptation, ComesAfter20_25_31_39TriesAndWritesTheDebugLine) {
    auto y = build_npt(control_line("print_debug", "1"));
    state *s = y->s;
    init_mc(s);
    const double V_start = s->V;
    std::vector<int64_t> at;
    for (int t = 1; t <= 20 + 25 + 31 + 39; t++) {
        const int64_t since = s->vol_tried_since;
        move_volume(s);
        if (s->vol_tried_since == 0) {
            EXPECT_EQ(0, s->vol_accepted_since);
            at.push_back(since + 1);
        }
    }
    EXPECT_EQ((std::vector<int64_t>{20, 25, 31, 39}), at);
    // One line per adaptation, before dV_max changes.
    const std::string text = testsupport::read_file("debug_volume_move.dat");
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(4u, lines.size());
    double step, pct, tries, dV, dVpct;
    ASSERT_EQ(
        5, sscanf(lines[0].c_str(), "%lf %lf%% %lf %lf %lf%%", &step, &pct, &tries, &dV, &dVpct));
    EXPECT_EQ(20, tries);
    EXPECT_NEAR(0.02 * V_start, dV, 1e-5); // the start value, not yet adapted
    EXPECT_NEAR(2.0, dVpct, 0.1);
    // Reprinting the parsed values gives the line back: the widths and separators are right.
    char expect[100];
    snprintf(expect, sizeof expect, "%11.0f  %4.1f%%  %12.0f % 12.5f  %4.1f%%", step, pct, tries,
             dV, dVpct);
    EXPECT_EQ(std::string(expect), lines[0]);
}

TEST(VolumeAdaptationDeathTest, DebugFileThatCannotBeAppendedEndsTheRun) {
    auto y = build_npt(control_line("print_debug", "1"));
    state *s = y->s;
    ASSERT_EQ(0, mkdir("debug_volume_move.dat", 0755));
    s->vol_tried_since = 20;
    s->vol_accepted_since = 10;
    EXPECT_EXIT(
        {
            logfile = stderr;
            update_volumemove_range(s);
        },
        ::testing::ExitedWithCode(1),
        "update_volumemove_range: Could not append to file: debug_volume_move.dat");
}

// A water-only box: every step without a volume move is a rigid-body move of the molecule of
// the drawn residue.
class VolumeDraw : public ::testing::TestWithParam<int> {}; // use_NPT

TEST_P(VolumeDraw, ComesFirstAndOnlyWithConstantPressure) {
    const int npt = GetParam();
    layout sp;
    sp.nwater = 27;
    sp.box_edge = 24;
    sp.water_spacing = 3.1;
    sp.control = control_line("use_NPT", std::to_string(npt));
    auto y = build(sp);
    state *s = y->s;
    init_mc(s);
    s->prob_volume_move = 0.3; // often enough to see both branches in a short loop
    int volume_steps = 0;
    for (int step = 0; step < 200; step++) {
        const std::vector<double> u = peek_draws(2);
        const bool volume = npt == 1 && s->prob_volume_move > u[0];
        const int ires = (int)((npt == 1 ? u[1] : u[0]) * s->nres);
        mol *m = s->res[ires].mol;
        const int64_t rb = m->rb_tried, vol = s->vol_tried;
        ran_state r = ran_state::save();
        mc_step(s);
        const int draws = draws_since(r);
        if (volume) {
            volume_steps++;
            EXPECT_EQ(VOLUME, s->last_move.type);
            EXPECT_EQ(vol + 1, s->vol_tried);
            EXPECT_EQ(rb, m->rb_tried);
            EXPECT_EQ(3, draws); // the volume draw, the change and the acceptance
        } else {
            EXPECT_EQ(RIGIDBODY, s->last_move.type);
            EXPECT_EQ(vol, s->vol_tried);
            EXPECT_EQ(rb + 1, m->rb_tried) << "step " << step;
            // residue, translation, angle, axis, acceptance; plus the volume draw
            EXPECT_EQ(npt + 7, draws);
        }
    }
    if (npt == 1) {
        EXPECT_GT(volume_steps, 20);
    } else {
        EXPECT_EQ(0, volume_steps);
        EXPECT_EQ(0, s->vol_tried);
    }
}

INSTANTIATE_TEST_SUITE_P(UseNpt, VolumeDraw, ::testing::Values(0, 1));

TEST(VolumeDraw, NoDrawWithoutAPositiveProbability) {
    layout sp;
    sp.nwater = 27;
    sp.box_edge = 24;
    sp.control = control_line("use_NPT", "1");
    auto y = build(sp);
    state *s = y->s;
    init_mc(s);
    s->prob_volume_move = 0;
    for (int step = 0; step < 20; step++) {
        ran_state r = ran_state::save();
        mc_step(s);
        EXPECT_EQ(7, draws_since(r));
        EXPECT_EQ(RIGIDBODY, s->last_move.type);
    }
    EXPECT_EQ(0, s->vol_tried);
}

// The program's start-up on a generated water box at constant pressure, a short run with volume
// moves far more frequent than usual, consistency checks along the way (which end the process
// on a mismatch), then the running total against a full recompute and the box bookkeeping.
TEST(NptWaterBox, ShortRunKeepsTheTotalAndTheBoxBookkeeping) {
    auto box = mctest::start_water_box(
        512, 0.997, 3,
        control_line("use_NPT", "1") + control_line("pressure [atm]", "1") +
            control_line("LJ cutoff correction", "1") + control_line("freq_check", "2000"));
    if (!box->s) GTEST_SKIP() << "data files not present";
    state *s = box->s;
    ASSERT_EQ(512, s->nmol);
    EXPECT_DOUBLE_EQ(1.0 / 1024, s->prob_volume_move);
    init_mc(s);
    s->prob_volume_move = 1.0 / 100;
    const double V_start = s->V;
    for (int i = 0; i < 10000; i++)
        mc_step(s);
    EXPECT_GT(s->vol_tried, 50);
    EXPECT_GT(s->vol_accepted, 10);
    EXPECT_LT(s->vol_accepted, s->vol_tried);
    EXPECT_NE(V_start, s->V);
    EXPECT_NEAR(s->V, 8 * s->half_box[0] * s->half_box[1] * s->half_box[2], 1e-9 * s->V);
    EXPECT_TRUE(same_bits(s->V, s->V_old));
    EXPECT_TRUE(same_bits(s->half_box, s->half_box_old));
    EXPECT_TRUE(same_bits(s->box_center, s->box_center_old));
    EXPECT_DOUBLE_EQ(s->Ecut_const / s->V, s->Ecut);
    const double E_running = s->Etotal;
    calc_all_energies(s);
    EXPECT_NEAR(s->Etotal, E_running, 1e-6);
    // Rigid TIP3P geometry after all the scaling.
    mctest::expect_rigid_tip3p(s);
}

} // namespace
