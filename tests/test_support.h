// Helpers for tests that need files: temporary directories, small text files, control files
// and runs of the program in a working directory.
#pragma once

#include <sys/wait.h>

#include <cstdint>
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

// The lines of a control file: label and value, in file order.
using Settings = std::vector<std::pair<std::string, std::string>>;

// A control file: the title line, then the given lines with labels padded to 40 columns.
inline std::string control_file(const Settings &lines) {
    std::string out = "zelko input file\n\n";
    for (const auto &[label, value] : lines) {
        std::string l = label;
        if (l.size() < 40) l.resize(40, ' ');
        out += l + value + "\n";
    }
    return out;
}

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

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// How often the part occurs in the text (overlapping occurrences counted).
inline int occurrences(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        n++;
    return n;
}

// A shipped data file ("oplsaa_forcefield.dat", "zelko_protein_database.dat").
inline std::string data_file(const char *name) {
    return read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + name);
}

// A periodic box of n rigid TIP3P waters at the density of water, made by
// tools/make_water_box.py with the given seed and written as dir/box.pdb; false when it could not
// be made.
inline bool write_water_box(const std::string &dir, int n, int seed) {
    const std::string cmd = "python3 '" + std::string(ZELKO_SOURCE_DIR) +
                            "/tools/make_water_box.py' " + std::to_string(n) + " 0.997 " +
                            std::to_string(seed) + " > '" + dir + "/box.pdb'";
    return std::system(cmd.c_str()) == 0;
}

// A fresh working directory with the shipped data files, a structure file and the control
// file: by default the capped peptide of the tests of whole runs as a sequence.
inline std::string make_run_dir(const std::string &control_text,
                                const std::string &structure = "ACE ALA GLY SER LYS AME\n",
                                const std::string &structure_name = "pep.seq") {
    const std::string dir = make_temp_dir();
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        write_file(dir + "/" + f, data_file(f));
    write_file(dir + "/" + structure_name, structure);
    write_file(dir + "/zelko_input.txt", control_text);
    return dir;
}
// The capped peptide of make_run_dir in vacuum, Monte Carlo in double precision, every output
// every 10 steps.
inline Settings peptide_mc(int64_t steps) {
    return {{"mode", "MC simulation"},
            {"input type [PDB,zmx]", "seq"},
            {"input file", "pep.seq"},
            {"max_steps", std::to_string(steps)},
            {"use_SSE (0 = slow double prec.)", "0"},
            {"use_cutoff", "0"},
            {"freq_E_out", "10"},
            {"freq_dE_out", "10"},
            {"freq_pdb_out", "10"},
            {"freq_xyz_out", "10"},
            {"freq_state_out", "10"},
            {"freq_state_restart_out", "10"},
            {"freq_check", "10"},
            {"print_speed", "0"}};
}
// How a run of the program ended: the exit status (-1 when it did not exit normally, 124 when
// its time limit stopped it), standard output, standard error and the log.
struct Outcome {
    int status = -1;
    std::string out, err, log;
};

// Runs the program in dir with standard output and standard error kept apart (stdout.txt,
// stderr.txt); with a time limit in seconds, a run that would not end is stopped.
inline Outcome run_zelko(const std::string &dir, const std::string &args, int time_limit = 0) {
    Outcome r;
    const std::string limit = time_limit > 0 ? "timeout " + std::to_string(time_limit) + " " : "";
    const std::string cmd = "cd '" + dir + "' && " + limit + "'" + ZELKO_OMP_PATH + "' " + args +
                            " > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(dir + "/stdout.txt");
    r.err = read_file(dir + "/stderr.txt");
    // A log replaced by /dev/full would read as endless zeros.
    if (!std::filesystem::is_symlink(dir + "/log.txt")) r.log = read_file(dir + "/log.txt");
    return r;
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
