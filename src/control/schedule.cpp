#include "control/schedule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "control/averages.h"
#include "control/checks.h"
#include "control/fileguard.h"
#include "control/log.h"
#include "control/statefile.h"
#include "control/summary.h"
#include "control/writers.h"
#include "control/xyz.h"
#include "energy/energy.h"
#include "mc/mc.h"
#include "model/assembly.h"

bool run_writes(const run_file &f, const state *s) {
    return f.interval ? s->*f.interval > 0 : f.continuation != run_file::untouched;
}

std::string moved_aside_name(const char *name, int number) {
    std::string aside = std::string(name) + ".old";
    if (number > 1) {
        aside += '.';
        aside += std::to_string(number);
    }
    return aside;
}

bool is_moved_aside_name(const char *name) {
    for (const run_file &f : RUN_FILES) {
        if (!f.moved_aside) continue;
        const size_t n = strlen(f.name);
        if (strncmp(name, f.name, n) != 0 || strncmp(name + n, ".old", 4) != 0) continue;
        const char *number = name + n + 4;
        if (*number == '\0') return true;
        if (number[0] == '.' && number[1] && strspn(number + 1, "0123456789") == strlen(number + 1))
            return true;
    }
    return false;
}

int is_due(int64_t interval, int64_t step) {
    return interval > 0 && step % interval == 0;
}

bool state_saved_at(const state *s, int64_t step) {
    return is_due(s->freq_state_out, step) || is_due(s->freq_state_restart_out, step);
}

void check_finite_state(state *s, const char *where) {
    const struct {
        const char *name;
        double value;
        bool energy;
    } terms[] = {// the single terms first, so that a message names the one that failed
                 {"Ebond", s->Ebond, true},
                 {"Eangle", s->Eangle, true},
                 {"Edihedral", s->Edihedral, true},
                 {"Ecoul", s->Ecoul, true},
                 {"Evdw", s->Evdw, true},
                 {"EGB", s->EGB, true},
                 {"ESASA", s->ESASA, true},
                 {"ESXcoul", s->ESXcoul, true},
                 {"ESXvdw", s->ESXvdw, true},
                 {"ESS", s->ESS, true},
                 {"Ecut", s->Ecut, true},
                 {"E_ksum", s->E_ksum, true},
                 {"E_rst", s->E_rst, true},
                 {"Ekin", s->Ekin, true},
                 {"E_intra", s->E_intra, true},
                 {"E_inter", s->E_inter, true},
                 {"Esolute", s->Esolute, true},
                 {"ESX", s->ESX, true},
                 {"Epot", s->Epot, true},
                 {"Etotal", s->Etotal, true},
                 {"T", s->T, false},
                 {"P", s->P, false},
                 {"V", s->V, false}};
    // The atoms first, positions before velocities before forces: one position that is not
    // finite makes the forces of all atoms and every energy so, and the message names it. One
    // pass over the atoms tells whether any of their values is not finite; only then are the
    // vectors searched in that order.
    bool atoms_finite = true;
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        for (int k = 0; k < 3; k++)
            atoms_finite = atoms_finite && std::isfinite(a->x[k]) && std::isfinite(a->v[k]) &&
                           std::isfinite(a->f[k]);
    }
    const struct {
        const char *name;
        double (atom::*field)[3];
    } vectors[] = {{"position", &atom::x}, {"velocity", &atom::v}, {"force", &atom::f}};
    for (const auto &v : vectors)
        for (int32_t i = 0; i < s->natoms && !atoms_finite; i++) {
            const atom *a = &s->atoms[i];
            const double *x = a->*v.field;
            if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
                fatal("error: %s: the %s of atom %d (%s of residue %s %d) is not finite; the run "
                      "stops before writing it to any output file\n",
                      where, v.name, a->number, a->name, a->res ? a->res->name : "",
                      a->res ? a->res->number : 0);
        }
    for (const auto &t : terms) {
        if (!std::isfinite(t.value))
            fatal("error: %s: %s = %g is not finite; the run stops before writing it to any "
                  "output file\n",
                  where, t.name, t.value);
        // No simulated system comes near this; beyond it the energy tables cannot hold the
        // value in their columns, and an energy that the Monte Carlo moves track by differences
        // would keep the rounding error of the huge value once the overlap is gone.
        if (t.energy && std::fabs(t.value) > MAX_ENERGY_MAGNITUDE)
            fatal("error: %s: %s = %g kcal/mol is beyond %g kcal/mol in magnitude, the largest "
                  "energy a run accepts: atoms lie (nearly) on top of each other, or the run has "
                  "blown up (too long a time step, forces too large); the run stops before "
                  "writing it to any output file\n",
                  where, t.name, t.value, MAX_ENERGY_MAGNITUDE);
    }
}

