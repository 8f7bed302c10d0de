/*
 * Builds the system's records: molecules and residues appended to arrays that grow by one, atoms
 * filled in place from database lines or as TIP3P waters, and bonds, angles, dihedrals and
 * covalent lists appended to arrays that grow in chunks. The three global origin atoms are the
 * reference atoms of each water atom filled here, and get_atom_via_offset maps the negative
 * indices -3, -2 and -1 to them. Each append returns a pointer into the array it just reallocated,
 * so earlier pointers into that array may no longer be valid.
 */
#include "model/records.h"

#include <cstring>

#include "control/log.h"
#include "control/memory.h"
#include "model/database.h"

// Shared dummy atoms, set by set_origin_atoms; water atoms and any stored index from -3 to -1
// point at them.
atom a_origin0, a_origin1, a_origin2;

namespace {

void set_origin(atom *a, const char *name, double x, double y, int32_t number) {
    *a = atom{};
    snprintf(a->name, sizeof a->name, "%s", name);
    a->x[0] = x;
    a->x[1] = y;
    a->x[2] = 0.0;
    a->number = number;
    a->selected = 1;
}

void copy_clean(char *dst, int n, const char *src) {
    // A null source is copied as an empty string.
    clean_copy(dst, n, src ? src : "", src ? strlen(src) : 0);
}

} // namespace

void set_origin_atoms() {
    set_origin(&a_origin0, "DU1", 0.0, 0.0, -2);
    set_origin(&a_origin1, "DU2", 1.0, 0.0, -1);
    set_origin(&a_origin2, "DU3", 1.0, 1.0, 0);
}

mol *add_mol(mol **mols, int32_t *nmol, int32_t number, int32_t pdb_number, char chain,
             int32_t cyclical, int32_t rigid, int32_t fixed, const char *name, int32_t type) {
    *mols = zrealloc(*mols, (size_t)*nmol, (size_t)*nmol + 1, "add_mol: Out of memory\n");
    // The new record is the last slot, and the count is raised only after the array has grown.
    mol *m = &(*mols)[(*nmol)++];
    *m = mol{};
    m->number = number;
    m->pdb_number = pdb_number;
    m->chain = chain;
    m->cyclical = cyclical;
    m->rigid = rigid;
    m->fixed = fixed;
    m->type = type;
    m->dx_max = 0.15;
    m->dphi_max = pi / 12.0;
    copy_clean(m->name, sizeof m->name, name);
    return m;
}

res *add_res(res **residues, int32_t *nres, int32_t number, char code, const char *name,
             const char *descr, int32_t numatoms, int32_t kind, char seqpos) {
    *residues = zrealloc(*residues, (size_t)*nres, (size_t)*nres + 1, "add_res: Out of memory\n");
    res *r = &(*residues)[*nres];
    *r = res{};
    // The index is the count before the append, so the first residue gets index 0.
    r->index = *nres;
    (*nres)++;
    r->number = number;
    r->code = code;
    copy_clean(r->name, sizeof r->name, name);
    copy_clean(r->descr, sizeof r->descr, descr);
    r->numatoms = numatoms;
    r->kind = kind;
    r->seqpos = seqpos;
    return r;
}

void add_atom(atom *a, const db_atom *line, atom *ref1, atom *ref2, atom *ref3, int32_t number,
              mol *m) {
    copy_clean(a->name, sizeof a->name, line->name);
    copy_clean(a->name_alt, sizeof a->name_alt, line->name_alt);
    copy_clean(a->name2, sizeof a->name2, line->name2);
    a->type = line->type;
    a->cat = line->cat;
    a->ref_flag = line->ref_flag;
    a->res = line->res;
    a->number = number;
    a->mol = m;
    a->ref1 = ref1;
    a->ref2 = ref2;
    a->ref3 = ref3;
    // These take the address of each reference atom's coordinates, so all three references must be
    // non-null.
    a->ref1_x = ref1->x;
    a->ref2_x = ref2->x;
    a->ref3_x = ref3->x;
    a->ncov = 0;
    a->cov = nullptr;
}

