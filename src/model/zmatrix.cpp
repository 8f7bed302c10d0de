#include "model/zmatrix.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/log.h"
#include "control/textline.h"
#include "control/vecmath.h"
#include "energy/nonbonded_dbl.h"

namespace {

// The three values that place the point x relative to its first, second and third references.
void internals_of(const double *x, const double *q1, const double *q2, const double *q3, double *r,
                  double *alpha, double *theta) {
    *r = getdistance(x, q1);
    *alpha = getangle(x, q1, q2);
    *theta = getdihedral(x, q1, q2, q3);
}

// sin of the angle between a and b; 0 for a zero vector.
double sin_between(const double *a, const double *b) {
    double c[3];
    crossprod(a, b, c);
    double la = length(a), lb = length(b);
    if (la == 0.0 || lb == 0.0) return 0.0;
    return length(c) / (la * lb);
}

} // namespace

double getdihedral(const double *p1, const double *p2, const double *p3, const double *p4) {
    double w[3], d1[3], N[3], M[3], q[3];
    sub_vector(p2, p3, w);
    sub_vector(p1, p3, d1);
    crossprod(d1, w, N);
    crossprod(w, N, M);
    sub_vector(p4, p3, q);
    sub_prod_from_vector_(q, dotprod(q, w) / square(w), w);
    double cs = dotprod(M, q) / (length(M) * length(q));
    if (cs > 1.0) cs = 1.0;
    if (cs < -1.0) cs = -1.0;
    double t = std::acos(cs);
    return dotprod(N, q) < 0.0 ? 2.0 * pi - t : t;
}

namespace {

// The placement of calc_cartesian_ from the sines and cosines of alpha and theta.
inline void place(const double *p3, const double *p2, const double *p1, double r, double sa,
                  double ca, double st, double ct, double *out) {
    double u[3], d3[3], n[3], m[3], k[3];
    sub_vector(p2, p1, u);
    sub_vector(p3, p1, d3);
    crossprod(d3, u, n);
    crossprod(u, n, m);
    crossprod(m, n, k);
    copy_vector(p1, out);
    sub_prod_from_vector_(out, r * ca / length(k), k);
    add_prod_to_vector_(out, r * sa * ct / length(m), m);
    add_prod_to_vector_(out, r * sa * st / length(n), n);
}

// value, sine, cosine
inline void set_trig(double value, double *t) {
    t[0] = value;
    t[1] = std::sin(value);
    t[2] = std::cos(value);
}

} // namespace

void calc_cartesian_(const double *p3, const double *p2, const double *p1, double r, double alpha,
                     double theta, double *out) {
    const double sa = std::sin(alpha), ca = std::cos(alpha);
    const double st = std::sin(theta), ct = std::cos(theta);
    place(p3, p2, p1, r, sa, ca, st, ct, out);
}

void calc_cartesian(atom *a) {
    // The sine and cosine of an unchanged value (the same bits: -0 is not 0) are the ones
    // computed before.
    const double alpha = *a->alpha, theta = *a->theta;
    auto same = [](double v, const double *t) {
        return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(t[0]);
    };
    if (!a->trig_set || !same(alpha, a->trig_alpha)) set_trig(alpha, a->trig_alpha);
    if (!a->trig_set || !same(theta, a->trig_theta)) set_trig(theta, a->trig_theta);
    a->trig_set = 1;
    place(a->ref3_x, a->ref2_x, a->ref1_x, *a->r, a->trig_alpha[1], a->trig_alpha[2],
          a->trig_theta[1], a->trig_theta[2], a->x);
}

void calc_internals(atom *a) {
    internals_of(a->x, a->ref1_x, a->ref2_x, a->ref3_x, a->r, a->alpha, a->theta);
}

void get_internals_from_cartesians_state(state *s) {
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->type == TIP3P) continue;
        for (int32_t j = 0; j < m->numatoms; j++)
            calc_internals(&m->atoms[j]);
    }
}

