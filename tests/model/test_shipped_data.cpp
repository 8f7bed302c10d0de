// Checks of the shipped force-field and residue-database files in data/.
// The files are read here with a small reader of their own so that these
// tests do not depend on the engine's loaders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Strips spaces only. Tabs and CR are left in place; blank() handles them separately.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// Reads a fixed-width column. It returns an empty string when the line ends before from, and
// otherwise up to len characters (fewer at the end of the line) trimmed of spaces.
std::string field(const std::string &line, size_t from, size_t len) {
    if (line.size() <= from) return "";
    return trim(line.substr(from, len));
}

// An empty line, or one of only spaces, tabs or CR, ends each table section.
bool blank(const std::string &s) {
    return s.find_first_not_of(" \t\r") == std::string::npos;
}

// One ATOMTYPES row: type number, name, element number, charge, Lennard-Jones sigma and epsilon,
// and mass.
struct AtomType {
    int type;
    std::string name;
    int element;
    double charge, sigma, epsilon, mass;
};
struct BondType {
    std::string a1, a2;
    double k0, r0;
};
struct AngleType {
    std::string a1, a2, a3;
    double k0, alpha0;
};
// One DIHEDRALTYPES row: type number, four coefficients, and whether the row is an improper term.
struct DihType {
    int type;
    double v[4];
    bool improper;
};
// One DIHEDRALS (OPLSTYPES) rule: four atom type numbers, the same four atoms as type names, and
// the dihedral type the rule selects.
struct Rule {
    int t[4];
    std::string a[4];
    int type;
};

// The parsed force field. Every look-up below is a linear scan that returns the first match or
// null.
struct ForceField {
    std::vector<AtomType> atoms;
    std::vector<BondType> bonds;
    std::vector<AngleType> angles;
    std::vector<DihType> dihs;
    std::vector<Rule> rules;

    const AtomType *atom(int type) const {
        for (const auto &a : atoms)
            if (a.type == type) return &a;
        return nullptr;
    }
    const DihType *dih(int type) const {
        for (const auto &d : dihs)
            if (d.type == type) return &d;
        return nullptr;
    }
    // A bond matches its two names in either order.
    const BondType *bond(const std::string &x, const std::string &y) const {
        for (const auto &b : bonds)
            if ((b.a1 == x && b.a2 == y) || (b.a1 == y && b.a2 == x)) return &b;
        return nullptr;
    }
    // An angle needs the same centre name and matches its end names in either order.
    const AngleType *angle(const std::string &x, const std::string &y, const std::string &z) const {
        for (const auto &a : angles)
            if (a.a2 == y && ((a.a1 == x && a.a3 == z) || (a.a1 == z && a.a3 == x))) return &a;
        return nullptr;
    }
    // The engine's look-up: first rule by type numbers, else last rule by
    // type names, else the first parameter row.
    const DihType *lookup(const int t[4], bool improper) const {
        // The forward and reversed orders always apply. Impropers also try the order with the last
        // two atoms swapped, and its reverse.
        std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}};
        if (improper) {
            orders.push_back({0, 1, 3, 2});
            orders.push_back({2, 3, 1, 0});
        }
        // A type with no atom row gets the name "?", so it can match only a rule that names "?".
        std::string s[4];
        for (int i = 0; i < 4; i++)
            s[i] = atom(t[i]) ? atom(t[i])->name : "?";
        // The first pass returns at the first rule whose numbers match in any allowed order, and
        // only among rules whose type has the requested improper flag.
        for (const auto &r : rules) {
            const DihType *d = dih(r.type);
            if (!d || d->improper != improper) continue;
            for (const auto &o : orders)
                if (r.t[0] == t[o[0]] && r.t[1] == t[o[1]] && r.t[2] == t[o[2]] &&
                    r.t[3] == t[o[3]])
                    return d;
        }
        // The name pass keeps overwriting found, so the last matching rule wins: if two rules both
        // match HC-CT-CT-HC, the later one is used.
        const DihType *found = nullptr;
        for (const auto &r : rules) {
            const DihType *d = dih(r.type);
            if (!d || d->improper != improper) continue;
            for (const auto &o : orders)
                if (r.a[0] == s[o[0]] && r.a[1] == s[o[1]] && r.a[2] == s[o[2]] &&
                    r.a[3] == s[o[3]])
                    found = d;
        }
        // When no rule matches, the first parameter row is used; DihedralTablesAreConsistent
        // checks that it is type 0 with zero coefficients.
        return found ? found : &dihs.front();
    }
};

