#include "md/remc_exchange.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "constants.h"
#include "control/log.h"
#include "control/memory.h"

void load_temperature_list(const char *fname, double *temperature, int32_t *count) {
    FILE *f = fopen(fname, "r");
    if (!f) fatal("load_temperature_list: Could not open file: %s \n", fname);
    *count = 0;
    char line[256];
    while (*count < REMC_MAX && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\t\r\n")] = '\0';
        char *p = line;
        while (*p == ' ')
            p++;
        size_t len = strlen(p);
        while (len > 0 && p[len - 1] == ' ')
            p[--len] = '\0';
        if (len == 0) break;
        double t = 0.0;
        // A temperature that is no number or not above 0 K would make beta meaningless.
        if (sscanf(p, "%lf", &t) != 1 || !(t > 0.0) || !std::isfinite(t)) {
            fclose(f);
            fatal("load_temperature_list: line %d of %s holds no positive temperature: %s\n",
                  *count + 1, fname, p);
        }
        temperature[*count] = t;
        log_printf("REMC: loaded %d with T = %.0f K\n", *count + 1, t);
        (*count)++;
    }
    fclose(f);
}

namespace {

int32_t process_at(int32_t n, const int32_t *map, int32_t index) {
    for (int32_t j = 0; j < n; j++)
        if (map[j] == index) return j;
    return -1;
}

} // namespace

void remc_exchange(int32_t n, int32_t *map, const double *E, const double *temperature,
                   const std::function<double()> &draw, int64_t *tried, int64_t *accepted) {
    int32_t offset = 0;
    if (n > 2) {
        do
            offset = (int32_t)(2.0 * draw());
        while (offset != 0 && offset != 1);
    }
    for (int32_t i = offset; i < n - 1; i += 2) {
        (*tried)++;
        const int32_t a = process_at(n, map, i);
        const int32_t b = process_at(n, map, i + 1);
        const double beta_i = 1.0 / (kb * temperature[i]);
        const double beta_j = 1.0 / (kb * temperature[i + 1]);
        const double p = exp(-(beta_i - beta_j) * (E[b] - E[a]));
        if (draw() < p) {
            (*accepted)++;
            map[a] = i + 1;
            map[b] = i;
        }
    }
}

int remc_restart_map(int32_t n, const double *temperature, const double *saved_T, int32_t *map) {
    for (int32_t j = 0; j < n; j++) {
        map[j] = -1;
        for (int32_t d = 0; d < n; d++)
            if (temperature[d] == saved_T[j]) {
                log_printf("REMC: restart: simulation %2d was running replica %2d at T = %.0f K\n",
                           j + 1, d + 1, temperature[d]);
                map[j] = d;
            }
    }
    for (int32_t d = 0; d < n; d++)
        if (process_at(n, map, d) < 0) return 0;
    return 1;
}

void generate_xyz_remc() {
    const char *list_name = "remc_temperature.dat";
    double temperature[REMC_MAX] = {0};
    int32_t n = 0;
    load_temperature_list(list_name, temperature, &n);
    if (n == 0) return;
    FILE **in = zalloc<FILE *>((size_t)n, "generate_replicas: out of mem\n");
    FILE **out = zalloc<FILE *>((size_t)n, "generate_replicas: out of mem\n");
    constexpr size_t HEADER = 36;
    int32_t natoms = 0;
    for (int32_t k = 0; k < n; k++) {
        char name[512];
        snprintf(name, sizeof name, "./%.0f/movie.xyz", temperature[k]);
        in[k] = fopen(name, "rb");
        if (!in[k]) fatal("generate_xyz_remc: Could not open file: %s \n", name);
        unsigned char header[HEADER];
        // A file shorter than its header holds no frame and no atom count.
        if (fread(header, 1, HEADER, in[k]) != HEADER)
            fatal("generate_xyz_remc: error: no trajectory header in %s\n", name);
        if (k == 0) memcpy(&natoms, header + 32, sizeof natoms);
        snprintf(name, sizeof name, "./%.0f/movie%.0f.xyz", temperature[k], temperature[k]);
        out[k] = fopen(name, "wb");
        if (!out[k]) fatal("generate_xyz_remc: Could not create file: %s \n", name);
        fwrite(header, 1, HEADER, out[k]);
    }
    if (natoms < 0) fatal("generate_xyz_remc: error: negative atom count %d\n", natoms);
    const size_t frame_bytes = 39 * 8 + 12 * (size_t)natoms;
    unsigned char *frame = zalloc<unsigned char>(frame_bytes, "generate_xyz_remc: out of mem\n");
    for (;;) {
        bool first_ended = false;
        for (int32_t k = 0; k < n; k++) {
            if (fread(frame, 1, frame_bytes, in[k]) != frame_bytes) {
                if (k == 0) {
                    first_ended = true;
                    break;
                }
                // Writing a partial frame would corrupt the sorted trajectory.
                fatal("generate_xyz_remc: error: the trajectory of %.0f K ends before the one of "
                      "%.0f K\n",
                      temperature[k], temperature[0]);
            }
            double t = 0.0;
            memcpy(&t, frame + 2 * 8, sizeof t);
            int32_t d = 0;
            while (d < n && temperature[d] != t)
                d++;
            if (d == n) fatal("generate_xyz_remc: error: temperature not found");
            fwrite(frame, 1, frame_bytes, out[d]);
        }
        if (first_ended) break;
    }
    for (int32_t k = 0; k < n; k++) {
        fclose(in[k]);
        fclose(out[k]);
    }
    free(frame);
    free(in);
    free(out);
}
