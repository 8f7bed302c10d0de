#include "model/match.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/log.h"
#include "control/superpose.h"
#include "control/vecmath.h"
#include "energy/nonbonded_dbl.h"
#include "model/forcefield.h"
#include "model/helix.h"
#include "model/pdb.h"
#include "model/zmatrix.h"

namespace {

void set_not_found(atom *a) {
    a->selected = 0;
    zero_vector(a->x0);
}

void set_found(atom *a, const pdb_atom *p) {
    a->selected = 1;
    a->x0[0] = p->x;
    a->x0[1] = p->y;
    a->x0[2] = p->z;
}

bool is_hydrogen(const atom *a) {
    return a->atomtype && a->atomtype->element == 1;
}

// The dummy origin atoms anchor every molecule and count as found.
bool found(const atom *a) {
    return a->selected == 1 || a == &a_origin0 || a == &a_origin1 || a == &a_origin2;
}

// Internal coordinates of one atom from the matched positions, as far as its references
// were found.
void internals_from_found(atom *a) {
    if (!found(a->ref1)) return;
    *a->r = getdistance(a->x, a->ref1->x);
    if (!found(a->ref2)) return;
    *a->alpha = getangle(a->x, a->ref1->x, a->ref2->x);
    if (!found(a->ref3)) return;
    *a->theta = getdihedral(a->x, a->ref1->x, a->ref2->x, a->ref3->x);
}

// Water and rigid molecules take all their positions from the file; a missing atom would stay
// at the origin (and give a water NaN hydrogens).
void require_all_found(mol *m) {
    for (int32_t i = 0; i < m->numatoms; ++i) {
        atom *a = &m->atoms[i];
        if (a->selected == 1) continue;
        fatal("match PDB xyz: atom %s of molecule %d (%s, PDB number %d) not found in PDB; water "
              "and rigid molecules take every position from the file\n",
              a->name, m->number, m->name, m->pdb_number);
    }
}

// A water takes its oxygen and at least one hydrogen from the file (the reader refuses any
// other water); the TIP3P geometry places the other hydrogen. When the file holds the second
// hydrogen alone it takes the first one's place, the two being alike, so that the hydrogen of
// the file keeps its position.
void require_water_found(mol *m) {
    atom *w = m->atoms;
    if (w[0].selected == 1 && (w[1].selected == 1 || w[2].selected == 1)) {
        if (w[1].selected != 1) {
            copy_vector(w[2].x, w[1].x);
            zero_vector(w[2].x);
        }
        return;
    }
    require_all_found(m);
}

// A superposition on fewer than three non-collinear points leaves a free rotation.
bool fit_is_defined(const mol *m) {
    std::vector<const double *> p;
    for (int32_t i = 0; i < m->numatoms; ++i)
        if (m->atoms[i].selected == 1) p.push_back(m->atoms[i].x0);
    if (p.size() < 3) return false;
    double u[3], best = 0.0;
    for (const double *q : p) {
        double d[3];
        sub_vector(q, p[0], d);
        if (square(d) > best) best = square(d), copy_vector(d, u);
    }
    if (best == 0.0) return false;
    normalize(u);
    for (const double *q : p) {
        double d[3], c[3];
        sub_vector(q, p[0], d);
        crossprod(d, u, c);
        if (length(c) > 1e-3) return true;
    }
    return false;
}

void flip_hydrogen(atom *h, std::vector<char> &flipped, state *s) {
    char &done = flipped[h - s->atoms];
    if (done) return;
    done = 1;
    double t = -*h->theta;
    if (t < 0.0) t += 2.0 * pi;
    *h->theta = t;
    log_printf("flipped atom %4d %-4s (%-4s%3d)\n", h->number, h->name, h->res->name,
               h->res->number);
}

} // namespace

