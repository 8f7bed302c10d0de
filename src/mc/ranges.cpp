#include "mc/ranges.h"

#include <cmath>

namespace {

constexpr double DEG = pi / 180.0;

bool four_connected(const dih *d) {
    return d->atom2->ncov >= 4 || d->atom3->ncov >= 4;
}

} // namespace

void assign_ranges(state *s) {
    for (int32_t i = 0; i < s->nbnd_zmat; ++i) {
        bnd *b = &s->bnd[i];
        b->range = b->k0 > 0 ? sqrt(300.0 / b->k0) * 0.05 * 50.0 / 300.0 : 0.0;
    }
    for (int32_t i = 0; i < s->nang_zmat; ++i) {
        ang *a = &s->ang[i];
        a->range = a->k0 > 0 ? sqrt(80.0 / a->k0) * 3.0 * 50.0 / 300.0 * DEG : 0.0;
    }
    // Main-chain dihedrals move whole chain ends, so they take small steps; a four-connected
    // centre (sp3) rotates more freely than a planar one.
    for (int32_t i = 0; i < s->ndih_zmat; ++i) {
        dih *d = &s->dih[i];
        double deg;
        if (d->improper == 1)
            deg = 2.0;
        else if (d->atom1->cat == 'M')
            deg = four_connected(d) ? 4.0 : 1.0;
        else
            deg = four_connected(d) ? 15.0 : 7.0;
        d->range = deg * DEG;
    }
}
