#include "md/remc_exchange.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "constants.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/statefile.h"
#include "md/md_setup.h"
#include "model/database.h"

namespace {

std::string formatted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string formatted(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

} // namespace

std::string read_temperature_list(const char *fname, std::vector<double> *temperature, bool quiet) {
    temperature->clear();
    FILE *f = fopen(fname, "r");
    if (!f) return formatted("load_temperature_list: Could not open file: %s \n", fname);
    std::vector<size_t> line_of; // the line of every temperature, for messages
    // Lines of any length: a long comment after a tab must not spill into a next "line".
    std::string line, why;
    size_t number = 0;
    for (int c = 0;;) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line.push_back((char)c);
        if (c == EOF && line.empty()) break;
        number++;
        line.resize(strcspn(line.c_str(), "\t\r\n"));
        const size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos) break;
        line = line.substr(b, line.find_last_not_of(' ') - b + 1);
        // The number is read as "%lf" reads it, and what follows a blank is not read ("300 K"
        // is 300 K); but a number glued to other characters is no temperature: "330,5" is no
        // 330 K. A temperature that is not above 0 K would make beta meaningless.
        char *end = nullptr;
        const double t = strtod(line.c_str(), &end);
        if (end == line.c_str() || (*end != '\0' && *end != ' ') || !(t > 0.0) ||
            !std::isfinite(t)) {
            why = formatted("load_temperature_list: line %zu of %s holds no positive temperature: "
                            "%s (one number in K per line, with a decimal point, and a blank "
                            "before anything after it)\n",
                            number, fname, line.c_str());
            break;
        }
        // A continued run finds each replica by its temperature: two alike could not be told
        // apart.
        for (size_t k = 0; k < temperature->size(); k++)
            if ((*temperature)[k] == t)
                why = formatted("load_temperature_list: line %zu of %s repeats the temperature %s "
                                "K of line %zu: every replica needs a temperature of its own\n",
                                number, fname, line.c_str(), line_of[k]);
        if (!why.empty()) break;
        temperature->push_back(t);
        line_of.push_back(number);
        if (!quiet) log_printf("REMC: loaded %zu with T = %.0f K\n", temperature->size(), t);
        if (c == EOF) break;
    }
    fclose(f);
    if (!why.empty()) temperature->clear();
    return why;
}

void load_temperature_list(const char *fname, std::vector<double> *temperature, bool quiet) {
    const std::string why = read_temperature_list(fname, temperature, quiet);
    if (!why.empty()) fatal("%s", why.c_str());
}

int32_t remc_seed(int32_t seed, int32_t rank) {
    // In 64 bits: the product of a large seed and a rank does not fit in 32. A product beyond
    // the generator's first modulus (a prime) is reduced modulo it, which keeps the seeds of
    // different ranks different. A residue of 0 comes from a seed that is a multiple of the
    // modulus (0, -2147483563), which sets the generator up as -1 does: every rank's product
    // would give that one stream, so the ranks take the seeds of -1 instead.
    constexpr int64_t MODULUS = 2147483563;
    const int64_t factor = static_cast<int64_t>(rank) + 1;
    const int64_t product = static_cast<int64_t>(seed) * factor;
    const int64_t magnitude = (product < 0 ? -product : product) % MODULUS;
    if (magnitude == 0) return static_cast<int32_t>(-factor);
    return static_cast<int32_t>(product < 0 ? -magnitude : magnitude);
}

void remc_set_temperature(state *s, double T) {
    s->T = T;
    s->T0 = T;
    s->beta = 1.0 / (kb * T);
    // The volume-entropy factor of the volume moves belongs to the replica's temperature.
    s->NkT = (s->nmol + 1) / s->beta;
}

double remc_energy(const state *s) {
    // MD replicas keep their velocities through an exchange, so their whole energy decides, and
    // it must be that of this step, not of the last output row.
    if (s->time_stepping == 1) return s->Epot + calc_kinetic_energy(s->atoms, s->natoms);
    return s->Etotal;
}

