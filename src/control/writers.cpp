/*
 * Writes the run's structure and report files and plans how far an existing output file must be
 * cut back before a continued run appends to it. The structure files are PDB snapshots (plain,
 * with an energy header, or with membrane markers), appended movie frames, a z-matrix and a
 * summary table. Every PDB writer goes through save_pdb_atoms and print_pdb_atom_line, which
 * number atoms after the three origin atoms and refuse coordinates that would break the fixed
 * columns. The planning half only reads: plan_table_cut and plan_movie_cut scan a file with
 * line_reader, feed its steps to a step_order, call refuse_continued_output when the part to keep
 * is malformed, and return an output_cut. The truncate_ functions then pass that output_cut to
 * apply_output_cut.
 */
#include "control/writers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/statefile.h"
#include "energy/energy.h"
#include "model/assembly.h"
#include "model/forcefield.h"
#include "model/restraints.h"
#include "model/zmatrix.h"

namespace {

// Angles are stored in radians and printed in degrees through this factor.
constexpr double RAD2DEG = 180.0 / 3.141592653589793;

// Serial of an atom in every structure file: the origin atoms take 1, 2, 3.
int serial(const atom *a) {
    // For example, an atom numbered 5 is written as serial 8. The z-matrix reference columns use
    // the same mapping, so references stay consistent.
    return a->number + 3;
}

// PDB columns hold five digits of serial and four of residue number; beyond that the numbers
// wrap, as other structure tools do, so that the columns stay aligned and readable.
int wrap_serial(int n) {
    // Out-of-range values wrap modulo the column width, keeping negatives positive: 100005 becomes
    // 5 and -1 becomes 99999. For residues, -999 still fits four columns, 12345 becomes 2345 and
    // -1000 becomes 9000.
    return n >= 0 && n <= 99999 ? n : ((n % 100000) + 100000) % 100000;
}
int wrap_resnum(int n) {
    return n >= -999 && n <= 9999 ? n : ((n % 10000) + 10000) % 10000;
}

// "% 8.3f" stays within eight columns only for values that round into (-1000, 1000): the sign,
// or the blank in its place, takes a column.
bool fits_pdb_column(double v) {
    // 999.9995 already rounds to 1000.000, which with the sign column would need nine characters.
    // -999.9994 prints as -999.999, which fits.
    return std::isfinite(v) && std::fabs(v) < 999.9995;
}

// Text-mode creation; a failure ends the run through fatal_stdout.
FILE *create_or_die(const char *filename) {
    FILE *f = fopen(filename, "wt");
    if (!f) fatal_stdout("Could not create file: %s \n", filename);
    return f;
}

void label(const res *r, char *buf, size_t size) {
    buf[0] = 0;
    get_res_string(r, buf, size);
}

// The three values that place an atom; water atoms have none and show zeros.
void internal_values(const atom *a, double *r, double *alpha, double *theta) {
    // Water atoms and missing pointers print 0. Present angles are converted to degrees.
    const bool water = a->mol && a->mol->type == TIP3P;
    *r = !water && a->r ? *a->r : 0.0;
    *alpha = !water && a->alpha ? *a->alpha * RAD2DEG : 0.0;
    *theta = !water && a->theta ? *a->theta * RAD2DEG : 0.0;
}

int dihedral_type_number(const dih *d) {
    // A dihedral without a type prints type 0.
    return d->dihedraltype ? d->dihedraltype->type : 0;
}

// Element symbols by atomic number, for the element columns of ATOM lines.
const char *element_symbol(int z) {
    // Indexed by atomic number up to Ba (56). Index 0 and any number beyond the table give "",
    // which leaves the element columns blank.
    static const char *const symbols[] = {
        "",   "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si",
        "P",  "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu",
        "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru",
        "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba"};
    const int n = static_cast<int>(sizeof symbols / sizeof symbols[0]);
    return z > 0 && z < n ? symbols[z] : "";
}

} // namespace

void print_pdb_atom_line(FILE *f, const atom *a, const char *resname, char chain, int resnum) {
    // All three coordinates are checked before anything is written, so a refused atom never leaves
    // half a line in the file.
    for (int k = 0; k < 3; k++) {
        if (!fits_pdb_column(a->x[k]))
            fatal("error: coordinate %g of atom %d does not fit the PDB format\n", a->x[k],
                  a->number);
    }
    // The standard columns: a name of four characters fills columns 13-16, a shorter one starts
    // in column 14, so that column 17 (alternate location) stays blank; the element symbol
    // stands right-aligned in columns 77-78. The reader takes the name from columns 13-17, so
    // files of the older layout (every name from column 14) still read.
    char name[6];
    // For example, "CA" becomes " CA " and "HG21" stays "HG21". Either way the name is at most
    // four characters, so the six-byte buffer holds it with its terminator.
    snprintf(name, sizeof name, strlen(a->name) >= 4 ? "%.4s" : " %-3s", a->name);
    const char *element = element_symbol(a->atomtype ? a->atomtype->element : 0);
    // Occupancy 1.00 and B-factor 0.00 are fixed. The name and the residue name are left-aligned
    // in four columns.
    fprintf(f, "ATOM  %5d %-4s %-4s%c%4d    % 8.3f% 8.3f% 8.3f  1.00  0.00          %2s\n",
            wrap_serial(serial(a)), name, resname, chain, wrap_resnum(resnum), a->x[0], a->x[1],
            a->x[2], element);
}

