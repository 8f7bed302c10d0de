// The command table of the analysis entry, in the order the command word is tested.
//
// Adding a command: declare its operation in its own module header under src/analysis/, then
// fill its row here: the handler (a small lambda that passes the converted arguments, by
// position, to the operation), the arguments in the order the user types them (position in the
// argument vector, form, name for the usage, optional group) and the help text. The entry counts
// and converts the arguments before the handler runs, and zelko_analysis lists the row in its
// help. A row without a handler ends with "not available in this build yet".
#include "analysis/analysis.h"

#include <cstdarg>
#include <cstdio>

#include "analysis/dihedral_acf.h"
#include "analysis/dihpop.h"
#include "analysis/distributions.h"
#include "analysis/e_f_dbl_selection.h"
#include "analysis/energy_graph.h"
#include "analysis/hbond.h"
#include "analysis/helicity.h"
#include "analysis/membrane_area.h"
#include "analysis/potential.h"
#include "analysis/rdf.h"
#include "analysis/relaxation.h"
#include "analysis/xyz_convert.h"

namespace {

using V = const analysis_values *;

// A row whose command is not in this build yet.
constexpr analysis_command pending(const char *word) {
    return analysis_command{word, nullptr, {}, ""};
}

// Writes the reason for refusing the arguments to err and returns 0.
int32_t refuse(char *err, size_t n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int32_t refuse(char *err, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, n, fmt, ap);
    va_end(ap);
    return 0;
}

// An equilibration share must leave frames: from 0 up to (not including) 100 per cent.
int32_t check_share(const char *word, double share, char *err, size_t n) {
    if (share >= 0 && share < 100) return 1;
    return refuse(err, n, "%s: EQUIL is a share in per cent from 0 to below 100, not %g", word,
                  share);
}

// The bin range of "bndgraph" and "dihgraph" must hold bins: a positive WIDTH, MAX above MIN.
int32_t check_range(const char *word, V v, char *err, size_t n) {
    if (v->d[8] > 0 && v->d[7] > v->d[6]) return 1;
    return refuse(err, n, "%s: the range %g to %g in bins of %g holds no bin", word, v->d[6],
                  v->d[7], v->d[8]);
}

// The stretch of "helicity" and "beta": LAST_RES not below FIRST_RES (+1 for the neighbour rule
// of "helicity").
int32_t check_stretch(const char *word, V v, int min_len, char *err, size_t n) {
    if (static_cast<int64_t>(v->i[7]) - v->i[6] + 1 >= min_len) return 1;
    return refuse(err, n, "%s: LAST_RES %d must be at least FIRST_RES %d%s", word, v->i[7], v->i[6],
                  min_len > 1 ? " + 1" : "");
}

char chain_of(V v) {
    return v->given[8] ? v->c[8] : ' ';
}

// The arguments "T1" and "scd" share, in their help texts.
#define T1_SCD_ARGS_HELP                                                                           \
    " MOLECULE and ATOM are compared exactly with the names of the molecules and atoms; EQUIL "    \
    "is the share of the frames, in per cent, left out at the start."

} // namespace

