#include "forces/force_dispatch.h"

#include "energy/energy.h"
#include "forces/e_f_dbl_gbsa.h"
#include "forces/e_f_dbl_normal.h"

void e_f_dbl(state *s) {
    zero_energy(s);
    if (s->use_gbsa == 1)
        e_f_dbl_gbsa(s);
    else
        e_f_dbl_normal(s);
}
