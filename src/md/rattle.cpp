// Bonds to hydrogen held by iterative position and velocity corrections. Each sweep visits the
// bonds in order but only those touching an atom corrected in the previous sweep; corrections
// are over-relaxed by 1.25. A run that cannot converge leaves dumps of its last state behind.
#include "md/rattle.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/log.h"
#include "control/memory.h"
#include "control/vecmath.h"
#include "control/writers.h"
#include "model/forcefield.h"

namespace {

constexpr int max_sweeps = 100;
constexpr double over_relaxation = 1.25;
constexpr double tolerance = 1e-6;

bool is_hydrogen(const atom *a) {
    return a->atomtype && a->atomtype->element == 1;
}

void add_atom_to_list(state *s, atom *a) {
    s->rattle_atoms = zrealloc(s->rattle_atoms, s->num_rattle_atoms, s->num_rattle_atoms + 1,
                               "add_atom_to_list: Out of memory\n");
    s->rattle_atoms[s->num_rattle_atoms++] = a;
}

void add_bnd_to_list(state *s, bnd *b) {
    s->rattle_bnd = zrealloc(s->rattle_bnd, s->num_rattle_bnd, s->num_rattle_bnd + 1,
                             "add_bnd_to_list: Out of memory\n");
    s->rattle_bnd[s->num_rattle_bnd++] = b;
}

void reset_marks(state *s) {
    for (int32_t i = 0; i < s->num_rattle_atoms; i++) {
        s->rattle_atoms[i]->moved = 1;
        s->rattle_atoms[i]->moving = 0;
    }
}

// An atom listed once per constrained bond must keep the mark of its own corrections: the
// first pass copies every mark before the second clears any, so a repeated entry cannot wipe
// the mark that an earlier entry of the same atom has just taken over.
void advance_marks(state *s) {
    for (int32_t i = 0; i < s->num_rattle_atoms; i++)
        s->rattle_atoms[i]->moved = s->rattle_atoms[i]->moving;
    for (int32_t i = 0; i < s->num_rattle_atoms; i++)
        s->rattle_atoms[i]->moving = 0;
}

// A deviation counts as converged only when it is a number within the tolerance: a NaN left
// by a degenerate step must not pass as success.
bool converged(double deviation, double tol) {
    return std::fabs(deviation) <= tol;
}

} // namespace

void constraint_failure(state *s, int stage, const char *message) {
    // The cause first: a dump that cannot be written (a coordinate thrown beyond what a PDB file
    // holds) ends the run with its own message.
    log_printf("%s", message);
    if (logfile) fflush(logfile);
    const double step = static_cast<double>(s->step);
    char name[3][256];
    snprintf(name[0], sizeof name[0], "state_%.f_%d.dat", step, stage);
    snprintf(name[1], sizeof name[1], "out_state_summary_%.f_%d.dat", step, stage);
    snprintf(name[2], sizeof name[2], "structure_%.f_%d.pdb", step, stage);
    FILE *f = fopen(name[0], "w");
    if (!f) fatal_stdout("Could not create file: %s \n", name[0]);
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        fprintf(f,
                "Atom:%4d %3s  x= %15.9f %15.9f %15.9f  v= %15.9f %15.9f %15.9f   f= %15.4f "
                "%15.4f %15.4f  f_long= %15.4f %15.4f %15.4f\n",
                a->number, a->name, a->x[0], a->x[1], a->x[2], a->v[0], a->v[1], a->v[2],
                a->f[0] / a->minv, a->f[1] / a->minv, a->f[2] / a->minv, a->f_long[0], a->f_long[1],
                a->f_long[2]);
    }
    fclose(f);
    print_state_summary(name[1], s);
    pdbsave_with_info(name[2], s);
    // A run that lost its constraints has failed: the status says so to whatever started it.
    const size_t len = strcspn(message, "\n");
    fatal("%.*s (step %.0f; state written to %s, %s, %s)\n", static_cast<int>(len), message, step,
          name[0], name[1], name[2]);
}

void init_rattle(state *s) {
    free(s->rattle_atoms);
    free(s->rattle_bnd);
    s->rattle_atoms = nullptr;
    s->rattle_bnd = nullptr;
    s->num_rattle_atoms = 0;
    s->num_rattle_bnd = 0;
    if (s->use_rattle != 1) return;
    for (int32_t i = 0; i < s->nbnd; i++) {
        bnd *b = &s->bnd[i];
        if (!is_hydrogen(b->atom1) && !is_hydrogen(b->atom2)) continue;
        add_atom_to_list(s, b->atom1);
        add_atom_to_list(s, b->atom2);
        add_bnd_to_list(s, b);
    }
    log_printf("rattle: num_bnd_constrained = %d\n", s->num_rattle_bnd);
}

namespace {

// Sweeps the constrained bonds until one sweep corrects nothing. correct(bond) returns true when
// it changed the bond's atoms. Returns the number of sweeps, or 0 when every allowed sweep made
// a correction.
template <class F> int sweep_bonds(state *s, F correct) {
    reset_marks(s);
    for (int sweep = 1; sweep <= max_sweeps; sweep++) {
        bool corrected = false;
        for (int32_t i = 0; i < s->num_rattle_bnd; i++) {
            const bnd *b = s->rattle_bnd[i];
            if (!b->atom1->moved && !b->atom2->moved) continue;
            if (correct(b)) {
                b->atom1->moving = b->atom2->moving = 1;
                corrected = true;
            }
        }
        advance_marks(s);
        if (!corrected) return sweep;
    }
    return 0;
}

} // namespace

