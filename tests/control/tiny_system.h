// A small system built by hand: a two-residue, four-atom chain (z-matrix terms plus one
// additional bond, angle and improper), a three-residue five-atom ring molecule whose first atom
// is placed by atoms of its own, and a TIP3P water. Every stored field gets a distinct value so
// that a field lost or swapped in a file shows up.
#pragma once

#include <cstring>
#include <vector>

#include "control/averages.h"
#include "model/records.h"
#include "state.h"

namespace persist_test {

// The state s holds raw pointers into the vectors of this object, so the object must stay where it
// was built; an implicit copy would copy those pointers and keep aiming at the source's storage.
struct TinySystem {
    std::vector<atom> atoms;
    std::vector<res> residues;
    std::vector<mol> mols;
    std::vector<bnd> bonds;
    std::vector<ang> angles;
    std::vector<dih> dihedrals;
    // Atom lists for residues 0 to 4, pointed to by residues[r].atoms. These vectors must not grow
    // once data() has been taken.
    std::vector<atom *> res_atoms[5];
    state s{};

    // atoms, residues and mols are sized here and never resized, so the element addresses taken
    // below stay valid. bonds, angles and dihedrals grow by push_back, so pointers into them are
    // taken only after the last push.
    TinySystem() : atoms(12), residues(6), mols(3) {
        // Runs before the origin atoms are used as references by link below.
        set_origin_atoms();
        atom *O0 = &a_origin0, *O1 = &a_origin1, *O2 = &a_origin2;
        for (int i = 0; i < 12; i++) {
            atom &a = atoms[i];
            a.number = i + 1;
            for (int k = 0; k < 3; k++) {
                // Atom 2, k = 1 gives 2.5 + 0.1 + 2e-9 = 2.600000002, so each coordinate carries a
                // digit near the ninth decimal place.
                a.x[k] = 1.25 * i + 0.1 * k + 1e-9 * i;
                a.v[k] = -0.5 * i + 0.01 * k;
            }
            snprintf(a.name, sizeof a.name, "C%d", i);
            snprintf(a.name_alt, sizeof a.name_alt, "X%d", i);
            // cat is 'M' on odd atoms. ref_flag is '*' on atoms 0, 3, 6 and 9.
            a.cat = i % 2 ? 'M' : ' ';
            a.ref_flag = i % 3 ? ' ' : '*';
            a.type = 100 + i;
        }
        // molecule 1: residues 0, 1; atoms 0..3
        const int r_of[12] = {0, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 5};
        // r_of places residue 0 on atoms 0-1, residue 1 on 2-3, residue 2 on 4-5, residue 3 on
        // atom 6, residue 4 on 7-8 and the water residue 5 on 9-11.
        for (int i = 0; i < 12; i++)
            atoms[i].res = &residues[r_of[i]];
        // Each chain atom is referenced to the three atoms before it, with origin atoms filling
        // the places before atom 0. Atom 1, for example, uses atom 0, O2 and O1.
        link(0, O2, O1, O0);
        link(1, &atoms[0], O2, O1);
        link(2, &atoms[1], &atoms[0], O2);
        link(3, &atoms[2], &atoms[1], &atoms[0]);
        // molecule 2 (ring): atoms 4..8; the first atoms are placed by later ring atoms
        link(4, &atoms[8], &atoms[7], &atoms[6]);
        // Inside the ring each atom takes the three before it cyclically over atoms 4..8. Atom 5
        // uses 4, 8 and 7, so the ring's first atom depends on its last ones.
        link(5, &atoms[4], &atoms[8], &atoms[7]);
        link(6, &atoms[5], &atoms[4], &atoms[8]);
        link(7, &atoms[6], &atoms[5], &atoms[4]);
        link(8, &atoms[7], &atoms[6], &atoms[5]);
        // molecule 3: water, atoms 9..11
        for (int i = 9; i < 12; i++)
            link(i, O2, O1, O0);

        const char *rnames[6] = {"ALA", "GLY", "RNG", "RNG", "RNG", "TIP3"};
        const int kinds[6] = {PROTEIN, PROTEIN, SOLUTE, SOLUTE, SOLUTE, TIP3P};
        const int rmol[6] = {0, 0, 1, 1, 1, 2};
        for (int i = 0; i < 6; i++) {
            res &r = residues[i];
            // The numbers run 1..5, and then water gets 7, so no residue number equals its index +
            // 1 throughout.
            r.number = i == 5 ? 7 : i + 1;
            r.index = i;
            r.kind = kinds[i];
            r.fixed = i == 1;
            r.conrot_inner = i == 0;
            r.conrot_start = i == 2;
            r.numatoms = i == 5 ? 0 : (i == 3 ? 1 : 2); // as many as belong to it
            r.code = static_cast<char>('a' + i);
            strcpy(r.name, rnames[i]);
            snprintf(r.descr, sizeof r.descr, "residue number %d", i);
            // seqpos is 'N' for residue 0, 'C' for residue 1 and 'S' for the rest.
            r.seqpos = "NCSSSS"[i];
            r.side_tried = 11 + i;
            r.start_tried = 12 + i;
            r.end_tried = 13 + i;
            r.window_tried = 14 + i;
            r.window_no_closure = 15 + i;
            r.side_accepted = 16 + i;
            r.start_accepted = 17 + i;
            r.end_accepted = 18 + i;
            // 5000000000 is beyond the 32-bit range (about 2.1e9), so a field narrowed to 32 bits
            // would not hold it.
            r.window_accepted = 5000000000LL + i;
            r.mol = &mols[rmol[i]];
        }
        // the per-residue atom lists of a built system; water has none
        const int rfirst[5] = {0, 2, 4, 6, 7}, rcount[5] = {2, 2, 2, 1, 2};
        // Matches r_of for residues 0..4. The inner loop fills res_atoms[r] before data() is
        // taken, so the pointer is final.
        for (int r = 0; r < 5; r++) {
            for (int i = 0; i < rcount[r]; i++)
                res_atoms[r].push_back(&atoms[rfirst[r] + i]);
            residues[r].atoms = res_atoms[r].data();
            residues[r].natoms = rcount[r];
        }
        // The molecule spans are: molecule 0 has atoms 0-3 and residues 0-1, molecule 1 has atoms
        // 4-8 and residues 2-4, and molecule 2 has atoms 9-11 and residue 5.
        const int first_atom[3] = {0, 4, 9}, natm[3] = {4, 5, 3};
        const int first_res[3] = {0, 2, 5}, nres[3] = {2, 3, 1};
        const int types[3] = {PROTEIN, SOLUTE, TIP3P};
        const char *names[3] = {"protein", "ring", "TIP3"};
        for (int m = 0; m < 3; m++) {
            mol &M = mols[m];
            M.number = m + 1;
            M.pdb_number = m == 1 ? 42 : 0;
            M.type = types[m];
            M.rigid = m == 2;
            M.cyclical = m == 1;
            M.res = &residues[first_res[m]];
            M.numres = nres[m];
            M.atoms = &atoms[first_atom[m]];
            M.numatoms = natm[m];
            // dof[k] = 0.5k + m. For example, molecule 0 holds 0, 0.5, ..., 2.5 and molecule 2
            // ends at dof[5] = 4.5.
            for (int k = 0; k < 6; k++)
                M.dof[k] = 0.5 * k + m;
            strcpy(M.name, names[m]);
            M.chain = m == 0 ? 'A' : ' ';
            M.use_conrot = m == 0;
            M.conrot_window = 5;
            M.dx_max = 0.15 + m;
            M.dphi_max = 0.26 + m;
            M.rb_tried = 100 + m;
            M.rb_accepted = 50 + m;
            M.rb_tried_since = 10 + m;
            M.rb_accepted_since = 5 + m;
            M.next_adapt = 20.0 + m;
            for (int i = 0; i < natm[m]; i++)
                M.atoms[i].mol = &M;
        }
        // z-matrix terms first, then the additional ones
        bond(1, 0, 0);
        // Atom 0 has no z-matrix bond, since its first reference is an origin atom. That leaves
        // eight z-matrix bonds, for atoms 1-3 and 4-8, which matches nbnd_zmat.
        bond(2, 1, 0);
        bond(3, 2, 0);
        bond(4, 8, 0); // ring: every atom has its bond
        bond(5, 4, 0);
        bond(6, 5, 0);
        bond(7, 6, 0);
        bond(8, 7, 0);
        // The single additional bond joins the chain's last atom back to its first.
        bond(3, 0, 1);
        // Atom 1's second reference is an origin atom, so z-matrix angles exist only for atoms 2,
        // 3 and 4-8. That makes seven, followed by the additional angle 1-0-3.
        angle(2, 1, 0, 0);
        angle(3, 2, 1, 0);
        angle(4, 8, 7, 0);
        angle(5, 4, 8, 0);
        angle(6, 5, 4, 0);
        angle(7, 6, 5, 0);
        angle(8, 7, 6, 0);
        angle(1, 0, 3, 1);
        // There are six z-matrix dihedrals (atom 3 and ring atoms 4-8). The seventh term, 0-1-2-3,
        // is additional and improper.
        dihedral(3, 2, 1, 0, 0, 0);
        dihedral(4, 8, 7, 6, 0, 0);
        dihedral(5, 4, 8, 7, 0, 0);
        dihedral(6, 5, 4, 8, 0, 0);
        dihedral(7, 6, 5, 4, 0, 0);
        dihedral(8, 7, 6, 5, 0, 0);
        dihedral(0, 1, 2, 3, 1, 1);
        // Indices are 1-based in push order, so the additional terms carry the last index of each
        // list (9, 8 and 7).
        for (size_t i = 0; i < bonds.size(); i++)
            bonds[i].index = static_cast<int32_t>(i + 1);
        for (size_t i = 0; i < angles.size(); i++)
            angles[i].index = static_cast<int32_t>(i + 1);
        for (size_t i = 0; i < dihedrals.size(); i++)
            dihedrals[i].index = static_cast<int32_t>(i + 1);

        s.atoms = atoms.data();
        s.natoms = 12;
        s.res = residues.data();
        s.nres = 6;
        s.mol = mols.data();
        s.nmol = 3;
        s.bnd = bonds.data();
        s.nbnd = static_cast<int32_t>(bonds.size());
        s.ang = angles.data();
        s.nang = static_cast<int32_t>(angles.size());
        s.dih = dihedrals.data();
        s.ndih = static_cast<int32_t>(dihedrals.size());
        // The z-matrix and additional counts sum to the list sizes: 8+1 bonds, 7+1 angles, 6+1
        // dihedrals.
        s.nbnd_zmat = 8;
        s.nbnd_add = 1;
        s.nang_zmat = 7;
        s.nang_add = 1;
        s.ndih_zmat = 6;
        s.ndih_add = 1;
        // Must come after the last push_back, because it stores addresses of fields inside the
        // term vectors.
        wire_internal_pointers();

        // 123456789012 also exceeds 32 bits.
        s.step = 123456789012LL;
        s.time = 12.5;
        s.T = 300.5;
        s.P = 1.25;
        s.V = 27000.0;
        for (int k = 0; k < 3; k++) {
            s.half_box[k] = 15.0 + k;
            s.box_center[k] = 0.5 * k;
        }
        // Each energy gets -1.5(k+1), from Etotal = -1.5 down to Ecut = -27.0.
        double *e[18] = {&s.Etotal,  &s.Epot,    &s.Ekin,   &s.Ebond, &s.Eangle,  &s.Edihedral,
                         &s.Ecoul,   &s.Evdw,    &s.EGB,    &s.ESASA, &s.E_inter, &s.E_intra,
                         &s.Esolute, &s.ESXcoul, &s.ESXvdw, &s.ESX,   &s.ESS,     &s.Ecut};
        for (int k = 0; k < 18; k++)
            *e[k] = -1.5 * (k + 1);
        alloc_averages(&s);
        s.averages.print_threshold = 1000.0;
        s.averages.growth_factor = 1.2589;
        s.averages.block_end = 1300.0;
        // Epot receives -3.0, then blockav_next_block is called, then -4.0 is added. density
        // receives the single value 1.01.
        blockav_add_to_av(s.averages.Epot, -3.0);
        blockav_next_block(s.averages.Epot);
        blockav_add_to_av(s.averages.Epot, -4.0);
        blockav_add_to_av(s.averages.density, 1.01);
        s.vol_accepted = 3;
        s.vol_tried = 7;
        s.vol_accepted_since = 1;
        s.vol_tried_since = 2;
        s.vol_update_period = 100.0;
        s.dV_max = 50.0;
        s.remc_accepted = 8;
        s.remc_tried = 9;
        s.window_step_sum = 0.75;
    }

