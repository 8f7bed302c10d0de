#include "md/minimize.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "control/averages.h"
#include "control/log.h"
#include "control/schedule.h"
#include "control/settings_check.h"
#include "control/vecmath.h"
#include "control/writers.h"
#include "control/xyz.h"
#include "energy/energy.h"
#include "forces/forcearrays.h"
#include "forces/force_dispatch.h"
#include "forces/nblist.h"
#include "forces/nblist_check.h"
#include "md/com.h"
#include "md/md_setup.h"
#include "md/rattle.h"
#include "md/settle.h"
#include "md/wrap.h"

namespace {

// Implicit-solvent runs take the generalized Born driver on either path, and that driver gives
// water neither energy nor force: refuse the combination before anything moves.
void refuse_unavailable_drivers(const state *s) {
    if (s->use_gbsa == 1 && s->num_mol_tip3p > 0)
        fatal("error: the minimize mode with generalized Born (use_gbsa = 1) and TIP3P water is "
              "not available: the implicit solvent takes no part in water interactions\n");
}

// Rotates p about the unit axis k by the angle with the given sine and cosine.
void rotate_about_axis(const double *k, double sn, double cs, double *p) {
    double kxp[3];
    crossprod(k, p, kxp);
    const double kp = dotprod(k, p) * (1.0 - cs);
    for (int c = 0; c < 3; c++)
        p[c] = p[c] * cs + kxp[c] * sn + k[c] * kp;
}

// The rigid-body motion of a water that its atom forces f (three per atom) drive, as the motion
// of least squares distance to them: the translation V (the mean force) and the rotation omega
// about the centroid c (the torque about c through the geometric inertia tensor). Each atom's
// share is V + omega x (r - c); what is left of its force the bonds of the rigid water cancel.
struct rigid_drive {
    double c[3], V[3], omega[3];
};

rigid_drive drive_of_water(const atom *w, const double *f) {
    rigid_drive d;
    zero_vector(d.c);
    zero_vector(d.V);
    for (int i = 0; i < 3; i++) {
        add_prod_to_vector_(d.c, 1.0 / 3.0, w[i].x);
        add_prod_to_vector_(d.V, 1.0 / 3.0, &f[3 * i]);
    }
    double J[9], tau[3], Jinv[9];
    zero_matrix(J);
    zero_vector(tau);
    for (int i = 0; i < 3; i++) {
        double r[3], t[3];
        sub_vector(w[i].x, d.c, r);
        crossprod(r, &f[3 * i], t);
        add_vector_(tau, t);
        const double r2 = square(r);
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++)
                J[3 * a + b] += (a == b ? r2 : 0.0) - r[a] * r[b];
    }
    zero_vector(d.omega);
    // Three atoms off one line: J is never singular for a water.
    if (invert_matrix(J, Jinv) != 0.0) matrix_mult_vector(Jinv, tau, d.omega);
    return d;
}

// Moves the free atoms by lambda f / G and each water as a rigid body, to first order by the
// same.
void move_down_the_forces(state *s, const std::vector<double> &f, double lambda_G) {
    for (int i = 0; i < s->num_mol_tip3p; i++) {
        atom *w = s->mol_tip3p[i]->atoms;
        const int32_t first = static_cast<int32_t>(w - s->atoms);
        const rigid_drive d = drive_of_water(w, &f[3 * first]);
        const double turn = lambda_G * length(d.omega);
        double axis[3];
        copy_vector(d.omega, axis);
        if (turn > 0.0) normalize(axis);
        const double sn = std::sin(turn), cs = std::cos(turn);
        for (int a = 0; a < 3; a++) {
            double r[3];
            sub_vector(w[a].x, d.c, r);
            if (turn > 0.0) rotate_about_axis(axis, sn, cs, r);
            for (int k = 0; k < 3; k++)
                w[a].x[k] = d.c[k] + lambda_G * d.V[k] + r[k];
        }
    }
    for (int i = 0; i < s->num_mol_normal; i++) {
        mol *m = s->mol_normal[i];
        for (int a = 0; a < m->numatoms; a++) {
            atom *at = &m->atoms[a];
            const double *fa = &f[3 * (at - s->atoms)];
            for (int k = 0; k < 3; k++)
                at->x[k] += lambda_G * fa[k];
        }
    }
}

