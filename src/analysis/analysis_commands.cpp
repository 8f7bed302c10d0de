// The command table of the analysis entry, in the order the command word is tested.
//
// Adding a command: declare its operation in its own module header under src/analysis/, then
// fill its row here: the handler (a small lambda that passes the converted arguments, by
// position, to the operation), the arguments in the order the user types them (position in the
// argument vector, form, name for the usage, optional group) and the help text. The entry counts
// and converts the arguments before the handler runs, and zelko_analysis lists the row in its
// help.
#include "analysis/analysis.h"

#include <cstdarg>
#include <cstdio>

#include "analysis/cluster.h"
#include "analysis/depth_tilt.h"
#include "analysis/dihedral_acf.h"
#include "analysis/dihpop.h"
#include "analysis/distributions.h"
#include "analysis/e_f_dbl_selection.h"
#include "analysis/energy_graph.h"
#include "analysis/fit_movie.h"
#include "analysis/free_energy_graphs.h"
#include "analysis/hbond.h"
#include "analysis/helicity.h"
#include "analysis/membrane_area.h"
#include "analysis/potential.h"
#include "analysis/rdf.h"
#include "analysis/relaxation.h"
#include "analysis/rmsd.h"
#include "analysis/xyz_convert.h"

namespace {

using V = const analysis_values *;

// Writes the reason for refusing the arguments to err and returns 0.
int32_t refuse(char *err, size_t n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats with vsnprintf, which cuts the reason to n - 1 bytes, and always returns 0, so a check
// can end with return refuse(...).
int32_t refuse(char *err, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, n, fmt, ap);
    va_end(ap);
    return 0;
}

// An equilibration share must leave frames: from 0 up to (not including) 100 per cent.
int32_t check_share(const char *word, double share, char *err, size_t n) {
    // A share of 0 passes and 100 fails: 99.5 leaves half a per cent of the frames, while 100
    // would leave none. Negative shares fail; non-finite ones never arrive, because ARG_REAL
    // refuses them.
    if (share >= 0 && share < 100) return 1;
    return refuse(err, n, "%s: EQUIL is a share in per cent from 0 to below 100, not %g", word,
                  share);
}

// A bin range (MIN, MAX, WIDTH at positions p, p + 1, p + 2) must hold bins: a positive WIDTH,
// MAX above MIN.
int32_t check_range(const char *word, V v, int p, char *err, size_t n) {
    // p is the position of MIN. Only the sign of WIDTH and the order of the bounds are tested: MIN
    // 0, MAX 10, WIDTH 0.5 passes; MIN 10 with MAX 10 fails; and a WIDTH of 20 over 0 to 10 passes
    // with a single bin.
    if (v->d[p + 2] > 0 && v->d[p + 1] > v->d[p]) return 1;
    return refuse(err, n, "%s: the range %g to %g in bins of %g holds no bin", word, v->d[p],
                  v->d[p + 1], v->d[p + 2]);
}

// The free-energy commands that build one series: SERIES (position 7) must be 1.
int32_t check_one_series(const char *word, V v, char *err, size_t n) {
    // SERIES is read as ARG_COUNT, so values below 1 are already refused; this check narrows it to
    // exactly 1. Position 7 is where both zDG and tilt_z_DG place SERIES.
    if (v->i[7] == 1) return 1;
    return refuse(err, n, "%s: SERIES must be 1 (the command builds one series), not %d", word,
                  v->i[7]);
}

// The stretch of "helicity" and "beta": LAST_RES not below FIRST_RES (+1 for the neighbour rule
// of "helicity").
int32_t check_stretch(const char *word, V v, int min_len, char *err, size_t n) {
    // The length is taken in 64 bits, so FIRST_RES INT32_MIN with LAST_RES INT32_MAX cannot
    // overflow. With min_len 2, FIRST_RES 5 and LAST_RES 5 give 1 and fail, while LAST_RES 6
    // passes; with min_len 1 a single residue passes.
    if (static_cast<int64_t>(v->i[7]) - v->i[6] + 1 >= min_len) return 1;
    return refuse(err, n, "%s: LAST_RES %d must be at least FIRST_RES %d%s", word, v->i[7], v->i[6],
                  min_len > 1 ? " + 1" : "");
}

// The optional residue range whose first bound is at position p.
residue_range range_at(V v, int p) {
    // FIRST_RES and LAST_RES share one optional group, so the flag of the first bound stands for
    // both. Without them, both bounds are the zeros left by the reset in parse_analysis_args.
    return {v->given[p], v->i[p], v->i[p + 1]};
}

// CHAIN sits at position 8 in helicity and beta; a blank stands for no chain given.
char chain_of(V v) {
    return v->given[8] ? v->c[8] : ' ';
}

// The arguments "T1" and "scd" share, in their help texts.
#define T1_SCD_ARGS_HELP                                                                           \
    " MOLECULE and ATOM are compared exactly with the names of the molecules and atoms; EQUIL "    \
    "is the share of the frames, in per cent, left out at the start."

} // namespace

