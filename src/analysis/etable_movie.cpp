#include "analysis/etable_movie.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "control/log.h"
#include "control/schedule.h"
#include "energy/enblist.h"
#include "energy/energy.h"
#include "mc/copy.h"
#include "model/match.h"
#include "model/pdb.h"
#include "model/zmatrix.h"

namespace {

// Whether the lines from start to the current end of the stream hold an END or ENDMDL record,
// i.e. whether the model just read was closed by one although the stream is now at its end (a
// last "ENDMDL" without a line break). The stream is left at its end.
bool closed_by_end_record(FILE *f, long start) {
    if (start < 0 || fseek(f, start, SEEK_SET) != 0) return false;
    bool found = false;
    std::string line;
    int ch;
    auto check = [&]() {
        // The record name: the first six columns without blanks and carriage return.
        std::string rec = line.substr(0, 6);
        rec.erase(0, rec.find_first_not_of(" \t"));
        while (!rec.empty() && (rec.back() == ' ' || rec.back() == '\t' || rec.back() == '\r'))
            rec.pop_back();
        if (rec == "END" || rec == "ENDMDL") found = true;
        line.clear();
    };
    while ((ch = getc(f)) != EOF) {
        if (ch == '\n')
            check();
        else
            line.push_back((char)ch);
    }
    if (!line.empty()) check();
    return found;
}

} // namespace

void print_E_table_movie(const char *pdb_name, const char *table_name, pdb *p, state *s) {
    s->time_stepping = 0;
    init_nb_lists(s);

    // The table has the title and lines of "E.dat"; print_E_init creates it under its own
    // failure message and hands the stream over.
    FILE *file_E = s->file_E;
    print_E_init(table_name, s);
    s->file_E_table = s->file_E;
    s->file_E = file_E;

    FILE *f = fopen(pdb_name, "r");
    if (!f) fatal_stdout("Could not open file: %s \n", pdb_name);
    // The record may still hold the structure read at start-up.
    pdb_free(p);
    int64_t line_no = 0;
    while (!feof(f)) {
        const long start = ftell(f);
        pdb_load(f, p, pdb_name, &line_no);
        if (!feof(f) || closed_by_end_record(f, start)) {
            match_pdb_coordinates(s, p);
            construct_cartesians_state(s);
            if (s->use_cutoff == 1) update_enblist(s);
            calc_all_energies(s);
            copy_state_new_to_old(s);
            print_E(s, s->file_E_table);
        }
        pdb_free(p);
    }
    fclose(f);
    fclose(s->file_E_table);
    s->file_E_table = nullptr;
}
