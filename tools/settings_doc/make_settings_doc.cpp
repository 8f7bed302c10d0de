// Prints docs/settings.md; with --check FILE compares FILE with what it would print instead.
// Either way it first checks that every keyword of the control file has its description.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "settings_doc.h"

int main(int argc, char **argv) {
    const bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
    if (argc != 1 && !check) {
        fprintf(stderr, "usage: make_settings_doc [--check docs/settings.md]\n");
        return 2;
    }
    const std::vector<std::string> faults =
        lint_settings(setting_descriptions, setting_description_count);
    for (const std::string &f : faults)
        fprintf(stderr, "make_settings_doc: %s\n", f.c_str());
    if (!faults.empty()) return 1;
    const std::string doc = render_settings(setting_descriptions, setting_description_count);
    if (!check) {
        fputs(doc.c_str(), stdout);
        return 0;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in || ss.str() != doc) {
        fprintf(stderr,
                "make_settings_doc: %s differs from the keyword table and its descriptions; "
                "regenerate it with make_settings_doc > %s\n",
                argv[2], argv[2]);
        return 1;
    }
    return 0;
}
