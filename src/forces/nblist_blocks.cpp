/*
 * Splits the neighbour lists into per-thread shares after a list build. assign_nblist_blocks cuts
 * res1_list into consecutive runs of owners by their entry counts over the three lists.
 * assign_nblist_blocks2 cuts the resnb entries into runs of about equal atom-pair weight, each
 * block holding the start of its owner cursor, partner pointer and code pointer, which the walker
 * then follows. The init functions must run first, since they allocate the numthreads-sized
 * arrays. Both assigners write their blocks to the log only at step 0.
 */
#include "forces/nblist_blocks.h"

#include <cstdlib>

#include "control/log.h"
#include "model/assembly.h"

void init_nblist_blocks(state *s) {
    const size_t nt = static_cast<size_t>(numthreads);
    s->nblist_block_start = static_cast<int32_t *>(calloc(nt, sizeof(int32_t)));
    s->nblist_block_size = static_cast<int32_t *>(calloc(nt, sizeof(int32_t)));
    if (!s->nblist_block_start || !s->nblist_block_size)
        fatal_stdout("init_nblist_thread_blocks: out of mem\n");
}

void init_nblist_blocks2(state *s) {
    s->nblist_block2 = static_cast<nblist_block2 *>(
        calloc(static_cast<size_t>(numthreads), sizeof(nblist_block2)));
    if (!s->nblist_block2) fatal_stdout("init_nblist_blocks2: out of mem\n");
    s->nblist_nblocks = numthreads;
}

namespace {

int32_t list_count(const res *r) {
    return r->nresnb + r->nresnb_tip3p + r->nresnb_tip3p_skin;
}

// Atom pairs of one resnb entry; water residues have no listed atoms and weigh nothing.
int64_t entry_weight(const res *owner, const res *partner) {
    const int64_t n = owner->numatoms;
    // A self entry counts each distinct atom pair inside the residue once: 4 atoms give (16 - 4) /
    // 2 = 6.
    if (owner == partner) return (n * n - n) / 2;
    return n * partner->numatoms;
}

} // namespace

void assign_nblist_blocks(state *s) {
    const int nt = numthreads;
    const int32_t total = s->nresnb + s->nresnb_tip3p + s->nresnb_tip3p_skin;
    // Integer division: 10 entries over 4 threads give a target of 2.
    const int32_t target = total / nt;
    for (int b = 0; b < nt; b++) {
        // Blocks that receive no residue keep start nres and size 0, so they cover nothing and are
        // logged as "none".
        s->nblist_block_start[b] = s->nres;
        s->nblist_block_size[b] = 0;
    }
    s->nblist_block_start[0] = 0;
    int32_t sum = 0, j = 0;
    for (int32_t i = 0; i < s->nres; i++) {
        sum += list_count(s->res1_list[i]);
        // The residue that pushes the sum past the target opens the next block, and the sum
        // restarts at zero without its count. Counts 3, 3, 3, 1 over 2 threads (target 5) give
        // blocks of 1 and 3 residues. The last block takes every remaining residue.
        if (sum > target && j < nt - 1) {
            j++;
            s->nblist_block_start[j] = i;
            sum = 0;
        }
        s->nblist_block_size[j]++;
    }
    if (s->step != 0) return;
    log_printf("\nnblist blocks\n");
    int32_t all = 0;
    for (int b = 0; b < nt; b++) {
        int32_t c1 = 0, c2 = 0, c3 = 0, groups = 0;
        const int32_t start = s->nblist_block_start[b];
        for (int32_t i = start; i < start + s->nblist_block_size[b]; i++) {
            const res *r = s->res1_list[i];
            c1 += r->nresnb;
            c2 += r->nresnb_tip3p;
            c3 += r->nresnb_tip3p_skin;
            // Entries are counted in groups of four per residue, rounded up: 5 entries give 2
            // groups.
            groups += (r->nresnb + r->nresnb_tip3p + r->nresnb_tip3p_skin + 3) / 4;
        }
        all += c1 + c2 + c3;
        char label[100] = "none";
        if (start < s->nres) get_res_string(s->res1_list[start], label);
        log_printf("block %3d  res1 = (%s)  num_res %4d  size %6d%6d%6d%6d\n", b, label,
                   s->nblist_block_size[b], c1, c2, c3, groups);
    }
    log_printf("num_resnb = %6d  total = %6d\n", total, all);
    if (logfile) fflush(logfile);
}