void save_pdb_atoms(FILE *f, state *s) {
    // Restraints are written as REMARK lines before the atoms. Protein atoms are named by residue
    // name, number and chain; other atoms by molecule name and pdb_number.
    if (s->num_posres > 0) {
        fprintf(f, "REMARK Number of position restraints: %d\n", s->num_posres);
        for (int32_t i = 0; i < s->num_posres; i++) {
            const posres &p = s->posres[i];
            const atom *a = p.atom;
            if (a->mol->type == PROTEIN)
                fprintf(f, "REMARK zelko: restrain atom %-4s %-6d %-5s %-15.3f %c\n", a->res->name,
                        a->res->number, a->name, p.force, a->mol->chain);
            else
                fprintf(f, "REMARK zelko: restrain atom %-4s %-6d %-5s %-15.3f\n", a->mol->name,
                        a->mol->pdb_number, a->name, p.force);
        }
        fprintf(f, "REMARK \n");
    }
    // A box record only with use_pbc == 1: edges are twice the half lengths, with right angles and
    // space group P 1.
    if (s->use_pbc == 1)
        fprintf(f, "CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1\n",
                2 * s->half_box[0], 2 * s->half_box[1], 2 * s->half_box[2]);
    for (int32_t m = 0; m < s->nmol; m++) {
        const mol &M = s->mol[m];
        if (M.cyclical == 1) fprintf(f, "REMARK zelko: cyclical\n");
        // Water and solute molecules take the name of their first residue and a blank chain; water
        // uses that residue's number, solute the molecule's pdb_number. Other molecules are
        // written residue by residue through the residues' atom pointers, with the molecule's
        // chain.
        if (M.type == TIP3P) {
            for (int32_t i = 0; i < M.numatoms; i++)
                print_pdb_atom_line(f, &M.atoms[i], M.res->name, ' ', M.res->number);
        } else if (M.type == SOLUTE) {
            for (int32_t i = 0; i < M.numatoms; i++)
                print_pdb_atom_line(f, &M.atoms[i], M.res->name, ' ', M.pdb_number);
        } else {
            for (int32_t r = 0; r < M.numres; r++) {
                const res &R = M.res[r];
                for (int32_t i = 0; i < R.natoms; i++)
                    print_pdb_atom_line(f, R.atoms[i], R.name, M.chain, R.number);
            }
            // TER closes each such molecule only when the system holds more than one molecule.
            if (s->nmol > 1) fprintf(f, "TER\n");
        }
    }
}

void pdbsave(const char *filename, state *s) {
    FILE *f = create_or_die(filename);
    save_pdb_atoms(f, s);
    fprintf(f, "END \n");
    close_or_die(f, filename);
}

