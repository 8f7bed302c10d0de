#include "control/fileguard.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "control/log.h"

namespace {

[[noreturn]] void write_failed(const char *filename, int err) {
    fatal("error: could not write %s: %s\n", filename,
          err ? strerror(err) : "write error (disk full?)");
}

} // namespace

void flush_or_die(FILE *f, const char *filename) {
    errno = 0;
    if (fflush(f) != 0 || ferror(f)) write_failed(filename, errno);
}

void close_or_die(FILE *f, const char *filename) {
    errno = 0;
    bool ok = fflush(f) == 0 && !ferror(f);
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) write_failed(filename, err);
}

const char *output_stream_name(const state *s, const FILE *f) {
    const struct {
        const FILE *stream;
        const char *name;
    } known[] = {{s->file_E, "E.dat"},
                 {s->file_dE, "dE.dat"},
                 {s->file_NPT, "NPT.dat"},
                 {s->file_av, "av.dat"},
                 {s->file_av_vs_step, "av_vs_step.dat"},
                 {s->file_movie_pdb, "movie.pdb"},
                 {s->file_movie_xyz, "movie.xyz"},
                 {s->file_E_table, "E_table.dat"},
                 {s->file_errors_E, "errors_E.dat"},
                 {s->file_output, "output.dat"}};
    for (const auto &k : known)
        if (k.stream && k.stream == f) return k.name;
    return "an output table";
}

void flush_table(const state *s, FILE *f) {
    flush_or_die(f, output_stream_name(s, f));
}

void apply_output_cut(const output_cut &cut) {
    if (cut.length < 0) return;
    if (truncate(cut.filename.c_str(), static_cast<off_t>(cut.length)) != 0)
        fatal_stdout("error: cannot change file size of %s: %s\n", cut.filename.c_str(),
                     strerror(errno));
    if (!cut.note.empty()) log_printf("%s", cut.note.c_str());
}
