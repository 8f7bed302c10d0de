#include "analysis/pdb_models.h"

#include "model/match.h"
#include "model/pdb.h"
#include "model/zmatrix.h"

int64_t pdb_model_atoms(const pdb *p) {
    int64_t n = 0;
    for (int32_t i = 0; i < p->num_mol; i++) {
        const pdb_mol &m = p->mol[i];
        n += m.numatoms;
        for (int32_t k = 0; k < m.numres; k++)
            n += m.res[k].numatoms;
    }
    return n;
}

bool read_pdb_model(FILE *f, pdb *p, const char *filename, int64_t *line_no) {
    pdb_free(p);
    pdb_load(f, p, filename, line_no);
    // A model that reached the end of the file without a closing record is the last one; it
    // counts when it holds atoms, so that a movie whose writer stopped before "ENDMDL" keeps it.
    return !feof(f) || pdb_model_atoms(p) > 0;
}

void rebuild_pdb_model(state *s, pdb *p) {
    match_pdb_coordinates(s, p);
    construct_cartesians_state(s);
}
