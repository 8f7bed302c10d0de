/*
 * Checks that the incremental bookkeeping of a run matches a full recomputation. check first
 * requires every trial value to equal its accepted copy exactly. It then rebuilds the Cartesian
 * positions from the internal coordinates and compares them with the stored ones. Finally it keeps
 * the running energy totals in the *_old fields, recomputes every energy and compares each term.
 * Most tolerances come in pairs: exceeding a *_flag value sets the failed flag, while exceeding a
 * *_print value only logs. Any failure writes the output and ends the process, and
 * check_total_energy adds rows to the errors_E.dat table that print_err_init opens.
 */
#include "control/checks.h"

#include <cmath>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/schedule.h"
#include "control/writers.h"
#include "energy/energy.h"
#include "energy/enblist.h"
#include "mc/copy.h"
#include "model/zmatrix.h"

namespace {

// Used only to print angles in degrees; every comparison stays in radians.
constexpr double RAD2DEG = 180.0 / 3.141592653589793;

// Exact comparison of the two slots; a NaN in either counts as a difference.
bool differs(double a, double b) {
    return !(a == b);
}

void log_vector(const double v[3]) {
    if (logfile) fprintvector(logfile, v);
}

double step_of(const state *s) {
    return static_cast<double>(s->step);
}

// *failed is only ever set to 1 and never cleared, so one flag gathers the result of every
// comparison.
void old_new_scalar(const char *fmt, int index, double a, double b, int *failed) {
    if (!differs(a, b)) return;
    log_printf(fmt, index, a, b, a - b);
    *failed = 1;
}

void old_new_enb(const char *what, int k, const enb_entry &e, double a, double b, int *failed) {
    if (!differs(a, b)) return;
    // Only a label that starts with "Eg" gets the "egb" prefix; every other label prints "enb".
    log_printf("old/new error:  %s %4d (%4s%3d)-(%4s%3d) \n  %s %e  %e  del= %e \n",
               what[0] == 'E' && what[1] == 'g' ? "egb" : "enb", k, e.res1->name, e.res1->number,
               e.res2->name, e.res2->number, what, a, b, a - b);
    *failed = 1;
}

} // namespace

double abs_error(double a, double b) {
    return fabs(a - b);
}

double rel_error(double a, double b) {
    double d = fabs(a - b);
    if (d == 0.0) return 0.0;
    // Above magnitude 1 the difference is divided by |a|, otherwise multiplied by it. For example,
    // a = 2, b = 2.1 gives 0.1 / 2 = 0.05, and a = 0.5, b = 0.6 gives 0.1 * 0.5 = 0.05. When a = 0
    // the result is 0 for any b.
    return fabs(a) > 1.0 ? d / fabs(a) : d * fabs(a);
}

double rel_error_dih(double a, double b) {
    double d = fabs(a - b);
    // Angles are compared around the circle: 3.1 and -3.1 differ by 6.2, which becomes 2 pi - 6.2,
    // about 0.083.
    if (d > pi) d = 2 * pi - d;
    if (d == 0.0) return 0.0;
    return fabs(a) > 1.0 ? d / fabs(a) : d * fabs(a);
}

