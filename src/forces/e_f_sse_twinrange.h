// The long-range store of twin-range mode ("use_twinrange" 1).
//
// The twin-range lists hold the residue pairs inside the short-range radius; the pairs beyond it
// and inside the cut-off form the long-range part. Every twin-range list build evaluates that
// part once, for the positions of the build, with the double-precision pair kernels of the
// plain path (the same switched interactions, water pairs included), and saves it: its seven
// nonbonded energy terms in the state's long-range copies (E_longrange) and its forces in every
// atom's f_long. Every force evaluation until the next build adds the saved energies to the
// short-range pairs of the lists, and the saved forces to the forces, held unchanged between
// builds: at the positions of a build the energy terms and forces are those of all pairs inside
// the cut-off, as in a plain run. Dynamics and the minimiser build at every step, so each of
// their evaluations is of that kind.
#pragma once

#include <cstdint>
#include <vector>

#include "forces/forcearrays.h"
#include "state.h"

// The long-range pairs of the last twin-range build, as the builder met them (owner, partner
// and image code), and the working arrays of their evaluation.
struct longrange_pairs {
    std::vector<::res *> owner, partner;
    std::vector<uint8_t> code;
    std::vector<driver_energies> block; // the sums of each of the numthreads blocks of pairs
    std::vector<double> f_saved;        // the caller's forces, three per atom
};

// The seven energy terms of the store, in the order of E_longrange.
constexpr double state::*longrange_terms[7] = {&state::Ecoul,   &state::Evdw, &state::E_inter,
                                               &state::E_intra, &state::ESS,  &state::ESXcoul,
                                               &state::ESXvdw};

// Set-up of twin-range mode, before the first build: the pair list and an empty store. The
// long-range part is evaluated in double precision over every atom, so with "use_SSE" 1 the
// water atoms are numbered in the force arrays as well (the packed driver takes either
// numbering).
void init_longrange(state *s);
// Starts the long-range pairs of a build pass, and appends one.
void clear_longrange_pairs(state *s);
void add_longrange_pair(state *s, res *owner, res *partner, uint8_t code);

// Evaluates the long-range pairs of the last build at the current positions and saves the result
// (set_longrange_nb_E_and_f); the atom forces and energy terms are left as they were. The pairs
// are split into numthreads blocks summed in block order, so the result does not depend on how
// many threads run it. e_f_nb_longrange opens its own parallel region; the team form runs in a
// caller's region of numthreads threads (or fewer).
void e_f_nb_longrange(state *s);
void e_f_nb_longrange_team(state *s);

// Copies Ecoul, Evdw, E_inter, E_intra, ESS, ESXcoul and ESXvdw into their long-range copies and
// every atom's force into its long-range force.
void set_longrange_nb_E_and_f(state *s);
// Adds each long-range copy to its energy term and every atom's long-range force to its force,
// and forms Esolute, ESX and Epot again from the terms (as the drivers form them).
void add_longrange_nb_E_and_f(state *s);

// Frames of a long-range pair evaluation that nothing calls. For a non-water residue a and a
// water b, negates both vectors (a displacement and a shift seen from the water); otherwise
// leaves them.
void e_f_sse_nb_longrange(const res *a, const res *b, double *v1, double *v2);
// Walks the resnb entries of every residue, forms each entry's image shift, and writes the
// energy terms back unchanged: it changes nothing.
void e_f_sse_nb_all_twinrange(state *s, const double *half_box);