namespace {

const pdb_atom *find_pdb_atom(const pdb_res *pr, const char *name) {
    for (int32_t j = 0; j < pr->numatoms; ++j)
        if (!strcmp(pr->atoms[j].name, name)) return &pr->atoms[j];
    return nullptr;
}

// The name under which an atom is sought: its group name (the alternative naming) where it
// has one and the alternative naming is chosen.
const char *sought_name(const atom *a, int32_t hg) {
    return hg == 1 && a->name2[0] ? a->name2 : a->name;
}

// Whether a record atom of that name is the atom of a non-protein molecule; a water's atoms
// also go by the names of other programs' waters.
bool mol_atom_named(const mol *m, const atom *a, const char *n) {
    if (!strcmp(n, a->name) || (a->name2[0] && !strcmp(n, a->name2))) return true;
    const ptrdiff_t i = a - m->atoms;
    return m->type == TIP3P && i >= 0 && i < 3 && water_site(n) == i;
}

// The record atom that a system atom takes: in a protein residue the first of its name, in
// any other molecule the last.
const pdb_atom *res_match(const pdb_res *pr, const atom *a, int32_t hg) {
    return pr ? find_pdb_atom(pr, sought_name(a, hg)) : nullptr;
}

const pdb_atom *mol_match(const pdb_mol *pm, const mol *m, const atom *a) {
    const pdb_atom *found = nullptr;
    for (int32_t j = 0; pm && j < pm->numatoms; ++j)
        if (mol_atom_named(m, a, pm->atoms[j].name)) found = &pm->atoms[j];
    return found;
}

// Pairs every atom of the system with the record atom it takes (or none): molecules pair by
// position, protein residues by position within them, each residue read in the naming (primary
// or alternative names) that finds more of its atoms. Counts the residues of each naming.
template <class F> void pair_atoms(state *s, pdb *p, F &&f, int32_t used[2]) {
    for (int32_t i = 0; i < s->nmol; ++i) {
        mol *m = &s->mol[i];
        pdb_mol *pm = i < p->num_mol ? &p->mol[i] : nullptr;
        if (m->type != PROTEIN) {
            for (int32_t j = 0; j < m->numatoms; ++j)
                f(&m->atoms[j], mol_match(pm, m, &m->atoms[j]));
            continue;
        }
        for (int32_t k = 0; k < m->numres; ++k) {
            pdb_res *pr = pm && k < pm->numres ? &pm->res[k] : nullptr;
            res *r = &m->res[k];
            const int32_t hg = pr ? check_pdb_type(pr, r) : 0;
            if (pr) ++used[hg];
            for (int32_t j = 0; j < r->natoms; ++j)
                f(r->atoms[j], res_match(pr, r->atoms[j], hg));
        }
    }
}

// The record atom of every system atom, by atom index.
std::vector<const pdb_atom *> matched_pdb_atoms(state *s, pdb *p) {
    std::vector<const pdb_atom *> out(s->natoms, nullptr);
    int32_t used[2] = {0, 0};
    pair_atoms(
        s, p, [&](atom *a, const pdb_atom *pa) { out[a - s->atoms] = pa; }, used);
    return out;
}

int32_t count_found(const pdb_res *pr, const res *r, int32_t hg) {
    int32_t n = 0;
    for (int32_t i = 0; i < r->natoms; ++i)
        if (find_pdb_atom(pr, sought_name(r->atoms[i], hg))) ++n;
    return n;
}

} // namespace

int32_t check_pdb_type(const pdb_res *pr, const res *r) {
    return count_found(pr, r, 1) > count_found(pr, r, 0) ? 1 : 0;
}

namespace {

void set_match(atom *a, const pdb_atom *found) {
    if (found)
        set_found(a, found);
    else
        set_not_found(a);
}

} // namespace

void match_pdb_xyz_res(pdb_res *pr, res *r, int32_t hg) {
    for (int32_t i = 0; i < r->natoms; ++i)
        set_match(r->atoms[i], res_match(pr, r->atoms[i], hg));
}

void match_pdb_xyz_mol(pdb_mol *pm, mol *m) {
    for (int32_t i = 0; i < m->numatoms; ++i)
        set_match(&m->atoms[i], mol_match(pm, m, &m->atoms[i]));
}

