#include "md/md.h"

#include "control/schedule.h"
#include "control/summary.h"
#include "md/com.h"
#include "md/integrator_dbl.h"
#include "md/md_setup.h"
#include "md/npt.h"
#include "md/thermostat.h"

namespace {

// Divisibility on the completed-step count; a negative interval acts as its magnitude.
inline bool divides(int64_t interval, int64_t step) {
    return interval != 0 && step % interval == 0;
}

} // namespace

void md_step(state *s) {
    const int64_t done = s->step;
    const int64_t coll = s->collision_frequency;
    // Collisions of a run that removes the system's motion keep it removed, so that no energy
    // flows through it.
    const system_motion removed = removed_system_motion(s);
    const bool at_rest = motion_count(removed) > 0;
    switch (s->thermostat) {
    case 1:
        if (divides(coll, done) && s->num_collisions > 0) {
            if (at_rest)
                andersen_thermostat_at_rest(s, removed);
            else
                andersen_thermostat(s);
        }
        break;
    case 2:
        // The temperature of this step's velocities, not the last output row's.
        berendsen_thermostat(s->atoms, s->natoms, current_temperature(s), s->T0, s->dt,
                             s->berendsen_rate_T);
        break;
    case 3:
        if (divides(coll, done)) lowe_andersen_thermostat(s);
        break;
    case 4:
        if (divides(coll, done)) {
            if (at_rest)
                andersen_thermostat_at_rest(s, removed);
            else
                andersen_thermostat(s);
        }
        break;
    default:
        break;
    }
    if (s->freq_remove_com_motion > 0 && done % s->freq_remove_com_motion == 0)
        remove_com_motion(s);
    if (volume_move_due(s, done)) move_volume_md(s);
    // The packed forces have no implicit-solvent term: generalized Born runs step on the
    // double-precision path whatever "use_SSE" says.
    if (s->use_SSE == 1 && s->use_gbsa != 1)
        md_step_omp_sse(s);
    else
        md_step_omp_dbl(s);
    print_step_output(s);
}

void molecular_dynamics(state *s) {
    init_md(s);
    while (s->step < s->max_steps)
        md_step(s);
    print_out(s);
}
