// Speed of the full Monte Carlo energy recompute (calc_all_energies, double precision) on a
// peptide-sized chain in a periodic box of TIP3P water, in atom pairs per second.
//
// Usage: bench_energy [repeats]
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "../tests/energy/tiny_system.h"

namespace {

// Atom pairs the kernels evaluate in one recompute: all coded pairs of self and linked entries,
// and all site pairs of the other entries whose reference atoms lie within the cut-off.
long long count_pairs(state &s) {
    long long n = 0;
    for (int k = 0; k < s.nentries; k++) {
        const enb_entry &e = s.entries[k];
        const res *a = e.res1, *b = e.res2;
        int na = a->kind == TIP3P ? 3 : a->numatoms, nb = b->kind == TIP3P ? 3 : b->numatoms;
        if (a == b) {
            n += static_cast<long long>(na) * (na - 1) / 2;
            continue;
        }
        bool linked = false;
        for (int c = 0; c < a->ncov; c++)
            linked |= a->cov[c].res == b;
        if (linked || get_ref_r2min_(a, b, s.use_pbc, s.half_box) < s.cutoff_rec.r2_cut)
            n += static_cast<long long>(na) * nb;
    }
    return n;
}

} // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? atoi(argv[1]) : 20;
    const int nres = 10, res_atoms = 10, side = 10; // 100-atom chain, up to 1000 waters
    const double spacing = 3.1036, half = 0.5 * side * spacing;
    std::mt19937 rng(42);
    std::vector<tiny::molecule_layout> layout = {{PROTEIN, 0, std::vector<int>(nres, res_atoms)}};
    std::vector<std::array<double, 3>> oxygens;
    for (int i = 0; i < side; i++)
        for (int j = 0; j < side; j++)
            for (int k = 0; k < side; k++) {
                std::array<double, 3> o = {-half + spacing * (i + 0.5), -half + spacing * (j + 0.5),
                                           -half + spacing * (k + 0.5)};
                // leave a slab around the chain's line free
                if (std::fabs(o[1]) < 5.5 && std::fabs(o[2]) < 5.5) continue;
                oxygens.push_back(o);
            }
    for (size_t w = 0; w < oxygens.size(); w++)
        layout.push_back({TIP3P, 1, {0}});
    tiny::system y;
    tiny::build(y, layout, rng);
    mol &C = y.mols[0];
    for (int i = 0; i < C.numatoms; i++) {
        // a helix of radius 3 A, 1.5 A between neighbours
        double p[3] = {-half + 1.0 + 0.3 * i, 3.0 * std::sin(0.5 * i), 3.0 * std::cos(0.5 * i)};
        for (int k = 0; k < 3; k++)
            C.atoms[i].x[k] = C.atoms[i].x_old[k] = p[k];
    }
    for (size_t w = 0; w < oxygens.size(); w++)
        tiny::place_water(y.mols[1 + w], oxygens[w].data(), rng);
    tiny::set_cutoff_record(y.s, 9.0, 1.0, 2.0, 1);
    y.s.use_pbc = 1;
    y.s.half_box[0] = y.s.half_box[1] = y.s.half_box[2] = half;
    y.s.V = 8 * half * half * half;
    init_nb_lists(&y.s);
    calc_all_energies(&y.s);
    const long long pairs = count_pairs(y.s);

    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; r++)
        calc_all_energies(&y.s);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("atoms %d  waters %zu  entries %d  atom pairs per call %lld\n", y.s.natoms,
           oxygens.size(), y.s.nentries, pairs);
    printf("calc_all_energies: %d calls in %.3f s, %.3e atom pairs per second (Epot %.4f)\n",
           repeats, secs, pairs * repeats / secs, y.s.Epot);
    return 0;
}
