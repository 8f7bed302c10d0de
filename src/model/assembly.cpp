/*
 * Builds the simulated system from a sequence file or a parsed PDB. Molecules and residues are
 * appended and tied to database entries, and set_mol_res_pointers2 gives each molecule its block
 * of residues. assemble_and_construct then copies each molecule's database atom lines with their
 * reference residues resolved, collects the additional bonds, dihedrals and disulfide bonds, and
 * reorders the lines so that each one follows its references. construct_system builds the atoms
 * from these lines and adds the bonded terms. Histidine names are mapped to database entries by
 * protonation form, and residue names the database lacks end the run with the accepted names
 * listed.
 */
#include "model/assembly.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "control/log.h"
#include "control/memory.h"
#include "control/textline.h"
#include "model/records.h"
#include "model/topology.h"

namespace {

// Names in first-seen order, each once, joined by blanks.
struct name_list {
    std::vector<std::string> names;
    // Empty names are skipped. The linear search keeps each name once, at its first position.
    void add(const char *n) {
        if (n[0] && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    std::string joined() const {
        std::string out;
        for (const std::string &n : names)
            out += (out.empty() ? "" : " ") + n;
        return out;
    }
};

// The names of polymer residues: the database's entries of the sequence-position letter (of
// every polymer letter for 0), with the other histidine names.
name_list polymer_names(const db_entry *entries, int32_t nentries, char letter) {
    // A letter of 0 takes every entry that is not a molecule template ('S'); otherwise only
    // entries of that sequence position are taken.
    name_list names;
    for (int32_t i = 0; i < nentries; i++)
        if (letter ? entries[i].seqpos == letter : entries[i].seqpos != 'S')
            names.add(entries[i].name);
    for (const his_name &n : HISTIDINE_NAMES)
        names.add(n.name);
    return names;
}

// The names of molecules: the database's template entries and, with waters, the water names.
name_list molecule_names(const db_entry *entries, int32_t nentries, bool waters) {
    name_list names;
    for (int32_t i = 0; i < nentries; i++)
        if (entries[i].seqpos == 'S') names.add(entries[i].name);
    if (waters) {
        names.add("SOL");
        names.add("TIP3");
        for (const char *n : WATER_NAMES)
            names.add(n);
    }
    return names;
}

[[noreturn]] void residue_not_found(const char *name, char code, char letter,
                                    const db_entry *entries, int32_t nentries) {
    // Any letter other than S, N or C counts as a chain-interior position.
    const char *where = letter == 'S'   ? "a molecule"
                        : letter == 'N' ? "an N-terminal residue"
                        : letter == 'C' ? "a C-terminal residue"
                                        : "a chain residue";
    fatal("Residue %4s %c %c not found in database!\nresidue names accepted for %s: %s (see "
          "docs/files.md)\n",
          name, code, letter, where,
          (letter == 'S' ? molecule_names(entries, nentries, true)
                         : polymer_names(entries, nentries, letter))
              .joined()
              .c_str());
}

// Residues of a PDB file whose names no database entry takes, by name in file order: all are
// named at once, with where the first of each stands.
struct unknown_residues {
    // Holds chain, number and position letter of the first residue with this name; count covers
    // every occurrence.
    struct name {
        std::string name;
        char chain;
        int32_t number;
        char letter;
        int32_t count;
    };
    std::vector<name> names;
    void add(const char *n, char chain, int32_t number, char letter) {
        for (name &u : names)
            if (u.name == n) {
                ++u.count;
                return;
            }
        names.push_back({n, chain, number, letter, 1});
    }
};

const char *position_text(char letter) {
    switch (letter) {
    case 'N':
        return "the first residue of a chain";
    case 'C':
        return "the last residue of a chain";
    case 'S':
        return "a molecule of its own";
    default:
        return "a residue within a chain";
    }
}

bool entry_named(const db_entry *entries, int32_t nentries, const char *name) {
    for (int32_t i = 0; i < nentries; i++)
        if (strcmp(entries[i].name, name) == 0) return true;
    return false;
}

[[noreturn]] void refuse_unknown_residues(const unknown_residues &u, const char *filename,
                                          const db_entry *entries, int32_t nentries) {
    std::string list;
    for (const unknown_residues::name &n : u.names) {
        char item[160];
        snprintf(item, sizeof item, "%s (chain '%c' residue %d", n.name.c_str(), n.chain, n.number);
        list += (list.empty() ? "" : ", ") + std::string(item);
        // Example: three residues named XYZ, the first in chain A at residue 5, read "XYZ (chain
        // 'A' residue 5 and 2 more)".
        if (n.count > 1) list += " and " + std::to_string(n.count - 1) + " more";
        // A name the database holds for other positions only lacks the entry of this one.
        if (entry_named(entries, nentries, n.name.c_str()))
            list += std::string(": no entry as ") + position_text(n.letter);
        list += ")";
    }
    // With no entries the loop adds nothing, so this list holds only the water names.
    name_list waters = molecule_names(nullptr, 0, true);
    fatal("error: residue names of %s not found in the residue database "
          "zelko_protein_database.dat: %s\naccepted names: amino acids and caps: %s; molecules: "
          "%s; water: %s (see docs/files.md)\n",
          filename, list.c_str(), polymer_names(entries, nentries, 0).joined().c_str(),
          molecule_names(entries, nentries, false).joined().c_str(), waters.joined().c_str());
}

// The database entry of a histidine form: the entries are named after the form with H on NE2
// ("HIS"), on ND1 ("HID") and on both ("HIP").
const char *histidine_entry_name(his_form f) {
    switch (f) {
    case HIS_DELTA:
        return "HID";
    case HIS_PROTONATED:
        return "HIP";
    default:
        return "HIS";
    }
}

const char *histidine_form_text(his_form f) {
    switch (f) {
    case HIS_DELTA:
        return "H on ND1 only";
    case HIS_PROTONATED:
        return "H on ND1 and NE2";
    default:
        return "H on NE2 only";
    }
}

bool pdb_res_has_atom(const pdb_res *pr, const char *name) {
    for (int32_t j = 0; j < pr->numatoms; j++)
        if (strcmp(pr->atoms[j].name, name) == 0) return true;
    return false;
}

// The database name of a PDB residue. A histidine takes its form from the ring hydrogens the
// file holds (HD1, HE2 or both); a file with neither takes the form its name states, and "HIS"
// the form with H on NE2. A name that states another form than the hydrogens is warned about.
const char *pdb_res_db_name(const pdb_res *pr, char chain) {
    // Example: a file residue named HID that holds only HE2 is read as the HE2 form, gets entry
    // HIS, and triggers the warning. A name of HIS_ANY form never warns; with no ring hydrogens it
    // takes the HE2 form.
    const his_form named = histidine_name_form(pr->name);
    if (named == HIS_NONE) return pr->name;
    const bool hd1 = pdb_res_has_atom(pr, "HD1"), he2 = pdb_res_has_atom(pr, "HE2");
    his_form form = named == HIS_ANY ? HIS_EPSILON : named;
    if (hd1 || he2) form = hd1 && he2 ? HIS_PROTONATED : hd1 ? HIS_DELTA : HIS_EPSILON;
    const char *entry = histidine_entry_name(form);
    if (named != HIS_ANY && named != form)
        log_warning("warning: histidine %s %c %d holds %s%s%s, so it is read as the form with %s "
                    "(%s), not as its name says\n",
                    pr->name, chain, pr->number, hd1 ? "HD1" : "", hd1 && he2 ? " and " : "",
                    he2 ? "HE2" : "", histidine_form_text(form), entry);
    else if (strcmp(pr->name, entry) != 0)
        log_printf("histidine %s %c %d: %s, database entry %s\n", pr->name, chain, pr->number,
                   histidine_form_text(form), entry);
    return entry;
}

// The database name of a residue word of a sequence: every histidine name by its form.
const char *sequence_db_name(const char *word) {
    const his_form named = histidine_name_form(word);
    // A name of HIS_ANY form falls to the default case and maps to HIS.
    return named == HIS_NONE ? word : histidine_entry_name(named);
}

// Clears the list so that add_ssbond starts again from an empty, null block.
void empty_ssbonds(state *s) {
    free(s->ssbond);
    s->ssbond = nullptr;
    s->num_ssbond = 0;
}

bool is_origin_name(const char *name) {
    return strcmp(name, "DU1") == 0 || strcmp(name, "DU2") == 0 || strcmp(name, "DU3") == 0;
}

// The system residue of a reference or additional-term atom of a template molecule.
res *template_res(mol *m, const char *name) {
    // The names DU1, DU2 and DU3 belong to residue 0. Any other name goes through get_resnum,
    // which ends the run when the template lacks it.
    if (is_origin_name(name)) return &m->res[0];
    return &m->res[get_resnum(m->db, name)];
}

// Residues are compared by address, so the same atom name in two residues counts as two atoms.
bool same_atom(const res *r1, const char *n1, const res *r2, const char *n2) {
    return r1 == r2 && strcmp(n1, n2) == 0;
}

// An additional term through one atom twice (a bond of an atom to itself, or a dihedral
// i-j-k-i) would make the atom its own neighbour and corrupt the exclusions.
void check_distinct(const char *what, int n, res *const *rs, const char *const *names) {
    // Checks every pair: 1 pair for a bond and 6 for a dihedral.
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (same_atom(rs[i], names[i], rs[j], names[j])) {
                char label[RES_LABEL_LEN] = "";
                get_res_string(rs[i], label);
                fatal("error: additional %s repeats atom %s of residue (%s) - check database "
                      "file\n",
                      what, names[i], label);
            }
}

void append_bond(atm_lists *l, db_add_bond b) {
    res *rs[2] = {b.res1, b.res2};
    const char *names[2] = {b.name1, b.name2};
    check_distinct("bond", 2, rs, names);
    l->bonds.push_back(b);
}

void append_dihedral(atm_lists *l, db_add_dih d) {
    res *rs[4] = {d.res1, d.res2, d.res3, d.res4};
    const char *names[4] = {d.name1, d.name2, d.name3, d.name4};
    check_distinct("dihedral", 4, rs, names);
    l->dihedrals.push_back(d);
}

// Three reference atoms of `line` on the lines from first up to (not including) bound.
bool refs_found(const db_atom *first, const db_atom *bound, const db_atom *line) {
    // compare_atm reports a blank name as not found, so a line with a blank reference never passes
    // this test.
    return compare_atm(first, bound, line->res_r, line->name_r) &&
           compare_atm(first, bound, line->res_a, line->name_a) &&
           compare_atm(first, bound, line->res_d, line->name_d);
}

// Splits a "(ABC)" word into its one-letter codes; refuses a run without its closing ')'.
std::string one_letter_codes(const std::string &word) {
    // "(ABC)" gives "ABC" and "()" gives no codes. The caller has already checked the leading '('.
    if (word.size() < 2 || word.back() != ')')
        fatal("load_sequence: error: one-letter run '%s' has no closing ')'\n", word.c_str());
    return word.substr(1, word.size() - 2);
}

// Steps shared by the sequence and PDB paths once the molecules and residues exist.
void assemble_and_construct(state *s, bool pdb_path) {
    // Water molecules keep the 3 atoms they were given when added. Every other molecule's count is
    // rebuilt from its residues.
    int32_t natoms = 0;
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->type != TIP3P) {
            m->numatoms = 0;
            for (int32_t k = 0; k < m->numres; k++)
                m->numatoms += m->res[k].numatoms;
        }
        natoms += m->numatoms;
    }

