// Restores on the packed path: the packed coordinates follow the restored positions, in single
// steps of each restore kind and along a Monte Carlo run of the example peptide with the packed
// energies, whose running total must still match a full recompute.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>
#include <random>
#include <string>

#include "control/checks.h"
#include "energy/ewald.h"
#include "energy/packed.h"
#include "energy/tiny_system.h"
#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/mc_system.h"
#include "model/nb123_sse.h"

namespace {

// Number of atoms whose packed x, y, z (both arrays, every lane of sse1, and xf) differ from
// their position x (or x_old) rounded to float.
int stale_packed_atoms(const state &s, bool old = false) {
    int stale = 0;
    for (int i = 0; i < s.nres; i++) {
        const res &R = s.res[i];
        if (R.kind == TIP3P) continue;
        const float *s1 = static_cast<const float *>(R.sse1);
        const float *s2 = static_cast<const float *>(R.sse2);
        for (int k = 0; k < R.numatoms; k++) {
            const atom &a = *R.atoms[k];
            bool same = true;
            for (int c = 0; c < 3; c++) {
                const float x = static_cast<float>(old ? a.x_old[c] : a.x[c]);
                same = same && a.xf[c] == x && s2[get_sse2_pos(k) + 4 * c] == x;
                for (int l = 0; l < 4; l++)
                    same = same && s1[44 * k + 4 * c + l] == x;
            }
            stale += !same;
        }
    }
    return stale;
}

enum class restore_kind { residue, segment, molecule };

// After a trial whose energy packed the trial positions, each restore leaves the packed
// coordinates at the restored positions; a commit keeps the trial ones, which are then current.
TEST(PackedRestore, PackedCoordinatesFollowTheRestoredPositions) {
    struct {
        const char *name;
        restore_kind kind;
        bool accept;
    } cases[] = {{"residue, rejected", restore_kind::residue, false},
                 {"segment, rejected", restore_kind::segment, false},
                 {"molecule, rejected", restore_kind::molecule, false},
                 {"segment, accepted", restore_kind::segment, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(17);
        tiny::system y;
        tiny::build(y, {{PROTEIN, 0, {4, 6, 5}}, {SOLUTE, 0, {3}}}, rng);
        const double o0[3] = {0.0, 0.0, 0.0}, o1[3] = {6.0, 0.0, 0.0};
        tiny::place_chain(y.mols[0], o0, rng);
        tiny::place_chain(y.mols[1], o1, rng);
        tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
        y.s.use_SSE = 1;
        build_res_nb123_sse(&y.s);
        init_constants_sse(&y.s);
        init_nb_lists(&y.s);
        calc_all_energies(&y.s);
        tiny::commit_all(y.s);
        ASSERT_EQ(0, stale_packed_atoms(y.s));

        res *first = &y.residues[1], *last = &y.residues[2];
        if (c.kind == restore_kind::residue) last = first;
        if (c.kind == restore_kind::molecule) first = &y.residues[0];
        for (res *r = first; r <= last; r++)
            for (int k = 0; k < r->numatoms; k++)
                r->atoms[k]->x[1] += 0.7 + 0.1 * k;
        calc_segment_dE(first, last, &y.s, c.kind != restore_kind::molecule);
        ASSERT_NE(0.0, y.s.last_move.dEcoul);
        // the trial energy packed the trial positions
        ASSERT_EQ(0, stale_packed_atoms(y.s));
        ASSERT_GT(stale_packed_atoms(y.s, true), 0);
        if (c.accept) {
            copy_new_to_old_segment(first, last, &y.s, 1);
        } else if (c.kind == restore_kind::residue) {
            copy_old_to_new_res(first, &y.s);
        } else if (c.kind == restore_kind::segment) {
            copy_old_to_new_segment(first, last, &y.s, 1);
        } else {
            copy_old_to_new_rigidbodymove_mol(&y.mols[0], &y.s);
        }
        EXPECT_EQ(0, stale_packed_atoms(y.s));
        // the energies of the kept positions are what a full recompute gives
        const double Ecoul = y.s.Ecoul + (c.accept ? y.s.last_move.dEcoul : 0.0);
        calc_segment_dE(first, last, &y.s, 1);
        EXPECT_EQ(0.0, y.s.last_move.dE);
        calc_all_energies(&y.s);
        EXPECT_NEAR(Ecoul, y.s.Ecoul, 1e-9 * std::fabs(Ecoul));
    }
}

std::string example_control(int64_t max_steps) {
    std::string text =
        testsupport::read_file(mctest::source_path("examples/peptide_mc/zelko_input.txt"));
    auto set = [&](const std::string &label, const std::string &value) {
        size_t p = text.find(label);
        EXPECT_NE(std::string::npos, p) << label;
        size_t e = text.find('\n', p);
        text.replace(p, e - p, mctest::control_line(label, value).substr(0, 40 + value.size()));
    };
    set("use_SSE (0 = slow double prec.)", "1");
    // a check replaces the running totals by a full recompute: none in the last 6000 steps
    set("freq_check", "7000");
    if (max_steps >= 0) set("max_steps", std::to_string(max_steps));
    return text;
}

std::unique_ptr<mctest::mc_system> packed_example(int64_t max_steps) {
    mctest::layout sp;
    sp.control_text = example_control(max_steps);
    sp.sequence = testsupport::read_file(mctest::source_path("examples/peptide_mc/sequence.txt"));
    sp.db = "data/zelko_protein_database.dat";
    sp.ff = "data/oplsaa_forcefield.dat";
    auto y = mctest::build(sp);
    state *s = y->s;
    EXPECT_EQ(1, s->use_SSE);
    build_res_nb123_sse(s);
    init_constants_sse(s);
    print_err_init("errors_E.dat", s);
    s->time_run_start = run_clock::now();
    return y;
}

bool has_data_files() {
    return !testsupport::read_file(mctest::source_path("data/oplsaa_forcefield.dat")).empty();
}

// The example peptide with the packed energies runs to its last step (a failed consistency
// check on the way would end the process), and its running totals still agree with a full
// recompute 6000 steps after the last check.
TEST(PackedMonteCarlo, ExampleRunsToTheEndAndKeepsItsRunningTotal) {
    if (!has_data_files()) GTEST_SKIP() << "data files not present";
    auto y = packed_example(-1);
    state *s = y->s;
    monte_carlo(s);
    ASSERT_EQ(s->max_steps, s->step);
    const double running[6] = {s->Etotal, s->Ebond, s->Eangle, s->Edihedral, s->Ecoul, s->Evdw};
    calc_all_energies(s);
    const double full[6] = {s->Etotal, s->Ebond, s->Eangle, s->Edihedral, s->Ecoul, s->Evdw};
    for (int k = 0; k < 6; k++)
        EXPECT_NEAR(full[k], running[k], 1e-6 * std::max(1.0, std::fabs(full[k]))) << k;
}

// Step by step: after every step, accepted or rejected, the packed coordinates equal the kept
// positions rounded to float, and every internal move kind was rejected at least once.
TEST(PackedMonteCarlo, PackedCoordinatesEqualTheKeptPositionsAfterEveryStep) {
    if (!has_data_files()) GTEST_SKIP() << "data files not present";
    auto y = packed_example(3000);
    state *s = y->s;
    init_mc(s);
    int rejected[10] = {};
    while (s->step < s->max_steps) {
        const int64_t before = s->step;
        mc_step(s);
        ASSERT_EQ(before + 1, s->step);
        ASSERT_EQ(0, stale_packed_atoms(*s))
            << "step " << s->step << " move " << move_name[s->last_move.type];
        rejected[s->last_move.type] += s->last_move.accept == 0;
    }
    // (a rigid-body move of the lone peptide changes no energy and is always accepted)
    for (int kind : {CHAIN_START, CHAIN_END, CHAIN_SIDE, CHAIN_WINDOW})
        EXPECT_GT(rejected[kind], 0) << move_name[kind];
}

// The Ewald structure factors and prefactors go to their accepted copies on a commit and come
// back from them on a restore: after a trial that adds a second charge, the restore gives back
// the structure factor of the first charge alone, q exp(i k . r) at every used slot.
TEST(EwaldCopies, RestoreGivesBackTheAcceptedStructureFactors) {
    const int kmax = 2, w = 2 * kmax + 1, nslots = (kmax + 1) * w * w;
    std::vector<double> pref(nslots), pref_old(nslots);
    std::vector<std::complex<double>> S(nslots), S_old(nslots), ex(kmax + 1), ey(w), ez(w);
    ewald e{};
    e.ewald_alpha = 0.3;
    e.ewald_kmax = kmax;
    e.ewald_k2max = 6;
    e.ewald_nslots = nslots;
    e.ewald_pref = pref.data();
    e.ewald_pref_old = pref_old.data();
    e.ewald_S = S.data();
    e.ewald_S_old = S_old.data();
    e.ewald_ex = ex.data();
    e.ewald_ey = ey.data();
    e.ewald_ez = ez.data();
    const double h[3] = {6.0, 7.0, 8.0}, x1[3] = {1.3, -2.1, 0.4}, x2[3] = {-3.0, 0.5, 2.2};
    const double q = 0.8;
    calc_kvec(&e, 8 * h[0] * h[1] * h[2], h);
    add_term_to_strfac(x1, h, &e, q);
    copy_new_to_old_ewald_kvec(&e);
    copy_new_to_old_ewald_strfac(&e);
    const std::vector<double> pref_first = pref;
    // The trial: another volume and a second charge.
    calc_kvec(&e, 1.5 * 8 * h[0] * h[1] * h[2], h);
    add_term_to_strfac(x2, h, &e, -q);
    copy_old_to_new_ewald_kvec(&e);
    copy_old_to_new_ewald_strfac(&e);
    EXPECT_EQ(pref_first, pref);
    int used = 0;
    for (int kx = 0; kx <= kmax; kx++)
        for (int ky = -kmax; ky <= kmax; ky++)
            for (int kz = -kmax; kz <= kmax; kz++) {
                const int k2 = kx * kx + ky * ky + kz * kz;
                if (k2 == 0 || k2 >= 6) continue;
                used++;
                const double phase =
                    pi * (kx * x1[0] / h[0] + ky * x1[1] / h[1] + kz * x1[2] / h[2]);
                const std::complex<double> want = q * std::exp(std::complex<double>(0, phase));
                const int slot = (kx * w + ky + kmax) * w + kz + kmax;
                EXPECT_NEAR(std::abs(S[slot] - want), 0.0, 1e-12) << kx << " " << ky << " " << kz;
            }
    EXPECT_GT(used, 20);
    e.ewald_S_old = nullptr;
    EXPECT_EXIT(copy_new_to_old_ewald_strfac(&e), ::testing::ExitedWithCode(1),
                "accepted copies are not allocated");
}

} // namespace
