#include "control/runmode.h"

#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/etable_movie.h"
#include "control/averages.h"
#include "control/checks.h"
#include "control/cutoff.h"
#include "control/fileguard.h"
#include "control/input.h"
#include "control/log.h"
#include "control/output.h"
#include "control/statefile.h"
#include "control/random.h"
#include "control/settings_check.h"
#include "control/vecmath.h"
#include "energy/energy.h"
#include "energy/gb.h"
#include "energy/membrane.h"
#include "energy/nonbonded_dbl.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "energy/packed.h"
#include "mc/conrot.h"
#include "mc/conrot_segments.h"
#include "mc/copy.h"
#include "mc/mc.h"
#include "mc/ranges.h"
#include "mc/transrot.h"
#include "md/md.h"
#include "md/minimize.h"
#include "md/npt.h"
#include "model/assembly.h"
#include "model/database.h"
#include "model/forcefield.h"
#include "model/helix.h"
#include "model/match.h"
#include "model/nb123_sse.h"
#include "model/pdb.h"
#include "model/records.h"
#include "model/reslists.h"
#include "model/restraints.h"
#include "model/topology.h"
#include "model/zmatrix.h"

namespace {

// The structure record of a PDB input: read at load time, used again for coordinates, box and
// restraints.
pdb startup_pdb;

constexpr double PHI_HELIX = 5.288347633542818;
constexpr double PSI_HELIX = 5.462880558742251;

// New run: positions from the helix, the PDB file and the periodic box, then all Cartesian
// positions rebuilt from the internal coordinates.
void set_conformation(state *s) {
    if (s->set_helix_backbone == 1) set_helix(s);
    if (strcmp(s->input_type, "PDB") == 0) report_unused_pdb_atoms(s, &startup_pdb);
    if (strcmp(s->input_type, "PDB") == 0 && s->use_pdb_coordinates != 1)
        check_pdb_waters_need_coordinates(s);
    if (strcmp(s->input_type, "PDB") == 0 && s->use_pdb_coordinates == 1) {
        // Molecules split across the box are made whole before anything reads the positions.
        if (s->use_pbc == 1) make_pdb_molecules_whole(s, &startup_pdb);
        check_pdb_chain_breaks(&startup_pdb, s->input_file);
        report_missing_heavy_atoms(s, &startup_pdb);
        match_pdb_coordinates(s, &startup_pdb);
        check_pdb_bond_lengths(s, &startup_pdb, s->input_file);
        if (s->use_pbc == 1) {
            if (startup_pdb.a == 0 || startup_pdb.b == 0 || startup_pdb.c == 0)
                fatal("\nerror: no box dimension found in PDB (CRYST), please set use_pbc = 0\n");
            get_box_from_PDB(s, &startup_pdb);
            print_log_dt(s, "--> Loading box information at ");
            log_printf("PBC: box center    = %f  %f  %f\n", s->box_center[0], s->box_center[1],
                       s->box_center[2]);
            log_printf("PBC: box dimension = %f  %f  %f\n", 2 * s->half_box[0], 2 * s->half_box[1],
                       2 * s->half_box[2]);
            log_printf("PBC: box volume    = %f \n", s->V);
            wrap_system_pbc(s, s->half_box, s->box_center);
            for (int i = 0; i < s->nmol; i++)
                get_mol_first_6_internal_dof_from_cartesians(&s->mol[i]);
        }
    }
    construct_cartesians_state(s);
    check_rings_close(s);
    if (s->align_principal_axis != 0) align_state(s, s->align_principal_axis, s->align_backbone);
}

} // namespace

namespace {

// The run modes, in the order of dispatch; "transrot scan" matches by its first 13 characters.
const char *const run_mode_names[] = {"transrot scan", "calc energy movie", "calc energy files",
                                      "MC simulation", "REMC simulation",   "REMD simulation",
                                      "MD simulation", "minimize"};

} // namespace

int is_run_mode(const char *mode) {
    if (strncmp(mode, "transrot scan", 13) == 0) return 1;
    for (const char *name : run_mode_names)
        if (strcmp(mode, name) == 0) return 1;
    return 0;
}

int is_time_stepping_mode(const char *mode) {
    return strcmp(mode, "MD simulation") == 0 || strcmp(mode, "REMD simulation") == 0 ? 1 : 0;
}

int is_md_list_mode(const char *mode) {
    return is_time_stepping_mode(mode) || strcmp(mode, "minimize") == 0 ? 1 : 0;
}