void pdbsave_with_info(const char *filename, state *s) {
    // A file that cannot be created ends the run through fatal, with the function name in the
    // message.
    FILE *f = fopen(filename, "wt");
    if (!f) fatal("pdbsave_with_info: Could not create file: %s \n", filename);
    const char *dashes = "REMARK  ---------------------------------\n";
    fprintf(f, "REMARK \n");
    // Time-stepping runs show the step and the time divided by 1000 as ns; other runs show the MC
    // step. Steps go through double so that %15.0f prints them whole.
    if (s->time_stepping == 1) {
        fprintf(f, "REMARK  timestep    %15.0f\n", static_cast<double>(s->step));
        fprintf(f, "REMARK  t [ns]      %15.3f\n", s->time / 1000.0);
    } else {
        fprintf(f, "REMARK  MCstep      %15.0f\n", static_cast<double>(s->step));
    }
    fprintf(f, "REMARK  T [K]       %15.2f\n", s->T);
    fprintf(f, "REMARK \nREMARK \nREMARK  Energies: [kcal/mol]\nREMARK \n");
    // Only non-time-stepping runs recompute E_inter and E_intra here; otherwise the stored values
    // are printed.
    if (s->time_stepping == 0) calc_Eintra_Einter(s);
    fprintf(f, "REMARK  Solute energies\n");
    fprintf(f, "REMARK  Ebond        %20.9f \n", s->Ebond);
    fprintf(f, "REMARK  Eangle       %20.9f \n", s->Eangle);
    fprintf(f, "REMARK  Edihedral    %20.9f \n", s->Edihedral);
    fprintf(f, "REMARK  Ecoul        %20.9f \n", s->Ecoul);
    fprintf(f, "REMARK  Evdw         %20.9f \n", s->Evdw);
    // Enb, and later EGBSA, are printed as sums of stored terms, not as fields of their own.
    fprintf(f, "REMARK  Enb          %20.9f \n", s->Ecoul + s->Evdw);
    fprintf(f, "REMARK   inter (EXX) %20.9f \n", s->E_inter);
    fprintf(f, "REMARK   intra       %20.9f \n", s->E_intra);
    fprintf(f, "%s", dashes);
    fprintf(f, "REMARK  Esolute      %20.9f \n", s->Esolute);
    fprintf(f, "REMARK \n");
    fprintf(f, "REMARK  E_rst        %20.9f \n", s->E_rst);
    fprintf(f, "REMARK \n");
    fprintf(f, "REMARK  ESXcoul      %20.9f \n", s->ESXcoul);
    fprintf(f, "REMARK  ESXvdw       %20.9f \n", s->ESXvdw);
    fprintf(f, "%s", dashes);
    fprintf(f, "REMARK  ESX          %20.9f \n", s->ESX);
    fprintf(f, "REMARK \n");
    fprintf(f, "REMARK  ESS          %20.9f \n", s->ESS);
    fprintf(f, "REMARK  Ecut         %20.9f \n", s->Ecut);
    fprintf(f, "REMARK \n");
    fprintf(f, "REMARK  EGB          %20.9f \n", s->EGB);
    fprintf(f, "REMARK  ESASA        %20.9f \n", s->ESASA);
    fprintf(f, "%s", dashes);
    fprintf(f, "REMARK  EGBSA        %20.9f \n", s->EGB + s->ESASA);
    fprintf(f, "REMARK \n");
    fprintf(f, "REMARK  Epot         %20.9f \n", s->Epot);
    fprintf(f, "REMARK \n");
    // Ekin is shown only for time stepping; its blank REMARK line is written either way.
    if (s->time_stepping == 1) fprintf(f, "REMARK  Ekin         %20.9f \n", s->Ekin);
    fprintf(f, "REMARK \n");
    fprintf(f, "REMARK  Etotal       %20.9f \n", s->Etotal);
    fprintf(f, "REMARK \nREMARK \n");
    save_pdb_atoms(f, s);
    fprintf(f, "END \n");
    close_or_die(f, filename);
}

// The step line's exact prefix and %.0f digits are what plan_movie_cut later looks for in every
// frame. The flush sends each finished frame to the file before the next is built.
void pdbsave_movie_append(state *s, FILE *f, int frame, const char *filename) {
    fprintf(f, "MODEL     %d\n", frame);
    fprintf(f, "REMARK    MC step:  %.0f\n", static_cast<double>(s->step));
    save_pdb_atoms(f, s);
    fprintf(f, "ENDMDL \n");
    flush_or_die(f, filename);
}

void print_zmat_and_pdb(state *s) {
    // Time-stepping runs recompute the internal coordinates from the Cartesian positions so that
    // the z-matrix matches them.
    if (s->time_stepping == 1) get_all_internals_from_cartesians_state(s);
    char name[64];
    // The step is zero-padded to eleven digits: step 500 gives sys00000000500.z and then
    // sys00000000500.pdb.
    snprintf(name, sizeof name, "sys%011.0f.z", static_cast<double>(s->step));
    print_mcpro_zmatrix(name, s);
    snprintf(name, sizeof name, "sys%011.0f.pdb", static_cast<double>(s->step));
    pdbsave(name, s);
}

