#include "control/log.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>

FILE *logfile = nullptr;

void log_printf(const char *fmt, ...) {
    if (!logfile) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(logfile, fmt, ap);
    va_end(ap);
}

namespace {

// Set while the progress line on standard output waits for its next rewrite (no newline yet).
bool progress_line_open = false;

// True when two streams write to the same file or terminal, so that a message need not be
// written to both.
bool same_destination(FILE *a, FILE *b) {
    if (a == b) return true;
    struct stat sa, sb;
    if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the message once to each distinct destination of the list (null entries skipped).
void write_to(FILE *const (&dest)[3], const char *fmt, va_list ap) {
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string text;
    if (n >= (int)sizeof small) {
        text.resize((size_t)n + 1);
        vsnprintf(text.data(), text.size(), fmt, ap);
        text.resize((size_t)n);
    } else {
        text = n > 0 ? small : "";
    }
    fflush(stdout);
    for (size_t i = 0; i < 3; i++) {
        FILE *f = dest[i];
        if (!f) continue;
        bool repeat = false;
        for (size_t j = 0; j < i; j++)
            if (dest[j] && same_destination(f, dest[j])) repeat = true;
        if (repeat) continue;
        // The message starts on a line of its own, not behind the progress line.
        if (progress_line_open && f != logfile && same_destination(f, stdout)) fputc('\n', f);
        fputs(text.c_str(), f);
        fflush(f);
    }
}

[[noreturn]] void fatal_to(FILE *const (&dest)[3], const char *fmt, va_list ap) {
    write_to(dest, fmt, ap);
    exit(1);
}

} // namespace

void log_warning(const char *fmt, ...) {
    FILE *const dest[3] = {logfile, stderr, nullptr};
    va_list ap;
    va_start(ap, fmt);
    write_to(dest, fmt, ap);
    va_end(ap);
}

void report_printf(const char *fmt, ...) {
    FILE *const dest[3] = {stdout, logfile, nullptr};
    va_list ap;
    va_start(ap, fmt);
    write_to(dest, fmt, ap);
    va_end(ap);
    // The report ended its line: the next one needs no line break first.
    progress_line_open = false;
}

void fatal(const char *fmt, ...) {
    FILE *const dest[3] = {logfile, stderr, nullptr};
    va_list ap;
    va_start(ap, fmt);
    fatal_to(dest, fmt, ap);
}

void fatal_stdout(const char *fmt, ...) {
    FILE *const dest[3] = {stdout, stderr, logfile};
    va_list ap;
    va_start(ap, fmt);
    fatal_to(dest, fmt, ap);
}

void format_ctime(time_t t, char out[32]) {
    out[0] = '\0';
    struct tm tmv;
    if (!localtime_r(&t, &tmv)) return;
    char buf[64];
    if (!asctime_r(&tmv, buf)) return;
    size_t n = strcspn(buf, "\n");
    if (n > 31) n = 31;
    memcpy(out, buf, n);
    out[n] = '\0';
}

namespace {
std::string log_name = "log.txt";
} // namespace

void flush_log() {
    if (!logfile) return;
    errno = 0;
    if (fflush(logfile) == 0 && !ferror(logfile)) return;
    const int err = errno;
    // The log cannot take the message: standard error alone gets it.
    logfile = nullptr;
    fatal("error: could not write %s: %s\n", log_name.c_str(),
          err ? strerror(err) : "write error (disk full?)");
}

void print_log_init(const char *filename) {
    log_name = filename;
    logfile = fopen(filename, "a");
    if (!logfile) fatal_stdout("Could not create file: %s \n", filename);
    char now[32];
    format_ctime(time(nullptr), now);
    fprintf(logfile, "\n-- init log -- %s -- Zelko BETA Rev. %s (%s)\n", now, ZELKO_REVISION,
            ZELKO_BUILD_DATE);
    flush_log();
}

double seconds_between(run_clock::time_point from, run_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void measure_speed(state *s) {
    s->time_now = run_clock::now();
    const double elapsed = seconds_between(s->time_run_start, s->time_now);
    // Only a run that took no measurable time needs the floor, against a division by zero.
    s->run_secs = elapsed > MIN_RUN_SECS ? elapsed : MIN_RUN_SECS;
    s->speed = (double)(s->step - s->step_start) / s->run_secs;
}

void print_log_dt(state *s, const char *message) {
    s->time_log = run_clock::now();
    s->log_secs = seconds_between(s->time_start, s->time_log);
    log_printf("%4.f s  %s\n", s->log_secs, message);
    flush_log();
}

void print_zelko_revision_prompt() {
    printf("Zelko BETA Rev. %s (%s)\n", ZELKO_REVISION, ZELKO_BUILD_DATE);
}

void format_time_estimate(state *s, double remaining, time_t now, char *out, size_t size) {
    // A zero speed or a run beyond max_steps gives no finite estimate: print none.
    if (!std::isfinite(remaining)) {
        snprintf(out, size, "%s",
                 s->step >= s->max_steps ? "finished                          \n" : "");
        return;
    }
    if (remaining < 600) {
        if (s->step >= s->max_steps) {
            snprintf(out, size, "finished                          \n");
        } else if (remaining > 60) {
            int secs = (int)remaining;
            snprintf(out, size, "done in %01d:%02d min           ", secs / 60, secs % 60);
        } else {
            snprintf(out, size, "done in %d s              ", (int)remaining);
        }
        return;
    }
    char end[32];
    format_ctime(now + (time_t)remaining, end);
    // Drop the seconds: "Www Mmm dd hh:mm:ss yyyy" -> "Www Mmm dd hh:mm yyyy".
    if (strlen(end) == 24) memmove(end + 16, end + 19, 6);
    snprintf(out, size, "done: %s", end);
}

void print_time(state *s) {
    measure_speed(s);
    double remaining = (double)(s->max_steps - s->step) / s->speed;
    char estimate[128];
    format_time_estimate(s, remaining, time(nullptr), estimate, sizeof estimate);
    if (s->minimizing == 1) {
        printf("\r%.0f   %.0f steps/s   Epot = %.2f kcal/mol    ", (double)s->step, s->speed,
               s->Epot);
    } else if (s->time_stepping == 1) {
        printf("\r%.0f / %.0f  %.0f steps/s  %.1f ns/day  %s ", (double)s->step,
               (double)s->max_steps, s->speed, s->dt * s->speed * 86.4, estimate);
    } else {
        printf("\r%.0f / %.0f   %.0f moves/s   %s ", (double)s->step, (double)s->max_steps,
               s->speed, estimate);
    }
    fflush(stdout);
    progress_line_open = estimate[0] == '\0' || estimate[strlen(estimate) - 1] != '\n';
    int64_t f = (int64_t)(s->speed * 0.5);
    s->freq_progress = f > 0 ? f : 1;
}
