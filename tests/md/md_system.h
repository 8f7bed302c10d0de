// Systems of the dynamics tests, assembled by the Monte Carlo test start-up (fixture residue
// database and force field) with the dynamics lines of the control file added, the cell-grid
// record and the per-thread force arrays allocated as the program's start-up allocates them.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "energy/packed.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "mc/mc_system.h"

namespace mdtest {

struct md_options {
    std::string sequence{}; // a peptide in vacuum when not empty
    int nwater = 0;         // waters on a lattice in a periodic cubic box
    double box_edge = 14.0; // [A], with waters
    std::vector<std::pair<std::string, std::string>> lines{}; // extra control lines
    bool shipped_data = false; // the shipped residue database and force field
};

struct md_system {
    std::unique_ptr<mctest::mc_system> y;
    std::unique_ptr<grid> g;
    state *s = nullptr;
};

inline md_system build(const md_options &o) {
    mctest::layout sp;
    std::string control;
    control += mctest::control_line("MD timestep [fs]", "1");
    control += mctest::control_line("thermostat", "0");
    control += mctest::control_line("use rattle for H bonds", "0");
    control += mctest::control_line("freq_remove_com_motion [steps]", "0");
    if (o.nwater > 0) {
        sp.nwater = o.nwater;
        sp.box_edge = o.box_edge;
        control += mctest::control_line("cutoff [A]", "5");
        control += mctest::control_line("cutoff_skin_depth [A]", "1");
        control += mctest::control_line("use_feather", "1");
        control += mctest::control_line("cutoff_feather_depth [A]", "1.5");
    } else {
        sp.sequence = o.sequence;
    }
    for (const auto &[label, value] : o.lines)
        control += mctest::control_line(label, value);
    sp.control = control;
    if (o.shipped_data) {
        sp.db = "data/zelko_protein_database.dat";
        sp.ff = "data/oplsaa_forcefield.dat";
    }
    md_system m;
    m.y = mctest::build(sp);
    m.s = m.y->s;
    state *s = m.s;
    // The start-up leaves the lattice 8 A below the origin in y: centre it in the box.
    for (int i = 0; i < s->nmol; i++)
        if (s->mol[i].type == TIP3P)
            for (int a = 0; a < 3; a++)
                s->mol[i].atoms[a].x[1] += 8.0;
    // The packed path keeps the numbering of the start-up (water atoms unnumbered).
    if (s->use_SSE != 1) {
        for (int i = 0; i < s->natoms; i++)
            s->atoms[i].force_index = i;
        s->nforce_atoms = s->natoms;
    }
    m.g = std::make_unique<grid>();
    s->grid = m.g.get();
    init_forces(s);
    if (s->use_SSE == 1) init_constants_sse(s);
    return m;
}

// The constrained systems of the thermostat tests: a capped peptide in vacuum, or 64 rigid
// waters filling a periodic box at the density of water (so that pairs reach across the faces).
inline md_options peptide_or_water_box(bool water,
                                       std::vector<std::pair<std::string, std::string>> lines) {
    md_options o{.lines = std::move(lines), .shipped_data = true};
    if (water) {
        o.nwater = 64;
        o.box_edge = 12.4;
    } else {
        o.sequence = "ACE ALA GLU LYS ALA LEU AME";
    }
    return o;
}

// Total momentum of all atoms.
inline void momentum(const state *s, double *p) {
    p[0] = p[1] = p[2] = 0.0;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            p[k] += s->atoms[i].mass * s->atoms[i].v[k];
}

inline double kinetic(const state *s) {
    double e = 0.0;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            e += 0.5 * s->atoms[i].mass * s->atoms[i].v[k] * s->atoms[i].v[k];
    return e;
}

// The 216 waters of an equilibrated box (tests/forces/water216.py) in its periodic box, with the
// given control lines added.
inline md_system water216_box(std::vector<std::pair<std::string, std::string>> lines) {
    std::ifstream in(ZELKO_SOURCE_DIR "/tests/forces/data/water216.xyz");
    int n = 0;
    double edge = 0;
    in >> n >> edge;
    md_system m = build({.nwater = n, .box_edge = edge, .lines = std::move(lines)});
    for (int w = 0; w < m.s->num_mol_tip3p; w++)
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++)
                in >> m.s->mol_tip3p[w]->atoms[a].x[k];
    EXPECT_TRUE(in.good() && n == 216);
    return m;
}

// A standard normal number from two uniform draws, cosine branch.
inline double normal_from(double u1, double u2) {
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * pi * u2);
}

} // namespace mdtest