void fprintvector(FILE *f, const double v[3]) {
    fprintf(f, " %18.14f %18.14f %18.14f  length = %18.14f\n", v[0], v[1], v[2],
            sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

void printvector(const double v[3]) {
    fprintvector(stdout, v);
}

// m is a row-major 3x3 matrix.
void print_matrix(const double *m) {
    for (int i = 0; i < 3; i++)
        printf("[ %12.4f %12.4f %12.4f ]\n", m[3 * i], m[3 * i + 1], m[3 * i + 2]);
}

void print_matrix_to_log(const double *m) {
    for (int i = 0; i < 3; i++)
        log_printf("[ %12.4f %12.4f %12.4f ]\n", m[3 * i], m[3 * i + 1], m[3 * i + 2]);
}

// Compares every trial value with its accepted copy by exact equality: bonds, angles, dihedrals,
// positions, nonbonded entries, restraint energy, the Ewald sum (only with use_ewald == 1),
// molecule degrees of freedom and, with GB, Born radii. Each difference is logged and marks the
// check as failed.
void check_old_new(state *s, int *failed) {
    for (int32_t i = 0; i < s->nbnd; i++) {
        const bnd &b = s->bnd[i];
        old_new_scalar("old/new error: bnd %4d  r = %e  r_old = %e  del = %e \n", b.index, b.r,
                       b.r_old, failed);
        old_new_scalar("old/new error: bnd %4d  E = %e  E_old = %e  del = %e \n", b.index, b.E,
                       b.E_old, failed);
    }
    for (int32_t i = 0; i < s->nang; i++) {
        const ang &a = s->ang[i];
        old_new_scalar("old/new error: ang %4d  a = %e  a_old = %e  del = %e \n", a.index, a.alpha,
                       a.alpha_old, failed);
        old_new_scalar("old/new error: ang %4d  E = %e  E_old = %e  del = %e \n", a.index, a.E,
                       a.E_old, failed);
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih &d = s->dih[i];
        old_new_scalar("old/new error: dih %4d  t = %e  t_old = %e  del = %e \n", d.index, d.theta,
                       d.theta_old, failed);
        old_new_scalar("old/new error: dih %4d  E = %e  E_old = %e  del = %e \n", d.index, d.E,
                       d.E_old, failed);
    }
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        if (!differs(a.x[0], a.x_old[0]) && !differs(a.x[1], a.x_old[1]) &&
            !differs(a.x[2], a.x_old[2]))
            continue;
        log_printf("old/new error: atom %4d  \n", a.number);
        log_printf("x     = ");
        log_vector(a.x);
        log_printf("x_old = ");
        log_vector(a.x_old);
        log_printf("\n");
        *failed = 1;
    }
    for (int32_t k = 0; k < s->nentries; k++) {
        const enb_entry &e = s->entries[k];
        old_new_enb("Ecoul=", k, e, e.Ecoul, e.Ecoul_old, failed);
        old_new_enb("Evdw =", k, e, e.Evdw, e.Evdw_old, failed);
    }
    if (differs(s->E_rst, s->E_rst_old)) {
        log_printf("old/new error:  E_rst = %e  %e  del= %e \n", s->E_rst, s->E_rst_old,
                   s->E_rst - s->E_rst_old);
        *failed = 1;
    }
    if (s->use_ewald == 1 && differs(s->E_ksum, s->E_ksum_old)) {
        log_printf("old/new error:  E_ksum = %e  %e  del= %e \n", s->E_ksum, s->E_ksum_old,
                   s->E_ksum - s->E_ksum_old);
        *failed = 1;
    }
    for (int32_t m = 0; m < s->nmol; m++) {
        const mol &M = s->mol[m];
        bool diff = false;
        // A molecule counts as changed when any of its six degrees of freedom differs.
        for (int k = 0; k < 6; k++)
            diff = diff || differs(M.dof[k], M.dof_old[k]);
        if (!diff) continue;
        log_printf("old/new error:  mol %d rigid = %d new %f %f %f %f %f %f\n", M.number, M.rigid,
                   M.dof[0], M.dof[1], M.dof[2], M.dof[3], M.dof[4], M.dof[5]);
        log_printf("                mol %d rigid = %d old %f %f %f %f %f %f\n", M.number, M.rigid,
                   M.dof_old[0], M.dof_old[1], M.dof_old[2], M.dof_old[3], M.dof_old[4],
                   M.dof_old[5]);
        *failed = 1;
    }
    if (s->use_gbsa != 1) return;
    // With SSE the float copies rbf and rbinvf are compared, together with each entry's rbinv
    // arrays. Without it, the double rb and rbinv of each atom that has an atomtype are compared.
    if (s->use_SSE != 0) {
        for (int32_t i = 0; i < s->natoms; i++) {
            const atom &a = s->atoms[i];
            if (differs(a.rbf, a.rbf_old) || differs(a.rbinvf, a.rbinvf_old)) {
                log_printf("old/new error: atom %4d  rbornf =    % f % f % e\n"
                           "                         rborn_invf = % f % f % e\n",
                           a.number, a.rbf, a.rbf_old, static_cast<double>(a.rbf - a.rbf_old),
                           a.rbinvf, a.rbinvf_old, static_cast<double>(a.rbinvf - a.rbinvf_old));
                *failed = 1;
            }
        }
        for (int32_t k = 0; k < s->nentries; k++) {
            const enb_entry &e = s->entries[k];
            old_new_enb("Egb=", k, e, e.EGB, e.EGB_old, failed);
            const struct {
                const float *now, *old;
                const res *r;
            } sides[2] = {{e.rbinv1, e.rbinv1_old, e.res1}, {e.rbinv2, e.rbinv2_old, e.res2}};
            for (const auto &side : sides) {
                // A side whose current or saved array is null is skipped; the log line always
                // names both residues of the entry.
                if (!side.now || !side.old) continue;
                for (int32_t j = 0; j < side.r->numatoms; j++) {
                    if (!differs(side.now[j], side.old[j])) continue;
                    log_printf("old/new error:  rbinv %4d (%4s%3d)-(%4s%3d)  rbinv %d = %e  %e  "
                               "del= %e \n",
                               k, e.res1->name, e.res1->number, e.res2->name, e.res2->number, j,
                               side.now[j], side.old[j],
                               static_cast<double>(side.now[j] - side.old[j]));
                    *failed = 1;
                }
            }
        }
        // The membrane terms vol, fz, gm and esasa are compared only with use_gb_membrane == 1.
        if (s->use_gb_membrane == 1) {
            for (int32_t i = 0; i < s->natoms; i++) {
                const atom &a = s->atoms[i];
                if (!differs(a.vol, a.vol_old) && !differs(a.fz, a.fz_old) &&
                    !differs(a.gm, a.gm_old) && !differs(a.esasa, a.esasa_old))
                    continue;
                log_printf("old/new error: atom %4d  implicit membrane\n  vol = % f / % f % e\n"
                           "  fz = % f / % f % e\n  gm = % f / % f % e\n  Esasa = % f / % f % e\n",
                           a.number, a.vol, a.vol_old, a.vol - a.vol_old, a.fz, a.fz_old,
                           a.fz - a.fz_old, a.gm, a.gm_old, a.gm - a.gm_old, a.esasa, a.esasa_old,
                           a.esasa - a.esasa_old);
                *failed = 1;
            }
        }
    } else {
        for (int32_t i = 0; i < s->natoms; i++) {
            const atom &a = s->atoms[i];
            if (!a.atomtype) continue;
            if (differs(a.rb, a.rb_old) || differs(a.rbinv, a.rbinv_old)) {
                log_printf("old/new error: atom %4d  rborn =     % f % f % e\n"
                           "                          rborn_inv = % f % f % e\n",
                           a.number, a.rb, a.rb_old, a.rb - a.rb_old, a.rbinv, a.rbinv_old,
                           a.rbinv - a.rbinv_old);
                *failed = 1;
            }
        }
        for (int32_t k = 0; k < s->nentries; k++) {
            const enb_entry &e = s->entries[k];
            old_new_enb("Egb=", k, e, e.EGB, e.EGB_old, failed);
        }
    }
}

// Measures how far each rebuilt position x lies from x_old. Beyond tol_x_flag the check fails;
// beyond tol_x_print the atom is logged. The largest distance is logged once at the end.
void check_cartesians(state *s, int *failed) {
    double rmax = 0.0;
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        const double d[3] = {a.x[0] - a.x_old[0], a.x[1] - a.x_old[1], a.x[2] - a.x_old[2]};
        const double r = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A NaN position counts as off by any amount.
        if (!(r <= s->tol_x_flag)) *failed = 1;
        if (!(r <= s->tol_x_print))
            log_printf("t = %11.0f   atom %4d  %-4s (%4s%3d)  position off by r= %e\n", step_of(s),
                       a.number, a.name, a.res->name, a.res->number, r);
        if (!(r <= rmax)) rmax = r;
    }
    if (!(rmax <= s->tol_x_print))
        log_printf("t = %11.0f   maximum atom displacement error r= %e\n", step_of(s), rmax);
}

