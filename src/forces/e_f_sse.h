// Packed single-precision energy and force driver of molecular dynamics, the MD volume move and
// the set-up of the minimise mode ("use_SSE" 1): the nonbonded pairs in packed single precision
// (e_f_sse_kernels.h), bonded terms and restraints in double precision as on the double path.
//
// Per-thread packed force arrays, one set per neighbour-list block: sse1_f holds 12 floats per
// atom (x, y, z partial sums of four lanes), sse2_f 12 floats per block of four atoms (the x
// forces of the four atoms, then their y and z forces) with one spare block; SSE_tip3p_f one
// 12-float slot per water (O, H1, H2 as fx, fy, fz, 0). An atom's packed force is, per
// component, the sum of its four sse1_f lanes plus its sse2_f lane; it becomes double only when
// the atom force is set.
//
// No implicit-solvent term is computed here: EGB and ESASA are not touched.
#pragma once

#include <cstdint>

#include "forces/forcearrays.h"
#include "state.h"

// zero_energy, packing of the water positions, then e_f_sse_all.
void calc_e_f_all_sse(state *s);
// The packed evaluation proper; SSE_tip3p_xyz must hold the current water positions and Ecut
// the wanted tail term. Sets every atom's force and the energy terms of the force-driver
// contract (Ebond .. E_rst, Esolute, ESX, Epot).
void e_f_sse_all(state *s, const cutoff *c, const double *half_box);
// The driver in three parts, for a caller that runs it inside its own parallel region of
// numthreads threads: prepare_e_f_sse once outside the region (first-use set-up), then
// e_f_sse_team by every thread of the region (the pair, bonded and folding loops; the energy
// sums must be shared and zero on entry; the atom forces are set when the team has passed a
// barrier after it), then finish_e_f_sse by one thread once the forces are set (restraints,
// the energy terms and, in twin-range mode, the long-range store added to forces and terms).
// e_f_sse_all is the three in order. With water_forces false the team leaves the water atoms'
// forces to the caller, which sets water i by set_water_forces (after the team's part, for
// instance in its own loop over the waters that goes on to use them, so that each water's atom
// records are visited once); not in twin-range mode, where finish_e_f_sse adds to every force.
void prepare_e_f_sse(state *s);
void e_f_sse_team(state *s, const cutoff *c, const double *half_box, driver_energies &sums,
                  bool water_forces = true);
void set_water_forces(state *s, int32_t i);
void finish_e_f_sse(state *s, const driver_energies &sums);
// For every non-water residue in residue order: folds the packed force arrays of threads 1 ..
// numthreads - 1 into thread 0's and adds each atom's packed force to its force. The packed
// arrays are not cleared.
void add_sse_f_to_forces(state *s);
// The same for one residue.
void add_sse_f_to_forces_res(res *r);
// Every water's slot of SSE_tip3p_xyz from its double positions; a static worksharing loop
// with a barrier, callable from serial code or inside a parallel region.
void copy_to_SSE_tip3p_xyz_all(state *s);
// One water's slot (by its residue's water index) from its three atoms.
void copy_to_SSE_tip3p_xyz(const mol *m, float *xyz);
// The same from the water's atoms w[0..2] into its slot (water i of mol_tip3p has slot i), for
// a loop over the water list that need not read the residue record.
inline void copy_water_to_slot(const atom *w, float *slot) {
    for (int a = 0; a < 3; a++) {
        for (int k = 0; k < 3; k++)
            slot[4 * a + k] = static_cast<float>(w[a].x[k]);
        slot[4 * a + 3] = 0.0f;
    }
}

// A water's three atom records lie about 600 bytes apart, and in a large box they are out of
// the cache when a loop over the water list reaches them, a miss the processor does not
// foresee (the list reaches the atoms through the molecule record). The loops of the MD step
// ask for the molecule record of the water 2 d places ahead and for the dynamics fields
// (x .. f) of the atoms of the water d places ahead.
// (g++ 12 drops __builtin_prefetch from such loops as dead code, hence the instruction.)
constexpr int32_t WATER_PREFETCH_DISTANCE = 4;
inline void prefetch_line(const void *p) {
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p)));
}
inline void prefetch_water_atoms(const mol *const *waters, int32_t i, int32_t n) {
    if (i + 2 * WATER_PREFETCH_DISTANCE < n)
        prefetch_line(&waters[i + 2 * WATER_PREFETCH_DISTANCE]->atoms);
    if (i + WATER_PREFETCH_DISTANCE >= n) return;
    const atom *w = waters[i + WATER_PREFETCH_DISTANCE]->atoms;
    for (int a = 0; a < 3; a++) {
        const char *first = reinterpret_cast<const char *>(&w[a].x);
        const char *last = reinterpret_cast<const char *>(&w[a].f[2]);
        for (const char *p = first; p < last; p += 64)
            prefetch_line(p);
        prefetch_line(last);
    }
}

// Index and size rules of the packed force arrays (floats).
inline int32_t get_sse1_f_pos(int32_t i) {
    return 12 * i;
}
inline int32_t get_sse2_f_pos(int32_t i) {
    return 12 * (i / 4) + i % 4;
}
inline int32_t size_floats_sse1_f(int32_t n) {
    return 12 * n;
}
inline int32_t size_floats_sse2_f(int32_t n) {
    return 12 * (n / 4) + 12;
}

// Lane width of the packed kernels: 4 in every program; the tuned programs take 8 at start when
// the processor has 256-bit vectors. Setting it is for tests and benchmarks; 8 is refused
// (returns false) on a processor without them.
int32_t packed_lane_width();
bool set_packed_lane_width(int32_t lanes);
