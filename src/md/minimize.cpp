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

void move_atom(atom *a, double lambda) {
    for (int k = 0; k < 3; k++) {
        a->x_old[k] = a->x[k];
        a->x[k] += lambda * a->f[k];
    }
}

void translate_water(mol *m, const settle_param *p, double lambda) {
    atom *w = m->atoms;
    for (int k = 0; k < 3; k++) {
        const double d = lambda * (p->wo * w[0].f[k] + p->wh * (w[1].f[k] + w[2].f[k]));
        for (int i = 0; i < 3; i++)
            w[i].x[k] = w[i].x_old[k] + d;
    }
}

// One step of length lambda along the normalised forces; returns 1 when a list reference atom
// moved beyond the rebuild threshold.
int32_t move_down_the_force(state *s, double lambda) {
    int32_t rebuild = 0;
    for (int i = 0; i < s->num_mol_tip3p; i++) {
        mol *m = s->mol_tip3p[i];
        for (int k = 0; k < 3; k++)
            move_atom(&m->atoms[k], lambda);
        int32_t error = 0;
        settle(m, &s->settle_param, &error);
        // A step can move a water farther than the analytic rigid placement can follow (an
        // oxygen pushed out of its plane by more than about 0.3 A), and the placement then
        // leaves NaN positions that would spread to every energy. Such a water moves as a rigid
        // body instead: its old geometry shifted by the step of its centre of mass.
        if (error) translate_water(m, &s->settle_param, lambda);
        if (get_r2_0(&m->atoms[0]) > s->skin_move2) rebuild = 1;
    }
    for (int i = 0; i < s->num_mol_normal; i++) {
        mol *m = s->mol_normal[i];
        for (int a = 0; a < m->numatoms; a++)
            move_atom(&m->atoms[a], lambda);
        for (int r = 0; r < m->numres; r++)
            if (get_r2_0(m->res[r].ref) > s->skin_move2) rebuild = 1;
    }
    return rebuild;
}

} // namespace

void calc_speed(state *s) {
    measure_speed(s);
}

void init_minimize(state *s) {
    refuse_unavailable_drivers(s);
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
    if (dE > 0) return lambda * 0.5;
    if (dE < 0) return lambda * 1.2;
    return lambda;
}

double steepest_descent_move(state *s, double lambda) {
    s->step++;
    const double E_before = s->Epot;
    double g2 = 0.0;
    for (int i = 0; i < s->natoms; i++)
        for (int k = 0; k < 3; k++)
            g2 += s->atoms[i].f[k] * s->atoms[i].f[k];
    // At a stationary point every force is 0: nothing moves, the energy change is 0 and the
    // run ends as done, instead of dividing by zero and moving every atom to NaN.
    const double G = std::sqrt(g2);
    if (G > 0.0)
        for (int i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                s->atoms[i].f[k] /= G;
    if (move_down_the_force(s, lambda)) {
        if (s->use_pbc == 1) wrap_system_pbc_omp_dbl(s, s->half_box, s->box_center);
        update_nblist_md(s);
    }
    e_f_dbl(s);
    s->Etotal = s->Epot;
    return s->Epot - E_before;
}

force_summary summarise_forces(const state *s) {
    force_summary r;
    double fmax2 = 0.0, sum2 = 0.0;
    for (int32_t i = 0; i < s->natoms; i++) {
        const double f2 = square(s->atoms[i].f);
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
    // The lowest-energy positions reached: the run ends on them, whatever the last steps did.
    std::vector<double> best;
    double E_best = 0.0;
    int64_t best_step = s->step;
    const auto keep_best = [&]() {
        best.resize(3 * static_cast<size_t>(s->natoms));
        for (int32_t i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                best[3 * i + k] = s->atoms[i].x[k];
        E_best = s->Epot;
        best_step = s->step;
    };
    while (s->step < s->max_steps) {
        // Each move ends with the forces and Epot of the positions it reached: only the start,
        // whose evaluation may have been packed, is evaluated here.
        if (best.empty()) {
            e_f_dbl(s);
            keep_best();
        }
        // Only the lowest positions reached end the run by their forces: the run would go
        // back to those anyway.
        if (s->minimize_fmax > 0.0 && s->Epot <= E_best &&
            summarise_forces(s).largest < s->minimize_fmax) {
            end = end_by::force;
            break;
        }
        dE = steepest_descent_move(s, lambda);
        if (s->Epot < E_best) keep_best();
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
        print_minimize_step_output(s);
        if (is_due(s->freq_E_out, s->step)) last_row = s->step;
    }
    if (end == end_by::step_limit)
        log_printf("minimizer: not below tolerance after max iterations\n");
    const int64_t last_step = s->step;
    const double E_last = s->Epot;
    const bool back_to_best = !best.empty() && E_best < s->Epot;
    if (back_to_best) {
        for (int32_t i = 0; i < s->natoms; i++)
            for (int k = 0; k < 3; k++)
                s->atoms[i].x[k] = best[3 * i + k];
        if (s->use_pbc == 1) wrap_system_pbc_omp_dbl(s, s->half_box, s->box_center);
        update_nblist_md(s);
        e_f_dbl(s);
        s->Etotal = s->Epot;
    }

    const double iterations = (double)(last_step - first);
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
    if (back_to_best)
        report_printf("minimizer: the steps after step %.0f went uphill (Epot %f kcal/mol at "
                      "step %.0f): the final structure is that of step %.0f, the lowest Epot "
                      "reached\n",
                      (double)best_step, E_last, (double)last_step, (double)best_step);
    print_minimize_final_output(s, last_step - first, last_row != s->step);
}

void print_minimize_final_output(state *s, int64_t iterations, bool E_row) {
    // A run that ends on convergence or a vanishing step skips the step output's check, but
    // structure_last.pdb is written here whatever the schedule says.
    char where[48];
    snprintf(where, sizeof where, "step %.0f", (double)s->step);
    check_finite_state(s, where);
    // The forces in the atoms are those of the final positions, as the last evaluation left them.
    const force_summary f = summarise_forces(s);
    report_printf("minimizer: final Epot = %f kcal/mol after %.0f iterations (step %.0f), largest "
                  "force %.4f kcal/mol/A (atom %d), RMS force %.4f kcal/mol/A\n",
                  s->Epot, (double)iterations, (double)s->step, f.largest, f.worst_atom, f.rms);
    if (s->freq_E_out >= 1) {
        if (E_row && s->file_E) print_E(s, s->file_E);
        write_single_xyz(s, "last.xyz");
    }
    pdbsave_with_info("structure_last.pdb", s);
    if (logfile) fflush(logfile);
}

void print_minimize_step_output(state *s) {
    const int64_t n = s->step;
    check_output_finite(s);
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
