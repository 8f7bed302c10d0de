// Small molecular systems built by hand for the energy tests: a polymer chain whose atoms are
// bonded in a line (so exclusion codes follow the distance along the line), a template
// molecule, and TIP3P waters. Every bond, angle and dihedral is an energy-only term, so its
// value follows the positions.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "energy/enblist.h"
#include "energy/energy.h"
#include "energy/nonbonded_dbl.h"
#include "model/reslists.h"
#include "model/restraints.h"
#include "state.h"

namespace tiny {

struct residue_spec {
    int kind;   // PROTEIN, SOLUTE or TIP3P
    int natoms; // ignored for TIP3P (three sites)
};

// Read only by build: type picks water or line-bonded atoms, rigid is copied into the mol, and
// each entry of residue_atoms makes one residue of that many atoms, except that a TIP3P residue
// always gets three atoms whatever its entry says.
struct molecule_layout {
    int type;
    int rigid;
    std::vector<int> residue_atoms; // atoms per residue; one entry of 0 for a water
};

// Owns every array the state points into.
struct system {
    // The state holds raw pointers into the vectors below, and the residues point into the
    // per-residue lists, so nothing here may be resized once build has run.
    state s{};
    std::vector<atom> atoms;
    std::vector<res> residues;
    std::vector<mol> mols;
    std::vector<bnd> bonds;
    std::vector<ang> angles;
    std::vector<dih> dihedrals;
    std::vector<std::vector<atom *>> res_atoms;
    std::vector<std::vector<bnd *>> res_bonds;
    std::vector<std::vector<ang *>> res_angles;
    std::vector<std::vector<dih *>> res_dihs;
    std::vector<std::vector<uint8_t>> self_codes;
    // Each matrix covers one pair of neighbouring residues and is shared by the res_cov entries of
    // both.
    std::vector<std::vector<uint8_t>> pair_codes;
    std::vector<std::vector<res_cov>> covs;
    std::vector<dih_restraint> rst;
    restraints rst_set{};

