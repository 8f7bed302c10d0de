// Helpers shared by the tests of the state file, trajectory and structure writers: a scratch
// directory, whole-file reads, and sending every message of a dying child to stderr so that
// death tests can match it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "control/log.h"

namespace persist_test {

class ScratchDir : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zelko_persist_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

inline std::string read_file(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &p, const std::string &content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

inline long long file_size(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Inside a death-test child: the log and standard output both go to stderr.
inline void messages_to_stderr() {
    logfile = stderr;
    fflush(stdout);
    dup2(2, 1);
}

} // namespace persist_test