namespace {

int32_t process_at(int32_t n, const int32_t *map, int32_t index) {
    for (int32_t j = 0; j < n; j++)
        if (map[j] == index) return j;
    return -1;
}

} // namespace

void remc_exchange(int32_t n, int32_t *map, const double *E, const double *temperature,
                   const std::function<double()> &draw, int64_t *tried, int64_t *accepted) {
    int32_t offset = 0;
    if (n > 2) {
        do
            offset = (int32_t)(2.0 * draw());
        while (offset != 0 && offset != 1);
    }
    for (int32_t i = offset; i < n - 1; i += 2) {
        (*tried)++;
        const int32_t a = process_at(n, map, i);
        const int32_t b = process_at(n, map, i + 1);
        const double beta_i = 1.0 / (kb * temperature[i]);
        const double beta_j = 1.0 / (kb * temperature[i + 1]);
        const double p = exp(-(beta_i - beta_j) * (E[b] - E[a]));
        if (draw() < p) {
            (*accepted)++;
            map[a] = i + 1;
            map[b] = i;
        }
    }
}

int remc_restart_map(int32_t n, const double *temperature, const double *saved_T, int32_t *map) {
    for (int32_t j = 0; j < n; j++) {
        map[j] = -1;
        for (int32_t d = 0; d < n; d++)
            if (temperature[d] == saved_T[j]) {
                log_printf("REMC: restart: simulation %2d was running replica %2d at T = %.0f K\n",
                           j + 1, d + 1, temperature[d]);
                map[j] = d;
            }
    }
    for (int32_t d = 0; d < n; d++)
        if (process_at(n, map, d) < 0) return 0;
    return 1;
}

int64_t remc_common_restart_step(int32_t n, const remc_restart_held *held) {
    bool any_restart = false;
    for (int32_t r = 0; r < n; r++)
        any_restart = any_restart || held[r].has_restart;
    if (!any_restart) return -1;
    auto held_by_all = [&](int64_t step) {
        for (int32_t r = 0; r < n; r++)
            if (held[r].restart_step != step && held[r].copy_step != step) return false;
        return true;
    };
    // Every step that all hold is one that replica 0 holds.
    int64_t newest = -1;
    for (int64_t step : {held[0].restart_step, held[0].copy_step})
        if (step > newest && held_by_all(step)) newest = step;
    return newest;
}

std::string remc_restart_source(const remc_restart_held &held, int64_t step) {
    if (held.restart_step == step) return REMC_RESTART_FILE;
    return state_copy_name(REMC_RESTART_FILE);
}

std::string remc_restart_choice(const remc_restart_held &held, int64_t step) {
    const std::string source = remc_restart_source(held, step);
    std::string line = formatted("REMC: every replica holds the restart of step %lld; this one "
                                 "continues from %s",
                                 static_cast<long long>(step), source.c_str());
    if (source != REMC_RESTART_FILE) {
        std::string in_place;
        if (!held.has_restart)
            in_place = formatted("there is no %s", REMC_RESTART_FILE);
        else if (held.restart_step >= 0)
            in_place = formatted("%s holds step %lld", REMC_RESTART_FILE,
                                 static_cast<long long>(held.restart_step));
        else
            in_place = formatted("%s holds no whole state", REMC_RESTART_FILE);
        line +=
            ", written whole before the run stopped but not yet put in place (" + in_place + ")";
    }
    return line + "\n";
}

void remc_put_restart_in_place(int64_t step) {
    const std::string copy = state_copy_name(REMC_RESTART_FILE);
    if (const int err = put_state_copy_in_place(REMC_RESTART_FILE))
        fatal("REMC error: could not put %s, the restart of step %lld, in place as %s: %s. The "
              "copy is kept whole: every replica holds step %lld, and once the cause is mended "
              "the same command without \"new\" continues every replica from it, this one from "
              "%s\n",
              copy.c_str(), static_cast<long long>(step), REMC_RESTART_FILE, strerror(err),
              static_cast<long long>(step), copy.c_str());
}

