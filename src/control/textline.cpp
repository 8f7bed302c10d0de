#include "control/textline.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "control/log.h"

bool text_reader::next(std::string &line) {
    line.clear();
    int ch;
    bool any = false;
    while ((ch = getc_unlocked(f)) != EOF) {
        any = true;
        if (ch == '\n') break;
        // No text format of this program holds a NUL byte, and the parsers would silently cut
        // the line there; an endless device such as /dev/urandom meets one within a few lines.
        if (ch == '\0')
            fatal("error: line %lld of %s holds a NUL byte; is it a text file?\n",
                  static_cast<long long>(line_no + 1), filename);
        if (line.size() == TEXT_LINE_MAX)
            fatal("error: line %lld of %s is longer than %zu characters; is it a text file?\n",
                  static_cast<long long>(line_no + 1), filename, TEXT_LINE_MAX);
        line.push_back(static_cast<char>(ch));
    }
    if (!any) return false;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool only_blanks(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    return *p == '\0';
}

bool parse_i32(const char *p, int32_t *out) {
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(p, &end, 10);
    if (end == p || !only_blanks(end) || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = (int32_t)v;
    return true;
}

bool parse_f64(const char *p, double *out) {
    char *end = nullptr;
    double v = strtod(p, &end);
    if (end == p || !only_blanks(end) || !std::isfinite(v)) return false;
    *out = v;
    return true;
}
