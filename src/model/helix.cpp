#include "model/helix.h"

#include <cmath>
#include <cstring>

#include "analysis/selections.h"
#include "control/log.h"
#include "control/memory.h"
#include "control/superpose.h"
#include "control/vecmath.h"
#include "model/assembly.h"
#include "model/zmatrix.h"

double phi_helix = 5.288347633542818;
double psi_helix = 5.462880558742251;

namespace {

// Turn about y (x' = c x - s z, z' = s x + c z) or about x (y' = c y + s z, z' = c z - s y).
void turn_atoms(atom *atoms, int32_t n, int axis, double angle) {
    const double s = sin(angle), c = cos(angle);
    for (int32_t i = 0; i < n; ++i) {
        double *x = atoms[i].x;
        if (axis == 1) {
            const double x0 = x[0], z0 = x[2];
            x[0] = c * x0 - s * z0;
            x[2] = s * x0 + c * z0;
        } else {
            const double y0 = x[1], z0 = x[2];
            x[1] = c * y0 + s * z0;
            x[2] = c * z0 - s * y0;
        }
    }
}

// Sets the dihedral that places atom a and turns by as much every other atom placed about the
// same bond towards the same atom: the carbonyl O(i) is placed like N(i+1), about C(i)-CA(i)
// towards N(i), and must stay in the peptide plane when psi changes. Moves turn only a itself.
void set_backbone_dihedral(atom *a, double value) {
    const double delta = value - *a->theta;
    *a->theta = value;
    if (!a->ref1 || !a->ref1->res || delta == 0.0) return;
    res *owner = a->ref1->res;
    for (int32_t k = 0; k < owner->natoms; ++k) {
        atom *b = owner->atoms[k];
        if (b == a || b->ref1 != a->ref1 || b->ref2 != a->ref2 || b->ref3 != a->ref3) continue;
        double t = fmod(*b->theta + delta, 2.0 * pi);
        *b->theta = t < 0.0 ? t + 2.0 * pi : t;
    }
}

} // namespace

void set_helix(state *s) {
    // Only a bond between two residues of one chain has a backbone phi/psi; crossing into the
    // next molecule would twist its first atoms.
    for (int32_t i = 0; i + 1 < s->nres; ++i) {
        res *r = &s->res[i], *next = &s->res[i + 1];
        if (r->mol != next->mol || r->mol->type != PROTEIN) continue;
        if (atom *c = get_backbone_atom_from_res(r, "C")) set_backbone_dihedral(c, phi_helix);
        if (atom *n = get_backbone_atom_from_res(next, "N")) set_backbone_dihedral(n, psi_helix);
    }
}

void align_atoms(atom *atoms, int32_t n, int32_t mode, int32_t backbone) {
    if (n <= 0) return;
    for (int32_t i = 0; i < n; ++i)
        atoms[i].selected = backbone == 1 ? strcmp(atoms[i].name, "CA") == 0 : 1;

    double centre[3];
    get_center_of_geometry(atoms, n, centre);
    for (int32_t i = 0; i < n; ++i)
        sub_vector_(atoms[i].x, centre);

    double I[9];
    get_inertia_tensor(I, atoms, n);
    double d[3], V[9];
    jacobi_2(I, d, V);
    if (get_determinant_3x3(V) < 0) matrix_mult_scalar_(V, -1.0);
    // Rows of the rotation are the eigenvectors (columns of V).
    double R[9];
    transpose_matrix(V, R);
    atoms_mult_matrix(atoms, n, R);

    switch (mode) {
    case -1:
        turn_atoms(atoms, n, 1, pi);
        break;
    case 2:
        turn_atoms(atoms, n, 1, pi / 2);
        break;
    case -2:
        turn_atoms(atoms, n, 1, -pi / 2);
        break;
    case 3:
        turn_atoms(atoms, n, 0, pi / 2);
        break;
    case -3:
        turn_atoms(atoms, n, 0, -pi / 2);
        break;
    default:
        break;
    }
}

void align_state(state *s, int32_t mode, int32_t backbone) {
    align_atoms(s->atoms, s->natoms, mode, backbone);
    for (int32_t m = 0; m < s->nmol; ++m)
        get_mol_first_6_internal_dof_from_cartesians(&s->mol[m]);
    construct_cartesians_state(s);
}

void build_mol_list(state *s) {
    int32_t count = 0;
    for (int32_t i = 0; i < s->natoms; ++i) {
        atom *a = &s->atoms[i];
        // Packed water forces live in the packed water arrays; -1 keeps these atoms from
        // aliasing atom 0 of the per-thread arrays.
        if (a->res->kind == TIP3P && s->use_SSE)
            a->force_index = -1;
        else
            a->force_index = count++;
    }
    s->nforce_atoms = count;

    int32_t nwater = 0;
    for (int32_t i = 0; i < s->nres; ++i)
        if (s->res[i].kind == TIP3P) s->res[i].water_index = nwater++;
    s->num_mol_tip3p = nwater;
    s->num_mol_normal = s->nmol - nwater;
    log_printf("num_mol_tip3p = %d   num_mol_normal = %d\n", s->num_mol_tip3p, s->num_mol_normal);

    s->mol_tip3p = zalloc<mol *>(s->num_mol_tip3p, "out of mem\n", fail_to::out);
    s->mol_normal = zalloc<mol *>(s->num_mol_normal, "out of mem\n", fail_to::out);
    int32_t iw = 0, in = 0;
    for (int32_t m = 0; m < s->nmol; ++m) {
        mol *ml = &s->mol[m];
        if (ml->type == TIP3P)
            s->mol_tip3p[iw++] = ml;
        else
            s->mol_normal[in++] = ml;
    }
}

void get_box_center(state *s, double *out) {
    zero_vector(out);
    if (s->natoms > 0) get_center_of_geometry(s->atoms, s->natoms, out);
}

void atoms_mult_matrix(atom *atoms, int32_t n, const double *M) {
    for (int32_t i = 0; i < n; ++i)
        matrix_mult_vector_(M, atoms[i].x);
}