void remc_settle_restart(state *s) {
    const std::string copy = state_copy_name(REMC_RESTART_FILE);
    if (copy == s->input_file) {
        remc_put_restart_in_place(s->step);
        log_printf("REMC: put %s, the restart of step %lld, in place as %s\n", copy.c_str(),
                   static_cast<long long>(s->step), REMC_RESTART_FILE);
        snprintf(s->input_file, TEXT_LEN, "%s", REMC_RESTART_FILE);
        return;
    }
    struct stat st;
    if (lstat(copy.c_str(), &st) != 0) return;
    const int64_t step = whole_state_file_step(copy.c_str());
    if (remove(copy.c_str()) != 0)
        fatal("REMC error: could not remove %s, a copy of the restart file that the run does "
              "not continue from: %s; remove it, then continue\n",
              copy.c_str(), strerror(errno));
    if (step >= 0)
        log_printf("REMC: removed %s, a restart of step %lld, which the run does not continue "
                   "from\n",
                   copy.c_str(), static_cast<long long>(step));
    else
        log_printf("REMC: removed %s, a restart cut short while it was written\n", copy.c_str());
}

namespace {

// The system's composition is summed as the state file sums its bytes.
void hash_bytes(uint64_t *h, const void *data, size_t n) {
    *h = state_checksum(data, n, *h);
}

void hash_name(uint64_t *h, const char *name, size_t size) {
    const size_t n = strnlen(name, size);
    hash_bytes(h, name, n);
    hash_bytes(h, "", 1); // ends the name, so that "AB"+"C" and "A"+"BC" differ
}

// When a setting takes part in the run of a replica.
enum class applies {
    always,
    cutoff,       // "use_cutoff" 1
    feather,      // and "use_feather" 1
    pbc,          // "use_pbc" 1
    npt,          // and "use_NPT" 1
    gbsa,         // "use_gbsa" 1
    membrane,     // and "use_gb_membrane" 1
    mc_gbsa,      // Monte Carlo replicas with "use_gbsa" 1
    md,           // MD replicas
    md_npt,       // with constant pressure
    md_berendsen, // with "thermostat" 2
    md_auto,      // with "Auto-equilibrate" 1
    md_twinrange, // with "use_twinrange" 1
};
// How a stored value reads in a message: as stored, a time in ps as fs, a square as its root.
enum class shown { stored, fs, root };

struct remc_setting {
    const char *label; // as the documentation of the control file names it
    applies when;
    int32_t state::*i32 = nullptr;
    double state::*f64 = nullptr;
    int64_t state::*i64 = nullptr;
    shown show = shown::stored;
};

// The settings that define the energy function and the ensemble that a replica samples: for MD
// replicas the time step, the constraints, the removal of the centre-of-mass motion, the kind of
// thermostat and barostat and the force capping of auto-equilibration. How a replica samples
// its ensemble is left out, as are the output, the step counts (compared apart) and the start
// (seed, velocities): the sizes and probabilities of the Monte Carlo moves, the concerted-
// rotation settings, the interval of the volume moves and the collision interval and ratio of
// a thermostat change no equilibrium distribution, and replicas may differ in them.
// clang-format off
const remc_setting REMC_SETTINGS[] = {
    {.label = "use_SSE", .when = applies::always, .i32 = &state::use_SSE},
    {.label = "use_pbc", .when = applies::always, .i32 = &state::use_pbc},
    {.label = "use_NPT", .when = applies::pbc, .i32 = &state::use_NPT},
    {.label = "pressure [atm]", .when = applies::npt, .f64 = &state::P0},
    {.label = "isotropic pressure moves", .when = applies::npt, .i32 = &state::isotropic_pressure_moves},
    {.label = "fixed x,y box edge", .when = applies::npt, .i32 = &state::fixed_xy_box_edge},
    {.label = "use_cutoff", .when = applies::always, .i32 = &state::use_cutoff},
    {.label = "cutoff [A]", .when = applies::cutoff, .f64 = &state::cutoff},
    {.label = "use_feather", .when = applies::cutoff, .i32 = &state::use_feather},
    {.label = "cutoff_feather_depth [A]", .when = applies::feather, .f64 = &state::cutoff_feather_depth},
    {.label = "LJ cutoff correction", .when = applies::pbc, .i32 = &state::LJ_cutoff_correction},
    {.label = "use_gbsa", .when = applies::always, .i32 = &state::use_gbsa},
    {.label = "gb_cutoff [A]", .when = applies::mc_gbsa, .f64 = &state::gb_cutoff2, .show = shown::root},
    {.label = "united atom for aliphatic C", .when = applies::gbsa, .i32 = &state::united_atom},
    {.label = "r_probe [A]", .when = applies::gbsa, .f64 = &state::r_probe},
    {.label = "sigma", .when = applies::gbsa, .f64 = &state::sigma},
    {.label = "intra molecule epsilon", .when = applies::gbsa, .f64 = &state::epsilon_intra},
    {.label = "use_gb_flex123 (flexible 1-2 1-3)", .when = applies::mc_gbsa, .i32 = &state::use_gb_flex123},
    {.label = "use_gb_membrane", .when = applies::gbsa, .i32 = &state::use_gb_membrane},
    {.label = "sigma_membrane", .when = applies::membrane, .f64 = &state::sigma_membrane},
    {.label = "born_mode [1=exp 2=gauss]", .when = applies::membrane, .i32 = &state::born_mode},
    {.label = "sasa_mode [0,1=v(z) 2=gauss 3=exp]", .when = applies::membrane, .i32 = &state::sasa_mode},
    {.label = "v(z)_mode [1=linear 2=gauss 3=exp]", .when = applies::membrane, .i32 = &state::vz_mode},
    {.label = "gamma_born", .when = applies::membrane, .f64 = &state::gamma_born},
    {.label = "gamma_born2", .when = applies::membrane, .f64 = &state::gamma_born2},
    {.label = "gamma_sasa", .when = applies::membrane, .f64 = &state::gamma_sasa},
    {.label = "gamma_v(z)", .when = applies::membrane, .f64 = &state::gamma_vz},
    {.label = "L [A]", .when = applies::membrane, .f64 = &state::L},
    {.label = "MD timestep [fs]", .when = applies::md, .f64 = &state::dt, .show = shown::fs},
    {.label = "use rattle for H bonds", .when = applies::md, .i32 = &state::use_rattle},
    {.label = "freq_remove_com_motion [steps]", .when = applies::md, .i32 = &state::freq_remove_com_motion},
    {.label = "thermostat", .when = applies::md, .i32 = &state::thermostat},
    {.label = "Berendsen coupling rate [ps-1]", .when = applies::md_berendsen, .f64 = &state::berendsen_rate_T},
    {.label = "barostat", .when = applies::md_npt, .i32 = &state::barostat},
    {.label = "use_twinrange", .when = applies::md, .i32 = &state::use_twinrange},
    {.label = "cutoff_shortrange [A]", .when = applies::md_twinrange, .f64 = &state::cutoff_shortrange},
    {.label = "Auto-equilibrate", .when = applies::md, .i32 = &state::auto_equilibrate},
    {.label = "equilibration period [steps]", .when = applies::md_auto, .i64 = &state::equilibration_period},
    {.label = "reset time [steps]", .when = applies::md_auto, .i64 = &state::reset_time},
    {.label = "Fmax", .when = applies::md_auto, .f64 = &state::Fmax2, .show = shown::root},
    {.label = "dt [fs]", .when = applies::md_auto, .f64 = &state::ae_dt},
};
// clang-format on
constexpr int32_t REMC_SETTING_COUNT = sizeof REMC_SETTINGS / sizeof REMC_SETTINGS[0];
static_assert(REMC_SETTING_COUNT <= REMC_MAX_SETTINGS);

bool setting_applies(applies when, const state *s, bool md) {
    const bool cut = s->use_cutoff == 1, pbc = s->use_pbc == 1, npt = pbc && s->use_NPT == 1;
    const bool gb = s->use_gbsa == 1;
    switch (when) {
    case applies::always:
        return true;
    case applies::cutoff:
        return cut;
    case applies::feather:
        return cut && s->use_feather == 1;
    case applies::pbc:
        return pbc;
    case applies::npt:
        return npt;
    case applies::gbsa:
        return gb;
    case applies::membrane:
        return gb && s->use_gb_membrane == 1;
    case applies::mc_gbsa:
        return !md && gb;
    case applies::md:
        return md;
    case applies::md_npt:
        return md && npt;
    case applies::md_berendsen:
        return md && s->thermostat == 2;
    case applies::md_auto:
        return md && s->auto_equilibrate == 1;
    case applies::md_twinrange:
        return md && s->use_twinrange == 1;
    }
    return true;
}

// The shortest text that reads back to the value (values that differ in the last bit do not
// print alike); "not used" for NaN.
std::string number_text(double v) {
    if (std::isnan(v)) return "not used";
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, v).ptr = '\0';
    return text;
}