void print_mcpro_zmatrix(const char *filename, state *s) {
    FILE *f = create_or_die(filename);
    // A blank title line and the three dummy origin atoms DU1-DU3 come first, which is why serial
    // adds 3.
    fprintf(f, "        \n");
    fprintf(f, "   1 DU1   -1   -1    0    0.000000   0    0.000000   0    0.000000 UNK    0\n");
    fprintf(f, "   2 DU2   -1   -1    1    1.000000   0    0.000000   0    0.000000 UNK    0\n");
    fprintf(f, "   3 DU3   -1   -1    2    1.000000   1   90.000000   0    0.000000 UNK    0\n");
    // When the first residue number is 0 or below, every residue number is printed one higher, so
    // 0 becomes 1.
    const int res_shift = s->nres > 0 && s->res[0].number <= 0 ? 1 : 0;
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom *a = &s->atoms[i];
        double r, alpha, theta;
        internal_values(a, &r, &alpha, &theta);
        // The type goes into both type columns, and the three reference atoms appear by serial.
        fprintf(f, "%4d %-4s %3d  %3d %4d %11.6f %3d %11.6f %3d %11.6f %-4s %3d\n", serial(a),
                a->name, a->type, a->type, serial(a->ref1), r, serial(a->ref2), alpha,
                serial(a->ref3), theta, a->res->name, a->res->number + res_shift);
    }
    fprintf(f, "                    Geometry Variations follow    (2I4,F12.6)\n");
    fprintf(f, "                    Variable Bonds follow         (I4)\n");
    // Each geometry section follows one pattern: non-additional terms are listed by their first
    // atom, and additional terms by all their atoms.
    for (int32_t i = 0; i < s->nbnd; i++)
        if (s->bnd[i].additional == 0) fprintf(f, "%4d\n", serial(s->bnd[i].atom1));
    fprintf(f, "                    Additional Bonds follow       (2I4)\n");
    for (int32_t i = 0; i < s->nbnd; i++)
        if (s->bnd[i].additional != 0)
            fprintf(f, "%4d%4d\n", serial(s->bnd[i].atom1), serial(s->bnd[i].atom2));
    // Sections for which the state holds nothing are written as headers alone.
    fprintf(f, "                    Harmonic Constraints follow   (2I4,4F10.4)\n");
    fprintf(f, "                    Variable Bond Angles follow   (I4)\n");
    for (int32_t i = 0; i < s->nang; i++)
        if (s->ang[i].additional == 0) fprintf(f, "%4d\n", serial(s->ang[i].atom1));
    fprintf(f, "                    Additional Bond Angles follow (3I4)\n");
    for (int32_t i = 0; i < s->nang; i++) {
        const ang &a = s->ang[i];
        if (a.additional != 0)
            fprintf(f, "%4d%4d%4d\n", serial(a.atom1), serial(a.atom2), serial(a.atom3));
    }
    fprintf(f, "                    Variable Dihedrals follow     (3I4,F12.6)\n");
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih &d = s->dih[i];
        if (d.additional == 0)
            fprintf(f, "%4d%4d%4d  %10.6f\n", serial(d.atom1), dihedral_type_number(&d),
                    dihedral_type_number(&d), d.range * RAD2DEG);
    }
    fprintf(f, "                    Additional Dihedrals follow   (6I4)\n");
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih &d = s->dih[i];
        if (d.additional != 0)
            fprintf(f, "%4d%4d%4d%4d%4d%4d\n", serial(d.atom1), serial(d.atom2), serial(d.atom3),
                    serial(d.atom4), dihedral_type_number(&d), dihedral_type_number(&d));
    }
    fprintf(f, "                    Domain Definitions follow     (4I4)\n");
    fprintf(f, "                    Excluded Atoms List follows   (10I4)\n");
    fprintf(f, "                    Local Heating Residues        (I4)\n");
    fprintf(f, "                    Final blank line\n\n");
    fprintf(f, " Final Non-Bonded Parameters for QM Atoms:\n\n\n");
    fprintf(f, "                    AMBER atom types were assigned by BOSS\n\n\n");
    close_or_die(f, filename);
}

void print_output(state *s) {
    // A quick check pair: the structure as PDB and the state under a fixed name.
    pdbsave("structure_check.pdb", s);
    save_state("system_check", s, 1);
}