namespace {

// Whether any output of the schedule writes at this step (or the run ends with it).
bool output_due(const state *s, int64_t step) {
    const int64_t intervals[] = {s->freq_E_out,
                                 s->freq_zmat_out,
                                 s->freq_av,
                                 s->freq_pdb_out,
                                 s->freq_xyz_out,
                                 s->freq_state_out,
                                 s->freq_state_restart_out,
                                 s->time_stepping == 1 ? 0 : s->freq_dE_out};
    for (int64_t k : intervals)
        if (is_due(k, step)) return true;
    return step == s->max_steps;
}

void check_step_finite(state *s) {
    char where[48];
    snprintf(where, sizeof where, "step %.0f", (double)s->step);
    check_finite_state(s, where);
    if (s->time_stepping != 1 && is_due(s->freq_dE_out, s->step)) {
        const last_move &lm = s->last_move;
        const double d[] = {lm.dE,     lm.dEbond, lm.dEangle, lm.dEdihedral,
                            lm.dEcoul, lm.dEvdw,  lm.dEGB,    lm.dESASA};
        for (double v : d)
            if (!std::isfinite(v))
                fatal("error: %s: an energy difference of the last move is not finite; the run "
                      "stops before writing it to dE.dat\n",
                      where);
    }
}

} // namespace

void check_output_finite(state *s) {
    if (output_due(s, s->step)) check_step_finite(s);
}

void calc_output_variables(state *s) {
    double sum = 0;
    for (int i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        sum += a->mass * (a->v[0] * a->v[0] + a->v[1] * a->v[1] + a->v[2] * a->v[2]);
    }
    s->Ekin = 0.5 * sum;
    s->T = sum / (s->num_dof * 0.00198717);
    s->Etotal = s->Epot + s->Ekin;
}

void print_timestep_column_title(FILE *f, int time_stepping) {
    if (time_stepping == 1)
        fprintf(f, "%12s%15s", "timestep", "Time/ns");
    else
        fprintf(f, "%12s", "MCstep");
}

void print_timestep_column(FILE *f, state *s) {
    fprintf(f, "%12.0f", (double)s->step);
    // Eight decimals of ns (0.01 fs): rows of consecutive outputs at any usable time step keep
    // distinct times; the width stays that of the title up to 1e5 ns.
    if (s->time_stepping == 1) fprintf(f, "% 15.8f", s->time / 1000.0);
}

namespace {

// One energy column of "E.dat", after the step (and time) columns: its title and the state's
// term, or the sum of two terms.
struct E_column {
    const char *title;
    double state::*term;
    double state::*plus = nullptr;
};

double column_value(const E_column &c, const state *s) {
    return c.plus ? s->*c.term + s->*c.plus : s->*c.term;
}

// The energy columns of the run's "E.dat", in order.
std::vector<E_column> E_columns(const state *s) {
    std::vector<E_column> c;
    c.push_back({"E", &state::Etotal});
    if (s->time_stepping == 1) {
        c.push_back({"Ekin", &state::Ekin});
        c.push_back({"Epot", &state::Epot});
    }
    c.insert(c.end(), {{"Ebnd", &state::Ebond},
                       {"Eang", &state::Eangle},
                       {"Edih", &state::Edihedral},
                       {"Ecoul", &state::Ecoul},
                       {"Evdw", &state::Evdw},
                       {"Enb", &state::Ecoul, &state::Evdw},
                       {"E_intra", &state::E_intra},
                       {"E_inter(EXX)", &state::E_inter},
                       {"Evac", &state::Esolute},
                       {"E_rst", &state::E_rst}});
    if (s->use_gbsa == 1)
        c.insert(c.end(), {{"Egb", &state::EGB}, {"Esasa", &state::ESASA}});
    else
        c.insert(c.end(), {{"ESX_coul", &state::ESXcoul},
                           {"ESX_vdw", &state::ESXvdw},
                           {"ESX", &state::ESX},
                           {"ESS", &state::ESS},
                           {"Ecut", &state::Ecut},
                           {"E_ksum", &state::E_ksum}});
    return c;
}

} // namespace

