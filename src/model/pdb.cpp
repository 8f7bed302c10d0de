#include "model/pdb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// The file and line of a record, for messages.
struct source_line {
    const char *filename;
    int64_t line_no;
};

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
double read_coordinate(const std::string &line, size_t from, char axis, const source_line &in) {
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

// The alternate-location indicator of an atom record: a letter in column 17. Any other
// character there is the last of a name of four characters written from column 14, as files of
// an older layout hold them ("HG11"); no atom name of the database ends in a letter.
char alt_location(const std::string &line) {
    const char c = line.size() > 16 ? line[16] : ' ';
    return std::isalpha(static_cast<unsigned char>(c)) ? c : ' ';
}

// The names and numbers of an atom record, without its coordinates.
pdb_atom read_atom_names(const std::string &line) {
    pdb_atom a{};
    a.serial = (int32_t)strtol(col(line, 6, 5).c_str(), nullptr, 10);
    col_name(a.name, sizeof a.name, line, 12, alt_location(line) == ' ' ? 5 : 4);
    col_name(a.resname, sizeof a.resname, line, 17, 4);
    a.chain = line.size() > 21 ? line[21] : ' ';
    a.resnum = (int32_t)strtol(col(line, 22, 4).c_str(), nullptr, 10);
    return a;
}

pdb_atom read_atom(const std::string &line, const source_line &in) {
    pdb_atom a = read_atom_names(line);
    a.x = read_coordinate(line, 30, 'x', in);
    a.y = read_coordinate(line, 38, 'y', in);
    a.z = read_coordinate(line, 46, 'z', in);
    return a;
}

// The three box edges that follow the record name; a box that cannot be read would give a
// zero edge. The angles after them are kept for the box, which must be rectangular where it is
// used; most crystal cells are not, and without periodic boundaries only the edges matter.
void read_box(const std::string &line, pdb *p, const text_reader &in) {
    std::istringstream words(col(line, 6, std::string::npos));
    if (!(words >> p->a >> p->b >> p->c) || !std::isfinite(p->a) || !std::isfinite(p->b) ||
        !std::isfinite(p->c))
        fatal("pdb_load: error in %s line %lld: CRYST1 box edges are not three numbers: %s\n",
              in.filename, static_cast<long long>(in.line_no), line.c_str());
    p->cryst1_line = in.line_no;
    for (double *a : {&p->alpha, &p->beta, &p->gamma}) {
        if ((words >> std::ws).eof()) break; // the edges alone: a rectangular box
        if (!(words >> *a) || !std::isfinite(*a)) {
            *a = NAN;
            break;
        }
    }
    if (!pdb_cell_is_rectangular(p))
        log_printf("PDB: CRYST1 cell angles %.2f %.2f %.2f (%s line %lld) are not all 90 degrees: "
                   "the edges are read; a periodic box (use_pbc 1) would need right angles\n",
                   p->alpha, p->beta, p->gamma, in.filename, static_cast<long long>(in.line_no));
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

// The distance of two atoms; with box edges (none zero) that of the nearest images.
double dist(const pdb_atom &a, const pdb_atom &b, const double *edge = nullptr) {
    double d[3] = {a.x - b.x, a.y - b.y, a.z - b.z};
    for (int k = 0; edge && k < 3; k++)
        d[k] -= edge[k] * std::round(d[k] / edge[k]);
    return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The reading of one model: where the next atom goes, and the HETATM records of one water
// residue held until the residue ends.
struct model_reader {
    pdb *p;
    const char *filename;
    pending_flags flags{};
    bool open = false; // a molecule exists and no TER came since it started
    int32_t prev = 0;  // residue number of the last atom read
    // Atom names of the current residue (protein) or molecule (other), each with the line and
    // the insertion code (column 27) of its record.
    struct named {
        int64_t line;
        std::string resname;
        char insertion;
    };
    std::unordered_map<std::string, named> names{};
    // Alternate locations: the residue name of the first record of each residue (by chain,
    // number and insertion code), and the atoms read, by residue and name.
    std::unordered_map<std::string, std::string> residue_names{};
    std::unordered_set<std::string> located{};
    std::vector<std::pair<std::string, int64_t>> het_water{}; // record and line
    std::string last_skipped{}; // residue columns of the last skipped HETATM record
};

// "ARG U 37", "LYS U 37A" with an insertion code.
std::string residue_label(const char *resname, char chain, int32_t number, char insertion) {
    char label[48];
    snprintf(label, sizeof label, "%s %c %d%c", resname, chain, number, insertion);
    std::string out(label);
    if (insertion == ' ') out.pop_back();
    return out;
}

// Appends the atom of an ATOM record (or of a HETATM record read as one).
void add_atom(model_reader *r, const std::string &line, int64_t line_no) {
    const pdb_atom a = read_atom(line, {r->filename, line_no});
    const char insertion = line.size() > 26 ? line[26] : ' ';
    pdb *p = r->p;
    const bool prot = is_protein(a.resname) != 0;
    pdb_mol *cur = p->num_mol > 0 ? &p->mol[p->num_mol - 1] : nullptr;
    // A change between protein and other records always starts a new molecule: a protein
    // residue appended to a ligand would lose its atoms.
    if (!cur || !r->open || (cur->protein != 0) != prot || (a.resnum != r->prev && !prot)) {
        cur = start_mol(p, a, prot, &r->flags);
        cur->line = line_no;
        r->open = true;
        r->names.clear();
    } else if (prot && a.resnum != r->prev) {
        add_pdb_res(cur, a.resnum, a.resname);
        r->names.clear();
    }
    // Atoms are found by name within their residue: a second atom of one name would be
    // dropped. Waters that share a number (no TER between them) run into one molecule, which
    // the water check refuses with its own advice.
    if (!is_water_name(cur->name)) {
        const auto seen =
            r->names.emplace(a.name, model_reader::named{line_no, a.resname, insertion});
        const model_reader::named &first = seen.first->second;
        // Residues 37 and 37A share the number by which residues are told apart.
        if (!seen.second && first.insertion != insertion)
            fatal("pdb_load: error in %s line %lld: residues %s (first on line %lld) and %s "
                  "share the residue number %d, and both hold atom %s: insertion codes (column "
                  "27) are not read; renumber the residues so that each has its own number\n",
                  r->filename, static_cast<long long>(line_no),
                  residue_label(first.resname.c_str(), a.chain, a.resnum, first.insertion).c_str(),
                  static_cast<long long>(first.line),
                  residue_label(a.resname, a.chain, a.resnum, insertion).c_str(), a.resnum, a.name);
        if (!seen.second)
            fatal("pdb_load: error in %s line %lld: atom name %s occurs twice in residue %s %c %d "
                  "(first on line %lld); every residue needs its own residue number\n",
                  r->filename, static_cast<long long>(line_no), a.name, a.resname, a.chain,
                  a.resnum, static_cast<long long>(first.line));
    }
    if (prot) {
        pdb_res *res = &cur->res[cur->numres - 1];
        add_pdb_atom(&res->atoms, &res->numatoms, a);
    } else {
        add_pdb_atom(&cur->atoms, &cur->numatoms, a);
    }
    r->prev = a.resnum;
}

// Of an atom given at several alternate locations the first is read (a blank indicator or the
// first letter met); a record of another location is skipped, and so is every record of another
// residue given at the same place (entry 3JQH holds ARG, GLN and GLU at one residue number,
// each a location of its own). Returns whether the record is skipped, counting it.
bool other_location(model_reader *r, const std::string &line, const pdb_atom &a) {
    const std::string residue = col(line, 21, 6); // chain, number, insertion code
    const std::string &first_name = r->residue_names.emplace(residue, a.resname).first->second;
    const bool located = !r->located.insert(residue + '|' + a.name).second;
    if (alt_location(line) == ' ' || (!located && first_name == a.resname)) return false;
    pdb_left_out &out = r->p->left_out;
    ++out.alt_records;
    const char insertion = line.size() > 26 ? line[26] : ' ';
    const std::string label = residue_label(first_name.c_str(), a.chain, a.resnum, insertion);
    if (out.alt_residues.empty() || out.alt_residues.back() != label) {
        out.alt_residues.push_back(label);
        log_printf("PDB: residue %s: records of alternate locations skipped\n", label.c_str());
    }
    return true;
}

// Residue name, chain and number: the columns that tell one residue's records from the next.
std::string residue_columns(const std::string &line) {
    return col(line, 17, 9);
}

bool same_residue(const std::string &a, const std::string &b) {
    return residue_columns(a) == residue_columns(b);
}

// Records that carry more about the atom record before them.
bool atom_detail_record(const char *recname) {
    return strcmp(recname, "ANISOU") == 0 || strcmp(recname, "SIGATM") == 0 ||
           strcmp(recname, "SIGUIJ") == 0;
}

void note_skipped_het(model_reader *r, const pdb_atom &a, int32_t records) {
    pdb_left_out &out = r->p->left_out;
    out.het_records += records;
    char key[32];
    snprintf(key, sizeof key, "%s|%c|%d", a.resname, a.chain, a.resnum);
    if (r->last_skipped == key) return;
    r->last_skipped = key;
    log_printf("PDB: HETATM residue %s %c %d skipped\n", a.resname, a.chain, a.resnum);
    out.het_residues.push_back({a.resname, a.chain, a.resnum});
}

// An oxygen name, also with an alternate-location letter after it ("O  A").
bool oxygen_name(const char *name) {
    const std::string base(name, strcspn(name, " "));
    return water_site(base.c_str()) == 0;
}

// A held HETATM water is read when it holds more than oxygen (a solvated box written by
// another program); a water of oxygen alone, as crystal structures give them, is skipped.
void flush_het_water(model_reader *r) {
    if (r->het_water.empty()) return;
    bool oxygen_alone = true;
    for (const auto &rec : r->het_water)
        oxygen_alone = oxygen_alone && oxygen_name(read_atom_names(rec.first).name);
    if (oxygen_alone) {
        note_skipped_het(r, read_atom_names(r->het_water[0].first),
                         static_cast<int32_t>(r->het_water.size()));
    } else {
        for (const auto &rec : r->het_water)
            add_atom(r, rec.first, rec.second);
    }
    r->het_water.clear();
}

// "HOH A 77", or "HOH 77" without a chain identifier.
std::string water_label(const pdb_mol &m) {
    char label[48];
    if (m.chain_id == ' ')
        snprintf(label, sizeof label, "%s %d", m.name, m.pdb_number);
    else
        snprintf(label, sizeof label, "%s %c %d", m.name, m.chain_id, m.pdb_number);
    return label;
}

// A water molecule is read with its oxygen and both hydrogens; one of oxygen alone is left
// out; anything else ends the run, naming the cause.
bool check_water(const pdb_mol &m, const char *filename, pdb_left_out *out) {
    bool oxygen_alone = true;
    for (int32_t j = 0; j < m.numatoms; j++)
        oxygen_alone = oxygen_alone && oxygen_name(m.atoms[j].name);
    if (oxygen_alone) {
        if (out->first_oxygen_waters.size() < OXYGEN_WATERS_LISTED)
            out->first_oxygen_waters.push_back(water_label(m));
        ++out->oxygen_waters;
        log_printf("PDB: water %s given by its oxygen alone left out\n", water_label(m).c_str());
        return false;
    }
    const long long line = static_cast<long long>(m.line);
    int32_t count[3] = {0, 0, 0};
    int naming = -1; // the column of WATER_ATOM_NAMES the file uses, by a hydrogen if it has one
    std::string held;
    for (int32_t j = 0; j < m.numatoms; j++) {
        const char *name = m.atoms[j].name;
        const int site = water_site(name);
        if (site < 0)
            fatal("pdb_load: error in %s line %lld: water %s holds atom %s, which is none of the "
                  "three atoms of a water (O, H1, H2 under the names docs/files.md lists); water "
                  "models with further sites (such as the MW of TIP4P) are not read: remove those "
                  "records\n",
                  filename, line, water_label(m).c_str(), name);
        if (++count[site] > 1)
            fatal("pdb_load: error in %s line %lld: water %s holds atom %s twice: two waters "
                  "share this residue number and run into one - separate them by TER records or "
                  "give each its own number\n",
                  filename, line, water_label(m).c_str(), name);
        for (int k = 0; k < 3; k++)
            if (strcmp(WATER_ATOM_NAMES[site][k], name) == 0 && (naming < 0 || site > 0))
                naming = k;
        held += std::string(held.empty() ? "" : " ") + name;
    }
    // The oxygen and one hydrogen place the water: the TIP3P geometry adds the other hydrogen.
    if (count[0] == 1 && count[1] + count[2] == 1) {
        if (out->first_one_hydrogen_waters.size() < OXYGEN_WATERS_LISTED)
            out->first_one_hydrogen_waters.push_back(water_label(m));
        ++out->one_hydrogen_waters;
        log_printf("PDB: water %s holds %s: its other hydrogen is placed by the TIP3P geometry\n",
                   water_label(m).c_str(), held.c_str());
        return true;
    }
    static const char *const role[3] = {"the oxygen", "the first hydrogen", "the second hydrogen"};
    std::string missing;
    for (int site = 0; site < 3; site++)
        if (count[site] == 0)
            missing += std::string(missing.empty() ? "" : " and ") + role[site] + " (" +
                       WATER_ATOM_NAMES[site][naming] + ")";
    // An oxygen in a HETATM record of its own was skipped as a water of oxygen alone.
    std::string cause;
    for (const pdb_left_out::residue_id &h : out->het_residues)
        if (count[0] == 0 && h.name == m.name && h.chain == m.chain_id && h.number == m.pdb_number)
            cause = "; its oxygen stands in a HETATM record, skipped as a water of oxygen alone, "
                    "and its hydrogens in ATOM records: give the three atoms of a water one "
                    "record type";
    if (!missing.empty())
        fatal("pdb_load: error in %s line %lld: water %s holds %s and lacks %s: a water is read "
              "with its oxygen and both hydrogens, and left out when it holds its oxygen "
              "alone%s\n",
              filename, line, water_label(m).c_str(), held.c_str(), missing.c_str(), cause.c_str());
    return true;
}

// Checks every water of the model and removes those of oxygen alone.
void check_waters(pdb *p, const char *filename) {
    int32_t kept = 0;
    for (int32_t i = 0; i < p->num_mol; i++) {
        pdb_mol &m = p->mol[i];
        if (!m.protein && is_water_name(m.name) && !check_water(m, filename, &p->left_out)) {
            free(m.atoms);
            continue;
        }
        p->mol[kept++] = m;
    }
    p->num_mol = kept;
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

int water_site(const char *atom_name) {
    for (int site = 0; site < 3; site++)
        for (const char *n : WATER_ATOM_NAMES[site])
            if (strcmp(atom_name, n) == 0) return site;
    return -1;
}

std::vector<pdb_left_out::residue_name> skipped_het_names(const pdb_left_out &out) {
    std::vector<pdb_left_out::residue_name> names;
    for (const pdb_left_out::residue_id &r : out.het_residues) {
        auto n = std::find_if(names.begin(), names.end(),
                              [&](const auto &k) { return k.name == r.name; });
        if (n == names.end())
            names.push_back({r.name, 1});
        else
            ++n->residues;
    }
    return names;
}

bool pdb_cell_is_rectangular(const pdb *p) {
    for (double a : {p->alpha, p->beta, p->gamma})
        if (!(std::fabs(a - 90.0) <= CRYST1_ANGLE_TOL)) return false;
    return true;
}

bool pdb_rectangular_box(const pdb *p, double edge[3]) {
    edge[0] = std::fabs(p->a);
    edge[1] = std::fabs(p->b);
    edge[2] = std::fabs(p->c);
    if (edge[0] > 0 && edge[1] > 0 && edge[2] > 0 && pdb_cell_is_rectangular(p)) return true;
    edge[0] = edge[1] = edge[2] = 0.0;
    return false;
}

int is_water_name(const char *name) {
    // "TIP3" and "SOL" also as the start of a longer name, as always read.
    if (strncmp(name, "TIP3", 4) == 0 || strncmp(name, "SOL", 3) == 0) return 1;
    for (const char *n : WATER_NAMES)
        if (strcmp(name, n) == 0) return 1;
    return 0;
}

void pdb_load(FILE *f, pdb *p, const char *filename, int64_t *line_no, bool periodic) {
    *p = pdb{};
    text_reader in{f, filename, line_no ? *line_no : 0};
    model_reader r{p, filename};
    std::string line;
    while (in.next(line)) {
        std::string rec = col(line, 0, 6);
        char recname[7];
        clean_copy(recname, sizeof recname, rec.c_str(), rec.size());
        const bool het = strcmp(recname, "HETATM") == 0;

        // A held water ends at the first record that is not one of its own (or a record that
        // belongs to the atom before, such as ANISOU).
        if (!r.het_water.empty() && !(het && same_residue(line, r.het_water[0].first)) &&
            !atom_detail_record(recname))
            flush_het_water(&r);

        if (starts_with(line, "REMARK zelko: cyclical")) r.flags.cyclical = 1;
        if (starts_with(line, "REMARK zelko: rigid")) r.flags.rigid = 1;
        if (starts_with(line, "REMARK zelko: fixed")) r.flags.fixed = 1;
        if (starts_with(line, "REMARK zelko: restrain atom")) read_restraint(p, line, in);

        if (strcmp(recname, "END") == 0 || strcmp(recname, "ENDMDL") == 0) break;
        if (strcmp(recname, "TER") == 0) {
            r.open = false;
        } else if (strcmp(recname, "CRYST1") == 0) {
            read_box(line, p, in);
        } else if (strcmp(recname, "ATOM") == 0) {
            if (!other_location(&r, line, read_atom_names(line))) add_atom(&r, line, in.line_no);
        } else if (het) {
            const pdb_atom a = read_atom_names(line);
            if (!is_water_name(a.resname))
                note_skipped_het(&r, a, 1);
            else if (!other_location(&r, line, a))
                r.het_water.emplace_back(line, in.line_no);
        }
    }
    flush_het_water(&r);
    if (line_no) *line_no = in.line_no;
    check_waters(p, filename);
    load_PDB_ssbond(p, periodic);
    print_restraints_pdb(p->posres, p->num_posres);
}

void load_PDB_ssbond(pdb *p, bool periodic) {
    // In a periodic box a disulfide may be split across its faces.
    double edge[3];
    const bool box = periodic && pdb_rectangular_box(p, edge);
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
                    if (dist(ri->atoms[a], rj->atoms[b], box ? edge : nullptr) >= SS_BOND_MAX)
                        continue;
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

    const pdb_left_out &out = p->left_out;
    if (out.het_records > 0) {
        // Each name with its number of residues and the first few of them.
        std::string names;
        for (const pdb_left_out::residue_name &n : skipped_het_names(out)) {
            names += (names.empty() ? "" : ", ") + n.name + " (" + std::to_string(n.residues) +
                     (n.residues == 1 ? " residue: " : " residues: ");
            int32_t listed = 0;
            for (const pdb_left_out::residue_id &r : out.het_residues) {
                if (r.name != n.name) continue;
                if (listed == HET_RESIDUES_LISTED) {
                    names += ", ...";
                    break;
                }
                if (listed++ > 0) names += ", ";
                if (r.chain != ' ') names += std::string(1, r.chain) + " ";
                names += std::to_string(r.number);
            }
            names += ")";
        }
        log_warning("warning: %d HETATM record%s skipped: %s. Ligands, ions, modified residues and "
                    "waters given by their oxygen alone are not read; ATOM records are read, and "
                    "HETATM waters with both hydrogens (see log.txt)\n",
                    out.het_records, out.het_records == 1 ? "" : "s", names.c_str());
    }
    if (out.alt_records > 0) {
        std::string first;
        for (size_t i = 0; i < out.alt_residues.size() && i < ALT_RESIDUES_LISTED; i++)
            first += (i ? ", " : "") + out.alt_residues[i];
        const size_t n = out.alt_residues.size();
        log_warning("warning: %d atom record%s of alternate locations skipped, in %zu residue%s: "
                    "%s%s. The first location of each atom is read (column 17 blank or the first "
                    "letter met; see log.txt)\n",
                    out.alt_records, out.alt_records == 1 ? "" : "s", n, n == 1 ? "" : "s",
                    first.c_str(), n > ALT_RESIDUES_LISTED ? ", ..." : "");
    }
    if (out.one_hydrogen_waters > 0) {
        std::string first;
        for (const std::string &w : out.first_one_hydrogen_waters)
            first += (first.empty() ? "" : ", ") + w;
        log_warning(
            "warning: %d water%s of the oxygen and one hydrogen: %s%s. The other hydrogen "
            "is placed by the TIP3P geometry\n",
            out.one_hydrogen_waters, out.one_hydrogen_waters == 1 ? "" : "s", first.c_str(),
            out.one_hydrogen_waters > (int32_t)out.first_one_hydrogen_waters.size() ? ", ..." : "");
    }
    if (out.oxygen_waters > 0) {
        std::string first;
        for (const std::string &w : out.first_oxygen_waters)
            first += (first.empty() ? "" : ", ") + w;
        log_warning("warning: %d water%s given by the oxygen alone left out: %s%s. Only complete "
                    "waters (O and both H) are read\n",
                    out.oxygen_waters, out.oxygen_waters == 1 ? "" : "s", first.c_str(),
                    out.oxygen_waters > (int32_t)out.first_oxygen_waters.size() ? ", ..." : "");
    }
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