void match_pdb_xyz(state *s, pdb *p) {
    // Each residue is read in the naming (primary or alternative names) that finds more of its
    // atoms: a file may mix them, and both sets share names such as HG12. Molecules pair by
    // position; system molecules the record lacks match nothing.
    int32_t used[2] = {0, 0};
    pair_atoms(s, p, set_match, used);
    if (used[0] + used[1] > 0)
        log_printf("match PDB xyz: %d residues matched by their atom names, %d by the alternative "
                   "(group) names\n",
                   used[0], used[1]);
}

void print_atom_not_found_in_PDB(atom *a) {
    log_printf("match PDB xyz: could not find atom  %-4s (%-4s %c %3d)  in PDB - using database "
               "defaults\n",
               a->name, a->res->name, a->mol->chain, a->res->number);
}

void match_pdb_coordinates(state *s, pdb *p) {
    for (int32_t i = 0; i < s->natoms; ++i)
        s->atoms[i].selected = 1;
    match_pdb_xyz(s, p);
    for (int32_t i = 0; i < s->natoms; ++i)
        copy_vector(s->atoms[i].x0, s->atoms[i].x);

    for (int32_t k = 0; k < s->nmol; ++k) {
        mol *m = &s->mol[k];
        if (m->type == TIP3P) {
            require_water_found(m);
            rebuild_tip3p(m);
        } else if (m->rigid) {
            require_all_found(m);
            get_mol_first_6_internal_dof_from_cartesians(m);
        } else {
            for (int32_t i = 0; i < m->numatoms; ++i) {
                atom *a = &m->atoms[i];
                if (a->selected != 1)
                    print_atom_not_found_in_PDB(a);
                else if (!is_hydrogen(a) || s->match_hydrogens == 1)
                    internals_from_found(a);
            }
        }
    }
    construct_cartesians_state(s);

    // Database hydrogen dihedrals can put a hydrogen onto another substituent of its atom;
    // mirroring the dihedral puts it on the free side. Each hydrogen is mirrored at most once.
    std::vector<char> flipped(s->natoms, 0);
    for (int32_t i = 0; i < s->nang; ++i) {
        ang *t = &s->ang[i];
        if (t->additional != 1) continue;
        t->alpha = getangle(t->atom1->x, t->atom2->x, t->atom3->x);
        if (t->alpha >= HYDROGEN_FLIP_ANGLE) continue;
        if (is_hydrogen(t->atom1))
            flip_hydrogen(t->atom1, flipped, s);
        else if (is_hydrogen(t->atom3))
            flip_hydrogen(t->atom3, flipped, s);
    }
    construct_cartesians_state(s);

    for (int32_t i = 0; i < s->natoms; ++i)
        if (strcmp(s->atoms[i].name, "CA")) s->atoms[i].selected = 0;

    for (int32_t k = 0; k < s->nmol; ++k) {
        mol *m = &s->mol[k];
        if (m->type == TIP3P || m->rigid) continue;
        if (fit_is_defined(m)) {
            double rmsd = calc_rmsd(m->atoms, m->numatoms, 1);
            log_printf("fit to PDB coordinates: RMSD = %f\n", rmsd);
        } else {
            log_printf("fit to PDB coordinates: skipped for molecule %d, fewer than three "
                       "non-collinear CA atoms\n",
                       m->number);
        }
        if (!m->cyclical) get_mol_first_6_internal_dof_from_cartesians(m);
    }
}

