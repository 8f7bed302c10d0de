// Runs of the program in a working directory for the tests of whole runs: a control file from
// label-value pairs, the run with standard output and standard error kept apart, and its log.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace programrun {

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

struct Outcome {
    int status = -1;
    std::string out, err, log;
};

// Runs the program in dir with standard output and standard error kept apart.
inline Outcome run(const std::string &dir, const std::string &args) {
    Outcome r;
    const std::string cmd =
        "cd '" + dir + "' && '" + ZELKO_OMP_PATH + "' " + args + " > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = testsupport::read_file(dir + "/stdout.txt");
    r.err = testsupport::read_file(dir + "/stderr.txt");
    // A log replaced by /dev/full would read as endless zeros.
    if (!std::filesystem::is_symlink(dir + "/log.txt"))
        r.log = testsupport::read_file(dir + "/log.txt");
    return r;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings with one label set to a value (added when the settings lack it).
inline Settings with(Settings s, const std::string &label, const std::string &value) {
    for (auto &[l, v] : s)
        if (l == label) {
            v = value;
            return s;
        }
    s.push_back({label, value});
    return s;
}

// A control file: the title line, then the settings with labels padded to 40 columns.
inline std::string control(const Settings &s) {
    std::string out = "zelko input file\n\n";
    for (const auto &[label, value] : s) {
        std::string l = label;
        l.resize(40, ' ');
        out += l + value + "\n";
    }
    return out;
}

// A shipped data file ("oplsaa_forcefield.dat", "zelko_protein_database.dat").
inline std::string data_file(const char *name) {
    return testsupport::read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + name);
}

} // namespace programrun
