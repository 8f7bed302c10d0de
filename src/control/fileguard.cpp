/*
 * Turns failed writes, flushes and closes of output files into a message that names the file and
 * ends the run, and prepares files for a continued run. output_stream_name gives that name by
 * matching a stream against the state's open output streams. Other functions check whether an
 * existing file can be opened without changing it, create a file afresh without going through a
 * link, cut a file to a planned length, refuse record steps that go down, and keep a writer's text
 * in memory.
 */
#include "control/fileguard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "control/log.h"

namespace {

// err 0 means no system reason was recorded, for example when ferror reports an earlier failed
// write; the fixed text is shown instead.
[[noreturn]] void write_failed(const char *filename, int err) {
    fatal("error: could not write %s: %s\n", filename,
          err ? strerror(err) : "write error (disk full?)");
}

} // namespace

void flush_or_die(FILE *f, const char *filename) {
    // errno is cleared first so that a value left by an earlier, unrelated call is not reported as
    // the reason.
    errno = 0;
    if (fflush(f) != 0 || ferror(f)) write_failed(filename, errno);
}

void close_or_die(FILE *f, const char *filename) {
    errno = 0;
    // errno is taken right after the flush, before fclose can change it, so the first failure is
    // the one reported.
    bool ok = fflush(f) == 0 && !ferror(f);
    int err = errno;
    // The stream is closed in every case; a close error is reported only when the flush succeeded.
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) write_failed(filename, err);
}

// Streams are compared by address; unopened (null) slots are skipped, so a null f never matches
// them.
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

std::string file_access_problem(const char *filename, bool write) {
    struct stat st;
    // lstat looks at the entry itself, so a link is seen as a link before it is followed.
    if (lstat(filename, &st) != 0) return strerror(errno);
    if (S_ISLNK(st.st_mode) && stat(filename, &st) != 0)
        return errno == ENOENT ? "it is a link to a file that does not exist" : strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // Neither O_CREAT nor O_TRUNC is given, so the check never creates or cuts the file.
    const int fd = open(filename, (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    close(fd);
    return "";
}

FILE *create_new_file(const char *filename) {
    // A missing entry (ENOENT) is fine; any other unlink failure returns null with errno set.
    if (unlink(filename) != 0 && errno != ENOENT) return nullptr;
    const int fd = open(filename, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "wb");
    // errno from fdopen is kept across close, so the caller sees why fdopen failed.
    if (!f) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

void apply_output_cut(const output_cut &cut) {
    // Length -1 leaves the file whole, and then its note is not logged either.
    if (cut.length < 0) return;
    if (truncate(cut.filename.c_str(), static_cast<off_t>(cut.length)) != 0)
        fatal_stdout("error: cannot change file size of %s: %s\n", cut.filename.c_str(),
                     strerror(errno));
    if (!cut.note.empty()) log_printf("%s", cut.note.c_str());
}

void step_order::next(FILE *f, double step, const std::string &where) {
    // The first record is never compared. Example: steps 100, 200, 150 stop at 150, naming its
    // place and that of step 200.
    if (any && step < last) {
        fclose(f);
        char text[200];
        snprintf(text, sizeof text, " holds step %.0f after step %.0f in ", step, last);
        refuse_continued_output(filename, where + text + last_where +
                                              ": the steps are out of order, a step is damaged");
    }
    any = true;
    last = step;
    last_where = where;
}

void refuse_continued_output(const char *filename, const std::string &what) {
    fatal("error: %s: %s; a continued run would append after it. Nothing was changed: repair "
          "the file or move it away, or start a new run with the argument \"new\"\n",
          filename, what.c_str());
}

std::string written_text(const std::function<void(FILE *)> &write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *m = open_memstream(&buf, &len);
    if (!m) fatal_stdout("out of mem\n");
    write(m);
    const bool ok = fclose(m) == 0;
    // When the close fails the text is left empty and the run ends below.
    std::string text(buf ? buf : "", ok ? len : 0);
    free(buf);
    if (!ok) fatal_stdout("out of mem\n");
    return text;
}
