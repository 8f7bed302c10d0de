/*
 * Computes the nonbonded energy between two groups of residues along a trajectory.
 * calc_E_protein_group marks groups 0 and 1 in each residue's selection flags, refuses an empty
 * group, and builds the MD neighbour lists from the first frame. Then, for every stride-th frame,
 * it recomputes the internals, updates the lists and calls e_f_double_selection. That function
 * runs the bonded terms and the double-precision pair kernels inside one parallel region, each
 * thread walking its own neighbour-list block into its own force array and skipping every pair
 * is_selected rejects. The per-thread energies are merged and the force arrays summed before the
 * energies are stored.
 */
#include "analysis/e_f_dbl_selection.h"

#include <omp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "analysis/analysis_tables.h"
#include "analysis/selections.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "forces/bonded_forces.h"
#include "forces/forcearrays.h"
#include "forces/nblist.h"
#include "forces/nblist_check.h"
#include "forces/pair_forces_dbl.h"
#include "model/zmatrix.h"

// Both orientations are tested, so the order of the two arguments does not matter: a residue
// flagged only in group 1 paired with one flagged only in group 0 passes as well.
bool is_selected(const res *a, const res *b) {
    return (a->selection[0] == 1 && b->selection[1] == 1) ||
           (a->selection[1] == 1 && b->selection[0] == 1);
}

void e_f_double_selection(state *s) {
    // The kernels add into the force arrays, so these must start from zero.
    zero_forces(s);
    driver_energies E;
    const cutoff *c = &s->cutoff_rec;
    const double *h = s->half_box;
    double *const *fmp = s->fmp;
    const int nt = numthreads;
#pragma omp parallel num_threads(nt)
    {
        // Every thread of the region makes this call.
        e_f_bonded_omp(s, E.Ebond, E.Eangle, E.Edihedral);
        // The restriction is one flag test per list entry; only selected pairs reach a kernel.
        driver_energies part;
#pragma omp for schedule(static, 1) nowait
        // With nt iterations in chunks of one, each thread takes one block b, and fmp[b] is a
        // force array no other thread writes. The partial energies in part are private to the
        // thread, so the kernels need no locking.
        for (int b = 0; b < nt; b++) {
            double *F = fmp[b];
            const int32_t start = s->nblist_block_start[b];
            for (int32_t i = start; i < start + s->nblist_block_size[b]; i++) {
                const res *R = s->res1_list[i];
                // A water residue uses two lists: its water partners from the skin list, and its
                // solute partners from resnb. The continue keeps it out of the solute branch
                // below.
                if (R->kind == TIP3P) {
                    for (int32_t k = 0; k < R->nresnb_tip3p_skin; k++) {
                        const res *P = R->resnb_tip3p_skin[k];
                        if (is_selected(R, P))
                            e_f_dbl_TIP3P_TIP3P(R, P, R->resnb_tip3p_skin_drcnb[k], c, h, &part.ESS,
                                                F);
                    }
                    for (int32_t k = 0; k < R->nresnb; k++) {
                        const res *P = R->resnb[k];
                        if (is_selected(R, P))
                            e_f_dbl_TIP3P_RES(R, P, R->resnb_drcnb[k], c, h, &part.ESXcoul,
                                              &part.ESXvdw, F);
                    }
                    continue;
                }
                for (int32_t k = 0; k < R->nresnb; k++) {
                    const res *P = R->resnb[k];
                    if (!is_selected(R, P)) continue;
                    // A solute residue with a water partner goes to the mixed kernel; a solute
                    // partner goes to the kernel that also splits the energy into intra- and
                    // intermolecular parts.
                    if (P->kind == TIP3P)
                        e_f_dbl_RES_TIP3P(R, P, R->resnb_drcnb[k], c, h, &part.ESXcoul,
                                          &part.ESXvdw, F);
                    else
                        e_f_dbl_RES_RES(R, P, R->resnb_drcnb[k], c, h, &part.Ecoul, &part.Evdw,
                                        &part.E_intra, &part.E_inter, F);
                }
            }
        }
        // Each thread's partial sums join E here, after its block is done.
        add_in_thread_order(&E, part);
    }
    // Adds the per-thread force arrays into the atom forces.
    sum_force_threads(s);
    // No restraints: the state keeps its E_rst, and Epot leaves it out.
    const double E_rst = s->E_rst;
    store_driver_energies(s, E);
    s->E_rst = E_rst;
}

