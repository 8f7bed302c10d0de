#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "control/log.h"
#include "control/vecmath.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/records.h"
#include "model/topology.h"
#include "model/zmatrix.h"
#include "test_support.h"

namespace {

constexpr double deg = pi / 180.0;

// One atom line: the atom, its three references (in the same residue) and its values.
struct Line {
    const char *name, *ref_r, *ref_a, *ref_d;
    double r, alpha, theta; // A, degrees, degrees
};

struct MolDef {
    std::vector<Line> lines; // empty for a water
    int cyclical = 0;
};

// Names: residue index, atom name.
struct AddBond {
    int res1;
    const char *name1;
    int res2;
    const char *name2;
};
struct AddDih {
    int res[4];
    const char *name[4];
};

// The additional (non-z-matrix) terms as atom numbers, in array order.
std::vector<std::vector<int>> added_angles(const state &s) {
    std::vector<std::vector<int>> out;
    for (int i = s.nang_zmat; i < s.nang; i++)
        out.push_back({s.ang[i].atom1->number, s.ang[i].atom2->number, s.ang[i].atom3->number});
    return out;
}
std::vector<std::vector<int>> added_dihedrals(const state &s) {
    std::vector<std::vector<int>> out;
    for (int i = s.ndih_zmat; i < s.ndih; i++)
        out.push_back({s.dih[i].atom1->number, s.dih[i].atom2->number, s.dih[i].atom3->number,
                       s.dih[i].atom4->number});
    return out;
}

// A system of one-residue molecules built as the assembly builds it: the z-matrix of every
// molecule, then the additional bonds, the covalent lists, the improper flags, the database's
// additional dihedrals, the implied angles and dihedrals, the pointers and the sort.
struct Topo {
    state s{};
    std::vector<res> residues;
    std::vector<mol> mols;
    std::vector<std::vector<db_atom>> lines;
    std::vector<atom> atoms;

