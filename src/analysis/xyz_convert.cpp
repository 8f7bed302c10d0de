#include "analysis/xyz_convert.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/pdb_models.h"
#include "analysis/xyz_read.h"
#include "control/log.h"
#include "control/writers.h"
#include "control/xyz.h"
#include "model/pdb.h"

void reduce_xyz_10(const char *input, const char *output, const state *s) {
    printf("in reduce_xyz_10\n");
    const char *who = "generate_xyz_remc";
    unsigned char header[XYZ_HEADER_BYTES];
    int64_t size;
    FILE *in = open_xyz_checked(input, s, who, &size, header);
    check_not_same_file(input, output, "reduce_xyz_10");
    FILE *out = fopen(output, "wb");
    if (!out) fatal("%s: Could not create file: %s \n", who, output);
    std::vector<unsigned char> frame(static_cast<size_t>(xyz_frame_bytes(s->natoms)));
    bool ok = fwrite(header, 1, XYZ_HEADER_BYTES, out) == XYZ_HEADER_BYTES;
    for (int64_t i = 0; ok && fread(frame.data(), 1, frame.size(), in) == frame.size(); i++) {
        printf("reading frame %lld\n", static_cast<long long>(i));
        if (i % 10 == 0) ok = fwrite(frame.data(), 1, frame.size(), out) == frame.size();
    }
    if (ferror(in)) fatal("%s: could not read %s: %s\n", who, input, strerror(errno));
    fclose(in);
    if (!ok || fclose(out) != 0)
        fatal("%s: could not write %s: %s\n", who, output, strerror(errno));
}

void convert_pdb_to_xyz(const char *pdb_name, const char *xyz_name, state *s) {
    s->time_stepping = 0;
    check_not_same_file(pdb_name, xyz_name, "convert_pdb_xyz");
    // The movie is opened first, so that a missing one leaves no empty trajectory behind.
    FILE *f = fopen(pdb_name, "r");
    if (!f) fatal_stdout("Could not open file: %s \n", pdb_name);
    file_xyz_init(&s->file_movie_xyz, xyz_name, s);
    pdb p{};
    int64_t line_no = 0;
    while (!feof(f)) {
        if (read_pdb_model(f, &p, pdb_name, &line_no)) {
            rebuild_pdb_model(s, &p);
            const double edges[3] = {p.a, p.b, p.c};
            double c[3] = {0, 0, 0};
            for (int32_t i = 0; i < s->natoms; i++)
                for (int k = 0; k < 3; k++)
                    c[k] += s->atoms[i].x[k];
            for (int k = 0; k < 3; k++) {
                s->half_box[k] = std::fabs(edges[k] / 2);
                s->box_center[k] = c[k] / s->natoms;
            }
            s->V = 8 * s->half_box[0] * s->half_box[1] * s->half_box[2];
            write_xyz(s, s->file_movie_xyz);
        }
        pdb_free(&p);
    }
    fclose(f);
}

void calc_PDB_movie(state *s, const char *xyz_name, const char *pdb_name, int stride) {
    check_frame_stride(stride, "pdbmovie");
    xyz_traj *t = load_xyz(xyz_name, s);
    check_not_same_file(xyz_name, pdb_name, "pdbmovie");
    s->file_movie_pdb = fopen(pdb_name, "w");
    if (!s->file_movie_pdb) fatal("print_movie_init: Could not create file: %s \n", pdb_name);
    int model = 0;
    for (int64_t f = 0; f < t->nframes; f += stride) {
        load_x(s, t, f);
        pdbsave_movie_append(s, s->file_movie_pdb, model++);
    }
}
