#include "control/output.h"

#include <cstdio>
#include <cstdlib>

#include "energy/enblist.h"
#include "energy/energy.h"
#include "mc/copy.h"

void print_E_table(const char *filename, state *s) {
    init_nb_lists(s);
    calc_all_energies(s);
    copy_state_new_to_old(s);

    FILE *fp = fopen(filename, "rt");
    if (!fp) {
        fp = fopen(filename, "wt");
        if (!fp) exit(1);
        if (s->use_gbsa)
            fprintf(fp, "            file                       E              Ebnd           Eang "
                        "          Edih           Ecoul          Evdw         Ecoul+Evdw       Egb "
                        "           Esasa         DGsol\n");
        else
            fprintf(fp, "            file                       E              Ebnd           Eang "
                        "          Edih           Ecoul          Evdw         Ecoul+Evdw\n");
    }
    fclose(fp);

    fp = fopen(filename, "at");
    if (!fp) exit(1);
    fprintf(fp, "%30s% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f% 15.4f", s->input_file, s->Etotal,
            s->Ebond, s->Eangle, s->Edihedral, s->Ecoul, s->Evdw, s->Ecoul + s->Evdw);
    if (s->use_gbsa) fprintf(fp, "% 15.4f% 15.4f% 15.4f", s->EGB, s->ESASA, s->EGB + s->ESASA);
    fprintf(fp, "\n");
    fclose(fp);
}
