/*
 * Writes three text tables of per-atom Born-radius data for debugging. Each function creates or
 * overwrites its file, ends the run through fatal_stdout when the file cannot be created, writes a
 * header and then one row per atom, and closes through close_or_die. Every charge is multiplied by
 * CHARGE_TO_E before printing. The first table covers each atom from its double-precision fields,
 * and the other two skip atoms whose type is -1 and print the single-precision packed fields.
 */
#include "energy/born_dump.h"

#include <cstdio>

#include "control/fileguard.h"
#include "control/log.h"
#include "model/assembly.h"
#include "model/forcefield.h"

namespace {

// Stored charges carry sqrt(332.06); the dump shows elementary charges.
constexpr double CHARGE_TO_E = 0.05487717143831457;

} // namespace

void print_born_radii_enb(const char *filename, state *s) {
    FILE *fp = fopen(filename, "wt");
    if (!fp) fatal_stdout("Could not create file: %s \n", filename);
    fprintf(fp, " atom       name                   rb         rbinv       vol         q         "
                "   qb   type      z\n");
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        // The buffer starts empty, so the row prints an empty label when get_res_string writes
        // none.
        char label[RES_LABEL_LEN] = "";
        get_res_string(a->res, label);
        // An atom without an atomtype prints an empty type column. The last column is the z
        // coordinate, x[2].
        fprintf(fp, "%4d  \"%-4s (%s)\"   % 11.4f % 11.4f % 11.4f % 11.4f % 11.4f %2s % 11.4f\n",
                a->number, a->name, label, a->rb, a->rbinv, a->vol, a->q * CHARGE_TO_E,
                a->qb * CHARGE_TO_E, a->atomtype ? a->atomtype->name : "", a->x[2]);
    }
    close_or_die(fp, filename);
}

void print_born_radii_enb_f(const char *filename, state *s) {
    FILE *fp = fopen(filename, "wt");
    if (!fp) fatal_stdout("Could not create file: %s \n", filename);
    fprintf(fp, "       atom                 rb         rbinv       vol         q           qb \n");
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        // Atoms of type -1 get no row, so row order follows the atom array but rows can be fewer
        // than natoms.
        if (a->type == -1) continue;
        fprintf(fp, "%4d  %-4s (%-4s%3d)   % 11.4f % 11.4f % 11.4f % 11.4f % 11.4f %s\n", a->number,
                a->name, a->res->name, a->res->number, static_cast<double>(a->rbf),
                static_cast<double>(a->rbinvf), static_cast<double>(a->volf),
                static_cast<double>(a->qf) * CHARGE_TO_E, static_cast<double>(a->qbf) * CHARGE_TO_E,
                a->atomtype ? a->atomtype->name : "");
    }
    close_or_die(fp, filename);
}

void print_born_radii_enb_f_d(const char *filename, state *s) {
    FILE *fp = fopen(filename, "wt");
    if (!fp) fatal_stdout("Could not create file: %s \n", filename);
    fprintf(fp, "       atom                 rb         rb (SSE)     delta        vol         q "
                "          qb \n");
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        if (a->type == -1) continue;
        // The delta column is the double radius minus the float radius widened to double, so it
        // shows how far the packed value is from the double one. It is printed with six decimals,
        // where the other tables use four.
        fprintf(fp, "%4d  %-4s (%-4s%3d)   % 11.6f % 11.6f % 11.6f % 11.6f % 11.6f % 11.6f %s\n",
                a->number, a->name, a->res->name, a->res->number, a->rb,
                static_cast<double>(a->rbf), a->rb - static_cast<double>(a->rbf), a->vol,
                a->q * CHARGE_TO_E, a->qb * CHARGE_TO_E, a->atomtype ? a->atomtype->name : "");
    }
    close_or_die(fp, filename);
}
