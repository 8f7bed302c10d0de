// Exchange decisions of process 0 and the temperature list, without message passing.
#include "md/remc_exchange.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "control/log.h"
#include "control/schedule.h"
#include "control/random.h"
#include "md_system.h"
#include "model/database.h"
#include "test_support.h"

namespace {

// Hands out a fixed sequence of uniform numbers and counts how many were taken.
struct scripted_draws {
    std::vector<double> values;
    size_t taken = 0;
    std::function<double()> fn() {
        return [this]() -> double {
            if (taken >= values.size()) {
                ADD_FAILURE() << "more draws than scripted";
                return 0.5;
            }
            return values[taken++];
        };
    }
};

struct log_to_tmpfile {
    FILE *saved;
    log_to_tmpfile() : saved(logfile) { logfile = tmpfile(); }
    ~log_to_tmpfile() {
        fclose(logfile);
        logfile = saved;
    }
    std::string text() {
        fflush(logfile);
        rewind(logfile);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, logfile)) > 0)
            out.append(buf, n);
        return out;
    }
};

const double T4[] = {300.0, 310.0, 320.0, 330.0};
// exp(-(1/(kb 300) - 1/(kb 310)) * 10) with kb = 0.00198717 kcal/mol/K, worked out apart.
const double P_300_310_UPHILL = 0.582104321335321;

struct pair_case {
    const char *name;
    double e_cold, e_hot; // energies of the processes at 300 K and 310 K
    double u;             // the one draw
    bool swapped;
};

// Two replicas: the pair (0, 1) every time, no offset draw, strict u < p.
TEST(RemcExchange, TwoReplicasFollowTheMetropolisCriterion) {
    const pair_case cases[] = {
        {"hot replica lower: always", -990.0, -1000.0, 0.99999988, true},
        {"cold replica lower, draw below p", -1000.0, -990.0, P_300_310_UPHILL - 1e-9, true},
        {"cold replica lower, draw above p", -1000.0, -990.0, P_300_310_UPHILL + 1e-9, false},
        {"equal energies: p = 1 > any draw", -500.0, -500.0, 0.99999988, true},
        {"equal energies, draw equal to p: strict", -500.0, -500.0, 1.0, false},
    };
    for (const pair_case &c : cases) {
        int32_t map[2] = {0, 1};
        const double E[2] = {c.e_cold, c.e_hot};
        scripted_draws d{{c.u}};
        int64_t tried = 0, accepted = 0;
        remc_exchange(2, map, E, T4, d.fn(), &tried, &accepted);
        EXPECT_EQ(1u, d.taken) << c.name;
        EXPECT_EQ(1, tried) << c.name;
        EXPECT_EQ(c.swapped ? 1 : 0, accepted) << c.name;
        EXPECT_EQ(c.swapped ? 1 : 0, map[0]) << c.name;
        EXPECT_EQ(c.swapped ? 0 : 1, map[1]) << c.name;
    }
}

// Four replicas: the first draw picks pairs (0,1),(2,3) or only (1,2); the pair draws follow in
// increasing temperature index. Equal energies make every pair swap, so the map shows which
// pairs were tried.
TEST(RemcExchange, OffsetDrawChoosesThePairs) {
    struct offset_case {
        double offset_draw;
        std::vector<int32_t> map_after;
        int64_t pairs;
    };
    const offset_case cases[] = {
        {0.2, {1, 0, 3, 2}, 2},
        {0.49999, {1, 0, 3, 2}, 2},
        {0.5, {0, 2, 1, 3}, 1},
        {0.99999988, {0, 2, 1, 3}, 1},
    };
    for (const offset_case &c : cases) {
        int32_t map[4] = {0, 1, 2, 3};
        const double E[4] = {-10.0, -10.0, -10.0, -10.0};
        scripted_draws d{{c.offset_draw, 0.9, 0.9}};
        int64_t tried = 5, accepted = 7; // counters run on from earlier exchanges
        remc_exchange(4, map, E, T4, d.fn(), &tried, &accepted);
        EXPECT_EQ(1u + (size_t)c.pairs, d.taken) << c.offset_draw;
        EXPECT_EQ(5 + c.pairs, tried) << c.offset_draw;
        EXPECT_EQ(7 + c.pairs, accepted) << c.offset_draw;
        EXPECT_EQ(c.map_after, std::vector<int32_t>(map, map + 4)) << c.offset_draw;
    }
}

// An offset draw whose integer part is not 0 or 1 is repeated; three replicas with offset 1 try
// only (1, 2), with offset 0 only (0, 1).
TEST(RemcExchange, OffsetRedrawnAndOddReplicaCount) {
    const double E[3] = {0.0, 0.0, 0.0};
    int64_t tried = 0, accepted = 0;
    int32_t map[3] = {0, 1, 2};
    scripted_draws d{{1.0, 0.7, 0.3}};
    remc_exchange(3, map, E, T4, d.fn(), &tried, &accepted);
    EXPECT_EQ(3u, d.taken);
    EXPECT_EQ(1, tried);
    EXPECT_EQ(std::vector<int32_t>({0, 2, 1}), std::vector<int32_t>(map, map + 3));

    scripted_draws d0{{0.1, 0.3}};
    remc_exchange(3, map, E, T4, d0.fn(), &tried, &accepted);
    EXPECT_EQ(2u, d0.taken);
    EXPECT_EQ(std::vector<int32_t>({1, 2, 0}), std::vector<int32_t>(map, map + 3));
    EXPECT_EQ(2, tried);
    EXPECT_EQ(2, accepted);
}

