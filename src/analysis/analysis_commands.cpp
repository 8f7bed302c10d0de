// The command table of the analysis entry, in the order the command word is tested.
//
// Adding a command: declare its operation in its own module header under src/analysis/, then
// fill its row here: the handler (a small lambda that passes the converted arguments, by
// position, to the operation), the arguments in the order the user types them (position in the
// argument vector, form, name for the usage, optional group) and the help text. The entry counts
// and converts the arguments before the handler runs, and zelko_analysis lists the row in its
// help. A row without a handler ends with "not available in this build yet".
#include "analysis/analysis.h"

#include "analysis/e_f_dbl_selection.h"
#include "analysis/energy_graph.h"
#include "analysis/xyz_convert.h"

namespace {

using V = const analysis_values *;

// A row whose command is not in this build yet.
constexpr analysis_command pending(const char *word) {
    return analysis_command{word, nullptr, {}, ""};
}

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
    pending("calc_backbone_dihedral_acf"),
    {"reduce_xyz_10",
     [](state *s, V v) {
         reduce_xyz_10(v->str[3], v->str[4], s);
         return 0;
     },
     {{3, ARG_STRING, "TRAJECTORY"}, {4, ARG_STRING, "OUTPUT"}},
     "Writes frames 0, 10, 20, ... of TRAJECTORY to the trajectory OUTPUT."},
    pending("fit_movie_phase"),
    pending("hbond_helix"),
    pending("helicity"),
    pending("beta"),
    pending("dihpop"),
    pending("av_dihpop"),
    pending("av_dihpop_molname"),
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
    pending("Gkr"),
    pending("diffusion"),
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
    pending("bndgraph"),
    pending("area"),
    pending("dihgraph"),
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
    pending("scd"),
    pending("calc_potential"),
    pending("T1"),
};

const int32_t analysis_command_count = sizeof analysis_commands / sizeof analysis_commands[0];