    Topo(const std::vector<MolDef> &defs, const std::vector<AddBond> &add_bonds = {},
         const std::vector<AddDih> &add_dihs = {}) {
        const size_t nm = defs.size();
        residues.assign(nm, res{});
        mols.assign(nm, mol{});
        lines.resize(nm);
        int total = 0;
        for (size_t m = 0; m < nm; m++) {
            res &R = residues[m];
            mol &M = mols[m];
            R.number = static_cast<int32_t>(m + 1);
            R.index = static_cast<int32_t>(m);
            snprintf(R.name, sizeof R.name, "R%d", static_cast<int>(m + 1));
            R.mol = &M;
            M.number = static_cast<int32_t>(m + 1);
            M.res = &R;
            M.numres = 1;
            M.chain = 'A';
            M.cyclical = defs[m].cyclical;
            const bool water = defs[m].lines.empty();
            M.type = water ? TIP3P : PROTEIN;
            M.rigid = water ? 1 : 0;
            M.numatoms = water ? 3 : static_cast<int32_t>(defs[m].lines.size());
            R.kind = M.type;
            for (const Line &l : defs[m].lines) {
                db_atom d{};
                snprintf(d.name, sizeof d.name, "%s", l.name);
                snprintf(d.name_r, sizeof d.name_r, "%s", l.ref_r);
                snprintf(d.name_a, sizeof d.name_a, "%s", l.ref_a);
                snprintf(d.name_d, sizeof d.name_d, "%s", l.ref_d);
                d.r = l.r;
                d.alpha = l.alpha * deg;
                d.theta = l.theta * deg;
                d.res = d.res_r = d.res_a = d.res_d = &R;
                lines[m].push_back(d);
            }
            M.db_atoms = lines[m].data();
            total += M.numatoms;
        }
        atoms.assign(total, atom{});
        int k = 0;
        for (size_t m = 0; m < nm; m++) {
            mol &M = mols[m];
            if (M.type == TIP3P)
                add_atoms_tip3p(&atoms[k], k + 1, &M);
            else
                construct_mol_zmatrix(&s, &M, &atoms[k], k + 1);
            k += M.numatoms;
        }
        s.atoms = atoms.data();
        s.natoms = total;
        s.mol = mols.data();
        s.nmol = static_cast<int32_t>(nm);
        s.res = residues.data();
        s.nres = static_cast<int32_t>(nm);
        s.nbnd_zmat = s.nbnd;
        for (const AddBond &b : add_bonds) {
            atom *a1 = find_atom(s.atoms, total, &residues[b.res1], b.name1);
            atom *a2 = find_atom(s.atoms, total, &residues[b.res2], b.name2);
            add_bond(&s.bnd, &s.nbnd, a2, a1, 0.0, 1);
        }
        s.nbnd_add = static_cast<int32_t>(add_bonds.size());
        calc_atom_covalent_neighbors(s.bnd, s.nbnd);
        determine_var_improper_dihedrals(s.dih, s.ndih);
        s.ndih_zmat = s.ndih;
        for (const AddDih &d : add_dihs) {
            atom *a[4];
            for (int i = 0; i < 4; i++)
                a[i] = find_atom(s.atoms, total, &residues[d.res[i]], d.name[i]);
            add_dihedral(&s.dih, &s.ndih, a[0], a[1], a[2], a[3], 0.0, 1, 1);
        }
        s.nang_zmat = s.nang;
        calc_additional_angles(s.atoms, total, &s.ang, &s.nang);
        calc_additional_dihedrals(s.atoms, total, &s.dih, &s.ndih);
        s.nang_add = s.nang - s.nang_zmat;
        s.ndih_add = s.ndih - s.ndih_zmat;
        set_atom_r_alpha_theta_pointers(&s);
        sort_add_internal_coordinates(&s);
    }
};

using Terms = std::vector<std::vector<int>>;

// Every angle and dihedral of the covalent graph, each once (a path and its reverse are one),
// less the z-matrix ones: an oracle that walks the bonds directly.
std::set<std::vector<int>> graph_terms(const state &s, int len) {
    const int n = s.natoms;
    std::vector<std::set<int>> nb(n + 1);
    for (int i = 0; i < s.nbnd; i++) {
        nb[s.bnd[i].atom1->number].insert(s.bnd[i].atom2->number);
        nb[s.bnd[i].atom2->number].insert(s.bnd[i].atom1->number);
    }
    auto canon = [](std::vector<int> p) {
        std::vector<int> r(p.rbegin(), p.rend());
        return std::min(p, r);
    };
    std::set<std::vector<int>> zmat;
    for (int i = 0; i < n; i++) {
        const atom &a = s.atoms[i];
        if (!a.ref1 || a.ref1->number <= 0 || a.ref2->number <= 0) continue;
        if (len == 3) zmat.insert(canon({a.number, a.ref1->number, a.ref2->number}));
        if (len == 4 && a.ref3->number > 0)
            zmat.insert(canon({a.number, a.ref1->number, a.ref2->number, a.ref3->number}));
    }
    std::set<std::vector<int>> out;
    std::vector<int> path;
    auto walk = [&](auto &&self, int at) -> void {
        path.push_back(at);
        if (static_cast<int>(path.size()) == len) {
            std::vector<int> c = canon(path);
            if (!zmat.count(c)) out.insert(c);
        } else {
            for (int next : nb[at])
                if (std::find(path.begin(), path.end(), next) == path.end()) self(self, next);
        }
        path.pop_back();
    };
    for (int i = 1; i <= n; i++)
        walk(walk, i);
    return out;
}

std::set<std::vector<int>> as_canonical_set(const Terms &terms) {
    std::set<std::vector<int>> out;
    for (const auto &p : terms) {
        std::vector<int> r(p.rbegin(), p.rend());
        out.insert(std::min(p, r));
    }
    return out;
}

class Topology : public ::testing::Test {
  protected:
    void SetUp() override { set_origin_atoms(); }
};

// Four carbons and their hydrogens would do, but the bare skeleton keeps the counts readable.
const MolDef kChain4 = {{{"C1", "", "", "", 2.0, 90, 30},
                         {"C2", "C1", "", "", 1.53, 100, 60},
                         {"C3", "C2", "C1", "", 1.53, 111, 0},
                         {"C4", "C3", "C2", "C1", 1.53, 111, 180}}};

TEST_F(Topology, ZmatrixTermsOfSmallMolecules) {
    struct Case {
        int natoms, bonds, angles, dihedrals;
    };
    const Case cases[] = {{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 2, 1, 0}, {4, 3, 2, 1}};
    for (const Case &c : cases) {
        MolDef m;
        m.lines.assign(kChain4.lines.begin(), kChain4.lines.begin() + c.natoms);
        // A water in front: three atoms, no terms, and the numbers continue after it.
        Topo t({MolDef{}, m});
        SCOPED_TRACE(c.natoms);
        EXPECT_EQ(3 + c.natoms, t.s.natoms);
        EXPECT_EQ(c.bonds, t.s.nbnd);
        EXPECT_EQ(c.angles, t.s.nang);
        EXPECT_EQ(c.dihedrals, t.s.ndih);
        EXPECT_EQ(c.bonds, t.s.nbnd_zmat);
        EXPECT_EQ(0, t.s.nang_add);
        EXPECT_EQ(0, t.s.ndih_add);
        for (int i = 0; i < t.s.natoms; i++)
            EXPECT_EQ(i + 1, t.atoms[i].number);
        EXPECT_EQ(&t.atoms[3], t.mols[1].atoms);
        EXPECT_EQ(&t.atoms[0], t.mols[0].atoms);
    }
    // The four-atom chain: who places whom, and the values.
    Topo t({kChain4});
    const atom *a = t.s.atoms;
    EXPECT_EQ(&a_origin2, a[0].ref1);
    EXPECT_EQ(&a_origin1, a[0].ref2);
    EXPECT_EQ(&a_origin0, a[0].ref3);
    EXPECT_EQ(&a[0], a[1].ref1);
    EXPECT_EQ(&a_origin2, a[1].ref2);
    EXPECT_EQ(&a_origin1, a[1].ref3);
    EXPECT_EQ(&a[1], a[2].ref1);
    EXPECT_EQ(&a[0], a[2].ref2);
    EXPECT_EQ(&a_origin2, a[2].ref3);
    EXPECT_EQ(a[1].x, a[2].ref1_x);
    EXPECT_EQ(&a[2], a[3].ref1);
    EXPECT_EQ(&a[1], a[3].ref2);
    EXPECT_EQ(&a[0], a[3].ref3);
    EXPECT_EQ(&a[1], t.s.bnd[0].atom1);
    EXPECT_EQ(&a[0], t.s.bnd[0].atom2);
    EXPECT_DOUBLE_EQ(1.53, t.s.bnd[0].r);
    EXPECT_DOUBLE_EQ(111 * deg, t.s.ang[0].alpha);
    EXPECT_DOUBLE_EQ(180 * deg, t.s.dih[0].theta);
    EXPECT_EQ(0, t.s.dih[0].improper);
    for (int i = 0; i < t.s.nbnd; i++)
        EXPECT_EQ(i + 1, t.s.bnd[i].index);
    // Each atom's three values are reached through its pointers, in its molecule or its terms.
    EXPECT_EQ(&t.mols[0].dof[0], a[0].r);
    EXPECT_EQ(&t.mols[0].dof[2], a[0].theta);
    EXPECT_EQ(&t.s.bnd[0].r, a[1].r);
    EXPECT_EQ(&t.mols[0].dof[3], a[1].alpha);
    EXPECT_EQ(&t.mols[0].dof[4], a[1].theta);
    EXPECT_EQ(&t.s.ang[0].alpha, a[2].alpha);
    EXPECT_EQ(&t.mols[0].dof[5], a[2].theta);
    EXPECT_EQ(&t.s.dih[0].theta, a[3].theta);
    // The mark is left clean.
    for (const atom &x : t.atoms)
        EXPECT_EQ(0, x.selected);
}

// C2 carries C1, C3, C4 and C5; H6 sits on C3. C4 and C5 are placed by improper references.
const MolDef kBranched = {{{"C1", "", "", "", 2.0, 90, 30},
                           {"C2", "C1", "", "", 1.53, 100, 60},
                           {"C3", "C2", "C1", "", 1.53, 109.5, 0},
                           {"C4", "C2", "C1", "C3", 1.53, 109.5, 120},
                           {"C5", "C2", "C1", "C3", 1.53, 109.5, 240},
                           {"H6", "C3", "C2", "C1", 1.09, 109.5, 60}}};

TEST_F(Topology, BranchedMoleculeGetsEachImpliedTermOnceInSortedOrder) {
    // Database impropers: (C1 C3 C2 C4) is turned round, (C2 C3 H6 C1) sorts last.
    Topo t({kBranched}, {},
           {{{0, 0, 0, 0}, {"C1", "C3", "C2", "C4"}}, {{0, 0, 0, 0}, {"C2", "C3", "H6", "C1"}}});
    EXPECT_EQ(5, t.s.nbnd);
    EXPECT_EQ(4, t.s.nang_zmat);
    EXPECT_EQ(3, t.s.ndih_zmat);
    // z-matrix dihedrals: C4 and C5 hang on C2 but their third reference C3 is not bonded to C1.
    EXPECT_EQ(1, t.s.dih[0].improper);
    EXPECT_EQ(1, t.s.dih[1].improper);
    EXPECT_EQ(0, t.s.dih[2].improper);
    EXPECT_EQ(Terms({{3, 2, 4}, {3, 2, 5}, {4, 2, 5}}), added_angles(t.s));
    EXPECT_EQ(3, t.s.nang_add);
    EXPECT_EQ(Terms({{4, 2, 3, 1}, {4, 2, 3, 6}, {5, 2, 3, 6}, {2, 3, 6, 1}}),
              added_dihedrals(t.s));
    EXPECT_EQ(4, t.s.ndih_add);
    const int improper[] = {1, 0, 0, 1};
    for (int i = 0; i < 4; i++) {
        const dih &d = t.s.dih[t.s.ndih_zmat + i];
        EXPECT_EQ(improper[i], d.improper) << i;
        EXPECT_EQ(1, d.additional);
        EXPECT_EQ(t.s.ndih_zmat + i + 1, d.index);
    }
    for (int i = 0; i < t.s.nang; i++)
        EXPECT_EQ(i + 1, t.s.ang[i].index);
    EXPECT_EQ(graph_terms(t.s, 3), as_canonical_set(added_angles(t.s)));
}

// Three-membered ring C1-C2-C3 closed by an additional bond, one hydrogen on each carbon.
const MolDef kRing3 = {{{"C1", "", "", "", 2.0, 90, 30},
                        {"C2", "C1", "", "", 1.51, 100, 60},
                        {"C3", "C2", "C1", "", 1.51, 60, 0},
                        {"H4", "C1", "C2", "C3", 1.08, 118, 105},
                        {"H5", "C2", "C1", "C3", 1.08, 118, 255},
                        {"H6", "C3", "C2", "C1", 1.08, 118, 105}}};

TEST_F(Topology, ThreeMemberedRingHasNoDihedralBackToItsFirstAtom) {
    Topo t({kRing3}, {{0, "C1", 0, "C3"}});
    EXPECT_EQ(6, t.s.nbnd);
    EXPECT_EQ(1, t.s.nbnd_add);
    // the closing bond is (second atom, first atom), length 0, additional
    const bnd &close = t.s.bnd[5];
    EXPECT_EQ(3, close.atom1->number);
    EXPECT_EQ(1, close.atom2->number);
    EXPECT_EQ(0.0, close.r);
    EXPECT_EQ(1, close.additional);
    // 9 angles in the graph, 4 of them z-matrix; 9 dihedrals, 3 of them z-matrix.
    EXPECT_EQ(5, t.s.nang_add);
    EXPECT_EQ(6, t.s.ndih_add);
    for (const auto &d : added_dihedrals(t.s)) {
        EXPECT_NE(d[0], d[3]);
        EXPECT_LT(d[1], d[2]); // proper ones are written with the smaller middle atom first
    }
    EXPECT_EQ(graph_terms(t.s, 3), as_canonical_set(added_angles(t.s)));
    EXPECT_EQ(graph_terms(t.s, 4), as_canonical_set(added_dihedrals(t.s)));
    const auto dih = added_dihedrals(t.s);
    EXPECT_TRUE(std::is_sorted(dih.begin(), dih.end(), [](const auto &x, const auto &y) {
        return std::vector<int>{x[1], x[2], x[0], x[3]} < std::vector<int>{y[1], y[2], y[0], y[3]};
    }));
}

// Six-membered ring with a hydrogen on C1, closed by an additional bond, next to a chain: the
// implied terms across the closing bond, each once, match a direct walk of the bonds.
TEST_F(Topology, RingsAndChainsMatchAWalkOfTheBonds) {
    const MolDef ring6 = {{{"C1", "", "", "", 2.0, 90, 30},
                           {"C2", "C1", "", "", 1.4, 100, 60},
                           {"C3", "C2", "C1", "", 1.4, 120, 0},
                           {"C4", "C3", "C2", "C1", 1.4, 120, 0},
                           {"C5", "C4", "C3", "C2", 1.4, 120, 0},
                           {"C6", "C5", "C4", "C3", 1.4, 120, 0},
                           {"H7", "C1", "C2", "C3", 1.0, 120, 180}}};
    Topo t({kChain4, ring6, MolDef{}, kBranched}, {{1, "C1", 1, "C6"}});
    const auto angles = graph_terms(t.s, 3), dihedrals = graph_terms(t.s, 4);
    EXPECT_EQ(angles, as_canonical_set(added_angles(t.s)));
    EXPECT_EQ(dihedrals, as_canonical_set(added_dihedrals(t.s)));
    EXPECT_EQ(angles.size(), added_angles(t.s).size()); // no term twice
    EXPECT_EQ(dihedrals.size(), added_dihedrals(t.s).size());
    // across the closing bond C6-C1 (atoms 10 and 5)
    EXPECT_TRUE(angles.count({5, 10, 9}));
    EXPECT_TRUE(angles.count({6, 5, 10}));
    EXPECT_TRUE(dihedrals.count({5, 10, 9, 8}));
    EXPECT_TRUE(dihedrals.count({7, 6, 5, 10}));
    EXPECT_TRUE(dihedrals.count({9, 10, 5, 11}));
    // the z-matrix dihedrals come first, in molecule and atom order
    const int placed[] = {4, 8, 9, 10, 11, 18, 19, 20};
    ASSERT_EQ(8, t.s.ndih_zmat);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(placed[i], t.s.dih[i].atom1->number);
}

// A ring molecule: every atom placed by atoms of the ring, so every atom has its bond, angle and
// dihedral and nothing is implied beyond them.
TEST_F(Topology, CyclicalMoleculePlacesItsFirstAtomsByTheRing) {
    MolDef ring = {{{"C1", "C6", "C5", "C4", 1.5, 111, 300},
                    {"C2", "C1", "C6", "C5", 1.5, 111, 60},
                    {"C3", "C2", "C1", "C6", 1.5, 111, 300},
                    {"C4", "C3", "C2", "C1", 1.5, 111, 60},
                    {"C5", "C4", "C3", "C2", 1.5, 111, 300},
                    {"C6", "C5", "C4", "C3", 1.5, 111, 60}},
                   1};
    Topo t({ring});
    EXPECT_EQ(6, t.s.nbnd);
    EXPECT_EQ(6, t.s.nang);
    EXPECT_EQ(6, t.s.ndih);
    EXPECT_EQ(0, t.s.nang_add);
    EXPECT_EQ(0, t.s.ndih_add);
    const atom *a = t.s.atoms;
    EXPECT_EQ(&a[5], a[0].ref1);
    EXPECT_EQ(&a[4], a[0].ref2);
    EXPECT_EQ(&a[3], a[0].ref3);
    EXPECT_EQ(&a[0], a[1].ref1);
    EXPECT_EQ(&a[5], a[1].ref2);
    EXPECT_EQ(&a[5], a[2].ref3);
    EXPECT_EQ(1, a[0].number);
    // the references of atom 1 start in the dummy frame
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a_origin0.x[i], a[5].x[i]);
        EXPECT_EQ(a_origin1.x[i], a[4].x[i]);
        EXPECT_EQ(a_origin2.x[i], a[3].x[i]);
    }
    // all three values of every atom live in its terms, none in dof
    for (int k = 0; k < 6; k++) {
        EXPECT_GE(a[k].r, &t.s.bnd[0].r);
        EXPECT_LE(a[k].r, &t.s.bnd[5].r);
        EXPECT_GE(a[k].alpha, &t.s.ang[0].alpha);
        EXPECT_LE(a[k].alpha, &t.s.ang[5].alpha);
        EXPECT_GE(a[k].theta, &t.s.dih[0].theta);
        EXPECT_LE(a[k].theta, &t.s.dih[5].theta);
    }
    EXPECT_DOUBLE_EQ(300 * deg, *a[0].theta);
    EXPECT_DOUBLE_EQ(111 * deg, *a[1].alpha);
    EXPECT_DOUBLE_EQ(60 * deg, *a[1].theta);
    EXPECT_DOUBLE_EQ(300 * deg, *a[2].theta);
    // A chair: its internal coordinates, taken from real positions, rebuild it. The first pass
    // starts from the dummy frame of the references; the second from the ring of the first.
    double chair[6][3];
    for (int k = 0; k < 6; k++) {
        chair[k][0] = 1.45 * std::cos(k * pi / 3);
        chair[k][1] = 1.45 * std::sin(k * pi / 3);
        chair[k][2] = k % 2 ? 0.25 : -0.25;
    }
    for (int k = 0; k < 6; k++)
        copy_vector(chair[k], t.atoms[k].x);
    get_internals_from_cartesians_state(&t.s);
    for (int k = 0; k < 3; k++)
        zero_vector(t.atoms[k].x);
    copy_vector(a_origin2.x, t.atoms[3].x);
    copy_vector(a_origin1.x, t.atoms[4].x);
    copy_vector(a_origin0.x, t.atoms[5].x);
    construct_cartesians_state(&t.s);
    construct_cartesians_state(&t.s);
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < i; j++)
            EXPECT_NEAR(getdistance(chair[i], chair[j]), getdistance(a[i].x, a[j].x), 1e-9)
                << i << " " << j;
}

