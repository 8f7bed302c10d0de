// Speed of one double-precision MD step of a compact protein-sized chain in implicit solvent
// (generalized Born with the surface term), next to the same step in vacuum, for a 1,000- and a
// 5,000-atom system.
//
// The chain (residues of ten atoms) fills a cube on a 2.2 A lattice, about the atom density of a
// protein, with a 12 A cut-off feathered over 1.5 A, no periodic boundaries. Born-radius data are
// set in the ranges of real atoms.
//
// Usage: bench_md_gbsa [threads] [steps]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "../tests/energy/tiny_system.h"
#include "control/log.h"
#include "energy/gb.h"
#include "forces/force_dispatch.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "md/integrator_dbl.h"
#include "model/helix.h"

namespace {

void place_compact(tiny::system &y) {
    mol &C = y.mols[0];
    const int n = C.numatoms;
    int side = 1;
    while (side * side * side < n)
        side++;
    const double a = 2.2;
    for (int i = 0; i < n; i++) {
        // a path through the lattice that turns back at every face, so bonded atoms are neighbours
        int ix = i % side, iy = (i / side) % side, iz = i / (side * side);
        if (iy % 2) ix = side - 1 - ix;
        if (iz % 2) iy = side - 1 - iy, ix = side - 1 - ix;
        const double p[3] = {a * ix, a * iy, a * iz};
        for (int k = 0; k < 3; k++)
            C.atoms[i].x[k] = C.atoms[i].x_old[k] = C.atoms[i].x0[k] = p[k];
    }
}

double time_steps(state &s, int steps) {
    e_f_dbl(&s);
    mul_f_with_minv(&s);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++)
        md_step_omp_dbl(&s);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / steps;
}

void run(int natoms, int steps) {
    std::mt19937 rng(7);
    tiny::system y;
    tiny::build(y, {{PROTEIN, 0, std::vector<int>(natoms / 10, 10)}}, rng);
    state &s = y.s;
    place_compact(y);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    for (int i = 0; i < s.natoms; i++) {
        atom &a = s.atoms[i];
        a.force_index = i;
        a.mass = 12.0;
        a.minv = 418.4 / 12.0; // kcal/mol/A -> A/ps^2
        a.rho = 1.1 + 0.8 * U(rng);
        a.vol = 4.1887902047863905 * a.rho * a.rho * a.rho * (0.4 + 0.4 * U(rng));
        a.rbinv_const = 1.0 / (a.rho - 0.017);
        a.qb = a.q = 0.3 * a.q; // tame the random test charges
    }
    s.nforce_atoms = s.natoms;
    tiny::set_cutoff_record(s, 12.0, 1.5, 1.0, 1);
    s.skin_move2 = 0.49 * 0.49;
    s.use_pbc = s.use_grid = 0;
    s.dt = 0.0005;
    s.epsilon_intra = 4.0;
    s.sigma = 0.0049;
    s.r_probe = 1.4;
    s.gb_mode = 1;
    grid g{};
    s.grid = &g;
    build_mol_list(&s);
    s.use_gbsa = 1;
    // the Born constants init_gb derives
    born_c = -(1.0 / s.epsilon_intra - 0.0125);
    born_d_inv = -0.006024096385542169;
    born_p5inv = 0.7974481658692185;
    born_p4_invd = -0.09178313253012049;
    init_forces(&s);
    init_nblist_md(&s);
    const double gb = time_steps(s, steps);
    s.use_gbsa = 0;
    const double vac = time_steps(s, steps);
    printf("%5d atoms  %d threads  implicit solvent %8.3f ms/step   vacuum %8.3f ms/step   "
           "ratio %.2f\n",
           s.natoms, numthreads, 1e3 * gb, 1e3 * vac, gb / vac);
}

} // namespace

int main(int argc, char **argv) {
    numthreads = argc > 1 ? atoi(argv[1]) : 1;
    const int steps = argc > 2 ? atoi(argv[2]) : 10;
    logfile = tmpfile();
    run(1000, steps);
    run(5000, steps);
    return 0;
}