void print_state_summary(const char *filename, state *s) {
    // Time-stepping runs refresh each dihedral's stored theta from the positions, wrapped into [0,
    // 2pi] by whole turns. This writes into the state, not only into the table.
    if (s->time_stepping == 1) {
        for (int32_t i = 0; i < s->ndih; i++) {
            dih &d = s->dih[i];
            double t = getdihedral(d.atom1->x, d.atom2->x, d.atom3->x, d.atom4->x);
            while (t > 2 * pi)
                t -= 2 * pi;
            while (t < 0)
                t += 2 * pi;
            d.theta = t;
        }
    }
    FILE *f = create_or_die(filename);
    double q = 0.0;
    // Total charge sums the charges of the atoms that have an atomtype; the others add nothing.
    for (int32_t i = 0; i < s->natoms; i++)
        if (s->atoms[i].atomtype) q += s->atoms[i].atomtype->charge;
    fprintf(f, "System load summary \n\n");
    fprintf(f, "Total charge = %f\n\n", q);
    fprintf(f, " atom      type  res             x       y       z       r    alpha   theta      q"
               "       sig     eps    cat    fx      fy      fz    name2\n");
    // The origin atoms are printed with their own numbers and positions ahead of the real atoms.
    const atom *origins[3] = {&a_origin0, &a_origin1, &a_origin2};
    const char *onames[3] = {"DU1", "DU2", "DU3"};
    for (int k = 0; k < 3; k++)
        fprintf(f, " %4d %s                    %7.3f %7.3f %7.3f\n", origins[k]->number, onames[k],
                origins[k]->x[0], origins[k]->x[1], origins[k]->x[2]);
    char l1[RES_LABEL_LEN], l2[RES_LABEL_LEN], l3[RES_LABEL_LEN], l4[RES_LABEL_LEN];
    for (int32_t m = 0; m < s->nmol; m++) {
        const mol &M = s->mol[m];
        for (int32_t i = 0; i < M.numatoms; i++) {
            const atom *a = &M.atoms[i];
            label(a->res, l1, sizeof l1);
            double fx[3];
            // The force column is f divided by minv.
            for (int k = 0; k < 3; k++)
                fx[k] = a->f[k] / a->minv;
            // Water lines leave the internal-coordinate and parameter columns blank and print only
            // position and force.
            if (M.type == TIP3P) {
                fprintf(f,
                        "%5d %-4s %4d  %s  %7.3f %7.3f %7.3f                                   "
                        "                     %7.3f %7.3f %7.3f\n",
                        a->number, a->name, a->type, l1, a->x[0], a->x[1], a->x[2], fx[0], fx[1],
                        fx[2]);
                continue;
            }
            double r, alpha, theta;
            internal_values(a, &r, &alpha, &theta);
            // A negative theta is shown as its positive equivalent, so -60 becomes 300.
            if (theta < 0) theta += 360.0;
            const atomtype *t = a->atomtype;
            fprintf(f,
                    "%5d %-4s %4d  %s  %7.3f %7.3f %7.3f %7.3f %7.2f %7.2f %7.3f  %7.3f %7.3f   %c "
                    "  %7.3f %7.3f %7.3f %-6s\n",
                    a->number, a->name, a->type, l1, a->x[0], a->x[1], a->x[2], r, alpha, theta,
                    t ? t->charge : 0.0, t ? t->sigma : 0.0, t ? t->epsilon : 0.0, a->cat, fx[0],
                    fx[1], fx[2], a->name2);
        }
    }
    fprintf(f, "\n\n bonds    \n\n");
    fprintf(f, "  bnd         atom1               atom2          range     k0      r0       r      "
               "  E\n");
    for (int32_t i = 0; i < s->nbnd; i++) {
        const bnd &b = s->bnd[i];
        label(b.atom1->res, l1, sizeof l1);
        label(b.atom2->res, l2, sizeof l2);
        fprintf(f, "%5d  %-4s (%s) - %-4s (%s) ", b.index, b.atom1->name, l1, b.atom2->name, l2);
        // Additional bonds show "add" in place of a range; angles and dihedrals below do the same.
        if (b.additional)
            fprintf(f, "     add ");
        else
            fprintf(f, " %8.4f", b.range);
        fprintf(f, " %7.1f %7.3f  %7.3f %8.3f \n", b.k0, b.r0, b.r, b.E);
    }
    fprintf(f, "\n\n angles    \n\n");
    fprintf(f, "  ang         atom1               atom2               atom3         range      k0 "
               "    alpha0    alpha       E\n");
    for (int32_t i = 0; i < s->nang; i++) {
        const ang &a = s->ang[i];
        label(a.atom1->res, l1, sizeof l1);
        label(a.atom2->res, l2, sizeof l2);
        label(a.atom3->res, l3, sizeof l3);
        fprintf(f, "%5d  %-4s (%s) - %-4s (%s) - %-4s (%s) ", a.index, a.atom1->name, l1,
                a.atom2->name, l2, a.atom3->name, l3);
        if (a.additional)
            fprintf(f, "     add ");
        else
            fprintf(f, " %8.4f", a.range * RAD2DEG);
        fprintf(f, " %8.2f %8.2f  %8.2f %8.3f\n", a.k0, a.alpha0 * RAD2DEG, a.alpha * RAD2DEG, a.E);
    }
    fprintf(f, "\n\n dihedrals    \n\n");
    fprintf(f, "  dih type         atom1               atom2               atom3               "
               "atom4              range      V1       V2       V3     theta       E\n");
    for (int32_t i = 0; i < s->ndih; i++) {
        const dih &d = s->dih[i];
        // Dihedral atoms are listed from atom4 down to atom1, so the labels are filled in that
        // order.
        label(d.atom4->res, l4, sizeof l4);
        label(d.atom3->res, l3, sizeof l3);
        label(d.atom2->res, l2, sizeof l2);
        label(d.atom1->res, l1, sizeof l1);
        fprintf(f, "%5d %4d  %-4s (%s) - %-4s (%s) - %-4s (%s) - %-4s (%s) ", d.index,
                dihedral_type_number(&d), d.atom4->name, l4, d.atom3->name, l3, d.atom2->name, l2,
                d.atom1->name, l1);
        // Improper dihedrals carry an "i" marker column.
        fprintf(f, d.improper ? "   i " : "     ");
        if (d.additional)
            fprintf(f, "    add ");
        else
            fprintf(f, " %7.2f", d.range * RAD2DEG);
        fprintf(f, " %8.3f %8.3f %8.3f  %8.2f %8.3f\n", d.V1, d.V2, d.V3, d.theta * RAD2DEG, d.E);
    }
    close_or_die(f, filename);
}

