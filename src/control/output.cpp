/*
 * Rebuilds the pair lists, recomputes every energy and appends one row for the loaded structure to
 * a text table. The table's title line must name the columns that "use_gbsa" selects, or the run
 * ends before anything is written.
 */
#include "control/output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/fileguard.h"
#include "control/log.h"
#include "control/schedule.h"
#include "control/textline.h"
#include "energy/enblist.h"
#include "energy/energy.h"
#include "mc/copy.h"

void print_E_table(const char *filename, state *s) {
    init_nb_lists(s);
    calc_all_energies(s);
    copy_state_new_to_old(s);

    check_finite_state(s, "the loaded structure");

    // The columns follow the settings, so rows of another set of settings would sit under a
    // title that does not name them: a table is only extended under its own title.
    const char *title =
        s->use_gbsa ? "            file                       E              Ebnd           Eang "
                      "          Edih           Ecoul          Evdw         Ecoul+Evdw       Egb "
                      "           Esasa         DGsol\n"
                    : "            file                       E              Ebnd           Eang "
                      "          Edih           Ecoul          Evdw         Ecoul+Evdw\n";
    // A file that is missing or cannot be opened counts as having no title. So does an empty file,
    // because next() then returns false.
    FILE *fp = fopen(filename, "rt");
    bool has_title = false;
    if (fp) {
        std::string first;
        text_reader in{fp, filename};
        has_title = in.next(first);
        fclose(fp);
        // The title ends in a newline but the line read back does not, so one is added before
        // comparing.
        if (has_title && first + "\n" != title)
            fatal("print_E_table: the title line of %s names other columns than this run's "
                  "(\"use_gbsa\" = %d); nothing was appended. Move the file away or run in "
                  "another directory.\n",
                  filename, s->use_gbsa);
    }
    // Write mode truncates the file, so an existing empty file ends up holding only the title.
    if (!has_title) {
        fp = fopen(filename, "wt");
        if (!fp) fatal("print_E_table: Could not create file: %s \n", filename);
        fputs(title, fp);
        close_or_die(fp, filename);
    }

    fp = fopen(filename, "at");
    if (!fp) fatal("print_E_table: Could not append to file: %s \n", filename);
    fprintf(fp, "%30s% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f", s->input_file, s->Etotal,
            s->Ebond, s->Eangle, s->Edihedral, s->Ecoul, s->Evdw, s->Ecoul + s->Evdw);
    // With GB/SA there are three extra columns; the last one, DGsol, is EGB + ESASA.
    if (s->use_gbsa) fprintf(fp, "% 15.4f% 15.4f% 15.4f", s->EGB, s->ESASA, s->EGB + s->ESASA);
    fprintf(fp, "\n");
    close_or_die(fp, filename);
}