int is_replica_mode(const char *mode) {
    return strcmp(mode, "REMC simulation") == 0 || strcmp(mode, "REMD simulation") == 0 ? 1 : 0;
}

void check_run_mode(const state *s) {
    if (s->mode[0] == '\0' || is_run_mode(s->mode)) return;
    std::string names;
    for (const char *name : run_mode_names)
        names += std::string(names.empty() ? "" : ", ") + "\"" + name + "\"";
    fatal("error: unknown mode '%s' in zelko_input.txt; the modes are %s (\"transrot scan\" also "
          "with a variant after it)\n",
          s->mode, names.c_str());
}

void set_check_tolerances(state *s) {
    s->tol_E_flag = 1e7;
    s->tol_E_gb1 = 1e-4;
    s->tol_E_nb = 0.01;
    s->tol_E_bonded = 1e-4;
    s->tol_E_gb2 = 0.1;
    s->tol_E_sasa_membrane = 0.5;
    s->tol_x_flag = 0.001;
    s->tol_x_print = 1e-6;
    s->tol_bnd_flag = 1e-5;
    s->tol_bnd_print = 1e-8;
    s->tol_ang_flag = 1e-5;
    s->tol_ang_print = 1e-8;
    s->tol_dih_flag = 1e-5;
    s->tol_dih_print = 1e-8;
    s->tol_rb_flag = 0.1;
    s->tol_rb_print = 1e-4;
}

void startup_globals(state *s) {
    phi_helix = PHI_HELIX;
    psi_helix = PSI_HELIX;
    set_origin_atoms();
    set_check_tolerances(s);
    alloc_averages(s);
    init_restraints(&s->restraints);
    s->time_stepping = 0;
    s->minimizing = 0;
    s->remc_active = 0;
    init_tip3p();
    s->mol = nullptr;
    s->res = nullptr;
    s->nmol = 0;
    s->nres = 0;
    // The one cell-grid record of the MD neighbour lists; init_nblist_md sizes it.
    s->grid = static_cast<grid *>(malloc(sizeof(grid)));
    if (!s->grid) fatal_stdout("init_grid: out of mem\n");
}

bool restart_file_found(const char *filename) {
    struct stat st;
    if (lstat(filename, &st) != 0 && errno == ENOENT) return false;
    const std::string problem = file_access_problem(filename, false);
    if (!problem.empty())
        fatal("error: the restart file %s cannot be read: %s. Started without arguments, the "
              "program continues the run saved in it; start afresh with the argument \"new\" "
              "(a new simulation moves it aside to %s.old, or .old.N when that is taken), or "
              "make it a readable state file\n",
              filename, problem.c_str(), filename);
    return true;
}

void startup_load_system(state *s) {
    if (strcmp(s->input_type, "zelko system") == 0) {
        s->new_run = 0;
        // The reader would see a directory or a dangling link as a file that ends early.
        const std::string problem = file_access_problem(s->input_file, false);
        if (!problem.empty())
            fatal("error: the state file %s (\"input file\" of input type zelko system) cannot "
                  "be read: %s\n",
                  s->input_file, problem.c_str());
        load_state(s->input_file, s);
        log_printf("continue simulation from MC step %.0f\n", (double)s->step);
        calc_atom_covalent_neighbors(s->bnd, s->nbnd);
        return;
    }
    s->new_run = 1;
    if (strcmp(s->input_type, "zmx") == 0) return;
    const bool is_pdb = strcmp(s->input_type, "PDB") == 0;
    const bool is_seq = strcmp(s->input_type, "seq") == 0;
    if (!is_pdb && !is_seq) fatal("error: unknown input file format '%s'\n", s->input_type);
    db_entry *entries = nullptr;
    int32_t nentries = 0;
    load_db("zelko_protein_database.dat", &entries, &nentries);
    if (is_pdb) {
        FILE *f = fopen(s->input_file, "r");
        if (!f) fatal("pdbload: Could not open file: %s \n", s->input_file);
        // The file's positions in a periodic box may hold molecules split across its faces.
        pdb_load(f, &startup_pdb, s->input_file, nullptr,
                 s->use_pbc == 1 && s->use_pdb_coordinates == 1);
        print_pdb_load_info(&startup_pdb);
        fclose(f);
        load_polymer_system(s, entries, nentries, &startup_pdb);
    } else {
        s->use_pbc = 0;
        s->use_grid = 0;
        s->use_NPT = 0;
        s->LJ_cutoff_correction = 0;
        load_sequence(s->input_file, s, entries, nentries);
    }
}