void check_total_energy(state *s, int *failed) {
    const double t = step_of(s);
    // Comparisons are written as !(err <= tol) so that a NaN fails and is reported.
    for (int32_t i = 0; i < s->nbnd; i++) {
        const bnd &b = s->bnd[i];
        // The bond length is judged by absolute error, while the bond energy is only logged and
        // never fails the check.
        double e = abs_error(b.r, b.r_old);
        if (!(e <= s->tol_bnd_flag)) *failed = 1;
        if (!(e <= s->tol_bnd_print))
            log_printf("t = %11.0f   bnd %4d add=%d r  = % 11.3e % 11.3e  abs_err % 11.3e\n", t,
                       b.index, b.additional, b.r, b.r_old, e);
        e = rel_error(b.E, b.E_old);
        if (!(e <= s->tol_bnd_print))
            log_printf("t = %11.0f   bnd %4d add=%d E  = % 11.3e % 11.3e  rel_err % 11.3e\n", t,
                       b.index, b.additional, b.E, b.E_old, e);
    }
    for (int32_t i = 0; i < s->nang; i++) {
        const ang &a = s->ang[i];
        double e = rel_error(a.alpha, a.alpha_old);
        if (!(e <= s->tol_ang_flag)) *failed = 1;
        if (!(e <= s->tol_ang_print))
            log_printf("t = %11.0f   ang %4d add=%d ang= % 11.6f % 11.6f  rel_err % 11.3e\n", t,
                       a.index, a.additional, a.alpha * RAD2DEG, a.alpha_old * RAD2DEG, e);
        e = rel_error(a.E, a.E_old);
        if (!(e <= s->tol_ang_print))
            log_printf("t = %11.0f   ang %4d add=%d   E= % 11.3e % 11.3e  rel_err % 11.3e\n", t,
                       a.index, a.additional, a.E, a.E_old, e);
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih &d = s->dih[i];
        // rel_error_dih keeps a dihedral that crosses plus or minus pi from counting as a large
        // change.
        double e = rel_error_dih(d.theta, d.theta_old);
        if (!(e <= s->tol_dih_flag)) *failed = 1;
        if (!(e <= s->tol_dih_print)) {
            const atom *A[4] = {d.atom1, d.atom2, d.atom3, d.atom4};
            log_printf("t = %11.0f   dih %4d add=%d ", t, d.index, d.additional);
            for (const atom *a : A)
                log_printf(" %-4s (%4s%3d) ", a->name, a->res->name, a->res->number);
            log_printf(" dih= % 11.6f % 11.6f  rel_err % 11.3e\n", d.theta * RAD2DEG,
                       d.theta_old * RAD2DEG, e);
        }
        e = rel_error(d.E, d.E_old);
        if (!(e <= s->tol_dih_print))
            log_printf("                                                                      "
                       "                     E= % 11.3e % 11.3e  rel_err % 11.3e\n",
                       d.E, d.E_old, e);
    }
    for (int32_t k = 0; k < s->nentries; k++) {
        const enb_entry &en = s->entries[k];
        // The energies of nonbonded entries are only logged, against tol_E_gb1, and never fail the
        // check.
        double e = rel_error(en.Ecoul, en.Ecoul_old);
        if (!(e <= s->tol_E_gb1))
            log_printf("t = %11.0f   Ecoul  %-4s %c %3d - %-4s %c %3d % 11.3e % 11.3e  rel_err "
                       "% 11.3e\n",
                       t, en.res1->name, en.res1->mol->chain, en.res1->number, en.res2->name,
                       en.res2->mol->chain, en.res2->number, en.Ecoul, en.Ecoul_old, e);
        e = rel_error(en.Evdw, en.Evdw_old);
        if (!(e <= s->tol_E_gb1))
            log_printf("t = %11.0f   Evdw       = % 11.3e % 11.3e  rel_err % 11.3e\n", t, en.Evdw,
                       en.Evdw_old, e);
    }
    if (s->use_gbsa == 1) {
        for (int32_t i = 0; i < s->natoms; i++) {
            const atom &a = s->atoms[i];
            if (!a.atomtype) continue;
            double now, old;
            if (s->use_SSE != 0) {
                // With SSE, atoms whose rbf is not below 1000 in magnitude (or is NaN) are left
                // out of the Born radius check.
                if (!(fabs(a.rbf) < 1000.0)) continue;
                now = a.rbf;
                old = a.rbf_old;
            } else {
                now = a.rb;
                old = a.rb_old;
            }
            double e = rel_error(now, old);
            if (!(e <= s->tol_rb_flag)) *failed = 1;
            if (!(e <= s->tol_rb_print))
                log_printf("t = %11.0f   born radii %4d  %-4s (%4s%3d)  % 11.6f % 11.6f  rel_err "
                           "% 11.3e\n",
                           t, a.number, a.name, a.res->name, a.res->number, now, old, e);
        }
        // Per-entry Egb lines are logged in gb_mode 1, or in gb_mode 2 only when
        // gb_mode2_printdetails is 1.
        if (s->gb_mode == 1 || (s->gb_mode == 2 && s->gb_mode2_printdetails == 1)) {
            for (int32_t k = 0; k < s->nentries; k++) {
                const enb_entry &en = s->entries[k];
                double e = rel_error(en.EGB, en.EGB_old);
                if (!(e <= s->tol_E_gb1))
                    log_printf("t = %11.0f   Egb  (%4s%3d) - (%4s%3d)  % 11.6f % 11.6f  abs_err "
                               "% 11.3e\n",
                               t, en.res1->name, en.res1->number, en.res2->name, en.res2->number,
                               en.EGB, en.EGB_old, e);
            }
        }
    }

    // The running totals against their recomputed values: one line of "errors_E.dat".
    struct term {
        double d;
        bool reported;
    };
    // At most nine terms: seven fixed ones plus the Egb and Esasa terms with GB.
    term terms[9];
    int nterms = 0;
    // d = |now - saved|. It fails against tol_E_flag when can_fail is set, and it is marked for
    // the table when it exceeds report_tol.
    auto add = [&](double now, double saved, double report_tol, bool can_fail) {
        double d = fabs(now - saved);
        if (can_fail && !(d <= s->tol_E_flag)) *failed = 1;
        terms[nterms++] = {d, !(d <= report_tol)};
    };
    add(s->Ebond, s->Ebond_old, s->tol_E_bonded, true);
    add(s->Eangle, s->Eangle_old, s->tol_E_bonded, true);
    add(s->Edihedral, s->Edihedral_old, s->tol_E_bonded, true);
    add(s->Ecoul, s->Ecoul_old, s->tol_E_nb, true);
    add(s->Evdw, s->Evdw_old, s->tol_E_nb, true);
    add(s->E_rst, s->E_rst_old, s->tol_E_nb, true);
    add(s->E_ksum, s->E_ksum_old, s->tol_E_nb, true);
    if (s->use_gbsa == 1) {
        double d = fabs(s->EGB - s->EGB_old);
        // EGB can fail only in gb_mode 1, and it is reported with the tolerance of its mode. Any
        // other gb_mode neither fails nor reports it.
        if (s->gb_mode == 1 && !(d <= s->tol_E_flag)) *failed = 1;
        bool rep =
            (s->gb_mode == 2 && !(d <= s->tol_E_gb2)) || (s->gb_mode == 1 && !(d <= s->tol_E_gb1));
        terms[nterms++] = {d, rep};
        d = fabs(s->ESASA - s->ESASA_old);
        // ESASA can fail only without the membrane. With use_gb_membrane == 1 it is only reported,
        // and with any other value it is neither.
        if (s->use_gb_membrane == 0) {
            if (!(d <= s->tol_E_flag)) *failed = 1;
            rep = !(d <= s->tol_E_nb);
        } else if (s->use_gb_membrane == 1) {
            rep = !(d <= s->tol_E_sasa_membrane);
        } else {
            rep = false;
        }
        terms[nterms++] = {d, rep};
    }
    bool any = false;
    for (int k = 0; k < nterms; k++)
        any = any || terms[k].reported;
    // A row is written only when at least one term exceeds its report tolerance. Unreported terms
    // are padded with 15 blanks so the columns stay under the header. For example, when only Ecoul
    // is off, the row holds the step, three blank fields, the Ecoul value and then blanks.
    if (any && s->file_errors_E) {
        fprintf(s->file_errors_E, "%11.0f", t);
        for (int k = 0; k < nterms; k++) {
            if (terms[k].reported)
                fprintf(s->file_errors_E, "% 15.9f", terms[k].d);
            else
                fprintf(s->file_errors_E, "%15s", "");
        }
        fprintf(s->file_errors_E, "\n");
        flush_or_die(s->file_errors_E, "errors_E.dat");
    }
}

