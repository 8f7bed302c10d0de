// A capped octa-alanine (ACE, ALA 1 to 8, AME 9) built as an ideal helix (phi 303, psi 313
// degrees) by a run without steps, and helpers that make trajectories of it by turning its
// backbone dihedrals to set values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis_run.h"
#include "test_support.h"
#include "traj_fixture.h"

namespace analysis_test {

// A control file for a sequence-built run with the helix backbone set and max_steps 0, writing an
// xyz frame every step, so movie.xyz ends up holding only the starting structure.
inline std::string helix_control() {
    return testsupport::control_file({
        {"mode", "MC simulation"},
        {"input type [PDB,zmx]", "seq"},
        {"input file", "seq.txt"},
        {"set_helix_backbone", "1"},
        {"max_steps", "0"},
        {"use_SSE (0 = slow double prec.)", "0"},
        {"use_cutoff", "0"},
        {"freq_xyz_out", "1"},
        {"freq_E_out", "0"},
        {"freq_pdb_out", "0"},
        {"freq_check", "0"},
        {"print_speed", "0"},
        {"openMP numthreads", "1"},
    });
}

// Suite-wide state, filled once by SetUpTestSuite and shared read-only by every test; helix_frame
// is the template that trajectories are copied from.
inline std::string helix_dir;
inline std::vector<pdb_atom> helix_atoms;
inline xyz_frame helix_frame;

class HelixPeptide : public ::testing::Test {
  protected:
    // Runs the program in a fresh directory, then reads the atom list and the single trajectory
    // frame. The checks that there is one frame and that natoms equals the PDB atom count keep
    // indices into helix_atoms valid as positions in the frame.
    static void SetUpTestSuite() {
        helix_dir = make_workdir(helix_control(),
                                 {{"seq.txt", "ACE ALA ALA ALA ALA ALA ALA ALA ALA AME\n"}});
        ASSERT_EQ(0, testsupport::run_in_dir(helix_dir, ZELKO_OMP_PATH, "new"))
            << testsupport::read_file(helix_dir + "/log.txt");
        helix_atoms = read_pdb_atoms(helix_dir + "/structure_initial.pdb");
        const xyz_file t = read_xyz(helix_dir + "/movie.xyz");
        ASSERT_EQ(1u, t.frames.size());
        ASSERT_EQ(size_t(t.natoms), helix_atoms.size());
        helix_frame = t.frames[0];
    }
    static void TearDownTestSuite() { remove_dir(helix_dir); }
    std::string path(const std::string &name) const { return helix_dir + "/" + name; }
    run_result run(const std::string &args) const { return analyse(helix_dir, args); }

    static int at(int res, const char *name) { return atom_index(helix_atoms, res, name); }
    // Takes C from residue r - 1, so r needs a preceding residue that has a C atom.
    static double phi(const xyz_frame &f, int r) {
        return dihedral_deg(get(f, at(r - 1, "C")), get(f, at(r, "N")), get(f, at(r, "CA")),
                            get(f, at(r, "C")));
    }
    // Takes N from residue r + 1, so r needs a following residue that has an N atom.
    static double psi(const xyz_frame &f, int r) {
        return dihedral_deg(get(f, at(r, "N")), get(f, at(r, "CA")), get(f, at(r, "C")),
                            get(f, at(r + 1, "N")));
    }
    // Turns the part of the chain after the bond b1-b2 of residue r (the atoms of r other than
    // `fixed`, and all later residues) about that bond until `measure` gives `target`.
    template <class Measure>
    static void turn(xyz_frame &f, int r, const char *b1, const char *b2,
                     std::vector<std::string> fixed, double target, Measure measure) {
        // The rotation's sign relative to the measured dihedral is not fixed. Attempt 0 turns by
        // +delta and attempt 1 by -delta, both measured on the unchanged f. For example, a measure
        // of 303 and a target of 60 try 243 first and then -243.
        for (int attempt = 0; attempt < 2; attempt++) {
            const double delta = (attempt == 0 ? 1 : -1) * (target - measure(f));
            const vec3 o = get(f, at(r, b1)), axis = get(f, at(r, b2)) - o;
            xyz_frame g = f;
            for (size_t i = 0; i < helix_atoms.size(); i++) {
                const pdb_atom &a = helix_atoms[i];
                const bool own =
                    a.resnum == r && std::find(fixed.begin(), fixed.end(), a.name) == fixed.end();
                // Only the moving part turns about the axis through o: atoms of r not in `fixed`,
                // plus every later residue.
                if (own || a.resnum > r) put(g, int(i), rotate(get(g, int(i)), o, axis, delta));
            }
            // f is replaced only when the turned copy reaches the target within 1e-3; otherwise f
            // stays as it was.
            if (angle_distance(measure(g), target) < 1e-3) {
                f = g;
                return;
            }
        }
        ADD_FAILURE() << "could not turn residue " << r << " to " << target;
    }
    static void set_phi(xyz_frame &f, int r, double deg) {
        turn(f, r, "N", "CA", {"N", "H", "CA"}, deg, [r](const xyz_frame &g) { return phi(g, r); });
    }
    static void set_psi(xyz_frame &f, int r, double deg) {
        // Fixes the atoms on the N side of the CA-C bond, including the side chain and C itself,
        // so that only the carbonyl O and later residues move.
        turn(f, r, "CA", "C", {"N", "H", "CA", "CB", "HA", "HB1", "HB2", "HB3", "C"}, deg,
             [r](const xyz_frame &g) { return psi(g, r); });
    }
    // n copies of the helix, frame k at step 100 k with Etotal -50.
    static std::vector<xyz_frame> helix_frames(int n) {
        // For example, n = 3 gives steps 0, 100 and 200, each with the helix's positions.
        std::vector<xyz_frame> out(size_t(n), helix_frame);
        for (int k = 0; k < n; k++) {
            out[k].step = 100 * k;
            out[k].slot[SLOT_ETOTAL] = -50.0;
            out[k].slot[SLOT_T] = 300.0;
        }
        return out;
    }
    static void write(const std::string &name, const std::vector<xyz_frame> &frames) {
        write_xyz(helix_dir + "/" + name, int32_t(helix_atoms.size()), frames);
    }
};

} // namespace analysis_test