std::string setting_text(double v, shown show) {
    if (!std::isnan(v) && show == shown::fs) v *= 1000.0;
    if (!std::isnan(v) && show == shown::root) v = std::sqrt(v);
    return number_text(v);
}

// Exactly the stored bits decide whether two replicas agree.
std::string exact_key(double v) {
    return std::isnan(v) ? std::string("not used") : formatted("%a", v);
}

std::string run_start(const remc_replica &r) {
    if (r.new_run) return "a new run (no system_restart, or started with new)";
    return formatted("continued from system_restart at step %lld", (long long)r.step);
}

std::string system_of(const remc_replica &r) {
    return formatted("%lld atoms in %lld residues and %lld molecules", (long long)r.natoms,
                     (long long)r.nres, (long long)r.nmol);
}

// One thing the replicas must agree on: how it reads for a replica (value) and what decides
// whether two agree (key; the value where that says it all).
struct aspect {
    const char *name;
    std::function<std::string(int32_t)> value, key;
};

// "  name: rep0, rep2: value A; rep1: value B" when the replicas hold more than one key,
// grouped by key in the order of the first replica of each group; otherwise "".
std::string disagreement(int32_t n, const aspect &a) {
    std::vector<std::string> keys;
    std::vector<std::vector<int32_t>> groups;
    for (int32_t r = 0; r < n; r++) {
        const std::string k = a.key ? a.key(r) : a.value(r);
        size_t g = 0;
        while (g < keys.size() && keys[g] != k)
            g++;
        if (g == keys.size()) {
            keys.push_back(k);
            groups.emplace_back();
        }
        groups[g].push_back(r);
    }
    if (groups.size() < 2) return "";
    std::string line = formatted("  %s: ", a.name);
    for (size_t g = 0; g < groups.size(); g++) {
        line += g ? "; " : "";
        for (size_t i = 0; i < groups[g].size(); i++)
            line += formatted("%srep%d", i ? ", " : "", groups[g][i]);
        line += ": " + a.value(groups[g][0]);
    }
    return line + "\n";
}

} // namespace

