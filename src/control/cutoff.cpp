#include "control/cutoff.h"

#include <algorithm>
#include <cmath>

#include "control/log.h"
#include "control/runmode.h"

void set_cutoff(cutoff *c, state *s) {
    if (s->use_cutoff == 0) {
        s->cutoff = 1e20;
        if (s->use_pbc == 1)
            fatal("error: use_pbc = 1 requires cutoff\n  \"use_pbc\" is 1 and \"use_cutoff\" is 0; "
                  "periodic boundaries need \"use_cutoff\" 1 with a \"cutoff [A]\" within half "
                  "the box\n");
    }
    const double rc = s->cutoff, f = s->cutoff_feather_depth, sk = s->cutoff_skin_depth;
    c->r_inner = rc - f;
    c->r_cut = rc;
    c->r_list = rc + sk;
    c->r2_inner = (rc - f) * (rc - f);
    c->r2_cut = rc * rc;
    c->r2_list = (rc + sk) * (rc + sk);
    c->use_feather = s->use_feather;
    c->switch_form = 1;
    c->inv_switch_r2 = 1.0 / (rc * rc - (rc - f) * (rc - f));
    c->inv_feather = 1.0 / (rc - (rc - f));
    if (s->use_pbc == 0) {
        s->use_grid = 0;
        if (s->use_NPT == 1)
            fatal("error: use_NPT  = 1 requires use_pbc = 1\n  \"use_NPT\" is 1 and \"use_pbc\" "
                  "is 0; constant pressure changes the volume of a periodic box\n");
        if (s->LJ_cutoff_correction == 1)
            fatal("error: LJ cutoff correction requires use_pbc = 1\n  \"LJ cutoff correction\" "
                  "is 1 and \"use_pbc\" is 0; the tail correction is made for the density of a "
                  "periodic box\n");
    }
    s->skin_move2 = (0.49 * sk) * (0.49 * sk);
    c->r2_short = s->use_twinrange == 1 ? s->cutoff_shortrange * s->cutoff_shortrange
                                        : (c->r_inner - sk) * (c->r_inner - sk);
    if (s->use_cutoff == 1) {
        log_printf("\nCutoffs\n");
        log_printf(" cutoff - feather (A) = %4.1f A   use_feather = %d\n", rc - f, s->use_feather);
        log_printf(" cutoff           (B) = %4.1f A\n", rc);
        log_printf(" cutoff + skin    (C) = %4.1f A\n", rc + sk);
        log_printf(" skin                 = %4.1f A   max move of skin * 0.49 = %g A before nblist "
                   "update\n\n",
                   sk, 0.49 * sk);
    } else {
        log_printf("\nuse_cutoff = 0  setting cutoff to %g\n", s->cutoff);
    }
}

void check_twinrange(const state *s) {
    // The short-range lists are found within the list radius (the box holds no second image of
    // a pair inside it), and a radius beyond it lists nothing more that a step could reach.
    const double r_list = s->cutoff + s->cutoff_skin_depth;
    if (!(s->cutoff_shortrange >= 0.0 && s->cutoff_shortrange <= r_list))
        fatal("error: use_twinrange = 1 needs 0 <= cutoff_shortrange <= cutoff + "
              "cutoff_skin_depth\n  \"cutoff_shortrange\" is %g A, \"cutoff [A]\" %g and "
              "\"cutoff_skin_depth [A]\" %g\n",
              s->cutoff_shortrange, s->cutoff, s->cutoff_skin_depth);
    // Born radii and the generalized Born energy are not sums over residue pairs, so they have
    // no long-range part that a list build could save; the store holds the Coulomb and
    // Lennard-Jones pair terms only.
    if (s->use_gbsa == 1)
        fatal("error: use_twinrange = 1 with use_gbsa = 1 is not available: the long-range part "
              "of the twin-range lists holds Coulomb and Lennard-Jones pair terms, and the Born "
              "radii and the generalized Born energy are not sums over pairs; set "
              "\"use_twinrange\" 0 in zelko_input.txt\n");
}

void check_input_parameters(state *s) {
    // Values outside their physical range: refused here, before they reach any energy.
    if (!(s->T0 > 0)) fatal("error: T [K] must be positive, not %g\n", s->T0);
    if (s->use_cutoff == 1 && !(s->cutoff > 0))
        fatal("error: cutoff [A] must be positive with use_cutoff = 1, not %g\n", s->cutoff);
    // Combinations that would put infinities or nonsense into every switched pair energy.
    if (s->use_cutoff == 1 && s->use_feather == 1 &&
        !(s->cutoff_feather_depth > 0 && s->cutoff_feather_depth < s->cutoff))
        fatal("error: use_feather = 1 requires 0 < cutoff_feather_depth < cutoff\n  "
              "\"cutoff_feather_depth [A]\" is %g and \"cutoff [A]\" %g\n",
              s->cutoff_feather_depth, s->cutoff);
    if (!(s->cutoff_skin_depth >= 0))
        fatal("error: cutoff_skin_depth must not be negative\n  \"cutoff_skin_depth [A]\" is %g\n",
              s->cutoff_skin_depth);
}

void check_mode_parameters(state *s) {
    check_run_mode(s);
    if (is_time_stepping_mode(s->mode) && !(s->dt > 0))
        fatal("error: MD timestep [fs] must be positive for mode '%s', not %g\n", s->mode,
              s->dt * 1000.0);
    // Only the modes that build the twin-range lists read their settings; the others run as
    // without them.
    if (is_md_list_mode(s->mode) && s->use_twinrange == 1) check_twinrange(s);
}

int box_holds_list_range(const state *s) {
    const double r = s->cutoff_rec.r_list;
    return s->half_box[0] >= r && s->half_box[1] >= r && s->half_box[2] >= r ? 1 : 0;
}

void check_box_holds_list_range(const state *s) {
    if (s->use_pbc != 1 || box_holds_list_range(s)) return;
    const double *h = s->half_box;
    const double shortest = 2.0 * std::min({h[0], h[1], h[2]});
    fatal("Error: Cut-off larger than L/2\n  \"cutoff [A]\" %g plus \"cutoff_skin_depth [A]\" %g is "
          "%g A, more than half the shortest edge of the box %g x %g x %g A (%g A); the box needs "
          "edges of at least %g A, or the cut-off plus skin must stay within %g A\n",
          s->cutoff, s->cutoff_skin_depth, s->cutoff_rec.r_list, 2.0 * h[0], 2.0 * h[1], 2.0 * h[2],
          shortest / 2.0, 2.0 * s->cutoff_rec.r_list, shortest / 2.0);
}

double cutoff_switch(const cutoff *c, double r2) {
    if (c->switch_form == 1) {
        double x = (sqrt(r2) - c->r_inner) * c->inv_feather;
        double x3 = x * x * x;
        return 1.0 - 10.0 * x3 + 15.0 * x3 * x - 6.0 * x3 * x * x;
    }
    if (c->switch_form == 0) return (c->r2_cut - r2) * c->inv_switch_r2;
    return 0.0;
}
