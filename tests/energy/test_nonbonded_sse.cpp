// The packed energies against the double-precision ones: equal to single-precision accuracy for
// every residue size from 1 to 9 atoms (full and partial blocks of four), for a residue with
// itself, linked residues, distant and periodic pairs, with the switch linear in r^2 that the
// packed path uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/log.h"
#include "energy/nonbonded_sse.h"
#include "energy/packed.h"
#include "model/nb123_sse.h"
#include "test_support.h"
#include "tiny_system.h"

namespace {

using tiny::molecule_layout;

// Single-precision accuracy of a pair sum: relative to the sum of the magnitudes of its terms.
constexpr double REL = 1e-5;

void make_packed(tiny::system &y, int flex123) {
    y.s.use_SSE = 1;
    y.s.use_gb_flex123 = flex123;
    build_res_nb123_sse(&y.s);
    init_constants_sse(&y.s);
    copy_xyz_to_sse(&y.s);
}

// Sum of |Coulomb| + |Lennard-Jones| of the atom pairs of a and b, each weighted by w(i, j).
template <class W> double magnitude(const res *a, const res *b, const double *shift, W w) {
    double sum = 0.0;
    for (int i = 0; i < a->numatoms; i++)
        for (int j = 0; j < b->numatoms; j++) {
            const double f = w(i, j);
            if (f == 0.0) continue;
            double ec, ev;
            e_dbl_nb(a->atoms[i], b->atoms[j], shift, &ec, &ev);
            sum += f * (std::fabs(ec) + std::fabs(ev));
        }
    return sum;
}

double factor_of(uint8_t code) {
    return code == 4 ? 0.5 : code == 5 ? 1.0 : 0.0;
}

const double NO_SHIFT[3] = {0.0, 0.0, 0.0};

struct sums {
    double Ec, Ev;
};

void expect_close(const sums &packed, const sums &dbl, double mag, const std::string &what) {
    EXPECT_NEAR(dbl.Ec, packed.Ec, REL * mag + 1e-7) << what;
    EXPECT_NEAR(dbl.Ev, packed.Ev, REL * mag + 1e-7) << what;
}

sums entry_energy(res *a, res *b, const state &s) {
    enb_entry e{};
    e.res1 = a;
    e.res2 = b;
    e.Ecoul_old = e.Evdw_old = 123.0; // untouched
    calc_enb_SSE(&e, &s.cutoff_rec, s.use_pbc, s.half_box, s.use_gb_flex123);
    EXPECT_EQ(123.0, e.Ecoul_old);
    EXPECT_EQ(123.0, e.Evdw_old);
    // single-precision values held in doubles
    EXPECT_EQ(static_cast<double>(static_cast<float>(e.Ecoul)), e.Ecoul);
    EXPECT_EQ(static_cast<double>(static_cast<float>(e.Evdw)), e.Evdw);
    return {e.Ecoul, e.Evdw};
}

// A residue with itself, for every size, with and without the interleaved generalized Born
// weights in the factor arrays.
TEST(PackedEnergy, SelfPairsOfEverySize) {
    for (int flex : {0, 1})
        for (int n = 1; n <= 9; n++) {
            SCOPED_TRACE("atoms " + std::to_string(n) + " flex " + std::to_string(flex));
            std::mt19937 rng(100 + n);
            tiny::system y;
            tiny::build(y, {{SOLUTE, 0, {n}}}, rng);
            const double o[3] = {3.0, -2.0, 1.0};
            tiny::place_chain(y.mols[0], o, rng);
            tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 1);
            make_packed(y, flex);
            res *r = &y.residues[0];
            sums d{};
            e_dbl_RES_RES_self(r, &d.Ec, &d.Ev);
            const sums p = entry_energy(r, r, y.s);
            const double mag = magnitude(r, r, NO_SHIFT, [&](int i, int j) {
                return i < j ? factor_of(r->nb123[ind_self(i, j, n)]) : 0.0;
            });
            expect_close(p, d, mag, "self");
            if (n <= 3) { // only 1-2 and 1-3 pairs
                EXPECT_EQ(0.0, p.Ec);
                EXPECT_EQ(0.0, p.Ev);
            } else {
                EXPECT_NE(0.0, p.Ev);
            }
        }
}