    atm_lists l;
    // Only offsets are kept while lines are appended, because a growing vector may move its
    // storage. Pointers into l.atoms are taken once all lines exist.
    std::vector<size_t> first_line((size_t)s->nmol, 0);
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        first_line[(size_t)i] = l.atoms.size();
        // Waters add no lines; construct_system builds them directly.
        if (m->type == PROTEIN) {
            for (int32_t k = 0; k < m->numres; k++) {
                add_atms(&l, m, k);
                add_additional_bonds(&l, m, k);
                add_additional_dihedrals(&l, m, k);
            }
        } else if (m->type == SOLUTE) {
            add_atms_(&l, m);
            add_additional_bonds_(&l, m);
            add_additional_dihedrals_(&l, m);
        }
    }
    // Only the PDB path brings disulfide pairs; the sequence path has emptied the list.
    if (pdb_path) add_additional_cys_ss_bonds(&l, s->ssbond, s->num_ssbond);

    print_load_info(s);

    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->type == TIP3P) continue;
        m->db_atoms = l.atoms.data() + first_line[(size_t)i];
        for (int32_t k = 3; k < m->numatoms; k++)
            order_atm_line(m->db_atoms, k, m->numatoms);
    }

    // The bond and dihedral arrays point into l, which lives until this function returns.
    construct_system(s, natoms, l.bonds.data(), (int32_t)l.bonds.size(), l.dihedrals.data(),
                     (int32_t)l.dihedrals.size());
    // The atom lines die with the lists.
    for (int32_t i = 0; i < s->nmol; i++)
        s->mol[i].db_atoms = nullptr;
}

} // namespace