void get_box_from_PDB(state *s, pdb *p) {
    // The periodic box is rectangular: a cell of other angles taken as one would wrap the
    // system wrongly.
    if (!pdb_cell_is_rectangular(p))
        fatal("error: %s line %lld: CRYST1 cell angles %.2f %.2f %.2f are not 90 degrees; the "
              "periodic box (use_pbc 1) must be rectangular: give a rectangular box or set "
              "use_pbc = 0\n",
              s->input_file, static_cast<long long>(p->cryst1_line), p->alpha, p->beta, p->gamma);
    s->half_box[0] = fabs(p->a) / 2.0;
    s->half_box[1] = fabs(p->b) / 2.0;
    s->half_box[2] = fabs(p->c) / 2.0;
    get_box_center(s, s->box_center);
    s->V = 8.0 * s->half_box[0] * s->half_box[1] * s->half_box[2];
}

void check_pdb_waters_need_coordinates(state *s) {
    for (int32_t k = 0; k < s->nmol; ++k)
        if (s->mol[k].type == TIP3P)
            fatal("error: the PDB input holds water molecules, whose positions come only from "
                  "the file; set use_pdb_coordinates = 1\n");
}

namespace {

// Unused atoms of the record, in file order, for the log and the summary.
struct unused_atoms {
    int32_t count = 0;
    std::string first; // the first few, "NAME (RES C NUM)"
};

void note_unused(unused_atoms *u, const pdb_atom &a) {
    log_printf("PDB atom %s (%s %c %d) not used: the residue's database entry has no atom of that "
               "name\n",
               a.name, a.resname, a.chain, a.resnum);
    if (u->count < UNUSED_ATOMS_LISTED) {
        char item[64];
        snprintf(item, sizeof item, "%s%s (%s %c %d)", u->count ? ", " : "", a.name, a.resname,
                 a.chain, a.resnum);
        u->first += item;
    }
    ++u->count;
}

} // namespace

int32_t report_unused_pdb_atoms(state *s, pdb *p) {
    unused_atoms u;
    for (int32_t i = 0; i < p->num_mol; ++i) {
        pdb_mol *pm = &p->mol[i];
        mol *m = i < s->nmol ? &s->mol[i] : nullptr;
        if (pm->protein) {
            for (int32_t k = 0; k < pm->numres; ++k) {
                const pdb_res *pr = &pm->res[k];
                res *r = m && m->type == PROTEIN && k < m->numres ? &m->res[k] : nullptr;
                const int32_t hg = r ? check_pdb_type(pr, r) : 0;
                for (int32_t j = 0; j < pr->numatoms; ++j) {
                    bool used = false;
                    for (int32_t n = 0; r && n < r->natoms && !used; ++n)
                        used = !strcmp(pr->atoms[j].name, sought_name(r->atoms[n], hg));
                    if (!used) note_unused(&u, pr->atoms[j]);
                }
            }
        } else {
            for (int32_t j = 0; j < pm->numatoms; ++j) {
                bool used = false;
                for (int32_t n = 0; m && m->type != PROTEIN && n < m->numatoms && !used; ++n)
                    used = mol_atom_named(m, &m->atoms[n], pm->atoms[j].name);
                if (!used) note_unused(&u, pm->atoms[j]);
            }
        }
    }
    if (u.count > 0)
        log_warning("warning: %d atom%s of the PDB file not used (no atom of that name in the "
                    "residue's database entry): %s%s; see log.txt\n",
                    u.count, u.count == 1 ? "" : "s", u.first.c_str(),
                    u.count > UNUSED_ATOMS_LISTED ? ", ..." : "");
    return u.count;
}

namespace {

// The distance of the nearest images in the rectangular box of the CRYST1 record; without one
// the distance itself.
double nearest_image_distance(const pdb *p, const double d[3]) {
    double edge[3];
    const bool box = pdb_rectangular_box(p, edge);
    double e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = box ? d[k] - edge[k] * std::round(d[k] / edge[k]) : d[k];
    return sqrt(square(e));
}

} // namespace