std::string data_path(const char *name) {
    return std::string(ZELKO_SOURCE_DIR) + "/data/" + name;
}

// Advances to the first line starting with key and also consumes the column-title line after it,
// so the next read is the first data row. Returns false if the file ends first.
bool seek(std::ifstream &in, const std::string &key) {
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) {
            std::getline(in, line); // column titles
            return true;
        }
    return false;
}

// All sections are sought in one stream, so they must appear in the file in the order read here.
// If a section is missing, its expectation fails and the loop after it reads nothing.
ForceField read_forcefield() {
    ForceField ff;
    std::ifstream in(data_path("oplsaa_forcefield.dat"));
    EXPECT_TRUE(in.good());
    std::string line;
    EXPECT_TRUE(seek(in, "ATOMTYPES:"));
    while (std::getline(in, line) && !blank(line)) {
        AtomType a;
        // %15s leaves room for the terminator in the 16-byte buffers.
        char name[16];
        EXPECT_EQ(7, sscanf(line.c_str(), "%d %15s %d %lf %lf %lf %lf", &a.type, name, &a.element,
                            &a.charge, &a.sigma, &a.epsilon, &a.mass))
            << line;
        a.name = name;
        ff.atoms.push_back(a);
    }
    EXPECT_TRUE(seek(in, "BONDTYPES:"));
    while (std::getline(in, line) && !blank(line)) {
        BondType b;
        char x[16], y[16];
        EXPECT_EQ(4, sscanf(line.c_str(), "%15s %15s %lf %lf", x, y, &b.k0, &b.r0)) << line;
        b.a1 = x;
        b.a2 = y;
        ff.bonds.push_back(b);
    }
    EXPECT_TRUE(seek(in, "ANGLETYPES:"));
    while (std::getline(in, line) && !blank(line)) {
        AngleType a;
        char x[16], y[16], z[16];
        EXPECT_EQ(5, sscanf(line.c_str(), "%15s %15s %15s %lf %lf", x, y, z, &a.k0, &a.alpha0))
            << line;
        a.a1 = x;
        a.a2 = y;
        a.a3 = z;
        ff.angles.push_back(a);
    }
    EXPECT_TRUE(seek(in, "DIHEDRALTYPES:"));
    while (std::getline(in, line) && !blank(line)) {
        DihType d;
        // Dihedral types use fixed columns: the type in 0 to 3, four 9-wide values starting at 5,
        // 15, 25 and 35, and an 'i' at column 45 for an improper.
        d.type = std::atoi(field(line, 0, 4).c_str());
        for (int i = 0; i < 4; i++)
            d.v[i] = std::atof(field(line, 5 + 10 * i, 9).c_str());
        d.improper = line.size() > 45 && line[45] == 'i';
        ff.dihs.push_back(d);
    }
    EXPECT_TRUE(seek(in, "DIHEDRALS (OPLSTYPES):"));
    while (std::getline(in, line) && !blank(line)) {
        Rule r;
        for (int i = 0; i < 4; i++) {
            // Rule columns hold type numbers every 5 characters from 0, two-character names every
            // 3 characters from 22, and the dihedral type at 35.
            r.t[i] = std::atoi(field(line, 5 * i, 4).c_str());
            r.a[i] = field(line, 22 + 3 * i, 2);
        }
        r.type = std::atoi(field(line, 35, 4).c_str());
        ff.rules.push_back(r);
    }
    return ff;
}

// Parsed once on first use and shared by every test.
const ForceField &shipped() {
    static const ForceField ff = read_forcefield();
    return ff;
}