remc_replica remc_describe_replica(const state *s, size_t ntemperatures) {
    remc_replica r{};
    r.time_stepping = strcmp(s->mode, "REMD simulation") == 0 ? 1 : 0;
    r.new_run = s->new_run;
    r.step = s->step;
    r.max_steps = s->max_steps;
    r.freq_remc_swap = s->freq_remc_swap;
    r.freq_state_restart_out = s->freq_state_restart_out;
    r.natoms = s->natoms;
    r.nres = s->nres;
    r.nmol = s->nmol;
    r.ntemperatures = static_cast<int64_t>(ntemperatures);
    uint64_t h = state_checksum(nullptr, 0);
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        hash_name(&h, a.name, sizeof a.name);
        hash_bytes(&h, &a.type, sizeof a.type);
        if (a.res) hash_name(&h, a.res->name, sizeof a.res->name);
    }
    r.system_hash = h;

    // Parameters in the order of the arrays; the atoms of a term by their index.
    uint64_t p = state_checksum(nullptr, 0);
    auto index = [&](const atom *a) { return static_cast<int64_t>(a ? a - s->atoms : -1); };
    auto put = [&](auto v) { hash_bytes(&p, &v, sizeof v); };
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        for (double v : {a.q, a.sqrtA, a.sqrtB, a.mass, a.rho, a.qb})
            put(v);
    }
    for (int32_t i = 0; i < s->nbnd; i++) {
        const bnd &b = s->bnd[i];
        for (int64_t k : {index(b.atom1), index(b.atom2), int64_t(b.excluded)})
            put(k);
        for (double v : {b.k0, b.r0})
            put(v);
    }
    for (int32_t i = 0; i < s->nang; i++) {
        const ang &a = s->ang[i];
        for (int64_t k : {index(a.atom1), index(a.atom2), index(a.atom3), int64_t(a.excluded)})
            put(k);
        for (double v : {a.k0, a.alpha0})
            put(v);
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih &d = s->dih[i];
        for (int64_t k : {index(d.atom1), index(d.atom2), index(d.atom3), index(d.atom4),
                          int64_t(d.improper), int64_t(d.excluded)})
            put(k);
        for (double v : {d.V1, d.V2, d.V3})
            put(v);
    }
    for (int32_t i = 0; i < s->nmol; i++)
        for (int64_t k : {s->mol[i].rigid, s->mol[i].cyclical, s->mol[i].fixed})
            put(k);
    for (int32_t i = 0; i < s->nres; i++)
        put(int64_t(s->res[i].fixed));
    r.parameter_hash = p;

    // The geometry the residues were built from, entry by entry; the dihedrals are the start
    // conformation, which replicas may differ in.
    uint64_t g = state_checksum(nullptr, 0);
    for (int32_t i = 0; i < s->nres; i++) {
        const db_entry *e = s->res[i].db;
        if (!e) continue;
        hash_name(&g, e->name, sizeof e->name);
        hash_bytes(&g, &e->seqpos, sizeof e->seqpos);
        for (int32_t k = 0; k < e->numatoms; k++) {
            const db_atom &a = e->atoms[k];
            hash_name(&g, a.name, sizeof a.name);
            for (double v : {a.r, a.alpha})
                hash_bytes(&g, &v, sizeof v);
        }
    }
    r.geometry_hash = g;

    const bool md = r.time_stepping == 1;
    const bool fixed_box = s->use_pbc == 1 && s->use_NPT != 1;
    for (int k = 0; k < 3; k++)
        r.box[k] = fixed_box ? 2.0 * s->half_box[k] : NAN;
    for (int32_t k = 0; k < REMC_MAX_SETTINGS; k++)
        r.setting[k] = NAN;
    for (int32_t k = 0; k < REMC_SETTING_COUNT; k++) {
        const remc_setting &d = REMC_SETTINGS[k];
        if (!setting_applies(d.when, s, md)) continue;
        r.setting[k] = d.i32   ? static_cast<double>(s->*d.i32)
                       : d.f64 ? s->*d.f64
                               : static_cast<double>(s->*d.i64);
    }
    return r;
}