// Two linked residues of a chain, every combination of sizes: exclusion factors, no cut-off,
// no switch, also when the cut-off is far shorter than their distance.
TEST(PackedEnergy, LinkedPairsOfEverySize) {
    for (int flex : {0, 1})
        for (int na = 1; na <= 9; na++)
            for (int nb = 1; nb <= 9; nb++) {
                SCOPED_TRACE(std::to_string(na) + " x " + std::to_string(nb) + " flex " +
                             std::to_string(flex));
                std::mt19937 rng(1000 + 10 * na + nb);
                tiny::system y;
                tiny::build(y, {{PROTEIN, 0, {na, nb}}}, rng);
                const double o[3] = {-2.0, 4.0, 0.5};
                tiny::place_chain(y.mols[0], o, rng);
                tiny::set_cutoff_record(y.s, 0.5, 0.2, 0.1, 1);
                make_packed(y, flex);
                res *a = &y.residues[0], *b = &y.residues[1];
                ASSERT_EQ(1, a->ncov);
                const uint8_t *codes = a->cov[0].nb123;
                sums d{};
                e_dbl_RES_RES_nb123(a, b, codes, &d.Ec, &d.Ev);
                const sums p = entry_energy(a, b, y.s);
                const double mag = magnitude(
                    a, b, NO_SHIFT, [&](int i, int j) { return factor_of(codes[i * nb + j]); });
                expect_close(p, d, mag, "linked");
                if (na + nb > 4) {
                    EXPECT_NE(0.0, p.Ec);
                }
            }
}

// Two unlinked residues whose reference atoms lie inside the inner radius, in the switching
// zone, or at and beyond the cut-off; open and periodic, every combination of sizes.
TEST(PackedEnergy, DistantAndPeriodicPairsOfEverySize) {
    enum zone { inner, switched, beyond };
    for (int pbc : {0, 1})
        for (zone z : {inner, switched, beyond})
            for (int na = 1; na <= 9; na++)
                for (int nb = 1; nb <= 9; nb++) {
                    SCOPED_TRACE(std::to_string(na) + " x " + std::to_string(nb) + " zone " +
                                 std::to_string(z) + " pbc " + std::to_string(pbc));
                    std::mt19937 rng(7000 + 10 * na + nb);
                    tiny::system y;
                    tiny::build(y, {{SOLUTE, 0, {na}}, {SOLUTE, 0, {nb}}}, rng);
                    // periodic: the two molecules sit at opposite faces of a 30 A box along x
                    // and y, so the pair meets through the image
                    const double oa[3] = {pbc ? 12.0 : 0.0, pbc ? -12.5 : 0.0, 1.0};
                    const double ob[3] = {pbc ? -13.0 : 6.0, pbc ? 13.0 : 1.0, -0.5};
                    tiny::place_chain(y.mols[0], oa, rng);
                    tiny::place_chain(y.mols[1], ob, rng);
                    const double h[3] = {15.0, 15.0, 15.0};
                    res *a = &y.residues[0], *b = &y.residues[1];
                    double shift[3] = {0.0, 0.0, 0.0}, d2 = 0.0;
                    for (int k = 0; k < 3; k++) {
                        double dk = a->ref->x[k] - b->ref->x[k];
                        if (pbc && dk > h[k]) shift[k] = -2.0 * h[k];
                        if (pbc && dk < -h[k]) shift[k] = 2.0 * h[k];
                        d2 += (dk + shift[k]) * (dk + shift[k]);
                    }
                    if (pbc) {
                        ASSERT_NE(0.0, shift[0]);
                    }
                    const double d = std::sqrt(d2);
                    const double rc = z == inner ? d + 2.0 : z == switched ? d + 0.4 : d;
                    tiny::set_cutoff_record(y.s, rc, 1.0, 1.0, 1);
                    if (z == beyond) y.s.cutoff_rec.r2_cut = d2;
                    y.s.use_pbc = pbc;
                    std::copy(h, h + 3, y.s.half_box);
                    make_packed(y, 0);
                    const sums p = entry_energy(a, b, y.s);
                    if (z == beyond) { // the test is strict: d = rc gives 0
                        EXPECT_EQ(0.0, p.Ec);
                        EXPECT_EQ(0.0, p.Ev);
                        continue;
                    }
                    // double reference with the same rule: one shift for all atom pairs, the
                    // switch linear in r^2
                    sums ref{};
                    e_dbl_RES_RES_nb(a, b, shift, &ref.Ec, &ref.Ev);
                    cutoff lin = y.s.cutoff_rec;
                    lin.switch_form = 0;
                    feather(d2, &lin, &ref.Ec, &ref.Ev);
                    double S = z == switched ? (rc * rc - d2) / (rc * rc - (rc - 1) * (rc - 1)) : 1;
                    ASSERT_GT(S, 0.0);
                    ASSERT_LE(S, 1.0);
                    const double mag = S * magnitude(a, b, shift, [](int, int) { return 1.0; });
                    expect_close(p, ref, mag, "distant");

                    // the switch acts on the float sums and rounds back to float
                    float Ec, Ev;
                    if (pbc) {
                        const float sf[3] = {static_cast<float>(shift[0]),
                                             static_cast<float>(shift[1]),
                                             static_cast<float>(shift[2])};
                        e_nb_pbc_sse(a, b, sf, &Ec, &Ev);
                    } else {
                        e_nb_sse(a, b, &Ec, &Ev);
                    }
                    if (z == switched) {
                        Ec = static_cast<float>(
                            Ec * ((y.s.cutoff_rec.r2_cut - d2) * y.s.cutoff_rec.inv_switch_r2));
                        Ev = static_cast<float>(
                            Ev * ((y.s.cutoff_rec.r2_cut - d2) * y.s.cutoff_rec.inv_switch_r2));
                    }
                    EXPECT_EQ(static_cast<double>(Ec), p.Ec);
                    EXPECT_EQ(static_cast<double>(Ev), p.Ev);
                }
}