// Reads every whitespace-separated word of the file into one protein molecule. "cyclical" anywhere
// marks the chain as cyclic, a "(...)" word adds one residue per letter, and any other word is a
// residue name. Residues are counted in a first pass because get_seqpos needs the total to tell
// terminal from interior positions. Example: "ALA (GC) LYS" gives 4 residues at positions 0 to 3.
void load_sequence(const char *filename, state *s, db_entry *entries, int32_t nentries) {
    FILE *f = fopen(filename, "r");
    if (!f) fatal("load_sequence: Could not open file: %s \n", filename);
    std::vector<std::string> words;
    text_reader in{f, filename};
    for (std::string line; in.next(line);) {
        std::istringstream split(line);
        for (std::string w; split >> w;)
            words.push_back(w);
    }
    fclose(f);

    empty_ssbonds(s);
    const int32_t imol = s->nmol;
    // The molecule is appended after any molecules already present, at index imol.
    add_mol(&s->mol, &s->nmol, imol + 1, 0, ' ', 0, 0, 0, "molecule1", PROTEIN);

    int32_t numres = 0;
    int32_t cyclical = 0;
    for (const std::string &w : words) {
        // Words from >> are never empty, so reading w[0] is sound.
        if (w == "cyclical")
            cyclical = 1;
        else if (w[0] == '(')
            numres += (int32_t)one_letter_codes(w).size();
        else
            numres++;
    }
    if (numres == 0) fatal("load_sequence: error: no residues in sequence file %s\n", filename);
    s->mol[imol].cyclical = cyclical;
    s->mol[imol].numres = numres;
    log_printf("load_sequence: num_mol = %4d  numres = %4d \n", 1, numres);

    int32_t i = 0;
    // Residue numbers here are the 0-based positions; i is shared by every call and advanced once
    // per residue.
    auto add = [&](db_entry *e) {
        char letter = get_seqpos(i, numres, cyclical);
        res *r =
            add_res(&s->res, &s->nres, i, e->code, e->name, e->descr, e->numatoms, PROTEIN, letter);
        r->db = e;
        i++;
    };
    for (const std::string &w : words) {
        if (w == "cyclical") continue;
        if (w[0] == '(') {
            for (char c : one_letter_codes(w)) {
                const char letter = get_seqpos(i, numres, cyclical);
                // One-letter C stands for the CYSH entry, looked up by name. Every other letter is
                // looked up by its code.
                db_entry *e = c == 'C' ? get_db_entry(entries, nentries, ' ', "CYSH", letter)
                                       : get_db_entry(entries, nentries, c, "", letter);
                if (!e) residue_not_found(c == 'C' ? "CYSH" : "", c, letter, entries, nentries);
                add(e);
            }
        } else {
            // Every word that begins with CYS is read as CYSH.
            std::string name = w.compare(0, 3, "CYS") == 0 ? "CYSH" : sequence_db_name(w.c_str());
            const char letter = get_seqpos(i, numres, cyclical);
            db_entry *e = get_db_entry(entries, nentries, ' ', name.c_str(), letter);
            if (!e) residue_not_found(name.c_str(), ' ', letter, entries, nentries);
            add(e);
        }
    }
    set_mol_res_pointers2(s);
    assemble_and_construct(s, false);
}