namespace {

// "PROTEIN" and "SOLVENT" are matched exactly; any other word is taken as a molecule name.
void select_group(state *s, const char *word, int32_t g) {
    if (strcmp(word, "PROTEIN") == 0)
        select_res_protein(s, g);
    else if (strcmp(word, "SOLVENT") == 0)
        select_res_solvent(s, g);
    else
        select_res_by_molname(s, word, g);
}

// A group that holds no residue would give a table of zeros that looks like a result (a
// misspelt name, or a peptide built from a sequence, whose molecule is named "molecule1", where
// one read from a PDB file is named "protein"): it is refused, naming the molecules there are.
void check_group(state *s, const char *word, int32_t g, const char *arg) {
    // Returns at the first residue flagged in group g; only a group with no flagged residue
    // reaches the refusal.
    for (int32_t i = 0; i < s->nres; i++)
        if (s->res[i].selection[g] == 1) return;
    const char *what = strcmp(word, "PROTEIN") == 0   ? "the system has no polymer"
                       : strcmp(word, "SOLVENT") == 0 ? "the system has no water"
                                                      : "no molecule of the system has that name";
    refuse_argument("energy_protein_group",
                    "%s %s selects no residue: %s. A group is PROTEIN (every polymer), SOLVENT "
                    "(every water) or a molecule name; the molecules are named %s",
                    arg, word, what, molecule_names(s).c_str());
}

} // namespace

int calc_E_protein_group(state *s, const char *trajectory, const char *output, int stride,
                         const char *group1, const char *group2) {
    // With the packed numbering the waters have no slot in the force arrays.
    if (s->use_SSE == 1)
        fatal_stdout("energy_protein_group: the group energies are computed in double "
                     "precision over every atom: set \"use_SSE\" 0 in zelko_input.txt\n");
    // Twin-range lists hold the short-range pairs only.
    if (s->use_twinrange == 1)
        fatal_stdout("energy_protein_group: the group energies are sums over every pair inside "
                     "the cut-off: set \"use_twinrange\" 0 in zelko_input.txt\n");
    check_frame_stride(stride, "energy_protein_group");
    // The flags are cleared first, so marks left by an earlier selection cannot enter either
    // group.
    clear_res_groups(s);
    select_group(s, group1, 0);
    select_group(s, group2, 1);
    check_group(s, group1, 0, "GROUP1");
    check_group(s, group2, 1, "GROUP2");
    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(trajectory, output, "energy_protein_group");
    // The first frame is loaded before the lists are built, so they start from trajectory
    // positions. With no frames, the lists come from the state's positions, the loop never runs,
    // and the table holds only its header.
    if (t->nframes > 0) load_x(s, t, 0);
    init_nblist_md(s);
    sort_nblists_md(s);

    FILE *out = fopen(output, "w");
    if (!out) fatal_stdout("Could not create file: %s \n", output);
    fputs("    step                Ecoul       Evdw       E\n", out);
    for (int64_t f = 0; f < t->nframes; f += stride) {
        load_x(s, t, f);
        get_internals_from_cartesians_state(s);
        update_nblist_md(s);
        e_f_double_selection(s);
        // The kernels keep the water-solute sums apart; they are folded into the Coulomb and van
        // der Waals columns here, while ESS, the water-water sum, is not added.
        s->Ecoul += s->ESXcoul;
        s->Evdw += s->ESXvdw;
        fprintf(out, "%14.0f %15.8f %15.8f %15.8f\n", static_cast<double>(s->step), s->Ecoul,
                s->Evdw, s->Ecoul + s->Evdw);
    }
    // ferror reports a write that failed earlier; fclose flushes the buffered rows and can fail on
    // its own.
    if (ferror(out) || fclose(out) != 0)
        fatal_stdout("energy_protein_group: could not write %s: %s\n", output, strerror(errno));
    return 0;
}