void pdbsave_membrane(const char *filename, state *s, double twist, double tilt, double z,
                      float dE) {
    FILE *f = create_or_die(filename);
    constexpr double DEG = 57.29577951308232;
    fprintf(f, "TITLE Energy minimum conformation of %s\n", s->input_file);
    fprintf(f, "REMARK \n");
    fprintf(f, "REMARK        z     Tilt    Twist    E - Einf\n");
    fprintf(f, "REMARK       [A]    [deg]   [deg]    [kcal/mol]\n");
    fprintf(f, "REMARK   %7.3f  %6.2f   %6.2f  %f\n", z, tilt * DEG, twist * DEG,
            static_cast<double>(dE));
    fprintf(f, "REMARK \nREMARK \n");
    // Ten fixed marker points, all with serial 0 and residue TST, are written before the atoms.
    // The values printed above come from the caller.
    const double markers[10][3] = {{0, 0, 0},     {5, 5, 15},  {5, -5, 15},  {-5, 5, 15},
                                   {-5, -5, 15},  {5, 5, -15}, {5, -5, -15}, {-5, 5, -15},
                                   {-5, -5, -15}, {0, 0, 15}};
    for (const auto &m : markers)
        fprintf(f, "HETATM    0  TST TST     0    %8.3f%8.3f%8.3f\n", m[0], m[1], m[2]);
    save_pdb_atoms(f, s);
    fprintf(f, "END \n");
    close_or_die(f, filename);
}

// Replaces blanks with underscores in place; no other character changes.
void make_string_printable(char *text) {
    for (char *c = text; *c; c++)
        if (*c == ' ') *c = '_';
}

// ---- continuation -----------------------------------------------------------------------

namespace {

// Line reader for the planning scans: start is taken before each read, so a cut can fall exactly
// at a line's first byte. len counts the line end, getline grows buf as needed, and number counts
// the lines read.
struct line_reader {
    FILE *f;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len = 0;
    off_t start = 0;    // where the line just read begins
    int64_t number = 0; // line number of the line just read, from 1
    bool next() {
        start = ftello(f);
        len = getline(&buf, &cap, f);
        if (len >= 0) number++;
        return len >= 0;
    }
    // A last line without LF counts as unfinished, and so does an empty read.
    bool complete() const { return len > 0 && buf[len - 1] == '\n'; }
    ~line_reader() { free(buf); }
};

// Planning reads only: a refused continuation must leave every file as it was.
FILE *open_for_plan(const char *filename) {
    // Binary read-only mode, so ftello offsets are byte counts that a cut can use directly.
    FILE *f = fopen(filename, "rb");
    if (!f) fatal_stdout("Could not open file: %s \n", filename);
    return f;
}

// A frame's header line: the first six characters, ended at CR, LF, TAB or NUL, trimmed.
bool record_is(const char *line, const char *name) {
    // Only the first six characters count: "MODEL     7" gives "MODEL", and "ATOM  12" gives
    // "ATOM".
    char head[7] = {0};
    for (int i = 0; i < 6 && line[i] && line[i] != '\r' && line[i] != '\n' && line[i] != '\t'; i++)
        head[i] = line[i];
    const char *b = head;
    while (*b == ' ')
        b++;
    size_t n = strlen(b);
    while (n > 0 && b[n - 1] == ' ')
        n--;
    return n == strlen(name) && strncmp(b, name, n) == 0;
}

// Text as the writers make it: printable characters, blanks and tabs; a line ends in LF
// (possibly CR LF).
bool is_text(const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        // CR is allowed only directly before a final LF: "1 2\r\n" passes, "1\r2\n" does not.
        const bool eol = c == '\n' || (c == '\r' && i + 2 == n && p[i + 1] == '\n');
        if (!(c >= 0x20 && c < 0x7f) && c != '\t' && !eol) return false;
    }
    return true;
}

// Whether a whole line is a row of a table: text whose first field is a step from 0 to `step`
// and, for the tables of numbers, whose every field is a finite number (a percentage may carry
// its sign).
bool is_table_row(const char *line, size_t n, int64_t step, bool numbers_only) {
    if (!is_text(line, n)) return false;
    std::string text(line, n);
    char *end = nullptr;
    // The first field must be a whole number from 0 to step. With step 100, "50 1.2" passes, while
    // "50.5 ..." and "150 ..." fail.
    const double first = strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(first) || first < 0 ||
        first > static_cast<double>(step) || first != std::floor(first))
        return false;
    // The move table's step may touch the move's name.
    if (!numbers_only) return true;
    int fields = 0;
    for (const char *p = text.c_str(); *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (!*p) break;
        const double v = strtod(p, &end);
        if (end == p || !std::isfinite(v)) return false;
        // A field such as "12.5%" counts as a number.
        if (*end == '%') end++;
        if (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
        p = end;
        fields++;
    }
    // A numbers-only row needs the step and at least one value.
    return fields >= 2;
}

// A field of a line without the blanks and the line end around it.
std::string trimmed_field(const char *p) {
    // For example, "  500 \r\n" gives "500".
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = strcspn(p, "\r\n");
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        n--;
    return std::string(p, n);
}

std::string line_text(int64_t number) {
    return "line " + std::to_string(number);
}

} // namespace

