/*
 * Caps per-atom forces during the first steps of a run and runs a window of stronger thermostat
 * coupling. e_f_equilibrate counts down the shared global adjust once per call. A capped force
 * with no window open sets the countdown to reset_time, and adjust_thermostat(s, 1) saves dt,
 * dt_half, the collision settings and the particle count into the globals before raising the
 * coupling. When the countdown reaches zero, or at the last step of the period,
 * adjust_thermostat(s, 0) puts the saved values back, so a status-0 call relies on an earlier
 * status-1 call.
 */
#include "md/equilibrate.h"

#include "constants.h"
#include "control/log.h"
#include "md/thermostat.h"

// A negative value means no window is open: it starts at 0, the first call makes it -1, and it
// keeps falling until a capped force sets it to reset.
int32_t adjust = 0;
int32_t freq_coll = 0;
double num_coll = 0.0;
double dt_coll = 0.0, dt_half_coll = 0.0;
int32_t n_coll = 0;
int32_t coupling_raised = 0;

void warn_short_equilibration_window(const state *s) {
    // The collisions of a window run at the steps its collision interval divides.
    const int64_t interval = static_cast<int64_t>(s->ae_collision_frequency);
    if (thermostat_collides(s->thermostat) && s->reset_time < interval)
        log_warning("warning: the auto-equilibration \"reset time [steps]\" %.0f is shorter than "
                    "\"AE Collision frequency [steps]\" %.0f: a window of stronger coupling can "
                    "close before its first collision\n",
                    static_cast<double>(s->reset_time), static_cast<double>(interval));
}

void adjust_thermostat(state *s, int32_t status) {
    if (status == 1) {
        freq_coll = s->collision_frequency;
        num_coll = s->num_collisions;
        dt_coll = s->dt;
        dt_half_coll = s->dt_half;
        n_coll = static_cast<int32_t>(thermostat_particles(s));
        coupling_raised = 1;
        // ae_dt is divided by 1000, and the log multiplies back: ae_dt 0.5 gives dt 0.0005, logged
        // as 0.50 fs.
        s->dt = s->ae_dt / 1000.0;
        s->dt_half = 0.5 * s->dt;
        s->collision_frequency = static_cast<int32_t>(s->ae_collision_frequency);
        // The coupling is a fraction of the thermostat particles: ratio 0.2 with 1000 particles
        // gives 200 collisions, logged as 20%.
        s->num_collisions = s->ae_collision_ratio * n_coll;
        log_printf("==> Increasing coupling at step = %7.0f: dt = %4.2f [fs], collision frequency "
                   "= %4d [steps], coupling = %3.0f [%% of atoms]\n",
                   static_cast<double>(s->step), s->dt * 1000.0, s->collision_frequency,
                   s->num_collisions * 100.0 / n_coll);
    } else {
        s->dt = dt_coll;
        s->dt_half = dt_half_coll;
        s->collision_frequency = freq_coll;
        s->num_collisions = num_coll;
        log_printf("==> Resetting coupling at step  = %7.0f: dt = %4.2f [fs], collision frequency "
                   "= %4d [steps], coupling = %3.0f [%% of atoms]\n",
                   static_cast<double>(s->step), s->dt * 1000.0, freq_coll,
                   num_coll * 100.0 / n_coll);
    }
}

void e_f_equilibrate(state *s) {
    // The decrement comes before the cap, so a window set to R closes R calls later, when adjust
    // reaches 0.
    adjust--;
    const double F2max = s->Fmax2;
    const int32_t reset = static_cast<int32_t>(s->reset_time);
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        const double f2 = a->f[0] * a->f[0] + a->f[1] * a->f[1] + a->f[2] * a->f[2];
        if (f2 <= F2max) continue;
        // The squared ratio: the capped force ends below Fmax, at Fmax^2 / |f|.
        const double scale = F2max / f2;
        for (int k = 0; k < 3; k++)
            a->f[k] *= scale;
        if (s->print_debug > 0)
            log_printf("Rescaling force for atom: %4s %4d at step = %12.0f\n", a->name, a->number,
                       static_cast<double>(s->step));
        // Only a force capped while no window is open starts one; caps inside an open window do
        // not extend it.
        if (adjust < 0) adjust = reset;
    }
    // With reset 0 both tests hold in the same call, so the coupling is raised and restored at
    // once.
    if (adjust == reset) adjust_thermostat(s, 1);
    if (adjust == 0) adjust_thermostat(s, 0);
    if (s->step == s->equilibration_period - 1) {
        log_printf("==> End of equilibration period!\n");
        // This closes a window still open at the period's end.
        if (coupling_raised == 1) adjust_thermostat(s, 0);
    }
}