// An atom pair whose own displacement points against the reference displacement on a shifted
// axis still gets the residue pair's image, as in the double-precision energies.
TEST(PackedEnergy, ImageOfTheResiduePairForEveryAtomPair) {
    std::mt19937 rng(11);
    tiny::system y;
    tiny::build(y, {{SOLUTE, 0, {2}}, {SOLUTE, 0, {2}}}, rng);
    auto put = [&](int i, double x, double yy, double z) {
        y.atoms[i].x[0] = x;
        y.atoms[i].x[1] = yy;
        y.atoms[i].x[2] = z;
    };
    // references are the second atoms: 8 A apart along x in a box of half length 5, 2 A through
    // the image; the first atoms are 1.5 A apart the other way round
    put(0, -1.0, 0.0, 0.0);
    put(1, 4.0, 0.0, 0.0);
    put(2, 0.5, 0.0, 1.0);
    put(3, -4.0, 0.0, 0.0);
    tiny::set_cutoff_record(y.s, 4.0, 1.0, 0.5, 1);
    y.s.use_pbc = 1;
    y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = 5.0;
    make_packed(y, 0);
    res *a = &y.residues[0], *b = &y.residues[1];
    sums d{};
    e_dbl_RES_RES(a, b, &y.s.cutoff_rec, y.s.half_box, 1, &d.Ec, &d.Ev);
    const sums p = entry_energy(a, b, y.s);
    const double shift[3] = {-10.0, 0.0, 0.0};
    expect_close(p, d, magnitude(a, b, shift, [](int, int) { return 1.0; }), "image");
    // the mirrored image would have put the first atoms 8.5 A apart instead of 11.5 A
    EXPECT_NE(0.0, d.Ec);
}

// Entries with a water give 0 however close the water is; covalently linked residues are
// computed without a shift even when their references are more than half a box apart.
TEST(PackedEnergy, WaterEntriesAndStretchedLinks) {
    std::mt19937 rng(21);
    tiny::system y;
    tiny::build(y, {{PROTEIN, 0, {5, 6}}, {TIP3P, 1, {0}}}, rng);
    const double o[3] = {0.0, 0.0, 0.0};
    tiny::place_chain(y.mols[0], o, rng);
    // stretch the chain: the second residue 26 A further along x
    for (int k = 0; k < 6; k++)
        y.residues[1].atoms[k]->x[0] += 26.0;
    const double w[3] = {y.atoms[0].x[0] + 2.5, y.atoms[0].x[1], y.atoms[0].x[2]};
    tiny::place_water(y.mols[1], w, rng);
    tiny::set_cutoff_record(y.s, 9.0, 1.0, 1.0, 1);
    y.s.use_pbc = 1;
    y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = 12.0;
    y.s.num_mol_tip3p = 1;
    make_packed(y, 0);
    res *a = &y.residues[0], *b = &y.residues[1], *water = &y.residues[2];
    sums p = entry_energy(a, water, y.s);
    EXPECT_EQ(0.0, p.Ec);
    EXPECT_EQ(0.0, p.Ev);
    sums d{};
    e_dbl_RES_RES_nb123(a, b, a->cov[0].nb123, &d.Ec, &d.Ev);
    p = entry_energy(a, b, y.s);
    const uint8_t *codes = a->cov[0].nb123;
    expect_close(
        p, d, magnitude(a, b, NO_SHIFT, [&](int i, int j) { return factor_of(codes[i * 6 + j]); }),
        "stretched link");
    EXPECT_NE(0.0, p.Ec);
}