// The pair (i, i+1) is made of the processes that run at temperatures i and i+1, whatever their
// process numbers, and the energies are taken from those processes.
TEST(RemcExchange, PairsFollowTemperatureIndicesNotProcessNumbers) {
    // Process 2 at 300 K, process 0 at 310 K, process 3 at 320 K, process 1 at 330 K.
    // Each pair is uphill by 10 kcal/mol for the colder process if read by process number the
    // wrong way round, downhill when read by temperature index.
    int32_t map[4] = {1, 3, 0, 2};
    const double E[4] = {-1000.0, -1000.0, -990.0, -990.0};
    // Pairs (300 K: process 2, 310 K: process 0) and (320 K: process 3, 330 K: process 1): the
    // colder holds the higher energy, so both swap even with the largest draw.
    scripted_draws d{{0.3, 0.99999988, 0.99999988}};
    int64_t tried = 0, accepted = 0;
    remc_exchange(4, map, E, T4, d.fn(), &tried, &accepted);
    EXPECT_EQ(2, accepted);
    EXPECT_EQ(std::vector<int32_t>({0, 2, 1, 3}), std::vector<int32_t>(map, map + 4));

    // Both pairs uphill by 10 kcal/mol for the colder process (p < 0.6), where a pairing by process
    // number would see equal energies and always swap. The first pair takes the second draw
    // (0.99, refused), the second pair the third (0.01, accepted).
    int32_t back[4] = {0, 2, 1, 3};
    const double Eup[4] = {-1000.0, -1000.0, -990.0, -990.0};
    scripted_draws refuse{{0.3, 0.99, 0.01}};
    tried = accepted = 0;
    remc_exchange(4, back, Eup, T4, refuse.fn(), &tried, &accepted);
    EXPECT_EQ(2, tried);
    EXPECT_EQ(1, accepted);
    // Pair (0,1) = processes 0 and 2 refused; pair (2,3) = processes 3 and 1 swapped.
    EXPECT_EQ(std::vector<int32_t>({0, 3, 1, 2}), std::vector<int32_t>(back, back + 4));
}

TEST(RemcExchange, RestartMapFromSavedTemperatures) {
    log_to_tmpfile log;
    const double list[4] = {300.0, 310.0, 320.0, 330.0};
    const double saved[3] = {320.0, 300.0, 310.0};
    int32_t map[3];
    // Only the first n temperatures take part: 320 K is not among them for n = 2.
    EXPECT_EQ(1, remc_restart_map(3, list, saved, map));
    EXPECT_EQ(std::vector<int32_t>({2, 0, 1}), std::vector<int32_t>(map, map + 3));
    EXPECT_NE(
        std::string::npos,
        log.text().find("REMC: restart: simulation  1 was running replica  3 at T = 320 K\n"));

    const double unmatched[2] = {320.0, 300.0};
    EXPECT_EQ(0, remc_restart_map(2, list, unmatched, map));
    const double twice[2] = {310.0, 310.0};
    EXPECT_EQ(0, remc_restart_map(2, list, twice, map));
    const double close[2] = {300.0, 310.0000001}; // exact equality only
    EXPECT_EQ(0, remc_restart_map(2, list, close, map));
}

// The step a continuation of four replicas goes on from, for what a stop leaves at each moment
// of the write of the restart of step 900 (the one before at step 600): the replicas write
// whole copies, wait for each other, then put them in place one after the other. -1 is a whole
// file of no step: none, or one cut short while it was written.
TEST(RemcRestart, ContinuationTakesTheNewestStepThatEveryReplicaHolds) {
    using held = remc_restart_held;
    const held at_600 = {1, 600, -1}, copying = {1, 600, -1}, copied = {1, 600, 900},
               in_place = {1, 900, -1}, next_copying = {1, 900, -1}, next_copied = {1, 900, 1200};
    const struct {
        const char *what;
        std::vector<held> replicas;
        int64_t step;
    } cases[] = {
        {"between two writes", {at_600, at_600, at_600, at_600}, 600},
        {"while the copies are written", {copied, copying, copied, at_600}, 600},
        {"every copy whole, before the wait ends", {copied, copied, copied, copied}, 900},
        {"the first replica has put its copy in place", {in_place, copied, copied, copied}, 900},
        {"all but the last", {in_place, in_place, in_place, copied}, 900},
        {"all in place, one moved on to the next copy",
         {in_place, in_place, next_copied, next_copying},
         900},
        // The first write of a new run: no restart file of an earlier step.
        {"first write, one in place",
         {{1, 300, -1}, {0, -1, 300}, {0, -1, 300}, {0, -1, 300}},
         300},
        {"first write, before the wait",
         {{0, -1, 300}, {0, -1, -1}, {0, -1, 300}, {0, -1, 300}},
         -1},
        {"no restart file anywhere, whole copies alike", {{0, -1, 300}, {0, -1, 300}}, -1},
        // Files that no stop of an exchange run leaves: the replicas refuse them at their start.
        {"restart files of two steps, no copy", {at_600, in_place, in_place, in_place}, -1},
        {"a replica without its restart file", {in_place, {0, -1, -1}, in_place, in_place}, -1},
        {"a restart file that is no whole state", {in_place, {1, -1, -1}, in_place, in_place}, -1},
        {"a damaged restart file beside a whole copy of the step",
         {in_place, {1, -1, 900}, in_place, in_place},
         900},
    };
    for (const auto &c : cases) {
        const int32_t n = static_cast<int32_t>(c.replicas.size());
        const int64_t step = remc_common_restart_step(n, c.replicas.data());
        EXPECT_EQ(c.step, step) << c.what;
        if (step < 0) continue;
        // Each replica's file of the step: the restart file where it holds it.
        for (const held &h : c.replicas)
            EXPECT_EQ(h.restart_step == step ? "system_restart" : "system_restart.tmp",
                      remc_restart_source(h, step))
                << c.what;
    }
}