// Appends one system molecule per PDB molecule. Proteins get one residue per PDB residue by
// database name and position, other non-water molecules get the residues of their template entry,
// and waters become three-atom TIP3P molecules. Unknown names are collected rather than refused
// one at a time, and the run stops after the loop if any were found.
void load_polymer_system(state *s, db_entry *entries, int32_t nentries, pdb *p) {
    unknown_residues unknown;
    for (int32_t i = 0; i < p->num_mol; i++) {
        pdb_mol *pm = &p->mol[i];
        // The new molecule's number is 1-based, one past the current count.
        const int32_t number = s->nmol + 1;
        if (pm->protein) {
            mol *m = add_mol(&s->mol, &s->nmol, number, 0, pm->chain_id, pm->cyclical, pm->rigid,
                             pm->fixed, pm->name, PROTEIN);
            m->numres = pm->numres;
            for (int32_t k = 0; k < pm->numres; k++) {
                const pdb_res *pr = &pm->res[k];
                const char letter = get_seqpos(k, pm->numres, pm->cyclical);
                const char *name = pdb_res_db_name(pr, pm->chain_id);
                db_entry *e = get_db_entry(entries, nentries, ' ', name, letter);
                if (!e) {
                    unknown.add(pr->name, pm->chain_id, pr->number, letter);
                    // A skipped residue leaves the molecule short, but the refusal after the loop
                    // ends the run before that matters.
                    continue;
                }
                add_res(&s->res, &s->nres, pr->number, e->code, e->name, e->descr, e->numatoms,
                        PROTEIN, letter)
                    ->db = e;
            }
        } else if (!is_water_name(pm->name)) {
            db_entry *e = get_db_entry(entries, nentries, ' ', pm->name, 'S');
            if (!e) {
                unknown.add(pm->name, pm->chain_id, pm->pdb_number, 'S');
                continue;
            }
            mol *m = add_mol(&s->mol, &s->nmol, number, pm->pdb_number, pm->chain_id, pm->cyclical,
                             pm->rigid, pm->fixed, pm->name, SOLUTE);
            m->db = e;
            m->numres = get_mol_S_resnum(e);
            for (int32_t l = 0; l < m->numres; l++)
                add_res(&s->res, &s->nres, l, e->code, e->name, e->descr, get_mol_S_numatoms(e, l),
                        SOLUTE, 'S')
                    ->db = e;
        } else {
            // The reader has checked that the water holds its three atoms.
            mol *m = add_mol(&s->mol, &s->nmol, number, 0, pm->chain_id, pm->cyclical, 1, pm->fixed,
                             pm->name, TIP3P);
            m->numres = 1;
            m->numatoms = 3;
            add_res(&s->res, &s->nres, pm->pdb_number, ' ', pm->name, "TIP3P", 0, TIP3P, 'S');
        }
    }
    // With no input file name, "the PDB input" names the file in the message.
    if (!unknown.names.empty())
        refuse_unknown_residues(unknown, s->input_file[0] ? s->input_file : "the PDB input",
                                entries, nentries);
    set_mol_res_pointers2(s);

    // Links each PDB protein residue to its system residue, so that the SSBOND records below can
    // name system residues.
    for (int32_t i = 0; i < p->num_mol; i++) {
        pdb_mol *pm = &p->mol[i];
        if (!pm->protein) continue;
        for (int32_t k = 0; k < pm->numres; k++)
            pm->res[k].sys_res = &s->mol[i].res[k];
    }
    empty_ssbonds(s);
    for (int32_t i = 0; i < p->num_ssbond; i++)
        add_ssbond(&s->ssbond, &s->num_ssbond, p->ssbond[i].res1->sys_res,
                   p->ssbond[i].res2->sys_res);
    assemble_and_construct(s, true);
}

