#include "md/remc_exchange.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "constants.h"
#include "control/log.h"
#include "control/memory.h"
#include "md/md_setup.h"

void load_temperature_list(const char *fname, std::vector<double> *temperature) {
    FILE *f = fopen(fname, "r");
    if (!f) fatal("load_temperature_list: Could not open file: %s \n", fname);
    temperature->clear();
    // Lines of any length: a long comment after a tab must not spill into a next "line".
    std::string line;
    for (int c = 0;;) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line.push_back((char)c);
        if (c == EOF && line.empty()) break;
        line.resize(strcspn(line.c_str(), "\t\r\n"));
        const size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos) break;
        line = line.substr(b, line.find_last_not_of(' ') - b + 1);
        double t = 0.0;
        // A temperature that is no number or not above 0 K would make beta meaningless.
        if (sscanf(line.c_str(), "%lf", &t) != 1 || !(t > 0.0) || !std::isfinite(t)) {
            fclose(f);
            fatal("load_temperature_list: line %zu of %s holds no positive temperature: %s\n",
                  temperature->size() + 1, fname, line.c_str());
        }
        temperature->push_back(t);
        log_printf("REMC: loaded %zu with T = %.0f K\n", temperature->size(), t);
        if (c == EOF) break;
    }
    fclose(f);
}

int32_t remc_seed(int32_t seed, int32_t rank) {
    // In 64 bits: the product of a large seed and a rank does not fit in 32. A product beyond
    // the generator's first modulus (a prime) is reduced modulo it, which keeps the seeds of
    // different ranks different; a residue of 0 would be no seed and becomes 1.
    constexpr int64_t MODULUS = 2147483563;
    const int64_t product = static_cast<int64_t>(seed) * (static_cast<int64_t>(rank) + 1);
    int64_t magnitude = (product < 0 ? -product : product) % MODULUS;
    if (magnitude == 0) magnitude = 1;
    return static_cast<int32_t>(product < 0 ? -magnitude : magnitude);
}

void remc_set_temperature(state *s, double T) {
    s->T = T;
    s->T0 = T;
    s->beta = 1.0 / (kb * T);
    // The volume-entropy factor of the volume moves belongs to the replica's temperature.
    s->NkT = (s->nmol + 1) / s->beta;
}

double remc_energy(const state *s) {
    // MD replicas keep their velocities through an exchange, so their whole energy decides, and
    // it must be that of this step, not of the last output row.
    if (s->time_stepping == 1) return s->Epot + calc_kinetic_energy(s->atoms, s->natoms);
    return s->Etotal;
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
    std::vector<double> temperature;
    load_temperature_list(list_name, &temperature);
    const int32_t n = static_cast<int32_t>(temperature.size());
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
