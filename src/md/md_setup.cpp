#include "md/md_setup.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "control/averages.h"
#include "control/log.h"
#include "control/random.h"
#include "control/schedule.h"
#include "control/settings_check.h"
#include "control/summary.h"
#include "control/vecmath.h"
#include "control/writers.h"
#include "energy/energy.h"
#include "forces/forcearrays.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "forces/nblist_check.h"
#include "md/com.h"
#include "md/equilibrate.h"
#include "md/integrator_dbl.h"
#include "md/rattle.h"
#include "md/settle.h"
#include "md/thermostat.h"
#include "model/forcefield.h"
#include "model/restraints.h"

namespace {

// Which motions of the system as a whole the run removes, by which stage, and why the others
// stay.
void log_removed_motion(const state *s) {
    const system_motion m = removed_system_motion(s);
    const std::string names = motion_names(m);
    const bool any = motion_count(m) > 0;
    const bool membrane = s->use_gbsa == 1 && s->use_gb_membrane == 1;
    const char *why = s->num_posres > 0 ? " (the position restraints hold the system in space)"
                      : membrane && s->use_pbc == 1
                          ? " (the implicit membrane and the periodic box hold the rest)"
                      : membrane ? " (the implicit membrane holds the rest)"
                                 : "";
    // "centre of mass translation+rotation", or "no centre of mass motion"
    const std::string what = any ? "centre of mass " + names : "no centre of mass motion";
    if (s->freq_remove_com_motion > 0)
        log_printf("Removing %s every %d steps%s\n", what.c_str(), s->freq_remove_com_motion, why);
    if (s->thermostat == 4)
        log_printf("Thermostat 4 removes %s every %d steps%s\n", what.c_str(),
                   s->collision_frequency, why);
    if (any && (s->thermostat == 4 || (s->thermostat == 1 && s->freq_remove_com_motion > 0)))
        log_printf(
            "  the Andersen collisions re-draw velocities with zero centre of mass %s, which "
            "so stays removed between the removals\n",
            names.c_str());
    if (any && s->thermostat == 3)
        log_printf("Lowe-Andersen collisions keep the centre of mass %s at zero%s\n", names.c_str(),
                   why);
}

} // namespace

void check_restraint_stiffness(const state *s) {
    if (s->num_posres == 0) return;
    // Restraints on one atom add up.
    std::vector<double> k(static_cast<size_t>(s->natoms), 0.0);
    for (int32_t i = 0; i < s->num_posres; i++)
        k[s->posres[i].atom - s->atoms] += s->posres[i].force;
    for (int32_t i = 0; i < s->num_posres; i++) {
        const atom *a = s->posres[i].atom;
        const double force = k[a - s->atoms];
        // E = k |d|^2 pulls with 2 k d: the atom swings at omega = sqrt(2 k / m). Velocity Verlet
        // keeps a harmonic motion bounded only while omega dt < 2, a period above pi dt.
        const double k_max = 2.0 * a->mass / (s->dt * s->dt);
        if (force < k_max) continue;
        const double period_fs = 2.0 * pi / std::sqrt(2.0 * force / a->mass) * 1000.0;
        fatal("error: the position restraint on atom %s of %s %d chain '%c' (force constant %g "
              "kcal/mol/A^2%s) is too stiff for \"MD timestep [fs]\" %g: the atom (mass %g amu) "
              "swings on it with a period of %.3g fs, and velocity Verlet follows a harmonic "
              "motion only while the time step is below the period / pi. With this time step the "
              "force constant on this atom must stay below %.5g kcal/mol/A^2; lower it, or the "
              "time step\n",
              a->name, a->res->name, a->res->number, a->mol->chain, force,
              force != s->posres[i].force ? ", all its restraints together" : "", s->dt * 1000.0,
              a->atomtype->mass, period_fs, k_max);
    }
}

void warn_fixed_molecules(const state *s, const char *mode) {
    constexpr int NAMED = 5;
    int count = 0;
    std::string names;
    for (int32_t i = 0; i < s->nmol; i++) {
        const mol *m = &s->mol[i];
        if (m->fixed != 1) continue;
        if (count++ >= NAMED) continue;
        char one[80];
        snprintf(one, sizeof one, "%smolecule %d (%s, chain '%c')", count > 1 ? ", " : "",
                 m->number, m->name, m->chain);
        names += one;
    }
    if (count == 0) return;
    log_warning("warning: %d molecule%s marked \"REMARK zelko: fixed\" %s held in place only by "
                "Monte Carlo; %s moves %s atoms like any other: %s%s\n",
                count, count == 1 ? "" : "s", count == 1 ? "is" : "are", mode,
                count == 1 ? "its" : "their", names.c_str(), count > NAMED ? ", ..." : "");
}