// Known OPLS-AA values, in the engine's units (kcal/mol, Angstrom, degrees).
TEST(ShippedForceField, BondsAndAnglesHaveKnownValues) {
    const auto &ff = shipped();
    struct Case {
        const char *a, *b;
        double k0, r0;
    } bonds[] = {{"CT", "CT", 268.0, 1.529},
                 {"CT", "HC", 340.0, 1.090},
                 {"C", "O", 570.0, 1.229},
                 {"C", "N", 490.0, 1.335},
                 {"OW", "HW", 600.0, 0.9572}};
    for (const auto &c : bonds) {
        const BondType *b = ff.bond(c.a, c.b);
        ASSERT_NE(nullptr, b) << c.a << "-" << c.b;
        EXPECT_NEAR(c.k0, b->k0, 1e-3) << c.a << "-" << c.b;
        EXPECT_NEAR(c.r0, b->r0, 1e-4) << c.a << "-" << c.b;
    }
    struct ACase {
        const char *a, *b, *c;
        double k0, th;
    } angles[] = {{"HC", "CT", "HC", 33.0, 107.8},
                  {"CT", "CT", "CT", 58.35, 112.7},
                  {"CT", "C", "N", 70.0, 116.6}};
    for (const auto &c : angles) {
        const AngleType *a = ff.angle(c.c, c.b, c.a); // either direction
        ASSERT_NE(nullptr, a) << c.a << "-" << c.b << "-" << c.c;
        EXPECT_NEAR(c.k0, a->k0, 1e-3);
        EXPECT_NEAR(c.th, a->alpha0, 1e-3);
    }
}

TEST(ShippedForceField, AtomTypesCarryTip3pWaterAndConvertedUnits) {
    const auto &ff = shipped();
    const AtomType *ow = ff.atom(111), *hw = ff.atom(112), *ct = ff.atom(135);
    ASSERT_TRUE(ow && hw && ct);
    EXPECT_EQ("OW", ow->name);
    EXPECT_NEAR(-0.834, ow->charge, 1e-9);
    EXPECT_NEAR(3.15061, ow->sigma, 1e-6);
    EXPECT_NEAR(0.152100, ow->epsilon, 1e-6); // 0.636386 kJ/mol
    EXPECT_NEAR(15.9994, ow->mass, 1e-6);
    EXPECT_EQ(8, ow->element);
    EXPECT_NEAR(0.417, hw->charge, 1e-9);
    EXPECT_EQ(1, hw->element);
    EXPECT_EQ("CT", ct->name);
    EXPECT_NEAR(3.5, ct->sigma, 1e-9);
    EXPECT_NEAR(0.066, ct->epsilon, 1e-6);
    // the protein C-alpha type opls_224B becomes 1224, named CT
    ASSERT_NE(nullptr, ff.atom(1224));
    EXPECT_EQ("CT", ff.atom(1224)->name);
    // Each type number must appear once, names must fit in three characters and elements must be
    // positive. Numbers must stay below 10000 so that they fit the four-character type columns of
    // the rule table.
    std::set<int> numbers;
    for (const auto &a : ff.atoms) {
        EXPECT_TRUE(numbers.insert(a.type).second) << "type " << a.type << " twice";
        EXPECT_LE(a.name.size(), 3u) << a.type;
        EXPECT_GT(a.element, 0) << a.type;
        EXPECT_LT(a.type, 10000) << "four columns in the dihedral rules";
    }
}

// Every rule must point at an existing dihedral type, and no table may exceed 2000 rows.
TEST(ShippedForceField, DihedralTablesAreConsistent) {
    const auto &ff = shipped();
    // lookup falls back to dihs.front(), so that row must be type 0 with all coefficients zero.
    ASSERT_FALSE(ff.dihs.empty());
    const DihType &first = ff.dihs.front();
    EXPECT_EQ(0, first.type);
    for (double v : first.v)
        EXPECT_EQ(0.0, v);
    for (const auto &r : ff.rules)
        ASSERT_NE(nullptr, ff.dih(r.type)) << "rule type " << r.type;
    for (size_t n :
         {ff.atoms.size(), ff.bonds.size(), ff.angles.size(), ff.dihs.size(), ff.rules.size()})
        EXPECT_LE(n, 2000u);
}