// A list reference atom (a water's oxygen, a residue's reference atom) moved beyond the
// rebuild threshold. Twin-range builds store no build positions, so once any reference atom lies
// beyond it from its x0 every move asks for a build; the minimiser builds after every move from
// the first: steepest descent needs the forces and the energy of one function, and a long-range
// part kept from an earlier build is neither (the descent stalls away from the minimum of the
// full cut-off).
bool lists_due(const state *s) {
    if (s->use_twinrange == 1) return true;
    for (int i = 0; i < s->num_mol_tip3p; i++)
        if (get_r2_0(&s->mol_tip3p[i]->atoms[0]) > s->skin_move2) return true;
    for (int i = 0; i < s->num_mol_normal; i++)
        for (int r = 0; r < s->mol_normal[i]->numres; r++)
            if (get_r2_0(s->mol_normal[i]->res[r].ref) > s->skin_move2) return true;
    return false;
}

void rebuild_lists(state *s) {
    if (s->use_pbc == 1) wrap_system_pbc_omp_dbl(s, s->half_box, s->box_center);
    update_nblist_md(s);
}

std::vector<double> positions_of(const state *s) {
    std::vector<double> x(3 * static_cast<size_t>(s->natoms));
    for (int32_t i = 0; i < s->natoms; i++)
        copy_vector(s->atoms[i].x, &x[3 * i]);
    return x;
}

// Back to positions x after a step taken back. Forces, energies and lists stay those of the
// step until evaluate_again, which rebuilds the lists first when a reference atom lies beyond
// the threshold of their last build (which the step may have made, wrapping molecules).
void return_to(state *s, const std::vector<double> &x) {
    for (int32_t i = 0; i < s->natoms; i++)
        copy_vector(&x[3 * i], s->atoms[i].x);
}

bool step_output_due(const state *s, int64_t n) {
    return is_due(s->freq_E_out, n) || is_due(s->freq_pdb_out, n) || is_due(s->freq_xyz_out, n);
}

void evaluate_again(state *s) {
    if (lists_due(s)) rebuild_lists(s);
    e_f_dbl(s);
    s->Etotal = s->Epot;
}

} // namespace

void calc_speed(state *s) {
    measure_speed(s);
}

void init_minimize(state *s) {
    refuse_unavailable_drivers(s);
    warn_fixed_molecules(s, "minimisation");
    // The iterations run the double-precision drivers whatever "use_SSE" says, and those need a
    // force-array index for the water atoms too.
    if (s->use_SSE == 1) number_all_atoms(s);
    print_log_dt(s, "--> Entering init_minimize at ");
    s->minimizing = 1;
    s->time_stepping = 1;
    s->freq_av = 100;
    s->freq_output_variables = s->freq_E_out < 100 ? s->freq_E_out : 100;
    s->dt_half = s->dt * 0.5;
    s->time = 0.0;
    if (s->new_run == 1) init_averages(s);
    init_settle(&s->settle_param, 15.999, 1.008, 0.9572, 104.52);
    init_rattle(s);
    count_constraints(s);
    // Say what runs: no time step, no velocities, and only the waters held rigid.
    log_printf("Initialize minimization\n");
    log_printf("  steepest descent: tolerance = %g kcal/mol, from step %.0f up to step %.0f\n",
               s->minimize_tol, (double)s->step, (double)s->max_steps);
    log_printf("  rigid waters (SETTLE) = %d; all other atoms move freely%s\n", s->num_mol_tip3p,
               s->use_rattle == 1 ? " (bonds to hydrogen are not held while minimizing)" : "");
    if (logfile) fflush(logfile);

    setup_md_nblists(s);

    s->time_run_start = run_clock::now();
    calc_e_f_all(s);
    s->Ekin = 0.0;
    s->Etotal = s->Epot;
    // The step-0 outputs check that the energies are finite: before the summary.
    print_init(s);
    print_state_summary("out_state_summary.dat", s);
    s->time_run_start = run_clock::now();
}

