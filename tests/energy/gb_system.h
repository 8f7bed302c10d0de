// Small generalized Born test systems: atoms with force-field rows, residues, molecules, bonds,
// angles and dihedrals given as plain lists, made into a state whose residue lists and
// exclusion codes come from the program's own builder. The reference system of
// gb_reference.py is read into the same form.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "energy/enblist.h"
#include "energy/energy.h"
#include "energy/gb.h"
#include "control/checks.h"
#include "energy/gb_dbl.h"
#include "energy/membrane.h"
#include "energy/packed.h"
#include "mc/mc.h"
#include "model/nb123_sse.h"
#include "model/forcefield.h"
#include "model/reslists.h"
#include "state.h"
#include "tiny_system.h"

namespace gbtest {

// One atom of a description. res indexes description::residues, and type must be a key of
// description::types, because build looks it up with at(), which throws on a missing key.
struct atom_spec {
    std::string name;
    std::string type; // key into the type table
    int res;
    double q; // stored (scaled) charge
    double x[3];
};

// A system given as plain index lists. mols holds (kind, rigid) pairs, and every index in the term
// lists refers to description::atoms.
struct description {
    std::map<std::string, atomtype> types;
    std::vector<std::pair<int, int>> mols; // kind, rigid
    struct res_spec {
        std::string name;
        int mol;
        int ref; // atom index
    };
    std::vector<res_spec> residues;
    std::vector<atom_spec> atoms;
    struct bond_spec {
        int i, j;
        double r0;
    };
    std::vector<bond_spec> bonds;
    struct angle_spec {
        int i, m, k;
        double alpha0;
    };
    std::vector<angle_spec> angles;
    std::vector<std::array<int, 4>> dihedrals;
};

// Returns a zero-initialised atomtype. The name is truncated to fit t.name.
inline atomtype make_type(const char *name, int element, double sigma, int type) {
    atomtype t{};
    snprintf(t.name, sizeof t.name, "%s", name);
    t.element = element;
    t.sigma = sigma;
    t.type = type;
    return t;
}

// Owns every array the state points into.
struct system {
    // s points into the vectors below. Copying is deleted because a copy's state would still point
    // at the source's storage.
    state s{};
    std::vector<atomtype> types;
    std::vector<atom> atoms;
    std::vector<res> residues;
    std::vector<mol> mols;
    std::vector<bnd> bonds;
    std::vector<ang> angles;
    std::vector<dih> dihedrals;