std::string remc_compare_replicas(int32_t n, const remc_replica *replica,
                                  const double *temperature) {
    auto row = [&](int32_t r) { return temperature + static_cast<size_t>(r) * n; };
    std::vector<aspect> aspects = {
        {"replicas",
         [&](int32_t r) {
             return std::string(replica[r].time_stepping ? "MD (REMD)" : "Monte Carlo (REMC)");
         },
         nullptr},
        {"system",
         [&](int32_t r) {
             return system_of(replica[r]) +
                    formatted(" (checksum %016llx of the atom names, atom types and residue "
                              "names)",
                              (unsigned long long)replica[r].system_hash);
         },
         nullptr},
        {"run", [&](int32_t r) { return run_start(replica[r]); }, nullptr},
        {"max_steps", [&](int32_t r) { return formatted("%lld", (long long)replica[r].max_steps); },
         nullptr},
        {"freq_remc_swap",
         [&](int32_t r) { return formatted("%lld", (long long)replica[r].freq_remc_swap); },
         nullptr},
        {"freq_state_restart_out",
         [&](int32_t r) { return formatted("%lld", (long long)replica[r].freq_state_restart_out); },
         nullptr},
        {"temperatures",
         [&](int32_t r) {
             std::string out;
             for (int32_t k = 0; k < n && k < replica[r].ntemperatures; k++) {
                 if (k) out += ' ';
                 out += number_text(row(r)[k]);
             }
             return out;
         },
         [&](int32_t r) {
             // Exactly: a continuation finds each replica by its saved temperature.
             std::string out =
                 formatted("%lld", (long long)std::min<int64_t>(replica[r].ntemperatures, n));
             for (int32_t k = 0; k < n && k < replica[r].ntemperatures; k++)
                 out += formatted(" %a", row(r)[k]);
             return out;
         }},
    };
    aspects.push_back({"force-field parameters",
                       [&](int32_t r) {
                           return formatted(
                               "checksum %016llx of the parameters of the atoms, bonds, angles and "
                               "dihedrals (from oplsaa_forcefield.dat and "
                               "zelko_protein_database.dat) and of the rigid and fixed molecules",
                               (unsigned long long)replica[r].parameter_hash);
                       },
                       nullptr});
    aspects.push_back({"residue geometry",
                       [&](int32_t r) {
                           return formatted("checksum %016llx of the bond lengths and angles of "
                                            "the zelko_protein_database.dat entries that the "
                                            "residues are built from",
                                            (unsigned long long)replica[r].geometry_hash);
                       },
                       nullptr});
    aspects.push_back({"box edges [A]",
                       [&](int32_t r) {
                           const double *b = replica[r].box;
                           if (std::isnan(b[0])) return std::string("not used");
                           return number_text(b[0]) + " " + number_text(b[1]) + " " +
                                  number_text(b[2]);
                       },
                       [&](int32_t r) {
                           const double *b = replica[r].box;
                           return exact_key(b[0]) + exact_key(b[1]) + exact_key(b[2]);
                       }});
    for (int32_t k = 0; k < REMC_SETTING_COUNT; k++) {
        const remc_setting &d = REMC_SETTINGS[k];
        aspects.push_back(
            {d.label, [&, k](int32_t r) { return setting_text(replica[r].setting[k], d.show); },
             [&, k](int32_t r) { return exact_key(replica[r].setting[k]); }});
    }
    std::string lines;
    for (const aspect &a : aspects) {
        const std::string line = disagreement(n, a);
        lines += line;
        // Restart files of two steps, or a replica without one, are no stop's doing: the way
        // on is to put back the files of one step, or to start afresh.
        if (line.empty() || strcmp(a.name, "run") != 0) continue;
        bool any_new = false;
        for (int32_t r = 0; r < n; r++)
            any_new = any_new || replica[r].new_run;
        lines += formatted("    Put back in every replica the restart files of one step%s, or "
                           "start afresh with: mpiexec.mpich -n %d zelko_mpi new\n",
                           any_new ? " (a new run stopped in its start-up has moved those of "
                                     "some replicas to system_restart.old and "
                                     "system_restart.tmp.old, or .old.N)"
                                   : "",
                           n);
    }
    if (lines.empty()) return lines;
    return formatted("REMC error: the %d replicas (rep<r> is the replica of process rank r) do "
                     "not agree. Every replica must run the same system, from the same step, "
                     "with the same max_steps, freq_remc_swap, freq_state_restart_out and first "
                     "%d temperatures of remc_temperature.dat, the same force-field parameters, "
                     "residue geometry and settings of the energy, and MD replicas the same "
                     "ensemble:\n",
                     n, n) +
           lines;
}

