/*
 * Compares the generalized Born analytic forces and dE/dR values with forward difference quotients
 * of Epot, one output line per component or atom.
 */
#include "forces/gb_force_check.h"

#include <cstdio>
#include <vector>

#include "control/log.h"
#include "energy/energy.h"
#include "forces/e_f_dbl_gbsa.h"

namespace {

constexpr double STEP = 1e-7;

FILE *create(const char *name) {
    FILE *f = fopen(name, "wt");
    if (!f) fatal_stdout("Could not create file: %s \n", name);
    return f;
}

void write_line(FILE *f, const char *prefix, const atom *a, char axis, double analytic,
                double quotient) {
    // The last column is the relative error, which is infinite or NaN where the analytic value is
    // zero.
    fprintf(f, "%s%4d %3s   f(%c)=% 15.7f  -dE/d%c=% 15.7f  df=% 15.7f% 15.2e\n", prefix, a->number,
            a->name, axis, analytic, axis, quotient, quotient - analytic,
            (quotient - analytic) / analytic);
}

} // namespace

void check_forces(state *s) {
    FILE *out = create("test_forces.dat");
    zero_energy(s);
    e_f_dbl_gbsa(s);
    const double E0 = s->Epot;
    // The list reference positions stay untouched: the next displacement test reads them.
    std::vector<double> force(3 * static_cast<size_t>(s->natoms));
    // Copied because each further evaluation overwrites the atoms' f.
    for (int32_t i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            force[3 * static_cast<size_t>(i) + k] = s->atoms[i].f[k];
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        for (int k = 0; k < 3; k++) {
            const double saved = a->x[k];
            a->x[k] = saved + STEP;
            zero_energy(s);
            e_f_dbl_gbsa(s);
            // The force is minus the energy slope, so the quotient is negated; the position is
            // restored before the next component.
            const double q = -(s->Epot - E0) / STEP;
            a->x[k] = saved;
            write_line(out, "Atom:", a, static_cast<char>('x' + k),
                       force[3 * static_cast<size_t>(i) + k], q);
        }
    }
    fflush(out);
    fclose(out);
}

void check_dEda(state *s) {
    FILE *out = create("test_forces2.dat");
    zero_energy(s);
    e_f_dbl_gbsa2(s);
    const double E0 = s->Epot;
    for (int32_t i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        const double R = a->rb;
        a->rb = R + STEP;
        // rbinv moves with rb since the pair kernels read rbinv as well.
        a->rbinv = 1.0 / (R + STEP);
        zero_energy(s);
        e_f_dbl_gbsa2(s);
        const double analytic = a->dEda;
        // Not negated: dEda is compared with dE/dR itself.
        const double q = (s->Epot - E0) / STEP;
        a->rb = R;
        a->rbinv = 1.0 / R;
        write_line(out, "dEda atom:", a, 'x', analytic, q);
    }
    fflush(out);
    fclose(out);
}
