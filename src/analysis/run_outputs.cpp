#include "analysis/run_outputs.h"

#include <fnmatch.h>

#include <cstring>

#include "control/schedule.h"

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
    const size_t n = strlen(name);
    if (n > 4 && strcmp(name + n - 4, ".old") == 0)
        for (const char *f : FILES_MOVED_ASIDE)
            if (strlen(f) == n - 4 && strncmp(name, f, n - 4) == 0)
                return "a file of an earlier run that a new run moved aside (NAME.old)";
    for (const auto &o : RUN_OUTPUTS)
        if (fnmatch(o.pattern, name, 0) == 0) return o.kind;
    return nullptr;
}
