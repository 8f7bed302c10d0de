#include "analysis/run_outputs.h"

#include <fnmatch.h>

#include <cstring>

namespace {

// Name patterns (fnmatch) of every file a run may write, with what the run keeps there.
const struct {
    const char *pattern, *kind;
} RUN_OUTPUTS[] = {
    {"E.dat", "the energy table E.dat"},
    {"NPT.dat", "the temperature and pressure table NPT.dat"},
    {"dE.dat", "the move table dE.dat"},
    {"av.dat", "the averages av.dat"},
    {"av_vs_step.dat", "the averages by step av_vs_step.dat"},
    {"E_table.dat", "the energy table of given structures E_table.dat"},
    {"errors_E.dat", "the consistency-check table errors_E.dat"},
    {"output.dat", "the run summary output.dat"},
    {"movie.pdb", "the PDB movie movie.pdb"},
    {"movie.xyz", "the trajectory movie.xyz"},
    {"last.xyz", "the latest frame last.xyz"},
    {"structure_initial.pdb", "the start structure structure_initial.pdb"},
    {"structure_last.pdb", "the latest structure structure_last.pdb"},
    {"structure_check.pdb", "the structure of a failed check structure_check.pdb"},
    {"system_check", "the state of a failed check system_check"},
    {"system", "the state file system"},
    // what a new run moves aside from an earlier run in the same directory
    {"E.dat.old", "the energy table of an earlier run E.dat.old"},
    {"NPT.dat.old", "the temperature and pressure table of an earlier run NPT.dat.old"},
    {"dE.dat.old", "the move table of an earlier run dE.dat.old"},
    {"movie.pdb.old", "the PDB movie of an earlier run movie.pdb.old"},
    {"movie.xyz.old", "the trajectory of an earlier run movie.xyz.old"},
    {"system.old", "the state file of an earlier run system.old"},
    // the restart file, its temporary copy and the copies a new run puts aside
    {"system_restart*", "the restart file (system_restart...)"},
    {"sys[0-9]*.z", "a z-matrix snapshot (sys<step>.z)"},
    {"sys[0-9]*.pdb", "a structure snapshot (sys<step>.pdb)"},
    {"state_[0-9]*_[0-9]*.dat", "a constraint-failure dump (state_<step>_<stage>.dat)"},
    {"structure_[0-9]*_[0-9]*.pdb",
     "a constraint-failure structure (structure_<step>_<stage>.pdb)"},
    {"out_*.dat", "a debug dump (out_*.dat)"},
    {"out_check_structure.pdb", "the debug structure out_check_structure.pdb"},
    {"debug_volume_move.dat", "the debug dump debug_volume_move.dat"},
    {"e_z.dat", "the transrot scan profiles e_z.dat"},
    {"e_z_*.dat", "a transrot scan table (e_z_NAME.dat)"},
    {"*_global_min.pdb", "the transrot scan structure (NAME_global_min.pdb)"},
    {"log.txt", "the log log.txt"},
    {"zelko.lock", "the lock of the working directory zelko.lock"},
};

} // namespace

const char *run_output_kind(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    for (const auto &o : RUN_OUTPUTS)
        if (fnmatch(o.pattern, name, 0) == 0) return o.kind;
    return nullptr;
}
