#include "md/remc_exchange.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "constants.h"
#include "control/log.h"
#include "control/memory.h"
#include "md/md_setup.h"

void load_temperature_list(const char *fname, std::vector<double> *temperature, bool quiet) {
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
        if (!quiet) log_printf("REMC: loaded %zu with T = %.0f K\n", temperature->size(), t);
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

namespace {

// FNV-1a, 64 bits, over the bytes of the system's composition.
void hash_bytes(uint64_t *h, const void *data, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
        *h ^= p[i];
        *h *= 1099511628211ull;
    }
}

void hash_name(uint64_t *h, const char *name, size_t size) {
    const size_t n = strnlen(name, size);
    hash_bytes(h, name, n);
    hash_bytes(h, "", 1); // ends the name, so that "AB"+"C" and "A"+"BC" differ
}

std::string formatted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string formatted(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string run_start(const remc_replica &r) {
    if (r.new_run) return "a new run (no system_restart, or started with new)";
    return formatted("continued from system_restart at step %lld", (long long)r.step);
}

std::string system_of(const remc_replica &r) {
    return formatted("%lld atoms in %lld residues and %lld molecules", (long long)r.natoms,
                     (long long)r.nres, (long long)r.nmol);
}

// One thing the replicas must agree on: how it reads for a replica (value) and what decides
// whether two agree (key; the value where that says it all).
struct aspect {
    const char *name;
    std::function<std::string(int32_t)> value, key;
};

// "  name: rep0, rep2: value A; rep1: value B" when the replicas hold more than one key,
// grouped by key in the order of the first replica of each group; otherwise "".
std::string disagreement(int32_t n, const aspect &a) {
    std::vector<std::string> keys;
    std::vector<std::vector<int32_t>> groups;
    for (int32_t r = 0; r < n; r++) {
        const std::string k = a.key ? a.key(r) : a.value(r);
        size_t g = 0;
        while (g < keys.size() && keys[g] != k)
            g++;
        if (g == keys.size()) {
            keys.push_back(k);
            groups.emplace_back();
        }
        groups[g].push_back(r);
    }
    if (groups.size() < 2) return "";
    std::string line = formatted("  %s: ", a.name);
    for (size_t g = 0; g < groups.size(); g++) {
        line += g ? "; " : "";
        for (size_t i = 0; i < groups[g].size(); i++)
            line += formatted("%srep%d", i ? ", " : "", groups[g][i]);
        line += ": " + a.value(groups[g][0]);
    }
    return line + "\n";
}

} // namespace

remc_replica remc_describe_replica(const state *s, size_t ntemperatures) {
    remc_replica r{};
    r.time_stepping = strcmp(s->mode, "REMD simulation") == 0 ? 1 : 0;
    r.new_run = s->new_run;
    r.step = s->step;
    r.max_steps = s->max_steps;
    r.freq_remc_swap = s->freq_remc_swap;
    r.natoms = s->natoms;
    r.nres = s->nres;
    r.nmol = s->nmol;
    r.ntemperatures = static_cast<int64_t>(ntemperatures);
    uint64_t h = 14695981039346656037ull;
    for (int32_t i = 0; i < s->natoms; i++) {
        const atom &a = s->atoms[i];
        hash_name(&h, a.name, sizeof a.name);
        hash_bytes(&h, &a.type, sizeof a.type);
        if (a.res) hash_name(&h, a.res->name, sizeof a.res->name);
    }
    r.system_hash = h;
    return r;
}

std::string remc_compare_replicas(int32_t n, const remc_replica *replica,
                                  const double *temperature) {
    auto row = [&](int32_t r) { return temperature + static_cast<size_t>(r) * n; };
    const aspect aspects[] = {
        {"replicas",
         [&](int32_t r) {
             return std::string(replica[r].time_stepping ? "MD (REMD)" : "Monte Carlo (REMC)");
         },
         nullptr},
        {"system",
         [&](int32_t r) {
             return system_of(replica[r]) +
                    formatted(" (checksum %016llx of the atom names, atom types and residue "
                              "names)",
                              (unsigned long long)replica[r].system_hash);
         },
         nullptr},
        {"run", [&](int32_t r) { return run_start(replica[r]); }, nullptr},
        {"max_steps", [&](int32_t r) { return formatted("%lld", (long long)replica[r].max_steps); },
         nullptr},
        {"freq_remc_swap",
         [&](int32_t r) { return formatted("%lld", (long long)replica[r].freq_remc_swap); },
         nullptr},
        {"temperatures",
         [&](int32_t r) {
             std::string out;
             // The shortest text that reads back to the value: lists that differ in the last
             // bit do not print alike.
             for (int32_t k = 0; k < n && k < replica[r].ntemperatures; k++) {
                 char text[32];
                 *std::to_chars(text, text + sizeof text - 1, row(r)[k]).ptr = '\0';
                 out += formatted("%s%s", k ? " " : "", text);
             }
             return out;
         },
         [&](int32_t r) {
             // Exactly: a continuation finds each replica by its saved temperature.
             std::string out =
                 formatted("%lld", (long long)std::min<int64_t>(replica[r].ntemperatures, n));
             for (int32_t k = 0; k < n && k < replica[r].ntemperatures; k++)
                 out += formatted(" %a", row(r)[k]);
             return out;
         }},
    };
    std::string lines;
    for (const aspect &a : aspects)
        lines += disagreement(n, a);
    if (lines.empty()) return lines;
    return formatted("REMC error: the %d replicas (rep<r> is the replica of process rank r) do "
                     "not agree. Every replica must run the same system, from the same step, "
                     "with the same max_steps, freq_remc_swap and first %d temperatures of "
                     "remc_temperature.dat:\n",
                     n, n) +
           lines;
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
