/*
 * Follows the bond vector from an atom to its first reference atom through a trajectory.
 * matching_atoms picks the atoms by molecule name and atom name and checks that enough reference
 * atoms lie in the molecule. calc_bond_acf stores each atom's vectors frame by frame, averages the
 * second-order Legendre autocorrelation from calc_acf_vec over the atoms and integrates it to a
 * correlation time. calc_Scd rebuilds two hydrogens per atom with calc_Scd_UA_CH2 in every
 * analysed frame and appends the mean order parameter. Every load_x replaces the system's
 * positions, so atom pointers always read the current frame.
 */
#include "analysis/relaxation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/xyz_read.h"
#include "control/vecmath.h"
#include "energy/energy.h"
#include "model/zmatrix.h"

namespace {

// The atoms named `atomname` in the molecules named `molname`, in molecule and atom order.
// Ends the process with status 1 when there is none, or when one lacks the reference atoms the
// command needs (waters are placed from the origin atoms and have none of their own).
std::vector<atom *> matching_atoms(state *s, const char *molname, const char *atomname, int nrefs,
                                   const char *cmd) {
    std::vector<atom *> out;
    for (int32_t m = 0; m < s->nmol; m++) {
        mol *mo = &s->mol[m];
        if (strcmp(mo->name, molname) != 0) continue;
        for (int32_t k = 0; k < mo->numatoms; k++) {
            atom *a = &mo->atoms[k];
            if (strcmp(a->name, atomname) != 0) continue;
            // T1 passes nrefs 1 and scd passes 3; only the first nrefs references are checked.
            const atom *refs[3] = {a->ref1, a->ref2, a->ref3};
            for (int r = 0; r < nrefs; r++)
                if (!refs[r] || !refs[r]->mol)
                    fatal_stdout("%s: atom %s of molecule %s %d is placed from the origin, not "
                                 "from atoms of its molecule: it has no bond to follow\n",
                                 cmd, atomname, molname, mo->number);
            out.push_back(a);
        }
    }
    if (out.empty()) fatal_stdout("error: no atom %s in molecules %s found\n", atomname, molname);
    return out;
}

} // namespace

double Legendre(double x, int32_t order) {
    switch (order) {
    case 0:
        return 1.0;
    case 1:
        return x;
    case 2:
        return (3.0 * x * x - 1.0) / 2.0;
    case 3:
        return x * (5.0 * x * x - 3.0) / 2.0;
    case 4:
        return (35.0 * x * x * x * x - 30.0 * x * x + 3.0) / 8.0;
    case 5:
        return (63.0 * x * x * x * x * x - 70.0 * x * x * x + 15.0 * x) / 8.0;
    default:
        fatal("error in Legendre: order %d not supported\n", order);
    }
}

void calc_acf_vec(const double *v, int32_t n, int32_t order, double **acf, int32_t m) {
    *acf = nullptr;
    if (m < 1) return;
    Legendre(0.0, order); // an unsupported order fails before any work
    double *out = static_cast<double *>(malloc(static_cast<size_t>(m) * sizeof(double)));
    if (!out) fatal("out of mem in calc_acf_vec\n");
    for (int32_t w = 0; w < m; w++) {
        double sum = 0.0;
        // Example: n = 5 and w = 2 use the origins t = 0, 1, 2 and divide by 3. A lag w >= n has
        // no origin and gives 0.
        for (int32_t t = 0; t + w < n; t++) {
            const double *a = v + 3 * t, *b = v + 3 * (t + w);
            // At w = 0 a vector meets itself, and rounding can give slightly more than 1; the
            // clamp keeps the cosine inside the polynomial's domain.
            double u = dotprod(a, b) / std::sqrt(square(a) * square(b));
            if (u > 1.0) u = 1.0;
            if (u < -1.0) u = -1.0;
            sum += Legendre(u, order);
        }
        out[w] = n - w > 0 ? sum / (n - w) : 0.0;
    }
    *acf = out;
}

int calc_bond_acf(state *s, const char *trajectory, const char *molname, const char *atomname,
                  const char *output, double equil) {
    const char *cmd = "T1";
    xyz_traj *t = load_xyz(trajectory, s);
    printf("\n*** Calc T1 relaxation time for atom %s of all molecules %s\n", atomname, molname);
    // At least two frames: one lag, and the step distance of the frames 0 and 1.
    const int64_t start = equilibration_start(t, equil, 2, cmd);
    const int32_t nf = static_cast<int32_t>(t->nframes - start);
    // m = floor(0.8 nf): nf = 10 gives the lags 0 ... 7. At the minimum of two frames, only lag 0
    // remains.
    const int32_t m = static_cast<int32_t>(0.8 * nf);
    const std::vector<atom *> atoms = matching_atoms(s, molname, atomname, 1, cmd);
    // The frame interval comes from frames 0 and 1 whatever start is: their step difference times
    // the MD time step. Example: steps 0 and 500 with a time step of 0.002 ps give 1 ps. The loop
    // below reloads the analysed frames afterwards.
    load_x(s, t, 1);
    double dt = static_cast<double>(s->step);
    load_x(s, t, 0);
    dt = (dt - static_cast<double>(s->step)) * s->dt;
    if (!(dt > 0))
        fatal_stdout("%s: the frames 0 and 1 of %s are %g ps apart; the time between frames "
                     "must be positive\n",
                     cmd, trajectory, dt);

    // All bond vectors in one pass over the frames: atom j, frame k at v[j][3k].
    std::vector<std::vector<double>> v(atoms.size(), std::vector<double>(3 * size_t(nf)));
    // A single pass loads each frame once and fills every atom's vectors from it.
    for (int32_t k = 0; k < nf; k++) {
        load_x(s, t, start + k);
        for (size_t j = 0; j < atoms.size(); j++)
            sub_vector(atoms[j]->x, atoms[j]->ref1->x, &v[j][3 * size_t(k)]);
    }
    std::vector<double> C(static_cast<size_t>(m), 0.0);
    for (size_t j = 0; j < atoms.size(); j++) {
        printf("calculating acf of mol %s %d\n", molname, atoms[j]->mol->number);
        double *acf;
        // Order 2 selects P2. Each acf array is added into C and freed at once.
        calc_acf_vec(v[j].data(), nf, 2, &acf, m);
        for (int32_t w = 0; w < m; w++)
            C[w] += acf[w];
        free(acf);
    }
    printf("calculating av acf, num_acf = %d  num_acf_av = %d\n", m,
           static_cast<int>(atoms.size()));
    double sum = 0.0;
    for (int32_t w = 0; w < m; w++) {
        C[w] /= static_cast<double>(atoms.size());
        // C(0) is weighted by one half and every later lag by one. Example: C = 1, 0.5, 0.25 with
        // dt = 1 ps gives tau = 0.5 + 0.5 + 0.25 = 1.25 ps.
        sum += w == 0 ? C[w] / 2.0 : C[w];
    }
    const double tau = dt * sum;
    printf("  tcorr = %f ps\n", tau);
    // T1 is printed only for a positive tau, because the formula divides by it.
    if (tau > 0)
        printf("  T1    = %f s\n", 1.0 / (0.01855 * tau));
    else
        printf("  T1    = n/a (the correlation time is not positive)\n");
    FILE *f = create_table(output, "w", t, cmd);
    fputs("   dt[ps]                acf\n", f);
    for (int32_t w = 0; w < m; w++)
        fprintf(f, "%14.5f %15.8f\n", w * dt, C[w]);
    close_table(f, output, cmd);
    return 0;
}

