// Small hand-built molecular systems for the model tests: molecules, residues, atoms and terms
// are added by index, and finish() links the records and hands the arrays to a state.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/log.h"
#include "state.h"

// Records are gathered by index: bonds, angles and dihedrals keep atom indexes cast into their
// pointer fields until finish() turns them into addresses within atoms, so the same index order
// must hold when finish() runs.
struct toy_system {
    state s{};
    std::vector<mol> mols;
    std::vector<res> residues;
    std::vector<atom> atoms;
    std::vector<bnd> bonds;
    std::vector<ang> angles;
    std::vector<dih> dihedrals;
    // atom_res gives each atom's residue index and res_mol each residue's molecule index; finish()
    // walks them to set back-pointers, first pointers and counts.
    std::vector<int> atom_res, res_mol;

    int add_mol(int type, char chain = 'A', int rigid = 0) {
        mol m{};
        m.number = static_cast<int>(mols.size()) + 1;
        m.type = type;
        m.chain = chain;
        // A TIP3P molecule is marked rigid whatever rigid is passed.
        m.rigid = rigid || type == TIP3P;
        mols.push_back(m);
        return static_cast<int>(mols.size()) - 1;
    }
    // Residues of a molecule must be added consecutively, and atoms in residue order.
    int add_res(int m, const char *name, int number) {
        res r{};
        // Names longer than the field are cut short and stay null-terminated.
        snprintf(r.name, sizeof r.name, "%s", name);
        r.number = number;
        // The residue's kind copies its molecule's type; finish() reads it to keep water atoms out
        // of the residue's atom count.
        r.kind = mols[m].type;
        r.index = static_cast<int>(residues.size());
        residues.push_back(r);
        res_mol.push_back(m);
        return r.index;
    }
    int add_atom(int r, const char *name, int type = 0, char cat = ' ', char ref = ' ') {
        atom a{};
        snprintf(a.name, sizeof a.name, "%s", name);
        a.type = type;
        a.cat = cat;
        a.ref_flag = ref;
        a.number = static_cast<int>(atoms.size()) + 1;
        atoms.push_back(a);
        atom_res.push_back(r);
        return static_cast<int>(atoms.size()) - 1;
    }
    void bond(int a1, int a2, int additional = 0) {
        bnd b{};
        // Index 0 becomes a null pointer here, but finish() still maps it back to atoms[0].
        b.atom1 = reinterpret_cast<atom *>(static_cast<intptr_t>(a1));
        b.atom2 = reinterpret_cast<atom *>(static_cast<intptr_t>(a2));
        b.additional = additional;
        bonds.push_back(b);
    }
    void angle(int a1, int a2, int a3, int additional = 0) {
        ang a{};
        a.atom1 = reinterpret_cast<atom *>(static_cast<intptr_t>(a1));
        a.atom2 = reinterpret_cast<atom *>(static_cast<intptr_t>(a2));
        a.atom3 = reinterpret_cast<atom *>(static_cast<intptr_t>(a3));
        a.additional = additional;
        angles.push_back(a);
    }
    void dihedral(int a1, int a2, int a3, int a4, int additional = 0, int improper = 0) {
        dih d{};
        d.atom1 = reinterpret_cast<atom *>(static_cast<intptr_t>(a1));
        d.atom2 = reinterpret_cast<atom *>(static_cast<intptr_t>(a2));
        d.atom3 = reinterpret_cast<atom *>(static_cast<intptr_t>(a3));
        d.atom4 = reinterpret_cast<atom *>(static_cast<intptr_t>(a4));
        d.additional = additional;
        d.improper = improper;
        dihedrals.push_back(d);
    }