    system() = default;
    // Copying is deleted because a copy's state and residues would still point into the arrays of
    // the object it came from.
    system(const system &) = delete;
    system &operator=(const system &) = delete;
};

// Derives every radius from rc: with rc 10, feather_depth 1 and skin 2 it gives r_inner 9, r_list
// 12, inv_switch_r2 1/(100-81) = 1/19 and inv_feather 1; any rc of 1e19 or more, such as the 1e20
// used for open systems, turns the cut-off off.
inline void set_cutoff_record(state &s, double rc, double feather_depth, double skin,
                              int use_feather) {
    cutoff &c = s.cutoff_rec;
    s.cutoff = rc;
    c.r_inner = rc - feather_depth;
    c.r_cut = rc;
    c.r_list = rc + skin;
    c.r2_inner = c.r_inner * c.r_inner;
    c.r2_cut = rc * rc;
    c.r2_list = c.r_list * c.r_list;
    c.inv_switch_r2 = 1.0 / (rc * rc - c.r_inner * c.r_inner);
    c.inv_feather = 1.0 / (rc - c.r_inner);
    c.use_feather = use_feather;
    c.switch_form = 1;
    s.use_feather = use_feather;
    s.use_cutoff = rc < 1e19;
}

// Builds the molecules in order. Positions: chain atoms 1.5 A apart along a wavy line from
// `origin`, other molecules spread by the caller afterwards.
inline void build(system &y, const std::vector<molecule_layout> &layout, std::mt19937 &rng) {
    // Called before any tip3p_ value is read below.
    init_tip3p();
    // A first pass counts atoms and residues so that every array is sized once: layout {4,3,4,4}
    // plus {5} gives 20 atoms in 5 residues, and each water adds 3 atoms and 1 residue.
    int natoms = 0, nres = 0;
    for (const auto &m : layout)
        for (int n : m.residue_atoms) {
            natoms += m.type == TIP3P ? 3 : n;
            nres++;
        }
    y.atoms.assign(natoms, atom{});
    y.residues.assign(nres, res{});
    y.mols.assign(layout.size(), mol{});
    y.res_atoms.assign(nres, {});
    y.res_bonds.assign(nres, {});
    y.res_angles.assign(nres, {});
    y.res_dihs.assign(nres, {});
    y.self_codes.assign(nres, {});
    y.covs.assign(nres, {});
    y.pair_codes.reserve(4 * nres);
    std::uniform_real_distribution<double> U(-1.0, 1.0);

    // ia and ir are running cursors into the atom and residue arrays, so molecules and their
    // residues are laid out in layout order.
    int ia = 0, ir = 0;
    for (size_t m = 0; m < layout.size(); m++) {
        mol &M = y.mols[m];
        M.number = static_cast<int32_t>(m + 1);
        M.type = layout[m].type;
        M.rigid = layout[m].rigid;
        M.chain = static_cast<char>('A' + m);
        M.pdb_number = static_cast<int32_t>(m + 1);
        M.atoms = &y.atoms[ia];
        M.res = &y.residues[ir];
        M.numres = static_cast<int32_t>(layout[m].residue_atoms.size());
        int first_atom = ia;
        for (int n : layout[m].residue_atoms) {
            res &R = y.residues[ir];
            R.index = ir;
            R.number = ir + 1;
            R.kind = layout[m].type;
            R.mol = &M;
            // A water residue puts nothing in res_atoms, so its natoms ends as 0; only the oxygen
            // gets Lennard-Jones terms, and the hydrogens keep the zeros of atom{}.
            if (layout[m].type == TIP3P) {
                strcpy(R.name, "HOH");
                atom *w = &y.atoms[ia];
                const double q[3] = {tip3p_qO, tip3p_qH, tip3p_qH};
                for (int k = 0; k < 3; k++) {
                    w[k].res = &R;
                    w[k].mol = &M;
                    w[k].q = q[k];
                    w[k].number = ia + k + 1;
                }
                w[0].sqrtA = tip3p_AO;
                w[0].sqrtB = tip3p_BO;
                R.ref = &w[0];
                ia += 3;
            } else {
                strcpy(R.name, layout[m].type == PROTEIN ? "ALA" : "LIG");
                R.numatoms = n;
                for (int k = 0; k < n; k++) {
                    atom &a = y.atoms[ia + k];
                    a.res = &R;
                    a.mol = &M;
                    a.res_index = k;
                    a.number = ia + k + 1;
                    // Random charge in (-6, 6), sqrtA in [300, 700) and sqrtB in [10, 20).
                    a.q = 6.0 * U(rng);
                    a.sqrtA = 300.0 + 400.0 * std::fabs(U(rng));
                    a.sqrtB = 10.0 + 10.0 * std::fabs(U(rng));
                    y.res_atoms[ir].push_back(&a);
                }
                // The reference atom is the middle one: index 2 of a four-atom residue, 1 of a
                // three-atom one.
                R.ref = &y.atoms[ia + n / 2];
                ia += n;
            }
            ir++;
        }
        M.numatoms = ia - first_atom;
    }
    // The atom lists go to the residues only now, because a push_back during the loop above could
    // move a list's storage.
    for (int r = 0; r < nres; r++) {
        res &R = y.residues[r];
        R.natoms = static_cast<int32_t>(y.res_atoms[r].size());
        R.atoms = y.res_atoms[r].data();
    }

    // Non-water molecules: atoms bonded in a line; terms for every run of 2, 3 and 4 atoms.
    size_t nb = 0, na = 0, nd = 0;
    // A line of n atoms has n-1 bonds, n-2 angles and n-3 dihedrals; a 15-atom chain gives 14, 13
    // and 12, sized up front so that the term pointers kept in the residue lists stay valid.
    for (size_t m = 0; m < layout.size(); m++)
        if (layout[m].type != TIP3P) {
            int n = y.mols[m].numatoms;
            nb += n > 1 ? n - 1 : 0;
            na += n > 2 ? n - 2 : 0;
            nd += n > 3 ? n - 3 : 0;
        }
    y.bonds.assign(nb, bnd{});
    y.angles.assign(na, ang{});
    y.dihedrals.assign(nd, dih{});
    size_t ib = 0, ig = 0, id = 0;
    // Adds the term once to each distinct residue among its atoms: a bond inside one residue is
    // listed once, and a bond between residues 0 and 1 goes into both lists.
    auto add_to_res = [](auto &lists, auto *term, std::initializer_list<atom *> as) {
        std::vector<int> seen;
        for (atom *a : as) {
            int r = a->res->index;
            bool dup = false;
            for (int x : seen)
                dup |= x == r;
            if (!dup) {
                seen.push_back(r);
                lists[r].push_back(term);
            }
        }
    };
    for (size_t m = 0; m < layout.size(); m++) {
        if (layout[m].type == TIP3P) continue;
        atom *A = y.mols[m].atoms;
        int n = y.mols[m].numatoms;
        for (int i = 0; i + 1 < n; i++) {
            bnd &b = y.bonds[ib++];
            b.atom1 = &A[i + 1];
            b.atom2 = &A[i];
            b.k0 = 300.0 + 50.0 * U(rng);
            b.r0 = 1.5 + 0.05 * U(rng);
            b.additional = 1;
            // ib has already been advanced, so term indices start at 1; angles and dihedrals below
            // do the same.
            b.index = static_cast<int32_t>(ib);
            add_to_res(y.res_bonds, &b, {b.atom1, b.atom2});
        }
        for (int i = 0; i + 2 < n; i++) {
            ang &g = y.angles[ig++];
            g.atom1 = &A[i + 2];
            g.atom2 = &A[i + 1];
            g.atom3 = &A[i];
            g.k0 = 50.0 + 10.0 * U(rng);
            g.alpha0 = 1.9 + 0.1 * U(rng);
            g.additional = 1;
            g.index = static_cast<int32_t>(ig);
            add_to_res(y.res_angles, &g, {g.atom1, g.atom2, g.atom3});
        }
        for (int i = 0; i + 3 < n; i++) {
            dih &d = y.dihedrals[id++];
            d.atom1 = &A[i + 3];
            d.atom2 = &A[i + 2];
            d.atom3 = &A[i + 1];
            d.atom4 = &A[i];
            d.V1 = 2.0 * U(rng);
            d.V2 = 2.0 * U(rng);
            d.V3 = 2.0 * U(rng);
            d.additional = 1;
            d.index = static_cast<int32_t>(id);
            add_to_res(y.res_dihs, &d, {d.atom1, d.atom2, d.atom3, d.atom4});
        }
        // Codes by distance along the line: 1-2, 1-3, 1-4, further.
        auto code = [](int i, int j) {
            int d = std::abs(i - j);
            return static_cast<uint8_t>(d == 1 ? 2 : d == 2 ? 3 : d == 3 ? 4 : 5);
        };
        res *R0 = y.mols[m].res;
        for (int r = 0; r < y.mols[m].numres; r++) {
            res &R = R0[r];
            // base is the residue's first atom counted from the start of the molecule, so the
            // codes use positions along the whole line.
            int base = static_cast<int>(R.atoms[0] - A);
            auto &sc = y.self_codes[R.index];
            // Upper triangle row by row: for four atoms the order is (0,1), (0,2), (0,3), (1,2),
            // (1,3), (2,3).
            for (int i = 0; i < R.numatoms; i++)
                for (int j = i + 1; j < R.numatoms; j++)
                    sc.push_back(code(base + i, base + j));
            // A one-atom residue has no pairs and gets nullptr.
            R.nb123 = sc.empty() ? nullptr : sc.data();
            for (int p = r + 1; p < y.mols[m].numres; p++) {
                res &P = R0[p];
                int pbase = static_cast<int>(P.atoms[0] - A);
                // Later residues start further along, so the loop stops at the first gap over 3;
                // with {4,3,4,4}, residue 2 starts at atom 7, which is 4 past atom 3, so only
                // neighbouring residues are paired.
                if (pbase - (base + R.numatoms - 1) > 3) break; // no term links them
                // Row-major, R.numatoms rows by P.numatoms columns, with R as the earlier residue.
                std::vector<uint8_t> pc;
                for (int i = 0; i < R.numatoms; i++)
                    for (int j = 0; j < P.numatoms; j++)
                        pc.push_back(code(base + i, pbase + j));
                y.pair_codes.push_back(std::move(pc));
                // The pointer names the moved-in buffer, which later growth of pair_codes moves
                // along with its vector rather than copying.
                uint8_t *mat = y.pair_codes.back().data();
                y.covs[R.index].push_back(res_cov{&P, mat, nullptr});
                y.covs[P.index].push_back(res_cov{&R, mat, nullptr});
            }
        }
    }
    // Done after all terms and pairs are added for the same reason as the atom lists; a water
    // residue gets empty lists.
    for (int r = 0; r < nres; r++) {
        res &R = y.residues[r];
        R.bonds = y.res_bonds[r].data();
        R.nbonds = static_cast<int32_t>(y.res_bonds[r].size());
        R.angles = y.res_angles[r].data();
        R.nangles = static_cast<int32_t>(y.res_angles[r].size());
        R.dihedrals = y.res_dihs[r].data();
        R.ndihedrals = static_cast<int32_t>(y.res_dihs[r].size());
        R.cov = y.covs[r].data();
        R.ncov = static_cast<int32_t>(y.covs[r].size());
    }

    state &s = y.s;
    s.atoms = y.atoms.data();
    s.natoms = natoms;
    s.res = y.residues.data();
    s.nres = nres;
    s.mol = y.mols.data();
    s.nmol = static_cast<int32_t>(layout.size());
    s.bnd = y.bonds.data();
    s.nbnd = static_cast<int32_t>(nb);
    s.ang = y.angles.data();
    s.nang = static_cast<int32_t>(na);
    s.dih = y.dihedrals.data();
    s.ndih = static_cast<int32_t>(nd);
    // The state starts with an empty restraint set.
    y.rst_set.rst = nullptr;
    y.rst_set.nrst = 0;
    s.restraints = &y.rst_set;
}

// Places a non-water molecule's atoms along a random walk of 1.5 A steps from `start`.
inline void place_chain(mol &M, const double *start, std::mt19937 &rng) {
    // The first atom sits exactly at start; each later atom is one 1.5 A step along a normalised
    // Gaussian vector, a direction with no preferred axis; x_old is set equal to x.
    std::normal_distribution<double> N(0.0, 1.0);
    double p[3] = {start[0], start[1], start[2]};
    for (int i = 0; i < M.numatoms; i++) {
        double d[3] = {N(rng), N(rng), N(rng)};
        double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 3; k++) {
            if (i > 0) p[k] += 1.5 * d[k] / l;
            M.atoms[i].x[k] = M.atoms[i].x_old[k] = p[k];
        }
    }
}

