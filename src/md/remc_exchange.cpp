#include "md/remc_exchange.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "constants.h"
#include "control/log.h"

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