// Allocates zeroed atoms and builds each molecule in place at its offset, with 1-based serials.
// Bonds and angles from the z-matrices are counted before the additional terms. Covalent
// neighbours are computed once every bond exists, and improper dihedrals are classed before the
// additional dihedrals are added. Angles and dihedrals are then derived from the neighbour lists,
// and the arrays are shrunk to their exact counts.
void construct_system(state *s, int32_t natoms, db_add_bond *bonds, int32_t nbonds,
                      db_add_dih *dihedrals, int32_t ndihedrals) {
    s->atoms = zalloc<atom>((size_t)natoms, "construct_system: out of mem 1\n");
    s->natoms = natoms;
    s->bnd = nullptr;
    s->ang = nullptr;
    s->dih = nullptr;
    s->nbnd = s->nang = s->ndih = 0;

    int32_t next = 0;
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->type == TIP3P)
            add_atoms_tip3p(&s->atoms[next], next + 1, m);
        else
            construct_mol_zmatrix(s, m, &s->atoms[next], next + 1);
        // Atoms of successive molecules lie back to back, in molecule order.
        next += m->numatoms;
    }
    s->nbnd_zmat = s->nbnd;
    s->nang_zmat = s->nang;

    for (int32_t i = 0; i < nbonds; i++) {
        const db_add_bond &b = bonds[i];
        atom *a1 = find_atom(s->atoms, natoms, b.res1, b.name1);
        atom *a2 = find_atom(s->atoms, natoms, b.res2, b.name2);
        add_bond(&s->bnd, &s->nbnd, a2, a1, 0.0, 1);
    }
    calc_atom_covalent_neighbors(s->bnd, s->nbnd);
    // ndih_zmat is recorded after this call, so it counts the z-matrix dihedrals before any
    // additional ones.
    determine_var_improper_dihedrals(s->dih, s->ndih);
    s->ndih_zmat = s->ndih;

    for (int32_t i = 0; i < ndihedrals; i++) {
        const db_add_dih &d = dihedrals[i];
        atom *a1 = find_atom(s->atoms, natoms, d.res1, d.name1);
        atom *a2 = find_atom(s->atoms, natoms, d.res2, d.name2);
        atom *a3 = find_atom(s->atoms, natoms, d.res3, d.name3);
        atom *a4 = find_atom(s->atoms, natoms, d.res4, d.name4);
        add_dihedral(&s->dih, &s->ndih, a1, a2, a3, a4, 0.0, 1, 1);
    }
    calc_additional_angles(s->atoms, natoms, &s->ang, &s->nang);
    calc_additional_dihedrals(s->atoms, natoms, &s->dih, &s->ndih);

    // Shrinks each array to exactly the number of terms it holds.
    s->bnd =
        zrealloc(s->bnd, (size_t)s->nbnd, (size_t)s->nbnd, "construct_system: out of mem 10\n");
    s->ang =
        zrealloc(s->ang, (size_t)s->nang, (size_t)s->nang, "construct_system: out of mem 11\n");
    s->dih =
        zrealloc(s->dih, (size_t)s->ndih, (size_t)s->ndih, "construct_system: out of mem 12\n");
    // Additional bonds are counted as given; additional angles and dihedrals are the terms beyond
    // the z-matrix counts, which includes those derived from neighbours.
    s->nbnd_add = nbonds;
    s->nang_add = s->nang - s->nang_zmat;
    s->ndih_add = s->ndih - s->ndih_zmat;

    set_atom_r_alpha_theta_pointers(s);
    sort_add_internal_coordinates(s);
}

