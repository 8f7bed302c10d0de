// Hand-made trajectories for the analysis commands: a writer of the binary trajectory layout
// (written here from the file layout alone), the atoms of a structure in trajectory order, small
// geometry (the textbook dihedral, rotation about an axis) and a working directory with the
// shipped data files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_run.h"
#include "test_support.h"

namespace analysis_test {

// Frame slots (after the step in slot 0).
enum slot_index {
    SLOT_TIME = 1,
    SLOT_T = 2,
    SLOT_V = 4,
    SLOT_HALF_BOX = 5,
    SLOT_CENTRE = 8,
    SLOT_ETOTAL = 11,
    SLOT_EBOND = 14,
    SLOT_EDIHEDRAL = 16,
};

// Header: 32 bytes of text, the atom count (int32); each frame: the step (int64), 38 doubles,
// three floats per atom. Little-endian, as on the machines this runs on.
inline void write_xyz(const std::string &path, int32_t natoms,
                      const std::vector<xyz_frame> &frames) {
    std::string out(32, ' ');
    memcpy(&out[0], "zelko xyz file v1", 17);
    out.append(reinterpret_cast<const char *>(&natoms), 4);
    for (const xyz_frame &f : frames) {
        out.append(reinterpret_cast<const char *>(&f.step), 8);
        out.append(reinterpret_cast<const char *>(&f.slot[1]), 38 * 8);
        EXPECT_EQ(size_t(3) * natoms, f.x.size());
        out.append(reinterpret_cast<const char *>(f.x.data()), 12 * size_t(natoms));
    }
    testsupport::write_file(path, out);
}

// A frame with a cubic box of half edge h centred at the origin (volume 8 h^3).
inline void set_box(xyz_frame &f, double h) {
    for (int k = 0; k < 3; k++) {
        f.slot[SLOT_HALF_BOX + k] = h;
        f.slot[SLOT_CENTRE + k] = 0.0;
    }
    f.slot[SLOT_V] = 8 * h * h * h;
}

// An atom of a PDB structure: name, residue name and residue number.
struct pdb_atom {
    std::string name, resname;
    int resnum;
};

inline std::string trimmed(const std::string &s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The ATOM and HETATM records in file order. The name is read from columns 13 to 17, so that
// a four-character name written one column late (over the alternate-location column) reads
// whole too.
inline std::vector<pdb_atom> read_pdb_atoms(const std::string &path) {
    std::vector<pdb_atom> out;
    for (const std::string &l : testsupport::lines_of(testsupport::read_file(path)))
        if ((l.rfind("ATOM", 0) == 0 || l.rfind("HETATM", 0) == 0) && l.size() >= 26)
            out.push_back(
                {trimmed(l.substr(12, 5)), trimmed(l.substr(17, 4)), std::stoi(l.substr(22, 4))});
    return out;
}

// Index of the atom `name` of residue number `resnum`; fails the test when absent.
inline int atom_index(const std::vector<pdb_atom> &atoms, int resnum, const std::string &name) {
    for (size_t i = 0; i < atoms.size(); i++)
        if (atoms[i].resnum == resnum && atoms[i].name == name) return int(i);
    ADD_FAILURE() << "no atom " << name << " in residue " << resnum;
    return 0;
}

struct vec3 {
    double x, y, z;
};
inline vec3 operator-(vec3 a, vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline vec3 operator+(vec3 a, vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline vec3 operator*(double s, vec3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline double dot(vec3 a, vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline vec3 cross(vec3 a, vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(vec3 a) {
    return std::sqrt(dot(a, a));
}

inline vec3 get(const xyz_frame &f, int i) {
    return {f.x[3 * i], f.x[3 * i + 1], f.x[3 * i + 2]};
}
inline void put(xyz_frame &f, int i, vec3 p) {
    f.x[3 * i] = float(p.x);
    f.x[3 * i + 1] = float(p.y);
    f.x[3 * i + 2] = float(p.z);
}

// The dihedral a-b-c-d in degrees in [0, 360) by the IUPAC convention (clockwise positive
// looking from b to c), from the atan2 of the textbook formula.
inline double dihedral_deg(vec3 a, vec3 b, vec3 c, vec3 d) {
    const vec3 b1 = b - a, b2 = c - b, b3 = d - c;
    const vec3 n1 = cross(b1, b2), n2 = cross(b2, b3);
    const double x = dot(n1, n2), y = dot(cross(n1, n2), (1.0 / norm(b2)) * b2);
    const double t = std::atan2(y, x) * 180.0 / M_PI;
    return t < 0 ? t + 360.0 : t;
}

// p turned by `deg` degrees about the axis through `o` along `axis` (right-handed).
inline vec3 rotate(vec3 p, vec3 o, vec3 axis, double deg) {
    const vec3 k = (1.0 / norm(axis)) * axis, v = p - o;
    const double c = std::cos(deg * M_PI / 180.0), s = std::sin(deg * M_PI / 180.0);
    return o + (c * v + s * cross(k, v) + ((1 - c) * dot(k, v)) * k);
}

// The circular distance of two angles in degrees.
inline double angle_distance(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// A working directory with the shipped force field and residue database, the control file and
// the given files.
inline std::string make_workdir(const std::string &control,
                                const std::vector<std::pair<std::string, std::string>> &files) {
    const std::string dir = testsupport::make_temp_dir();
    for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
        testsupport::write_file(
            dir + "/" + f, testsupport::read_file(std::string(ZELKO_SOURCE_DIR) + "/data/" + f));
    testsupport::write_file(dir + "/zelko_input.txt", control);
    for (const auto &[name, text] : files)
        testsupport::write_file(dir + "/" + name, text);
    return dir;
}

inline void remove_dir(const std::string &dir) {
    if (!dir.empty()) {
        EXPECT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
    }
}

// The data lines of a table (all but the first), each as its numbers.
inline std::vector<std::vector<double>> table_rows(const std::string &path) {
    std::vector<std::vector<double>> out;
    const std::vector<std::string> lines = testsupport::lines_of(testsupport::read_file(path));
    for (size_t i = 1; i < lines.size(); i++)
        out.push_back(testsupport::numbers(lines[i]));
    return out;
}

// A command line that must fail: status 1 and `message` on standard error.
struct failure_case {
    std::string args, message;
};

// Runs every case in dir; with `usage` the command's usage must be on standard error too.
inline void expect_failures(const std::string &dir, const std::vector<failure_case> &cases,
                            bool usage) {
    for (const failure_case &c : cases) {
        const run_result r = analyse(dir, c.args);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << ": " << r.err;
        const std::string word = c.args.substr(0, c.args.find(' '));
        if (usage) {
            EXPECT_NE(std::string::npos, r.err.find("usage: zelko_analysis " + word))
                << c.args << ": " << r.err;
        }
    }
}

} // namespace analysis_test