double calc_kinetic_energy(const atom *first, int32_t n) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; i++)
        sum += first[i].mass * square(first[i].v);
    return 0.5 * sum;
}

double calc_temperature(double Ekin, int32_t num_constraints, int32_t natoms) {
    return 2.0 * Ekin / ((3.0 * natoms - num_constraints) * kb);
}

double calc_virial(const atom *first, int32_t n) {
    double w = 0.0;
    for (int32_t i = 0; i < n; i++)
        w += dotprod(first[i].x, first[i].f);
    return w;
}

double calc_pressure(const atom *first, int32_t n, double T, double V) {
    return (n * kb * T + calc_virial(first, n) / 3.0) / V;
}

double current_temperature(const state *s) {
    return 2.0 * calc_kinetic_energy(s->atoms, s->natoms) / (s->num_dof * kb);
}

void calc_Ekin(state *s) {
    s->Ekin = calc_kinetic_energy(s->atoms, s->natoms);
    s->T = 2.0 * s->Ekin / (s->num_dof * kb);
}

void init_velocities(state *s) {
    if (s->generate_velocities == 1) {
        log_printf("MB distributed start-up velocities for T = %.3f K\n", s->T0);
        for (int32_t i = 0; i < s->nmol; i++) {
            mol *m = &s->mol[i];
            if (m->type == TIP3P) {
                rigidbody_thermostat3(m, s->T0);
                continue;
            }
            for (int32_t a = 0; a < m->numatoms; a++)
                get_maxwell_velocity(m->atoms[a].mass, s->T0, m->atoms[a].v);
        }
    } else {
        log_printf("setting initial velocities to zero\n");
        for (int32_t i = 0; i < s->natoms; i++)
            zero_vector(s->atoms[i].v);
    }
}

system_motion removed_system_motion(const state *s) {
    // Lowe-Andersen pair impulses act along lines between atoms, as the forces do: they keep
    // what the forces keep, once the start-up has removed it.
    const bool removal = s->thermostat == 3 || s->thermostat == 4 || s->freq_remove_com_motion > 0;
    return removal ? conserved_system_motion(s) : system_motion{};
}

double fit_start_velocities(state *s) {
    if (s->generate_velocities != 1) return 0.0;
    // The draw gives every atom three degrees of freedom; the temperature counts only those the
    // constraints leave. Remove what the constraints forbid, then scale to T0 over num_dof.
    if (s->use_rattle == 1) rattle_velocity(s);
    remove_system_motion(s, removed_system_motion(s));
    const double T = current_temperature(s);
    if (!(T > 0.0)) return T;
    const double f = std::sqrt(s->T0 / T);
    for (int32_t i = 0; i < s->natoms; i++)
        mul_vector(s->atoms[i].v, f);
    log_printf("start-up velocities: %d constraints applied, scaled from %.3f K to T = %.3f K\n",
               s->num_constraints, T, s->T0);
    return T;
}

void count_constraints(state *s) {
    // Rigid waters, held H bonds, and the motion of the system as a whole that never carries
    // kinetic energy: removed by the run, or kept at zero by Lowe-Andersen after the start-up
    // removed it.
    s->num_constraints =
        motion_count(removed_system_motion(s)) + 3 * s->num_mol_tip3p + s->num_rattle_bnd;
    s->num_dof = 3 * s->natoms - s->num_constraints;
}

void setup_md_nblists(state *s) {
    init_nblist_md(s);
    print_log_dt(s, "init_nblist_md");
    sort_nblists_md(s);
    print_log_dt(s, "sort_nblists_md");
    if (s->use_grid == 1) test_nblist(s);
    if (s->print_debug == 1) {
        print_nblist2("out_nblist.dat", s);
        print_log_dt(s, "print nblist");
    }
}

