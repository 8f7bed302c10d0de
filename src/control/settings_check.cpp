#include "control/settings_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "control/input.h"
#include "control/log.h"
#include "control/runmode.h"
#include "md/thermostat.h"

namespace {

// Every switch of the control file. A value between the listed ones would be taken by one code
// path as "on" and by another as "off" (for example "use_cutoff" -1: a cut-off in the energies,
// none in the log), or select no branch at all.
// clang-format off
const switch_rule switch_rules[] = {
    {"set_helix_backbone", &state::set_helix_backbone, 0, 1, switch_use::system},
    {"use_pdb_coordinates", &state::use_pdb_coordinates, 0, 1, switch_use::system},
    {"match_hydrogens", &state::match_hydrogens, 0, 1, switch_use::system},
    {"align principal axis (-1 = flip pi)", &state::align_principal_axis, -3, 3, switch_use::system},
    {"align_backbone atoms only", &state::align_backbone, 0, 1, switch_use::system},
    {"use_SSE (0 = slow double prec.)", &state::use_SSE, 0, 1, switch_use::system},
    {"use_pbc", &state::use_pbc, 0, 1, switch_use::system},
    {"use_NPT", &state::use_NPT, 0, 1, switch_use::system},
    {"isotropic pressure moves", &state::isotropic_pressure_moves, 0, 2, switch_use::run},
    {"fixed x,y box edge", &state::fixed_xy_box_edge, 0, 1, switch_use::run},
    {"use_cutoff", &state::use_cutoff, 0, 1, switch_use::system},
    {"use_feather", &state::use_feather, 0, 1, switch_use::system},
    {"LJ cutoff correction", &state::LJ_cutoff_correction, 0, 1, switch_use::system},
    {"use_grid", &state::use_grid, 0, 1, switch_use::system},
    {"use_twinrange", &state::use_twinrange, 0, 1, switch_use::md_lists},
    {"print_speed", &state::print_speed, 0, 1, switch_use::run},
    {"print_debug", &state::print_debug, 0, 2, switch_use::system},
    {"fixed chain ends", &state::fixed_chain_ends, 0, 1, switch_use::run},
    {"use_gbsa", &state::use_gbsa, 0, 1, switch_use::system},
    {"gb_mode", &state::gb_mode, 1, 2, switch_use::system},
    {"gb_mode2_printdetails", &state::gb_mode2_printdetails, 0, 1, switch_use::system},
    {"united atom for aliphatic C", &state::united_atom, 0, 1, switch_use::system},
    {"use_gb_flex123 (flexible 1-2 1-3)", &state::use_gb_flex123, 0, 1, switch_use::system},
    {"use_gb_membrane", &state::use_gb_membrane, 0, 1, switch_use::system},
    {"born_mode [1=exp 2=gauss]", &state::born_mode, 1, 2, switch_use::system},
    {"sasa_mode [0,1=v(z) 2=gauss 3=exp]", &state::sasa_mode, 0, 3, switch_use::system},
    {"v(z)_mode [1=linear 2=gauss 3=exp]", &state::vz_mode, 1, 3, switch_use::system},
    {"use rattle for H bonds", &state::use_rattle, 0, 1, switch_use::run},
    {"thermostat", &state::thermostat, 0, 4, switch_use::run},
    {"generate_velocities", &state::generate_velocities, 0, 1, switch_use::run},
    {"barostat", &state::barostat, 0, 2, switch_use::run},
    {"Auto-equilibrate", &state::auto_equilibrate, 0, 1, switch_use::run},
};
// clang-format on

// "0 or 1", "0, 1 or 2", ...
std::string listed_values(const switch_rule &r) {
    std::string out;
    for (int32_t v = r.lo; v <= r.hi; v++) {
        if (v > r.lo) out += v == r.hi ? " or " : ", ";
        out += std::to_string(v);
    }
    return out;
}

void check_switches(const state *s, switch_use use) {
    for (const switch_rule &r : switch_rules) {
        if (r.use != use) continue;
        const int32_t v = s->*r.field;
        if (v < r.lo || v > r.hi)
            fatal("error: \"%s\" in zelko_input.txt must be %s, not %d\n", r.label,
                  listed_values(r).c_str(), v);
    }
}

// The intervals of the output schedule: each action runs when its interval is positive, so a
// negative one switches it off as 0 does.
bool is_output_interval(int64_t state::*count) {
    const int64_t state::*const intervals[] = {
        &state::freq_pdb_out,   &state::freq_xyz_out,           &state::freq_E_out,
        &state::freq_state_out, &state::freq_state_restart_out, &state::freq_check,
        &state::freq_dE_out,    &state::freq_zmat_out};
    for (const auto interval : intervals)
        if (count == interval) return true;
    return false;
}

// The other counts are whole numbers of steps; a negative one would never end a loop, or
// silently do nothing. Not so "max_steps": a run steps while its step is below it, so that a
// negative value runs no step, as 0 does, and the run summary is still written.
void check_counts(const state *s) {
    for (int i = 0; i < input_keyword_count(); i++) {
        const input_keyword_info k = input_keyword(i);
        if (k.count && k.count != &state::max_steps && !is_output_interval(k.count) &&
            s->*k.count < 0)
            fatal("error: \"%s\" in zelko_input.txt is a number of steps and must not be "
                  "negative, not %.0f\n",
                  shown_label(k.label).c_str(), static_cast<double>(s->*k.count));
    }
}

// The depth profiles of the implicit membrane reach their values far from the membrane only
// with one sign of their steepness; with the other the profile is turned inside out (the water
// far away gets the membrane's Born radii, the core those of water) or grows without bound.
void check_membrane(const state *s) {
    struct profile {
        const char *label;
        double gamma;
        const char *mode_label;
        int32_t mode;
        int sign; // the sign the mode needs; 0: the mode does not use the steepness
    };
    const int born_sign = s->born_mode == 1 ? 1 : -1;
    const int vz_sign = s->vz_mode == 1 ? 0 : -1;
    const int sasa_sign = s->sasa_mode >= 2 ? -1 : 0;
    const profile profiles[] = {
        {"gamma_born", s->gamma_born, "born_mode [1=exp 2=gauss]", s->born_mode, born_sign},
        {"gamma_born2", s->gamma_born2, "born_mode [1=exp 2=gauss]", s->born_mode, born_sign},
        {"gamma_v(z)", s->gamma_vz, "v(z)_mode [1=linear 2=gauss 3=exp]", s->vz_mode, vz_sign},
        {"gamma_sasa", s->gamma_sasa, "sasa_mode [0,1=v(z) 2=gauss 3=exp]", s->sasa_mode,
         sasa_sign},
    };
    for (const profile &p : profiles) {
        if (p.sign == 0 || p.gamma * p.sign > 0.0) continue;
        fatal("error: \"%s\" = %g does not fit \"%s\" %d: that mode needs a %s \"%s\"; "
              "otherwise the membrane profile does not reach the water's value far from the "
              "membrane (it is turned inside out, flat, or grows without bound)\n",
              p.label, p.gamma, p.mode_label, p.mode, p.sign > 0 ? "positive" : "negative",
              p.label);
    }
}

void check_transrot(const state *s) {
    if (s->use_gbsa != 1 || s->use_SSE != 1)
        fatal("error: mode '%s' needs the packed generalized Born energies: set \"use_gbsa\" 1 and "
              "\"use_SSE\" 1 in zelko_input.txt (they are %d and %d)\n",
              s->mode, s->use_gbsa, s->use_SSE);
    if (!(s->dz > 0) || !(s->dtheta > 0) || !(s->dphi > 0))
        fatal("error: mode '%s' needs positive dz, dtheta (tilt) and dphi (twist), not %g, %g and "
              "%g\n",
              s->mode, s->dz, s->dtheta, s->dphi);
    // The output names are the structure file name without its last four characters.
    if (strlen(s->input_file) < 4)
        fatal("error: mode '%s' needs a structure file name of at least four characters, not "
              "'%s'\n",
              s->mode, s->input_file);
    // The scan's own loop bounds: depths zmin..zmax, tilts below pi + 0.001, twists below
    // 2 pi + 0.001 (in radians).
    const double deg = 0.017453292519943295;
    const struct {
        const char *label, *what;
        double first, last, step, unit;
    } loops[] = {
        {"dz [A]", "depth", s->zmin, s->zmax, s->dz, 1.0},
        {"dtheta (tilt) [deg]", "tilt", 0.0, 3.142592653589793, s->dtheta * deg, deg},
        {"dphi (twist) [deg]", "twist", 0.0, 6.284185307179587, s->dphi * deg, deg},
    };
    double orientations = 1.0;
    for (const auto &l : loops) {
        const double n = scan_loop_count(l.first, l.last, l.step);
        if (n < 0)
            fatal("error: mode '%s': \"%s\" = %g is below the rounding of the %s values from %g "
                  "to %g, so the scan would never advance; use a larger step\n",
                  s->mode, l.label, l.step / l.unit, l.what, l.first / l.unit, l.last / l.unit);
        orientations *= n;
    }
    if (orientations > MAX_SCAN_ORIENTATIONS)
        fatal("error: mode '%s': the grid of \"dz [A]\" = %g, \"dtheta (tilt) [deg]\" = %g and "
              "\"dphi (twist) [deg]\" = %g holds %.3g orientations, more than the %.0e a scan may "
              "visit; use larger steps\n",
              s->mode, s->dz, s->dtheta, s->dphi, orientations, MAX_SCAN_ORIENTATIONS);
}

} // namespace