void minimize(state *s) {
    // The start-up has checked these already; callers that build a system without it (tests)
    // have not.
    check_minimize_settings(s);
    init_minimize(s);
    minimize_steepest_descent(s, s->minimize_tol);
}

double adapt_step_length(double lambda, double dE) {
    if (dE < 0) return lambda * 1.2;
    if (dE == 0) return lambda;
    return lambda * 0.5;
}

std::vector<double> descent_forces(const state *s) {
    std::vector<double> f(3 * static_cast<size_t>(s->natoms));
    for (int32_t i = 0; i < s->natoms; i++)
        copy_vector(s->atoms[i].f, &f[3 * i]);
    for (int i = 0; i < s->num_mol_tip3p; i++) {
        const atom *w = s->mol_tip3p[i]->atoms;
        const int32_t first = static_cast<int32_t>(w - s->atoms);
        const rigid_drive d = drive_of_water(w, &f[3 * first]);
        for (int a = 0; a < 3; a++) {
            double r[3], wr[3];
            sub_vector(w[a].x, d.c, r);
            crossprod(d.omega, r, wr);
            add_vector(d.V, wr, &f[3 * (first + a)]);
        }
    }
    return f;
}

double steepest_descent_move(state *s, double lambda, const std::vector<double> &f) {
    s->step++;
    const double E_before = s->Epot;
    double g2 = 0.0;
    for (double c : f)
        g2 += c * c;
    // At a stationary point every force is 0: nothing moves, the energy change is 0 and the
    // run ends as done, instead of dividing by zero and moving every atom to NaN.
    const double G = std::sqrt(g2);
    move_down_the_forces(s, f, G > 0.0 ? lambda / G : 0.0);
    if (lists_due(s)) rebuild_lists(s);
    e_f_dbl(s);
    s->Etotal = s->Epot;
    return s->Epot - E_before;
}

force_summary summarise_forces(const state *s, const std::vector<double> &f) {
    force_summary r;
    double fmax2 = 0.0, sum2 = 0.0;
    for (int32_t i = 0; i < s->natoms; i++) {
        const double f2 = square(&f[3 * i]);
        sum2 += f2;
        if (f2 > fmax2) {
            fmax2 = f2;
            r.worst_atom = s->atoms[i].number;
        }
    }
    r.largest = std::sqrt(fmax2);
    r.rms = s->natoms > 0 ? std::sqrt(sum2 / s->natoms) : 0.0;
    return r;
}