int32_t check_pdb_chain_breaks(const pdb *p, const char *filename) {
    int32_t breaks = 0;
    std::string gaps; // the breaks no bond stretches across
    bool het_in_gap = false, cut_by_box = false;
    for (int32_t i = 0; i < p->num_mol; ++i) {
        const pdb_mol &m = p->mol[i];
        if (!m.protein) continue;
        // A ring closes from its last residue to its first.
        const int32_t links = m.cyclical && m.numres > 2 ? m.numres : m.numres - 1;
        for (int32_t k = 0; k < links; ++k) {
            const pdb_res &r1 = m.res[k], &r2 = m.res[(k + 1) % m.numres];
            const pdb_atom *c = find_pdb_atom(&r1, "C"), *n = find_pdb_atom(&r2, "N");
            if (!c || !n) continue;
            const double d[3] = {n->x - c->x, n->y - c->y, n->z - c->z};
            const double dist = sqrt(square(d));
            if (dist <= PEPTIDE_BOND_MAX) continue;
            ++breaks;
            char pair[160];
            if (dist > CHAIN_GAP_MIN) {
                snprintf(pair, sizeof pair,
                         "%sresidues %s %c %d and %s %c %d (C-N distance %.2f A)",
                         gaps.empty() ? "" : ", ", r1.name, c->chain, r1.number, r2.name, n->chain,
                         r2.number, dist);
                gaps += pair;
                // A chain that the faces of the file's box cut (the file is not used as
                // periodic) is whole in the box.
                const double image = nearest_image_distance(p, d);
                if (image <= PEPTIDE_BOND_MAX) {
                    snprintf(pair, sizeof pair,
                             " cut by the faces of the CRYST1 box (%.2f A to "
                             "the nearest image)",
                             image);
                    gaps += pair;
                    cut_by_box = true;
                }
                // A modified residue given by HETATM records is skipped and leaves this gap.
                std::string between;
                for (const pdb_left_out::residue_id &h : p->left_out.het_residues)
                    if (h.chain == c->chain && h.number > r1.number && h.number < r2.number)
                        between += " " + h.name + " " + std::to_string(h.number);
                if (!between.empty()) {
                    gaps += " where the HETATM residues" + between + " stand, which are not read";
                    het_in_gap = true;
                }
                continue;
            }
            log_warning("warning: chain break in the PDB file: residues %s %c %d and %s %c %d are "
                        "not bonded (C-N distance %.2f A) but are joined as one chain; separate "
                        "chains by TER records, or add the missing residues\n",
                        r1.name, c->chain, r1.number, r2.name, n->chain, r2.number, dist);
        }
    }
    // A peptide bond this long would hold the run at an absurd bond energy, or throw the atoms
    // apart in dynamics.
    if (!gaps.empty())
        fatal("error: chain gap in %s: %s; no bond stretches beyond %.1f A, yet these residues "
              "would be joined as one chain. Separate the chains by a TER record at the gap, or "
              "add the missing residues%s%s\n",
              filename, gaps.c_str(), CHAIN_GAP_MIN,
              het_in_gap ? " (a modified residue as ATOM records of the residue it stands for, "
                           "such as MSE as MET with its atom SE renamed SD)"
                         : "",
              cut_by_box ? "; a chain that the faces of the box cut is made whole with use_pbc = 1"
                         : "");
    return breaks;
}

namespace {

void note_missing(std::string *first, int32_t count, const atom *a) {
    if (count >= MISSING_ATOMS_LISTED) return;
    char item[64];
    if (a->mol->chain == ' ')
        snprintf(item, sizeof item, "%s%s (%s %d)", count ? ", " : "", a->name, a->res->name,
                 a->res->number);
    else
        snprintf(item, sizeof item, "%s%s (%s %c %d)", count ? ", " : "", a->name, a->res->name,
                 a->mol->chain, a->res->number);
    *first += item;
}

} // namespace