void get_all_internals_from_cartesians_state(state *s) {
    get_internals_from_cartesians_state(s);
    for (int32_t i = 0; i < s->ndih; i++) {
        dih &d = s->dih[i];
        if (d.additional == 0) continue; // placed an atom: set above
        d.theta = get_dihedral(d.atom1, d.atom2, d.atom3, d.atom4);
        wrap_dihedral(&d);
    }
}

void construct_cartesians_state(state *s) {
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->type == TIP3P) {
            rebuild_tip3p(m);
            continue;
        }
        for (int32_t j = 0; j < m->numatoms; j++)
            calc_cartesian(&m->atoms[j]);
    }
}

void check_rings_close(const state *s) {
    for (int32_t i = 0; i < s->nmol; i++) {
        const mol *m = &s->mol[i];
        if (m->cyclical != 1 || m->type == TIP3P || m->numatoms <= 3) continue;
        // A ring of too few residues closes on the atoms it starts from: an atom placed by
        // itself, or by one atom twice, has no position.
        for (int32_t k = 0; k < 3; k++) {
            const atom *a = &m->atoms[k];
            const atom *refs[3] = {a->ref1, a->ref2, a->ref3};
            for (int32_t j = 0; j < 3; j++)
                if (refs[j] == a || refs[j] == refs[(j + 1) % 3])
                    fatal("error: molecule %d (%s, chain '%c') is cyclical with %d residue%s, too "
                          "few for its ring to close: the ring's atom %s of %s %d would be placed "
                          "by %s of %s %d %s\n",
                          m->number, m->name, m->chain, m->numres, m->numres == 1 ? "" : "s",
                          a->name, a->res->name, a->res->number, refs[j]->name, refs[j]->res->name,
                          refs[j]->res->number, refs[j] == a ? "(itself)" : "twice");
        }
        // The rest of the ring hangs from the first three atoms, which hang from its end: the
        // ring is closed when those three lie where their internal coordinates place them.
        double worst = 0.0;
        const atom *off = &m->atoms[0];
        for (int32_t k = 0; k < 3; k++) {
            const atom *a = &m->atoms[k];
            double p[3];
            calc_cartesian_(a->ref3_x, a->ref2_x, a->ref1_x, *a->r, *a->alpha, *a->theta, p);
            double d[3];
            sub_vector(p, a->x, d);
            const double r = length(d);
            if (!(r <= worst)) {
                worst = r;
                off = a;
            }
        }
        if (worst <= s->tol_x_flag) continue;
        const atom *a = &m->atoms[0], *b = a->ref1;
        double d[3];
        sub_vector(a->x, b->x, d);
        fatal(
            "error: molecule %d (%s, chain '%c') is cyclical, but its ring is open: the bond that "
            "closes it, %s of %s %d to %s of %s %d, is %.2f A long where the ring's internal "
            "coordinates hold %.3f A, so every rebuild of the ring from them would move its atoms "
            "(%s of %s %d by %.3g A now) and the run would fail its consistency check. A ring "
            "closes only from positions that hold it closed: a structure file with the tag "
            "\"REMARK zelko: cyclical\" before a closed ring (and \"use_pdb_coordinates\" 1); a "
            "chain built from a sequence starts extended and never closes\n",
            m->number, m->name, m->chain, a->name, a->res->name, a->res->number, b->name,
            b->res->name, b->res->number, length(d), *a->r, off->name, off->res->name,
            off->res->number, worst);
    }
}

void get_mol_first_6_internal_dof_from_cartesians(mol *m) {
    if (m->type == TIP3P || m->numatoms < 1) return;
    double r, alpha, theta;
    atom *a = &m->atoms[0];
    internals_of(a->x, a->ref1_x, a->ref2_x, a->ref3_x, &r, &alpha, &theta);
    *a->r = r;
    *a->alpha = alpha;
    *a->theta = theta;
    if (m->numatoms < 2) return;
    a = &m->atoms[1];
    internals_of(a->x, a->ref1_x, a->ref2_x, a->ref3_x, &r, &alpha, &theta);
    *a->alpha = alpha;
    *a->theta = theta;
    if (m->numatoms < 3) return;
    a = &m->atoms[2];
    internals_of(a->x, a->ref1_x, a->ref2_x, a->ref3_x, &r, &alpha, &theta);
    *a->theta = theta;
}

