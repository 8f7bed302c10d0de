#include "control/log.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

FILE *logfile = nullptr;

void log_printf(const char *fmt, ...) {
    if (!logfile) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(logfile, fmt, ap);
    va_end(ap);
}

void fatal(const char *fmt, ...) {
    FILE *out = logfile ? logfile : stdout;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    fflush(out);
    exit(1);
}

void fatal_stdout(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
    if (logfile) fflush(logfile);
    exit(1);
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

void print_log_init(const char *filename) {
    logfile = fopen(filename, "a");
    if (!logfile) fatal_stdout("Could not create file: %s \n", filename);
    char now[32];
    format_ctime(time(nullptr), now);
    fprintf(logfile, "\n-- init log -- %s -- Zelko BETA Rev. %s (%s)\n", now, ZELKO_REVISION,
            ZELKO_BUILD_DATE);
    fflush(logfile);
}

void print_log_dt(state *s, const char *message) {
    s->time_log = time(nullptr);
    s->log_secs = difftime(s->time_log, s->time_start);
    log_printf("%4.f s  %s\n", s->log_secs, message);
    if (logfile) fflush(logfile);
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
    s->time_now = time(nullptr);
    double elapsed = difftime(s->time_now, s->time_run_start);
    s->run_secs = elapsed > 1 ? elapsed : 1;
    s->speed = (double)(s->step - s->step_start) / s->run_secs;
    double remaining = (double)(s->max_steps - s->step) / s->speed;
    char estimate[128];
    format_time_estimate(s, remaining, s->time_now, estimate, sizeof estimate);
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
    int64_t f = (int64_t)(s->speed * 0.5);
    s->freq_progress = f > 0 ? f : 1;
}