void minimize_steepest_descent(state *s, double tol) {
    const int64_t first = s->step;
    // The E.dat row of the start (or continued) positions is already there.
    int64_t last_row = s->step;
    enum class end_by { step_limit, tolerance, step_length, force } end = end_by::step_limit;
    double lambda = 1.0, dE = 0.0;
    // Every step moves on from where the last one ended, uphill or not: an uphill step is kept and
    // only shortens the next. A step whose energy is not finite (atoms pushed onto each other) is
    // the one taken back, so that no position or force derived from it goes on.
    int64_t kept_step = s->step;
    bool stale = false; // forces and energies in the state are those of a step taken back
    std::vector<double> f, kept;
    while (s->step < s->max_steps) {
        // Each step ends with the forces and Epot of the positions it reached: only the start,
        // whose evaluation may have been packed, is evaluated here.
        if (f.empty()) {
            e_f_dbl(s);
            s->Etotal = s->Epot;
            f = descent_forces(s);
        }
        if (s->minimize_fmax > 0.0 && summarise_forces(s, f).largest < s->minimize_fmax) {
            end = end_by::force;
            break;
        }
        kept = positions_of(s);
        const double E_kept = s->Epot;
        dE = steepest_descent_move(s, lambda, f);
        if (std::isfinite(s->Epot)) {
            f = descent_forces(s);
            kept_step = s->step;
            stale = false;
        } else {
            return_to(s, kept);
            s->Epot = s->Etotal = E_kept;
            stale = true;
            dE = INFINITY;
        }
        if (std::fabs(dE) < tol) {
            log_printf("minimizer: done after %.0f iterations. Epot = %f kcal/mol\n",
                       (double)s->step, s->Epot);
            end = end_by::tolerance;
            break;
        }
        lambda = adapt_step_length(lambda, dE);
        if (lambda < 1e-10) {
            log_printf("minimizer: lambda too small\n");
            end = end_by::step_length;
            break;
        }
        if (stale && step_output_due(s, s->step)) {
            evaluate_again(s);
            stale = false;
        }
        print_minimize_step_output(s);
        if (is_due(s->freq_E_out, s->step)) last_row = s->step;
    }
    if (end == end_by::step_limit)
        log_printf("minimizer: not below tolerance after max iterations\n");
    if (stale) evaluate_again(s);

    const double iterations = (double)(s->step - first);
    switch (end) {
    case end_by::tolerance:
        report_printf("minimizer: stopped after %.0f iterations: the last step changed Epot by "
                      "%.3g kcal/mol, less than \"minimize_tol\" = %g kcal/mol (a change of "
                      "energy, not a sign of convergence: see the largest force)\n",
                      iterations, dE, tol);
        break;
    case end_by::step_length:
        report_printf("minimizer: stopped after %.0f iterations: the step length fell below "
                      "1e-10 A\n",
                      iterations);
        break;
    case end_by::force:
        report_printf("minimizer: stopped after %.0f iterations: the largest force is below "
                      "\"minimize_fmax\" = %g kcal/mol/A\n",
                      iterations, s->minimize_fmax);
        break;
    case end_by::step_limit:
        report_printf("minimizer: stopped after %.0f iterations: the step counter reached "
                      "\"max_steps\" = %.0f\n",
                      iterations, (double)s->max_steps);
        break;
    }
    print_minimize_final_output(s, s->step - first, kept_step, last_row != s->step);
}

void print_minimize_final_output(state *s, int64_t iterations, int64_t kept_step, bool E_row) {
    // A run that ends on convergence or a vanishing step skips the step output's check, but
    // structure_last.pdb is written here whatever the schedule says.
    char where[48];
    snprintf(where, sizeof where, "step %.0f", (double)s->step);
    check_finite_state(s, where);
    // The forces in the atoms are those of the final positions, as the last evaluation left them.
    const force_summary f = summarise_forces(s, descent_forces(s));
    report_printf("minimizer: final Epot = %f kcal/mol after %.0f iterations (structure of step "
                  "%.0f), largest force %.4f kcal/mol/A (atom %d), RMS force %.4f kcal/mol/A\n",
                  s->Epot, (double)iterations, (double)kept_step, f.largest, f.worst_atom, f.rms);
    if (s->freq_E_out >= 1 && E_row && s->file_E) print_E(s, s->file_E);
    // The structure files carry the step of the structure they hold.
    const int64_t last_step = s->step;
    s->step = kept_step;
    if (s->freq_E_out >= 1) write_single_xyz(s, "last.xyz");
    pdbsave_with_info("structure_last.pdb", s);
    s->step = last_step;
    if (logfile) fflush(logfile);
}

void print_minimize_step_output(state *s) {
    const int64_t n = s->step;
    if (step_output_due(s, n)) {
        char where[48];
        snprintf(where, sizeof where, "step %.0f", (double)n);
        check_finite_state(s, where);
    }
    if (is_due(s->freq_E_out, n)) {
        if (s->file_E) print_E(s, s->file_E);
        write_single_xyz(s, "last.xyz");
        pdbsave_with_info("structure_last.pdb", s);
        if (logfile) fflush(logfile);
    }
    if (is_due(s->freq_pdb_out, n) && s->file_movie_pdb)
        pdbsave_movie_append(s, s->file_movie_pdb, (int)(n / s->freq_pdb_out), "movie.pdb");
    if (is_due(s->freq_xyz_out, n) && s->file_movie_xyz)
        write_xyz(s, s->file_movie_xyz, "movie.xyz");
    if (s->print_speed == 1 && (is_due(s->freq_progress, n) || n == s->max_steps)) print_time(s);
}