// Grows the list by one per call. *list must be null with *n of 0, or a block from an earlier
// call.
void add_ssbond(ssbond **list, int32_t *n, res *r1, res *r2) {
    *list = zrealloc(*list, (size_t)*n, (size_t)*n + 1, "add_ssbond: Out of memory\n");
    (*list)[(*n)++] = ssbond{r1, r2};
}

// Gives molecules consecutive residue blocks in order. Example: numres 2 and 3 take res[0..1] and
// res[2..4]. The run ends when the residues run out before the molecules do.
void set_mol_res_pointers2(state *s) {
    int32_t k = 0;
    for (int32_t i = 0; i < s->nmol; i++) {
        mol *m = &s->mol[i];
        if (m->numres < 0 || k + m->numres > s->nres)
            fatal("set_mol_res_pointers2: molecule %d needs residues %d..%d of %d\n", m->number, k,
                  k + m->numres - 1, s->nres);
        m->res = &s->res[k];
        for (int32_t j = 0; j < m->numres; j++)
            s->res[k + j].mol = m;
        k += m->numres;
    }
}

void print_load_info(state *s) {
    log_printf("\nLoad Information\n");
    log_printf("num_mol = %d\n", s->nmol);
    for (int32_t i = 0; i < s->nmol; i++) {
        const mol *m = &s->mol[i];
        log_printf("mol %6d  %10s  chain_id = '%c'   numres = %5d    cyclical = %d  rigid = %d\n",
                   m->number, m->name, m->chain, m->numres, m->cyclical, m->rigid);
        for (int32_t k = 0; k < m->numres; k++) {
            char label[RES_LABEL_LEN] = "";
            get_res_string(&m->res[k], label);
            log_printf("  %s\n", label);
        }
    }
    log_printf("\n");
    log_printf("\nSSBOND\n");
    for (int32_t i = 0; i < s->num_ssbond; i++) {
        char l1[RES_LABEL_LEN] = "", l2[RES_LABEL_LEN] = "";
        get_res_string(s->ssbond[i].res1, l1);
        get_res_string(s->ssbond[i].res2, l2);
        log_printf(" (%s) - (%s)\n", l1, l2);
    }
    log_printf("\n");
}

// '-' selects the previous residue and '+' the next, wrapping at both ends whether or not the
// chain is cyclic. Example: with 5 residues, k = 0 and '-' give residue 4. Any other prefix
// selects residue k itself.
res *res_(int32_t k, char prefix, res *first, int32_t numres) {
    if (prefix == '-') return &first[k == 0 ? numres - 1 : k - 1];
    if (prefix == '+') return &first[k == numres - 1 ? 0 : k + 1];
    return &first[k];
}