namespace {

// The constraints as the stages measure them: r0^2 - |r|^2 [A^2] for the positions, and the
// velocity stage's multiplier, the relative velocity along the bond over (wA + wB) r0.
double position_residual(const bnd *b) {
    double r[3];
    sub_vector(b->atom1->x, b->atom2->x, r);
    return b->r0 * b->r0 - dotprod(r, r);
}

double velocity_residual(const bnd *b) {
    double r[3], dv[3];
    sub_vector(b->atom1->x, b->atom2->x, r);
    sub_vector(b->atom1->v, b->atom2->v, dv);
    return -dotprod(dv, r) / ((b->atom1->minv + b->atom2->minv) * b->r0 * b->r0);
}

// "12 N (ALA A 5)": number, name, and the residue by name, chain and number.
std::string atom_text(const atom *a) {
    char text[96];
    const res *r = a->res;
    const char chain = r && r->mol ? r->mol->chain : ' ';
    if (!r)
        snprintf(text, sizeof text, "%d %s", a->number, a->name);
    else if (chain == ' ')
        snprintf(text, sizeof text, "%d %s (%s %d)", a->number, a->name, r->name, r->number);
    else
        snprintf(text, sizeof text, "%d %s (%s %c %d)", a->number, a->name, r->name, chain,
                 r->number);
    return text;
}

// The stage's message, the bond farthest from its constraint (a NaN before any number) with
// its length and target (and, for the velocity stage, the relative velocity left along it),
// and how many more bonds the stage left unmet.
[[noreturn]] void bond_failure(state *s, int stage, const char *message,
                               double (*residual)(const bnd *), double tol) {
    const bnd *worst = nullptr;
    double largest = -1.0;
    int32_t unmet = 0;
    for (int32_t i = 0; i < s->num_rattle_bnd; i++) {
        const bnd *b = s->rattle_bnd[i];
        const double d = std::fabs(residual(b));
        if (converged(d, tol)) continue;
        ++unmet;
        if (std::isnan(largest)) continue;
        if (std::isnan(d) || d > largest) largest = d, worst = b;
    }
    std::string text = message;
    if (worst) {
        const atom *A = worst->atom1, *B = worst->atom2;
        char numbers[200];
        int n = snprintf(numbers, sizeof numbers, ": distance %.4f A, target %.4f A",
                         get_distance(A, B), worst->r0);
        if (stage == 1) {
            double r[3], dv[3];
            sub_vector(A->x, B->x, r);
            sub_vector(A->v, B->v, dv);
            n += snprintf(numbers + n, sizeof numbers - (size_t)n,
                          ", relative velocity along it %.4g A/ps",
                          dotprod(dv, r) / std::sqrt(dotprod(r, r)));
        }
        if (unmet > 1)
            snprintf(numbers + n, sizeof numbers - (size_t)n, "; %d more bond%s not met", unmet - 1,
                     unmet == 2 ? "" : "s");
        text += " Bond " + atom_text(A) + " - " + atom_text(B) + numbers;
    }
    constraint_failure(s, stage, (text + "\n").c_str());
}

} // namespace

int rattle(state *s) {
    const double dt = s->dt;
    const int sweeps = sweep_bonds(s, [dt](const bnd *b) {
        const double g = position_residual(b);
        if (converged(g, tolerance)) return false;
        atom *A = b->atom1, *B = b->atom2;
        double r[3], old[3];
        sub_vector(A->x, B->x, r);
        sub_vector(A->x_old, B->x_old, old);
        const double wA = A->minv, wB = B->minv;
        const double gp = over_relaxation * g / (2.0 * (wA + wB) * dotprod(r, old));
        for (int k = 0; k < 3; k++) {
            A->x[k] += wA * gp * old[k];
            B->x[k] -= wB * gp * old[k];
            A->v[k] += wA * gp * old[k] / dt;
            B->v[k] -= wB * gp * old[k] / dt;
        }
        return true;
    });
    if (sweeps) return sweeps;
    bond_failure(s, 0, "rattle: too many constraint iterations.", position_residual, tolerance);
}

int rattle_velocity(state *s) {
    const double tol = tolerance / s->dt;
    const int sweeps = sweep_bonds(s, [tol](const bnd *b) {
        double k = velocity_residual(b);
        if (converged(k, tol)) return false;
        k *= over_relaxation;
        atom *A = b->atom1, *B = b->atom2;
        double r[3];
        sub_vector(A->x, B->x, r);
        const double wA = A->minv, wB = B->minv;
        for (int c = 0; c < 3; c++) {
            A->v[c] += wA * k * r[c];
            B->v[c] -= wB * k * r[c];
        }
        return true;
    });
    if (sweeps) return sweeps;
    bond_failure(s, 1, "rattle_vel: too many velocity constraint iterations.", velocity_residual,
                 tol);
}
