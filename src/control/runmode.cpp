#include "control/runmode.h"

#include <cstring>

#include "control/log.h"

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
    set_check_tolerances(s);
    s->time_stepping = 0;
    s->minimizing = 0;
    s->remc_active = 0;
    s->mol = nullptr;
    s->res = nullptr;
    s->nmol = 0;
    s->nres = 0;
}

void startup_load_system(state *s) {
    if (strcmp(s->input_type, "zelko system") == 0) {
        s->new_run = 0;
        fatal("error: input type '%s' is not available in this build yet\n", s->input_type);
    }
    s->new_run = 1;
    if (strcmp(s->input_type, "zmx") == 0) return;
    if (strcmp(s->input_type, "PDB") != 0 && strcmp(s->input_type, "seq") != 0)
        fatal("error: unknown input file format '%s'\n", s->input_type);
    fatal("error: input type '%s' is not available in this build yet\n", s->input_type);
}

void startup_build_system(state *s) {
    if (s->new_run == 1) {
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
}

int run_mode(int argc, char **argv, state *s, remc_driver remc) {
    const char *mode = s->mode;
    const bool is_transrot = strncmp(mode, "transrot scan", 13) == 0;
    const char *known[] = {"calc energy movie", "calc energy files", "MC simulation",
                           "REMC simulation",   "REMD simulation",   "MD simulation",
                           "minimize"};
    bool is_known = is_transrot;
    for (const char *k : known)
        is_known = is_known || strcmp(mode, k) == 0;
    if (!is_known) return 0;
    // Every run mode works on molecules; an empty system has none to work on.
    if (s->nmol == 0)
        fatal("error: mode '%s' needs a molecular system, but input type '%s' loaded none\n", mode,
              s->input_type);
    if (strcmp(mode, "REMC simulation") == 0 || strcmp(mode, "REMD simulation") == 0) {
        s->time_stepping = strcmp(mode, "REMD simulation") == 0 ? 1 : 0;
        if (!remc)
            fatal("error: mode '%s' needs the message-passing program (zelko_mpi or "
                  "zelko_mpi_tuned)\n",
                  mode);
        remc(argc, argv, s);
        return 0;
    }
    fatal("error: mode '%s' is not available in this build yet\n", mode);
}