// Copies residue k's database lines, resolving each reference's prefix relative to k.
void add_atms(atm_lists *l, mol *m, int32_t k) {
    res *r = &m->res[k];
    const db_entry *e = r->db;
    for (int32_t i = 0; i < e->numatoms; i++) {
        db_atom a = e->atoms[i];
        a.res = r;
        a.res_r = res_(k, a.pre_r, m->res, m->numres);
        a.res_a = res_(k, a.pre_a, m->res, m->numres);
        a.res_d = res_(k, a.pre_d, m->res, m->numres);
        l->atoms.push_back(a);
    }
}

// Template lines name their own residue by number, and their references are resolved through the
// atom name.
void add_atms_(atm_lists *l, mol *m) {
    const db_entry *e = m->db;
    for (int32_t i = 0; i < e->numatoms; i++) {
        db_atom a = e->atoms[i];
        if (a.resnum < 0 || a.resnum >= m->numres)
            fatal("add_atms: error: atom %s of %s has residue number %d\n", a.name, e->name,
                  a.resnum);
        a.res = &m->res[a.resnum];
        a.res_r = template_res(m, a.name_r);
        a.res_a = template_res(m, a.name_a);
        a.res_d = template_res(m, a.name_d);
        l->atoms.push_back(a);
    }
}

void add_additional_bonds(atm_lists *l, mol *m, int32_t k) {
    const db_entry *e = m->res[k].db;
    for (int32_t i = 0; i < e->numbonds_add; i++) {
        db_add_bond b = e->bonds_add[i];
        b.res1 = res_(k, b.pre1, m->res, m->numres);
        b.res2 = res_(k, b.pre2, m->res, m->numres);
        append_bond(l, b);
    }
}

void add_additional_bonds_(atm_lists *l, mol *m) {
    const db_entry *e = m->db;
    for (int32_t i = 0; i < e->numbonds_add; i++) {
        db_add_bond b = e->bonds_add[i];
        b.res1 = template_res(m, b.name1);
        b.res2 = template_res(m, b.name2);
        append_bond(l, b);
    }
}

void add_additional_dihedrals(atm_lists *l, mol *m, int32_t k) {
    const db_entry *e = m->res[k].db;
    for (int32_t i = 0; i < e->numdihedrals_add; i++) {
        db_add_dih d = e->dihedrals_add[i];
        d.res1 = res_(k, d.pre1, m->res, m->numres);
        d.res2 = res_(k, d.pre2, m->res, m->numres);
        d.res3 = res_(k, d.pre3, m->res, m->numres);
        d.res4 = res_(k, d.pre4, m->res, m->numres);
        append_dihedral(l, d);
    }
}

void add_additional_dihedrals_(atm_lists *l, mol *m) {
    const db_entry *e = m->db;
    for (int32_t i = 0; i < e->numdihedrals_add; i++) {
        db_add_dih d = e->dihedrals_add[i];
        d.res1 = template_res(m, d.name1);
        d.res2 = template_res(m, d.name2);
        d.res3 = template_res(m, d.name3);
        d.res4 = template_res(m, d.name4);
        append_dihedral(l, d);
    }
}

// Each disulfide pair becomes an SG-SG bond. The residues are already set, so the blank prefixes
// are never resolved.
void add_additional_cys_ss_bonds(atm_lists *l, const ssbond *pairs, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        db_add_bond b{};
        snprintf(b.name1, sizeof b.name1, "SG");
        snprintf(b.name2, sizeof b.name2, "SG");
        b.pre1 = b.pre2 = ' ';
        b.res1 = pairs[i].res1;
        b.res2 = pairs[i].res2;
        append_bond(l, b);
    }
}

int32_t get_resnum(const db_entry *e, const char *name) {
    if (is_origin_name(name)) return 0;
    for (int32_t i = 0; i < e->numatoms; i++)
        if (strcmp(e->atoms[i].name, name) == 0) return e->atoms[i].resnum;
    fatal("get_resnum: error: did not find atom %s\n", name);
}

// Searches only the lines before line, matching the residue and either the atom's name or its
// alternative name.
int compare_atm(const db_atom *first, const db_atom *line, const res *r, const char *name) {
    if (name[0] == '\0') return 0; // a blank reference names no atom
    for (const db_atom *p = first; p < line; p++)
        if (p->res == r && (strcmp(p->name, name) == 0 || strcmp(p->name_alt, name) == 0)) return 1;
    return 0;
}

