/*
 * Measures how far trajectory frames lie from a reference PDB structure. set_rmsd_reference loads
 * the reference, puts its positions on the matching atoms and narrows the fit selection made by
 * select_fit_atoms to the atoms the reference holds. frame_rmsd then gets each frame's RMSD from
 * calc_rmsd. calc_rmsd_graph writes the RMSD per frame with move 0. calc_rmsd_hist passes move 1,
 * writes each frame to a PDB movie and averages each residue's alpha-carbon displacement. The
 * reference must be set before any frame is read, because the selection flags it leaves decide
 * which atoms enter calc_rmsd.
 */
#include "analysis/rmsd.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/analysis_tables.h"
#include "analysis/histogram.h"
#include "analysis/selections.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "control/superpose.h"
#include "control/writers.h"
#include "model/assembly.h"
#include "model/match.h"
#include "model/pdb.h"

int32_t is_backbone_word(const char *selection) {
    return strcmp(selection, "backbone") == 0 ? 1 : 0;
}

// The selection is built in order: select_all, then select_backbone when backbone is 1, then
// select_res_segment when a range is given. n counts the atoms whose flag ends at 1.
int32_t select_fit_atoms(state *s, int32_t backbone, residue_range range, const char *command) {
    select_all(s->atoms, s->natoms);
    if (backbone == 1) select_backbone(s->atoms, s->natoms);
    if (range.given) select_res_segment(s->atoms, s->natoms, range.first, range.last);
    int32_t n = 0;
    for (int32_t i = 0; i < s->natoms; i++)
        n += s->atoms[i].selected == 1;
    // A superposition, centre or axis of no atom is 0/0.
    if (n == 0) {
        if (range.given)
            refuse_argument(command, "the selection (%s, residues %d to %d) holds no atom",
                            backbone == 1 ? "atoms named CA" : "all atoms", range.first,
                            range.last);
        refuse_argument(command, "the selection (%s) holds no atom",
                        backbone == 1 ? "atoms named CA" : "all atoms");
    }
    return n;
}

int32_t set_rmsd_reference(state *s, const char *reference, int32_t backbone, residue_range range,
                           const char *command, std::vector<uint8_t> *matched) {
    refuse_directory(reference, command, "a PDB structure");
    pdb p = {};
    pdbload(reference, &p);
    // Every atom the reference holds is marked and gets its reference position; the others get
    // the origin, which must not enter the fit.
    match_pdb_xyz(s, &p);
    pdb_free(&p);
    // found must be copied before select_fit_atoms runs, because select_all there overwrites the
    // flags that the match set.
    std::vector<uint8_t> found(static_cast<size_t>(s->natoms));
    for (int32_t i = 0; i < s->natoms; i++)
        found[i] = s->atoms[i].selected == 1;

    const int32_t chosen = select_fit_atoms(s, backbone, range, command);
    int32_t fit = 0;
    // Chosen atoms that the reference lacks are deselected. Example: 120 chosen atoms of which 117
    // were found give fit = 117 and a notice about the other 3.
    for (int32_t i = 0; i < s->natoms; i++) {
        atom &a = s->atoms[i];
        if (a.selected != 1) continue;
        if (found[i])
            fit++;
        else
            a.selected = 0;
    }
    if (fit == 0)
        refuse_argument(command, "none of the %d atoms of the fit selection is in the reference %s",
                        chosen, reference);
    if (fit < chosen) {
        printf("%s: %d of the %d atoms of the fit selection are not in the reference %s and are "
               "left out of the fit\n",
               command, chosen - fit, chosen, reference);
        log_printf("%s: %d of the %d atoms of the fit selection are not in the reference %s and "
                   "are left out of the fit\n",
                   command, chosen - fit, chosen, reference);
    }
    // The match flags are handed back only when a caller asks for them, since the selection flags
    // no longer hold them.
    if (matched) *matched = std::move(found);
    return fit;
}

double frame_rmsd(state *s, int32_t move, const char *command) {
    const double r = calc_rmsd(s->atoms, s->natoms, move);
    // A non-finite RMSD ends the run with the frame's step in the message, instead of writing NaN
    // into the table.
    if (!std::isfinite(r))
        fatal_stdout("%s: the RMSD of the frame of step %.0f is not a number: the frame holds "
                     "positions that are not numbers\n",
                     command, static_cast<double>(s->step));
    return r;
}