// Rows name the word, handler, args and help, plus check and fixed_outputs where needed. Members
// left out take their defaults (no check, no fixed names), and unused argument slots are zero,
// which ends each argument list at a null name. find_analysis_command takes the first row whose
// word matches, and print_analysis_commands lists the rows in this order.
const analysis_command analysis_commands[] = {
    {"z_tilt",
     [](state *s, V v) {
         // CHAIN (group 2) can only follow FIRST_RES and LAST_RES (group 1), since arguments fill
         // their positions in typed order; its presence reaches the operation as a flag beside the
         // character. TABLE may not be named z_tilt_av10.dat, the file written beside it.
         return calc_z_tilt_graph(s, v->str[3], v->str[4], v->str[5], v->i[6], range_at(v, 7),
                                  v->given[9], v->c[9]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_OUTPUT, "TABLE"},
      {5, ARG_SELECTION, "SELECTION"},
      {6, ARG_COUNT, "STRIDE"},
      {7, ARG_INT, "FIRST_RES", 1},
      {8, ARG_INT, "LAST_RES", 1},
      {9, ARG_CHAR, "CHAIN", 2}},
     "Depth and orientation along z (the membrane normal) in frames 0, STRIDE, 2 STRIDE, ... of "
     "TRAJECTORY: per frame the step, the z of the selection's centre (A), the tilt of its long "
     "axis (least inertia, unit masses) against z and the kink between the long axes of its two "
     "halves (degrees, 0 to 90). SELECTION backbone takes the atoms named CA, all every atom; "
     "FIRST_RES to LAST_RES of chain CHAIN (blank without CHAIN) narrow it. The halves "
     "are the residues FIRST_RES to mid - 1 and mid to LAST_RES, mid = (FIRST_RES + LAST_RES)/2 "
     "(without a range the system's first and last residue, chain blank). z_tilt_av10.dat gets "
     "the means since its previous line at every frame that is a multiple of 10.",
     nullptr,
     {"z_tilt_av10.dat"}},
    {"rmsd",
     [](state *s, V v) {
         // The arguments pass in typed order, so SELECTION is str[6] here, not str[5] as in
         // z_tilt.
         return calc_rmsd_graph(s, v->str[3], v->str[4], v->str[5], v->str[6], v->i[7],
                                range_at(v, 8));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_OUTPUT, "TABLE"},
      {5, ARG_STRING, "REFERENCE"},
      {6, ARG_SELECTION, "SELECTION"},
      {7, ARG_COUNT, "STRIDE"},
      {8, ARG_INT, "FIRST_RES", 1},
      {9, ARG_INT, "LAST_RES", 1}},
     "RMSD (A) after optimal superposition of frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY "
     "onto the PDB structure REFERENCE, one line per frame: step, RMSD. The fit takes the "
     "atoms named CA (SELECTION backbone) or every atom (SELECTION all), of residues FIRST_RES "
     "to LAST_RES when given, that REFERENCE holds (matched by residue and atom name; the "
     "number of selected atoms it lacks is reported)."},
    {"rmsdhist",
     [](state *s, V v) {
         // rmsdhist has no SELECTION, so positions 6 and 7 hold STRIDE and FIRST_FRAME. TABLE is
         // refused under the two names that the command writes itself.
         return calc_rmsd_hist(s, v->str[3], v->str[4], v->str[5], v->i[6], v->i[7],
                               range_at(v, 8));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_OUTPUT, "TABLE"},
      {5, ARG_STRING, "REFERENCE"},
      {6, ARG_COUNT, "STRIDE"},
      {7, ARG_INDEX, "FIRST_FRAME"},
      {8, ARG_INT, "FIRST_RES", 1},
      {9, ARG_INT, "LAST_RES", 1}},
     "As rmsd on the atoms named CA for frames FIRST_FRAME, + STRIDE, ...; every frame is "
     "moved by its fit and written to movie_hist.pdb (models numbered by frame), and "
     "rmsd_hist.dat gets per residue the mean and standard deviation of the distance (A) of its "
     "CA from the reference after the fit (n/a where the reference lacks it).",
     nullptr,
     {"movie_hist.pdb", "rmsd_hist.dat"}},
    {"rmsdDG",
     [](state *s, V v) {
         // This row reads neither position 6 nor 7; the mapped vector holds "" there and their
         // given flags stay 0. MIN, MAX and WIDTH come as doubles from positions 8 to 10, and the
         // table name from 11.
         return calc_rmsd_free_energy_graph(s, v->str[3], v->str[4], v->str[5], v->d[8], v->d[9],
                                            v->d[10], v->str[11], range_at(v, 12));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "REFERENCE"},
      {5, ARG_SELECTION, "SELECTION"},
      {8, ARG_REAL, "MIN"},
      {9, ARG_REAL, "MAX"},
      {10, ARG_REAL, "WIDTH"},
      {11, ARG_OUTPUT, "TABLE"},
      {12, ARG_INT, "FIRST_RES", 1},
      {13, ARG_INT, "LAST_RES", 1}},
     "Free-energy profile along the RMSD from REFERENCE (fit as in rmsd) over every frame of "
     "TRAJECTORY, in bins of WIDTH A from MIN to MAX: per bin its left edge, count, G = -kT "
     "ln(n/N) relative to the most populated bin, the mean Epot and its standard deviation "
     "(kcal/mol; T stored with the last frame).",
     [](V v, char *err, size_t n) { return check_range("rmsdDG", v, 8, err, n); }},
    {"zDG",
     [](state *s, V v) {
         // Typed as zDG TRAJ 1 -20 20 0.5, the five values land at positions 3, 7, 8, 9 and 10,
         // and positions 4 to 6 get "". SERIES is passed on even though the check fixes it at 1.
         return calc_z_free_energy_graph(s, v->str[3], v->i[7], v->d[8], v->d[9], v->d[10]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {7, ARG_COUNT, "SERIES"},
      {8, ARG_REAL, "MIN"},
      {9, ARG_REAL, "MAX"},
      {10, ARG_REAL, "WIDTH"}},
     "Free-energy profile along the z of the mean position of all atoms over every frame of "
     "TRAJECTORY, bins of WIDTH A from MIN to MAX (SERIES must be 1): zDG.dat per bin the left "
     "edge, count, G, its spread, the mean Etotal, T dS and the standard deviation of Etotal; "
     "zsigma.dat the convergence of G per block of 100 frames.",
     [](V v, char *err, size_t n) -> int32_t {
         // && stops at the first refusal, so err holds that reason and the range is tested only
         // when SERIES is 1. The trailing -> int32_t is needed because && yields bool, and a
         // lambda returning bool would not convert to analysis_check.
         return check_one_series("zDG", v, err, n) && check_range("zDG", v, 8, err, n);
     }},
    {"tilt_z_DG",
     [](state *s, V v) {
         // Thirteen arguments: STRIDE, FIRST_FRAME and SERIES as whole numbers at 5 to 7, the z
         // bin range at 8 to 10, the tilt bin range at 11 to 13 and the optional residue range at
         // 14 and 15.
         return calc_tilt_z_free_energy_graph(s, v->str[3], v->str[4], v->i[5], v->i[6], v->i[7],
                                              v->d[8], v->d[9], v->d[10], v->d[11], v->d[12],
                                              v->d[13], range_at(v, 14));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_SELECTION, "SELECTION"},
      {5, ARG_COUNT, "STRIDE"},
      {6, ARG_INDEX, "FIRST_FRAME"},
      {7, ARG_COUNT, "SERIES"},
      {8, ARG_REAL, "ZMIN"},
      {9, ARG_REAL, "ZMAX"},
      {10, ARG_REAL, "DZ"},
      {11, ARG_REAL, "TILTMIN"},
      {12, ARG_REAL, "TILTMAX"},
      {13, ARG_REAL, "DTILT"},
      {14, ARG_INT, "FIRST_RES", 1},
      {15, ARG_INT, "LAST_RES", 1}},
     "Free-energy surface over the depth z of the mean position of all atoms (A) and the tilt "
     "against z of the long axis of the selection (degrees; axis about that mean) in frames "
     "FIRST_FRAME, + STRIDE, ...; SELECTION as in z_tilt, SERIES must be 1. tilt_z_DG2.dat "
     "lists every filled cell: its lower corner and G relative to the most populated cell.",
     [](V v, char *err, size_t n) -> int32_t {
         // Both bin ranges are checked by the same rule, positions 8 to 10 for z and 11 to 13 for
         // the tilt; the first failing test writes err.
         return check_one_series("tilt_z_DG", v, err, n) &&
                check_range("tilt_z_DG", v, 8, err, n) && check_range("tilt_z_DG", v, 11, err, n);
     }},
    {"rmsdDG2",
     [](state *s, V v) {
         // Fourteen arguments on positions 3 to 16; the table name comes after the bin ranges, at
         // 14, so the residue range moves to 15 and 16.
         return calc_rmsd_free_energy_graph2D(s, v->str[3], v->str[4], v->str[5], v->i[6], v->i[7],
                                              v->d[8], v->d[9], v->d[10], v->d[11], v->d[12],
                                              v->d[13], v->str[14], range_at(v, 15));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "REFERENCE"},
      {5, ARG_SELECTION, "SELECTION"},
      {6, ARG_COUNT, "STRIDE"},
      {7, ARG_INDEX, "FIRST_FRAME"},
      {8, ARG_REAL, "XMIN"},
      {9, ARG_REAL, "XMAX"},
      {10, ARG_REAL, "DX"},
      {11, ARG_REAL, "YMIN"},
      {12, ARG_REAL, "YMAX"},
      {13, ARG_REAL, "DY"},
      {14, ARG_OUTPUT, "TABLE"},
      {15, ARG_INT, "FIRST_RES", 1},
      {16, ARG_INT, "LAST_RES", 1}},
     "Free-energy surface over the RMSD from REFERENCE (x, fit as in rmsd) and the radius of "
     "gyration of all atoms (y, A) in frames FIRST_FRAME, + STRIDE, ...: every filled cell with "
     "its lower corner and G relative to the most populated cell.",
     [](V v, char *err, size_t n) -> int32_t {
         // The x (RMSD) bins are at 8 to 10 and the y (radius of gyration) bins at 11 to 13.
         return check_range("rmsdDG2", v, 8, err, n) && check_range("rmsdDG2", v, 11, err, n);
     }},
    {"cluster",
     [](state *s, V v) {
         // This row has no trajectory argument, so position 3 is SELECTION. SKIP is an index, so 0
         // is accepted, while FILES and STRIDE must be at least 1.
         return cluster_analysis(s, v->str[3], v->i[4], v->i[5], v->i[6], v->d[7]);
     },
     {{3, ARG_SELECTION, "SELECTION"},
      {4, ARG_COUNT, "STRIDE"},
      {5, ARG_INDEX, "SKIP"},
      {6, ARG_COUNT, "FILES"},
      {7, ARG_REAL, "CUTOFF"}},
     "Clusters the frames SKIP + STRIDE - 1, SKIP + 2 STRIDE - 1, ... of movie1.xyz to "
     "movie<FILES>.xyz by their RMSD after superposition (SELECTION backbone: atoms named CA, "
     "all: every atom): the frame with the most unassigned frames below CUTOFF A (itself "
     "included) is the next centre and takes them. cluster.dat: per cluster its size, share, "
     "cumulative share, visits and mean and spread of their duration; for clusters of two "
     "frames or more cluster####.pdb (centre) and cluster####.dat (RMSD of every frame from "
     "it).",
     [](V v, char *err, size_t n) {
         // ARG_REAL already refuses non-finite text; this check also refuses a cut-off of 0 or
         // below, e.g. 0 or -1.5.
         if (v->d[7] > 0) return 1;
         return refuse(err, n, "cluster: the RMSD cut-off must be above 0, not %g", v->d[7]);
     }},
    {"convert_pdb_xyz",
     [](state *s, V v) {
         // The only row that reads position 2: PDB_MOVIE is the first typed argument and lands
         // there. convert_pdb_to_xyz gives no result, so the handler returns 0.
         convert_pdb_to_xyz(v->str[2], v->str[3], s);
         return 0;
     },
     {{2, ARG_STRING, "PDB_MOVIE"}, {3, ARG_OUTPUT, "TRAJECTORY"}},
     "Writes one trajectory frame per model of the multi-model PDB file PDB_MOVIE: each model "
     "is put onto the system and rebuilt (waters with the TIP3P geometry, other atoms from their "
     "internal coordinates), the box is taken from its CRYST1 line."},
    {"fit_movie",
     [](state *s, V v) {
         // The residue range is at 7 and 8. SELECTION is passed as text, which ARG_SELECTION
         // restricts to "backbone" or "all".
         return fit_movie(s, v->str[3], v->str[4], v->i[5], v->str[6], range_at(v, 7));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_SELECTION, "SELECTION"},
      {5, ARG_COUNT, "STRIDE"},
      {6, ARG_OUTPUT, "PDB_MOVIE"},
      {7, ARG_INT, "FIRST_RES", 1},
      {8, ARG_INT, "LAST_RES", 1}},
     "Writes frames STRIDE - 1, 2 STRIDE - 1, ... of TRAJECTORY as models 0, 1, ... of "
     "PDB_MOVIE, each superposed on the model before it by the best fit of the selection "
     "(backbone: atoms named CA, all: every atom; residues FIRST_RES to LAST_RES when given)."},
    {"fit_movie_membrane",
     [](state *s, V v) {
         // Uses the same positions and forms as fit_movie; only the operation called differs.
         return fit_movie_membrane(s, v->str[3], v->str[4], v->i[5], v->str[6], range_at(v, 7));
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_SELECTION, "SELECTION"},
      {5, ARG_COUNT, "STRIDE"},
      {6, ARG_OUTPUT, "PDB_MOVIE"},
      {7, ARG_INT, "FIRST_RES", 1},
      {8, ARG_INT, "LAST_RES", 1}},
     "Writes frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY as models 0, 1, ... of PDB_MOVIE, "
     "each moved in x and y so that the selection (as in fit_movie) is centred at x = y = 0; z "
     "is left as it is."},
    {"calc_backbone_dihedral_acf",
     [](state *s, V v) {
         // FIRST, LAST and STRIDE are at 4, 5 and 6; the check compares the first two.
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
         // LAST equal to FIRST passes (one frame); FIRST 10 with LAST 9 is refused.
         if (v->i[5] >= v->i[4]) return 1;
         return refuse(err, n, "calc_backbone_dihedral_acf: LAST %d lies before FIRST %d", v->i[5],
                       v->i[4]);
     }},
    {"reduce_xyz_10",
     [](state *s, V v) {
         // reduce_xyz_10 gives no result, so the handler returns 0.
         reduce_xyz_10(v->str[3], v->str[4], s);
         return 0;
     },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_OUTPUT, "OUTPUT"}},
     "Writes frames 0, 10, 20, ... of TRAJECTORY to the trajectory OUTPUT."},
    {"fit_movie_phase",
     [](state *s, V v) {
         // Two outputs, PDB_MOVIE and OUTPUT; check_analysis_outputs refuses the call when both
         // name the same file.
         return fit_movie_phase(s, v->str[3], v->str[4], v->str[5], v->str[6], v->i[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "MOLECULE"},
      {5, ARG_OUTPUT, "PDB_MOVIE"},
      {6, ARG_OUTPUT, "OUTPUT"},
      {7, ARG_COUNT, "STRIDE"}},
     "Moves every frame of TRAJECTORY along z so that the mean z of the centres of the "
     "molecules named MOLECULE (a water's oxygen, else the centre of mass; each at its periodic "
     "image nearest the first one's) is 0, wraps the molecules into the box (centred at z = 0) "
     "and writes every frame to the trajectory OUTPUT and frames 0, STRIDE, 2 STRIDE, ... to "
     "PDB_MOVIE (models numbered by frame). Needs a periodic box in every frame."},
    {"hbond_helix",
     [](state *s, V v) {
         // SERIES is ARG_INT here, so any whole number, negative ones included, reaches the
         // operation. The fixed pattern keeps TABLE off the names of the per-pair series files,
         // e.g. hbond_O_(1)__HN_(5).dat.
         return calc_helix_hbond_graph(s, v->str[3], v->str[4], v->i[5], v->i[6], v->i[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_OUTPUT, "TABLE"},
      {5, ARG_COUNT, "STRIDE"},
      {6, ARG_INDEX, "OFFSET"},
      {7, ARG_INT, "SERIES"}},
     "Backbone hydrogen bonds O(k) - HN(k + OFFSET) within every molecule over the frames 0, "
     "STRIDE, 2 STRIDE, ...: TABLE holds the percentage of frames in which each pair is bonded "
     "(n/a where an atom is missing); SERIES 1 also writes the 0/1 series of every pair to "
     "hbond_O_(RES)__HN_(RES).dat. The amide hydrogen is looked up as HN, else as H. A pair is "
     "bonded when O and H are closer than 4.5 A and the angle C-O...H is above 0; as that angle "
     "is 0 only with C and H on one ray from O, this is in effect a distance test.",
     nullptr,
     {"hbond_*_(*)__*_(*).dat"}},
    {"helicity",
     [](state *s, V v) {
         // The operation takes FIRST_FRAME (i[5]) before TOLERANCE (d[4]), the reverse of the
         // typed order; CHAIN comes through chain_of.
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
         // Uses the same layout as helicity, but its stretch check allows a single residue.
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
         // ATOM, TABLE and AVERAGES are one-word texts; the two outputs are checked against each
         // other as well as against the run's files.
         return calc_dihpop_graph(s, v->str[3], v->d[4], v->d[5], v->str[6], v->str[7], v->str[8]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_REAL, "CENTRE"},
      {5, ARG_REAL, "HALFWIDTH"},
      {6, ARG_WORD, "ATOM"},
      {7, ARG_OUTPUT_WORD, "TABLE"},
      {8, ARG_OUTPUT_WORD, "AVERAGES"}},
     "Per frame, the percentage of all residues of the system (waters included) whose atom ATOM "
     "has its placing dihedral within HALFWIDTH degrees of CENTRE degrees (the short way round): "
     "TABLE holds step and percentage, AVERAGES the number, mean fraction and spread of the "
     "frames of the last ten intervals of ten per decade of steps (from step 100000 on)."},
    {"av_dihpop",
     [](state *s, V v) { return calc_av_dihpop(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_OUTPUT_WORD, "OUTPUT"}, {5, ARG_INDEX, "FIRST_FRAME"}},
     "For every dihedral of the system, the percentages of the frames from FIRST_FRAME on in "
     "which it is gauche+ (below 120 degrees), trans (120 to 240) or gauche- (above 240), with "
     "its atoms, residues and kind (i improper, add for energy terms only, var for those that "
     "place an atom)."},
    {"av_dihpop_molname",
     [](state *s, V v) {
         // EQUIL at 6 is a share checked by check_share; MOLECULE is ARG_STRING, not a word, so it
         // may hold blanks.
         return calc_av_dihpop_moltype(s, v->str[3], v->str[4], v->str[5], v->d[6]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_OUTPUT_WORD, "OUTPUT"},
      {5, ARG_STRING, "MOLECULE"},
      {6, ARG_REAL, "EQUIL"}},
     "The gauche+/trans/gauche- percentages of the dihedrals of the molecules named MOLECULE, "
     "the k-th dihedral of every such molecule pooled into row k, over the frames after the "
     "first EQUIL per cent.",
     [](V v, char *err, size_t n) { return check_share("av_dihpop_molname", v->d[6], err, n); }},
    {"energy",
     [](state *s, V v) { return calc_E_graph(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_OUTPUT, "TABLE"}, {5, ARG_COUNT, "STRIDE"}},
     "Writes the energies stored in frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY as an energy "
     "table TABLE in the layout of E.dat (with the time columns of dynamics)."},
    {"energy_recalc",
     [](state *s, V v) { return calc_E_graph_recalc(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_OUTPUT, "TABLE"}, {5, ARG_COUNT, "STRIDE"}},
     "Recomputes every energy term of frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY with the "
     "Monte Carlo energy model and writes them as an energy table TABLE in the layout of E.dat."},
    {"temperature",
     [](state *, V) { return 1; },
     {{5, ARG_INT, "NUMBER"}},
     "Reads a whole number and does nothing else."},
    {"pdbmovie",
     [](state *s, V v) {
         // calc_PDB_movie gives no result, so the handler returns 0.
         calc_PDB_movie(s, v->str[3], v->str[4], v->i[5]);
         return 0;
     },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_OUTPUT, "PDB_MOVIE"}, {5, ARG_COUNT, "STRIDE"}},
     "Writes frames 0, STRIDE, 2 STRIDE, ... of TRAJECTORY as models 0, 1, 2, ... of the PDB "
     "movie PDB_MOVIE."},
    {"Gkr",
     [](state *s, V v) { return calc_rdf_Gkr(s, v->str[3], v->d[4], v->str[5]); },
     {{3, ARG_WORD, "TRAJECTORY"}, {4, ARG_REAL, "WIDTH"}, {5, ARG_OUTPUT_WORD, "OUTPUT"}},
     "Radial distribution of the molecule centres (a water's oxygen, else the centre of mass) in "
     "shells of WIDTH A from 0 to the half box edge in x, over the frames after the first "
     "tenth: per shell r, the running Kirkwood sum of the dipole cosines per molecule, the mean "
     "cosine of the pairs in the shell, and g(r). Prints the dipole moment of the first "
     "molecule in Debye.",
     [](V v, char *err, size_t n) {
         // A WIDTH of 0 or below is refused; this row has no MIN or MAX to order.
         if (v->d[4] > 0) return 1;
         return refuse(err, n, "Gkr: WIDTH must be positive, not %g", v->d[4]);
     }},
    {"diffusion",
     [](state *s, V v) { return calc_diffusion_graph(s, v->str[3], v->str[4]); },
     {{3, ARG_WORD, "TRAJECTORY"}, {4, ARG_OUTPUT_WORD, "OUTPUT"}},
     "Mean squared displacement of the molecule centres, unfolded across the periodic box, for "
     "every lag, over the time origins after the first tenth of the frames, as the diffusion "
     "coefficient D = MSD / (6 t) in 1e-5 cm^2/s with its spread. The time between frames is "
     "taken from the stored times (for Monte Carlo frames, whose time is 0: the stored step "
     "distance times the MD time step of the control file); frames must be evenly spaced."},
    {"e_hist",
     [](state *s, V v) {
         // The bins are at positions 5 to 7 and TERM at 8, passed in typed order; this row has no
         // check.
         return calc_energy_histograms(s, v->str[3], v->str[4], v->d[5], v->d[6], v->d[7],
                                       v->str[8]);
     },
     {{3, ARG_WORD, "TRAJECTORY"},
      {4, ARG_OUTPUT_WORD, "OUTPUT"},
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
         // Here the bin range starts at position 6, after two outputs, so check_range is called
         // with 6.
         return calc_bndgraph(s, v->str[3], v->str[4], v->str[5], v->d[6], v->d[7], v->d[8]);
     },
     {{3, ARG_WORD, "TRAJECTORY"},
      {4, ARG_OUTPUT_WORD, "SERIES"},
      {5, ARG_OUTPUT_WORD, "DISTRIBUTION"},
      {6, ARG_REAL, "MIN"},
      {7, ARG_REAL, "MAX"},
      {8, ARG_REAL, "WIDTH"}},
     "The length of the first bond of the system over the frames after the first tenth: SERIES "
     "holds step, length, its distance from the force-field length and Ebond; DISTRIBUTION the "
     "fraction of frames per bin of WIDTH A from MIN to MAX (values outside count in the first "
     "or last bin).",
     [](V v, char *err, size_t n) { return check_range("bndgraph", v, 6, err, n); }},
    {"area",
     [](state *s, V v) { return calc_area(s, v->str[3], v->str[4], v->i[5]); },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_OUTPUT, "OUTPUT"}, {5, ARG_COUNT, "LIPIDS"}},
     "Per frame the step, the area of the box in the xy plane (A^2) and the area per lipid, "
     "twice the area divided by LIPIDS (the lipids of both leaflets)."},
    {"dihgraph",
     [](state *s, V v) {
         // Like bndgraph, the bin range follows the two outputs at position 6.
         return calc_dihgraph(s, v->str[3], v->str[4], v->str[5], v->d[6], v->d[7], v->d[8]);
     },
     {{3, ARG_WORD, "TRAJECTORY"},
      {4, ARG_OUTPUT_WORD, "SERIES"},
      {5, ARG_OUTPUT_WORD, "DISTRIBUTION"},
      {6, ARG_REAL, "MIN"},
      {7, ARG_REAL, "MAX"},
      {8, ARG_REAL, "WIDTH"}},
     "The first dihedral of the system (0 to 360 degrees) over the frames after the first "
     "tenth: SERIES holds step, angle and Edihedral; DISTRIBUTION the fraction of frames per "
     "bin of WIDTH degrees from MIN to MAX (values outside count in the first or last bin).",
     [](V v, char *err, size_t n) { return check_range("dihgraph", v, 6, err, n); }},
    {"energy_protein_group",
     [](state *s, V v) {
         // GROUP1 and GROUP2 are single words, so each names a group by one blank-free token.
         return calc_E_protein_group(s, v->str[3], v->str[4], v->i[5], v->str[6], v->str[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_OUTPUT, "OUTPUT"},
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
      {6, ARG_OUTPUT, "OUTPUT"},
      {7, ARG_REAL, "EQUIL"}},
     "Order parameter of the CH2 group at the atom that ATOM is bonded to: its two hydrogens "
     "are rebuilt (1.09 A, tetrahedral) from ATOM and its reference atoms, and -<S>, S = (3 "
     "cos^2 - 1)/2 of the C-H vectors against z, with its spread is appended to OUTPUT as one "
     "line labelled with the CH2 atom's name." T1_SCD_ARGS_HELP,
     [](V v, char *err, size_t n) { return check_share("scd", v->d[7], err, n); }},
    {"calc_potential",
     [](state *s, V v) {
         // AXIS is read as ARG_INT, so -1 or 3 convert and are then refused by the check, whose
         // message names the allowed axes.
         return calc_potential(s, v->str[3], v->str[4], v->i[5], v->i[6], v->d[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_OUTPUT, "OUTPUT"},
      {5, ARG_INT, "AXIS"},
      {6, ARG_COUNT, "SLABS"},
      {7, ARG_REAL, "EQUIL"}},
     "Charge density, electric field and electrostatic potential across the periodic box in "
     "SLABS slabs along AXIS (0 x, 1 y, 2 z), over the frames after the first EQUIL per cent, "
     "every atom folded into the box of its frame: per slab the distance of its lower edge from "
     "the lower box face (A), the density (e/A^3), the field (V/m) and the potential (V), both "
     "integrated from 0 at the lower face by the trapezoid rule.",
     [](V v, char *err, size_t n) {
         // AXIS is tested first, then EQUIL, so the first refusal is the one reported.
         if (v->i[5] < 0 || v->i[5] > 2)
             return refuse(err, n, "calc_potential: AXIS is 0 (x), 1 (y) or 2 (z), not %d",
                           v->i[5]);
         return check_share("calc_potential", v->d[7], err, n);
     }},
    {"T1",
     [](state *s, V v) {
         // The last row of the table; analysis() compares an unknown word with this word.
         return calc_bond_acf(s, v->str[3], v->str[4], v->str[5], v->str[6], v->d[7]);
     },
     {{3, ARG_STRING, "TRAJECTORY"},
      {4, ARG_STRING, "MOLECULE"},
      {5, ARG_STRING, "ATOM"},
      {6, ARG_OUTPUT, "OUTPUT"},
      {7, ARG_REAL, "EQUIL"}},
     "Second-order Legendre autocorrelation C(t) of the bond vector from ATOM to the atom it is "
     "bonded to, averaged over all such atoms, written to OUTPUT against t (ps; the frame "
     "distance in steps times the MD time step); prints the correlation time (the integral of "
     "C) and T1 = 1/(0.01855 tcorr) s." T1_SCD_ARGS_HELP,
     [](V v, char *err, size_t n) { return check_share("T1", v->d[7], err, n); }},
};

// Computed from the array, so adding or removing a row keeps the count that find_analysis_command
// and print_analysis_commands loop over.
const int32_t analysis_command_count = sizeof analysis_commands / sizeof analysis_commands[0];