// A TIP3P water with its oxygen at o and a random orientation.
inline void place_water(mol &M, const double *o, std::mt19937 &rng) {
    std::normal_distribution<double> N(0.0, 1.0);
    // u becomes a random unit vector, and v is made perpendicular to it by removing its u
    // component and then normalised.
    double u[3] = {N(rng), N(rng), N(rng)}, v[3] = {N(rng), N(rng), N(rng)};
    double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double &c : u)
        c /= lu;
    double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    for (int k = 0; k < 3; k++)
        v[k] -= dot * u[k];
    double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double &c : v)
        c /= lv;
    // The hydrogens lie tip3p_rOH from the oxygen in the u-v plane, at plus and minus half the
    // angle from u, so the H-O-H angle is tip3p_alphaHOH.
    double half = 0.5 * tip3p_alphaHOH;
    for (int k = 0; k < 3; k++) {
        M.atoms[0].x[k] = o[k];
        M.atoms[1].x[k] = o[k] + tip3p_rOH * (std::cos(half) * u[k] + std::sin(half) * v[k]);
        M.atoms[2].x[k] = o[k] + tip3p_rOH * (std::cos(half) * u[k] - std::sin(half) * v[k]);
    }
    // The old slots match the new positions, as place_chain leaves them.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            M.atoms[i].x_old[k] = M.atoms[i].x[k];
}

// Makes every old slot equal to its new slot (the whole-state commit).
inline void commit_all(state &s) {
    // Copies the current values of positions, bond, angle and dihedral terms, the s.nentries pair
    // entries and the restraint energy into their old slots, so it belongs after an evaluation has
    // filled the current values.
    for (int i = 0; i < s.natoms; i++)
        for (int k = 0; k < 3; k++)
            s.atoms[i].x_old[k] = s.atoms[i].x[k];
    for (int i = 0; i < s.nbnd; i++) {
        s.bnd[i].r_old = s.bnd[i].r;
        s.bnd[i].E_old = s.bnd[i].E;
    }
    for (int i = 0; i < s.nang; i++) {
        s.ang[i].alpha_old = s.ang[i].alpha;
        s.ang[i].E_old = s.ang[i].E;
    }
    for (int i = 0; i < s.ndih; i++) {
        s.dih[i].theta_old = s.dih[i].theta;
        s.dih[i].E_old = s.dih[i].E;
    }
    for (int i = 0; i < s.nentries; i++) {
        s.entries[i].Ecoul_old = s.entries[i].Ecoul;
        s.entries[i].Evdw_old = s.entries[i].Evdw;
    }
    s.E_rst_old = s.E_rst;
}

} // namespace tiny