void print_E(state *s, FILE *f) {
    // Monte Carlo keeps no running E_intra/E_inter (an accepted move clears them): without the
    // recompute a row would show 0 or the value of an earlier output.
    if (s->time_stepping == 0) calc_Eintra_Einter(s);
    print_timestep_column(f, s);
    for (const E_column &c : E_columns(s))
        fprintf(f, "% 15.4f", column_value(c, s));
    fprintf(f, "\n");
    flush_table(s, f);
}

void print_E_title(FILE *f, state *s) {
    print_timestep_column_title(f, s->time_stepping);
    for (const E_column &c : E_columns(s))
        fprintf(f, "%15s", c.title);
    fprintf(f, "\n");
}

void print_E_init(const char *filename, state *s) {
    s->file_E = fopen(filename, "w");
    if (!s->file_E) fatal("print_E_init: Could not create file: %s \n", filename);
    print_E_title(s->file_E, s);
    flush_or_die(s->file_E, filename);
}

void print_dE_title(FILE *f, state *s) {
    fputs("   MCstep        Type                   Accept     dE        Ebnd        Eang        "
          "Edih        Ecoul       Evdw     Ecoul+Evdw",
          f);
    if (s->use_gbsa == 1) fputs("     Egb         Esasa", f);
    fputs("\n", f);
}

void print_dE_init(const char *filename, state *s) {
    s->file_dE = fopen(filename, "w");
    if (!s->file_dE) fatal("print_dE_init: Could not create file: %s \n", filename);
    print_dE_title(s->file_dE, s);
    flush_or_die(s->file_dE, filename);
}

void print_dE(state *s) {
    FILE *f = s->file_dE;
    if (!f) return;
    const last_move &lm = s->last_move;
    const char *name = lm.type >= 0 && lm.type < 10 ? move_name[lm.type] : "";
    // The blank after the step keeps it apart from a twelve-character move name
    // ("CHAIN_WINDOW"); the two fields together keep their width up to 1e10 steps.
    fprintf(f, "%10.0f %12s ", (double)s->step, name);
    if (lm.type == VOLUME) {
        fprintf(f, "       ");
    } else if (lm.type == RIGIDBODY || lm.type == SOLVENT) {
        fprintf(f, "%12d", lm.moved_mol ? lm.moved_mol->number : 0);
    } else {
        // No internal move may have been made yet in this run.
        char label[64] = "";
        if (lm.moved_res) get_res_string(lm.moved_res, label, sizeof label);
        fprintf(f, "(%s)", label);
    }
    fprintf(f, "    %4d% 12.5f% 12.5f% 12.5f% 12.5f% 12.5f% 12.5f% 12.5f", lm.accept, lm.dE,
            lm.dEbond, lm.dEangle, lm.dEdihedral, lm.dEcoul, lm.dEvdw, lm.dEcoul + lm.dEvdw);
    if (s->use_gbsa == 1) fprintf(f, "% 12.5f% 12.5f", lm.dEGB, lm.dESASA);
    fprintf(f, "\n");
    flush_table(s, f);
}

void print_NPT_title(FILE *f, state *s) {
    print_timestep_column_title(f, s->time_stepping);
    fprintf(f, "         T[K]");
    if (s->use_NPT == 1) fprintf(f, "       P[atm]     V[A^3]    d[g/cm^3]   ");
    fprintf(f, "\n");
}

void print_NPT_init(const char *filename, state *s) {
    s->file_NPT = fopen(filename, "w");
    if (!s->file_NPT) fatal_stdout("Could not create file: %s \n", filename);
    print_NPT_title(s->file_NPT, s);
    flush_or_die(s->file_NPT, filename);
}

void print_NPT(state *s) {
    FILE *f = s->file_NPT;
    if (!f) return;
    print_timestep_column(f, s);
    fprintf(f, "% 15.3f", s->T);
    if (s->use_NPT == 1) fprintf(f, "% 11.3f% 11.0f% 11.4f", s->P, s->V, s->mass_1e24g / s->V);
    fprintf(f, "\n");
    flush_table(s, f);
}

