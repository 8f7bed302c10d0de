// Helpers for tests that need files: temporary directories, small text files and runs of the
// program in a working directory.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::string make_temp_dir() {
    char tmpl[] = "/tmp/zelko_test.XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `program args` in dir with standard output and error sent to dir/stdout.txt;
// returns the exit status, or -1 when the process did not exit normally.
inline int run_in_dir(const std::string &dir, const std::string &program, const std::string &args) {
    std::string cmd = "cd '" + dir + "' && '" + program + "' " + args + " > stdout.txt 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc)) return -1;
    return WEXITSTATUS(rc);
}

// A control file: the title line, then the given lines with labels padded to 40 columns.
inline std::string control_file(std::initializer_list<std::pair<std::string, std::string>> lines) {
    std::string out = "zelko input file\n\n";
    for (const auto &[label, value] : lines) {
        std::string l = label;
        if (l.size() < 40) l.resize(40, ' ');
        out += l + value + "\n";
    }
    return out;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The numbers of a line of a table, in order, up to the first word that is not one.
inline std::vector<double> numbers(const std::string &line) {
    std::vector<double> out;
    std::istringstream in(line);
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

} // namespace testsupport
