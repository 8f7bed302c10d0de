/*
 * Counts how often dihedrals fall into angle classes along a trajectory. load_dihedrals loads each
 * frame and recomputes its dihedrals, and add_dih_pop sorts an angle into G+, trans or G-.
 * calc_dihpop_graph follows the share of residues whose named atom's dihedral lies within a window
 * and passes that series to print_average_log10. calc_av_dihpop accumulates the classes of every
 * dihedral from a first frame on, and calc_av_dihpop_moltype pools the k-th dihedral of every
 * molecule with one name. Both class tables use the same row printers.
 */
#include "analysis/dihpop.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/log.h"
#include "analysis/analysis_tables.h"
#include "analysis/histogram.h"
#include "analysis/selections.h"
#include "analysis/xyz_read.h"
#include "control/vecmath.h"
#include "energy/energy.h"
#include "model/assembly.h"
#include "model/forcefield.h"
#include "model/zmatrix.h"

namespace {

// Radians per degree, the inverse of the DEG of the depth and tilt code; it turns the window given
// in degrees into radians.
constexpr double DEG = 0.017453292519943295;

void load_dihedrals(state *s, xyz_traj *t, int64_t f) {
    load_x(s, t, f);
    get_all_dihedrals_from_cartesians(s);
}

// The first part of a row: index, type number and the four atom names from the fourth to the
// first.
void print_dihedral_names(FILE *f, const dih *d) {
    // A dihedral without a type prints type 0.
    fprintf(f, "%5d %4d  %-4s - %-4s - %-4s - %-4s  ", d->index,
            d->dihedraltype ? d->dihedraltype->type : 0, d->atom4->name, d->atom3->name,
            d->atom2->name, d->atom1->name);
}

// The rest of a row: improper and additional marks and the three percentages.
void print_dihedral_classes(FILE *f, const dih *d, const dih_pop &p) {
    fputs(d->improper ? "   i " : "     ", f);
    fputs(d->additional == 1 ? "    add " : "    var ", f);
    fprintf(f, " %8.1f %8.1f %8.1f \n", 100.0 * p.gplus / p.total, 100.0 * p.trans / p.total,
            100.0 * p.gminus / p.total);
}

// The first line, its label padded to `width` columns.
void print_class_header(FILE *f, int width) {
    // Example: width 105 pads "       dihedral" to 105 columns before the class labels.
    fprintf(f, "%-*s\"G+ [%%]\" \"trans [%%]\" \"G- [%%]\"\n", width, "       dihedral");
}

bool in_molecule(const dih *d, const mol *m) {
    // True when any of the four atoms belongs to m, so a dihedral that spans two molecules counts
    // in each.
    for (const atom *a : {d->atom1, d->atom2, d->atom3, d->atom4})
        if (a->mol == m) return true;
    return false;
}

} // namespace

void get_all_dihedrals_from_cartesians(state *s) {
    get_internals_from_cartesians_state(s);
    for (int32_t i = 0; i < s->ndih; i++) {
        dih *d = &s->dih[i];
        // Only dihedrals flagged additional are recomputed here from their four atoms' positions;
        // the others keep the values they have after the call above.
        if (d->additional != 1) continue;
        d->theta = getdihedral(d->atom1->x, d->atom2->x, d->atom3->x, d->atom4->x);
        wrap_dih(&d->theta);
    }
}

void add_dih_pop(dih_pop *p, double angle) {
    // Wrapping comes first, then the class. Examples: 60 degrees is G+, 180 is trans and 300 is
    // G-; exactly 120 or 240 also count as trans, since the tests are strict.
    wrap_dih(&angle);
    if (angle < 2.0 * pi / 3.0)
        p->gplus++;
    else if (angle > 4.0 * pi / 3.0)
        p->gminus++;
    else
        p->trans++;
    p->total++;
}

