// Monte Carlo test systems assembled the way the program's start-up assembles a new run:
// residue database, force field and parameters, step ranges, residue lists, window starts,
// Cartesian positions from the internal coordinates, the molecule list and the constant-pressure
// set-up. The residue database and force field are the small fixtures of the tests, so the
// systems do not depend on the shipped data files.
//
// Every system lives in its own temporary working directory, which is the current directory
// while the system exists (the run writes its tables there).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "constants.h"
#include "control/averages.h"
#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"
#include "control/random.h"
#include "control/runmode.h"
#include "energy/enblist.h"
#include "energy/energy.h"
#include "energy/nonbonded_dbl.h"
#include "mc/conrot_segments.h"
#include "mc/ranges.h"
#include "md/npt.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/forcefield.h"
#include "model/helix.h"
#include "model/pdb.h"
#include "model/records.h"
#include "model/reslists.h"
#include "model/restraints.h"
#include "model/zmatrix.h"
#include "state.h"
#include "test_support.h"

namespace mctest {

inline std::string source_path(const std::string &rel) {
    return std::string(ZELKO_SOURCE_DIR) + "/" + rel;
}

// What to build: one peptide from a sequence (no waters), or a PDB-style system of peptide
// chains and waters. Waters sit on a cubic lattice of the given spacing around the origin.
struct layout {
    std::string sequence;                // sequence-file text; used when pdb_chains is empty
    std::vector<std::string> pdb_chains; // each a list of residue names, e.g. "ALA GLY ALA"
    int nwater = 0;
    double water_spacing = 3.1; // [A]
    double box_edge = 0;        // > 0: periodic cubic box of this edge, centred at the origin
    std::string control;        // extra control-file lines (label padded to column 40)
    double T = 300.0;
    // Residue database and force field, relative to the source tree.
    std::string db = "tests/model/fixtures/db_small.dat";
    std::string ff = "tests/mc/fixtures/ff_mc.dat";
    // A complete control file; replaces the generated one when not empty.
    std::string control_text;
};

inline std::string control_line(const std::string &label, const std::string &value) {
    std::string l = label;
    if (l.size() < 40) l.resize(40, ' ');
    return l + value + "\n";
}

struct mc_system {
    std::unique_ptr<state> owner;
    state *s = nullptr;
    std::string dir;
    std::string old_cwd;
    pdb structure{};

    mc_system() = default;
    mc_system(const mc_system &) = delete;
    mc_system &operator=(const mc_system &) = delete;