    // Links everything; the vectors must not grow afterwards.
    state *finish() {
        // Maps a stored index back to an element of atoms, e.g. index 3 to &atoms[3]; the address
        // holds only while atoms no longer reallocates.
        auto at = [&](atom *p) {
            return &atoms[static_cast<size_t>(reinterpret_cast<intptr_t>(p))];
        };
        // Counts and first pointers start from zero and null, since the loops below only increment
        // them and set a first pointer where none is set yet.
        for (auto &r : residues)
            r.numatoms = 0;
        for (auto &m : mols)
            m.numatoms = m.numres = 0, m.atoms = nullptr, m.res = nullptr;
        for (size_t i = 0; i < residues.size(); ++i) {
            mol &m = mols[res_mol[i]];
            residues[i].mol = &m;
            if (!m.res) m.res = &residues[i];
            ++m.numres;
        }
        for (size_t i = 0; i < atoms.size(); ++i) {
            res &r = residues[atom_res[i]];
            atoms[i].res = &r;
            atoms[i].mol = r.mol;
            // A molecule's atoms points at its first atom and numatoms counts on from there, so
            // its atoms must be contiguous in the array.
            if (!r.mol->atoms) r.mol->atoms = &atoms[i];
            ++r.mol->numatoms;
            // Atoms of a TIP3P residue still count towards their molecule but leave the residue's
            // numatoms at 0.
            if (r.kind != TIP3P) ++r.numatoms;
        }
        for (size_t i = 0; i < bonds.size(); ++i) {
            bonds[i].atom1 = at(bonds[i].atom1);
            bonds[i].atom2 = at(bonds[i].atom2);
            // Term indexes are 1-based: the first bond gets index 1.
            bonds[i].index = static_cast<int>(i) + 1;
        }
        for (size_t i = 0; i < angles.size(); ++i) {
            ang &a = angles[i];
            a.atom1 = at(a.atom1), a.atom2 = at(a.atom2), a.atom3 = at(a.atom3);
            a.index = static_cast<int>(i) + 1;
        }
        for (size_t i = 0; i < dihedrals.size(); ++i) {
            dih &d = dihedrals[i];
            d.atom1 = at(d.atom1), d.atom2 = at(d.atom2), d.atom3 = at(d.atom3);
            d.atom4 = at(d.atom4);
            d.index = static_cast<int>(i) + 1;
        }
        // The state points into the vectors' storage, so the toy_system must outlive any use of
        // the returned state.
        s.atoms = atoms.data(), s.natoms = static_cast<int>(atoms.size());
        s.res = residues.data(), s.nres = static_cast<int>(residues.size());
        s.mol = mols.data(), s.nmol = static_cast<int>(mols.size());
        s.bnd = bonds.data(), s.nbnd = static_cast<int>(bonds.size());
        s.ang = angles.data(), s.nang = static_cast<int>(angles.size());
        s.dih = dihedrals.data(), s.ndih = static_cast<int>(dihedrals.size());
        return &s;
    }
};

// Captures what the code under test writes to the log.
struct log_capture {
    FILE *saved;
    // Swaps the global logfile for an anonymous temporary file and restores the previous one on
    // destruction, so nested captures must end in reverse order.
    log_capture() : saved(logfile) { logfile = tmpfile(); }
    ~log_capture() {
        fclose(logfile);
        logfile = saved;
    }
    std::string text() {
        fflush(logfile);
        // After the flush the position is at the end of what was written, which gives the text's
        // length.
        long end = ftell(logfile);
        std::string out(static_cast<size_t>(end), '\0');
        rewind(logfile);
        size_t got = fread(out.data(), 1, out.size(), logfile);
        out.resize(got);
        // Returns to the end so that later log writes append instead of overwriting the text just
        // read.
        fseek(logfile, 0, SEEK_END);
        return out;
    }
};

inline std::string read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "r");
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

inline std::string temp_path(const char *name) {
    // Tests run as parallel processes: the process id keeps their scratch files apart.
    return std::string(testing::TempDir()) + std::to_string(getpid()) + "_" + name;
}

inline void write_file(const std::string &path, const std::string &text) {
    // Mode "w" truncates an existing file, so the file holds exactly text.
    FILE *f = fopen(path.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}