// The log line of each replica names the file it continues from and, for its copy, what its
// restart file holds.
TEST(RemcRestart, LogSaysWhichFileTheReplicaContinuesFrom) {
    const struct {
        remc_restart_held held;
        const char *line;
    } cases[] = {
        {{1, 900, -1}, "continues from system_restart\n"},
        {{1, 900, 1200}, "continues from system_restart\n"},
        {{1, 600, 900},
         "continues from system_restart.tmp, written whole before the run stopped but not yet put "
         "in place (system_restart holds step 600)\n"},
        {{1, -1, 900}, "not yet put in place (system_restart holds no whole state)\n"},
        {{0, -1, 900}, "not yet put in place (there is no system_restart)\n"},
    };
    for (const auto &c : cases) {
        const std::string line = remc_restart_choice(c.held, 900);
        EXPECT_EQ(0u, line.find("REMC: every replica holds the restart of step 900; this one "))
            << line;
        EXPECT_TRUE(line.size() >= strlen(c.line) &&
                    line.compare(line.size() - strlen(c.line), std::string::npos, c.line) == 0)
            << line;
    }
}

// A replica's restart files live in its working directory: each test works in a scratch one.
class RemcRestartFiles : public ::testing::Test {
  protected:
    std::string dir = testsupport::make_temp_dir();
    char here[4096] = {};
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(here, sizeof here));
        ASSERT_EQ(0, chdir(dir.c_str()));
    }
    void TearDown() override {
        ASSERT_EQ(0, chdir(here));
        std::filesystem::remove_all(dir);
    }
};

// A new replica run moves the copy of its restart file aside with the restart file, under the
// suffix that is free for both; a single run leaves a copy where it is, as it never takes one.
TEST_F(RemcRestartFiles, NewReplicaMovesItsCopyAsideWithItsRestartFile) {
    log_to_tmpfile log;
    state s{};
    for (int replica : {1, 0}) {
        testsupport::write_file("system_restart", "restart");
        testsupport::write_file("system_restart.tmp", "copy");
        testsupport::write_file("system_restart.old", "an earlier backup");
        s.remc_active = replica;
        move_earlier_run_aside(&s);
        EXPECT_EQ("restart", testsupport::read_file("system_restart.old.2")) << replica;
        EXPECT_EQ("an earlier backup", testsupport::read_file("system_restart.old")) << replica;
        EXPECT_NE(0, access("system_restart", F_OK)) << replica;
        if (replica) {
            EXPECT_EQ("copy", testsupport::read_file("system_restart.tmp.old.2"));
            EXPECT_NE(0, access("system_restart.tmp", F_OK));
        } else {
            EXPECT_EQ("copy", testsupport::read_file("system_restart.tmp"));
        }
        std::filesystem::remove("system_restart.old.2");
        std::filesystem::remove("system_restart.tmp.old.2");
    }
}

// A continued replica puts the copy it continues from in place; a copy it does not continue
// from (a later step that not every replica wrote, or one cut short) is removed, so that no
// later continuation takes it together with the files of the run that goes on.
TEST_F(RemcRestartFiles, ContinuedReplicaSettlesItsRestartFiles) {
    log_to_tmpfile log;
    state s{};
    s.step = 900;

    testsupport::write_file("system_restart", "state of step 600");
    testsupport::write_file("system_restart.tmp", "state of step 900");
    snprintf(s.input_file, TEXT_LEN, "%s", "system_restart.tmp");
    remc_settle_restart(&s);
    EXPECT_EQ("state of step 900", testsupport::read_file("system_restart"));
    EXPECT_NE(0, access("system_restart.tmp", F_OK));
    EXPECT_STREQ("system_restart", s.input_file);
    EXPECT_NE(std::string::npos,
              log.text().find("REMC: put system_restart.tmp, the restart of step 900, in place "
                              "as system_restart\n"));

    // Continued from the restart file: a copy beside it goes, whatever it holds.
    testsupport::write_file("system_restart.tmp", "a copy cut short");
    remc_settle_restart(&s);
    EXPECT_EQ("state of step 900", testsupport::read_file("system_restart"));
    EXPECT_NE(0, access("system_restart.tmp", F_OK));
    EXPECT_NE(std::string::npos,
              log.text().find("REMC: removed system_restart.tmp, a restart cut short while it "
                              "was written\n"));
    // Nothing to settle: nothing changes.
    remc_settle_restart(&s);
    EXPECT_EQ("state of step 900", testsupport::read_file("system_restart"));

    // A copy that cannot be put in place (a directory holding a file has the name) is kept: the
    // run ends, saying that a continuation takes it.
    std::filesystem::remove("system_restart");
    std::filesystem::create_directory("system_restart");
    testsupport::write_file("system_restart/kept", "");
    testsupport::write_file("system_restart.tmp", "state of step 1200");
    snprintf(s.input_file, TEXT_LEN, "%s", "system_restart.tmp");
    s.step = 1200;
    EXPECT_EXIT(
        remc_settle_restart(&s), ::testing::ExitedWithCode(1),
        "REMC error: could not put system_restart.tmp, the restart of step 1200, in place as "
        "system_restart: .*The copy is kept whole: every replica holds step 1200, and once the "
        "cause is mended the same command without \"new\" continues every replica from it, this "
        "one from system_restart.tmp");
    EXPECT_EQ("state of step 1200", testsupport::read_file("system_restart.tmp"));
}

