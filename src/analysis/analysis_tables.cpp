/*
 * Output tables for the analysis commands are opened and closed here with fatal errors on failure,
 * the first frame after an equilibration share is computed and reported, and frame counts and
 * arguments are checked, printing a command's usage before stopping.
 */
#include "analysis/analysis_tables.h"

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstring>

#include "analysis/analysis.h"
#include "control/log.h"

FILE *create_table(const char *name, const char *mode, const xyz_traj *t, const char *command,
                   const char *prefix) {
    // When a trajectory is given, its file name is checked against the table's before the table is
    // opened.
    if (t) check_not_same_file(t->name, name, command);
    FILE *f = fopen(name, mode);
    if (!f) fatal_stdout("%sCould not create file: %s \n", prefix, name);
    return f;
}

void close_table(FILE *f, const char *name, const char *command) {
    // The error flag is read before fclose, since the stream cannot be queried after it closes.
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed)
        fatal_stdout("%s: could not write %s: %s\n", command, name, strerror(errno));
}

int64_t equilibration_start(const xyz_traj *t, double share, int64_t min_frames,
                            const char *command) {
    // With 1000 frames and a share of 20, first is floor(200) = 200, leaving 800 frames.
    const double first = std::floor(static_cast<double>(t->nframes) * share * 0.01);
    // The negated comparisons also reject a NaN share.
    if (!(share >= 0) || !(first <= static_cast<double>(t->nframes - min_frames)))
        fatal_stdout("%s: an equilibration share of %g %% of the %lld frames of %s leaves "
                     "fewer than the %lld frames the command needs\n",
                     command, share, static_cast<long long>(t->nframes), t->name,
                     static_cast<long long>(min_frames));
    const int64_t start = static_cast<int64_t>(first);
    printf("frames: start = %d  end = %d  equil = %.1f%%   numframes = %d\n",
           static_cast<int>(start), static_cast<int>(t->nframes), share,
           static_cast<int>(t->nframes - start));
    return start;
}

void check_frame_count(int64_t have, int64_t need, const xyz_traj *t, const char *command,
                       const char *what) {
    if (have < need)
        fatal_stdout("%s: %s holds %lld frames to analyse, but %s needs at least %lld\n", command,
                     t->name, static_cast<long long>(have), what, static_cast<long long>(need));
}

void refuse_argument(const char *word, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Usage is printed only when word names a known command.
    if (const analysis_command *c = find_analysis_command(word)) print_analysis_usage(stderr, c);
    fatal_stdout("%s: %s\n", word, text);
}