    system() = default;
    system(const system &) = delete;
    system &operator=(const system &) = delete;
};

// Atoms of a molecule must be consecutive and its residues too, in order.
inline void build(system &y, const description &d) {
    // type_index maps each key to its slot in y.types. std::map iterates in key order, so types
    // are stored sorted by key. Atoms take addresses in y.types only after this loop, so no
    // push_back can move them.
    std::map<std::string, int> type_index;
    for (const auto &[key, t] : d.types) {
        type_index[key] = static_cast<int>(y.types.size());
        y.types.push_back(t);
    }
    // These three vectors are sized once, before any address is taken, and never grow afterwards.
    y.atoms.assign(d.atoms.size(), atom{});
    y.residues.assign(d.residues.size(), res{});
    y.mols.assign(d.mols.size(), mol{});
    // Molecules get 1-based numbers, with pdb_number equal to number, and chains 'A', 'B', 'C' in
    // order.
    for (size_t m = 0; m < d.mols.size(); m++) {
        mol &M = y.mols[m];
        M.number = static_cast<int32_t>(m + 1);
        M.pdb_number = M.number;
        M.type = d.mols[m].first;
        M.rigid = d.mols[m].second;
        M.chain = static_cast<char>('A' + m);
    }
    // Each residue takes its molecule's type as kind. M.res keeps only the first residue seen and
    // numres counts the rest, so M.res[0..numres-1] is correct only for consecutive residues.
    for (size_t r = 0; r < d.residues.size(); r++) {
        res &R = y.residues[r];
        mol &M = y.mols[d.residues[r].mol];
        R.index = static_cast<int32_t>(r);
        R.number = static_cast<int32_t>(r + 1);
        R.kind = M.type;
        R.mol = &M;
        snprintf(R.name, sizeof R.name, "%s", d.residues[r].name.c_str());
        if (!M.res) M.res = &R;
        M.numres++;
    }
    // Atoms likewise set their molecule's atoms pointer on first sight and bump the residue and
    // molecule counts. ref_flag is '*' only on the atom that its residue spec names as ref, and
    // x_old starts equal to x.
    for (size_t i = 0; i < d.atoms.size(); i++) {
        const atom_spec &sp = d.atoms[i];
        atom &a = y.atoms[i];
        res &R = y.residues[sp.res];
        a.number = static_cast<int32_t>(i + 1);
        snprintf(a.name, sizeof a.name, "%s", sp.name.c_str());
        a.atomtype = &y.types[type_index.at(sp.type)];
        a.type = a.atomtype->type;
        a.q = sp.q;
        a.res = &R;
        a.mol = R.mol;
        a.cat = 'S';
        a.ref_flag = d.residues[sp.res].ref == static_cast<int>(i) ? '*' : ' ';
        for (int k = 0; k < 3; k++)
            a.x[k] = a.x_old[k] = sp.x[k];
        R.numatoms++;
        if (!R.mol->atoms) R.mol->atoms = &a;
        R.mol->numatoms++;
    }
    // Every term is marked additional and indexed from 1 in list order. Bonds keep r0, angles keep
    // alpha0, and dihedrals get no parameters, so they stay at zero.
    for (const auto &b : d.bonds) {
        bnd t{};
        t.atom1 = &y.atoms[b.i];
        t.atom2 = &y.atoms[b.j];
        t.r0 = b.r0;
        t.additional = 1;
        t.index = static_cast<int32_t>(y.bonds.size() + 1);
        y.bonds.push_back(t);
    }
    for (const auto &g : d.angles) {
        ang t{};
        t.atom1 = &y.atoms[g.i];
        t.atom2 = &y.atoms[g.m];
        t.atom3 = &y.atoms[g.k];
        t.alpha0 = g.alpha0;
        t.additional = 1;
        t.index = static_cast<int32_t>(y.angles.size() + 1);
        y.angles.push_back(t);
    }
    for (const auto &q : d.dihedrals) {
        dih t{};
        t.atom1 = &y.atoms[q[0]];
        t.atom2 = &y.atoms[q[1]];
        t.atom3 = &y.atoms[q[2]];
        t.atom4 = &y.atoms[q[3]];
        t.additional = 1;
        t.index = static_cast<int32_t>(y.dihedrals.size() + 1);
        y.dihedrals.push_back(t);
    }
    state &s = y.s;
    s.atoms = y.atoms.data();
    s.natoms = static_cast<int32_t>(y.atoms.size());
    s.res = y.residues.data();
    s.nres = static_cast<int32_t>(y.residues.size());
    s.mol = y.mols.data();
    s.nmol = static_cast<int32_t>(y.mols.size());
    s.bnd = y.bonds.data();
    s.nbnd = static_cast<int32_t>(y.bonds.size());
    s.ang = y.angles.data();
    s.nang = static_cast<int32_t>(y.angles.size());
    s.dih = y.dihedrals.data();
    s.ndih = static_cast<int32_t>(y.dihedrals.size());
    // GB on, SSE path off, and a cut-off record of 1e20 with feather 1.0, skin 1.0 and last flag
    // 0.
    s.use_gbsa = 1;
    s.use_SSE = 0;
    s.epsilon_intra = 1.0;
    s.r_probe = 1.4;
    s.sigma = 0.0049;
    s.gb_mode = 1;
    s.gb_cutoff2 = 1e6;
    tiny::set_cutoff_record(s, 1e20, 1.0, 1.0, 0);
    // An empty description skips the builder, leaving residue lists and exclusion codes unset.
    if (s.natoms > 0) build_res_lists_and_nb123(&s);
}

// The reference system and the values that gb_reference.py computed for it.
struct reference {
    description d;
    double rc = 0, feather = 0, skin = 0, eps_in = 0, r_probe = 0, sigma = 0;
    struct scenario {
        int united = 0, flex = 0;
        double EGB = 0, ESASA = 0;
        std::vector<std::array<double, 5>> atoms; // rho, qb, vol, rbinv_const, rbinv
    };
    std::vector<scenario> scenarios;
};

// Reads one record per line, keyed by its first word; lines with other keys are ignored. A "ref"
// line appends to the most recent scenario, so one must precede it, and its leading index is read
// but not used: rows are stored in file order.
inline reference read_reference(const std::string &path) {
    reference ref;
    std::ifstream in(path);
    // This is a non-fatal check, so a missing file yields an empty reference instead of stopping
    // the caller.
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "settings") {
            ls >> ref.rc >> ref.feather >> ref.skin >> ref.eps_in >> ref.r_probe >> ref.sigma;
        } else if (key == "atomtype") {
            std::string k, name;
            int el, type;
            double sigma;
            ls >> k >> name >> el >> sigma >> type;
            ref.d.types[k] = make_type(name.c_str(), el, sigma, type);
        } else if (key == "mol") {
            int kind, rigid;
            ls >> kind >> rigid;
            ref.d.mols.push_back({kind, rigid});
        } else if (key == "res") {
            description::res_spec r;
            ls >> r.name >> r.mol >> r.ref;
            ref.d.residues.push_back(r);
        } else if (key == "atom") {
            atom_spec a;
            ls >> a.name >> a.type >> a.res >> a.q >> a.x[0] >> a.x[1] >> a.x[2];
            ref.d.atoms.push_back(a);
        } else if (key == "bond") {
            description::bond_spec b;
            ls >> b.i >> b.j >> b.r0;
            ref.d.bonds.push_back(b);
        } else if (key == "angle") {
            description::angle_spec g;
            ls >> g.i >> g.m >> g.k >> g.alpha0;
            ref.d.angles.push_back(g);
        } else if (key == "dihedral") {
            std::array<int, 4> q;
            ls >> q[0] >> q[1] >> q[2] >> q[3];
            ref.d.dihedrals.push_back(q);
        } else if (key == "scenario") {
            reference::scenario sc;
            ls >> sc.united >> sc.flex >> sc.EGB >> sc.ESASA;
            ref.scenarios.push_back(sc);
        } else if (key == "ref") {
            int i;
            std::array<double, 5> v;
            ls >> i >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
            ref.scenarios.back().atoms.push_back(v);
        }
    }
    return ref;
}