// The order matters. Old/new equality is checked first. Next, rigid molecules get their first six
// degrees of freedom from their Cartesians before the positions are rebuilt. The running totals
// are copied to *_old before calc_all_energies replaces them, so the energy check compares the
// running totals with the recomputed ones. Only full success copies the new state to the old one
// and returns.
void check(state *s) {
    int failed = 0;
    const char *reason = nullptr;
    check_old_new(s, &failed);
    if (failed) {
        log_printf("\nERROR: OLD/NEW error \n");
        reason = "trial and accepted values differ";
    } else {
        for (int32_t m = 0; m < s->nmol; m++)
            if (s->mol[m].rigid == 1) get_mol_first_6_internal_dof_from_cartesians(&s->mol[m]);
        construct_cartesians_state(s);
        check_cartesians(s, &failed);
        if (failed) {
            log_printf("\nERROR: cartesian errors > max_error_cartesians = %e - check log.txt and "
                       "errors_E.dat.\n",
                       s->tol_x_flag);
            reason = "positions rebuilt from the internal coordinates differ";
        } else {
            // E_rst and E_ksum are not copied here; their *_old values are compared as they stand.
            s->Ebond_old = s->Ebond;
            s->Eangle_old = s->Eangle;
            s->Edihedral_old = s->Edihedral;
            s->Ecoul_old = s->Ecoul;
            s->Evdw_old = s->Evdw;
            if (s->use_gbsa == 1) {
                s->EGB_old = s->EGB;
                s->ESASA_old = s->ESASA;
            }
            calc_all_energies(s);
            check_total_energy(s, &failed);
            if (!failed) {
                copy_state_new_to_old(s);
                return;
            }
            log_printf("\nERROR: energy or internal errors - check log.txt and errors_E.dat.\n");
            reason = "recomputed energies or term values differ";
        }
    }
    print_output(s);
    fatal("error: consistency check failed at step %.0f: %s; see log.txt and errors_E.dat, the "
          "state is saved in structure_check.pdb and system_check\n",
          step_of(s), reason);
}