class TemperatureList : public ::testing::Test {
  protected:
    std::string dir = testsupport::make_temp_dir();
    std::string path = dir + "/remc_temperature.dat";
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(TemperatureList, TrimsCutsAndStopsAtTheFirstEmptyLine) {
    testsupport::write_file(path, "  300\t  replica one\n310.5  \r\n   \n320\n");
    log_to_tmpfile log;
    std::vector<double> t = {1.0};
    load_temperature_list(path.c_str(), &t);
    EXPECT_EQ(std::vector<double>({300.0, 310.5}), t);
    EXPECT_EQ("REMC: loaded 1 with T = 300 K\nREMC: loaded 2 with T = 310 K\n", log.text());
}

// The number of a line is read as "%lf" reads it: what follows it after a blank (a unit, a
// note) is not read.
TEST_F(TemperatureList, ReadsTheNumberBeforeABlank) {
    const struct {
        const char *text;
        std::vector<double> want;
    } cases[] = {
        {"300 K\n310 K\n", {300.0, 310.0}},
        {"  305.5 K   \n320   kelvin, the hottest\n", {305.5, 320.0}},
        {"3.3e2 K\t330 K\n", {330.0}},
    };
    for (const auto &c : cases) {
        testsupport::write_file(path, c.text);
        std::vector<double> t;
        EXPECT_EQ("", read_temperature_list(path.c_str(), &t, true)) << c.text;
        EXPECT_EQ(c.want, t) << c.text;
    }
}

// As many temperatures as the file holds, with lines of any length (a long comment after the
// tab is not read as further lines), the last one without a line end.
TEST_F(TemperatureList, HoldsEveryTemperatureOfALongFile) {
    std::string text;
    for (int i = 0; i < 250; i++)
        text += std::to_string(300 + i) + "\t" + std::string(i == 3 ? 600 : 0, '7') + "\n";
    text += "999";
    testsupport::write_file(path, text);
    log_to_tmpfile log;
    std::vector<double> t;
    load_temperature_list(path.c_str(), &t);
    ASSERT_EQ(251u, t.size());
    EXPECT_EQ(303.0, t[3]);
    EXPECT_EQ(549.0, t[249]);
    EXPECT_EQ(999.0, t[250]);
    EXPECT_NE(std::string::npos, log.text().find("REMC: loaded 251 with T = 999 K\n"));
}

TEST_F(TemperatureList, FailuresEndTheRun) {
    std::vector<double> t;
    const std::string missing = dir + "/none.dat";
    EXPECT_EXIT(
        {
            logfile = stderr;
            load_temperature_list(missing.c_str(), &t);
        },
        ::testing::ExitedWithCode(1), "load_temperature_list: Could not open file: .*none.dat \n");
    // A line is one number, not the number its first characters make ("330,5" is no 330), and
    // no temperature comes twice: a continued run finds each replica by its temperature.
    const struct {
        const char *text, *message;
    } cases[] = {
        {"300\nwarm\n", "line 2 of .*remc_temperature.dat holds no positive temperature: warm"},
        {"300\n-5\n", "line 2 of .* holds no positive temperature: -5"},
        {"0\n", "line 1 of .* holds no positive temperature: 0"},
        {"300\n330,5\n", "line 2 of .* holds no positive temperature: 330,5 \\(one number in K"},
        {"300 K\n310K\n", "line 2 of .* holds no positive temperature: 310K \\(one number"},
        {"300 K\n310.5x K\n", "line 2 of .* holds no positive temperature: 310.5x K"},
        {"300\n310\n300.0\n",
         "line 3 of .*remc_temperature.dat repeats the temperature 300.0 K of line 1"},
        {" 310\t first\n320\n310\n", "line 3 of .* repeats the temperature 310 K of line 1"},
    };
    for (const auto &c : cases) {
        testsupport::write_file(path, c.text);
        EXPECT_EXIT(
            {
                logfile = stderr;
                load_temperature_list(path.c_str(), &t);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.text;
        std::vector<double> list = {1.0};
        EXPECT_NE("", read_temperature_list(path.c_str(), &list, true)) << c.text;
        EXPECT_TRUE(list.empty()) << c.text;
    }
}

// Seeds of the replicas: the seed times rank + 1 where that fits (the values of a small seed
// are unchanged), and distinct, non-zero seeds of the generator's range where the 32-bit product
// would overflow. Residues worked out apart modulo 2147483563.
TEST(RemcSeed, RankProductFormedIn64Bits) {
    EXPECT_EQ(-4711, remc_seed(-4711, 0));
    EXPECT_EQ(-9422, remc_seed(-4711, 1));
    EXPECT_EQ(-18844, remc_seed(-4711, 3));
    // -2000000000 * 2 = -4000000000 = -(1 * 2147483563 + 1852516437)
    EXPECT_EQ(-1852516437, remc_seed(-2000000000, 1));
    // -2000000000 * 4 = -8000000000 = -(3 * 2147483563 + 1557549311)
    EXPECT_EQ(-1557549311, remc_seed(-2000000000, 3));
    // INT32_MIN * 2 = -4294967296 = -(2 * 2147483563 + 170)
    EXPECT_EQ(-170, remc_seed(INT32_MIN, 1));
    std::vector<int32_t> seeds;
    for (int32_t r = 0; r < 64; r++) {
        const int32_t seed = remc_seed(-1999999999, r);
        EXPECT_LT(seed, 0);
        EXPECT_GT(seed, -2147483563);
        seeds.push_back(seed);
    }
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(seeds.end(), std::adjacent_find(seeds.begin(), seeds.end()));
}

// Seed 0 and seed -2147483563 (the generator's modulus) set the generator up as -1 does, and
// so the replicas of an exchange run take the seeds of -1: each its own, all below 0 (a positive
// seed would skip the set-up of the shuffle table). The first draws of the four ranks differ.
TEST(RemcSeed, SeedsOfTheStreamOfMinusOneGiveTheReplicasTheSeedsOfMinusOne) {
    const int32_t saved[3] = {idum0, idum2, iy};
    int32_t saved_iv[RAN_NTAB];
    std::copy(iv, iv + RAN_NTAB, saved_iv);
    for (const int32_t seed : {0, -2147483563}) {
        SCOPED_TRACE(seed);
        // A single run with this seed draws the numbers of seed -1.
        idum0 = seed;
        const double single = ran();
        idum0 = -1;
        EXPECT_EQ(single, ran());
        double first[4];
        for (int32_t r = 0; r < 4; r++) {
            SCOPED_TRACE(r);
            EXPECT_EQ(-(r + 1), remc_seed(seed, r));
            idum0 = remc_seed(seed, r);
            first[r] = ran();
        }
        for (int32_t a = 0; a < 4; a++)
            for (int32_t b = a + 1; b < 4; b++)
                EXPECT_NE(first[a], first[b]) << a << " " << b;
    }
    idum0 = saved[0];
    idum2 = saved[1];
    iy = saved[2];
    std::copy(saved_iv, saved_iv + RAN_NTAB, iv);
}

// A process put at its replica temperature takes it as "T" and T0, with beta and the
// volume-entropy factor (molecules + 1) kT of that temperature. The energy it offers to an
// exchange is the running total of a Monte Carlo replica, and for an MD replica the potential
// energy plus the kinetic energy of the velocities it holds now, whatever the last output row
// stored in Ekin and Etotal.
TEST(RemcReplica, TemperatureAndExchangeEnergyOfAProcess) {
    mdtest::md_system m = mdtest::build({.nwater = 8, .box_edge = 14.0});
    state *s = m.s;
    s->T0 = 300.0;
    s->NkT = 9.0 * kb * 300.0;
    remc_set_temperature(s, 337.5);
    EXPECT_EQ(337.5, s->T);
    EXPECT_EQ(337.5, s->T0);
    EXPECT_NEAR(s->beta, 1.0 / (0.00198717 * 337.5), 1e-12);
    EXPECT_NEAR(s->NkT, 9.0 * 0.00198717 * 337.5, 1e-12);

    s->time_stepping = 0;
    s->Etotal = -123.5;
    EXPECT_EQ(-123.5, remc_energy(s));

    s->time_stepping = 1;
    s->Epot = -50.0;
    s->Ekin = 999.0;
    double K = 0.0;
    for (int i = 0; i < s->natoms; i++) {
        atom *a = &s->atoms[i];
        a->v[0] = 0.1 * (i % 5) - 0.2;
        a->v[1] = 0.05 * i;
        a->v[2] = -0.3;
        K += 0.5 * a->mass * (a->v[0] * a->v[0] + a->v[1] * a->v[1] + a->v[2] * a->v[2]);
    }
    EXPECT_NEAR(remc_energy(s), -50.0 + K, 1e-12);
}

// The replicas' statements before the first exchange: any difference in mode, system, start,
// max_steps, exchange interval or the first n temperatures is named with the replicas on each
// side; replicas that agree give no message.
TEST(RemcReplica, DisagreementsNameTheReplicasAndWhatDiffers) {
    const remc_replica base = {.time_stepping = 0,
                               .new_run = 0,
                               .step = 40000,
                               .max_steps = 80000,
                               .freq_remc_swap = 500,
                               .freq_state_restart_out = 5000,
                               .natoms = 150,
                               .nres = 12,
                               .nmol = 1,
                               .system_hash = 0x1234,
                               .ntemperatures = 4,
                               .parameter_hash = 0x5678,
                               .geometry_hash = 0x9abc,
                               .box = {},
                               .setting = {}};
    struct Case {
        const char *what;
        std::function<void(std::vector<remc_replica> &, std::vector<double> &)> change;
        std::vector<std::string> lines; // the lines after the title, in order
    };
    const std::vector<Case> cases = {
        {"agree", [](auto &, auto &) {}, {}},
        {"a replica with half the steps",
         [](auto &r, auto &) { r[2].max_steps = 40000; },
         {"  max_steps: rep0, rep1, rep3: 80000; rep2: 40000"}},
        {"restart files of two steps, no copy joining them",
         [](auto &r, auto &) { r[0].step = 38000; },
         {"  run: rep0: continued from system_restart at step 38000; rep1, rep2, rep3: continued "
          "from system_restart at step 40000",
          "    Put back in every replica the restart files of one step, or start afresh with: "
          "mpiexec.mpich -n 4 zelko_mpi new"}},
        {"a replica without its restart file",
         [](auto &r, auto &) {
             r[1].new_run = 1;
             r[1].step = 0;
         },
         {"  run: rep0, rep2, rep3: continued from system_restart at step 40000; rep1: a new run "
          "(no system_restart, or started with new)",
          "    Put back in every replica the restart files of one step (a new run stopped in its "
          "start-up has moved those of some replicas to system_restart.old and "
          "system_restart.tmp.old, or .old.N), or start afresh with: mpiexec.mpich -n 4 zelko_mpi "
          "new"}},
        {"another exchange interval and MD replicas",
         [](auto &r, auto &) {
             r[3].freq_remc_swap = 250;
             r[3].time_stepping = 1;
         },
         {"  replicas: rep0, rep1, rep2: Monte Carlo (REMC); rep3: MD (REMD)",
          "  freq_remc_swap: rep0, rep1, rep2: 500; rep3: 250"}},
        {"restart files written at other steps",
         [](auto &r, auto &) { r[1].freq_state_restart_out = 2500; },
         {"  freq_state_restart_out: rep0, rep2, rep3: 5000; rep1: 2500"}},
        {"another system",
         [](auto &r, auto &) {
             r[1].natoms = 45;
             r[1].nres = 3;
             r[1].system_hash = 0x99;
         },
         {"  system: rep0, rep2, rep3: 150 atoms in 12 residues and 1 molecules (checksum "
          "0000000000001234 of the atom names, atom types and residue names); rep1: 45 atoms in "
          "3 residues and 1 molecules (checksum 0000000000000099 of the atom names, atom types "
          "and residue names)"}},
        {"the same counts, other atoms",
         [](auto &r, auto &) { r[2].system_hash = 0x4321; },
         {"  system: rep0, rep1, rep3: 150 atoms in 12 residues and 1 molecules (checksum "
          "0000000000001234 of the atom names, atom types and residue names); rep2: 150 atoms in "
          "12 residues and 1 molecules (checksum 0000000000004321 of the atom names, atom types "
          "and residue names)"}},
        {"another residue geometry",
         [](auto &r, auto &) { r[2].geometry_hash = 0x77; },
         {"  residue geometry: rep0, rep1, rep3: checksum 0000000000009abc of the bond lengths and "
          "angles of the zelko_protein_database.dat entries that the residues are built from; "
          "rep2: checksum 0000000000000077 of the bond lengths and angles of the "
          "zelko_protein_database.dat entries that the residues are built from"}},
        {"another temperature file",
         [](auto &, auto &t) { t[1 * 4 + 3] = 340.0; },
         {"  temperatures: rep0, rep2, rep3: 300 310 320 330; rep1: 300 310 320 340"}},
        {"temperatures that differ in the last bit",
         [](auto &, auto &t) { t[3 * 4 + 0] = std::nextafter(300.0, 400.0); },
         {"  temperatures: rep0, rep1, rep2: 300 310 320 330; rep3: 300.00000000000006 310 320 "
          "330"}},
        {"a list too short",
         [](auto &r, auto &t) {
             r[0].ntemperatures = 3;
             t[0 * 4 + 3] = 0.0;
         },
         {"  temperatures: rep0: 300 310 320; rep1, rep2, rep3: 300 310 320 330"}},
    };
    for (const Case &c : cases) {
        std::vector<remc_replica> r(4, base);
        std::vector<double> t;
        for (int j = 0; j < 4; j++)
            t.insert(t.end(), {300.0, 310.0, 320.0, 330.0});
        c.change(r, t);
        const std::string message = remc_compare_replicas(4, r.data(), t.data());
        if (c.lines.empty()) {
            EXPECT_EQ("", message) << c.what;
            continue;
        }
        std::string expected =
            "REMC error: the 4 replicas (rep<r> is the replica of process rank r) do not agree. "
            "Every replica must run the same system, from the same step, with the same "
            "max_steps, freq_remc_swap, freq_state_restart_out and first 4 temperatures of "
            "remc_temperature.dat, the same force-field parameters, residue geometry and "
            "settings of the energy, and MD replicas the same ensemble:\n";
        for (const std::string &l : c.lines)
            expected += l + "\n";
        EXPECT_EQ(expected, message) << c.what;
    }
}

// Replicas of one system whose energy function or ensemble differ would exchange between two
// ensembles: every setting and force-field parameter that defines them is compared, and named
// with the values of each side. A setting the run does not use (the cut-off without
// "use_cutoff", the time step of Monte Carlo replicas, the box of a run at constant pressure)
// may differ, and so may the way a replica samples its ensemble: the sizes and probabilities of
// the Monte Carlo moves, the concerted-rotation settings, the interval of the volume moves, the
// collision interval and ratio of a thermostat.
TEST(RemcReplica, EnergyFunctionAndEnsembleMustAgreeNotTheSampling) {
    using change = std::function<void(state *)>;
    const struct {
        const char *what, *mode;
        change both, second;            // applied to both replicas, then to the second one
        std::vector<std::string> lines; // each in the message; none: the replicas agree
    } cases[] = {
        {"MD time step",
         "REMD simulation",
         nullptr,
         [](state *s) { s->dt = 0.002; },
         {"  MD timestep [fs]: rep0: 1; rep1: 2\n"}},
        {"cut-off",
         "REMD simulation",
         nullptr,
         [](state *s) { s->cutoff = 6.5; },
         {"  cutoff [A]: rep0: 5; rep1: 6.5\n"}},
        {"implicit solvent in one",
         "REMC simulation",
         nullptr,
         [](state *s) { s->use_gbsa = 1; },
         {"  use_gbsa: rep0: 0; rep1: 1\n", "  r_probe [A]: rep0: not used; rep1: 1.4\n"}},
        {"another charge",
         "REMD simulation",
         nullptr,
         [](state *s) { s->atoms[0].q *= 1.001; },
         {"  force-field parameters: rep0: checksum ", "(from oplsaa_forcefield.dat and "
                                                       "zelko_protein_database.dat)"}},
        {"a fixed molecule",
         "REMC simulation",
         nullptr,
         [](state *s) { s->mol[1].fixed = 1; },
         {"  force-field parameters: rep0: checksum "}},
        {"thermostat",
         "REMD simulation",
         [](state *s) { s->collision_frequency = 10; },
         [](state *s) { s->thermostat = 2; },
         {"  thermostat: rep0: 0; rep1: 2\n",
          "  Berendsen coupling rate [ps-1]: rep0: not used; rep1: "}},
        {"window moves",
         "REMC simulation",
         nullptr,
         [](state *s) {
             s->conrot_a = 99;
             s->conrot_window_move_prob = 0.5;
         },
         {}},
        {"move probabilities",
         "REMC simulation",
         nullptr,
         [](state *s) {
             s->prob_rigidbodymove = 0.3;
             s->fixed_chain_ends = 1;
         },
         {}},
        {"collisions of one thermostat",
         "REMD simulation",
         [](state *s) { s->thermostat = 1; },
         [](state *s) {
             s->collision_frequency = 77;
             s->collision_ratio = 0.2;
         },
         {}},
        {"collisions of auto-equilibration",
         "REMD simulation",
         [](state *s) { s->auto_equilibrate = 1; },
         [](state *s) {
             s->ae_collision_frequency = 5;
             s->ae_collision_ratio = 0.5;
         },
         {}},
        {"interval of the volume moves",
         "REMD simulation",
         [](state *s) {
             s->use_NPT = 1;
             s->barostat = 1;
         },
         [](state *s) { s->freq_vol_move = 10; },
         {}},
        {"force cap of auto-equilibration",
         "REMD simulation",
         [](state *s) { s->auto_equilibrate = 1; },
         [](state *s) { s->Fmax2 = 400.0 * 400.0; },
         {"  Fmax: rep0: 200; rep1: 400\n"}},
        {"Andersen and Lowe-Andersen",
         "REMD simulation",
         [](state *s) { s->thermostat = 1; },
         [](state *s) { s->thermostat = 3; },
         {"  thermostat: rep0: 1; rep1: 3\n"}},
        {"box of fixed volume",
         "REMD simulation",
         nullptr,
         [](state *s) { s->half_box[0] = 7.5; },
         {"  box edges [A]: rep0: 14 14 14; rep1: 15 14 14\n"}},
        {"short-range radius of twin-range lists",
         "REMD simulation",
         [](state *s) {
             s->use_twinrange = 1;
             s->cutoff_shortrange = 4;
         },
         [](state *s) { s->cutoff_shortrange = 4.5; },
         {"  cutoff_shortrange [A]: rep0: 4; rep1: 4.5\n"}},
        {"twin-range lists in one",
         "REMD simulation",
         nullptr,
         [](state *s) { s->use_twinrange = 1; },
         {"  use_twinrange: rep0: 0; rep1: 1\n", "  cutoff_shortrange [A]: rep0: not used; "}},
        {"cut-off switched off",
         "REMD simulation",
         [](state *s) { s->use_cutoff = 0; },
         [](state *s) { s->cutoff = 9; },
         {}},
        {"collisions under Berendsen",
         "REMD simulation",
         [](state *s) { s->thermostat = 2; },
         [](state *s) { s->collision_frequency = 7; },
         {}},
        {"time step of Monte Carlo",
         "REMC simulation",
         nullptr,
         [](state *s) { s->dt = 0.004; },
         {}},
        {"box at constant pressure",
         "REMD simulation",
         [](state *s) { s->use_NPT = 1; },
         [](state *s) { s->half_box[2] = 7.2; },
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        remc_replica r[2];
        for (int k = 0; k < 2; k++) {
            mdtest::md_system m = mdtest::build({.nwater = 3, .box_edge = 14.0});
            snprintf(m.s->mode, sizeof m.s->mode, "%s", c.mode);
            m.s->conrot_a = 150;
            if (c.both) c.both(m.s);
            if (k == 1) c.second(m.s);
            r[k] = remc_describe_replica(m.s, 2);
        }
        const double t[4] = {300, 310, 300, 310};
        const std::string message = remc_compare_replicas(2, r, t);
        if (c.lines.empty()) {
            EXPECT_EQ("", message);
        }
        for (const std::string &l : c.lines)
            EXPECT_NE(std::string::npos, message.find(l)) << message;
    }
}

// Replicas built from residue databases of other bond lengths or angles (Monte Carlo keeps the
// main-chain bond lengths fixed) sample other molecules; the dihedrals of the database are only
// the start conformation.
TEST(RemcReplica, ResidueGeometryOfTheDatabaseMustAgree) {
    const struct {
        const char *what;
        std::function<void(db_atom *)> change;
        bool differs;
    } cases[] = {
        {"the same database", [](db_atom *) {}, false},
        {"another bond length", [](db_atom *a) { a->r += 0.0158; }, true},
        {"another bond angle", [](db_atom *a) { a->alpha += 1e-3; }, true},
        {"another dihedral", [](db_atom *a) { a->theta += 0.5; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        remc_replica r[2];
        for (int k = 0; k < 2; k++) {
            mdtest::md_system m = mdtest::build({.sequence = "ACE LYS AME", .shipped_data = true});
            snprintf(m.s->mode, sizeof m.s->mode, "%s", "REMC simulation");
            db_atom *cb = nullptr;
            for (int32_t i = 0; i < m.s->nres; i++) {
                const db_entry *e = m.s->res[i].db;
                ASSERT_NE(nullptr, e);
                for (int32_t j = 0; j < e->numatoms && strcmp(e->name, "LYS") == 0; j++)
                    if (strcmp(e->atoms[j].name, "CB") == 0) cb = &e->atoms[j];
            }
            ASSERT_NE(nullptr, cb);
            if (k == 1) c.change(cb);
            r[k] = remc_describe_replica(m.s, 2);
        }
        const double t[4] = {300, 310, 300, 310};
        const std::string message = remc_compare_replicas(2, r, t);
        EXPECT_EQ(c.differs,
                  message.find("  residue geometry: rep0: checksum ") != std::string::npos)
            << message;
        EXPECT_EQ(c.differs, !message.empty()) << message;
    }
}

// The system statement of a replica covers the order of its atoms: the same residues in
// another order, or one atom of another type, is another system.
TEST(RemcReplica, SystemChecksumFollowsNamesTypesAndOrder) {
    mdtest::md_system a = mdtest::build({.nwater = 3, .box_edge = 14.0});
    const remc_replica ra = remc_describe_replica(a.s, 4);
    EXPECT_EQ(a.s->natoms, ra.natoms);
    EXPECT_EQ(4, ra.ntemperatures);
    mdtest::md_system b = mdtest::build({.nwater = 3, .box_edge = 14.0});
    EXPECT_EQ(ra.system_hash, remc_describe_replica(b.s, 4).system_hash);
    b.s->atoms[1].type += 1;
    EXPECT_NE(ra.system_hash, remc_describe_replica(b.s, 4).system_hash);
    b.s->atoms[1].type -= 1;
    std::swap(b.s->atoms[0].name, b.s->atoms[1].name);
    EXPECT_NE(ra.system_hash, remc_describe_replica(b.s, 4).system_hash);
}

// Per-replica trajectories in <dir>/<T>/movie.xyz: two atoms, frames tagged by replica and frame
// number in the first coordinate.
class ReplicaTrajectories : public ::testing::Test {
  protected:
    std::string dir = testsupport::make_temp_dir();
    char cwd[4096] = {0};
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        testsupport::write_file(dir + "/remc_temperature.dat", "300\n310\n");
    }
    void TearDown() override {
        if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
        std::filesystem::remove_all(dir);
    }
    static std::string header(const char *title) {
        std::string h(32, ' ');
        memcpy(h.data(), title, strlen(title));
        int32_t natoms = 2;
        h.append(reinterpret_cast<const char *>(&natoms), 4);
        return h;
    }
    static std::string frame(int64_t step, double T, float tag) {
        std::string f(39 * 8 + 2 * 12, '\0');
        memcpy(f.data(), &step, 8);
        memcpy(f.data() + 16, &T, 8);
        memcpy(f.data() + 39 * 8, &tag, 4);
        return f;
    }
    void write_replica(const char *T, const std::string &text) {
        std::filesystem::create_directory(dir + "/" + T);
        testsupport::write_file(dir + "/" + T + "/movie.xyz", text);
    }
};

TEST_F(ReplicaTrajectories, FramesGoToTheTrajectoryOfTheirTemperature) {
    write_replica("300", header("first") + frame(1, 300, 1.0f) + frame(2, 310, 2.0f) +
                             frame(3, 300, 3.0f));
    // One frame more than the first trajectory: reading ends with the first one.
    write_replica("310", header("second") + frame(1, 310, 11.0f) + frame(2, 300, 12.0f) +
                             frame(3, 310, 13.0f) + frame(4, 300, 14.0f));
    log_to_tmpfile log;
    ASSERT_EQ(0, chdir(dir.c_str()));
    generate_xyz_remc();
    EXPECT_EQ(header("first") + frame(1, 300, 1.0f) + frame(2, 300, 12.0f) + frame(3, 300, 3.0f),
              testsupport::read_file(dir + "/300/movie300.xyz"));
    EXPECT_EQ(header("second") + frame(1, 310, 11.0f) + frame(2, 310, 2.0f) + frame(3, 310, 13.0f),
              testsupport::read_file(dir + "/310/movie310.xyz"));
}

TEST_F(ReplicaTrajectories, FailuresEndTheRun) {
    struct failure_case {
        std::string first, second;
        const char *message;
    };
    const failure_case cases[] = {
        {header("a") + frame(1, 300, 1.0f), header("b") + frame(1, 305, 2.0f),
         "generate_xyz_remc: error: temperature not found"},
        {header("a") + frame(1, 300, 1.0f) + frame(2, 300, 1.0f), header("b") + frame(1, 310, 2.0f),
         "ends before"},
        {header("a"), "", "no trajectory header"},
    };
    for (const failure_case &c : cases) {
        write_replica("300", c.first);
        write_replica("310", c.second);
        EXPECT_EXIT(
            {
                logfile = stderr;
                if (chdir(dir.c_str()) == 0) generate_xyz_remc();
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    std::filesystem::remove_all(dir + "/310");
    EXPECT_EXIT(
        {
            logfile = stderr;
            if (chdir(dir.c_str()) == 0) generate_xyz_remc();
        },
        ::testing::ExitedWithCode(1), "generate_xyz_remc: Could not open file: ./310/movie.xyz \n");
}

} // namespace