inline std::string reference_path() {
    return std::string(ZELKO_SOURCE_DIR) + "/tests/energy/data/gb_system.txt";
}

// The reference system with the settings of one scenario, set up by init_gb.
inline void build_reference(system &y, const reference &ref, int united, int flex) {
    // build's defaults are overwritten with the reference settings, and the cut-off record is set
    // with last flag 1. init_gb runs last so that it sees all of them.
    build(y, ref.d);
    state &s = y.s;
    s.epsilon_intra = ref.eps_in;
    s.r_probe = ref.r_probe;
    s.sigma = ref.sigma;
    s.united_atom = united;
    s.use_gb_flex123 = flex;
    tiny::set_cutoff_record(s, ref.rc, ref.feather, ref.skin, 1);
    init_gb(&s);
}

// The residue range a trial touched, first and last inclusive, and whether it was an internal
// move.
struct trial {
    res *first, *last;
    int with_internal;
};

// Either jiggles the atoms of a residue range of the chain (internal move) or turns and shifts a
// whole molecule (rigid-body move).
inline trial random_trial(gbtest::system &y, std::mt19937 &rng, bool internal, double jump) {
    // The molecule is picked uniformly. The internal branch needs internal, more than one residue,
    // and U > -0.2, which has probability 0.6. It relies on res.atoms and natoms, which build
    // fills through build_res_lists_and_nb123.
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    std::uniform_int_distribution<int> pick_mol(0, y.s.nmol - 1);
    mol &M = y.mols[pick_mol(rng)];
    if (internal && M.numres > 1 && U(rng) > -0.2) {
        std::uniform_int_distribution<int> pick_res(0, M.numres - 1);
        int a = pick_res(rng), b = pick_res(rng);
        // Sorting makes a..b an inclusive, ascending range, each coordinate of which moves by up
        // to ±0.12.
        if (a > b) std::swap(a, b);
        for (int r = a; r <= b; r++)
            for (int i = 0; i < M.res[r].natoms; i++)
                for (int k = 0; k < 3; k++)
                    M.res[r].atoms[i]->x[k] += 0.12 * U(rng);
        return {M.res + a, M.res + b, 1};
    }
    // Translates each axis by up to ±jump and rotates about the x axis through atom 0 by up to
    // ±0.6 rad. With phi = π/2, a point at dy = 1, dz = 0 ends at dy = 0, dz = 1.
    const double t[3] = {jump * U(rng), jump * U(rng), jump * U(rng)};
    const double phi = 0.6 * U(rng), c = std::cos(phi), sn = std::sin(phi);
    // The pivot is copied first because atom 0 itself moves in the loop; reading it live would
    // shift the pivot for later atoms.
    const double o[3] = {M.atoms[0].x[0], M.atoms[0].x[1], M.atoms[0].x[2]};
    for (int i = 0; i < M.numatoms; i++) {
        double *x = M.atoms[i].x;
        const double dy = x[1] - o[1], dz = x[2] - o[2];
        x[1] = o[1] + c * dy - sn * dz + t[1];
        x[2] = o[2] + sn * dy + c * dz + t[2];
        x[0] += t[0];
    }
    return {M.res, M.res + M.numres - 1, 0};
}