// A chain of four residues and a template molecule, no water.
void make_solutes(tiny::system &y, std::mt19937 &rng) {
    tiny::build(y, {{PROTEIN, 0, {4, 7, 1, 9}}, {SOLUTE, 0, {5}}, {SOLUTE, 0, {3}}}, rng);
    const double o0[3] = {-6.0, -5.0, -4.0}, o1[3] = {4.0, 3.0, 2.0}, o2[3] = {-1.0, 6.0, -3.0};
    tiny::place_chain(y.mols[0], o0, rng);
    tiny::place_chain(y.mols[1], o1, rng);
    tiny::place_chain(y.mols[2], o2, rng);
}

// The solutes on the packed path with a fresh pair list, evaluated and committed; a box of
// half length h when h > 0.
void packed_solutes(tiny::system &y, std::mt19937 &rng, double rc, double feather, double skin,
                    double h) {
    make_solutes(y, rng);
    tiny::set_cutoff_record(y.s, rc, feather, skin, 1);
    if (h > 0) {
        y.s.use_pbc = 1;
        y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = h;
    }
    make_packed(y, 0);
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    tiny::commit_all(y.s);
}

// Moves residues first..last (a chain range or a whole molecule) by small random steps.
std::pair<res *, res *> random_move(tiny::system &y, std::mt19937 &rng) {
    std::uniform_int_distribution<int> pick(0, y.s.nmol - 1);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    mol &M = y.mols[pick(rng)];
    std::uniform_int_distribution<int> pr(0, M.numres - 1);
    int a = pr(rng), b = pr(rng);
    if (a > b) std::swap(a, b);
    for (int r = a; r <= b; r++)
        for (int i = 0; i < M.res[r].numatoms; i++)
            for (int k = 0; k < 3; k++)
                M.res[r].atoms[i]->x[k] += 0.3 * U(rng);
    return {M.res + a, M.res + b};
}

// On the packed path a trial's difference equals the difference of two packed full
// recomputes; the form that stores nothing gives the same difference.
TEST(PackedEnergy, SegmentDifferenceEqualsFullRecomputes) {
    struct {
        const char *name;
        int pbc;
        double rc;
    } cases[] = {{"open, no cut-off", 0, 1e20}, {"periodic, cut-off 7", 1, 7.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(31);
        tiny::system y;
        packed_solutes(y, rng, c.rc, 1.5, 1.0, c.pbc ? 9.0 : 0.0);
        int switched = 0;
        for (int t = 0; t < 150; t++) {
            const double Ec0 = y.s.Ecoul, Ev0 = y.s.Evdw, E0 = y.s.Etotal;
            auto [first, last] = random_move(y, rng);
            double nosave_c, nosave_v;
            calc_segment_enb_SSE_nosave(first, last, &y.s.cutoff_rec, y.s.use_pbc, y.s.half_box, 0,
                                        &nosave_c, &nosave_v);
            calc_segment_dE(first, last, &y.s, 1);
            const last_move m = y.s.last_move;
            calc_all_energies(&y.s);
            const double tol = 1e-9 * (std::fabs(y.s.Ecoul) + std::fabs(y.s.Evdw) + 1.0);
            ASSERT_NEAR(y.s.Ecoul - Ec0, m.dEcoul, tol) << "trial " << t;
            ASSERT_NEAR(y.s.Evdw - Ev0, m.dEvdw, tol) << "trial " << t;
            ASSERT_NEAR(y.s.Etotal - E0, m.dE, tol + 1e-9 * std::fabs(E0)) << "trial " << t;
            EXPECT_NEAR(m.dEcoul, nosave_c, tol);
            EXPECT_NEAR(m.dEvdw, nosave_v, tol);
            for (int k = 0; k < y.s.nentries; k++) {
                const enb_entry &e = y.s.entries[k];
                switched +=
                    e.res1 != e.res2 && e.Ecoul != 0.0 &&
                    get_ref_r2min_(e.res1, e.res2, c.pbc, y.s.half_box) > y.s.cutoff_rec.r2_inner &&
                    !get_nb123_sse_SOLUTE_SOLUTE(e.res1, e.res2);
            }
            tiny::commit_all(y.s);
        }
        if (c.pbc) {
            EXPECT_GT(switched, 0);
        }
    }
}

// The volume-move difference re-evaluates the entries between molecules: after the molecules
// are shifted apart as rigid bodies it equals the difference of two full recomputes, and the
// sums that store nothing equal the stored ones.
TEST(PackedEnergy, VolumeDifferenceAndUnsavedSums) {
    std::mt19937 rng(51);
    tiny::system y;
    packed_solutes(y, rng, 9.0, 2.0, 3.0, 14.0);
    const double Ec0 = y.s.Ecoul, Ev0 = y.s.Evdw;
    for (int m = 0; m < y.s.nmol; m++)
        for (int i = 0; i < y.mols[m].numatoms; i++)
            for (int k = 0; k < 3; k++)
                y.mols[m].atoms[i].x[k] += 0.6 * (m + 1) * (k + 1);
    copy_all_to_SSE_xyz(&y.s);
    double dEc, dEv;
    enb_sse__volume(&y.s, &y.s.cutoff_rec, 1, y.s.half_box, 0, &dEc, &dEv);
    ASSERT_NE(0.0, dEc);
    calc_all_enb_SSE_nosave(&y.s, &y.s.cutoff_rec, 1, y.s.half_box, 0);
    const double Ec_nosave = y.s.Ecoul, Ev_nosave = y.s.Evdw;
    calc_all_energies(&y.s);
    const double tol = 1e-9 * (std::fabs(Ec0) + std::fabs(Ev0));
    EXPECT_NEAR(y.s.Ecoul - Ec0, dEc, tol);
    EXPECT_NEAR(y.s.Evdw - Ev0, dEv, tol);
    EXPECT_EQ(y.s.Ecoul, Ec_nosave);
    EXPECT_EQ(y.s.Evdw, Ev_nosave);
}

// With water the packed full recompute refuses instead of reporting an energy without the
// water interactions.
TEST(PackedEnergyDeathTest, RefusesWater) {
    std::mt19937 rng(41);
    tiny::system y;
    tiny::build(y, {{SOLUTE, 0, {3}}, {TIP3P, 1, {0}}}, rng);
    tiny::set_cutoff_record(y.s, 1e20, 0.5, 2.0, 0);
    y.s.num_mol_tip3p = 1;
    make_packed(y, 0);
    init_nb_lists(&y.s);
    logfile = stderr; // the message is matched on standard error
    EXPECT_EXIT(calc_all_energies(&y.s), ::testing::ExitedWithCode(1),
                "leave out every water interaction: set \"use_SSE\" 0");
}

} // namespace