void calc_Scd_UA_CH2(const atom *X, double *S1, double *S2) {
    const atom *R1 = X->ref1, *R2 = X->ref2, *R3 = X->ref3;
    // delta is the dihedral X-R1-R2-R3, so the hydrogens are placed 120 and 240 degrees away from
    // X around the R1-R2 bond. Each sum is brought back into range with wrap_dih.
    double delta = getdihedral(X->x, R1->x, R2->x, R3->x);
    wrap_dih(&delta);
    double S[2];
    for (int k = 0; k < 2; k++) {
        double d = delta + (k == 0 ? 2.0943951023931957 : 4.188790204786391);
        wrap_dih(&d);
        double h[3];
        // calc_cartesian_ places H from R3, R2 and R1 with a bond of 1.09 A, the given angle and
        // the dihedral d. Subtracting R1 leaves the C-H vector, whose z component over its length
        // is the cosine with z.
        calc_cartesian_(R3->x, R2->x, R1->x, 1.09, 1.911135530933791, d, h);
        sub_vector_(h, R1->x);
        const double c = h[2] / length(h);
        S[k] = (3.0 * c * c - 1.0) / 2.0;
    }
    *S1 = S[0];
    *S2 = S[1];
}

int calc_Scd(state *s, const char *trajectory, const char *molname, const char *atomname,
             const char *output, double equil) {
    const char *cmd = "scd";
    xyz_traj *t = load_xyz(trajectory, s);
    printf("\n*** Calc SCD order parameter for all %s molecules\n", molname);
    const int64_t start = equilibration_start(t, equil, 1, cmd);
    const std::vector<atom *> atoms = matching_atoms(s, molname, atomname, 3, cmd);
    double n = 0.0, sum = 0.0, sumsq = 0.0;
    for (int64_t f = start; f < t->nframes; f++) {
        load_x(s, t, f);
        for (const atom *X : atoms) {
            double S1, S2;
            calc_Scd_UA_CH2(X, &S1, &S2);
            // Each matching atom adds two hydrogens per frame, so n counts hydrogens, not atoms.
            n += 2;
            sum += S1 + S2;
            sumsq += S1 * S1 + S2 * S2;
        }
    }
    // The table is opened for appending, so runs for several atoms build one table with one row
    // each.
    FILE *out = create_table(output, "a", t, cmd);
    const double mean = sum / n;
    // The row is labelled with R1 of the last matching atom, and the mean is written with its sign
    // flipped. fabs keeps a variance that rounds slightly negative from making the root NaN.
    fprintf(out, "%6s % 15.4f% 15.4f\n", atoms.back()->ref1->name, -mean,
            std::sqrt(std::fabs(sumsq / n - mean * mean)));
    fflush(out);
    close_table(out, output, cmd);
    return 0;
}

void get_bndvec_array(state *s, const atom *a, int32_t first, int32_t n, double **v) {
    // The trajectory is taken from the state, so it must already be loaded. Each load_x leaves the
    // system at the last frame read.
    xyz_traj *t = static_cast<xyz_traj *>(s->traj);
    if (!t) fatal_stdout("get_bndvec_array: no trajectory is loaded\n");
    // The sum is formed in 64 bits, so first + n cannot overflow before the comparison.
    if (n < 0 || first < 0 || first + static_cast<int64_t>(n) > t->nframes)
        fatal_stdout("get_bndvec_array: the frames %d to %lld lie outside the %lld frames of %s\n",
                     first, static_cast<long long>(first) + n - 1,
                     static_cast<long long>(t->nframes), t->name);
    *v = static_cast<double *>(malloc(sizeof(double) * 3 * (static_cast<size_t>(n) + 1)));
    if (!*v) fatal_stdout("out of mem\n");
    for (int32_t k = 0; k < n; k++) {
        load_x(s, t, first + static_cast<int64_t>(k));
        sub_vector(a->x, a->ref1->x, *v + 3 * static_cast<size_t>(k));
    }
}