void print_av_title(FILE *f, state *s) {
    print_timestep_column_title(f, s->time_stepping);
    fprintf(f, "          eq    %%            n ");
    if (s->time_stepping == 1)
        fprintf(f, "      T[K]    sig        P[atm]   sig         Etotal       sig          Ekin  "
                   "       sig  ");
    fprintf(f,
            "        Epot         sig        Ebnd      sig        Eang      sig        Edih      "
            "sig           Ecoul      sig          Evdw        sig");
    if (s->use_gbsa == 1) fprintf(f, "       Egb      sig            Esasa       sig");
    if (s->use_NPT == 1)
        fprintf(f, "       V[A^3]   sig   d[g/cm^3]   sig     i-cp[cal/mol*K]  kappa[1/atm*10^6]  "
                   "alpha[1/K*10^5]");
    fprintf(f, "\n");
}

void print_av_init(const char *filename, state *s) {
    s->file_av_vs_step = fopen(filename, "w");
    if (!s->file_av_vs_step) fatal_stdout("Could not create file: %s \n", filename);
    print_av_title(s->file_av_vs_step, s);
    flush_or_die(s->file_av_vs_step, filename);
}

void print_av(state *s) {
    s->file_av = fopen("av.dat", "w");
    if (!s->file_av) fatal_stdout("Could not create file: av.dat \n");
    print_av_title(s->file_av, s);
    print_total_averages(s->file_av, s);
    FILE *f = s->file_av;
    s->file_av = nullptr;
    close_or_die(f, "av.dat");
}

void print_movie_init(const char *filename, state *s) {
    s->file_movie_pdb = fopen(filename, "w");
    if (!s->file_movie_pdb) fatal("print_movie_init: Could not create file: %s \n", filename);
    fprintf(s->file_movie_pdb, "MODEL     %d\n", 0);
    fprintf(s->file_movie_pdb, "REMARK    MC step:  %.0f\n", (double)s->step);
    save_pdb_atoms(s->file_movie_pdb, s);
    fprintf(s->file_movie_pdb, "ENDMDL \n");
    flush_or_die(s->file_movie_pdb, filename);
}

namespace {

// A title line as the given writer makes it.
std::string title_text(void (*title)(FILE *, state *), state *s) {
    return written_text([&](FILE *m) { title(m, s); });
}

// Checks the title line of a table that a continued run will append to. Returns false when the
// file has no whole title line (empty, or cut inside it), so that the title must be written
// again; ends the run when the table is missing or its title belongs to another kind of run.
bool check_table_title(const char *filename, const std::string &title) {
    FILE *f = fopen(filename, "rb");
    if (!f) fatal_stdout("Could not open file: %s \n", filename);
    std::string line;
    int c;
    while (line.size() <= title.size() && (c = fgetc(f)) != EOF) {
        line.push_back((char)c);
        if (c == '\n') break;
    }
    fclose(f);
    const bool whole = !line.empty() && line.back() == '\n';
    if (whole && line == title) return true;
    if (!whole && title.compare(0, line.size(), line) == 0) return false;
    if (whole && line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0 &&
        line.compare(0, line.size() - 2, title, 0, title.size() - 1) == 0)
        fatal("error: %s has CR LF line ends (it was saved again by a program that writes "
              "them); the continued run would append lines with LF ends after them. Convert it "
              "back to LF line ends, or move it away, or start a new run with the argument "
              "\"new\"\n",
              filename);
    fatal("error: %s does not belong to this run: its title line differs from the one this run "
          "writes (another run mode, or \"use_gbsa\" or \"use_NPT\" changed); move it away, or "
          "start a new run with the argument \"new\"\n",
          filename);
}

// A table without rows: its title line is written again and the stream kept for appending.
void rewrite_title(const char *filename, const std::string &title, FILE **stream) {
    *stream = fopen(filename, "w");
    if (!*stream) fatal("print_init: Could not create file: %s \n", filename);
    fputs(title.c_str(), *stream);
    flush_or_die(*stream, filename);
    log_printf("rewrote the title line of %s, which had none\n", filename);
}

// The number of ATOM records in the last complete model of a PDB movie; -1 when it has none.
int32_t last_model_atoms(const char *filename) {
    FILE *f = fopen(filename, "r");
    if (!f) return -1;
    char *buf = nullptr;
    size_t cap = 0;
    int32_t count = 0, last = -1;
    bool in_model = false;
    while (getline(&buf, &cap, f) >= 0) {
        if (strncmp(buf, "MODEL", 5) == 0) {
            in_model = true;
            count = 0;
        } else if (strncmp(buf, "ENDMDL", 6) == 0) {
            if (in_model) last = count;
            in_model = false;
        } else if (in_model && strncmp(buf, "ATOM  ", 6) == 0) {
            count++;
        }
    }
    free(buf);
    fclose(f);
    return last;
}

void check_movie_atoms(const char *filename, const state *s) {
    const int32_t n = last_model_atoms(filename);
    if (n >= 0 && n != s->natoms)
        fatal("error: %s does not belong to this system: its last model has %d atoms, the system "
              "%d; move it away, or start a new run with the argument \"new\"\n",
              filename, n, s->natoms);
}

// The most backups of one name that a new run looks through for a free number.
constexpr int MAX_MOVED_ASIDE = 100000;

} // namespace

