// Allocation helpers: arrays owned by the state grow through these, new elements are zeroed,
// and a failed allocation ends the run with the caller's message.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "control/log.h"

enum class fail_to { log, out };

// Grows (or shrinks) a malloc'd array of trivially copyable records from old_n to new_n
// elements; elements beyond old_n are zeroed. On failure writes msg to the log (or standard
// output) and ends the process with status 1.
template <class T>
T *zrealloc(T *p, size_t old_n, size_t new_n, const char *msg, fail_to where = fail_to::log) {
    size_t bytes = new_n * sizeof(T);
    T *q = static_cast<T *>(realloc(p, bytes ? bytes : 1));
    if (!q) {
        if (where == fail_to::log) fatal("%s", msg);
        fatal_stdout("%s", msg);
    }
    if (new_n > old_n) memset(static_cast<void *>(q + old_n), 0, (new_n - old_n) * sizeof(T));
    return q;
}

template <class T> T *zalloc(size_t n, const char *msg, fail_to where = fail_to::log) {
    return zrealloc<T>(nullptr, 0, n, msg, where);
}

// Zeroed allocation aligned to `align` bytes (a power of two) for the packed arrays.
template <class T>
T *zalloc_aligned(size_t n, size_t align, const char *msg, fail_to where = fail_to::out) {
    size_t bytes = n * sizeof(T);
    bytes = (bytes + align - 1) / align * align;
    void *q = aligned_alloc(align, bytes ? bytes : align);
    if (!q) {
        if (where == fail_to::log) fatal("%s", msg);
        fatal_stdout("%s", msg);
    }
    memset(q, 0, bytes ? bytes : align);
    return static_cast<T *>(q);
}