    ~mc_system() {
        if (s) {
            FILE **streams[] = {&s->file_E,         &s->file_dE,         &s->file_NPT,
                                &s->file_movie_pdb, &s->file_av_vs_step, &s->file_errors_E};
            for (FILE **f : streams)
                if (*f) fclose(*f), *f = nullptr;
        }
        if (!old_cwd.empty() && chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
};

// Positions of a TIP3P-like water with its oxygen at o, in the plane z = o.z.
inline void place_water(mol *m, const double *o) {
    const double r = 0.9572, a = 104.52 * pi / 180;
    atom *A = m->atoms;
    for (int k = 0; k < 3; k++)
        A[0].x[k] = A[1].x[k] = A[2].x[k] = o[k];
    A[1].x[0] += r;
    A[2].x[0] += r * cos(a);
    A[2].x[1] += r * sin(a);
}

inline std::string pdb_text(const layout &sp) {
    std::string out;
    int atom_no = 1;
    char line[100];
    char chain = 'A';
    for (const std::string &c : sp.pdb_chains) {
        std::vector<std::string> names;
        size_t p = 0;
        while (p < c.size()) {
            size_t q = c.find(' ', p);
            if (q == std::string::npos) q = c.size();
            if (q > p) names.push_back(c.substr(p, q - p));
            p = q + 1;
        }
        for (size_t i = 0; i < names.size(); i++) {
            snprintf(line, sizeof line, "ATOM  %5d  CA  %-4s%c%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                     atom_no++, names[i].c_str(), chain, (int)i + 1, 0.0, 0.0, 0.0);
            out += line;
        }
        out += "TER\n";
        chain++;
    }
    static const char *wn[3] = {"OW ", "HW1", "HW2"};
    for (int w = 0; w < sp.nwater; w++) {
        for (int k = 0; k < 3; k++) {
            snprintf(line, sizeof line, "ATOM  %5d  %s SOL  %4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                     atom_no++, wn[k], w + 1, 0.0, 0.0, 0.0);
            out += line;
        }
        out += "TER\n";
    }
    out += "END\n";
    return out;
}

// Builds the system of sp in a fresh temporary directory. The random generator is seeded from
// the control file (default seed unless sp.control sets one), as a new run seeds it.
inline std::unique_ptr<mc_system> build(const layout &sp) {
    auto y = std::make_unique<mc_system>();
    y->dir = testsupport::make_temp_dir();
    char buf[4096];
    y->old_cwd = getcwd(buf, sizeof buf) ? buf : "";
    if (chdir(y->dir.c_str()) != 0) ADD_FAILURE() << "chdir " << y->dir;
    if (!logfile) logfile = getenv("ZELKO_TEST_LOG_STDERR") ? stderr : tmpfile();

    y->owner = std::make_unique<state>();
    state *s = y->owner.get();
    y->s = s;

    set_origin_atoms();
    set_check_tolerances(s);
    init_tip3p();
    alloc_averages(s);
    init_restraints(&s->restraints);

    std::string control = "zelko input file\n\n";
    control += control_line("mode", "MC simulation");
    control += control_line("use_SSE (0 = slow double prec.)", "0");
    control += control_line("T [K]", std::to_string(sp.T));
    control += control_line("print_speed", "0");
    control += control_line("freq_pdb_out", "0");
    control += control_line("freq_xyz_out", "0");
    control += control_line("freq_state_out", "0");
    control += control_line("freq_state_restart_out", "0");
    control += control_line("freq_check", "0");
    control += control_line("freq_E_out", "0");
    control += control_line("conrot window_move_prob", "0");
    if (sp.box_edge > 0) {
        control += control_line("use_pbc", "1");
        control += control_line("cutoff [A]", "9");
        control += control_line("cutoff_skin_depth [A]", "1.5");
    } else {
        control += control_line("use_cutoff", "0");
        control += control_line("use_grid", "0");
    }
    control += sp.control;
    if (!sp.control_text.empty()) control = sp.control_text;
    testsupport::write_file(y->dir + "/zelko_input.txt", control);
    load_input_file((y->dir + "/zelko_input.txt").c_str(), s);

    db_entry *entries = nullptr;
    int32_t nentries = 0;
    load_db(source_path(sp.db).c_str(), &entries, &nentries);
    s->new_run = 1;
    if (sp.pdb_chains.empty() && sp.nwater == 0) {
        testsupport::write_file(y->dir + "/seq", sp.sequence);
        snprintf(s->input_type, sizeof s->input_type, "seq");
        s->use_pbc = s->use_grid = s->use_NPT = s->LJ_cutoff_correction = 0;
        load_sequence((y->dir + "/seq").c_str(), s, entries, nentries);
    } else {
        testsupport::write_file(y->dir + "/in.pdb", pdb_text(sp));
        snprintf(s->input_type, sizeof s->input_type, "PDB");
        FILE *f = fopen((y->dir + "/in.pdb").c_str(), "r");
        pdb_load(f, &y->structure);
        fclose(f);
        load_polymer_system(s, entries, nentries, &y->structure);
    }

    s->beta = 1.0 / (kb * s->T0);
    s->freq_progress = 1;
    set_cutoff(&s->cutoff_rec, s);
    if (!s->use_pbc) s->use_grid = 0;

    idum0 = s->random_seed;
    s->step = 0;
    for (int i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        m->rb_tried = m->rb_accepted = m->rb_tried_since = m->rb_accepted_since = 0;
        m->next_adapt = 20.0;
    }
    s->step_start = 0;

    forcefield ff{};
    load_forcefield(source_path(sp.ff).c_str(), &ff);
    assign_ff_parameters(s, &ff);
    assign_ranges(s);
    calc_system_mass(s);
    build_res_lists_and_nb123(s);
    calc_conrot_segments(s);

    // Waters on a lattice (the PDB coordinates are all zero), and the periodic box.
    int side = 1;
    while (side * side * side < sp.nwater)
        side++;
    int w = 0;
    for (int i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->type != TIP3P) continue;
        const int ix = w % side, iy = (w / side) % side, iz = w / (side * side);
        const double o[3] = {(ix - 0.5 * (side - 1)) * sp.water_spacing,
                             (iy - 0.5 * (side - 1)) * sp.water_spacing - 8.0,
                             (iz - 0.5 * (side - 1)) * sp.water_spacing};
        place_water(m, o);
        w++;
    }
    if (sp.box_edge > 0) {
        for (int k = 0; k < 3; k++) {
            s->half_box[k] = 0.5 * sp.box_edge;
            s->box_center[k] = 0;
        }
        s->V = sp.box_edge * sp.box_edge * sp.box_edge;
    }
    construct_cartesians_state(s);
    // Every chain is built from the same origin: move chain k (k >= 1) 12 A along z.
    int chain = 0;
    for (int i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->type == TIP3P) continue;
        for (int a = 0; a < m->numatoms; a++)
            m->atoms[a].x[2] += 12.0 * chain;
        get_mol_first_6_internal_dof_from_cartesians(m);
        chain++;
    }
    construct_cartesians_state(s);
    build_mol_list(s);
    init_NPT(s);
    return y;
}

// The three draws state of the process-wide generator, to replay a stretch of draws.
struct ran_state {
    int32_t idum0_, idum2_, iy_, iv_[RAN_NTAB];
    static ran_state save() {
        ran_state r;
        r.idum0_ = idum0;
        r.idum2_ = idum2;
        r.iy_ = iy;
        memcpy(r.iv_, iv, sizeof iv);
        return r;
    }
    void restore() const {
        idum0 = idum0_;
        idum2 = idum2_;
        iy = iy_;
        memcpy(iv, iv_, sizeof iv);
    }
    bool operator==(const ran_state &o) const {
        return idum0_ == o.idum0_ && idum2_ == o.idum2_ && iy_ == o.iy_ &&
               memcmp(iv_, o.iv_, sizeof iv_) == 0;
    }
};

// The next n draws of ran(), leaving the generator where it was.
inline std::vector<double> peek_draws(int n) {
    ran_state r = ran_state::save();
    std::vector<double> u(n);
    for (double &x : u)
        x = ran();
    r.restore();
    return u;
}

// Number of draws between the saved generator state and the present one (searching up to max).
inline int draws_since(const ran_state &from, int max = 1000) {
    ran_state now = ran_state::save();
    from.restore();
    int n = 0;
    while (!(ran_state::save() == now) && n <= max) {
        ran();
        n++;
    }
    now.restore();
    return n;
}

} // namespace mctest