namespace {

// The energy line that "calc energy files" appends to E_table.dat for a capped peptide.
std::vector<double> energy_table_line(const std::string &use_SSE) {
    const std::string data = std::string(ZELKO_SOURCE_DIR) + "/data/";
    const std::string dir = testsupport::make_temp_dir();
    testsupport::write_file(dir + "/zelko_input.txt",
                            testsupport::control_file({{"mode", "calc energy files"},
                                                       {"input type [PDB,zmx]", "seq"},
                                                       {"input file", "pep.seq"},
                                                       {"use_cutoff", "0"},
                                                       {"use_SSE (0 = slow double prec.)", use_SSE},
                                                       {"print_speed", "0"}}));
    testsupport::write_file(dir + "/pep.seq", "ACE ALA GLY SER LYS PHE ALA LEU GLU AME\n");
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(dir + "/" + f, testsupport::read_file(data + f));
    EXPECT_EQ(0, testsupport::run_in_dir(dir, ZELKO_OMP_PATH, "new"))
        << testsupport::read_file(dir + "/log.txt");
    std::istringstream in(testsupport::read_file(dir + "/E_table.dat"));
    std::string title, line;
    std::getline(in, title);
    std::getline(in, line);
    std::istringstream fields(line);
    std::string file;
    fields >> file;
    std::vector<double> E;
    for (double v; fields >> v;)
        E.push_back(v);
    return E;
}

// The program's energy table with the packed energies: the bonded terms as with double
// precision, the nonbonded ones equal to single-precision accuracy.
TEST(PackedEnergyProgram, EnergyTableAgreesWithDoublePrecision) {
    const std::vector<double> dbl = energy_table_line("0"), packed = energy_table_line("1");
    ASSERT_EQ(7u, dbl.size());
    ASSERT_EQ(7u, packed.size());
    for (int k = 1; k <= 3; k++)
        EXPECT_EQ(dbl[k], packed[k]) << k;
    for (int k : {0, 4, 5, 6})
        EXPECT_NEAR(dbl[k], packed[k], 2e-4 + 1e-5 * std::fabs(dbl[k])) << k;
    EXPECT_NE(0.0, packed[4]);
}

} // namespace