int switch_rule_count() {
    return static_cast<int>(sizeof switch_rules / sizeof switch_rules[0]);
}

const switch_rule &get_switch_rule(int i) {
    return switch_rules[i];
}

const switch_rule *find_switch_rule(const char *label) {
    for (const switch_rule &r : switch_rules)
        if (compare_command(label, r.label)) return &r;
    return nullptr;
}

double scan_loop_count(double first, double last, double step) {
    if (!(step > 0.0)) return -1.0;
    if (last < first) return 0.0;
    // The loop variable stays within [first, last]; where its magnitude is largest the rounding
    // is coarsest, on either side of 0.
    const double m = std::max(std::fabs(first), std::fabs(last));
    if (!(m + step > m) || !(-m + step > -m)) return -1.0;
    return std::floor((last - first) / step) + 1.0;
}

// The thermostat and auto-equilibration values of a time-stepping run.
void check_dynamics_settings(const state *s) {
    const double dt_fs = s->dt * 1000.0;
    if (dt_fs > MAX_TIMESTEP_FS)
        fatal("error: \"MD timestep [fs]\" is %g fs; at most %g fs is accepted (the value is typed "
              "in fs)\n",
              dt_fs, MAX_TIMESTEP_FS);
    if (thermostat_collides(s->thermostat) && s->collision_frequency <= 0)
        fatal("error: thermostat %d needs a positive \"Collision frequency\" [steps], not %d\n",
              s->thermostat, s->collision_frequency);
    // The control-file label says "rate", but the value is the coupling time tau_T in ps.
    if (s->thermostat == 2 && !(s->berendsen_rate_T > 0.0))
        fatal("error: the Berendsen thermostat needs a positive coupling time tau_T in ps "
              "(\"Berendsen coupling rate\" = %g)\n",
              s->berendsen_rate_T);
    if (s->auto_equilibrate != 1) return;
    if (!(s->ae_dt > 0.0 && s->ae_dt <= MAX_TIMESTEP_FS))
        fatal("error: the auto-equilibration time step \"dt [fs]\" must be positive and at most "
              "%g fs, not %g\n",
              MAX_TIMESTEP_FS, s->ae_dt);
    // Fmax is stored squared with its sign kept, so that 0 and negative limits show here.
    if (!(s->Fmax2 > 0.0))
        fatal("error: the auto-equilibration force limit \"Fmax\" must be positive, not %g\n",
              std::copysign(std::sqrt(std::fabs(s->Fmax2)), s->Fmax2));
    if (s->reset_time < 0 || s->reset_time > INT32_MAX)
        fatal("error: the auto-equilibration \"reset time [steps]\" must lie between 0 and %d, "
              "not %.0f\n",
              INT32_MAX, static_cast<double>(s->reset_time));
    if (thermostat_collides(s->thermostat)) {
        if (!(s->ae_collision_frequency >= 1.0 && s->ae_collision_frequency <= INT32_MAX))
            fatal("error: \"AE Collision frequency [steps]\" must lie between 1 and %d for "
                  "thermostat %d, not %g\n",
                  INT32_MAX, s->thermostat, s->ae_collision_frequency);
    }
}