// A new run leaves no file of an earlier run that a later continuation would take as its own:
// the restart file, and each continued file that this run does not write itself, is moved to
// a name that no file has yet, the same number for all of them (NAME.old, or NAME.old.N when an
// earlier run's backup has that name), so that no backup is lost and the files moved together
// keep one suffix. Every target is chosen before the first move; a move that fails puts back
// those made before it, so that a refused start leaves the directory as it was.
void move_earlier_run_aside(const state *s) {
    std::vector<const char *> names;
    for (const run_file &f : RUN_FILES) {
        struct stat st;
        if (f.moved_aside && !run_writes(f, s) && lstat(f.name, &st) == 0) names.push_back(f.name);
    }
    // A replica continues from a whole copy of its restart file, which a stop can leave: moved
    // with the restart file, under the same suffix, so that the copies of an earlier run are
    // never taken for this run's.
    const std::string replica_copy = state_copy_name("system_restart");
    struct stat st;
    if (s->remc_active == 1 && lstat(replica_copy.c_str(), &st) == 0)
        names.push_back(replica_copy.c_str());
    if (names.empty()) return;
    int number = 1;
    for (;; number++) {
        if (number > MAX_MOVED_ASIDE)
            fatal("error: every name from %s to %s is taken; nothing was moved. Remove earlier "
                  "runs' files of these names, or start the new run in another directory\n",
                  moved_aside_name(names[0], 1).c_str(),
                  moved_aside_name(names[0], MAX_MOVED_ASIDE).c_str());
        bool free = true;
        for (const char *name : names) {
            struct stat st;
            free =
                free && lstat(moved_aside_name(name, number).c_str(), &st) != 0 && errno == ENOENT;
        }
        if (free) break;
    }
    std::vector<std::pair<std::string, std::string>> moved;
    for (const char *name : names) {
        const std::string aside = moved_aside_name(name, number);
        if (rename(name, aside.c_str()) != 0) {
            const int err = errno;
            for (auto m = moved.rbegin(); m != moved.rend(); ++m)
                if (rename(m->second.c_str(), m->first.c_str()) != 0)
                    log_printf("could not move %s back to %s: %s\n", m->second.c_str(),
                               m->first.c_str(), strerror(errno));
            fatal("error: could not move %s of an earlier run aside to %s: %s; the files moved "
                  "before it were put back. A later continuation would take them for files of "
                  "this run: move them away, or start the new run in another directory\n",
                  name, aside.c_str(), strerror(err));
        }
        moved.emplace_back(name, aside);
    }
    for (const auto &[name, aside] : moved)
        report_printf("moved %s of an earlier run to %s, so that no later continuation takes it "
                      "for a file of this run\n",
                      name.c_str(), aside.c_str());
}

