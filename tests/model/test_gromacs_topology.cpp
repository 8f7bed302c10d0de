// Atoms and exclusion codes of capped peptides after start-up, against the topology GROMACS's
// pdb2gmx builds for the same peptides with its OPLS-AA files (tests/model/gmx, made by
// make_topology_reference.sh): every atom's type, charge, mass and Lennard-Jones parameters,
// and for every atom pair the code the non-bonded sums use (1-2, 1-3, 1-4 or ordinary).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "constants.h"
#include "control/cutoff.h"
#include "control/input.h"
#include "control/log.h"
#include "control/runmode.h"
#include "model/forcefield.h"
#include "model/reslists.h"
#include "state.h"
#include "test_support.h"

namespace {

const std::string source_dir = ZELKO_SOURCE_DIR;
constexpr double kcal_per_internal_mass = 418.4; // g/mol per internal mass unit

struct ref_atom {
    int nr, resnr;
    std::string resname, name, opls, bondtype;
    double charge, mass, sigma, epsilon;
};

struct reference {
    std::vector<ref_atom> atoms;
    std::map<std::pair<int, int>, int> codes; // (i < j) GROMACS atom numbers -> code
};

reference read_reference(const std::string &path) {
    reference r;
    std::istringstream in(testsupport::read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string kind;
        w >> kind;
        if (kind == "atom") {
            ref_atom a;
            w >> a.nr >> a.resnr >> a.resname >> a.name >> a.opls >> a.bondtype >> a.charge >>
                a.mass >> a.sigma >> a.epsilon;
            if (w) r.atoms.push_back(a);
        } else if (kind == "pair") {
            int i, j, c;
            if (w >> i >> j >> c) r.codes[{i, j}] = c;
        }
    }
    return r;
}

// Our number of an OPLS type name: opls_NNN is NNN, opls_NNNX (a lettered variant) 1000 + NNN.
int type_number(const std::string &opls) {
    std::string digits = opls.substr(5);
    bool lettered = !digits.empty() && !isdigit((unsigned char)digits.back());
    while (!digits.empty() && !isdigit((unsigned char)digits.back()))
        digits.pop_back();
    return std::stoi(digits) + (lettered ? 1000 : 0);
}

// GROMACS's bonded names CT_2, CT_3, CT_4 are CT here, and names have at most three letters.
std::string our_bonded_name(const std::string &gmx) {
    std::string n = gmx.rfind("CT_", 0) == 0 ? "CT" : gmx;
    return n.substr(0, 3);
}

// The code of a pair of atoms in the residue lists; 5 when the residues are not linked.
int pair_code(const atom *a, const atom *b) {
    res *ra = a->res, *rb = b->res;
    if (ra == rb) {
        int i = a->res_index, j = b->res_index;
        if (i > j) std::swap(i, j);
        return ra->nb123[ind_self(i, j, ra->numatoms)];
    }
    if (ra->index > rb->index) {
        std::swap(a, b);
        std::swap(ra, rb);
    }
    for (int k = 0; k < ra->ncov; k++)
        if (ra->cov[k].res == rb)
            return ra->cov[k].nb123[a->res_index * rb->numatoms + b->res_index];
    return 5;
}

// Start-up of a PDB input in a scratch directory with the shipped data, as the program runs it.
class GromacsTopology : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        dir = testsupport::make_temp_dir();
        ASSERT_FALSE(dir.empty());
        const std::string name = GetParam();
        for (const char *f : {"oplsaa_forcefield.dat", "zelko_protein_database.dat"})
            testsupport::write_file(dir + "/" + f,
                                    testsupport::read_file(source_dir + "/data/" + f));
        testsupport::write_file(
            dir + "/peptide.pdb",
            testsupport::read_file(source_dir + "/tests/model/gmx/" + name + ".pdb"));
        testsupport::write_file(dir + "/zelko_input.txt",
                                testsupport::control_file({{"mode", "calc energy files"},
                                                           {"input type [PDB,zmx]", "PDB"},
                                                           {"input file", "peptide.pdb"},
                                                           {"use_SSE (0 = slow double prec.)", "0"},
                                                           {"use_cutoff", "0"},
                                                           {"use_pdb_coordinates", "1"},
                                                           {"match_hydrogens", "1"}}));
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        ASSERT_EQ(0, chdir(dir.c_str()));
        holder = std::make_unique<state>();
        s = holder.get();
        startup_globals(s);
        logfile = fopen("log.txt", "w");
        load_input_file("zelko_input.txt", s);
        startup_load_system(s);
        set_cutoff(&s->cutoff_rec, s);
        check_input_parameters(s);
        startup_build_system(s);
        ref = read_reference(source_dir + "/tests/model/gmx/" + name + "_top.txt");
    }
    void TearDown() override {
        if (logfile) fclose(logfile);
        logfile = nullptr;
        if (cwd[0]) {
            EXPECT_EQ(0, chdir(cwd));
        }
        std::filesystem::remove_all(dir);
    }

    // Our atom of each reference atom, by residue (in file order) and name; null if absent.
    std::vector<const atom *> match_atoms() const {
        std::vector<const atom *> found;
        std::map<int, int> ordinal; // GROMACS residue number -> our residue index
        for (const ref_atom &ra : ref.atoms)
            ordinal.emplace(ra.resnr, (int)ordinal.size());
        for (const ref_atom &ra : ref.atoms) {
            const atom *hit = nullptr;
            const int ri = ordinal.at(ra.resnr);
            for (int i = 0; ri < s->nres && i < s->natoms && !hit; i++) {
                const atom *a = &s->atoms[i];
                // The database's GROMACS column names atoms that GROMACS calls otherwise.
                const char *gmx_name = a->name2[0] ? a->name2 : a->name;
                if (a->res == &s->res[ri] && ra.name == gmx_name) hit = a;
            }
            found.push_back(hit);
        }
        return found;
    }

    std::string dir;
    char cwd[4096] = "";
    std::unique_ptr<state> holder;
    state *s = nullptr;
    reference ref;
};

