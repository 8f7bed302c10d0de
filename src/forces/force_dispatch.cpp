/*
 * Sends a force evaluation to the packed, generalized Born or plain double-precision driver
 * according to use_SSE and use_gbsa.
 */
#include "forces/force_dispatch.h"

#include "energy/energy.h"
#include "forces/e_f_dbl_gbsa.h"
#include "forces/e_f_dbl_normal.h"
#include "forces/e_f_sse.h"

void e_f_dbl(state *s) {
    zero_energy(s);
    if (s->use_gbsa == 1)
        e_f_dbl_gbsa(s);
    else
        e_f_dbl_normal(s);
}

void calc_e_f_all(state *s) {
    if (s->use_SSE == 1 && s->use_gbsa != 1)
        calc_e_f_all_sse(s);
    else
        e_f_dbl(s);
}