void startup_derive_settings(state *s, startup_checks checks) {
    s->beta = 1.0 / (kb * s->T0);
    s->freq_progress = 1;
    set_cutoff(&s->cutoff_rec, s);
    check_input_parameters(s);
    if (checks == startup_checks::with_run_mode) check_mode_parameters(s);
    write_input_to_log(s);
    if (s->use_gb_membrane == 1) s->tol_E_sasa_membrane = 0.15;
}

namespace {

// Every atom type of a loaded state is one of the force field: a run builds its atoms from the
// residue database, whose types the force field holds.
void check_state_atom_types(const state *s, const forcefield *ff) {
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        bool known = false;
        for (int32_t t = 0; t < ff->numatomtypes && !known; t++)
            known = ff->atomtypes[t].type == a.type;
        if (!known)
            fatal("get_atomtype: atomtype %3d not found in force field file\n"
                  "load_state: %s: the state at step %lld: the atom type of atom %d (%.4s of "
                  "residue %.4s %d) is %d, which oplsaa_forcefield.dat does not hold; no run "
                  "writes such a state (damaged file, or another force field)\n",
                  a.type, s->input_file, static_cast<long long>(s->step), a.number, a.name,
                  a.res ? a.res->name : "", a.res ? a.res->number : 0, a.type);
    }
}

} // namespace

void startup_build_system(state *s) {
    if (s->new_run == 1) {
        idum0 = s->random_seed;
        s->step = 0;
        s->window_step_sum = 0.0;
        s->solvent_tried = 0;
        s->solvent_accepted = 0;
        for (int i = 0; i < s->nmol; i++) {
            mol *m = &s->mol[i];
            m->rb_tried = m->rb_accepted = m->rb_tried_since = m->rb_accepted_since = 0;
            m->next_adapt = 20.0;
        }
        for (int i = 0; i < s->nres; i++) {
            res *r = &s->res[i];
            r->side_tried = r->side_accepted = r->start_tried = r->start_accepted = 0;
            r->end_tried = r->end_accepted = 0;
            r->window_tried = r->window_accepted = r->window_no_closure = 0;
        }
    }
    s->step_start = s->step;

    print_log_dt(s, "--> Loading forcefield at ");
    // An empty system has no atom to parameterise: it runs without a force-field file.
    if (s->natoms > 0) {
        forcefield ff{};
        load_forcefield("oplsaa_forcefield.dat", &ff);
        if (s->new_run == 0) check_state_atom_types(s, &ff);
        assign_ff_parameters(s, &ff);
    }
    assign_ranges(s);
    calc_system_mass(s);

    print_log_dt(s, "--> Building residue lists at ");
    build_res_lists_and_nb123(s);
    calc_conrot_segments(s);
    if (s->print_debug >= 1) {
        print_res_lists("out_res_lists.dat", s);
        print_res_nb123("out_res_nb123.dat", s);
    }
    if (s->use_SSE == 1) {
        build_res_nb123_sse(s);
        if (s->print_debug >= 1) print_res_nb123_sse("out_res_nb123_sse.dat", s);
    }

    print_log_dt(s, "--> Loading conformation at ");
    if (s->new_run == 1) set_conformation(s);
    check_box_holds_list_range(s);
    build_mol_list(s);
    // Restraint tags name residues; an empty system has no structure file to read them from.
    if (s->nmol > 0) pdb_load_zelko_extras(s);
    if (strcmp(s->input_type, "PDB") == 0) load_restraints(s, &startup_pdb);
    init_NPT(s);
    if (s->use_gbsa == 1) s->LJ_cutoff_correction = 0;
    if (s->LJ_cutoff_correction == 1) s->Ecut_const = evdw_cutoff_correction_constant(s);
    if (s->use_gbsa == 1) {
        init_gb(s);
        if (s->use_gb_membrane == 1) init_gb_membrane(s);
    }
    init_forces(s);
    if (s->use_SSE == 1) init_constants_sse(s);
}

