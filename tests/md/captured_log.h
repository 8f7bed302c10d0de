// Runs a piece of code with the log sent to a scratch stream and returns what it wrote.
#pragma once

#include <cstdio>
#include <string>

#include "control/log.h"

template <class F> std::string captured_log(F f) {
    FILE *saved = logfile;
    logfile = tmpfile();
    f();
    std::string text;
    rewind(logfile);
    for (int c; (c = fgetc(logfile)) != EOF;)
        text += static_cast<char>(c);
    fclose(logfile);
    logfile = saved;
    return text;
}