namespace {

// Every file that a continued run cuts and appends to must be there, and be one it can read
// and write: a file found missing or unwritable after others were cut would leave them cut. A
// continuation goes on with the outputs of the run that saved its state; without them (a state
// file taken into another directory) the message says so.
void check_continued_files(const std::vector<const run_file *> &files, const state *s) {
    for (const run_file *f : files) {
        struct stat st;
        if (lstat(f->name, &st) != 0 && errno == ENOENT) {
            if (f->continuation == run_file::continued_or_created) continue;
            fatal_stdout("Could not open file: %s \nerror: %s is not in the working directory: a "
                         "continued run (here of the state in %s, saved at step %.0f) cuts the "
                         "tables and trajectories of the run that saved the state after that step "
                         "and appends to them. Nothing was changed: continue in the directory of "
                         "that run, or copy its outputs here\n",
                         f->name, f->name, s->input_file, static_cast<double>(s->step));
        }
        const std::string problem = file_access_problem(f->name, true);
        if (!problem.empty())
            fatal("error: %s cannot be continued: %s; a continued run cuts it after the saved "
                  "step and appends to it. Nothing was changed: make it a writable file, or "
                  "start a new run with the argument \"new\"\n",
                  f->name, problem.c_str());
    }
}

// A file that a continued run writes at a fixed interval: its cut, the interval's setting, and
// whether it is a trajectory, which a continued run appends to only after its header.
struct written_every {
    size_t cut;
    const char *name;
    int64_t interval;
    bool trajectory;
};

// The records of a kept table or trajectory reach up to about one output interval before the
// saved step (the interval may have changed since: the larger of it and the spacing of the last
// two records counts). That interval when they end further before it, else 0; with fewer than
// two records the earlier interval is unknown, and nothing is concluded.
int64_t records_reach_short(const output_cut &cut, int64_t interval, int64_t saved_step) {
    if (cut.kept < 2) return 0;
    const int64_t gap = std::max(interval, cut.spacing);
    return saved_step - cut.last_step > gap ? gap : 0;
}

// A restart file of a step beyond the kept records belongs to another run, or this run wrote
// none of them for a while: a leg continued with their interval 0 or less. The files cannot
// tell the two apart, so the message names both; for the second it names every file of that
// interval that falls short (E.dat and NPT.dat share one), so that the way on it gives is
// taken once. Moving them aside keeps their records, and a file put in their place that holds
// no record (an empty table, whose title line is written again, a trajectory's header alone)
// has no interval to compare.
void check_restart_belongs(const std::vector<output_cut> &cuts,
                           const std::vector<written_every> &files, const state *s) {
    for (const written_every &w : files) {
        const output_cut &cut = cuts[w.cut];
        const int64_t gap = records_reach_short(cut, w.interval, s->step);
        if (gap == 0) continue;
        std::string names, aside;
        int count = 0;
        for (const written_every &o : files) {
            if (strcmp(o.name, w.name) != 0 ||
                records_reach_short(cuts[o.cut], o.interval, s->step) == 0)
                continue;
            const std::string &name = cuts[o.cut].filename;
            names += (count > 0 ? " and " : "") + name;
            aside += (count > 0 ? " and " : "") + name + ".1";
            count++;
        }
        const char *file = cut.filename.c_str();
        const bool one = count == 1;
        std::string way = "continue with \"" + std::string(w.name) + "\" 0 or less again (" +
                          (one ? "it stays as it is" : "they stay as they are") +
                          "), or, to write " + (one ? "it" : "them") + " again and keep what " +
                          (one ? "it holds" : "they hold") + ", move " + names + " to " +
                          (one ? "another name" : "other names") + " (for instance " + aside +
                          ") and put in " + (one ? "its" : "their") + " place ";
        if (w.trajectory)
            way += "its first " + std::to_string(XYZ_HEADER_BYTES) +
                   " bytes, the header (head -c " + std::to_string(XYZ_HEADER_BYTES) + " " + file +
                   ".1 > " + file + ")";
        else
            way += one ? "an empty file" : "an empty file each";
        way += std::string(": this run writes ") + (one ? "it" : "them") +
               " anew from the saved step on";
        fatal("error: the restart file %s holds step %.0f, but %s reaches step %.0f only, more "
              "than its output interval of %.0f steps (\"%s\") before it: either the restart "
              "file belongs to another run than the one that wrote %s, or this run did not write "
              "%s for a while (a leg continued with \"%s\" 0 or less). Nothing was changed. For "
              "a restart file of another run: start a new run with the argument \"new\", or "
              "move the files of the other run away. For a leg without %s: %s\n",
              s->input_file, static_cast<double>(s->step), file, static_cast<double>(cut.last_step),
              static_cast<double>(gap), w.name, file, file, w.name, names.c_str(), way.c_str());
    }
}

// The numbers of a table row as the row writes them, in order.
std::vector<std::string> row_numbers(const std::string &row) {
    std::vector<std::string> out;
    const char *p = row.c_str();
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        char *end = nullptr;
        strtod(p, &end);
        if (end == p) break;
        out.emplace_back(p, static_cast<size_t>(end - p));
        p = end;
    }
    return out;
}

