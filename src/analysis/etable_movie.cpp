#include "analysis/etable_movie.h"

#include <cstdio>
#include <string>

#include "analysis/pdb_models.h"
#include "control/fileguard.h"
#include "control/log.h"
#include "control/schedule.h"
#include "energy/enblist.h"
#include "energy/energy.h"
#include "mc/copy.h"
#include "model/pdb.h"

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
    int model = 0;
    while (!feof(f)) {
        if (read_pdb_model(f, p, pdb_name, &line_no)) {
            model++;
            rebuild_pdb_model(s, p);
            if (s->use_cutoff == 1) update_enblist(s);
            calc_all_energies(s);
            copy_state_new_to_old(s);
            check_finite_state(s, ("model " + std::to_string(model) + " of " + pdb_name).c_str());
            print_E(s, s->file_E_table);
        }
        pdb_free(p);
    }
    fclose(f);
    FILE *table = s->file_E_table;
    s->file_E_table = nullptr;
    close_or_die(table, table_name);
}
