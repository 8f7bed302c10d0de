// The generalized Born and surface forces of a ten-residue peptide without cut-off against an
// independent evaluation of the same model by OpenMM's CustomGBForce
// (tools/gb_forces_openmm.py; values in tests/forces/data/gb_openmm.txt).
//
// To make the values again: ZELKO_GB_DUMP=/tmp/pept.txt zelko_tests
// --gtest_filter='GbOpenMM*', then tools/gb_forces_openmm.py /tmp/pept.txt
// tests/forces/data/gb_openmm.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "energy/gb.h"
#include "forces/e_f_dbl_gbsa.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "md/md_system.h"

namespace {

struct reference {
    std::vector<std::vector<double>> atoms; // x y z q rho vol rbinv_const
    std::vector<std::vector<double>> forces;
    double EGB = 0, ESASA = 0;
};

reference read(const std::string &path) {
    reference r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        int i;
        ls >> key;
        std::vector<double> v;
        if (key == "atom" || key == "force") {
            ls >> i;
            for (double x; ls >> x;)
                v.push_back(x);
            (key == "atom" ? r.atoms : r.forces).push_back(v);
        } else if (key == "energy") {
            ls >> r.EGB >> r.ESASA;
        }
    }
    return r;
}

// The pairs whose descreening the constant inverse radii hold: exclusion codes 2 and 3 within a
// residue and across a covalent link.
void write_dump(const state *s, const char *path) {
    FILE *f = fopen(path, "w");
    ASSERT_TRUE(f);
    fprintf(f, "settings %.17g %.17g %.17g\n", s->epsilon_intra, s->sigma, s->r_probe);
    for (int i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        fprintf(f, "atom %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", i, a.x[0], a.x[1], a.x[2],
                a.q, a.rho, a.vol, a.rbinv_const);
    }
    for (int r = 0; r < s->nres; r++) {
        const res &R = s->res[r];
        const uint8_t *code = R.nb123;
        for (int i = 0; code && i < R.numatoms; i++)
            for (int j = i + 1; j < R.numatoms; j++, code++)
                if (*code == 2 || *code == 3)
                    fprintf(f, "excl %ld %ld\n", static_cast<long>(R.atoms[i] - s->atoms),
                            static_cast<long>(R.atoms[j] - s->atoms));
        for (int c = 0; c < R.ncov; c++) {
            const res *P = R.cov[c].res;
            const uint8_t *m = R.cov[c].nb123;
            if (!m || P < &R) continue;
            for (int i = 0; i < R.numatoms; i++)
                for (int j = 0; j < P->numatoms; j++)
                    if (m[i * P->numatoms + j] == 2 || m[i * P->numatoms + j] == 3)
                        fprintf(f, "excl %ld %ld\n", static_cast<long>(R.atoms[i] - s->atoms),
                                static_cast<long>(P->atoms[j] - s->atoms));
        }
    }
    fclose(f);
}

// The forces of the implicit-solvent terms alone: the generalized Born driver less the plain
// driver, which computes the same Coulomb, Lennard-Jones and bonded terms.
TEST(GbOpenMM, PeptideForcesAgreeWithCustomGBForce) {
    mdtest::md_system m =
        mdtest::build({.sequence = "ACE ALA GLU LYS ALA LEU PHE GLY SER THR ALA AME",
                       .lines = {{"use_gbsa", "1"}, {"intra molecule epsilon", "1"}},
                       .shipped_data = true});
    state *s = m.s;
    s->LJ_cutoff_correction = 0;
    init_gb(s);
    init_nblist_md(s);
    if (const char *dump = getenv("ZELKO_GB_DUMP")) write_dump(s, dump);
    const reference ref = read(std::string(ZELKO_SOURCE_DIR) + "/tests/forces/data/gb_openmm.txt");
    ASSERT_EQ(static_cast<size_t>(s->natoms), ref.atoms.size());
    ASSERT_EQ(ref.atoms.size(), ref.forces.size());
    // the reference was computed for this very system
    for (int i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        const double mine[7] = {a.x[0], a.x[1], a.x[2], a.q, a.rho, a.vol, a.rbinv_const};
        for (int k = 0; k < 7; k++)
            ASSERT_NEAR(mine[k], ref.atoms[i][k], 1e-12 * (1.0 + std::fabs(mine[k]))) << i;
    }
    e_f_dbl(s);
    std::vector<double> F(3 * s->natoms);
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            F[3 * i + k] = s->atoms[i].f[k];
    EXPECT_NEAR(s->EGB, ref.EGB, 1e-9 * std::fabs(ref.EGB));
    EXPECT_NEAR(s->ESASA, ref.ESASA, 1e-9 * ref.ESASA);
    e_f_dbl_normal(s);
    double rms = 0.0;
    for (const auto &f : ref.forces)
        rms += f[0] * f[0] + f[1] * f[1] + f[2] * f[2];
    rms = std::sqrt(rms / (3.0 * s->natoms));
    ASSERT_GT(rms, 0.5);
    double worst = 0.0;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++) {
            const double mine = F[3 * i + k] - s->atoms[i].f[k];
            const double d = std::fabs(mine - ref.forces[i][k]);
            worst = std::max(worst, d / (std::fabs(ref.forces[i][k]) + 1e-3 * rms));
            EXPECT_NEAR(mine, ref.forces[i][k], 1e-5 * (std::fabs(ref.forces[i][k]) + 1e-3 * rms))
                << "atom " << i << " axis " << k;
        }
    printf("largest relative force difference %.3g (rms GB force %.3f kcal/mol/A)\n", worst, rms);
}

} // namespace
