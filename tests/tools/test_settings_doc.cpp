// The settings reference: its description table must cover the keyword table of the control
// file one to one and in order, name only keywords that exist, and show the defaults as a user
// types them (values from the documented defaults, not from the code's stored units).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/input.h"
#include "settings_doc.h"
#include "test_support.h"

namespace {

bool mentions(const std::vector<std::string> &faults, const std::string &what) {
    for (const std::string &f : faults)
        if (f.find(what) != std::string::npos) return true;
    return false;
}

TEST(SettingsDoc, EveryKeywordDescribedInTableOrder) {
    EXPECT_EQ(input_keyword_count(), setting_description_count);
    const std::vector<std::string> faults =
        lint_settings(setting_descriptions, setting_description_count);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Each kind of fault in a copy of the table is found and named.
TEST(SettingsDoc, FaultsOfTheDescriptionTableAreFound) {
    const std::vector<setting_description> good(setting_descriptions,
                                                setting_descriptions + setting_description_count);
    struct fault_case {
        const char *name;
        std::vector<setting_description> table;
        const char *expected;
    };
    std::vector<fault_case> cases;
    {
        auto t = good;
        t.pop_back();
        cases.push_back({"last keyword undescribed", t, "has no description"});
    }
    {
        auto t = good;
        std::swap(t[1], t[2]);
        cases.push_back({"two swapped", t, "keep the descriptions in the order"});
    }
    {
        auto t = good;
        t[12].key = "use_PBC";
        cases.push_back({"label in other case", t, "\"use_PBC\" names no keyword"});
    }
    {
        auto t = good;
        t[1].key = "input type";
        cases.push_back({"hint left out", t, "\"input type\" names no keyword"});
    }
    {
        auto t = good;
        t[0].text = "see {berendsen_rate}";
        cases.push_back(
            {"reference to no keyword", t, "names \"berendsen_rate\", which is no keyword"});
    }
    {
        auto t = good;
        t.push_back(good[3]);
        cases.push_back({"one too many", t, "one too many"});
    }
    for (const fault_case &c : cases) {
        const auto faults = lint_settings(c.table.data(), (int)c.table.size());
        EXPECT_TRUE(mentions(faults, c.expected))
            << c.name << ": " << (faults.empty() ? std::string("no fault found") : faults.front());
    }
}

// The rendered rows show defaults in the units the user types: the time step in fs, the
// generalized Born cut-off and the force cap unsquared.
TEST(SettingsDoc, DefaultsAsTyped) {
    const std::string doc = render_settings(setting_descriptions, setting_description_count);
    // label without blanks -> (read as, default) of every keyword row
    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (const std::string &line : testsupport::lines_of(doc)) {
        std::vector<std::string> cells;
        for (size_t p = 1, q; p < line.size() && (q = line.find(" | ", p)) != std::string::npos;
             p = q + 2)
            cells.push_back(line.substr(p + 1, q - p - 1));
        if (line.rfind("| ", 0) != 0 || cells.size() < 5 || cells[1].front() != '`') continue;
        std::string key;
        for (char c : cells[1])
            if (c != ' ' && c != '`') key += c;
        rows[key] = {cells[2], cells[4]};
    }
    EXPECT_EQ((size_t)input_keyword_count() - 1, rows.size()); // the Berendsen label is twice
    const struct {
        const char *label;
        const char *kind;
        const char *value;
    } expected[] = {
        {"MDtimestep[fs]", "real", "`2`"},
        {"gb_cutoff[A]", "real", "`8`"},
        {"Fmax", "real", "`200`"},
        {"dt[fs]", "real", "`0.1`"},
        {"T[K]", "real", "`298.15`"},
        {"freq_state_out", "count", "`1e+09`"},
        {"max_steps", "count", "`0`"},
        {"randomnumberseed(mustbe<0)", "integer", "`-100`"},
        {"minimize_mode", "text", "`steepest_descent`"},
        {"mode", "text", "(empty)"},
    };
    for (const auto &r : expected) {
        ASSERT_TRUE(rows.count(r.label)) << r.label;
        EXPECT_EQ(r.kind, rows[r.label].first) << r.label;
        EXPECT_EQ(r.value, rows[r.label].second) << r.label;
    }
    // the example control file at the end reads back to the defaults
    const size_t b = doc.find("```text\n") + 8, e = doc.find("```\n", b);
    const std::string dir = testsupport::make_temp_dir();
    testsupport::write_file(dir + "/zelko_input.txt", doc.substr(b, e - b));
    auto read = std::make_unique<state>(), defaults = std::make_unique<state>();
    load_input_file((dir + "/zelko_input.txt").c_str(), read.get());
    remove((dir + "/zelko_input.txt").c_str());
    rmdir(dir.c_str());
    testsupport::write_file(dir + ".empty", "title\n");
    load_input_file((dir + ".empty").c_str(), defaults.get());
    remove((dir + ".empty").c_str());
    EXPECT_EQ(0.002, read->dt);
    EXPECT_EQ(64.0, read->gb_cutoff2);
    EXPECT_EQ(40000.0, read->Fmax2);
    EXPECT_EQ(defaults->freq_state_out, read->freq_state_out);
}

// What the reference says of a line that holds a label and no value is what the reader does:
// every setting, number or text, keeps the value it had (the default, or an earlier line's).
TEST(SettingsDoc, LineWithoutValueAsTheDocumentSays) {
    const std::string doc = render_settings(setting_descriptions, setting_description_count);
    EXPECT_TRUE(testsupport::contains(doc,
                                      "it leaves the setting unchanged and\n  is not an error, "
                                      "for every kind of value; the setting keeps the value it "
                                      "had, its default or\n  that of an earlier line with the "
                                      "label"))
        << doc.substr(0, 2000);
    EXPECT_FALSE(testsupport::contains(doc, "keeps its default")) << doc.substr(0, 2000);
    const std::string dir = testsupport::make_temp_dir();
    const std::string path = dir + "/zelko_input.txt";
    testsupport::write_file(path, testsupport::control_file({{"cutoff [A]", "10"},
                                                             {"max_steps", "500"},
                                                             {"input file", "pep.seq"},
                                                             {"minimize_mode", "steepest_descent"},
                                                             {"cutoff [A]", ""},
                                                             {"max_steps", "    "},
                                                             {"input file", ""},
                                                             {"minimize_mode", ""},
                                                             {"T [K]", ""}}));
    auto s = std::make_unique<state>();
    load_input_file(path.c_str(), s.get());
    std::filesystem::remove_all(dir);
    EXPECT_EQ(10.0, s->cutoff);
    EXPECT_EQ(500, s->max_steps);
    EXPECT_EQ(298.15, s->T); // no earlier line: the default
    EXPECT_STREQ("pep.seq", s->input_file);
    EXPECT_STREQ("steepest_descent", s->minimize_mode);
}

} // namespace