TEST(ShippedForceField, DihedralLookupGivesKnownTorsions) {
    const auto &ff = shipped();
    struct Case {
        int t[4];
        bool improper;
        double v1, v2, v3;
        const char *what;
    } cases[] = {
        // by type name (no rule by number): ethane-like H-C-C-H
        {{140, 135, 135, 140}, false, 0.0, 0.0, 0.300, "HC-CT-CT-HC"},
        // peptide bond of the acetyl cap onto a residue: CH3-C-N-CA
        {{135, 235, 238, 1224}, false, 2.300, 6.089, 0.0, "CT-C-N-CT"},
        {{1224, 238, 235, 135}, false, 2.300, 6.089, 0.0, "CT-N-C-CT reversed"},
        // amide hydrogen kept in plane: -C, CA, N, H improper, k = 1 kcal/mol
        {{235, 1224, 238, 241}, true, 0.0, 2.0, 0.0, "improper at the amide N"},
    };
    // Each case compares V1 to V3 of the row returned by lookup within 5e-4, and checks that its
    // improper flag matches the request.
    for (const auto &c : cases) {
        const DihType *d = ff.lookup(c.t, c.improper);
        ASSERT_NE(nullptr, d) << c.what;
        EXPECT_NEAR(c.v1, d->v[0], 5e-4) << c.what;
        EXPECT_NEAR(c.v2, d->v[1], 5e-4) << c.what;
        EXPECT_NEAR(c.v3, d->v[2], 5e-4) << c.what;
        EXPECT_EQ(c.improper, d->improper) << c.what;
    }
}

// One atom line of a database entry holds the names and three references, each with a
// one-character prefix. A '-' prefix names an atom of the neighbouring residue. The line also has
// the type number, the internal coordinates r, alpha and theta, the reference and main-chain
// marks, and a second name.
struct DbAtom {
    std::string name, alt, ref[3], name2;
    char pre[3];
    int type;
    double r, alpha, theta;
    char refmark, main;
};
// An entry holds its header fields, its atom lines, and the name lists from its Additional bonds
// and Additional dihedrals sections.
struct DbEntry {
    std::string name, descr;
    char code, seqpos;
    std::vector<DbAtom> atoms;
    std::vector<std::vector<std::string>> add_bonds, add_dihs;
};

// The first line of the file is skipped. Each entry is a header line, then one line passed over
// unread, then atom and additional-section lines up to a blank line. A blank line where a header
// is expected ends the database.
std::vector<DbEntry> read_database() {
    std::vector<DbEntry> out;
    std::ifstream in(data_path("zelko_protein_database.dat"));
    EXPECT_TRUE(in.good());
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !blank(line)) {
        DbEntry e;
        e.name = field(line, 0, 4);
        // The code is at column 5 and seqpos at column 8; each is a space when the line is too
        // short.
        e.code = line.size() > 5 ? line[5] : ' ';
        e.seqpos = line.size() > 8 ? line[8] : ' ';
        e.descr = field(line, 12, std::string::npos);
        std::getline(in, line);
        int section = 0;
        while (std::getline(in, line) && !blank(line)) {
            // Section headers switch the parser between atom lines (0), additional bonds (1) and
            // additional dihedrals (2).
            if (line.compare(0, 18, "  Additional bonds") == 0) {
                section = 1;
                continue;
            }
            if (line.compare(0, 22, "  Additional dihedrals") == 0) {
                section = 2;
                continue;
            }
            if (section == 0) {
                DbAtom a;
                a.name = field(line, 3, 4);
                a.alt = field(line, 8, 4);
                a.type = std::atoi(field(line, 13, 4).c_str());
                for (int i = 0; i < 3; i++) {
                    // Each reference is a prefix character followed by a four-column name,
                    // starting at columns 20, 27 and 34.
                    a.pre[i] = line[20 + 7 * i];
                    a.ref[i] = field(line, 21 + 7 * i, 4);
                }
                a.r = std::atof(field(line, 40, 9).c_str());
                a.alpha = std::atof(field(line, 49, 9).c_str());
                a.theta = std::atof(field(line, 58, 9).c_str());
                // The reference mark is at column 69, the main-chain mark at 74, and the second
                // name starts at 79.
                a.refmark = line[69];
                a.main = line[74];
                a.name2 = field(line, 79, 5);
                e.atoms.push_back(a);
            } else {
                std::vector<std::string> names;
                // Names come in 6-column slots from column 2, each a prefix character and a
                // four-column name. The prefix is kept as the first character, and users remove it
                // with substr(1).
                for (size_t c = 2; c + 5 <= line.size() + 1 && c < line.size(); c += 6)
                    names.push_back(std::string(1, line[c]) + field(line, c + 1, 4));
                (section == 1 ? e.add_bonds : e.add_dihs).push_back(names);
            }
        }
        out.push_back(e);
    }
    return out;
}

// Read once on first use and shared by every test.
const std::vector<DbEntry> &database() {
    static const std::vector<DbEntry> db = read_database();
    return db;
}