int calc_rmsd_graph_win(state *s, const char *trajectory, const char *reference, const char *table,
                        int32_t stride, int32_t backbone, int32_t allres, int32_t first,
                        int32_t last) {
    const char *cmd = "rmsd";
    check_frame_stride(stride, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    check_not_same_file(reference, table, cmd);
    // The reference and selection are checked before the table is made: a refused argument
    // leaves no output behind.
    set_rmsd_reference(s, reference, backbone, {allres != 1, first, last}, cmd);
    FILE *out = create_table(table, "w", t, cmd);
    fputs("   MCstep           RMSD\n", out);
    // Frames 0, stride, 2 stride, ... are read. Each row holds the frame's step and its RMSD,
    // computed with move 0.
    for (int64_t f = 0; f < t->nframes; f += stride) {
        load_x(s, t, f);
        fprintf(out, "%11.0f% 15.4f \n", static_cast<double>(s->step), frame_rmsd(s, 0, cmd));
    }
    close_table(out, table, cmd);
    return 0;
}

int calc_rmsd_graph(state *s, const char *trajectory, const char *table, const char *reference,
                    const char *selection, int32_t stride, residue_range range) {
    // The word "backbone" gives backbone 1 and any other word gives all atoms; a given range turns
    // allres off. Example: "backbone" with no range gives backbone 1 and allres 1.
    return calc_rmsd_graph_win(s, trajectory, reference, table, stride, is_backbone_word(selection),
                               range.given ? 0 : 1, range.first, range.last);
}

int calc_rmsd_hist(state *s, const char *trajectory, const char *table, const char *reference,
                   int32_t stride, int32_t first_frame, residue_range range) {
    const char *cmd = "rmsdhist";
    const char *movie_name = "movie_hist.pdb", *hist_name = "rmsd_hist.dat";
    check_frame_stride(stride, cmd);
    xyz_traj *t = load_xyz(trajectory, s);
    // Neither the table nor the two fixed file names may be the reference, since creating them
    // would overwrite it.
    for (const char *out : {table, movie_name, hist_name})
        check_not_same_file(reference, out, cmd);
    // Frames from a first one beyond the trajectory would leave every table without a sample.
    check_first_frame(first_frame, t, cmd);
    std::vector<uint8_t> matched;
    // The backbone is always the fit selection here, and matched keeps the record of which atoms
    // the reference held.
    set_rmsd_reference(s, reference, 1, range, cmd, &matched);
    FILE *out = create_table(table, "w", t, cmd);
    FILE *movie = create_table(movie_name, "w", t, cmd);
    fputs("   MCstep           RMSD\n", out);
    if (range.given) printf("selcted %d to %d\n", range.first, range.last);

    // The alpha carbon of every residue that the reference holds; nullptr for the others.
    std::vector<atom *> ca(static_cast<size_t>(s->nres), nullptr);
    // An alpha carbon counts only when the reference held it, so a residue whose alpha carbon the
    // reference lacks never adds a displacement.
    for (int32_t r = 0; r < s->nres; r++) {
        atom *a = get_atom_by_name_from_res(&s->res[r], "CA");
        if (a && matched[static_cast<size_t>(a - s->atoms)]) ca[r] = a;
    }
    std::vector<av> disp(static_cast<size_t>(s->nres), av{});
    for (int64_t f = first_frame; f < t->nframes; f += stride) {
        load_x(s, t, f);
        // Move 1 is passed here, and the movie frame is written after the RMSD, so it holds the
        // positions as calc_rmsd leaves them.
        const double rmsd = frame_rmsd(s, 1, cmd);
        pdbsave_movie_append(s, movie, static_cast<int>(f), movie_name);
        fprintf(out, "%11.0f% 15.4f \n", static_cast<double>(s->step), rmsd);
        for (int32_t r = 0; r < s->nres; r++) {
            if (!ca[r]) continue;
            // The displacement is the distance between the alpha carbon's x and x0. n, sum and
            // sumsq feed the mean and get_sigma below.
            double d2 = 0.0;
            for (int k = 0; k < 3; k++)
                d2 += (ca[r]->x[k] - ca[r]->x0[k]) * (ca[r]->x[k] - ca[r]->x0[k]);
            const double d = std::sqrt(d2);
            disp[r].n += 1;
            disp[r].sum += d;
            disp[r].sumsq += d * d;
        }
    }
    close_table(out, table, cmd);
    close_table(movie, movie_name, cmd);

    FILE *h = create_table(hist_name, "w", t, cmd, "calc_rmsdhist: ");
    fputs("\"Res\"           \"RMSD [A]\"  \"sigma [A]\"\n", h);
    for (int32_t r = 0; r < s->nres; r++) {
        const char *label = res_string(&s->res[r]);
        // A residue without a sample gets n/a instead of 0/0.
        if (disp[r].n > 0)
            fprintf(h, "\"%s\"   %8.1f       %8.1f\n", label, disp[r].sum / disp[r].n,
                    get_sigma(&disp[r]));
        else
            fprintf(h, "\"%s\"   %8s       %8s\n", label, "n/a", "n/a");
    }
    close_table(h, hist_name, cmd);
    return 0;
}