void get_all_first_6_internal_dof_from_cartesians(state *s) {
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->rigid != 0) continue;
        get_mol_first_6_internal_dof_from_cartesians(m);
        for (int k = 0; k < 6; k++)
            m->dof_old[k] = m->dof[k];
    }
}

// The hydrogens are placed in a frame spanned by the oxygen and two auxiliary points, normally
// the dummy atoms DU3 and DU2. The result does not depend on that frame: H1 keeps its direction
// from O, H2 keeps its half-plane about the O-H1 axis. The frame only has to be well defined, so
// when O lies on the DU2-DU3 line, or H1 on the O-DU3 line, another pair of points is taken.
void rebuild_tip3p(mol *m) {
    atom *w = m->atoms;
    double *O = w[0].x, *H1 = w[1].x, *H2 = w[2].x;
    double oh1[3];
    sub_vector(H1, O, oh1);
    if (square(oh1) == 0.0) {
        // No direction to keep: put H1 along x.
        oh1[0] = 1.0;
        oh1[1] = oh1[2] = 0.0;
        add_vector(O, oh1, H1);
    }

    // Candidate frames (A, B): (DU3, DU2), then O plus two different unit axes.
    double ex[3], ey[3], ez[3];
    copy_vector(O, ex);
    copy_vector(O, ey);
    copy_vector(O, ez);
    ex[0] += 1.0;
    ey[1] += 1.0;
    ez[2] += 1.0;
    const double *frames[4][2] = {{a_origin2.x, a_origin1.x}, {ex, ey}, {ey, ez}, {ez, ex}};
    constexpr double kMinSin = 1e-3; // about 0.06 degrees
    // H1 is parallel to at most one of x, y, z, so one of the last three frames always qualifies.
    const double *A = frames[3][0], *B = frames[3][1];
    for (auto &fr : frames) {
        double oa[3], ob[3];
        sub_vector(fr[0], O, oa);
        sub_vector(fr[1], O, ob);
        if (sin_between(oa, ob) > kMinSin && sin_between(oh1, oa) > kMinSin) {
            A = fr[0];
            B = fr[1];
            break;
        }
    }

    const double a = getangle(H1, O, A);
    const double d1 = getdihedral(H1, O, A, B);
    double oh2[3];
    sub_vector(H2, O, oh2);
    // H2 on the O-H1 axis leaves its half-plane undefined: take the one of A.
    const double d2 = sin_between(oh2, oh1) > 0.0 ? getdihedral(H2, O, H1, A) : 0.0;

    double h1[3];
    calc_cartesian_(B, A, O, tip3p_rOH, a, d1, h1);
    copy_vector(h1, H1);
    calc_cartesian_(A, H1, O, tip3p_rOH, tip3p_alphaHOH, d2, H2);
}

void read_mcpro_zmatrix(const char *filename, state *s) {
    FILE *f = fopen(filename, "r");
    if (!f) fatal_stdout("Could not open file: %s \n", filename);
    std::string line;
    text_reader in{f, filename};
    auto read_line = [&]() { return in.next(line); };
    // Columns [from, from + n) of the line, empty beyond its end.
    auto field = [&](size_t from, size_t n) {
        return from < line.size() ? line.substr(from, n) : std::string();
    };
    for (int i = 0; i < 4; i++)
        read_line();
    for (int32_t i = 0; i < s->natoms; i++) {
        if (!read_line()) {
            fclose(f);
            fatal_stdout("read_mcpro_zmatrix: %s ends after %d of %d atoms\n", filename, i,
                         s->natoms);
        }
        atom *a = &s->atoms[i];
        const int num = atoi(field(0, 4).c_str());
        printf("read: %4d file: %4d\n", num - 3, a->number);
        // Water atoms have no internal coordinates to set.
        if (!a->r || !a->alpha || !a->theta) continue;
        *a->r = strtod(field(25, 11).c_str(), nullptr);
        *a->alpha = strtod(field(41, 11).c_str(), nullptr) * pi / 180.0;
        *a->theta = strtod(field(57, 11).c_str(), nullptr) * pi / 180.0;
    }
    fclose(f);
}