// The row of "E.dat" at the saved step was written from the very energies that the state file
// holds, in the same step: where a value differs at the printed precision, the state belongs to
// another run (another system's restart file saved at the same step), and continuing it would
// append that system's rows to this directory's tables. Nothing is compared without such a row.
void check_saved_energies(const std::string &row, const state *s) {
    if (row.empty()) return;
    const auto saved = std::make_unique<state>(*s);
    if (!read_state_energies(s->input_file, saved.get())) return;
    const std::vector<std::string> numbers = row_numbers(row);
    const size_t lead = s->time_stepping == 1 ? 2 : 1; // the step (and time) columns
    const std::vector<E_column> columns = E_columns(saved.get());
    for (size_t k = 0; k < columns.size() && lead + k < numbers.size(); k++) {
        // A column of a term that the state file does not hold has nothing to compare.
        if (!state_file_holds(columns[k].term) ||
            (columns[k].plus && !state_file_holds(columns[k].plus)))
            continue;
        char text[64];
        snprintf(text, sizeof text, "%.4f", column_value(columns[k], saved.get()));
        if (numbers[lead + k] == text) continue;
        fatal("error: E.dat holds %s = %s in its row of step %.0f, but the state file %s, saved "
              "at that step, holds %s = %s: the state is not one of the run that wrote the "
              "outputs here, and continuing it would append another system's rows to them. "
              "Nothing was changed: continue it in its own run's directory, or start a new run "
              "with the argument \"new\"\n",
              columns[k].title, numbers[lead + k].c_str(), static_cast<double>(s->step),
              s->input_file, columns[k].title, text);
    }
}

FILE *reopen_for_append(const char *filename) {
    FILE *f = fopen(filename, "a");
    if (!f) fatal("print_init: Could not append to file: %s \n", filename);
    return f;
}

using title_fn = void (*)(FILE *, state *);

// A table that a continued run cuts after the saved step and appends to.
struct continued_table {
    bool used;
    const char *name;
    title_fn title;
    bool numbers_only;
    FILE **stream;
    // the interval of the rows; null: rows at no fixed interval (the minimiser writes none to
    // NPT.dat, time-stepping runs none to dE.dat)
    const char *interval_name;
    int64_t interval;
};

// What a continued run does to its files, planned once every file has been checked.
struct continuation_plan {
    std::vector<continued_table> tables;
    std::vector<bool> title_missing;
    std::vector<output_cut> cuts;
};

// Everything that a continued run appends to must belong to it and end with a whole row, frame
// or state at the saved step: every file is checked, and its cut planned, before any file is
// changed. Reads only; a check that fails ends the run.
continuation_plan plan_continuation(state *s) {
    continuation_plan plan;
    plan.tables = {
        {s->freq_E_out > 0, "E.dat", print_E_title, true, &s->file_E, "freq_E_out", s->freq_E_out},
        {s->freq_E_out > 0, "NPT.dat", print_NPT_title, true, &s->file_NPT,
         s->minimizing == 1 ? nullptr : "freq_E_out", s->freq_E_out},
        {s->freq_dE_out > 0, "dE.dat", print_dE_title, false, &s->file_dE,
         s->time_stepping == 1 ? nullptr : "freq_dE_out", s->freq_dE_out},
        // Rows beyond the saved step were written after the state: the continued run writes
        // them again.
        {true, "av_vs_step.dat", print_av_title, true, &s->file_av_vs_step, nullptr, 0}};
    std::vector<const run_file *> continued;
    for (const run_file &f : RUN_FILES)
        if (f.continuation != run_file::untouched && run_writes(f, s)) continued.push_back(&f);
    check_continued_files(continued, s);

    std::string E_row; // the row of "E.dat" at the saved step
    std::vector<output_cut> &cuts = plan.cuts;
    // The cuts of the files written at a fixed interval, with that interval.
    std::vector<written_every> intervals;
    for (const continued_table &t : plan.tables) {
        plan.title_missing.push_back(false);
        if (!t.used) continue;
        // An averages table lost before the continuation starts again with its title.
        if (strcmp(t.name, "av_vs_step.dat") == 0 && access(t.name, F_OK) != 0) {
            plan.title_missing.back() = true;
            continue;
        }
        plan.title_missing.back() = !check_table_title(t.name, title_text(t.title, s));
        if (plan.title_missing.back()) continue;
        cuts.push_back(plan_table_cut(t.name, s->step, t.numbers_only));
        if (t.stream == &s->file_E) E_row = cuts.back().row_at_step;
        if (t.interval_name)
            intervals.push_back({cuts.size() - 1, t.interval_name, t.interval, false});
    }
    if (s->freq_pdb_out > 0) {
        check_movie_atoms("movie.pdb", s);
        cuts.push_back(plan_movie_cut("movie.pdb", s->step));
        intervals.push_back({cuts.size() - 1, "freq_pdb_out", s->freq_pdb_out, false});
    }
    if (s->freq_xyz_out > 0) {
        check_xyz_atoms("movie.xyz", s->natoms);
        cuts.push_back(plan_xyz_cut("movie.xyz", s->natoms, s->step));
        intervals.push_back({cuts.size() - 1, "freq_xyz_out", s->freq_xyz_out, true});
    }
    if (s->freq_state_out > 0) {
        check_state_file_system("system", s);
        cuts.push_back(plan_state_file_cut("system", s->step));
    }
    check_saved_energies(E_row, s);
    // After the checks that the files belong to this system, which name the cause better.
    check_restart_belongs(cuts, intervals, s);
    return plan;
}

} // namespace

