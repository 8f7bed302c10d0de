/* A wrapper loaded with LD_PRELOAD that makes one chosen call of one chosen process fail or
 * hang, so that a test can put a stop or a failure at an exact moment of a run instead of
 * hoping that a random kill falls there. Set in the environment:
 *   ZELKO_FAULT_RANK   the process: the rank the message-passing launcher gives it (PMI_RANK)
 *   ZELKO_FAULT_CALL   rename or open
 *   ZELKO_FAULT_PATH   the call's (first) file, by its last name component
 *   ZELKO_FAULT_TO     for rename: the target's last name component (any when unset)
 *   ZELKO_FAULT_NTH    which matching call, counting from 1 (default 1)
 *   ZELKO_FAULT_DELAY  seconds to wait first (default 0)
 *   ZELKO_FAULT_ACTION fail: the call fails with ZELKO_FAULT_ERRNO (EIO, ENOSPC or EACCES;
 *                      default EIO) and changes nothing; stall: the call never returns
 * When the chosen call is reached, the file "fault_hit" is created in the working directory.
 * Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*open_fn)(const char *, int, ...);
typedef int (*rename_fn)(const char *, const char *);

static int matching_calls = 0;

static open_fn real_open(void) {
    return (open_fn)dlsym(RTLD_NEXT, "open");
}

static const char *last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static int setting_is(const char *name, const char *value) {
    const char *v = getenv(name);
    return v && strcmp(v, value) == 0;
}

/* 0 when the call goes through; otherwise the errno it fails with (a stall never returns). */
static int fault(const char *call, const char *path, const char *to) {
    const char *rank = getenv("PMI_RANK");
    const char *want_rank = getenv("ZELKO_FAULT_RANK");
    const char *want_path = getenv("ZELKO_FAULT_PATH");
    const char *want_to = getenv("ZELKO_FAULT_TO");
    if (!rank || !want_rank || strcmp(rank, want_rank) != 0) return 0;
    if (!setting_is("ZELKO_FAULT_CALL", call) || !want_path || !path) return 0;
    if (strcmp(last_component(path), want_path) != 0) return 0;
    if (want_to && (!to || strcmp(last_component(to), want_to) != 0)) return 0;
    const char *nth = getenv("ZELKO_FAULT_NTH");
    if (++matching_calls != (nth ? atoi(nth) : 1)) return 0;
    const int marker = real_open()("fault_hit", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close(marker);
    const char *delay = getenv("ZELKO_FAULT_DELAY");
    if (delay) usleep((useconds_t)(atof(delay) * 1e6));
    if (setting_is("ZELKO_FAULT_ACTION", "stall"))
        for (;;)
            pause();
    const char *err = getenv("ZELKO_FAULT_ERRNO");
    if (err && strcmp(err, "ENOSPC") == 0) return ENOSPC;
    if (err && strcmp(err, "EACCES") == 0) return EACCES;
    return EIO;
}

int rename(const char *from, const char *to) {
    const int err = fault("rename", from, to);
    if (err) {
        errno = err;
        return -1;
    }
    return ((rename_fn)dlsym(RTLD_NEXT, "rename"))(from, to);
}

static int wrapped_open(const char *name, const char *path, int flags, mode_t mode) {
    const int err = fault("open", path, NULL);
    if (err) {
        errno = err;
        return -1;
    }
    return ((open_fn)dlsym(RTLD_NEXT, name))(path, flags, mode);
}

/* The mode argument is there only when the flags create a file. */
#define OPEN_WRAPPER(name)                                                                         \
    int name(const char *path, int flags, ...) {                                                   \
        mode_t mode = 0;                                                                           \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                       \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            mode = va_arg(ap, mode_t);                                                             \
            va_end(ap);                                                                            \
        }                                                                                          \
        return wrapped_open(#name, path, flags, mode);                                             \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