std::string remc_exchange_log_line(int64_t step, double T_old, double T_new) {
    return formatted("REMC: exchange at step %lld: T = %s K -> %s K\n", (long long)step,
                     number_text(T_old).c_str(), number_text(T_new).c_str());
}

void generate_xyz_remc() {
    const char *list_name = "remc_temperature.dat";
    std::vector<double> temperature;
    load_temperature_list(list_name, &temperature);
    const int32_t n = static_cast<int32_t>(temperature.size());
    if (n == 0) return;
    FILE **in = zalloc<FILE *>((size_t)n, "generate_replicas: out of mem\n");
    FILE **out = zalloc<FILE *>((size_t)n, "generate_replicas: out of mem\n");
    constexpr size_t HEADER = 36;
    int32_t natoms = 0;
    for (int32_t k = 0; k < n; k++) {
        char name[512];
        snprintf(name, sizeof name, "./%.0f/movie.xyz", temperature[k]);
        in[k] = fopen(name, "rb");
        if (!in[k]) fatal("generate_xyz_remc: Could not open file: %s \n", name);
        unsigned char header[HEADER];
        // A file shorter than its header holds no frame and no atom count.
        if (fread(header, 1, HEADER, in[k]) != HEADER)
            fatal("generate_xyz_remc: error: no trajectory header in %s\n", name);
        if (k == 0) memcpy(&natoms, header + 32, sizeof natoms);
        snprintf(name, sizeof name, "./%.0f/movie%.0f.xyz", temperature[k], temperature[k]);
        out[k] = fopen(name, "wb");
        if (!out[k]) fatal("generate_xyz_remc: Could not create file: %s \n", name);
        fwrite(header, 1, HEADER, out[k]);
    }
    if (natoms < 0) fatal("generate_xyz_remc: error: negative atom count %d\n", natoms);
    const size_t frame_bytes = 39 * 8 + 12 * (size_t)natoms;
    unsigned char *frame = zalloc<unsigned char>(frame_bytes, "generate_xyz_remc: out of mem\n");
    for (;;) {
        bool first_ended = false;
        for (int32_t k = 0; k < n; k++) {
            if (fread(frame, 1, frame_bytes, in[k]) != frame_bytes) {
                if (k == 0) {
                    first_ended = true;
                    break;
                }
                // Writing a partial frame would corrupt the sorted trajectory.
                fatal("generate_xyz_remc: error: the trajectory of %.0f K ends before the one of "
                      "%.0f K\n",
                      temperature[k], temperature[0]);
            }
            double t = 0.0;
            memcpy(&t, frame + 2 * 8, sizeof t);
            int32_t d = 0;
            while (d < n && temperature[d] != t)
                d++;
            if (d == n) fatal("generate_xyz_remc: error: temperature not found");
            fwrite(frame, 1, frame_bytes, out[d]);
        }
        if (first_ended) break;
    }
    for (int32_t k = 0; k < n; k++) {
        fclose(in[k]);
        fclose(out[k]);
    }
    free(frame);
    free(in);
    free(out);
}