// After a Monte Carlo run: the running totals Etotal, EGB, ESASA, Ecoul and Evdw against a full
// recompute, each within abs_tol + rel_tol * max(1, |recomputed|).
inline void expect_running_totals_equal_recompute(state *s, double abs_tol, double rel_tol) {
    // The running values are captured before calc_all_energies overwrites the same fields. With
    // abs_tol 1e-6, rel_tol 1e-9 and a recomputed value of -500, the allowance is 1e-6 + 5e-7.
    const double running[] = {s->Etotal, s->EGB, s->ESASA, s->Ecoul, s->Evdw};
    calc_all_energies(s);
    const double full[] = {s->Etotal, s->EGB, s->ESASA, s->Ecoul, s->Evdw};
    for (int k = 0; k < 5; k++)
        EXPECT_NEAR(full[k], running[k], abs_tol + rel_tol * std::max(1.0, std::fabs(full[k])))
            << "Etotal, EGB, ESASA, Ecoul, Evdw: " << k;
}

} // namespace gbtest

// The start-up steps of the packed generalized Born path (the implicit membrane when switched
// on), then a Monte Carlo run of the system to "max_steps".
inline void run_packed_gb_monte_carlo(state *s) {
    // init_gb comes first, then the membrane (only when use_gb_membrane is exactly 1) and the SSE
    // lists and constants. The run clock is set just before monte_carlo.
    init_gb(s);
    if (s->use_gb_membrane == 1) init_gb_membrane(s);
    build_res_nb123_sse(s);
    init_constants_sse(s);
    print_err_init("errors_E.dat", s);
    s->time_run_start = run_clock::now();
    monte_carlo(s);
}
