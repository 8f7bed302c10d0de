#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "control/cutoff.h"
#include "energy/packed.h"
#include "force_system.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/e_f_sse.h"
#include "forces/e_f_sse_kernels.h"
#include "forces/pair_forces_dbl.h"
#include "model/helix.h"

namespace {

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

struct lane_width_guard {
    int32_t saved = packed_lane_width();
    ~lane_width_guard() { set_packed_lane_width(saved); }
};

// Residues of every size modulo 4 (and below four atoms) in one chain.
const std::vector<int> chain_residues = {4, 5, 6, 7, 1, 2, 3, 9};

enum kind { OPEN_CHAIN, OPEN_SOLVATED, SOLVATED_FEATHER, SOLVATED_PLAIN, WATER_ONLY };

struct scenario {
    const char *name;
    kind k;
};

const scenario scenarios[] = {
    {"chain and template molecule, open boundaries, no cut-off", OPEN_CHAIN},
    {"solvated chain, open boundaries, use_cutoff 0", OPEN_SOLVATED},
    {"solvated chain across the box face, 2 A feathering", SOLVATED_FEATHER},
    {"solvated chain across the box face, no feathering", SOLVATED_PLAIN},
    {"TIP3P box", WATER_ONLY},
};

// The 216 waters of an equilibrated box (tests/forces/water216.py): O, H1, H2 per water.
std::vector<std::array<double, 9>> read_water_box(double *edge) {
    std::ifstream in(ZELKO_SOURCE_DIR "/tests/forces/data/water216.xyz");
    int n = 0;
    in >> n >> *edge;
    std::vector<std::array<double, 9>> w(n);
    for (auto &x : w)
        for (double &c : x)
            in >> c;
    EXPECT_TRUE(in.good() && n == 216) << "water216.xyz";
    return w;
}

// The system of a scenario, with the force-array numbering of the packed path (water atoms
// unnumbered) or of the double path (every atom numbered).
void make(forcetest::system &y, kind k, unsigned seed, bool packed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    if (k == OPEN_CHAIN) {
        tiny::build(y, {{PROTEIN, 0, chain_residues}, {SOLUTE, 0, {5}}}, rng);
        forcetest::place_peptide(y, rng, -14.0, 0.0, 0.0);
        mol &L = y.mols[1];
        for (int i = 0; i < L.numatoms; i++) {
            const double p[3] = {-6.0 + 1.3 * i, 4.0 + 0.5 * U(rng), 0.5 * U(rng)};
            for (int c = 0; c < 3; c++)
                L.atoms[i].x[c] = L.atoms[i].x_old[c] = p[c];
        }
        tiny::set_cutoff_record(y.s, 1e20, 1.0, 2.0, 1);
        y.s.use_pbc = 0;
        y.s.use_grid = 0;
    } else {
        // Waters of an equilibrated box; the chain winds through it in rows of eight atoms,
        // its first atoms beyond the lower x face, and waters closer than 2.6 A to a chain atom
        // are left out.
        double edge;
        const std::vector<std::array<double, 9>> box = read_water_box(&edge);
        const double h = 0.5 * edge;
        std::vector<std::array<double, 3>> chain;
        if (k != WATER_ONLY) {
            int natoms = 0;
            for (int r : chain_residues)
                natoms += r;
            for (int i = 0; i < natoms; i++) {
                const int row = i / 8, col = row % 2 ? 7 - i % 8 : i % 8;
                chain.push_back({-h - 3.0 + 1.3 * col + 0.1 * U(rng), -h + 1.0 + 2.6 * row,
                                 -h + 3.0 + 0.4 * U(rng)});
            }
        }
        std::vector<std::array<double, 9>> waters;
        for (const auto &wat : box) {
            bool free = true;
            for (const auto &x : chain) {
                double r2 = 0.0;
                for (int c = 0; c < 3; c++) {
                    double d = wat[c] - x[c];
                    d -= edge * std::round(d / edge);
                    r2 += d * d;
                }
                free = free && r2 > 2.6 * 2.6;
            }
            if (free) waters.push_back(wat);
        }
        std::vector<tiny::molecule_layout> layout;
        if (k != WATER_ONLY) layout.push_back({PROTEIN, 0, chain_residues});
        for (size_t i = 0; i < waters.size(); i++)
            layout.push_back({TIP3P, 1, {0}});
        tiny::build(y, layout, rng);
        for (size_t i = 0; i < chain.size(); i++)
            for (int c = 0; c < 3; c++)
                y.atoms[i].x[c] = y.atoms[i].x_old[c] = chain[i][c];
        int w = k != WATER_ONLY ? 1 : 0;
        for (const auto &wat : waters) {
            atom *a = y.mols[w++].atoms;
            for (int site = 0; site < 3; site++)
                for (int c = 0; c < 3; c++)
                    a[site].x[c] = a[site].x_old[c] = wat[3 * site + c];
        }
        if (k == OPEN_SOLVATED) {
            // The cut-off of "use_cutoff" 0 as start-up sets it: its square (1e40) is +inf in
            // single precision, and so is the inner radius squared of the feathering zone.
            y.s.use_pbc = 0;
            y.s.use_cutoff = 0;
            y.s.use_feather = 1;
            y.s.cutoff_feather_depth = 2.0;
            y.s.cutoff_skin_depth = 1.0;
            y.s.use_twinrange = 0;
            y.s.use_NPT = 0;
            y.s.LJ_cutoff_correction = 0;
            set_cutoff(&y.s.cutoff_rec, &y.s);
            y.s.use_grid = 0;
        } else {
            tiny::set_cutoff_record(y.s, 7.5, 2.0, 1.0, k == SOLVATED_PLAIN ? 0 : 1);
            y.s.use_pbc = 1;
            y.s.use_grid = 1;
            y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = h;
            y.s.V = edge * edge * edge;
        }
    }
    y.s.use_SSE = packed ? 1 : 0;
    build_mol_list(&y.s);
    y.s.grid = &y.g;
    init_forces(&y.s);
    init_nblist_md(&y.s);
    if (packed) init_constants_sse(&y.s);
}

std::vector<double> forces_of(const state &s) {
    std::vector<double> f;
    for (int i = 0; i < s.natoms; i++)
        f.insert(f.end(), s.atoms[i].f, s.atoms[i].f + 3);
    return f;
}

struct energies {
    double Ebond, Eangle, Edihedral, Ecoul, Evdw, E_inter, E_intra, ESS, ESXcoul, ESXvdw, Epot;
};

energies energies_of(const state &s) {
    return {s.Ebond,   s.Eangle, s.Edihedral, s.Ecoul,  s.Evdw, s.E_inter,
            s.E_intra, s.ESS,    s.ESXcoul,   s.ESXvdw, s.Epot};
}

// Norm-wise and worst per-atom force difference, both relative to the RMS atom force.
struct force_error {
    double norm, worst;
};

force_error compare_forces(const std::vector<double> &a, const std::vector<double> &ref) {
    double d2 = 0.0, f2 = 0.0, worst2 = 0.0;
    for (size_t i = 0; i < ref.size(); i += 3) {
        double di = 0.0;
        for (int k = 0; k < 3; k++) {
            di += (a[i + k] - ref[i + k]) * (a[i + k] - ref[i + k]);
            f2 += ref[i + k] * ref[i + k];
        }
        d2 += di;
        worst2 = std::max(worst2, di);
    }
    const double rms = std::sqrt(f2 / (ref.size() / 3));
    return {std::sqrt(d2 / f2), std::sqrt(worst2) / rms};
}

void expect_energies_near(const energies &p, const energies &d, double rel) {
    const double P[] = {p.Ebond,   p.Eangle, p.Edihedral, p.Ecoul,  p.Evdw, p.E_inter,
                        p.E_intra, p.ESS,    p.ESXcoul,   p.ESXvdw, p.Epot};
    const double D[] = {d.Ebond,   d.Eangle, d.Edihedral, d.Ecoul,  d.Evdw, d.E_inter,
                        d.E_intra, d.ESS,    d.ESXcoul,   d.ESXvdw, d.Epot};
    const char *names[] = {"Ebond",   "Eangle", "Edihedral", "Ecoul",  "Evdw", "E_inter",
                           "E_intra", "ESS",    "ESXcoul",   "ESXvdw", "Epot"};
    for (int i = 0; i < 11; i++) {
        if (D[i] == 0.0) {
            EXPECT_EQ(0.0, P[i]) << names[i];
            continue;
        }
        EXPECT_NEAR(P[i], D[i], rel * std::fabs(D[i])) << names[i];
    }
}

// Remainders (partner count modulo 4) of the unswitched and switched water groups that the
// water-water kernels meet in a system.
void water_remainders(const state &s, std::set<int> *plain, std::set<int> *switched) {
    const cutoff &c = s.cutoff_rec;
    for (int i = 0; i < s.nres; i++) {
        const res *W = &s.res[i];
        if (W->kind != TIP3P) continue;
        int np = 0, ns = 0;
        for (int k = 0; k < W->nresnb_tip3p_skin; k++) {
            double sh[3], r2 = 0.0;
            get_dr_from_drcnb(sh, W->resnb_tip3p_skin_drcnb[k], s.half_box);
            for (int a = 0; a < 3; a++) {
                const double d = W->ref->x[a] + sh[a] - W->resnb_tip3p_skin[k]->ref->x[a];
                r2 += d * d;
            }
            if (r2 >= c.r2_cut) continue;
            if (c.use_feather == 1 && r2 > c.r2_inner)
                ns++;
            else
                np++;
        }
        plain->insert(np % 4);
        switched->insert(ns % 4);
    }
}

// Packed forces and energies agree with the double-precision driver's up to single-precision
// rounding, for every lane width this processor runs and on one and three threads (three
// blocks split the residues between arrays that are folded at the end).
TEST(EFSse, AgreesWithTheDoublePrecisionDriver) {
    thread_count_guard tguard;
    lane_width_guard lguard;
    std::vector<int32_t> widths = {4};
    if (packed_lanes8_available()) widths.push_back(8);
    for (const auto &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        for (int nt : {1, 3}) {
            SCOPED_TRACE(nt);
            numthreads = nt;
            forcetest::system d;
            make(d, sc.k, 21, false);
            zero_energy(&d.s);
            e_f_dbl_normal(&d.s);
            const std::vector<double> fd = forces_of(d.s);
            const energies ed = energies_of(d.s);
            if (sc.k == SOLVATED_FEATHER) {
                std::set<int> plain, switched;
                water_remainders(d.s, &plain, &switched);
                for (int r : {1, 2, 3}) {
                    EXPECT_TRUE(plain.count(r)) << "no unswitched remainder of " << r;
                    EXPECT_TRUE(switched.count(r)) << "no switched remainder of " << r;
                }
            }
            for (int32_t w : widths) {
                SCOPED_TRACE(w);
                ASSERT_TRUE(set_packed_lane_width(w));
                forcetest::system p;
                make(p, sc.k, 21, true);
                if (sc.k == OPEN_SOLVATED) {
                    ASSERT_TRUE(std::isinf(static_cast<float>(p.s.cutoff_rec.r2_cut)));
                    ASSERT_TRUE(std::isinf(static_cast<float>(p.s.cutoff_rec.r2_inner)));
                    ASSERT_GT(p.s.num_mol_tip3p, 100);
                }
                calc_e_f_all_sse(&p.s);
                const std::vector<double> fp = forces_of(p.s);
                expect_energies_near(energies_of(p.s), ed, 1e-5);
                const force_error e = compare_forces(fp, fd);
                EXPECT_LT(e.norm, 1e-5);
                EXPECT_LT(e.worst, 2e-5);
                RecordProperty(
                    std::string(sc.name) + " lanes " + std::to_string(w) + " force error",
                    testing::PrintToString(e.norm) + " worst " + testing::PrintToString(e.worst));
                // nothing accumulates from one call to the next
                calc_e_f_all_sse(&p.s);
                EXPECT_EQ(fp, forces_of(p.s));
            }
        }
    }
}

} // namespace

