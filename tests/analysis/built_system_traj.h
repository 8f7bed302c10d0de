// Analysis functions called in the test process: a system assembled by the Monte Carlo test
// start-up (in its own temporary working directory) and trajectories of it written with the
// file-layout writer of traj_fixture.h from positions that the test sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mc/mc_system.h"
#include "state.h"
#include "traj_fixture.h"

namespace analysis_test {

// A peptide built from a sequence of the test database's residues.
inline std::unique_ptr<mctest::mc_system> build_peptide(const std::string &sequence) {
    mctest::layout sp;
    sp.sequence = sequence + "\n";
    return mctest::build(sp);
}

// A frame of the system's current positions at the given step.
inline xyz_frame frame_of(const state *s, int64_t step) {
    xyz_frame f;
    f.step = step;
    f.slot[SLOT_T] = 300.0;
    for (int32_t i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            f.x.push_back(static_cast<float>(s->atoms[i].x[k]));
    return f;
}

// The atom of a residue with that name (by name only); fails the test when there is none.
inline atom *named(res *r, const char *name) {
    for (int32_t i = 0; i < r->numatoms; i++)
        if (std::string(r->atoms[i]->name) == name) return r->atoms[i];
    ADD_FAILURE() << "no atom " << name << " in residue " << r->name << " " << r->number;
    return r->atoms[0];
}

} // namespace analysis_test