// The z-matrix values, wired through the pointers, give the geometry back.
TEST_F(Topology, PositionsBuiltFromTheDatabaseValues) {
    Topo t({kBranched, kChain4});
    construct_cartesians_state(&t.s);
    const atom *a = t.s.atoms;
    EXPECT_NEAR(1.53, getdistance(a[2].x, a[1].x), 1e-12);
    EXPECT_NEAR(109.5 * deg, getangle(a[2].x, a[1].x, a[0].x), 1e-12);
    EXPECT_NEAR(240 * deg, getdihedral(a[4].x, a[1].x, a[0].x, a[2].x), 1e-12);
    EXPECT_NEAR(60 * deg, getdihedral(a[5].x, a[2].x, a[1].x, a[0].x), 1e-12);
    EXPECT_NEAR(180 * deg, getdihedral(a[9].x, a[8].x, a[7].x, a[6].x), 1e-12);
    // every term record starts zeroed apart from what it was given
    for (int i = 0; i < t.s.ndih; i++) {
        const dih &d = t.s.dih[i];
        EXPECT_EQ(nullptr, d.dihedraltype);
        EXPECT_EQ(0.0, d.V1 + d.V2 + d.V3 + d.theta_old + d.E + d.E_old + d.range);
        EXPECT_EQ(0, d.excluded + d.moved);
    }
    for (int i = 0; i < t.s.nang; i++)
        EXPECT_EQ(0.0, t.s.ang[i].k0 + t.s.ang[i].alpha0 + t.s.ang[i].E + t.s.ang[i].range);
}

