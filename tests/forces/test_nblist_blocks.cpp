#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "force_system.h"

namespace {

struct thread_count_guard {
    int saved = numthreads;
    ~thread_count_guard() { numthreads = saved; }
};

// Residue blocks split by list entries: the worked example of counts 4, 3, 2, 1 on four threads
// (target 2) gives blocks of 0, 1, 2 and 1 residues; one thread takes everything; more threads
// than residues leave trailing blocks empty.
TEST(NblistBlocks, ResidueBlocksByEntryCounts) {
    thread_count_guard guard;
    struct row {
        std::vector<int> counts;
        int threads;
        std::vector<int> sizes;
        std::vector<int> starts;
    };
    const row rows[] = {
        {{4, 3, 2, 1}, 4, {0, 1, 2, 1}, {0, 0, 1, 3}},
        {{4, 3, 2, 1}, 1, {4}, {0}},
        {{1, 1}, 4, {0, 1, 1, 0}, {0, 0, 1, 2}}, // target 0: the first residue opens block 1
    };
    for (const auto &rw : rows) {
        numthreads = rw.threads;
        const int n = static_cast<int>(rw.counts.size());
        std::vector<res> rs(n);
        std::vector<res *> order(n);
        state s{};
        s.res = rs.data();
        s.nres = n;
        s.res1_list = order.data();
        s.step = 1; // no log table
        for (int i = 0; i < n; i++) {
            rs[i].nresnb = rw.counts[i];
            order[i] = &rs[i];
            s.nresnb += rw.counts[i];
        }
        init_nblist_blocks(&s);
        assign_nblist_blocks(&s);
        for (int b = 0; b < rw.threads; b++) {
            EXPECT_EQ(s.nblist_block_size[b], rw.sizes[b]) << "block " << b;
            if (rw.sizes[b] > 0) {
                EXPECT_EQ(s.nblist_block_start[b], rw.starts[b]) << "block " << b;
            }
        }
        free(s.nblist_block_start);
        free(s.nblist_block_size);
    }
}

// On a real build, for 1 to 5 threads: the residue blocks cover every position of res1_list
// once, and walking the pair blocks visits every resnb entry once, in list order, with its true
// owner (empty slices passed over), the pair blocks being balanced by atom pairs.
TEST(NblistBlocks, BlocksCoverEveryEntryOnce) {
    thread_count_guard guard;
    for (int nt = 1; nt <= 5; nt++) {
        SCOPED_TRACE(nt);
        numthreads = nt;
        forcetest::system y;
        std::mt19937 rng(12);
        forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, true);
        FILE *saved = logfile;
        logfile = tmpfile();
        forcetest::prepare(y);
        fclose(logfile);
        logfile = saved;
        const state &s = y.s;
        std::vector<int> seen(s.nres, 0);
        int next = 0;
        for (int b = 0; b < nt; b++) {
            if (s.nblist_block_size[b] == 0) continue;
            EXPECT_EQ(s.nblist_block_start[b], next);
            for (int i = 0; i < s.nblist_block_size[b]; i++)
                seen[s.nblist_block_start[b] + i]++;
            next = s.nblist_block_start[b] + s.nblist_block_size[b];
        }
        for (int i = 0; i < s.nres; i++)
            EXPECT_EQ(seen[i], 1) << "res1_list position " << i;

        std::vector<std::pair<res *, res *>> flat;
        for (int i = 0; i < s.nres; i++) {
            res *r = s.res1_list[i];
            for (int k = 0; k < r->nresnb; k++)
                flat.push_back({r, r->resnb[k]});
        }
        ASSERT_EQ(static_cast<int>(flat.size()), s.nresnb);
        std::vector<std::pair<res *, res *>> walked;
        std::vector<long> weight(nt, 0);
        for (int b = 0; b < s.nblist_nblocks; b++) {
            nblist_block2_walker w = begin_block2_walk(&s.nblist_block2[b]);
            res *o, *p;
            uint8_t c;
            while (next_block2_entry(&w, &o, &p, &c)) {
                walked.push_back({o, p});
                weight[b] += o == p ? (o->numatoms * o->numatoms - o->numatoms) / 2
                                    : o->numatoms * p->numatoms;
            }
        }
        EXPECT_EQ(walked, flat);
        long total = 0;
        for (long x : weight)
            total += x;
        ASSERT_GT(total, 0);
        // a block ends at the entry that carries the running weight past the next multiple of
        // the target; water entries weigh nothing
        const long target = total / nt;
        long cumulative = 0;
        for (int b = 0; b + 1 < nt; b++) {
            cumulative += weight[b];
            if (s.nblist_block2[b + 1].n > 0) {
                EXPECT_GT(cumulative, target * (b + 1)) << b;
            }
        }
    }
}

// At step 0 both splits are written to the log: the residue blocks with their list sums and
// the pair blocks with their first entries; a later build writes nothing.
TEST(NblistBlocks, BlockTablesLoggedAtTheFirstBuildOnly) {
    thread_count_guard guard;
    numthreads = 2;
    forcetest::system y;
    std::mt19937 rng(12);
    forcetest::make_water_box(y, rng, 3, 8.0, 6.0, 1.0, 1.0, true);
    FILE *saved = logfile;
    logfile = tmpfile();
    forcetest::prepare(y);
    y.s.step = 7;
    update_nblist_md(&y.s);
    fflush(logfile);
    rewind(logfile);
    std::string t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, logfile)) > 0)
        t.append(buf, n);
    fclose(logfile);
    logfile = saved;
    const state &s = y.s;
    const int total = s.nresnb + s.nresnb_tip3p + s.nresnb_tip3p_skin;
    char line[200];
    snprintf(line, sizeof line, "num_resnb = %6d  total = %6d\n", total, total);
    EXPECT_NE(t.find(std::string("\nnblist blocks\nblock   0  res1 = (")), std::string::npos) << t;
    EXPECT_NE(t.find(line), std::string::npos) << t;
    // the cursor stands on a water whose slice is empty; the walk names the true first owner
    EXPECT_NE(t.find("\nnblist blocks 2 2 \nblock   0  res1 = (HOH      5)  res2 = (ALA  A   2)"),
              std::string::npos)
        << t;
    EXPECT_EQ(s.res1_list[0]->nresnb, 0);
    EXPECT_NE(t.find("n block   0  res1 = (ALA  A   2)  res2 = (ALA  A   2)"), std::string::npos)
        << t;
    EXPECT_NE(t.find("n block   1  res1 = ("), std::string::npos) << t;
    EXPECT_EQ(t.find("nblist blocks"), t.rfind("nblist blocks\n")) << "one residue table only";
}

} // namespace