void check_minimize_settings(const state *s) {
    // A run that minimised nothing has failed.
    if (strcmp(s->minimize_mode, "steepest_descent") != 0)
        fatal("Error in minimize: unknown minimizer %s (\"minimize_mode\" must be "
              "steepest_descent)\n",
              s->minimize_mode);
    if (!(s->minimize_fmax >= 0.0))
        fatal("error: \"minimize_fmax\" must be 0 (no force criterion) or positive, not %g\n",
              s->minimize_fmax);
}

void check_dynamics_system(const state *s) {
    // Volume moves every 0 steps have no meaning. After loading: a sequence switches the periodic
    // box and constant pressure off.
    if (s->use_pbc == 1 && s->use_NPT == 1 && s->barostat == 1 && s->freq_vol_move == 0)
        fatal("error: the Monte Carlo barostat needs a non-zero \"freq_vol_move\" (it is 0, with "
              "\"barostat\" 1 and \"use_NPT\" 1)\n");
    // Only the Monte Carlo barostat changes the volume in dynamics; the Berendsen one is a name.
    if (s->use_NPT == 1 && s->barostat == 2)
        fatal("error: \"barostat\" 2 (Berendsen) couples no pressure in molecular dynamics: with "
              "\"use_NPT\" 1 the run would keep its volume at a pressure of %g atm that nothing "
              "holds. Set \"barostat\" 1 (Monte Carlo volume moves) for constant pressure, or "
              "\"use_NPT\" 0 for constant volume\n",
              s->P0);
    // Berendsen scaling feeds the free motion of the system as a whole (its translation, and in
    // open space its rotation) until it holds the kinetic energy and the internal motion freezes
    // (a "flying ice cube"); the printed temperature stays at the target all the while. A
    // periodic box keeps its translation free as well.
    if (s->thermostat == 2 && s->freq_remove_com_motion <= 0)
        fatal("error: the Berendsen thermostat (\"thermostat\" 2) needs the removal of the "
              "centre-of-mass motion: \"freq_remove_com_motion [steps]\" is %d. The scaling would "
              "pump the kinetic energy into the translation%s of the whole system and freeze its "
              "internal motion while the printed temperature stays at %g K; set "
              "\"freq_remove_com_motion [steps]\" 1, or use another thermostat\n",
              s->freq_remove_com_motion, s->use_pbc == 1 ? "" : " and rotation", s->T0);
    // The collisions of one application are drawn one by one, counted in 64 bits: a count that
    // the counter cannot reach would draw without end. The raised coupling of auto-equilibration
    // draws its count from its own ratio.
    const double particles = static_cast<double>(thermostat_particles(s));
    auto check_collision_count = [&](const char *label, double ratio) {
        const double collisions = particles * ratio;
        if (!(collisions < 9223372036854775808.0))
            fatal("error: \"%s\" %g gives %g collisions per application to the %.0f particles "
                  "of thermostat %d, more than the 64-bit count of draws can reach: the "
                  "thermostat would draw without end\n",
                  label, ratio, collisions, particles, s->thermostat);
    };
    if (thermostat_collides(s->thermostat)) {
        check_collision_count("Collision ratio [of all atoms]", s->collision_ratio);
        if (s->auto_equilibrate == 1)
            check_collision_count("AE Collision ratio [of all atoms]", s->ae_collision_ratio);
    }
    // The generalized Born driver gives water neither energy nor force.
    bool water = false;
    for (int32_t i = 0; i < s->nres && !water; i++)
        water = s->res[i].kind == TIP3P;
    if (s->use_gbsa == 1 && water)
        fatal("error: molecular dynamics with generalized Born (use_gbsa = 1) and TIP3P water is "
              "not available: the implicit solvent takes no part in water interactions\n");
}