TEST_F(Topology, ImproperFlagLooksOnlyAtTheOuterBonds) {
    Topo t({kChain4});
    atom *a = t.s.atoms; // bonds 1-2, 2-3, 3-4
    struct Case {
        int i[4];
        int improper;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 0}, // ordinary
        {{1, 0, 3, 2}, 0}, // middle atoms not bonded: still proper
        {{0, 1, 3, 2}, 0}, // reversed outer bond
        {{0, 2, 1, 3}, 1}, // first pair not bonded
        {{0, 1, 2, 0}, 1}, // last pair not bonded
    };
    for (const Case &c : cases) {
        dih d{};
        d.atom1 = &a[c.i[0]];
        d.atom2 = &a[c.i[1]];
        d.atom3 = &a[c.i[2]];
        d.atom4 = &a[c.i[3]];
        d.improper = 7;
        determine_var_improper_dihedrals(&d, 1);
        EXPECT_EQ(c.improper, d.improper) << c.i[0] << c.i[1] << c.i[2] << c.i[3];
    }
}

TEST_F(Topology, FlipsAndOrderings) {
    std::vector<atom> a(6, atom{});
    for (int i = 0; i < 6; i++)
        a[i].number = i + 1;
    ang x{};
    x.atom1 = &a[4];
    x.atom2 = &a[1];
    x.atom3 = &a[2];
    flip_ang(&x);
    EXPECT_EQ(3, x.atom1->number);
    EXPECT_EQ(5, x.atom3->number);
    flip_ang(&x);
    EXPECT_EQ(3, x.atom1->number);
    dih d{};
    d.atom1 = &a[0];
    d.atom2 = &a[4];
    d.atom3 = &a[2];
    d.atom4 = &a[5];
    flip_dih(&d);
    EXPECT_EQ(6, d.atom1->number);
    EXPECT_EQ(3, d.atom2->number);
    EXPECT_EQ(5, d.atom3->number);
    EXPECT_EQ(1, d.atom4->number);
    // compare_ang: vertex, then first, then last atom
    ang p{}, q{};
    p.atom1 = &a[5], p.atom2 = &a[0], p.atom3 = &a[5];
    q.atom1 = &a[0], q.atom2 = &a[1], q.atom3 = &a[0];
    EXPECT_LT(compare_ang(&p, &q), 0);
    q.atom2 = &a[0];
    EXPECT_GT(compare_ang(&p, &q), 0);
    q.atom1 = &a[5], q.atom3 = &a[5];
    EXPECT_EQ(0, compare_ang(&p, &q));
    // compare_dih: atom2, atom3, atom1, atom4
    dih e{}, f{};
    e.atom1 = &a[0], e.atom2 = &a[1], e.atom3 = &a[3], e.atom4 = &a[5];
    f.atom1 = &a[5], f.atom2 = &a[1], f.atom3 = &a[2], f.atom4 = &a[0];
    EXPECT_GT(compare_dih(&e, &f), 0);
    f.atom3 = &a[3];
    EXPECT_LT(compare_dih(&e, &f), 0);
    f.atom1 = &a[0];
    EXPECT_LT(compare_dih(&f, &e), 0);
    f.atom4 = &a[5];
    EXPECT_EQ(0, compare_dih(&e, &f));
}

