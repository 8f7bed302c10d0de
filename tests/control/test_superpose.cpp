/*
 * Checks the least-squares superposition calc_rmsd and the symmetric eigen-solvers jacobi and
 * jacobi_2 against cases read from a reference text file. reference() parses that file once into a
 * static Reference holding fitting cases (current and reference positions, selection flags,
 * expected deviation, optionally fitted positions) and eigen cases (matrix, values, optionally
 * vectors). The tests loop over whatever it loaded. expect_eigenpairs checks a decomposition by
 * its defining properties and compares vectors only up to sign.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/superpose.h"
#include "control/vecmath.h"

namespace {

// One fitting case: each atom carries x, x0 and selected as read from the file, and fitted holds
// the expected positions after the fit, flattened as x, y, z per atom.
struct RmsdCase {
    std::string name;
    std::vector<atom> atoms;
    double rmsd = 0.0;
    std::vector<double> fitted; // 3 per atom, empty when the reference does not fix it
};

// One eigen case: matrix is n by n row-major, and vectors, when present, stores eigenvector j as
// column j, component k at index n * k + j.
struct EigCase {
    std::string name;
    int n = 0;
    std::vector<double> matrix, values, vectors; // vectors empty when not unique
};

// Cases written by tools/reference/superpose_reference.py (SVD fits and numpy eigh).
struct Reference {
    std::vector<RmsdCase> rmsd;
    std::vector<EigCase> eig;
};

// The words of the next line of the file.
std::vector<std::string> next_line(std::istream &f) {
    std::string text, w;
    // At end of file getline yields empty text, so the result is empty; the reader's loop stops on
    // an empty word list, which a blank line would also cause.
    std::getline(f, text);
    std::istringstream in(text);
    std::vector<std::string> words;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Converts the words from index from on, skipping leading labels; std::stod throws on a word that
// is not a number.
std::vector<double> to_doubles(const std::vector<std::string> &words, size_t from) {
    std::vector<double> v;
    for (size_t i = from; i < words.size(); i++)
        v.push_back(std::stod(words[i]));
    return v;
}

const Reference &reference() {
    // Built once, on first use, and shared by every test; a missing file only fails EXPECT_TRUE
    // and leaves both lists empty, which ReferenceFileIsComplete catches.
    static Reference ref = [] {
        Reference r;
        std::ifstream f(ZELKO_SOURCE_DIR "/tests/control/data/superpose_reference.txt");
        EXPECT_TRUE(f.good());
        for (auto head = next_line(f); !head.empty(); head = next_line(f)) {
            // An rmsd block: a header with name and atom count n, n lines of x (3 numbers), x0 (3)
            // and the selected flag, an expect line with the deviation, then a fitted line.
            if (head[0] == "rmsd") {
                RmsdCase c;
                c.name = head[1];
                const int n = std::stoi(head[2]);
                for (int i = 0; i < n; i++) {
                    auto w = next_line(f);
                    auto v = to_doubles(w, 0);
                    atom a{};
                    for (int k = 0; k < 3; k++) {
                        a.x[k] = v.at(k);
                        a.x0[k] = v.at(3 + k);
                    }
                    a.selected = static_cast<int32_t>(v.at(6));
                    c.atoms.push_back(a);
                }
                auto w = next_line(f);
                EXPECT_EQ("expect", w.at(0));
                c.rmsd = std::stod(w.at(1));
                w = next_line(f);
                EXPECT_EQ("fitted", w.at(0));
                // A bare fitted word means n lines of three fitted coordinates follow; with
                // anything after it, no positions follow and fitted stays empty.
                if (w.size() == 1) {
                    for (int i = 0; i < n; i++) {
                        auto v = to_doubles(next_line(f), 0);
                        EXPECT_EQ(3u, v.size());
                        c.fitted.insert(c.fitted.end(), v.begin(), v.end());
                    }
                }
                r.rmsd.push_back(c);
            } else if (head[0] == "eig") {
                EigCase c;
                c.name = head[1];
                c.n = std::stoi(head[2]);
                c.matrix = to_doubles(next_line(f), 1);
                c.values = to_doubles(next_line(f), 1);
                auto w = next_line(f);
                if (w.at(1) != "none") c.vectors = to_doubles(w, 1);
                EXPECT_EQ(size_t(c.n * c.n), c.matrix.size());
                EXPECT_EQ(size_t(c.n), c.values.size());
                r.eig.push_back(c);
            } else {
                // Any other header stops parsing, so later cases are lost and the count test fails
                // too.
                ADD_FAILURE() << "unexpected line starting " << head[0];
                break;
            }
        }
        return r;
    }();
    return ref;
}

TEST(Superpose, ReferenceFileIsComplete) {
    const auto &r = reference();
    // The counts guard against a truncated file, since the other tests pass on an empty list.
    EXPECT_EQ(10u, r.rmsd.size());
    EXPECT_EQ(19u, r.eig.size());
}

TEST(Superpose, RmsdAndFitMatchTheSvdSolution) {
    for (const auto &c : reference().rmsd) {
        SCOPED_TRACE(c.name);
        std::vector<atom> atoms = c.atoms;
        const int32_t n = static_cast<int32_t>(atoms.size());
        // Without move the atoms stay exactly as they were.
        EXPECT_NEAR(c.rmsd, calc_rmsd(atoms.data(), n, 0), 1e-6);
        EXPECT_NEAR(c.rmsd, calc_rmsd(atoms.data(), n, 2), 1e-6);
        for (int32_t i = 0; i < n; i++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(c.atoms[i].x[k], atoms[i].x[k]);

        // Mode 1 moves x onto the fitted positions while leaving x0 and x_old alone.
        const double got = calc_rmsd(atoms.data(), n, 1);
        EXPECT_NEAR(c.rmsd, got, 1e-6);
        double sum2 = 0.0;
        int nsel = 0;
        for (int32_t i = 0; i < n; i++) {
            for (int k = 0; k < 3; k++) {
                if (!c.fitted.empty()) {
                    EXPECT_NEAR(c.fitted[3 * i + k], atoms[i].x[k], 1e-9);
                }
                EXPECT_EQ(c.atoms[i].x0[k], atoms[i].x0[k]);
                EXPECT_EQ(c.atoms[i].x_old[k], atoms[i].x_old[k]);
            }
            // get_r2_0 is the squared distance from x to x0, so the root mean over atoms whose
            // selected flag is exactly 1 recomputes the deviation from the moved atoms.
            if (atoms[i].selected == 1) {
                sum2 += get_r2_0(&atoms[i]);
                nsel++;
            }
            // The fit is a rigid motion: distances between all atoms are kept.
            if (i > 0) {
                EXPECT_NEAR(getdistance(c.atoms[i].x, c.atoms[0].x),
                            getdistance(atoms[i].x, atoms[0].x), 1e-9);
            }
        }
        // The returned value is the deviation the fitted positions really have.
        EXPECT_NEAR(std::sqrt(sum2 / nsel), got, 1e-6);
    }
}

TEST(Superpose, NothingToFit) {
    // No atom has selected equal to 1 (atom 1 has 2), so there is nothing to fit: 0 is returned
    // and the atoms stay; zero and negative counts return 0 as well.
    std::vector<atom> atoms(3);
    for (int i = 0; i < 3; i++) {
        atoms[i].x[0] = i + 1.0;
        atoms[i].x0[1] = 2.0 * i;
        atoms[i].selected = (i == 1) ? 2 : 0;
    }
    const std::vector<atom> before = atoms;
    EXPECT_EQ(0.0, calc_rmsd(atoms.data(), 3, 1));
    EXPECT_EQ(0.0, calc_rmsd(atoms.data(), 0, 1));
    EXPECT_EQ(0.0, calc_rmsd(atoms.data(), -4, 1));
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(before[i].x[k], atoms[i].x[k]);
}

// Checks d and V against the matrix M they should decompose.
void expect_eigenpairs(const EigCase &c, const double *d, const double *V) {
    const int n = c.n;
    // Tolerances scale with the largest eigenvalue magnitude but never drop below the absolute
    // ones, e.g. 1e-12 for values within plus or minus 1.
    double scale = 1.0;
    for (double x : c.values)
        scale = std::max(scale, std::fabs(x));
    for (int j = 0; j < n; j++)
        EXPECT_NEAR(c.values[j], d[j], 1e-12 * scale) << "value " << j;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            double vtv = 0.0, mv = 0.0; // (V^T V)_ij and (M V)_ij
            for (int k = 0; k < n; k++) {
                vtv += V[n * k + i] * V[n * k + j];
                mv += c.matrix[n * i + k] * V[n * k + j];
            }
            EXPECT_NEAR(i == j ? 1.0 : 0.0, vtv, 1e-13) << i << "," << j;
            EXPECT_NEAR(d[j] * V[n * i + j], mv, 1e-12 * scale) << i << "," << j;
        }
    }
    if (c.vectors.empty()) return;
    for (int j = 0; j < n; j++) {
        double dot = 0.0;
        for (int k = 0; k < n; k++)
            dot += c.vectors[n * k + j] * V[n * k + j];
        // An eigenvector is fixed only up to sign, so the computed one is flipped to agree with
        // the reference before comparing.
        const double sign = dot < 0 ? -1.0 : 1.0;
        for (int k = 0; k < n; k++)
            EXPECT_NEAR(c.vectors[n * k + j], sign * V[n * k + j], 1e-10) << k << "," << j;
    }
}

TEST(Jacobi, EigenpairsMatchNumpy) {
    for (const auto &c : reference().eig) {
        SCOPED_TRACE(c.name);
        const int n = c.n, nn = n * n;
        // 4 by 4 matrices go to jacobi and the others to jacobi_2; the buffers are sized for the
        // largest case and used as n by n row-major.
        auto solve = n == 4 ? jacobi : jacobi_2;
        double A[16], d[4], V[16];
        std::copy(c.matrix.begin(), c.matrix.end(), A);
        solve(A, d, V);
        expect_eigenpairs(c, d, V);
        // Diagonal and lower triangle untouched; the upper off-diagonal driven to zero.
        double scale = 1.0;
        for (double x : c.values)
            scale = std::max(scale, std::fabs(x));
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                if (j <= i)
                    EXPECT_EQ(c.matrix[n * i + j], A[n * i + j]) << i << "," << j;
                else
                    EXPECT_NEAR(0.0, A[n * i + j], 1e-11 * scale) << i << "," << j;
            }
        // Only the upper triangle is read: zeros below give the identical result.
        double U[16], dU[4], VU[16];
        std::copy(c.matrix.begin(), c.matrix.end(), U);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < i; j++)
                U[n * i + j] = 0.0;
        solve(U, dU, VU);
        // Exact equality: the result must not depend on the lower triangle at all.
        for (int j = 0; j < n; j++)
            EXPECT_EQ(d[j], dU[j]);
        for (int k = 0; k < nn; k++)
            EXPECT_EQ(V[k], VU[k]);
    }
}

// Already diagonal: no rotation, only the sort, and ties keep their order.
TEST(Jacobi, DiagonalInputIsOnlySorted) {
    struct Case {
        int n;
        double diag[4];
        double want_d[4];
        int column_of[4]; // unit vector index in each eigenvector column
    };
    // The n = 3 cases (jacobi_2) come out in descending order and the n = 4 cases (jacobi) in
    // ascending order. In {2, 5, 2} the equal 2s keep columns 0 then 2; in {3, 1, 1, 0} the result
    // 0, 1, 1, 3 takes unit vectors 3, 1, 2, 0.
    const Case cases[] = {
        {3, {1, 3, 2}, {3, 2, 1}, {1, 2, 0}},
        {3, {2, 5, 2}, {5, 2, 2}, {1, 0, 2}},
        {3, {4, 4, 4}, {4, 4, 4}, {0, 1, 2}},
        {4, {3, 1, 1, 0}, {0, 1, 1, 3}, {3, 1, 2, 0}},
        {4, {-1, 2, 5, 7}, {-1, 2, 5, 7}, {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        const int n = c.n;
        double A[16] = {}, d[4], V[16];
        for (int i = 0; i < n; i++)
            A[n * i + i] = c.diag[i];
        (n == 4 ? jacobi : jacobi_2)(A, d, V);
        for (int j = 0; j < n; j++) {
            EXPECT_EQ(c.want_d[j], d[j]) << "n " << n << " j " << j;
            for (int i = 0; i < n; i++)
                EXPECT_EQ(i == c.column_of[j] ? 1.0 : 0.0, V[n * i + j]) << i << "," << j;
        }
    }
}

} // namespace