namespace {

// Packed positions carry single-precision rounding of their distance from the origin, so the
// agreement with the double-precision forces that the README gives depends on where the system
// lies: the solvated chain (open boundaries, 598 atoms) as built around the origin, and moved by
// 50 and 150 A along every axis. Errors: norm-wise relative to all forces, and the worst atom
// relative to its own force.
TEST(EFSse, AgreementLoosensWithTheDistanceFromTheOrigin) {
    const struct {
        double offset, norm, own;
    } rows[] = {{0.0, 1e-6, 3e-5}, {50.0, 5e-6, 2e-4}, {150.0, 2e-5, 5e-4}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.offset);
        forcetest::system d, p;
        make(d, OPEN_SOLVATED, 21, false);
        make(p, OPEN_SOLVATED, 21, true);
        for (forcetest::system *y : {&d, &p}) {
            for (int i = 0; i < y->s.natoms; i++)
                for (int c = 0; c < 3; c++) {
                    y->s.atoms[i].x[c] += r.offset;
                    y->s.atoms[i].x_old[c] += r.offset;
                }
            init_nblist_md(&y->s);
        }
        zero_energy(&d.s);
        e_f_dbl_normal(&d.s);
        calc_e_f_all_sse(&p.s);
        const std::vector<double> fd = forces_of(d.s), fp = forces_of(p.s);
        const force_error e = compare_forces(fp, fd);
        double own = 0.0;
        for (size_t i = 0; i < fd.size(); i += 3) {
            double dd = 0.0, ff = 0.0;
            for (int c = 0; c < 3; c++) {
                dd += (fp[i + c] - fd[i + c]) * (fp[i + c] - fd[i + c]);
                ff += fd[i + c] * fd[i + c];
            }
            own = std::max(own, std::sqrt(dd / ff));
        }
        printf("offset %.0f A: norm-wise %.2e, worst atom %.2e of its own force\n", r.offset,
               e.norm, own);
        EXPECT_LT(e.norm, r.norm);
        EXPECT_LT(own, r.own);
    }
}

} // namespace