namespace {

// Returns the number of threads that the runtime offers by default.
int probe_threads() {
    int available = 1;
#pragma omp parallel
    {
        thread = omp_get_thread_num();
#pragma omp master
        available = omp_get_num_threads();
    }
    return available;
}

void set_thread_count(state *s) {
    int available = probe_threads();
    if (s->openmp_numthreads < 0)
        fatal("error: openMP numthreads must not be negative (%d)\n", s->openmp_numthreads);
    // Every thread gets its own force arrays at start-up: an absurd count would allocate
    // without bound.
    if (s->openmp_numthreads > MAX_THREADS)
        fatal("error: openMP numthreads is %d; at most %d threads are supported\n",
              s->openmp_numthreads, MAX_THREADS);
    if (s->openmp_numthreads == 0) s->openmp_numthreads = available;
    numthreads = s->openmp_numthreads;
    omp_set_num_threads(numthreads);
    log_printf("Using %d of %d available threads\n", numthreads, available);
}

} // namespace

namespace {

// A continuation takes its system from the state file whatever structure the control file
// names (the report lists "input file" among the settings not used as written). Another
// system's restart file dropped into a directory shows in the kept trajectories, which
// print_init compares with the state. A structure file that cannot be read is only noted.
void note_unread_structure(const state *s, const state *file_values) {
    const bool structure =
        strcmp(file_values->input_type, "PDB") == 0 || strcmp(file_values->input_type, "seq") == 0;
    if (!structure || strcmp(file_values->input_file, s->input_file) == 0) return;
    const std::string problem = file_access_problem(file_values->input_file, false);
    if (problem.empty()) return;
    log_printf("note: the structure file %s that zelko_input.txt names cannot be read (%s); "
               "the run continues from %s alone\n",
               file_values->input_file, problem.c_str(), s->input_file);
}

// The control file's lines (label and value), as the writer makes them.
std::vector<std::string> setting_lines(const state *s) {
    std::vector<std::string> lines;
    const std::string text = written_text([&](FILE *m) { write_input(m, s); });
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text without its outer blanks and with inner runs of blanks made one.
std::string trimmed(const std::string &t) {
    std::string out;
    for (char c : t)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(c);
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Says, on standard output and in the log, what a continued run continues and every setting of
// the control file that it does not use as written.
void report_continuation(const state *s, const state *file_values, double saved_T, double saved_P) {
    std::string text;
    char line[600];
    snprintf(line, sizeof line,
             "continuing the run saved in \"%s\" at step %.0f (the argument \"new\" starts "
             "afresh from zelko_input.txt)\n",
             s->input_file, static_cast<double>(s->step));
    text += line;
    // The thread count 0 means all threads: not a difference.
    state file = *file_values;
    file.openmp_numthreads = s->openmp_numthreads;
    // A molecular-dynamics state holds the instantaneous temperature; the bath is "T [K]".
    state in_use = *s;
    if (is_time_stepping_mode(s->mode) && !is_replica_mode(s->mode)) in_use.T = s->T0;
    const std::vector<std::string> want = setting_lines(&file), used = setting_lines(&in_use);
    // The generator goes on from the saved state: the seed is not used, whatever it is. Its line
    // is the one that changes with it.
    state other_seed = file;
    other_seed.random_seed = file.random_seed == INT32_MAX ? 0 : file.random_seed + 1;
    const std::vector<std::string> seed_lines = setting_lines(&other_seed);
    bool header = false;
    for (size_t i = 0; i < want.size() && i < used.size(); i++) {
        const bool seed = i < seed_lines.size() && seed_lines[i] != want[i];
        if ((want[i] == used[i] && !seed) || want[i].size() < 40) continue;
        if (!header) {
            snprintf(line, sizeof line, "  %-40s %-24s %s\n", "setting", "zelko_input.txt",
                     "in use");
            text += line;
            header = true;
        }
        const std::string in_use_text =
            seed ? "not used: the generator continues from the saved state"
                 : trimmed(used[i].substr(40));
        snprintf(line, sizeof line, "  %-40s %-24s %s\n", trimmed(want[i].substr(0, 40)).c_str(),
                 trimmed(want[i].substr(40)).c_str(), in_use_text.c_str());
        text += line;
    }
    const bool replica = is_replica_mode(s->mode);
    if (!is_time_stepping_mode(s->mode) && !replica && saved_T != s->T0) {
        snprintf(line, sizeof line,
                 "  the saved run was at T = %g K; this run continues at T [K] = %g\n", saved_T,
                 s->T0);
        text += line;
    }
    // A dynamics state holds the temperature of its velocities, not the thermostat's target.
    if (is_time_stepping_mode(s->mode) && !replica && s->thermostat != 0) {
        snprintf(line, sizeof line,
                 "  the saved state's instantaneous temperature is %.2f K; this run's "
                 "thermostat holds T [K] = %g\n",
                 saved_T, s->T0);
        text += line;
    }
    if (s->use_NPT == 1 && saved_P != s->P0) {
        snprintf(line, sizeof line,
                 "  the saved run was at a pressure of %g atm; this run continues at %g atm\n",
                 saved_P, s->P0);
        text += line;
    }
    // The loop of the run mode tests the step before the first move.
    if ((strcmp(s->mode, "MC simulation") == 0 || strcmp(s->mode, "MD simulation") == 0) &&
        s->step >= s->max_steps) {
        snprintf(line, sizeof line,
                 "  the saved run is at step %.0f and max_steps is %.0f: there is nothing to "
                 "simulate; raise max_steps in zelko_input.txt to go on\n",
                 static_cast<double>(s->step), static_cast<double>(s->max_steps));
        text += line;
    }
    report_printf("%s", text.c_str());
}

} // namespace

void continue_saved_run(state *s, const state *file_values) {
    const double saved_T = s->T, saved_P = s->P;
    // The run goes on under the control file's settings: a Monte Carlo run samples, and its
    // tables show, the temperature of "T [K]"; every run the pressure of "pressure [atm]". A
    // molecular-dynamics state holds the instantaneous temperature, which the next output
    // recomputes; a replica finds its place in the ladder by its saved temperature.
    if (!is_time_stepping_mode(s->mode) && !is_replica_mode(s->mode)) s->T = s->T0;
    s->P = s->P0;
    // A system built from a sequence has no box, in the saved run as in its continuation.
    if (strcmp(file_values->input_type, "seq") == 0) {
        s->use_pbc = 0;
        s->use_grid = 0;
        s->use_NPT = 0;
        s->LJ_cutoff_correction = 0;
    }
    note_unread_structure(s, file_values);
    report_continuation(s, file_values, saved_T, saved_P);
}

void startup_system(state *s, int argc, char **argv, command_line_fn apply, startup_checks checks) {
    load_input_file("zelko_input.txt", s);
    // The settings as the control file gives them, before the command line and a restart
    // file replace some.
    const auto file_values = std::make_unique<state>(*s);
    if (apply) apply(argc, argv, s);
    check_settings(s);
    const bool mode_checks = checks == startup_checks::with_run_mode;
    if (mode_checks) check_mode_settings(s);
    set_thread_count(s);

    startup_load_system(s);
    if (mode_checks && is_time_stepping_mode(s->mode)) check_dynamics_system(s);
    if (s->new_run == 0) continue_saved_run(s, file_values.get());
    startup_derive_settings(s, checks);
    startup_build_system(s);
    // A setting of the Monte Carlo window moves, for the molecules that make them.
    if (mode_checks) check_conrot_a(s);
}

int run_mode(int argc, char **argv, state *s, remc_driver remc) {
    const char *mode = s->mode;
    const bool is_transrot = strncmp(mode, "transrot scan", 13) == 0;
    if (!is_run_mode(mode)) return 0;
    // Every run mode works on molecules; an empty system has none to work on.
    if (s->nmol == 0)
        fatal("error: mode '%s' needs a molecular system, but input type '%s' loaded none\n", mode,
              s->input_type);
    if (strcmp(mode, "calc energy movie") == 0) {
        print_E_table_movie(s->input_file, "E_table.dat", &startup_pdb, s);
        return 0;
    }
    if (strcmp(mode, "calc energy files") == 0) {
        print_E_table("E_table.dat", s);
        return 0;
    }
    if (strcmp(mode, "MC simulation") == 0) {
        monte_carlo(s);
        return 0;
    }
    if (strcmp(mode, "MD simulation") == 0) {
        molecular_dynamics(s);
        return 0;
    }
    if (strcmp(mode, "minimize") == 0) {
        minimize(s);
        return 0;
    }
    if (is_replica_mode(mode)) {
        s->time_stepping = strcmp(mode, "REMD simulation") == 0 ? 1 : 0;
        if (!remc)
            fatal("error: mode '%s' needs the message-passing program (zelko_mpi or "
                  "zelko_mpi_tuned)\n",
                  mode);
        remc(argc, argv, s);
        return 0;
    }
    if (is_transrot) {
        transrot_scan(s);
        return 0;
    }
    fatal("error: mode '%s' is not available in this build yet\n", mode);
}