void check_continued_outputs(state *s) {
    plan_continuation(s);
}

void print_init(state *s) {
    check_step_finite(s);
    if (s->new_run == 1) {
        move_earlier_run_aside(s);
        print_av_init("av_vs_step.dat", s);
        if (s->freq_E_out > 0) {
            print_E_init("E.dat", s);
            print_E(s, s->file_E);
            print_NPT_init("NPT.dat", s);
            print_NPT(s);
        }
        if (s->freq_dE_out > 0) print_dE_init("dE.dat", s);
        if (s->freq_pdb_out > 0) print_movie_init("movie.pdb", s);
        if (s->freq_xyz_out > 0) {
            file_xyz_init(&s->file_movie_xyz, "movie.xyz", s);
            write_xyz(s, s->file_movie_xyz, "movie.xyz");
        }
        if (s->freq_state_out > 0) save_state("system", s, 1);
        if (s->freq_zmat_out > 0) print_zmat_and_pdb(s);
        pdbsave_with_info("structure_initial.pdb", s);
    } else {
        const continuation_plan plan = plan_continuation(s);
        for (const output_cut &c : plan.cuts)
            apply_output_cut(c);
        for (size_t k = 0; k < plan.tables.size(); k++) {
            const continued_table &t = plan.tables[k];
            if (!t.used) continue;
            if (plan.title_missing[k])
                rewrite_title(t.name, title_text(t.title, s), t.stream);
            else
                *t.stream = reopen_for_append(t.name);
        }
        if (s->freq_pdb_out > 0) s->file_movie_pdb = reopen_for_append("movie.pdb");
        if (s->freq_xyz_out > 0) s->file_movie_xyz = reopen_for_append("movie.xyz");
    }
    flush_log();
}

void print_step_output(state *s) {
    const int64_t step = s->step;
    if (s->time_stepping == 1) {
        if (is_due(s->freq_output_variables, step)) calc_output_variables(s);
    }
    check_output_finite(s);
    if (s->time_stepping != 1) {
        if (is_due(s->freq_dE_out, step)) print_dE(s);
        if (is_due(s->freq_check, step)) check(s);
    }
    if (is_due(s->freq_E_out, step)) {
        if (s->file_E) print_E(s, s->file_E);
        print_NPT(s);
        print_av(s);
        write_single_xyz(s, "last.xyz");
        print_out(s);
        pdbsave_with_info("structure_last.pdb", s);
        flush_log();
    }
    if (is_due(s->freq_zmat_out, step)) print_zmat_and_pdb(s);
    if (is_due(s->freq_av, step)) update_averages(s);
    if (is_due(s->freq_pdb_out, step) && s->file_movie_pdb)
        pdbsave_movie_append(s, s->file_movie_pdb, (int)(step / s->freq_pdb_out), "movie.pdb");
    if (is_due(s->freq_xyz_out, step) && s->file_movie_xyz)
        write_xyz(s, s->file_movie_xyz, "movie.xyz");
    if (is_due(s->freq_state_out, step)) save_state("system", s, 0);
    // The replicas of an exchange run write theirs in step with each other (their driver).
    if (is_due(s->freq_state_restart_out, step) && s->remc_active != 1)
        save_state("system_restart", s, 1);
    if (s->print_speed == 1 && (is_due(s->freq_progress, step) || step == s->max_steps))
        print_time(s);
}

void close_files(state *s) {
    // Only streams that were opened: an interval of 0 leaves its table unopened.
    FILE **streams[] = {&s->file_errors_E, &logfile, &s->file_E, &s->file_dE, &s->file_movie_pdb};
    for (FILE **f : streams) {
        if (*f) fclose(*f);
        *f = nullptr;
    }
}
