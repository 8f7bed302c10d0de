// Per-thread force accumulation arrays and their reduction into the atom forces.
//
// A worksharing loop over neighbour-list blocks adds into the array numbered by the block; a
// static loop over terms or atoms adds into the array of the running thread. Summation always
// runs in increasing array number, so for a given thread count the forces do not depend on
// which thread ran which share of the work.
#pragma once

#include <initializer_list>

#include "state.h"

// Allocates fmp (and rbinv_mp, dEda_mp with generalized Born) for numthreads threads over the
// numbered atoms, and the contiguous position copy x_dbl beside them; contents are left
// uninitialised. Fills res_force0.
void init_forces(state *s);
// Clears every thread's force array over the numbered atoms.
void zero_forces(state *s);
// Sets every numbered atom's force to the sum of its entries in arrays 0, 1, ... in order.
void sum_force_threads(state *s);
// The same as a static worksharing loop (with its barrier) for every thread of an enclosing
// parallel region of numthreads threads.
void sum_force_threads_team(state *s);
// For every thread of an enclosing parallel region: clears the force arrays that this thread
// writes, number omp_get_thread_num() and every team size further (a block loop of chunk 1
// hands block b to exactly that thread), so the clearing needs no barrier of its own.
void zero_own_force_arrays(state *s);

// A thread's share of an energy sum and the shared total it belongs to.
struct partial_sum {
    double *total;
    double part;
};
// For every thread of an enclosing parallel region (or alone, outside one): adds each thread's
// parts to their totals in thread order, as a worksharing loop (with its barrier). A reduction
// clause adds them in the order the threads finish, so from three threads on the last bits of
// an energy, and with them the tables and state files, would change from run to run.
void add_in_thread_order(std::initializer_list<partial_sum> sums);

// With "use_SSE" 1 the water atoms carry no force-array index (the packed driver keeps water
// forces in its own arrays). Double-precision drivers need one for every atom: this numbers
// all atoms in array order and sizes the force arrays to match; the packed driver works with
// either numbering.
void number_all_atoms(state *s);

// Energy sums of one force evaluation.
struct driver_energies {
    double Ebond = 0.0, Eangle = 0.0, Edihedral = 0.0, Ecoul = 0.0, Evdw = 0.0, E_inter = 0.0,
           E_intra = 0.0, ESXcoul = 0.0, ESXvdw = 0.0, ESS = 0.0, E_rst = 0.0;
};
// add_in_thread_order of every term of a thread's sums (its zero terms leave the totals as
// they are).
void add_in_thread_order(driver_energies *total, const driver_energies &part);
// Stores the sums in the state's energy terms and derives Esolute, ESX and Epot (with the Ecut
// the state holds), as every driver leaves them.
void store_driver_energies(state *s, const driver_energies &e);
// Esolute, ESX and Epot from the terms the state holds, as the drivers form them.
void sum_energy_terms(state *s);