void check_settings(const state *s) {
    check_switches(s, switch_use::system);
    // A seed above 0 skips the set-up of the generator's shuffle table, so that its first draws
    // are the same for every such seed. 0 sets the table up as -1 does and gives its stream.
    // A continuation takes the generator from its state file and uses no seed: the control
    // file of a run begun with such a seed still continues it.
    if (s->random_seed > 0 && strcmp(s->input_type, "zelko system") != 0)
        fatal("error: \"random number seed (must be < 0)\" in zelko_input.txt must be negative, "
              "not %d\n",
              s->random_seed);
    if (s->use_gb_membrane == 1 && s->use_gbsa != 1)
        fatal("error: \"use_gb_membrane\" 1 needs \"use_gbsa\" 1: the implicit membrane is part "
              "of the generalized Born model, and without it the run would have no membrane\n");
    if (s->use_gbsa == 1 && !(s->r_probe >= 0.0))
        fatal("error: \"r_probe [A]\" must not be negative, not %g\n", s->r_probe);
    if (s->use_gb_membrane == 1) check_membrane(s);
}

void check_mode_settings(const state *s) {
    check_switches(s, switch_use::run);
    if (is_md_list_mode(s->mode)) check_switches(s, switch_use::md_lists);
    if (is_time_stepping_mode(s->mode)) check_dynamics_settings(s);
    if (strcmp(s->mode, "minimize") == 0) check_minimize_settings(s);
    if (strncmp(s->mode, "transrot scan", 13) == 0) check_transrot(s);
    check_counts(s);
}