output_cut plan_table_cut(const char *filename, int64_t step, bool numbers_only) {
    // A length of -1 means nothing is cut; kept counts the rows that stay.
    output_cut cut{filename, -1, ""};
    cut.kept = 0;
    FILE *f = open_for_plan(filename);
    line_reader in{f};
    // An empty file has no title and needs no cut.
    if (!in.next()) { // no title line: nothing to cut
        fclose(f);
        return cut;
    }
    int64_t last_row = 0;  // line number of the last row that stays, 0: the title alone
    int64_t first_bad = 0; // the first line that stays and is not a row
    step_order order{filename};
    char note[300];
    while (in.next()) {
        double first;
        // sscanf skips leading blanks; numbered means the line begins with a number.
        const bool numbered = sscanf(in.buf, "%lf", &first) == 1;
        const bool later = numbered && first > static_cast<double>(step);
        // An unfinished line beyond an existing cut goes with the rest. Otherwise the cut falls at
        // its start, unless it is neither of a later step nor text.
        if (!in.complete()) {
            if (cut.length >= 0) break; // dropped with the later lines
            // An unfinished last line (a crash in mid-write) would glue onto the next line
            // appended; what is dropped must look like the start of a row, not foreign data.
            if (!later && !is_text(in.buf, static_cast<size_t>(in.len))) {
                fclose(f);
                refuse_continued_output(filename, line_text(in.number) +
                                                      " is unfinished and holds no table text");
            }
            cut.length = in.start;
            snprintf(note, sizeof note,
                     "truncated %s after step %.0f (dropped an unfinished "
                     "last line)\n",
                     filename, static_cast<double>(step));
            cut.note = note;
            break;
        }
        // Foreign bytes are no row with a step to order; they are refused as no row below.
        if (numbered && is_text(in.buf, static_cast<size_t>(in.len)))
            order.next(f, first, line_text(in.number));
        if (cut.length >= 0) continue; // beyond the cut only the order counts
        // With step 100 and rows 0, 50, 100, 150, the cut falls at the start of the 150 row. Every
        // later line is dropped.
        if (later) {
            // Lines of later steps would stand before the continued run's lines.
            cut.length = in.start;
            snprintf(note, sizeof note, "truncated %s after step %.0f\n", filename,
                     static_cast<double>(step));
            cut.note = note;
            continue;
        }
        // last_row follows every line that stays, row or not; first_bad keeps the first non-row.
        last_row = in.number;
        if (!is_table_row(in.buf, static_cast<size_t>(in.len), step, numbers_only)) {
            if (first_bad == 0) first_bad = in.number;
            continue;
        }
        // Rows 0, 50 and 100 give kept 3, spacing 50 and last_step 100. The row of the saved step
        // itself is kept without its line end.
        cut.spacing = cut.kept > 0 ? static_cast<int64_t>(first) - cut.last_step : 0;
        cut.last_step = static_cast<int64_t>(first);
        cut.kept++;
        if (first == static_cast<double>(step))
            cut.row_at_step.assign(in.buf, strcspn(in.buf, "\r\n"));
    }
    fclose(f);
    // A bad last kept line gets its own message; otherwise the first bad line inside is named.
    if (first_bad != 0 && first_bad == last_row)
        refuse_continued_output(filename, line_text(last_row) +
                                              ", the last line that would be kept, is not a row "
                                              "of the table up to the saved step " +
                                              std::to_string(step));
    if (first_bad != 0)
        refuse_continued_output(filename, line_text(first_bad) +
                                              ", inside the part that would be kept, is not a "
                                              "row of the table up to the saved step " +
                                              std::to_string(step));
    return cut;
}