const analysis_command analysis_commands[] = {
    pending("z_tilt"),
    pending("rmsd"),
    pending("rmsdhist"),
    pending("rmsdDG"),
    pending("zDG"),
    pending("tilt_z_DG"),
    pending("rmsdDG2"),
    pending("cluster"),
    {"convert_pdb_xyz",
     [](state *s, V v) {
         convert_pdb_to_xyz(v->str[2], v->str[3], s);
         return 0;
     },
     {{2, ARG_STRING, "PDB_MOVIE"}, {3, ARG_STRING, "TRAJECTORY"}},
     "Writes one trajectory frame per model of the multi-model PDB file PDB_MOVIE: each model "
     "is put onto the system and rebuilt (waters with the TIP3P geometry, other atoms from their "
     "internal coordinates), the box is taken from its CRYST1 line."},
    pending("fit_movie"),
    pending("fit_movie_membrane"),
    {"calc_backbone_dihedral_acf",
     [](state *s, V v) {
         return calc_backbone_dihedral_acf(s, v->str[3], v->i[4], v->i[5], v->i[6]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_INDEX, "FIRST"},
      {5, ARG_INDEX, "LAST"},
      {6, ARG_COUNT, "STRIDE"}},
     "For every residue but the last (and not the caps ACE and AME), the series of its phi (the "
     "dihedral placing its atom C) and psi (placing the N of the next residue) over the frames "
     "FIRST, FIRST + STRIDE, ... up to LAST, in degrees (0 to 360), each in a file "
     "dih_(RES)_ATOMS.dat, and its normalised autocorrelation over 0.8 times the number of "
     "frames in lags (none below 10 frames) in dih_acf_RES___ATOMS.dat; the mean of all "
     "autocorrelations goes to acf_av.dat. Blanks in the file names are written as _.",
     [](V v, char *err, size_t n) {
         if (v->i[5] >= v->i[4]) return 1;
         return refuse(err, n, "calc_backbone_dihedral_acf: LAST %d lies before FIRST %d", v->i[5],
                       v->i[4]);
     }},
    {"reduce_xyz_10",
     [](state *s, V v) {
         reduce_xyz_10(v->str[3], v->str[4], s);
         return 0;
     },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_STRING, "OUTPUT"}},
     "Writes frames 0, 10, 20, ... of TRAJECTORY to the trajectory OUTPUT."},
    pending("fit_movie_phase"),
    {"hbond_helix",
     [](state *s, V v) {
         return calc_helix_hbond_graph(s, v->str[3], v->str[4], v->i[5], v->i[6], v->i[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "TABLE"},
      {5, ARG_COUNT, "STRIDE"},
      {6, ARG_INDEX, "OFFSET"},
      {7, ARG_INT, "SERIES"}},
     "Backbone hydrogen bonds O(k) - HN(k + OFFSET) within every molecule over the frames 0, "
     "STRIDE, 2 STRIDE, ...: TABLE holds the percentage of frames in which each pair is bonded "
     "(n/a where an atom is missing); SERIES 1 also writes the 0/1 series of every pair to "
     "hbond_O_(RES)__HN_(RES).dat. The amide hydrogen is looked up as HN, else as H. A pair is "
     "bonded when O and H are closer than 4.5 A and the angle C-O...H is above 0; as that angle "
     "is 0 only with C and H on one ray from O, this is in effect a distance test."},
    {"helicity",
     [](state *s, V v) {
         return calc_helicity_graph(s, v->str[3], v->i[5], v->d[4], v->i[6], v->i[7], chain_of(v));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_REAL, "TOLERANCE"},
      {5, ARG_INDEX, "FIRST_FRAME"},
      {6, ARG_INT, "FIRST_RES"},
      {7, ARG_INT, "LAST_RES"},
      {8, ARG_CHAR, "CHAIN", 1}},
     "Helicity of the residues FIRST_RES to LAST_RES of chain CHAIN (a blank chain without it) "
     "from FIRST_FRAME on: a residue is helical in a frame when its phi and psi lie within "
     "TOLERANCE degrees of 303 and 313 and so do those of a neighbour in the stretch. Per block "
     "of frames (ending at every frame that is a multiple of 10) helicity_res_vs_MCstep.dat "
     "holds the helicity of the stretch, its spread and that of every residue, and hel_z.dat "
     "the mean z of the selected atoms (of the stretch when none is selected) with the "
     "depth/helicity class p1 to p4 (|z| above 8 A, helicity below 60 %) and Etotal; hel_E.dat "
     "holds the class energies, helhist_sigma.dat and helhistDG.dat the helicity profile, "
     "helicity_res.dat and helicity_seg.dat the averages per residue and over the stretch.",
     [](V v, char *err, size_t n) { return check_stretch("helicity", v, 2, err, n); }},
    {"beta",
     [](state *s, V v) {
         return calc_beta_graph(s, v->str[3], v->i[5], v->d[4], v->i[6], v->i[7], chain_of(v));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_REAL, "TOLERANCE"},
      {5, ARG_INDEX, "FIRST_FRAME"},
      {6, ARG_INT, "FIRST_RES"},
      {7, ARG_INT, "LAST_RES"},
      {8, ARG_CHAR, "CHAIN", 1}},
     "Strand content of the residues FIRST_RES to LAST_RES of chain CHAIN (a blank chain without "
     "it) from FIRST_FRAME on: a residue is in the strand class when its phi and psi lie within "
     "TOLERANCE degrees of 240 and 120. Writes helicity_res_vs_MCstep.dat per block of frames "
     "(ending at every frame that is a multiple of 10) and helicity_res.dat, as helicity does.",
     [](V v, char *err, size_t n) { return check_stretch("beta", v, 1, err, n); }},
    {"dihpop",
     [](state *s, V v) {
         return calc_dihpop_graph(s, v->str[3], v->d[4], v->d[5], v->str[6], v->str[7], v->str[8]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_REAL, "CENTRE"},
      {5, ARG_REAL, "HALFWIDTH"},
      {6, ARG_WORD, "ATOM"},
      {7, ARG_WORD, "TABLE"},
      {8, ARG_WORD, "AVERAGES"}},
     "Per frame, the percentage of all residues of the system (waters included) whose atom ATOM "
     "has its placing dihedral within HALFWIDTH degrees of CENTRE degrees (the short way round): "
     "TABLE holds step and percentage, AVERAGES the number, mean fraction and spread of the "
     "frames of the last ten intervals of ten per decade of steps (from step 100000 on)."},
    {"av_dihpop",
     [](state *s, V v) { return calc_av_dihpop(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_WORD, "OUTPUT"}, {5, ARG_INDEX, "FIRST_FRAME"}},
     "For every dihedral of the system, the percentages of the frames from FIRST_FRAME on in "
     "which it is gauche+ (below 120 degrees), trans (120 to 240) or gauche- (above 240), with "
     "its atoms, residues and kind (i improper, add for energy terms only, var for those that "
     "place an atom)."},
    {"av_dihpop_molname",
     [](state *s, V v) {
         return calc_av_dihpop_moltype(s, v->str[3], v->str[4], v->str[5], v->d[6]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_WORD, "OUTPUT"},
      {5, ARG_STRING, "MOLECULE"},
      {6, ARG_REAL, "EQUIL"}},
     "The gauche+/trans/gauche- percentages of the dihedrals of the molecules named MOLECULE, "
     "the k-th dihedral of every such molecule pooled into row k, over the frames after the "
     "first EQUIL per cent.",
     [](V v, char *err, size_t n) { return check_share("av_dihpop_molname", v->d[6], err, n); }},
    {"energy",
     [](state *s, V v) { return calc_E_graph(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_STRING, "TABLE"}, {5, ARG_COUNT, "STRIDE"}},
     "Writes the energies stored in frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY as an energy "
     "table TABLE in the layout of E.dat (with the time columns of dynamics)."},
    {"energy_recalc",
     [](state *s, V v) { return calc_E_graph_recalc(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_STRING, "TABLE"}, {5, ARG_COUNT, "STRIDE"}},
     "Recomputes every energy term of frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY with the "
     "Monte Carlo energy model and writes them as an energy table TABLE in the layout of E.dat."},
    {"temperature",
     [](state *, V) { return 1; },
     {{5, ARG_INT, "NUMBER"}},
     "Reads a whole number and does nothing else."},
    {"pdbmovie",
     [](state *s, V v) {
         calc_PDB_movie(s, v->str[3], v->str[4], v->i[5]);
         return 0;
     },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_STRING, "PDB_MOVIE"}, {5, ARG_COUNT, "STRIDE"}},
     "Writes frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY as models 0, 1, 2, ... of the PDB "
     "movie PDB_MOVIE."},
    {"Gkr",
     [](state *s, V v) { return calc_rdf_Gkr(s, v->str[3], v->d[4], v->str[5]); },
     {{3, ARG_WORD, "TRAJECTORY"}, {4, ARG_REAL, "WIDTH"}, {5, ARG_WORD, "OUTPUT"}},
     "Radial distribution of the molecule centres (a water's oxygen, else the centre of mass) in "
     "shells of WIDTH A from 0 to the half box edge in x, over the frames after the first "
     "tenth: per shell r, the running Kirkwood sum of the dipole cosines per molecule, the mean "
     "cosine of the pairs in the shell, and g(r). Prints the dipole moment of the first "
     "molecule in Debye.",
     [](V v, char *err, size_t n) {
         if (v->d[4] > 0) return 1;
         return refuse(err, n, "Gkr: WIDTH must be positive, not %g", v->d[4]);
     }},
    {"diffusion",
     [](state *s, V v) { return calc_diffusion_graph(s, v->str[3], v->str[4]); },
     {{3, ARG_WORD, "TRAJECTORY"}, {4, ARG_WORD, "OUTPUT"}},
     "Mean squared displacement of the molecule centres, unfolded across the periodic box, for "
     "every lag, over the time origins after the first tenth of the frames, as the diffusion "
     "coefficient D = MSD / (6 t) in 1e-5 cm^2/s with its spread. The time between frames is "
     "taken from the stored times (for Monte Carlo frames, whose time is 0: the stored step "
     "distance times the MD time step of the control file); frames must be evenly spaced."},
    {"e_hist",
     [](state *s, V v) {
         return calc_energy_histograms(s, v->str[3], v->str[4], v->d[5], v->d[6], v->d[7],
                                       v->str[8]);
     },
     {{3, ARG_WORD, "TRAJECTORY"},
      {4, ARG_WORD, "OUTPUT"},
      {5, ARG_REAL, "MIN"},
      {6, ARG_REAL, "MAX"},
      {7, ARG_REAL, "WIDTH"},
      {8, ARG_WORD, "TERM"}},
     "Distribution of one energy term over the frames of TRAJECTORY after the first tenth, in "
     "bins of WIDTH from MIN to MAX (values outside count in the first or last bin): OUTPUT "
     "holds the left edge and the fraction of each bin, standard output the mean and standard "
     "deviation. TERM: dih, bnd, ang, nb (Ecoul + Evdw + Ecut) or pot."},
    {"bndgraph",
     [](state *s, V v) {
         return calc_bndgraph(s, v->str[3], v->str[4], v->str[5], v->d[6], v->d[7], v->d[8]);
     },
     {{3, ARG_WORD, "TRAJECTORY"},
      {4, ARG_WORD, "SERIES"},
      {5, ARG_WORD, "DISTRIBUTION"},
      {6, ARG_REAL, "MIN"},
      {7, ARG_REAL, "MAX"},
      {8, ARG_REAL, "WIDTH"}},
     "The length of the first bond of the system over the frames after the first tenth: SERIES "
     "holds step, length, its distance from the force-field length and Ebond; DISTRIBUTION the "
     "fraction of frames per bin of WIDTH A from MIN to MAX (values outside count in the first "
     "or last bin).",
     [](V v, char *err, size_t n) { return check_range("bndgraph", v, err, n); }},
    {"area",
     [](state *s, V v) { return calc_area(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_STRING, "OUTPUT"}, {5, ARG_COUNT, "LIPIDS"}},
     "Per frame the step, the area of the box in the xy plane (A^2) and the area per lipid, "
     "twice the area divided by LIPIDS (the lipids of both leaflets)."},
    {"dihgraph",
     [](state *s, V v) {
         return calc_dihgraph(s, v->str[3], v->str[4], v->str[5], v->d[6], v->d[7], v->d[8]);
     },
     {{3, ARG_WORD, "TRAJECTORY"},
      {4, ARG_WORD, "SERIES"},
      {5, ARG_WORD, "DISTRIBUTION"},
      {6, ARG_REAL, "MIN"},
      {7, ARG_REAL, "MAX"},
      {8, ARG_REAL, "WIDTH"}},
     "The first dihedral of the system (0 to 360 degrees) over the frames after the first "
     "tenth: SERIES holds step, angle and Edihedral; DISTRIBUTION the fraction of frames per "
     "bin of WIDTH degrees from MIN to MAX (values outside count in the first or last bin).",
     [](V v, char *err, size_t n) { return check_range("dihgraph", v, err, n); }},
    {"energy_protein_group",
     [](state *s, V v) {
         return calc_E_protein_group(s, v->str[3], v->str[4], v->i[5], v->str[6], v->str[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "OUTPUT"},
      {5, ARG_COUNT, "STRIDE"},
      {6, ARG_WORD, "GROUP1"},
      {7, ARG_WORD, "GROUP2"}},
     "Coulomb and Lennard-Jones energy between two groups of residues in frames 0, STRIDE, "
     "2 STRIDE, ... of TRAJECTORY (solute-solute and water-solute pairs; water-water pairs are "
     "left out), one line per frame: step, Ecoul, Evdw, their sum. A group is PROTEIN (every "
     "polymer), SOLVENT (every water) or a molecule name. Needs \"use_SSE\" 0."},
    {"scd",
     [](state *s, V v) { return calc_Scd(s, v->str[3], v->str[4], v->str[5], v->str[6], v->d[7]); },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "MOLECULE"},
      {5, ARG_STRING, "ATOM"},
      {6, ARG_STRING, "OUTPUT"},
      {7, ARG_REAL, "EQUIL"}},
     "Order parameter of the CH2 group at the atom that ATOM is bonded to: its two hydrogens "
     "are rebuilt (1.09 A, tetrahedral) from ATOM and its reference atoms, and -<S>, S = (3 "
     "cos^2 - 1)/2 of the C-H vectors against z, with its spread is appended to OUTPUT as one "
     "line labelled with the CH2 atom's name." T1_SCD_ARGS_HELP,
     [](V v, char *err, size_t n) { return check_share("scd", v->d[7], err, n); }},
    {"calc_potential",
     [](state *s, V v) {
         return calc_potential(s, v->str[3], v->str[4], v->i[5], v->i[6], v->d[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "OUTPUT"},
      {5, ARG_INT, "AXIS"},
      {6, ARG_COUNT, "SLABS"},
      {7, ARG_REAL, "EQUIL"}},
     "Charge density, electric field and electrostatic potential across the periodic box in "
     "SLABS slabs along AXIS (0 x, 1 y, 2 z), over the frames after the first EQUIL per cent, "
     "every atom folded into the box of its frame: per slab the distance of its lower edge from "
     "the lower box face (A), the density (e/A^3), the field (V/m) and the potential (V), both "
     "integrated from 0 at the lower face by the trapezoid rule.",
     [](V v, char *err, size_t n) {
         if (v->i[5] < 0 || v->i[5] > 2)
             return refuse(err, n, "calc_potential: AXIS is 0 (x), 1 (y) or 2 (z), not %d",
                           v->i[5]);
         return check_share("calc_potential", v->d[7], err, n);
     }},
    {"T1",
     [](state *s, V v) {
         return calc_bond_acf(s, v->str[3], v->str[4], v->str[5], v->str[6], v->d[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "MOLECULE"},
      {5, ARG_STRING, "ATOM"},
      {6, ARG_STRING, "OUTPUT"},
      {7, ARG_REAL, "EQUIL"}},
     "Second-order Legendre autocorrelation C(t) of the bond vector from ATOM to the atom it is "
     "bonded to, averaged over all such atoms, written to OUTPUT against t (ps; the frame "
     "distance in steps times the MD time step); prints the correlation time (the integral of "
     "C) and T1 = 1/(0.01855 tcorr) s." T1_SCD_ARGS_HELP,
     [](V v, char *err, size_t n) { return check_share("T1", v->d[7], err, n); }},
};

const int32_t analysis_command_count = sizeof analysis_commands / sizeof analysis_commands[0];
