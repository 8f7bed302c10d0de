#include "md/npt.h"

#include <cmath>
#include <cstring>

#include "control/cutoff.h"
#include "control/log.h"
#include "control/random.h"
#include "energy/energy.h"
#include "forces/forcearrays.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "md/integrator_dbl.h"
#include "mc/volume.h"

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

namespace {

// Each energy term a volume trial changes, with its saved copy.
constexpr struct {
    double state::*term, state::*saved;
} energy_slots[] = {
    {&state::Ebond, &state::Ebond_old},
    {&state::Eangle, &state::Eangle_old},
    {&state::Edihedral, &state::Edihedral_old},
    {&state::Ecoul, &state::Ecoul_old},
    {&state::Evdw, &state::Evdw_old},
    {&state::EGB, &state::EGB_old},
    {&state::ESASA, &state::ESASA_old},
    {&state::Ecut, &state::Ecut_old},
    {&state::E_inter, &state::E_inter_old},
    {&state::E_intra, &state::E_intra_old},
    {&state::Esolute, &state::Esolute_old},
    {&state::ESS, &state::ESS_old},
    {&state::ESX, &state::ESX_old},
    {&state::ESXcoul, &state::ESXcoul_old},
    {&state::ESXvdw, &state::ESXvdw_old},
    {&state::Epot, &state::Epot_old},
    {&state::E_rst, &state::E_rst_old},
};

// save: current values into the saved slots; otherwise the saved slots back.
void copy_volumemove_slots(state *s, bool save) {
    auto move = [save](double *cur, double *saved, size_t n) {
        if (save)
            memcpy(saved, cur, n * sizeof(double));
        else
            memcpy(cur, saved, n * sizeof(double));
    };
    move(&s->V, &s->V_old, 1);
    move(s->half_box, s->half_box_old, 3);
    move(s->box_center, s->box_center_old, 3);
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        move(a->x, a->x_old, 3);
        move(a->f, a->f2, 3);
    }
    for (const auto &e : energy_slots)
        move(&(s->*e.term), &(s->*e.saved), 1);
}

} // namespace

void save_state_volumemove(state *s) {
    copy_volumemove_slots(s, true);
}

void restore_state_volumemove(state *s) {
    copy_volumemove_slots(s, false);
}

double calc_dE_vol(state *s) {
    // Twin-range dynamics builds its lists and long-range store at every step, so the energy
    // before the trial is that of all pairs inside the cut-off. The trial's is made so the same
    // way: lists and store built at the scaled positions. Scaling brings pairs from beyond the
    // cut-off into it, and pairs across the short-range radius, which neither the lists nor the
    // long-range pairs of the last build hold.
    if (s->use_twinrange == 1) update_nblist_md(s);
    calc_e_f_all(s);
    return s->Epot - s->Epot_old;
}

bool volume_move_due(const state *s, int64_t step) {
    return s->use_pbc == 1 && s->use_NPT == 1 && s->barostat == 1 && s->freq_vol_move != 0 &&
           step % s->freq_vol_move == 0;
}

void move_volume_md(state *s) {
    s->vol_tried++;
    s->vol_tried_since++;
    save_state_volumemove(s);
    // The position-restraint share of E_rst has no saved slot of its own.
    const double E_posres = s->E_posres;

    double dH;
    scale_box(s, &dH);
    const double dE = calc_dE_vol(s);

    // The list images assume that no residue pair within the list range has a second image
    // within it; a box that shrinks below that is refused like an infinite energy. The
    // acceptance draw is still made, so the sequence of draws does not depend on it.
    const bool fits = box_holds_list_range(s) == 1;
    const double u = ran();
    if (fits && u < exp(-s->beta * (dH + dE))) {
        s->vol_accepted++;
        s->vol_accepted_since++;
        s->last_move.accept = 1;
        // (twin-range: the trial built the lists and the store of the new positions)
        mul_f_with_minv(s);
        if (s->use_twinrange != 1) update_nblist_md(s);
    } else {
        s->last_move.accept = 0;
        restore_state_volumemove(s);
        s->E_posres = E_posres;
        // the lists and the long-range store of the positions before the trial, as they were
        if (s->use_twinrange == 1) update_nblist_md(s);
    }
    if (s->vol_tried_since == static_cast<int64_t>(s->vol_update_period))
        update_volumemove_range(s);
}