    // Dereferences r1..r3, so all three must be non-null. The ref*_x pointers alias the reference
    // atoms' own coordinate arrays.
    void link(int i, atom *r1, atom *r2, atom *r3) {
        atoms[i].ref1 = r1;
        atoms[i].ref2 = r2;
        atoms[i].ref3 = r3;
        atoms[i].ref1_x = r1->x;
        atoms[i].ref2_x = r2->x;
        atoms[i].ref3_x = r3->x;
    }
    // Values derive from a1. For a1 = 3: k0 303, r 1.43, E 0.9. excluded is set whenever a1 is 3,
    // which covers both bond 3-2 and the additional bond 3-0.
    void bond(int a1, int a2, int additional) {
        bnd b{};
        b.atom1 = &atoms[a1];
        b.atom2 = &atoms[a2];
        b.k0 = 300 + a1;
        b.r0 = 1.5;
        b.r = 1.4 + 0.01 * a1;
        b.range = 0.02;
        b.E = 0.3 * a1;
        b.additional = additional;
        b.excluded = a1 == 3;
        bonds.push_back(b);
    }
    // For a1 = 5: k0 65, alpha 2.00, E 1.0.
    void angle(int a1, int a2, int a3, int additional) {
        ang a{};
        a.atom1 = &atoms[a1];
        a.atom2 = &atoms[a2];
        a.atom3 = &atoms[a3];
        a.k0 = 60 + a1;
        a.alpha0 = 1.9;
        a.alpha = 1.95 + 0.01 * a1;
        a.range = 0.05;
        a.E = 0.2 * a1;
        a.additional = additional;
        angles.push_back(a);
    }
    // For a1 = 4: V1 5.0, theta 3.04, E 0.4.
    void dihedral(int a1, int a2, int a3, int a4, int additional, int improper) {
        dih d{};
        d.atom1 = &atoms[a1];
        d.atom2 = &atoms[a2];
        d.atom3 = &atoms[a3];
        d.atom4 = &atoms[a4];
        d.V1 = 1.0 + a1;
        d.V2 = -0.5;
        d.V3 = 0.25;
        d.theta = 3.0 + 0.01 * a1;
        d.range = 0.3;
        d.E = 0.1 * a1;
        d.additional = additional;
        d.improper = improper;
        dihedrals.push_back(d);
    }
    // As a freshly built system has them: the first atoms of a non-ring, non-water molecule read
    // the molecule's rigid-body values, all others their z-matrix terms.
    void wire_internal_pointers() {
        // Only the first atom of each z-matrix term is pointed at that term's value. Water atoms
        // appear in no term and get none of these pointers.
        for (auto &b : bonds)
            if (!b.additional) b.atom1->r = &b.r;
        for (auto &a : angles)
            if (!a.additional) a.atom1->alpha = &a.alpha;
        for (auto &d : dihedrals)
            if (!d.additional) d.atom1->theta = &d.theta;
        // Molecule 0's first atoms take the six rigid-body values. Atom 0 takes r, alpha and theta
        // from dof 0-2; atom 1 takes alpha and theta from 3-4; atom 2 takes theta from 5. Atom 1's
        // r and atom 2's r and alpha keep their bond and angle pointers from above.
        mol &m = mols[0];
        m.atoms[0].r = &m.dof[0];
        m.atoms[0].alpha = &m.dof[1];
        m.atoms[0].theta = &m.dof[2];
        m.atoms[1].alpha = &m.dof[3];
        m.atoms[1].theta = &m.dof[4];
        m.atoms[2].theta = &m.dof[5];
    }
};

} // namespace persist_test
