#include "model/pdb.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/log.h"
#include "control/textline.h"
#include "model/database.h"
#include "model/records.h"
#include "model/restraints.h"

namespace {

constexpr int32_t MOL_CHUNK = 100;
constexpr int32_t ITEM_CHUNK = 10;
constexpr double SS_BOND_MAX = 2.5; // SG-SG distance below which two cysteines are bonded [A]

// The range of the coordinate fields (8 columns, 3 decimals) [A].
constexpr double PDB_COORD_MIN = -999.999;
constexpr double PDB_COORD_MAX = 9999.999;
// CRYST1 angles are written with two decimals: anything that rounds to 90.00 is a right angle.
constexpr double CRYST1_ANGLE_TOL = 0.005;

std::string col(const std::string &line, size_t from, size_t len) {
    if (from >= line.size()) return std::string();
    return line.substr(from, len);
}

std::string trimmed(const std::string &field) {
    const size_t b = field.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return field.substr(b, field.find_last_not_of(' ') - b + 1);
}

void col_name(char *dst, int n, const std::string &line, size_t from, size_t len) {
    std::string c = col(line, from, len);
    clean_copy(dst, n, c.c_str(), c.size());
}

bool starts_with(const std::string &line, const char *prefix) {
    return line.compare(0, strlen(prefix), prefix) == 0;
}

pdb_mol *add_pdb_mol(pdb *p) {
    grow_chunked(&p->mol, p->num_mol, MOL_CHUNK, "add_pdb_mol: Out of memory\n");
    pdb_mol *m = &p->mol[p->num_mol++];
    *m = pdb_mol{};
    return m;
}

pdb_res *add_pdb_res(pdb_mol *m, int32_t number, const char *name) {
    grow_chunked(&m->res, m->numres, ITEM_CHUNK, "add_pdb_res: Out of memory\n");
    pdb_res *r = &m->res[m->numres++];
    *r = pdb_res{};
    r->number = number;
    clean_copy(r->name, sizeof r->name, name, strlen(name));
    return r;
}

void add_pdb_atom(pdb_atom **atoms, int32_t *n, const pdb_atom &a) {
    grow_chunked(atoms, *n, ITEM_CHUNK, "add_pdb_atom: Out of memory\n");
    (*atoms)[(*n)++] = a;
}

void add_posres(pdb *p, const pdb_posres &r) {
    grow_chunked(&p->posres, p->num_posres, ITEM_CHUNK, "add_posres: Out of memory\n");
    p->posres[p->num_posres++] = r;
}

void add_pdb_ssbond(pdb *p, pdb_res *r1, pdb_res *r2) {
    grow_chunked(&p->ssbond, p->num_ssbond, 1, "add_ssbond: Out of memory\n");
    p->ssbond[p->num_ssbond++] = pdb_ssbond{r1, r2};
}

// "REMARK zelko: restrain atom RES 5 ATOM 100.0 CHAIN"; the chain may be left out. Names longer
// than their fields are refused rather than cut, so that no other atom gets restrained; a tag
// that cannot be read ends the run, since the run would go on without the restraint asked for.
void read_restraint(pdb *p, const std::string &line, const text_reader &file) {
    std::istringstream in(col(line, 27, std::string::npos));
    std::string resname, atomname, chain;
    pdb_posres r{};
    if (!(in >> resname >> r.resnum >> atomname >> r.force) || resname.size() > 4 ||
        atomname.size() > 5 || !std::isfinite(r.force))
        fatal("  Restraint in input PDB is illegible: %s\n  => Use the following format: RES 5 "
              "ATOM 100.0 CHAIN\npdb_load: error in %s line %lld: illegible position restraint\n",
              line.c_str(), file.filename, static_cast<long long>(file.line_no));
    check_restraint_force(r.force, "kcal/(mol A^2)", file.filename, file.line_no, line.c_str());
    clean_copy(r.resname, sizeof r.resname, resname.c_str(), resname.size());
    clean_copy(r.atomname, sizeof r.atomname, atomname.c_str(), atomname.size());
    r.chain = in >> chain ? chain[0] : ' ';
    add_posres(p, r);
}

// A coordinate in its eight columns: a number with nothing but blanks around it. A blank or
// damaged field, or a line cut short, would otherwise put the atom at 0.
double read_coordinate(const std::string &line, size_t from, char axis, const text_reader &in) {
    const std::string field = col(line, from, 8);
    char *end = nullptr;
    const double v = strtod(field.c_str(), &end);
    bool ok = end != field.c_str() && std::isfinite(v);
    for (const char *p = end; ok && *p; ++p)
        ok = *p == ' ';
    if (!ok || field.size() < 8)
        fatal("pdb_load: error in %s line %lld: %c coordinate (columns %zu-%zu) is not a number: "
              "'%s'\n",
              in.filename, static_cast<long long>(in.line_no), axis, from + 1, from + 8,
              field.c_str());
    // A value that the field cannot hold in its own layout (8.3f) is no position any program
    // wrote; it would also make every structure written from it unreadable.
    if (v < PDB_COORD_MIN || v > PDB_COORD_MAX)
        fatal("pdb_load: error in %s line %lld: %c coordinate %s is beyond what the PDB field "
              "holds (%.3f to %.3f)\n",
              in.filename, static_cast<long long>(in.line_no), axis, trimmed(field).c_str(),
              PDB_COORD_MIN, PDB_COORD_MAX);
    return v;
}

pdb_atom read_atom(const std::string &line, const text_reader &in) {
    pdb_atom a{};
    a.serial = (int32_t)strtol(col(line, 6, 5).c_str(), nullptr, 10);
    col_name(a.name, sizeof a.name, line, 12, 5);
    col_name(a.resname, sizeof a.resname, line, 17, 4);
    a.chain = line.size() > 21 ? line[21] : ' ';
    a.resnum = (int32_t)strtol(col(line, 22, 4).c_str(), nullptr, 10);
    a.x = read_coordinate(line, 30, 'x', in);
    a.y = read_coordinate(line, 38, 'y', in);
    a.z = read_coordinate(line, 46, 'z', in);
    return a;
}

// The three box edges that follow the record name; a box that cannot be read would give a
// zero edge. The three angles after them, where given, must be right angles: the periodic box
// is rectangular, and a triclinic cell taken as one would wrap the system wrongly.
void read_box(const std::string &line, pdb *p, const text_reader &in) {
    std::istringstream words(col(line, 6, std::string::npos));
    if (!(words >> p->a >> p->b >> p->c) || !std::isfinite(p->a) || !std::isfinite(p->b) ||
        !std::isfinite(p->c))
        fatal("pdb_load: error in %s line %lld: CRYST1 box edges are not three numbers: %s\n",
              in.filename, static_cast<long long>(in.line_no), line.c_str());
    double angle[3];
    for (double &a : angle) {
        if ((words >> std::ws).eof()) return; // the edges alone: a rectangular box
        if (!(words >> a) || !std::isfinite(a) || std::fabs(a - 90.0) > CRYST1_ANGLE_TOL)
            fatal("pdb_load: error in %s line %lld: CRYST1 angles are not 90 degrees: %s\nonly "
                  "rectangular boxes are supported\n",
                  in.filename, static_cast<long long>(in.line_no), line.c_str());
    }
}

struct pending_flags {
    int32_t cyclical, rigid, fixed;
};

pdb_mol *start_mol(pdb *p, const pdb_atom &a, bool prot, pending_flags *flags) {
    pdb_mol *m = add_pdb_mol(p);
    snprintf(m->name, sizeof m->name, "%s", prot ? "protein" : a.resname);
    m->chain_id = a.chain;
    m->protein = prot ? 1 : 0;
    m->pdb_number = a.resnum;
    m->cyclical = flags->cyclical;
    m->rigid = flags->rigid;
    m->fixed = flags->fixed;
    *flags = pending_flags{};
    if (prot) add_pdb_res(m, a.resnum, a.resname);
    return m;
}

double dist(const pdb_atom &a, const pdb_atom &b) {
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

int is_protein(const char *name) {
    static const char *names[] = {"ACE", "ALA", "ARG", "ASN", "ASP", "CYSH", "CYS", "GLN",
                                  "GLU", "GLY", "ILE", "LEU", "LYS", "MET",  "PHE", "PRO",
                                  "SER", "THR", "TRP", "TYR", "VAL", "ASH",  "GLH", "LYN",
                                  "ARN", "AIB", "DPR", "AME", "NH2"};
    for (const char *n : names)
        if (strcmp(name, n) == 0) return 1;
    return histidine_name_form(name) != HIS_NONE ? 1 : 0;
}

his_form histidine_name_form(const char *name) {
    for (const his_name &n : HISTIDINE_NAMES)
        if (strcmp(name, n.name) == 0) return n.form;
    return HIS_NONE;
}

int is_water_name(const char *name) {
    // "TIP3" and "SOL" also as the start of a longer name, as always read.
    if (strncmp(name, "TIP3", 4) == 0 || strncmp(name, "SOL", 3) == 0) return 1;
    for (const char *n : WATER_NAMES)
        if (strcmp(name, n) == 0) return 1;
    return 0;
}

void pdb_load(FILE *f, pdb *p, const char *filename, int64_t *line_no) {
    *p = pdb{};
    text_reader in{f, filename, line_no ? *line_no : 0};
    pending_flags flags{};
    bool open = false; // a molecule exists and no TER came since it started
    // Atom names of the current residue (protein) or molecule (other) with their lines.
    std::unordered_map<std::string, int64_t> names;
    int32_t prev = 0;
    std::string line;
    while (in.next(line)) {
        std::string rec = col(line, 0, 6);
        char recname[7];
        clean_copy(recname, sizeof recname, rec.c_str(), rec.size());

        if (starts_with(line, "REMARK zelko: cyclical")) flags.cyclical = 1;
        if (starts_with(line, "REMARK zelko: rigid")) flags.rigid = 1;
        if (starts_with(line, "REMARK zelko: fixed")) flags.fixed = 1;
        if (starts_with(line, "REMARK zelko: restrain atom")) read_restraint(p, line, in);

        if (strcmp(recname, "END") == 0 || strcmp(recname, "ENDMDL") == 0) break;
        if (strcmp(recname, "TER") == 0) {
            open = false;
        } else if (strcmp(recname, "CRYST1") == 0) {
            read_box(line, p, in);
        } else if (strcmp(recname, "ATOM") == 0 || strcmp(recname, "HETATM") == 0) {
            // HETATM records (ligands, waters as many programs write them) are atoms like any.
            pdb_atom a = read_atom(line, in);
            const bool prot = is_protein(a.resname) != 0;
            pdb_mol *cur = p->num_mol > 0 ? &p->mol[p->num_mol - 1] : nullptr;
            // A change between protein and other records always starts a new molecule: a
            // protein residue appended to a ligand would lose its atoms.
            if (!cur || !open || (cur->protein != 0) != prot || (a.resnum != prev && !prot)) {
                cur = start_mol(p, a, prot, &flags);
                open = true;
                names.clear();
            } else if (prot && a.resnum != prev) {
                add_pdb_res(cur, a.resnum, a.resname);
                names.clear();
            }
            // Atoms are found by name within their residue: a second atom of one name would be
            // dropped. Waters that share a number (no TER between them) run into one molecule,
            // which the assembly refuses with its own advice.
            if (!is_water_name(cur->name)) {
                const auto seen = names.emplace(a.name, in.line_no);
                if (!seen.second)
                    fatal("pdb_load: error in %s line %lld: atom name %s occurs twice in residue "
                          "%s %c %d (first on line %lld); every residue needs its own residue "
                          "number\n",
                          in.filename, static_cast<long long>(in.line_no), a.name, a.resname,
                          a.chain, a.resnum, static_cast<long long>(seen.first->second));
            }
            if (prot) {
                pdb_res *r = &cur->res[cur->numres - 1];
                add_pdb_atom(&r->atoms, &r->numatoms, a);
            } else {
                add_pdb_atom(&cur->atoms, &cur->numatoms, a);
            }
            prev = a.resnum;
        }
    }
    if (line_no) *line_no = in.line_no;
    load_PDB_ssbond(p);
    log_printf("Number of position restraints: %d\n", p->num_posres);
    for (int32_t i = 0; i < p->num_posres; i++) {
        const pdb_posres &r = p->posres[i];
        log_printf("  Atom = %4s %c %4d %6s, force = %12.4f\n", r.resname, r.chain, r.resnum,
                   r.atomname, r.force);
        if (logfile) fflush(logfile);
    }
}

void load_PDB_ssbond(pdb *p) {
    std::vector<pdb_res *> cys;
    for (int32_t i = 0; i < p->num_mol; i++) {
        pdb_mol &m = p->mol[i];
        if (!m.protein) continue;
        for (int32_t k = 0; k < m.numres; k++)
            if (strncmp(m.res[k].name, "CYS", 3) == 0) {
                snprintf(m.res[k].name, sizeof m.res[k].name, "%s", "CYSH");
                cys.push_back(&m.res[k]);
            }
    }
    for (size_t i = 0; i < cys.size(); i++)
        for (size_t j = i + 1; j < cys.size(); j++) {
            pdb_res *ri = cys[i], *rj = cys[j];
            for (int32_t a = 0; a < ri->numatoms; a++) {
                if (strcmp(ri->atoms[a].name, "SG") != 0) continue;
                for (int32_t b = 0; b < rj->numatoms; b++) {
                    if (strcmp(rj->atoms[b].name, "SG") != 0) continue;
                    if (dist(ri->atoms[a], rj->atoms[b]) >= SS_BOND_MAX) continue;
                    snprintf(ri->name, sizeof ri->name, "%s", "CYS");
                    snprintf(rj->name, sizeof rj->name, "%s", "CYS");
                    add_pdb_ssbond(p, ri, rj);
                    log_printf("PDB: CYS SS bond (%-4s %5d) - (%-4s %5d)\n", ri->name, ri->number,
                               rj->name, rj->number);
                }
            }
        }
}

void pdbload(const char *filename, pdb *p) {
    FILE *f = fopen(filename, "r");
    if (!f) fatal("pdbload: Could not open file: %s \n", filename);
    pdb_load(f, p, filename);
    print_pdb_load_info(p);
    fclose(f);
}

void print_pdb_load_info(const pdb *p) {
    log_printf("\nPDB Load Information\n");
    log_printf("num_mol = %d\n", p->num_mol);
    for (int32_t i = 0; i < p->num_mol; i++) {
        const pdb_mol &m = p->mol[i];
        if (m.protein) {
            log_printf(
                "mol %6d  %10s  chain_id = '%c'   numres = %5d    cyclical = %d  rigid = %d\n",
                i + 1, m.name, m.chain_id, m.numres, m.cyclical, m.rigid);
            for (int32_t k = 0; k < m.numres; k++)
                log_printf("  %6s %4d\n", m.res[k].name, m.res[k].number);
        } else {
            log_printf("mol %6d   %6s    PDB number = %5d   cyclical = %d  rigid = %d\n", i + 1,
                       m.name, m.pdb_number, m.cyclical, m.rigid);
        }
    }
    log_printf("\n");
    log_printf("\nSSBOND\n");
    for (int32_t i = 0; i < p->num_ssbond; i++) {
        const pdb_ssbond &s = p->ssbond[i];
        log_printf(" (%-4s %5d) - (%-4s %5d)\n", s.res1->name, s.res1->number, s.res2->name,
                   s.res2->number);
    }
    log_printf("\n");
}

void pdb_free(pdb *p) {
    for (int32_t i = 0; i < p->num_mol; i++) {
        pdb_mol &m = p->mol[i];
        for (int32_t k = 0; k < m.numres; k++)
            free(m.res[k].atoms);
        free(m.res);
        free(m.atoms);
    }
    free(p->mol);
    free(p->posres);
    free(p->ssbond);
    *p = pdb{};
}