// Entries are keyed by name and sequence-position letter; returns the first match or null.
const DbEntry *entry(const char *name, char seqpos) {
    for (const auto &e : database())
        if (e.name == name && e.seqpos == seqpos) return &e;
    return nullptr;
}

// Net charges from the force-field rows of the types each entry uses: a
// cloned type must carry the residue's own charge.
TEST(ShippedDatabase, ResidueChargesAddUp) {
    const auto &ff = shipped();
    struct Case {
        const char *name;
        double middle;
    } cases[] = {{"ALA", 0}, {"ARG", 1},  {"ARN", 0}, {"ASN", 0},  {"ASP", -1}, {"ASH", 0},
                 {"CYS", 0}, {"CYSH", 0}, {"GLN", 0}, {"GLU", -1}, {"GLH", 0},  {"GLY", 0},
                 {"HIS", 0}, {"HID", 0},  {"HIP", 1}, {"ILE", 0},  {"LEU", 0},  {"LYS", 1},
                 {"LYN", 0}, {"MET", 0},  {"PHE", 0}, {"PRO", 0},  {"SER", 0},  {"THR", 0},
                 {"TRP", 0}, {"TYR", 0},  {"VAL", 0}};
    for (const auto &c : cases) {
        // Terminal entries shift the middle charge, adding 1 at N and subtracting 1 at C. ASP, for
        // example, must sum to 0, -1 and -2 at N, M and C.
        const double shift[3] = {1, 0, -1};
        const char pos[3] = {'N', 'M', 'C'};
        for (int k = 0; k < 3; k++) {
            const DbEntry *e = entry(c.name, pos[k]);
            ASSERT_NE(nullptr, e) << c.name << " " << pos[k];
            double q = 0;
            for (const auto &a : e->atoms) {
                const AtomType *t = ff.atom(a.type);
                ASSERT_NE(nullptr, t) << c.name << " " << a.name << " type " << a.type;
                q += t->charge;
            }
            // the disulfide cysteine lacks its partner's share (2 x -0.2175 + ...)
            double expect = c.middle + shift[k];
            EXPECT_NEAR(expect, q, 1e-6) << c.name << " " << pos[k];
        }
    }
    for (const char *cap : {"ACE", "AME", "NH2"}) {
        // ACE is looked up as an N-terminal entry; AME and NH2 are looked up as C-terminal ones.
        const DbEntry *e = entry(cap, cap[0] == 'A' && cap[1] == 'C' ? 'N' : 'C');
        ASSERT_NE(nullptr, e) << cap;
        double q = 0;
        for (const auto &a : e->atoms)
            q += ff.atom(a.type)->charge;
        EXPECT_NEAR(0.0, q, 1e-6) << cap;
    }
}

