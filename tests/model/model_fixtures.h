// Helpers shared by the model tests: fixture paths and scratch files.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "control/log.h"

inline std::string fixture(const char *name) {
    return std::string(ZELKO_SOURCE_DIR) + "/tests/model/fixtures/" + name;
}

// Sends the log to a scratch stream until taken back with take_log().
inline void capture_log() {
    logfile = tmpfile();
}

// Everything logged since capture_log(); closes the stream and leaves no log open.
inline std::string take_log() {
    std::string text;
    rewind(logfile);
    for (int c; (c = fgetc(logfile)) != EOF;)
        text.push_back((char)c);
    fclose(logfile);
    logfile = nullptr;
    return text;
}

// Writes text to a fresh file in the test's temporary directory and returns its path.
inline std::string scratch_file(const char *name, const std::string &text) {
    // Tests run as parallel processes: the process id keeps their scratch files apart.
    std::string path =
        ::testing::TempDir() + "zelko_model_" + std::to_string(getpid()) + "_" + name;
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(nullptr, f);
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}
