#include "forces/nblist_twinrange.h"

#include "forces/e_f_sse_twinrange.h"

double twinrange_scan_r2(const cutoff *c) {
    return c->r2_short > c->r2_cut ? c->r2_short : c->r2_cut;
}

void add_nblist_entry_twinrange(res *owner, res *partner, cutoff *c, double r2, uint8_t code,
                                state *s, int32_t *resize) {
    // a residue's own pairs are always short-range: they hold its bonded neighbours
    if (r2 < c->r2_short || owner == partner) {
        if (owner->kind == TIP3P && partner->kind == TIP3P)
            add_resnb_entry_tip3p(owner, partner, code, s, resize);
        else
            add_resnb_entry(owner, partner, code, s, resize);
    } else if (r2 < c->r2_cut) {
        add_longrange_pair(s, owner, partner, code);
    }
}

void add_res_cell_interactions_twinrange(res *owner, const double *image, grid_cell *cell, state *s,
                                         int32_t *resize) {
    // The radius is at most the list radius, which the box holds: of the images that reach the
    // partner's cell, only one lies within it.
    visit_cell_partners(owner, image, cell, twinrange_scan_r2(&s->cutoff_rec), s,
                        [&](res *p, double r2, uint8_t code) {
                            add_nblist_entry_twinrange(owner, p, &s->cutoff_rec, r2, code, s,
                                                       resize);
                        });
}

namespace {

// The short-range radius squared as the settings give it. Every plain classification writes 0
// into the shared cut-off record; a twin-range build that read that value would list no pair
// but the self entries.
void take_shortrange_radius(state *s) {
    s->cutoff_rec.r2_short = s->cutoff_shortrange * s->cutoff_shortrange;
}

void list_grid_twinrange(state *s) {
    take_shortrange_radius(s);
    fill_grid(s);
    walk_grid_cells(
        s, "build_nblist_grid_twinrange", twinrange_scan_r2(&s->cutoff_rec),
        [s] { clear_longrange_pairs(s); },
        [s](res *r, const double *image, grid_cell *cell, int32_t *resize) {
            add_res_cell_interactions_twinrange(r, image, cell, s, resize);
        });
}

void list_pairwise_twinrange(state *s) {
    take_shortrange_radius(s);
    walk_all_pairs(
        s, "build_nblist_pairwise_twinrange", twinrange_scan_r2(&s->cutoff_rec),
        [s] { clear_longrange_pairs(s); },
        [s](res *r, res *p, double r2, uint8_t code, int32_t *resize) {
            add_nblist_entry_twinrange(r, p, &s->cutoff_rec, r2, code, s, resize);
        });
}

} // namespace

void list_nblist_twinrange(state *s) {
    if (s->use_grid == 1)
        list_grid_twinrange(s);
    else
        list_pairwise_twinrange(s);
}

void build_nblist_grid_twinrange(state *s) {
    list_grid_twinrange(s);
    e_f_nb_longrange(s);
}

void build_nblist_pairwise_twinrange(state *s) {
    list_pairwise_twinrange(s);
    e_f_nb_longrange(s);
}