TEST_P(GromacsTopology, AtomsHaveTheTypesChargesMassesAndLennardJonesParameters) {
    ASSERT_GT(ref.atoms.size(), 20u);
    ASSERT_EQ((int)ref.atoms.size(), s->natoms);
    const std::vector<const atom *> ours = match_atoms();
    double qsum = 0.0, qsum_ref = 0.0;
    for (size_t k = 0; k < ref.atoms.size(); k++) {
        const ref_atom &r = ref.atoms[k];
        const atom *a = ours[k];
        const std::string where = std::to_string(r.resnr) + " " + r.resname + " " + r.name;
        ASSERT_NE(nullptr, a) << where << " not found";
        // Types cloned for a charge of their own carry numbers from 2000 on.
        if (a->type < 2000) {
            EXPECT_EQ(type_number(r.opls), a->type) << where;
        }
        EXPECT_EQ(our_bonded_name(r.bondtype), a->atomtype->name) << where << " " << r.opls;
        EXPECT_NEAR(r.charge, a->q / SQRT_COULOMB_FACTOR, 1e-9) << where << " " << r.opls;
        EXPECT_NEAR(r.mass, a->mass * kcal_per_internal_mass, 1e-9 * r.mass) << where;
        // The products of these give the pair coefficients: 4 eps sigma^12 and 4 eps sigma^6.
        const double A = std::sqrt(4.0 * r.epsilon * std::pow(r.sigma, 12));
        const double B = std::sqrt(4.0 * r.epsilon * std::pow(r.sigma, 6));
        EXPECT_NEAR(A, a->sqrtA, 1e-6 * A) << where << " " << r.opls;
        EXPECT_NEAR(B, a->sqrtB, 1e-6 * B) << where << " " << r.opls;
        qsum += a->q / SQRT_COULOMB_FACTOR;
        qsum_ref += r.charge;
    }
    EXPECT_NEAR(qsum_ref, qsum, 1e-9);
    EXPECT_NEAR(std::round(qsum_ref), qsum_ref, 1e-9); // a whole number of charges
}

TEST_P(GromacsTopology, EveryAtomPairHasTheExclusionCodeOfTheBondGraph) {
    ASSERT_EQ((int)ref.atoms.size(), s->natoms);
    const std::vector<const atom *> ours = match_atoms();
    std::map<int, int> counts, counts_ref;
    int wrong = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        ASSERT_NE(nullptr, ours[i]) << ref.atoms[i].name;
        for (size_t j = i + 1; j < ours.size(); j++) {
            auto it = ref.codes.find({ref.atoms[i].nr, ref.atoms[j].nr});
            const int expected = it == ref.codes.end() ? 5 : it->second;
            const int got = pair_code(ours[i], ours[j]);
            counts[got]++;
            counts_ref[expected]++;
            if (got != expected && ++wrong <= 20)
                ADD_FAILURE() << ref.atoms[i].resnr << " " << ref.atoms[i].name << " - "
                              << ref.atoms[j].resnr << " " << ref.atoms[j].name << ": code " << got
                              << ", GROMACS " << expected;
        }
    }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(counts_ref, counts);
    // 1-2, 1-3 and 1-4 pairs all occur (the peptide spans residues and rings).
    for (int c : {2, 3, 4, 5})
        EXPECT_GT(counts_ref[c], 0) << c;
}

INSTANTIATE_TEST_SUITE_P(CappedPeptides, GromacsTopology,
                         ::testing::Values("pept_capped", "il2_capped"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