int calc_dihpop_graph(state *s, const char *trajectory, double centre, double halfwidth,
                      const char *name, const char *table1, const char *table2) {
    const char *cmd = "dihpop";
    // Example: centre 180 and halfwidth 30 count angles whose get_dphi distance from pi is below
    // 0.524 rad.
    const double a0 = centre * DEG, w = halfwidth * DEG;
    // A name that no residue has would give a population of 0 in every frame.
    bool named = false;
    for (int32_t r = 0; r < s->nres && !named; r++)
        named = get_atom_by_name_from_res(&s->res[r], name) != nullptr;
    if (!named)
        refuse_argument(cmd,
                        "no residue of the system has an atom named %s (nor one with that "
                        "alternative name)",
                        name);
    xyz_traj *t = load_xyz(trajectory, s);
    FILE *out = create_table(table1, "w", t, cmd);
    fputs("       MCstep   \"population [%]\" \n", out);
    dg_series series = {};
    series.samples =
        static_cast<dg_sample *>(calloc(t->nframes > 0 ? t->nframes : 1, sizeof(dg_sample)));
    if (!series.samples) fatal_stdout("out of mem\n");
    for (int64_t f = 0; f < t->nframes; f++) {
        load_dihedrals(s, t, f);
        int32_t count = 0;
        for (int32_t r = 0; r < s->nres; r++) {
            const atom *a = get_atom_by_name_from_res(&s->res[r], name);
            if (a && get_dphi(*a->theta, a0) < w) count++;
        }
        // Every residue is in the denominator, including those without the named atom: 10 residues
        // with 4 matches give 0.4.
        const double pop = static_cast<double>(count) / s->nres;
        fprintf(out, "%12.0f   %8.1f  \n", static_cast<double>(s->step), 100.0 * pop);
        series.samples[series.n++] = dg_sample{pop, 0.0, s->step};
    }
    close_table(out, table1, cmd);
    out = create_table(table2, "w", t, cmd);
    fputs("   MCstep               n            pop        sig \n", out);
    print_average_log10(out, &series);
    close_table(out, table2, cmd);
    free(series.samples);
    return 0;
}

int calc_av_dihpop(state *s, const char *trajectory, const char *output, int first) {
    const char *cmd = "av_dihpop";
    xyz_traj *t = load_xyz(trajectory, s);
    printf("numframes = %7d   startframe = %7d\n", static_cast<int>(t->nframes), first);
    // Without a frame to count every percentage would be 0/0.
    check_first_frame(first, t, cmd);
    FILE *out = create_table(output, "w", t, cmd);
    print_class_header(out, 105);
    // One counter per dihedral, indexed like s->dih.
    std::vector<dih_pop> pop(static_cast<size_t>(s->ndih));
    for (int64_t f = first; f < t->nframes; f++) {
        load_dihedrals(s, t, f);
        for (int32_t i = 0; i < s->ndih; i++)
            add_dih_pop(&pop[i], s->dih[i].theta);
    }
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih *d = &s->dih[i];
        print_dihedral_names(out, d);
        for (const atom *a : {d->atom4, d->atom3, d->atom2, d->atom1}) {
            char label[64] = "";
            // An atom without a residue prints "()".
            if (a->res) get_res_string(a->res, label);
            fprintf(out, "(%s) ", label);
        }
        print_dihedral_classes(out, d, pop[i]);
    }
    close_table(out, output, cmd);
    return 0;
}

int calc_av_dihpop_moltype(state *s, const char *trajectory, const char *output,
                           const char *molname, double equil) {
    const char *cmd = "av_dihpop_molname";
    // The dihedrals of each molecule of the name, in the order of the dihedral array: the k-th
    // of every molecule is pooled into row k.
    std::vector<std::vector<int32_t>> members;
    for (int32_t m = 0; m < s->nmol; m++) {
        if (strcmp(s->mol[m].name, molname) != 0) continue;
        std::vector<int32_t> list;
        for (int32_t i = 0; i < s->ndih; i++)
            if (in_molecule(&s->dih[i], &s->mol[m])) list.push_back(i);
        members.push_back(std::move(list));
    }
    // An unknown name would give a table of its title alone.
    if (members.empty())
        refuse_argument(cmd, "no molecule of the system is named %s; the molecules are named %s",
                        molname, molecule_names(s).c_str());
    xyz_traj *t = load_xyz(trajectory, s);
    printf("\n*** Calc dihedral histogram for molecules %s\n", molname);
    // Requiring at least one frame keeps every percentage from dividing by zero.
    const int64_t start = equilibration_start(t, equil, 1, cmd);
    FILE *out = create_table(output, "w", t, cmd);
    print_class_header(out, 54);
    // ndih counters are more than any one molecule needs; row k uses pop[k]. Example: 3 molecules
    // with 5 dihedrals each over 100 frames give pop[0] to pop[4] a total of 300 each.
    std::vector<dih_pop> pop(static_cast<size_t>(s->ndih));
    for (int64_t f = start; f < t->nframes; f++) {
        load_dihedrals(s, t, f);
        for (const std::vector<int32_t> &list : members)
            for (size_t k = 0; k < list.size(); k++)
                add_dih_pop(&pop[k], s->dih[list[k]].theta);
    }
    // Rows follow the first molecule's list and carry the names of its dihedrals; counters filled
    // from longer lists of other molecules are not printed.
    const std::vector<int32_t> &list = members[0];
    for (size_t k = 0; k < list.size(); k++) {
        print_dihedral_names(out, &s->dih[list[k]]);
        print_dihedral_classes(out, &s->dih[list[k]], pop[k]);
    }
    close_table(out, output, cmd);
    return 0;
}