int find_previous_atm(const db_atom *first, const db_atom *line) {
    return refs_found(first, line, line) ? 1 : 0;
}

void swap_atm(db_atom *a, db_atom *b) {
    db_atom t = *a;
    *a = *b;
    *b = t;
}

// When line m's references do not all come earlier, the first later line whose references do is
// swapped into place. Run for m = 3 up to n - 1, this leaves every line from 3 on after its
// references. The run ends when no later line qualifies.
void order_atm_line(db_atom *lines, int32_t m, int32_t n) {
    if (find_previous_atm(lines, &lines[m])) return;
    for (int32_t k = m + 1; k < n; k++)
        if (refs_found(lines, &lines[m], &lines[k])) {
            swap_atm(&lines[m], &lines[k]);
            return;
        }
    fatal("Error: inconsistent database. Check database file. \n");
}

// Any two histidine names match each other, whatever their forms.
bool residue_name_matches(const char *system_name, const char *file_name) {
    if (strcmp(system_name, file_name) == 0) return true;
    return histidine_name_form(system_name) != HIS_NONE &&
           histidine_name_form(file_name) != HIS_NONE;
}

int compare_res_name(const char *name1, const char *name2) {
    // A name beginning with CYS matches on its first three letters, so "CYSH" and "CYS" compare
    // equal.
    if (strncmp(name1, "CYS", 3) == 0) return strncmp(name1, name2, 3);
    return strcmp(name1, name2);
}

int compare_res(const void *a, const void *b) {
    const res *ra = static_cast<const res *>(a);
    const res *rb = static_cast<const res *>(b);
    // A qsort comparator that orders residues by ascending number. Comparing instead of
    // subtracting cannot overflow.
    return (ra->number > rb->number) - (ra->number < rb->number);
}

// Primary names are searched across all atoms before any alternative name, so a primary match wins
// even over an earlier atom whose alternative name matches. A blank name finds nothing.
atom *get_atom_by_name(atom *atoms, int32_t n, const char *name) {
    if (name[0] == '\0') return nullptr;
    for (int32_t i = 0; i < n; i++)
        if (strcmp(atoms[i].name, name) == 0) return &atoms[i];
    for (int32_t i = 0; i < n; i++)
        if (strcmp(atoms[i].name_alt, name) == 0) return &atoms[i];
    return nullptr;
}

atom *get_atom_by_name_from_res(res *r, const char *name) {
    if (name[0] == '\0') return nullptr;
    for (int32_t i = 0; i < r->natoms; i++)
        if (strcmp(r->atoms[i]->name, name) == 0) return r->atoms[i];
    for (int32_t i = 0; i < r->natoms; i++)
        if (strcmp(r->atoms[i]->name_alt, name) == 0) return r->atoms[i];
    return nullptr;
}

bool backbone_alias(const atom *a, const char *wanted) {
    // An atom whose name starts with H answers to its alternative name only when the wanted name
    // also starts with H.
    return strcmp(a->name_alt, wanted) == 0 && (a->name[0] != 'H' || wanted[0] == 'H');
}

atom *get_backbone_atom_from_res(res *r, const char *name) {
    if (name[0] == '\0') return nullptr;
    for (int32_t i = 0; i < r->natoms; i++)
        if (strcmp(r->atoms[i]->name, name) == 0) return r->atoms[i];
    for (int32_t i = 0; i < r->natoms; i++)
        if (backbone_alias(r->atoms[i], name)) return r->atoms[i];
    return nullptr;
}

// Other residue kinds leave buf as it was, which is why callers start their labels as empty
// strings.
void get_res_string(const res *r, char *buf, size_t size) {
    switch (r->kind) {
    case PROTEIN:
        snprintf(buf, size, "%-4s %c%4d", r->name, r->mol->chain, r->number);
        break;
    case SOLUTE:
        snprintf(buf, size, "%-4s%2d%4d", r->name, r->number, r->mol->pdb_number);
        break;
    case TIP3P:
        snprintf(buf, size, "%-4s%6d", r->name, r->number);
        break;
    default:
        break;
    }
}

const char *res_string(const res *r) {
    // The buffer is static, so each call overwrites the text returned by the previous one.
    static char buf[100];
    snprintf(buf, sizeof buf, "%-4s %c %3d", r->name, r->mol->chain, r->number);
    return buf;
}

void print_res_string(FILE *f, const res *r) {
    fputs(res_string(r), f);
}