// What the Monte Carlo moves assume of every amino-acid entry.
TEST(ShippedDatabase, MainChainAndReferenceAtoms) {
    // Every entry must have exactly one atom marked '*'. Caps and 'S' entries skip the remaining
    // checks.
    for (const auto &e : database()) {
        int stars = 0;
        std::vector<const DbAtom *> main;
        for (const auto &a : e.atoms) {
            stars += a.refmark == '*';
            if (a.main == 'M') main.push_back(&a);
        }
        EXPECT_EQ(1, stars) << e.name << " " << e.seqpos;
        if (e.seqpos == 'S' || e.name == "ACE" || e.name == "AME" || e.name == "NH2") continue;
        // Every other entry must list exactly three main-chain atoms in the order N, CA, C, with
        // CA as the reference atom.
        ASSERT_EQ(3u, main.size()) << e.name << " " << e.seqpos;
        EXPECT_EQ("N", main[0]->name);
        EXPECT_EQ("CA", main[1]->name);
        EXPECT_EQ("C", main[2]->name);
        for (const auto &a : e.atoms) {
            if (a.refmark == '*') {
                EXPECT_EQ("CA", a.name) << e.name;
            }
        }
        if (e.seqpos == 'N') {
            // placed from the origin atoms, the first three form a chain
            EXPECT_EQ("DU3", main[0]->ref[0]);
            EXPECT_EQ("N", main[1]->ref[0]);
            EXPECT_EQ("CA", main[2]->ref[0]);
            EXPECT_EQ("N", main[2]->ref[1]);
            continue;
        }
        // The leading spaces in this table are trimmed away, and a '-' prefix is put in front of
        // the reference name. So N must be placed from -C, -CA and -N, CA from N, -C and -CA, and
        // C from CA, N and -C.
        const std::string want[3][3] = {
            {"-C", "-CA", "-N"}, {" N", "-C", "-CA"}, {" CA", " N", "-C"}};
        for (int m = 0; m < 3; m++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(trim(want[m][k]), (main[m]->pre[k] == '-' ? "-" : "") + main[m]->ref[k])
                    << e.name << " " << e.seqpos << " " << main[m]->name;
    }
}

// The engine ends a run when a bond or angle has no type row, so every
// bond and angle that an entry's own lines make must find one by name.
TEST(ShippedDatabase, EveryBondAndAngleOfAnEntryHasAType) {
    // Atom names, alternate names included, are mapped to type names. A reference counts as local
    // unless it has a '-' or '+' prefix or starts with DU.
    const auto &ff = shipped();
    int checked = 0;
    for (const auto &e : database()) {
        std::map<std::string, std::string> tname;
        for (const auto &a : e.atoms) {
            ASSERT_NE(nullptr, ff.atom(a.type)) << e.name << " " << a.name;
            tname[a.name] = ff.atom(a.type)->name;
            if (!a.alt.empty()) tname[a.alt] = ff.atom(a.type)->name;
        }
        auto local = [&](const DbAtom &a, int k) {
            return a.pre[k] != '-' && a.pre[k] != '+' && a.ref[k].compare(0, 2, "DU") != 0;
        };
        for (const auto &a : e.atoms) {
            // Each atom makes a bond with its first reference and an angle with its first two
            // references. Each is checked only while the references involved are local, and
            // checked counts the bonds.
            if (!local(a, 0)) continue;
            EXPECT_NE(nullptr, ff.bond(tname[a.name], tname[a.ref[0]]))
                << e.name << " " << e.seqpos << " " << a.name << "-" << a.ref[0];
            checked++;
            if (!local(a, 1)) continue;
            EXPECT_NE(nullptr, ff.angle(tname[a.name], tname[a.ref[0]], tname[a.ref[1]]))
                << e.name << " " << e.seqpos << " " << a.name << "-" << a.ref[0] << "-" << a.ref[1];
        }
        for (const auto &b : e.add_bonds) {
            ASSERT_EQ(2u, b.size());
            // substr(1) drops the prefix character of each additional-bond name before the
            // look-up.
            EXPECT_NE(nullptr, ff.bond(tname[b[0].substr(1)], tname[b[1].substr(1)]))
                << e.name << " ring bond " << b[0] << "-" << b[1];
        }
    }
    // More than 1000 checked bonds show that the reader parsed the database, rather than passing
    // on nearly empty input.
    EXPECT_GT(checked, 1000);
}

// Every reference names an atom that comes earlier in the entry (or a
// neighbour's main-chain atom), and no atom of a later residue is needed.
TEST(ShippedDatabase, ReferencesPointBackwards) {
    // Walks each entry in order, with the origin atoms known from the start. '-' references must
    // be N, CA or C, '+' references are not allowed, and any other reference must be a name or
    // alternate name seen earlier.
    for (const auto &e : database()) {
        std::set<std::string> seen = {"DU1", "DU2", "DU3"};
        for (const auto &a : e.atoms) {
            for (int k = 0; k < 3; k++) {
                if (a.pre[k] == '-') {
                    EXPECT_TRUE(a.ref[k] == "C" || a.ref[k] == "CA" || a.ref[k] == "N")
                        << e.name << " " << a.name;
                    continue;
                }
                EXPECT_NE('+', a.pre[k]) << e.name << " " << a.name;
                EXPECT_TRUE(seen.count(a.ref[k])) << e.name << " " << e.seqpos << " " << a.name
                                                  << " placed by later " << a.ref[k];
            }
            seen.insert(a.name);
            if (!a.alt.empty()) seen.insert(a.alt);
            // Bond lengths must exceed 0.5, and dihedral angles must lie in [0, 360).
            EXPECT_GT(a.r, 0.5) << e.name << " " << a.name;
            EXPECT_TRUE(a.theta >= 0 && a.theta < 360) << e.name << " " << a.name;
        }
    }
}

} // namespace