// Peptides from a small database through the whole assembly: the implied terms are those of a
// walk over the bonds, each once and in sorted order; a linear chain rebuilt from the database
// values shows every z-matrix value.
TEST_F(Topology, PeptidesFromTheDatabaseMatchAWalkOfTheBonds) {
    db_entry *entries = nullptr;
    int32_t nentries = 0;
    load_db(ZELKO_SOURCE_DIR "/tests/model/fixtures/db_small.dat", &entries, &nentries);
    const std::string dir = testsupport::make_temp_dir();
    for (const char *seq : {"ALA CYSH GLY ALA", "(AGGCA)", "GLY ALA"}) {
        SCOPED_TRACE(seq);
        state s{};
        testsupport::write_file(dir + "/seq", seq);
        load_sequence((dir + "/seq").c_str(), &s, entries, nentries);
        ASSERT_GT(s.natoms, 10);
        const auto angles = graph_terms(s, 3), dihedrals = graph_terms(s, 4);
        EXPECT_EQ(angles, as_canonical_set(added_angles(s)));
        EXPECT_EQ(angles.size(), added_angles(s).size());
        const auto add_dih = added_dihedrals(s);
        std::set<std::vector<int>> proper;
        int impropers = 0;
        for (int i = s.ndih_zmat; i < s.ndih; i++) {
            if (s.dih[i].improper) {
                impropers++;
                EXPECT_LT(s.dih[i].atom2->number, s.dih[i].atom3->number);
            } else {
                proper.insert(add_dih[i - s.ndih_zmat]);
            }
        }
        EXPECT_EQ(dihedrals, as_canonical_set({proper.begin(), proper.end()}));
        EXPECT_EQ(dihedrals.size(), proper.size());
        int middle_gly = 0; // each has the improper -C CA N H
        for (int i = 0; i < s.nres; i++)
            middle_gly += strcmp(s.res[i].name, "GLY") == 0 && s.res[i].seqpos == 'M';
        EXPECT_EQ(middle_gly, impropers);
        const auto in_order = [](const auto &x, const auto &y) {
            return std::vector<int>{x[1], x[2], x[0], x[3]} <=
                   std::vector<int>{y[1], y[2], y[0], y[3]};
        };
        EXPECT_TRUE(std::is_sorted(add_dih.begin(), add_dih.end(), in_order));
        for (int i = 0; i < s.natoms; i++) {
            const atom &a = s.atoms[i];
            ASSERT_TRUE(a.r && a.alpha && a.theta) << i;
            EXPECT_EQ(0, a.selected);
        }
        construct_cartesians_state(&s);
        for (int i = 0; i < s.nbnd_zmat; i++)
            EXPECT_NEAR(s.bnd[i].r, getdistance(s.bnd[i].atom1->x, s.bnd[i].atom2->x), 1e-12);
        for (int i = 0; i < s.nang_zmat; i++) {
            const ang &g = s.ang[i];
            EXPECT_NEAR(g.alpha, getangle(g.atom1->x, g.atom2->x, g.atom3->x), 1e-9);
        }
        for (int i = 0; i < s.ndih_zmat; i++) {
            const dih &d = s.dih[i];
            const double t = getdihedral(d.atom1->x, d.atom2->x, d.atom3->x, d.atom4->x);
            EXPECT_LT(std::fabs(std::remainder(d.theta - t, 2 * pi)), 1e-7) << i;
            // CB hangs on CA by N and C, which are not bonded to each other
            EXPECT_EQ(strcmp(d.atom1->name, "CB") == 0 ? 1 : 0, d.improper) << d.atom1->name;
        }
    }
    std::filesystem::remove_all(dir);
}