nblist_block2_walker begin_block2_walk(const nblist_block2 *b) {
    return nblist_block2_walker{b->res1, b->resnb, b->drcnb, b->n};
}

bool next_block2_entry(nblist_block2_walker *w, res **owner, res **partner, uint8_t *code) {
    if (w->left <= 0) return false;
    // Slices lie one after another in res1_list order, so reaching the end of the current owner's
    // slice moves the cursor on. Because left > 0 guarantees an entry remains, the loop stops.
    while (w->p == (*w->cursor)->resnb + (*w->cursor)->nresnb)
        w->cursor++;
    *owner = *w->cursor;
    *partner = *w->p++;
    *code = *w->code++;
    w->left--;
    return true;
}

void assign_nblist_blocks2(state *s) {
    const int32_t nb = s->nblist_nblocks;
    for (int32_t b = 0; b < nb; b++)
        s->nblist_block2[b] = nblist_block2{nullptr, nullptr, 0, nullptr};
    // This return also keeps B[0] below from reading res1_list[0] when nothing is listed.
    if (s->nresnb == 0) return;
    int64_t W_total = 0;
    for (int32_t i = 0; i < s->nres; i++) {
        const res *r = s->res1_list[i];
        for (int32_t k = 0; k < r->nresnb; k++)
            W_total += entry_weight(r, r->resnb[k]);
    }
    const int64_t target = W_total / numthreads;
    nblist_block2 *B = s->nblist_block2;
    B[0] = nblist_block2{&s->res1_list[0], s->res1_list[0]->resnb, 0, s->res1_list[0]->resnb_drcnb};
    int32_t i_block = 0;
    int64_t W = 0;
    bool pending = false;
    for (int32_t i = 0; i < s->nres; i++) {
        res *r = s->res1_list[i];
        for (int32_t k = 0; k < r->nresnb; k++) {
            // The entry that crosses the boundary stays in the current block, and the next entry
            // opens the new one. With four entries of weight 5 over 2 threads (target 10), the
            // third entry reaches W = 15, so the blocks hold 3 and 1 entries.
            if (pending) {
                i_block++;
                B[i_block] = nblist_block2{&s->res1_list[i], r->resnb + k, 0, r->resnb_drcnb + k};
                pending = false;
            }
            W += entry_weight(r, r->resnb[k]);
            // Comparing against the cumulative target (i_block + 1) * target keeps earlier
            // boundaries from shifting later ones.
            if (W > target * (i_block + 1) && i_block < nb - 1) pending = true;
            B[i_block].n++;
        }
    }
    if (s->step != 0) return;
    log_printf("\nnblist blocks %d %d \n", numthreads, nb);
    char l1[100] = "none", l2[100] = "none";
    for (int32_t b = 0; b < nb; b++) {
        // An empty block keeps the labels of the block before it.
        if (B[b].res1) get_res_string(*B[b].res1, l1);
        if (B[b].resnb) get_res_string(*B[b].resnb, l2);
        log_printf("block %3d  res1 = (%s)  res2 = (%s)  num_pairs = %5d\n", b, l1, l2, B[b].n);
    }
    if (logfile) fflush(logfile);
    // This second log walks each block and prints its atom-pair weight, not its entry count.
    for (int32_t b = 0; b < nb; b++) {
        nblist_block2_walker w = begin_block2_walk(&B[b]);
        res *owner, *partner;
        uint8_t code;
        int64_t weight = 0;
        bool first = true;
        while (next_block2_entry(&w, &owner, &partner, &code)) {
            if (first) {
                get_res_string(owner, l1);
                get_res_string(partner, l2);
                first = false;
            }
            weight += entry_weight(owner, partner);
        }
        log_printf("n block %3d  res1 = (%s)  res2 = (%s)  num_pairs = %5d\n", b, l1, l2,
                   static_cast<int32_t>(weight));
    }
    if (logfile) fflush(logfile);
}
