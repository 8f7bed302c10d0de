/*
 * Matches a path's last component first against the moved-aside form, then against each RUN_FILES
 * shell-style pattern in table order; the first match gives the description.
 */
#include "analysis/run_outputs.h"

#include <fnmatch.h>

#include <cstring>

#include "control/schedule.h"

const char *run_output_kind(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (is_moved_aside_name(name))
        return "a file of an earlier run that a new run moved aside (NAME.old, NAME.old.N)";
    for (const run_file &f : RUN_FILES)
        if (fnmatch(f.name, name, 0) == 0) return f.kind;
    return nullptr;
}
