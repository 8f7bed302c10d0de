/*
 * Sets and reads the selection flag of atoms and the two group flags of residues, and computes
 * centres, inertia tensors and radii of gyration from them. The atom operations take an array and
 * its length and only clear flags, apart from select_all, which sets them. The residue-group
 * operations walk the state's molecules and only set group g, leaving the clearing to
 * clear_res_groups. The geometric functions read x (and x0) and count only atoms whose flag is
 * exactly 1, except calc_Rg, which uses every atom.
 */
#include "analysis/selections.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

void select_all(atom *atoms, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        atoms[i].selected = 1;
}

void select_backbone(atom *atoms, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (strcmp(atoms[i].name, "CA") != 0) atoms[i].selected = 0;
}

void select_res_segment(atom *atoms, int32_t n, int32_t first, int32_t last) {
    for (int32_t i = 0; i < n; i++) {
        // The test is on the residue number, not the array index: a range 5 to 7 keeps the atoms
        // of residues numbered 5, 6 and 7 wherever they sit in the array.
        const int32_t r = atoms[i].res->number;
        if (r < first || r > last) atoms[i].selected = 0;
    }
}

void select_res_segment2(atom *atoms, int32_t n, int32_t first, int32_t last, char chain) {
    for (int32_t i = 0; i < n; i++) {
        const int32_t r = atoms[i].res->number;
        // The chain is reached through the residue's molecule, so an atom inside the number range
        // but on another chain is cleared as well.
        if (atoms[i].res->mol->chain != chain || r < first || r > last) atoms[i].selected = 0;
    }
}

namespace {

// Sets group g on every residue of each molecule that choose accepts; other residues keep their
// flags, so repeated calls for the same group add up.
template <class Choose> void select_res_of_mols(state *s, int32_t g, Choose choose) {
    for (int32_t i = 0; i < s->nmol; i++) {
        const mol *m = &s->mol[i];
        if (!choose(m)) continue;
        for (int32_t k = 0; k < m->numres; k++)
            m->res[k].selection[g] = 1;
    }
}

} // namespace

void select_res_protein(state *s, int32_t g) {
    select_res_of_mols(s, g, [](const mol *m) { return m->type == PROTEIN; });
}

void select_res_solvent(state *s, int32_t g) {
    select_res_of_mols(s, g, [](const mol *m) { return m->type == TIP3P; });
}

void select_res_by_molname(state *s, const char *word, int32_t g) {
    select_res_of_mols(s, g, [word](const mol *m) { return strcmp(m->name, word) == 0; });
}

void clear_res_groups(state *s) {
    for (int32_t i = 0; i < s->nres; i++)
        s->res[i].selection[0] = s->res[i].selection[1] = 0;
}

std::string molecule_names(const state *s) {
    std::vector<std::pair<std::string, int32_t>> names;
    for (int32_t i = 0; i < s->nmol; i++) {
        const std::string name = s->mol[i].name;
        // A linear search keeps the order of first appearance: names A, TIP3, TIP3 give "A",
        // "TIP3" (2).
        auto it = std::find_if(names.begin(), names.end(),
                               [&name](const auto &n) { return n.first == name; });
        if (it == names.end())
            names.emplace_back(name, 1);
        else
            it->second++;
    }
    std::string out;
    for (const auto &[name, count] : names) {
        if (!out.empty()) out += ", ";
        out += "\"" + name + "\"";
        if (count > 1) out += " (" + std::to_string(count) + ")";
    }
    return out.empty() ? "(no molecule)" : out;
}

int32_t get_center_of_geometry_active2(const atom *atoms, int32_t n, double *m, double *m0) {
    double sum[3] = {0, 0, 0}, sum0[3] = {0, 0, 0};
    int32_t count = 0;
    for (int32_t i = 0; i < n; i++) {
        if (atoms[i].selected != 1) continue;
        for (int k = 0; k < 3; k++) {
            sum[k] += atoms[i].x[k];
            sum0[k] += atoms[i].x0[k];
        }
        count++;
    }
    for (int k = 0; k < 3; k++) {
        m[k] = sum[k] / count;
        if (m0) m0[k] = sum0[k] / count;
    }
    return count;
}

int32_t get_center_of_geometry_active(const atom *atoms, int32_t n, double *m) {
    return get_center_of_geometry_active2(atoms, n, m, nullptr);
}

// Only the diagonal and the upper off-diagonal elements are summed, and the lower ones are
// mirrored afterwards, so the tensor is symmetric. One atom at (1, 0, 0) gives diagonal 0, 1, 1
// and zeros elsewhere.
void get_inertia_tensor(double *I, const atom *atoms, int32_t n) {
    for (int k = 0; k < 9; k++)
        I[k] = 0.0;
    for (int32_t i = 0; i < n; i++) {
        if (atoms[i].selected != 1) continue;
        const double x = atoms[i].x[0], y = atoms[i].x[1], z = atoms[i].x[2];
        I[0] += y * y + z * z;
        I[4] += x * x + z * z;
        I[8] += x * x + y * y;
        I[1] -= x * y;
        I[2] -= x * z;
        I[5] -= y * z;
    }
    I[3] = I[1];
    I[6] = I[2];
    I[7] = I[5];
}

// Unweighted and over all n atoms: atoms at (0,0,0) and (2,0,0) have mean (1,0,0) and squared sum
// 2, so Rg = sqrt(2/2) = 1.
double calc_Rg(const atom *atoms, int32_t n) {
    double m[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            m[k] += atoms[i].x[k];
    for (int k = 0; k < 3; k++)
        m[k] /= n;
    double sum = 0.0;
    for (int32_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) {
            const double d = atoms[i].x[k] - m[k];
            sum += d * d;
        }
    return std::sqrt(sum / n);
}