void add_atoms_tip3p(atom *first, int32_t number, mol *m) {
    static const char *names[3] = {"O", "HO1", "HO2"};
    static const char *groups[3] = {"OW", "HW1", "HW2"};
    // Atom i gets name i, group i and number number + i; only the oxygen (i == 0) gets the '*'
    // reference flag and its own type.
    for (int i = 0; i < 3; i++) {
        atom *a = first + i;
        copy_clean(a->name, sizeof a->name, names[i]);
        copy_clean(a->name_alt, sizeof a->name_alt, "");
        copy_clean(a->name2, sizeof a->name2, groups[i]);
        a->type = i == 0 ? 111 : 112;
        a->cat = ' ';
        a->ref_flag = i == 0 ? '*' : ' ';
        a->number = number + i;
        a->res = m->res;
        a->mol = m;
        // All three water atoms use the origin atoms as references, DU3, DU2 and DU1 in that
        // order.
        a->ref1 = &a_origin2;
        a->ref2 = &a_origin1;
        a->ref3 = &a_origin0;
        a->ref1_x = a_origin2.x;
        a->ref2_x = a_origin1.x;
        a->ref3_x = a_origin0.x;
        a->ncov = 0;
        a->cov = nullptr;
    }
    // The three atoms from `first` onward must already be allocated by the caller; the molecule
    // only points at them.
    m->atoms = first;
}

atom *get_atom_via_offset(int32_t index, atom *atoms, int32_t natoms) {
    // Example: index -3 gives DU1, whose number is -2, while index 4 gives atoms[4], which must
    // carry number 5.
    if (index == -3) return &a_origin0;
    if (index == -2) return &a_origin1;
    if (index == -1) return &a_origin2;
    if (index < 0 || index >= natoms)
        fatal("error: atom offset %d outside the atom array of %d atoms\n", index, natoms);
    atom *a = &atoms[index];
    if (a->number - 1 != index)
        fatal("error: atom offset a->i - 1 = %d  not same as offset io = %d\n", a->number - 1,
              index);
    return a;
}

bnd *add_bond(bnd **bonds, int32_t *nbnd, atom *a1, atom *a2, double r, int32_t additional) {
    // With TERM_CHUNK 100, a count of 0 makes room for 100 terms and a count of 100 makes room for
    // 200; a count of 37 reuses the space already there.
    grow_chunked(bonds, *nbnd, TERM_CHUNK, "add_bond: Out of memory\n");
    bnd *b = &(*bonds)[(*nbnd)++];
    *b = bnd{};
    b->atom1 = a1;
    b->atom2 = a2;
    b->r = r;
    b->additional = additional;
    return b;
}

ang *add_angle(ang **angles, int32_t *nang, atom *a1, atom *a2, atom *a3, double alpha,
               int32_t additional) {
    grow_chunked(angles, *nang, TERM_CHUNK, "add_angle: Out of memory\n");
    ang *a = &(*angles)[(*nang)++];
    *a = ang{};
    a->atom1 = a1;
    a->atom2 = a2;
    a->atom3 = a3;
    a->alpha = alpha;
    a->additional = additional;
    return a;
}

dih *add_dihedral(dih **dihedrals, int32_t *ndih, atom *a1, atom *a2, atom *a3, atom *a4,
                  double theta, int32_t additional, int32_t improper) {
    grow_chunked(dihedrals, *ndih, TERM_CHUNK, "add_dihedral: Out of memory\n");
    dih *d = &(*dihedrals)[(*ndih)++];
    *d = dih{};
    d->atom1 = a1;
    d->atom2 = a2;
    d->atom3 = a3;
    d->atom4 = a4;
    d->theta = theta;
    d->additional = additional;
    d->improper = improper;
    return d;
}

void add_covalent_neighbor(atom *a, atom *nb) {
    // The list grows to 10, 20, 30 and so on entries, at counts 0, 10, 20 and so on.
    grow_chunked(&a->cov, a->ncov, COV_CHUNK, "add_covalent_neighbor: Out of memory\n");
    a->cov[a->ncov++] = nb;
}
