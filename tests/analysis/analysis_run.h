// Runs of zelko_analysis in a working directory, with standard output and standard error kept
// apart, and a decoder of trajectory frames written from the file layout alone.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace analysis_test {

struct run_result {
    int status; // exit status, -1 when the process did not exit normally
    std::string out, err;
};

inline run_result run_program(const std::string &dir, const std::string &program,
                              const std::string &args) {
    const std::string cmd = "cd '" + dir + "' && '" + program + "' " + args +
                            " > analysis_stdout.txt 2> analysis_stderr.txt";
    const int rc = std::system(cmd.c_str());
    run_result r;
    r.status = (rc == -1 || !WIFEXITED(rc)) ? -1 : WEXITSTATUS(rc);
    r.out = testsupport::read_file(dir + "/analysis_stdout.txt");
    r.err = testsupport::read_file(dir + "/analysis_stderr.txt");
    return r;
}

inline run_result analyse(const std::string &dir, const std::string &args) {
    return run_program(dir, ZELKO_ANALYSIS_PATH, args);
}

// One frame of a trajectory: step, the 38 double slots, the positions.
struct xyz_frame {
    int64_t step = 0;
    double slot[39] = {}; // slot[1..38]; slot[0] unused
    std::vector<float> x; // 3 per atom
};

struct xyz_file {
    int32_t natoms = -1;
    std::vector<xyz_frame> frames;
    std::string raw;
};

inline xyz_file read_xyz(const std::string &path) {
    xyz_file t;
    t.raw = testsupport::read_file(path);
    if (t.raw.size() < 36) return t;
    memcpy(&t.natoms, t.raw.data() + 32, 4);
    const size_t F = 312 + 12 * size_t(t.natoms);
    for (size_t p = 36; p + F <= t.raw.size(); p += F) {
        xyz_frame f;
        memcpy(&f.step, t.raw.data() + p, 8);
        for (int j = 1; j < 39; j++)
            memcpy(&f.slot[j], t.raw.data() + p + 8 * j, 8);
        f.x.resize(3 * size_t(t.natoms));
        memcpy(f.x.data(), t.raw.data() + p + 312, 12 * size_t(t.natoms));
        t.frames.push_back(f);
    }
    return t;
}

// One model of a PDB movie: its number ("MODEL"), the step of its "REMARK    MC step:" line and
// the coordinates of its atoms (three per atom, in file order).
struct pdb_model {
    long number = -1;
    long step = -1;
    std::vector<double> x;
};

inline std::vector<pdb_model> parse_models(const std::string &text) {
    std::vector<pdb_model> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(start, end - start);
        start = end + 1;
        if (l.rfind("MODEL", 0) == 0) {
            out.emplace_back();
            out.back().number = std::stol(l.substr(5));
        }
        if (out.empty()) continue;
        if (l.rfind("REMARK    MC step:", 0) == 0) out.back().step = std::stol(l.substr(18));
        if (l.rfind("ATOM", 0) == 0)
            for (size_t c : {30, 38, 46})
                out.back().x.push_back(std::stod(l.substr(c, 8)));
    }
    return out;
}

inline std::vector<pdb_model> read_models(const std::string &path) {
    return parse_models(testsupport::read_file(path));
}

} // namespace analysis_test