int32_t report_missing_heavy_atoms(state *s, pdb *p) {
    match_pdb_xyz(s, p);
    int32_t count = 0;
    std::string first;
    for (int32_t k = 0; k < s->nmol; ++k) {
        const mol *m = &s->mol[k];
        // Water and rigid molecules need every atom from the file.
        if (m->type == TIP3P || m->rigid) continue;
        for (int32_t i = 0; i < m->numatoms; ++i) {
            const atom *a = &m->atoms[i];
            if (a->selected == 1 || is_hydrogen(a)) continue;
            note_missing(&first, count, a);
            ++count;
        }
    }
    if (count > 0)
        log_warning("warning: %d heavy atom%s of the system missing from the PDB file, placed from "
                    "the database geometry: %s%s; see log.txt\n",
                    count, count == 1 ? "" : "s", first.c_str(),
                    count > MISSING_ATOMS_LISTED ? ", ..." : "");
    return count;
}

namespace {

// Atom i's neighbours along the bonds of the system, a water's hydrogens with its oxygen.
std::vector<std::vector<int32_t>> bonded_neighbours(const state *s) {
    std::vector<std::vector<int32_t>> nb(s->natoms);
    auto link = [&](const atom *a, const atom *b) {
        nb[a - s->atoms].push_back(static_cast<int32_t>(b - s->atoms));
        nb[b - s->atoms].push_back(static_cast<int32_t>(a - s->atoms));
    };
    for (int32_t i = 0; i < s->nbnd; ++i)
        link(s->bnd[i].atom1, s->bnd[i].atom2);
    for (int32_t k = 0; k < s->nmol; ++k)
        if (s->mol[k].type == TIP3P && s->mol[k].numatoms == 3)
            for (int j = 1; j < 3; ++j)
                link(&s->mol[k].atoms[0], &s->mol[k].atoms[j]);
    return nb;
}

// Moves the position by whole box edges next to the reference; true when it moved.
bool move_to_nearest_image(pdb_atom *a, const pdb_atom &ref, const double edge[3]) {
    double *x[3] = {&a->x, &a->y, &a->z};
    const double r[3] = {ref.x, ref.y, ref.z};
    bool moved = false;
    for (int k = 0; k < 3; ++k) {
        const double shift = edge[k] * std::round((*x[k] - r[k]) / edge[k]);
        if (shift == 0.0) continue;
        *x[k] -= shift;
        moved = true;
    }
    return moved;
}

} // namespace

int32_t make_pdb_molecules_whole(state *s, pdb *p) {
    double edge[3];
    if (!pdb_rectangular_box(p, edge)) return 0;
    // The record is the caller's to change: its atoms are reached through the matching.
    std::vector<pdb_atom *> at;
    for (const pdb_atom *a : matched_pdb_atoms(s, p))
        at.push_back(const_cast<pdb_atom *>(a));
    const std::vector<std::vector<int32_t>> nb = bonded_neighbours(s);
    // Walk each bonded component from its first atom, which stays. Every atom of the record
    // goes to the image nearest the last atom of the file on its path (atoms the file lacks
    // pass their predecessor's position on).
    std::vector<int32_t> anchor(s->natoms, -2); // -2 not reached, -1 no file atom on the path
    std::vector<char> moved_mol(s->nmol, 0);
    std::vector<int32_t> queue;
    for (int32_t start = 0; start < s->natoms; ++start) {
        if (anchor[start] != -2) continue;
        anchor[start] = at[start] ? start : -1;
        queue.assign(1, start);
        for (size_t q = 0; q < queue.size(); ++q) {
            const int32_t i = queue[q];
            for (int32_t j : nb[i]) {
                if (anchor[j] != -2) continue;
                if (at[j] && anchor[i] >= 0 && move_to_nearest_image(at[j], *at[anchor[i]], edge))
                    moved_mol[s->atoms[j].mol - s->mol] = 1;
                anchor[j] = at[j] ? j : anchor[i];
                queue.push_back(j);
            }
        }
    }
    int32_t moved = 0;
    for (char m : moved_mol)
        moved += m;
    if (moved > 0)
        log_printf("PBC: %d molecule%s split across the periodic box of the PDB file made whole "
                   "(atoms moved by box edges along the bonds)\n",
                   moved, moved == 1 ? "" : "s");
    return moved;
}