output_cut plan_movie_cut(const char *filename, int64_t step) {
    output_cut cut{filename, -1, ""};
    cut.kept = 0;
    FILE *f = open_for_plan(filename);
    line_reader in{f};
    // frame_start >= 0 marks an open frame. step_seen records that a step line was met, and
    // step_known that it parsed whole.
    off_t frame_start = -1; // start of the MODEL line of the open frame
    int64_t frame_line = 0; // its line number
    bool step_seen = false, step_known = false;
    double frame_step = 0;
    step_order order{filename};
    const char *step_tag = "REMARK    MC step:";
    char note[300];
    while (in.next()) {
        // A MODEL line opens a frame and forgets the previous frame's step.
        if (record_is(in.buf, "MODEL")) {
            frame_start = in.start;
            frame_line = in.number;
            step_seen = step_known = false;
        } else if (record_is(in.buf, "ENDMDL")) {
            // The writer puts the step line into every frame; a whole frame without one (the
            // line lost or cut short inside the file) would be kept whatever its step.
            if (in.complete() && frame_start >= 0 && !step_seen && cut.length < 0) {
                fclose(f);
                char what[300];
                snprintf(what, sizeof what,
                         "the frame at line %lld holds no step line \"%s\", while a run writes "
                         "one in every frame",
                         static_cast<long long>(frame_line), step_tag);
                refuse_continued_output(filename, what);
            }
            // Kept frames are counted and spaced like table rows, from their own step lines.
            if (in.complete() && frame_start >= 0 && step_known && cut.length < 0) {
                cut.spacing = cut.kept > 0 ? static_cast<int64_t>(frame_step) - cut.last_step : 0;
                cut.last_step = static_cast<int64_t>(frame_step);
                cut.kept++;
            }
            // An unfinished ENDMDL leaves the frame open, so the end-of-scan check drops it.
            if (in.complete()) frame_start = -1;
        } else if (frame_start >= 0 && !step_seen &&
                   strncmp(in.buf, step_tag, strlen(step_tag)) == 0) {
            // The frame's own step: the frame numbers depend on the output interval, which a
            // continued run may have changed.
            step_seen = true;
            // Only the first step line of an open frame is read.
            const std::string field = trimmed_field(in.buf + strlen(step_tag));
            char *end = nullptr;
            frame_step = strtod(field.c_str(), &end);
            step_known = !field.empty() && *end == '\0';
            // The writer puts the step counter there in plain digits ("%.0f"), each step once: a
            // whole number from 0 to 2^63, above the step of the frame before. Anything else
            // ("nan", negative, beyond the counter, no number at all, "1e3", a step repeated) is
            // damage: it would reach the cut, or keep a frame of a later step from being cut.
            char written[32] = "";
            // The step is round-tripped through %.0f: "1000" matches. "1e3" prints as 1000, "-5"
            // and "nan" print nothing, so those mismatch and count as unwritten.
            if (step_known && frame_step >= 0 && frame_step < 9223372036854775808.0)
                snprintf(written, sizeof written, "%.0f", frame_step);
            const bool unwritten = !step_known || field != written;
            // A step equal to the last one step_order recorded counts as repeated.
            const bool repeated = order.any && step_known && frame_step == order.last;
            // Incomplete lines and lines past the cut are not refused here; a crash may have cut
            // them short.
            if (in.complete() && cut.length < 0 && (unwritten || repeated)) {
                fclose(f);
                char what[300];
                if (unwritten)
                    snprintf(what, sizeof what,
                             "the frame at line %lld holds the step \"%.40s\", which is no step "
                             "a run writes (a whole number from 0 up, in plain digits)",
                             static_cast<long long>(in.number), field.c_str());
                else
                    snprintf(what, sizeof what,
                             "the frame at line %lld holds the step \"%.40s\" of the frame "
                             "before it, and a run writes each step once",
                             static_cast<long long>(in.number), field.c_str());
                refuse_continued_output(filename, what);
            }
            // A line cut short by a crash may hold no number yet.
            if (!step_known) continue;
            // A line cut short by a crash may hold part of the number.
            if (in.complete()) order.next(f, frame_step, "the frame at " + line_text(in.number));
            // The first frame of a later step sets the cut at its MODEL line.
            if (cut.length < 0 && frame_step > static_cast<double>(step)) {
                cut.length = frame_start;
                snprintf(note, sizeof note, "truncated PDB movie file after MC step %.0f\n",
                         static_cast<double>(step));
                cut.note = note;
            }
        }
    }
    // If no cut was set and a frame is still open at the end, the cut falls at that frame's MODEL
    // line.
    if (cut.length < 0 && frame_start >= 0) { // the last frame was never finished
        cut.length = frame_start;
        cut.note = "truncated PDB movie file: dropped the unfinished last frame\n";
    }

    // What stays must be text whose last record closes a frame that holds atoms.
    const int64_t kept = cut.length >= 0 ? cut.length : ftello(f);
    rewind(f);
    line_reader again{f};
    int64_t atoms = 0;
    bool frame_open = false, closed = false, has_atoms = false;
    // The sum start + len is where the next line begins; the loop stops once that reaches the kept
    // length.
    while (again.start + again.len < kept && again.next()) {
        if (!is_text(again.buf, static_cast<size_t>(again.len))) {
            fclose(f);
            refuse_continued_output(filename, line_text(again.number) + " is not PDB text");
        }
        if (record_is(again.buf, "MODEL")) {
            frame_open = true;
            closed = false;
            atoms = 0;
        } else if (record_is(again.buf, "ENDMDL")) {
            // closed is true only when ENDMDL ends an open frame. has_atoms reflects the last
            // closed frame.
            closed = frame_open;
            has_atoms = atoms > 0;
            frame_open = false;
        } else {
            if (record_is(again.buf, "ATOM") || record_is(again.buf, "HETATM")) atoms++;
            // Anything after ENDMDL other than blanks opens no frame and closes none.
            if (!frame_open && closed && strspn(again.buf, " \t\r\n") != (size_t)again.len)
                closed = false;
        }
    }
    fclose(f);
    // A kept length of 0, such as an empty file or a cut at the first frame, is accepted.
    if (kept > 0 && !(closed && has_atoms))
        refuse_continued_output(filename, "the part that would be kept does not end with a whole "
                                          "frame (MODEL, its atoms, ENDMDL)");
    return cut;
}

void truncate_output_file(const char *filename, int64_t step) {
    // Planning can refuse before apply_output_cut is reached.
    apply_output_cut(plan_table_cut(filename, step, true));
}

void truncate_pdb_movie(const char *filename, int64_t step) {
    apply_output_cut(plan_movie_cut(filename, step));
}
