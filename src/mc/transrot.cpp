#include "mc/transrot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/writers.h"
#include "energy/enblist.h"
#include "mc/rbmin.h"

namespace {

FILE *open_or_die(const std::string &name, const char *how) {
    FILE *f = fopen(name.c_str(), how);
    if (!f) fatal_stdout("Cannot open output file! (%s)\n", name.c_str());
    return f;
}

atom *snapshot(int32_t n) {
    auto *a = static_cast<atom *>(calloc(n > 0 ? n : 1, sizeof(atom)));
    if (!a) fatal_stdout("out of mem\n");
    return a;
}

struct best {
    double E = 1e20, EGB = 0, ESASA = 0, z = 0, theta = 0, phi = 0;
};

} // namespace

void transrot_scan(state *s) {
    // The start-up (check_settings) has refused what the scan cannot run: no packed generalized
    // Born, steps that would not advance the loops, a name too short to shorten.
    const size_t len = strlen(s->input_file);
    init_nb_lists(s);
    const double dtheta = s->dtheta * 0.017453292519943295;
    const double dphi = s->dphi * 0.017453292519943295;
    const std::string name(s->input_file, len - 4);

    // The reference energy first: a structure whose energy cannot be computed (atoms on one
    // point) ends the run before any table is opened.
    const int32_t n = s->natoms;
    atom *ref = snapshot(n), *all_best = snapshot(n), *z_best = snapshot(n),
         *theta_best = snapshot(n);
    s->transrot_ref = ref;

    double c[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            c[k] += s->atoms[i].x[k];
    for (int k = 0; k < 3; k++)
        c[k] = -c[k] / n;
    translate_atoms(s->atoms, n, c);
    memcpy(ref, s->atoms, sizeof(atom) * n);

    const double inf[3] = {0, 0, s->zinf};
    const double Einf = calc_E_rigidbody(s, inf);

    // "2": the depth profile alone; "3": the profile appended to one file shared by runs.
    const bool appended = strcmp(s->mode, "transrot scan 3") == 0;
    const bool full = !appended && strcmp(s->mode, "transrot scan 2") != 0;
    FILE *fz = appended ? open_or_die("e_z.dat", "a") : open_or_die("e_z_" + name + ".dat", "w");
    if (appended) fprintf(fz, "%s\n", name.c_str());
    fprintf(fz, " Z-axis     Tilt        EGB           E_SASA           E          E-Einf\n");
    FILE *fzt = nullptr, *fm = nullptr;
    if (full) {
        fzt = open_or_die("e_z_theta_" + name + ".dat", "w");
        fprintf(fzt, " Z-axis     Tilt      Twist        EGB          E_SASA        E_total       "
                     "E-Einf\n");
        fm = open_or_die("e_z_theta_matrix_" + name + ".dat", "w");
        fprintf(fm, "          ");
        for (double theta = 0; theta < 3.142592653589793; theta += dtheta)
            fprintf(fm, "%10.0f", theta * rbmin::DEG);
        fprintf(fm, "\n");
    }

    best overall;
    for (double z = s->zmin; z <= s->zmax; z += s->dz) {
        printf("\n z = %6.1f => ", z);
        if (full) fprintf(fm, "%10.2f", z);
        best bz;
        for (double theta = 0; theta < 3.142592653589793; theta += dtheta) {
            printf("%.0f ", theta * rbmin::DEG);
            best bt;
            for (double phi = 0; phi < 6.284185307179587; phi += dphi) {
                const double x[3] = {phi, theta, z};
                const double E = calc_E_rigidbody(s, x);
                if (E < bt.E) {
                    bt = {E, s->EGB, s->ESASA, z, theta, phi};
                    memcpy(theta_best, s->atoms, sizeof(atom) * n);
                }
            }
            const double dE = (bt.EGB - Einf) + bt.ESASA;
            if (full) {
                fprintf(fzt, " %6.2f  %8.3f  %8.3f  %12.5f  %12.5f  %12.5f  %12.5f\n", z,
                        theta * rbmin::DEG, bt.phi * rbmin::DEG, bt.EGB, bt.ESASA,
                        bt.EGB + bt.ESASA, dE);
                fprintf(fm, "%10.2f", dE);
            }
            if (bt.E < bz.E) {
                bz = bt;
                memcpy(z_best, theta_best, sizeof(atom) * n);
            }
        }
        fprintf(fz, " %6.2f  %8.3f  %12.5f  %12.5f  %12.5f  %12.5f\n", z, bz.theta * rbmin::DEG,
                bz.EGB, bz.ESASA, bz.EGB + bz.ESASA, (bz.EGB - Einf) + bz.ESASA);
        if (full) fprintf(fm, "\n");
        if (bz.E < overall.E) {
            overall = bz;
            memcpy(all_best, z_best, sizeof(atom) * n);
        }
    }
    fflush(stdout);
    memcpy(s->atoms, all_best, sizeof(atom) * n);

    if (full) {
        // Without a scanned depth there is no best orientation to refine; the structure at zinf
        // is the one written.
        double x[3] = {overall.phi, overall.theta, s->zmax >= s->zmin ? overall.z : s->zinf};
        double Emin;
        minimize_rigidbody(s, &Emin, x);
        // The minimiser may leave the grid's tilts (0 to 180 degrees) and twists (0 to 360).
        normalise_orientation(x);
        calc_E_rigidbody(s, x);
        pdbsave_membrane((name + "_global_min.pdb").c_str(), s, x[0], x[1], x[2],
                         static_cast<float>(Emin - Einf));
    }
    printf("\n");
    close_or_die(fz, appended ? "e_z.dat" : ("e_z_" + name + ".dat").c_str());
    if (full) {
        close_or_die(fzt, ("e_z_theta_" + name + ".dat").c_str());
        close_or_die(fm, ("e_z_theta_matrix_" + name + ".dat").c_str());
    }
}