void init_md(state *s) {
    // The start-up has checked these already; callers that build a system without it (tests,
    // benchmarks) have not.
    check_dynamics_settings(s);
    check_dynamics_system(s);
    check_restraint_stiffness(s);
    warn_fixed_molecules(s, "molecular dynamics");
    print_log_dt(s, "--> Entering init_MD at ");
    if (logfile) fflush(logfile);
    s->time_stepping = 1;
    s->freq_av = 100;
    s->freq_output_variables = s->freq_E_out < 100 ? s->freq_E_out : 100;
    s->dt_half = 0.5 * s->dt;
    if (s->new_run == 1) {
        s->time = 0.0;
        init_averages(s);
    }
    init_settle(&s->settle_param, 15.999, 1.008, 0.9572, 104.52);
    init_rattle(s);

    s->num_collisions = static_cast<double>(thermostat_particles(s)) * s->collision_ratio;
    count_constraints(s);
    if (s->num_dof <= 0)
        fatal("error: the system has %d degrees of freedom after %d constraints; molecular "
              "dynamics needs a positive number\n",
              s->num_dof, s->num_constraints);

    log_printf("Initialize MD\n");
    log_printf("  MD simulation: dt = %.3f fs,  t = %f ns (= %.0f steps)\n", s->dt * 1000.0,
               s->dt * static_cast<double>(s->max_steps) / 1000.0,
               static_cast<double>(s->max_steps));
    log_printf("  Number of constraints = %d\n", s->num_constraints);
    log_printf("  Degrees of freedom    = %d\n", s->num_dof);
    log_removed_motion(s);
    if (s->thermostat == 1)
        log_printf("Andersen thermostat:  T = %.3f K,   c = %.1f collisions every %d steps\n",
                   s->T0, s->num_collisions, s->collision_frequency);
    else if (s->thermostat == 2)
        log_printf("Berendsen thermostat: T = %.3f K,   t = %.3f 1/ps\n", s->T0,
                   s->berendsen_rate_T);
    // The barostat is named whatever "use_NPT" says.
    if (s->barostat == 1)
        log_printf("Monte Carlo barostat: P = %.3f bar, Volume move rate = %d steps\n", s->P0,
                   static_cast<int32_t>(s->freq_vol_move));
    else if (s->barostat == 2)
        log_printf("Berendsen barostat:   P = %.3f bar, t = %.3f 1/bar\n", s->P0,
                   s->berendsen_rate_P);
    if (s->auto_equilibrate == 1) {
        log_printf("Auto-equilibration is switched on:\n");
        log_printf("  Equilibration period = %.0f steps\n",
                   static_cast<double>(s->equilibration_period));
        log_printf("  Reset period         = %.0f steps\n", static_cast<double>(s->reset_time));
        log_printf("  F_max                = %.2f kcal/mol/A\n", std::sqrt(s->Fmax2));
        warn_short_equilibration_window(s);
    }
    if (logfile) fflush(logfile);

    setup_md_nblists(s);
    s->time_run_start = run_clock::now();

    calc_e_f_all(s);
    // Before the start velocities are fitted under the constraints, which would otherwise be
    // the first to meet a position or force that is not finite, and name neither.
    char where[48];
    snprintf(where, sizeof where, "step %.0f", static_cast<double>(s->step));
    check_finite_state(s, where);
    mul_f_with_minv(s);
    if (s->new_run == 1) {
        init_velocities(s);
        fit_start_velocities(s);
    }
    calc_Ekin(s);
    s->Etotal = s->Epot + s->Ekin;
    // The step-0 outputs check that the energies are finite: before the summary.
    print_init(s);
    print_state_summary("out_state_summary.dat", s);
    s->time_run_start = run_clock::now();
}

void check_md_state(state *s, const char *filename) {
    FILE *f = fopen(filename, "w");
    if (!f) fatal_stdout("Could not create file: %s \n", filename);
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        // Between steps the force field holds the acceleration.
        fprintf(f,
                "Atom:%4d %3s  x= %15.9f %15.9f %15.9f  v= %15.9f %15.9f %15.9f   f= %15.4f %15.4f "
                "%15.4f  f_long= %15.4f %15.4f %15.4f\n",
                a->number, a->name, a->x[0], a->x[1], a->x[2], a->v[0], a->v[1], a->v[2],
                a->f[0] / a->minv, a->f[1] / a->minv, a->f[2] / a->minv, a->f_long[0], a->f_long[1],
                a->f_long[2]);
    }
    close_or_die(f, filename);
}