// With new_run == 1 a fresh table with its header is created; otherwise rows are appended to the
// existing file. The header has seven columns, plus two with GB, matching the terms of
// check_total_energy.
void print_err_init(const char *filename, state *s) {
    if (s->new_run == 1) {
        s->file_errors_E = fopen(filename, "wt");
        if (!s->file_errors_E) fatal_stdout("Could not create file: %s \n", filename);
        // One name per column of the rows: E_rst and E_ksum come before the Born terms.
        fprintf(s->file_errors_E, "    MCstep       Ebnd           Eang           Edih         "
                                  "  Ecoul          Evdw           E_rst          E_ksum");
        if (s->use_gbsa == 1) fprintf(s->file_errors_E, "         Egb            Esasa");
        fprintf(s->file_errors_E, "\n");
        flush_or_die(s->file_errors_E, filename);
    } else {
        s->file_errors_E = fopen(filename, "at");
        if (!s->file_errors_E) fatal_stdout("Could not append to file: %s \n", filename);
    }
}

// Acts only at the given step. It writes three files whose names carry the step and the tag, and
// snprintf truncates a name longer than the 128-byte buffer.
void print_debug_point(state *s, int64_t step, int tag) {
    if (s->step != step) return;
    char name[128];
    snprintf(name, sizeof name, "state_%.f_%d.dat", static_cast<double>(step), tag);
    FILE *f = fopen(name, "wt");
    if (!f) fatal_stdout("Could not create file: %s \n", name);
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        // The printed force is f divided by minv, while f_long is printed as stored.
        fprintf(f,
                "Atom:%4d %3s  x= %15.9f %15.9f %15.9f  v= %15.9f %15.9f %15.9f   f= %15.4f %15.4f "
                "%15.4f  f_long= %15.4f %15.4f %15.4f\n",
                a.number, a.name, a.x[0], a.x[1], a.x[2], a.v[0], a.v[1], a.v[2], a.f[0] / a.minv,
                a.f[1] / a.minv, a.f[2] / a.minv, a.f_long[0], a.f_long[1], a.f_long[2]);
    }
    close_or_die(f, name);
    snprintf(name, sizeof name, "out_state_summary_%.f_%d.dat", static_cast<double>(step), tag);
    print_state_summary(name, s);
    snprintf(name, sizeof name, "structure_%.f_%d.pdb", static_cast<double>(step), tag);
    pdbsave_with_info(name, s);
}
