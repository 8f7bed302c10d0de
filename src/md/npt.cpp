#include "md/npt.h"

#include "control/log.h"

void init_NPT(state *s) {
    s->NkT = (s->nmol + 1) / s->beta;
    s->prob_volume_move = 1.0 / (2.0 * s->nres);
    if (s->new_run == 1) {
        s->vol_tried = s->vol_accepted = s->vol_tried_since = s->vol_accepted_since = 0;
        s->vol_update_period = 20;
        s->dV_max = s->V * (s->isotropic_pressure_moves == 1 ? 0.02 : 0.006);
    }
    if (s->print_debug > 0) {
        log_printf("NPT: prob_volume_move = %14.5f\n", s->prob_volume_move);
        log_printf("NPT: dV_max           = %14.5f\n", s->dV_max);
        if (logfile) fflush(logfile);
    }
}