namespace {

// "CB (ALA A 3)", or "OW (SOL 7)" in a molecule without a chain identifier.
std::string atom_label(const atom *a) {
    char label[64];
    if (a->mol->chain == ' ')
        snprintf(label, sizeof label, "%s (%s %d)", a->name, a->res->name, a->res->number);
    else
        snprintf(label, sizeof label, "%s (%s %c %d)", a->name, a->res->name, a->mol->chain,
                 a->res->number);
    return label;
}

// The bond between two residues of a chain, which check_pdb_chain_breaks judges.
bool peptide_link(const atom *a, const atom *b) {
    if (a->res == b->res || a->mol->type != PROTEIN) return false;
    return (!strcmp(a->name, "C") && !strcmp(b->name, "N")) ||
           (!strcmp(a->name, "N") && !strcmp(b->name, "C"));
}

struct stretched_bond {
    const atom *a, *b;
    double length, r0;
};

} // namespace

int32_t check_pdb_bond_lengths(state *s, pdb *p, const char *filename) {
    std::vector<stretched_bond> bonds;
    for (int32_t i = 0; i < s->nbnd; ++i) {
        const bnd &b = s->bnd[i];
        if (peptide_link(b.atom1, b.atom2)) continue;
        bonds.push_back({b.atom1, b.atom2, getdistance(b.atom1->x, b.atom2->x), b.r0});
    }
    // A water is rebuilt with the TIP3P geometry from the directions of the file: its bonds
    // are those of the file.
    const std::vector<const pdb_atom *> at = matched_pdb_atoms(s, p);
    for (int32_t k = 0; k < s->nmol; ++k) {
        const mol *m = &s->mol[k];
        if (m->type != TIP3P || m->numatoms != 3) continue;
        const pdb_atom *o = at[m->atoms - s->atoms];
        for (int j = 1; j < 3 && o; ++j)
            if (const pdb_atom *h = at[m->atoms + j - s->atoms]) {
                const double d[3] = {h->x - o->x, h->y - o->y, h->z - o->z};
                bonds.push_back({&m->atoms[0], &m->atoms[j], sqrt(square(d)), tip3p_rOH});
            }
    }
    const stretched_bond *longest = nullptr;
    std::string listed;
    int32_t count = 0;
    for (const stretched_bond &b : bonds) {
        if (!(b.r0 > 0.0)) continue;
        if (!longest || b.length / b.r0 > longest->length / longest->r0) longest = &b;
        if (!(b.length > BOND_STRETCH_MAX * b.r0)) continue;
        if (count++ < STRETCHED_BONDS_LISTED) {
            char item[200];
            snprintf(item, sizeof item, "%s%s - %s %.2f A (force field %.2f A)",
                     listed.empty() ? "" : ", ", atom_label(b.a).c_str(), atom_label(b.b).c_str(),
                     b.length, b.r0);
            listed += item;
        }
    }
    if (longest)
        log_printf("PDB: the longest bond relative to its force-field length: %s - %s %.3f A, "
                   "%.3f times %.3f A\n",
                   atom_label(longest->a).c_str(), atom_label(longest->b).c_str(), longest->length,
                   longest->length / longest->r0, longest->r0);
    // The energy of the structure as given is still its energy: the run goes on with it.
    if (count > 0)
        log_warning("warning: %d bond%s of the structure in %s %s longer than %.1f times %s "
                    "force-field length: %s%s. Such atoms may stand elsewhere in the file than "
                    "their names say (a hydrogen named for another atom's), or the database "
                    "geometry placed an atom the file lacks far from the file's atoms bonded to "
                    "it, or the molecule is split across the periodic box, which only use_pbc = 1 "
                    "makes whole; the run goes on with these positions\n",
                    count, count == 1 ? "" : "s", filename, count == 1 ? "is" : "are",
                    BOND_STRETCH_MAX, count == 1 ? "its" : "their", listed.c_str(),
                    count > STRETCHED_BONDS_LISTED ? ", ..." : "");
    return count;
}