// Reads what the log got since `from`.
std::string log_since(FILE *f, long from) {
    fflush(f);
    fseek(f, from, SEEK_SET);
    std::string out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back(static_cast<char>(c));
    return out;
}

TEST_F(Topology, MissingReferenceAtomEndsTheRunWithItsName) {
    FILE *saved = logfile;
    logfile = tmpfile();
    ASSERT_NE(nullptr, logfile);
    MolDef bad = kChain4;
    bad.lines[3].ref_d = "CX";
    EXPECT_EXIT(Topo t({bad}), ::testing::ExitedWithCode(1), "");
    EXPECT_NE(std::string::npos,
              log_since(logfile, 0)
                  .find("find_atom: error: did not find atom CX in residue R1   1 - "
                        "check database file\n"))
        << log_since(logfile, 0);
    // a reference that stands later in the molecule is not found either
    MolDef later = kChain4;
    later.lines[3].ref_d = "C4";
    const long mark = ftell(logfile);
    EXPECT_EXIT(Topo t({later}), ::testing::ExitedWithCode(1), "");
    EXPECT_NE(std::string::npos, log_since(logfile, mark).find("did not find atom C4"));
    fclose(logfile);
    logfile = saved;
}

TEST_F(Topology, CovalentNeighboursInTheLog) {
    FILE *saved = logfile;
    logfile = tmpfile();
    ASSERT_NE(nullptr, logfile);
    MolDef three;
    three.lines.assign(kChain4.lines.begin(), kChain4.lines.begin() + 3);
    Topo t({three});
    EXPECT_EQ(2, t.atoms[1].ncov);
    print_covalent_neighbors(t.s.atoms, t.s.natoms);
    EXPECT_EQ("covalent neighbors\n"
              "  C1 (R1   A   1)  --   C2 (R1   A   1)\n"
              "  C2 (R1   A   1)  --   C1 (R1   A   1) --   C3 (R1   A   1)\n"
              "  C3 (R1   A   1)  --   C2 (R1   A   1)\n",
              log_since(logfile, 0));
    fclose(logfile);
    logfile = saved;
}

} // namespace
