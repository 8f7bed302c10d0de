/*
 * Reads the control file into the state and writes the state back as a control file. The first 40
 * columns of each line are a label, compared without blanks against a table of keywords; the rest
 * of the line is a value that the keyword's kind converts into a state member reached through a
 * member pointer. load_input_file sets every default, skips the title line, applies the lines in
 * file order so that the last line with a label decides, refuses an unknown label with a suggested
 * near match, and then converts gb_cutoff and the time step into their stored forms. write_input
 * walks the same table and undoes those conversions when it prints.
 */
#include "control/input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "control/log.h"
#include "control/textline.h"

namespace {

// How a value is parsed and which member pointer of a keyword holds its field: text into a char
// array, i32 and i64 into integers (i64 values are read and written as floating numbers), f64 into
// a double.
enum class conv { text, i32, f64, i64 };
// Values stored in another unit than they are written in.
enum class xform { none, sqrt_on_write, times1000_on_write };

// One row of the table; only the member pointer that matches kind is set, the others stay null.
struct keyword {
    const char *label; // the first 40 columns as written
    const char *fmt;   // value format of the writer
    conv kind;
    xform x;
    char (state::*text)[TEXT_LEN] = nullptr;
    int32_t state::*i32 = nullptr;
    double state::*f64 = nullptr;
    int64_t state::*i64 = nullptr;
    // Each line with the label sets this field to the same value as f64; the two Berendsen rows
    // name each other's fields here, so either line sets both rates.
    double state::*f64_also = nullptr; // a second field that every line of the label sets
};

// Order of reading and writing; the last line with a label decides.
// clang-format off
const keyword keywords[] = {
    {.label = "mode                                    ", .fmt = "%s\n", .kind = conv::text, .x = xform::none, .text = &state::mode},
    {.label = "input type                   [PDB,zmx]  ", .fmt = "%s\n", .kind = conv::text, .x = xform::none, .text = &state::input_type},
    {.label = "input file                              ", .fmt = "%s\n", .kind = conv::text, .x = xform::none, .text = &state::input_file},
    {.label = "  random number seed (must be < 0)      ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::random_seed},
    {.label = "  set_helix_backbone                    ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::set_helix_backbone},
    {.label = "  use_pdb_coordinates                   ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_pdb_coordinates},
    {.label = "  match_hydrogens                       ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::match_hydrogens},
    {.label = "  align principal axis (-1 = flip pi)   ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::align_principal_axis},
    {.label = "    align_backbone atoms only           ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::align_backbone},
    {.label = "max_steps                               ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::max_steps},
    {.label = "T                                  [K]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::T, .f64_also = &state::T0},
    {.label = "use_SSE (0 = slow double prec.)         ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_SSE},
    {.label = "use_pbc                                 ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_pbc},
    {.label = "use_NPT                                 ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_NPT},
    {.label = "  pressure [atm]                        ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::P, .f64_also = &state::P0},
    {.label = "  isotropic pressure moves              ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::isotropic_pressure_moves},
    {.label = "  fixed x,y box edge                    ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::fixed_xy_box_edge},
    {.label = "use_cutoff                              ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_cutoff},
    {.label = "cutoff                             [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::cutoff},
    {.label = "  cutoff_skin_depth                [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::cutoff_skin_depth},
    {.label = "  use_feather                           ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_feather},
    {.label = "    cutoff_feather_depth           [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::cutoff_feather_depth},
    {.label = "  LJ cutoff correction                  ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::LJ_cutoff_correction},
    {.label = "  use_grid                              ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_grid},
    {.label = "  use_twinrange                         ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_twinrange},
    {.label = "    cutoff_shortrange                   ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::cutoff_shortrange},
    {.label = "freq_pdb_out                            ", .fmt = "%g\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_pdb_out},
    {.label = "freq_xyz_out                            ", .fmt = "%g\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_xyz_out},
    {.label = "freq_E_out                              ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_E_out},
    {.label = "freq_state_out                          ", .fmt = "%g\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_state_out},
    {.label = "freq_state_restart_out                  ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_state_restart_out},
    {.label = "freq_check                              ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_check},
    {.label = "freq_remc_swap                          ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_remc_swap},
    {.label = "print_speed                             ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::print_speed},
    {.label = "print_debug                             ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::print_debug},
    {.label = "  freq_dE_out                           ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_dE_out},
    {.label = "  freq_zmat_out                         ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_zmat_out},
    {.label = "conrot window_move_prob                 ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::conrot_window_move_prob},
    {.label = "  conrot a                              ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::conrot_a},
    {.label = "  fixed chain ends                      ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::fixed_chain_ends},
    {.label = "prob rigidbodymove/MC scan              ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::prob_rigidbodymove},
    {.label = "  max rigidbody move size          [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::max_rigidbody_move},
    {.label = "use_gbsa                                ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_gbsa},
    {.label = "  gb_mode                               ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::gb_mode},
    {.label = "  gb_mode2_printdetails                 ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::gb_mode2_printdetails},
    {.label = "  gb_cutoff                        [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::sqrt_on_write, .f64 = &state::gb_cutoff2},
    {.label = "  united atom for aliphatic C           ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::united_atom},
    {.label = "  r_probe                          [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::r_probe},
    {.label = "  sigma                                 ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::sigma},
    {.label = "  intra molecule epsilon                ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::epsilon_intra},
    {.label = "  use_gb_flex123 (flexible 1-2 1-3)     ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_gb_flex123},
    {.label = "  use_gb_membrane                       ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_gb_membrane},
    {.label = "    sigma_membrane                      ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::sigma_membrane},
    {.label = "    born_mode [1=exp 2=gauss]           ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::born_mode},
    {.label = "    sasa_mode [0,1=v(z) 2=gauss 3=exp]  ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::sasa_mode},
    {.label = "    v(z)_mode [1=linear 2=gauss 3=exp]  ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::vz_mode},
    {.label = "    gamma_born                          ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::gamma_born},
    {.label = "    gamma_born2                         ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::gamma_born2},
    {.label = "    gamma_sasa                          ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::gamma_sasa},
    {.label = "    gamma_v(z)                          ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::gamma_vz},
    {.label = "    L                              [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::L},
    {.label = "  zmin (transrot scan)             [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::zmin},
    {.label = "  zmax                             [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::zmax},
    {.label = "  zinf                             [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::zinf},
    {.label = "  dz                               [A]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::dz},
    {.label = "  dtheta (tilt)                  [deg]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::dtheta},
    {.label = "  dphi   (twist)                 [deg]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::dphi},
    {.label = "MD timestep                       [fs]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::times1000_on_write, .f64 = &state::dt},
    {.label = "  use rattle for H bonds                ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::use_rattle},
    {.label = "  freq_remove_com_motion       [steps]  ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::freq_remove_com_motion},
    {.label = "  thermostat                            ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::thermostat},
    {.label = "    Collision frequency        [steps]  ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::collision_frequency},
    {.label = "    Collision ratio     [of all atoms]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::collision_ratio},
    {.label = "    Berendsen coupling rate     [ps-1]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::berendsen_rate_T, .f64_also = &state::berendsen_rate_P},
    {.label = "  generate_velocities                   ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::generate_velocities},
    {.label = "  barostat                              ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::barostat},
    {.label = "    freq_vol_move                       ", .fmt = "%g\n", .kind = conv::i64, .x = xform::none, .i64 = &state::freq_vol_move},
    {.label = "    Berendsen coupling rate     [ps-1]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::berendsen_rate_P, .f64_also = &state::berendsen_rate_T},
    {.label = "openMP numthreads                       ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::openmp_numthreads},
    {.label = "Auto-equilibrate                        ", .fmt = "%d\n", .kind = conv::i32, .x = xform::none, .i32 = &state::auto_equilibrate},
    {.label = "  equilibration period         [steps]  ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::equilibration_period},
    {.label = "  reset time                   [steps]  ", .fmt = "%.f\n", .kind = conv::i64, .x = xform::none, .i64 = &state::reset_time},
    {.label = "  Fmax                                  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::sqrt_on_write, .f64 = &state::Fmax2},
    {.label = "  dt                              [fs]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::ae_dt},
    {.label = "  AE Collision frequency       [steps]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::ae_collision_frequency},
    {.label = "  AE Collision ratio    [of all atoms]  ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::ae_collision_ratio},
    {.label = "minimize_mode                           ", .fmt = "%s\n", .kind = conv::text, .x = xform::none, .text = &state::minimize_mode},
    {.label = "minimize_tol                 [kcal/mol] ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::minimize_tol},
    {.label = "minimize_fmax              [kcal/mol/A] ", .fmt = "%g\n", .kind = conv::f64, .x = xform::none, .f64 = &state::minimize_fmax},
};
// clang-format on

constexpr int LABEL_COLUMNS = 40;
// A text value is read from at most this many characters of its line and kept to at most
// TEXT_VALUE_KEEP of them.
constexpr size_t TEXT_VALUE_READ = 200;
// 99 characters plus the terminator, so apply_value copies at most 100 bytes into a text field.
constexpr size_t TEXT_VALUE_KEEP = 99;

// TAB, CR and LF end the text that is compared or kept; a blank does not.
bool is_cut_char(char c) {
    return c == '\t' || c == '\r' || c == '\n';
}

// Cut at the first TAB/CR/LF, then remove leading and trailing blanks.
std::string clean_text(const char *p, size_t max_len) {
    // Example: "  steepest \tx" stops n at the TAB (11), b skips the two leading blanks, n drops
    // the trailing blank to 10, giving "steepest".
    size_t n = 0;
    while (n < max_len && p[n] && !is_cut_char(p[n]))
        n++;
    size_t b = 0;
    while (b < n && p[b] == ' ')
        b++;
    while (n > b && p[n - 1] == ' ')
        n--;
    return std::string(p + b, n - b);
}

// A text value as it is kept: read from the first TEXT_VALUE_READ characters, cleaned, and cut
// to TEXT_VALUE_KEEP characters.
std::string text_value(const char *value) {
    // The read limit applies before cleaning, so text beyond 200 characters is never looked at
    // even when blanks lead it.
    std::string t = clean_text(value, TEXT_VALUE_READ);
    if (t.size() > TEXT_VALUE_KEEP) t.resize(TEXT_VALUE_KEEP);
    return t;
}

// Counts are written as floating values and truncated toward zero; they must fit 64 bits.
bool parse_i64(const char *p, int64_t *out) {
    // The value is read as a double and truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
    double v;
    if (!parse_f64(p, &v)) return false;
    double t = std::trunc(v);
    // The bounds are -2^63 and 2^63; the upper one is excluded because it does not fit int64_t, so
    // the cast below only sees values it can hold.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
    *out = (int64_t)t;
    return true;
}

// What a value of each conversion must be, for the message that refuses it.
const char *expected(conv kind) {
    // Text values never fail to convert, so they never reach this message.
    switch (kind) {
    case conv::i32:
        return "a whole number within 32 bits";
    case conv::i64:
        return "a finite number within 64 bits";
    default:
        return "a finite number";
    }
}

// Applies a value to its field; false when a value is present but does not convert. An empty
// value leaves the field unchanged, whatever its kind.
bool apply_value(const keyword &k, const char *value, state *s) {
    // A blank value keeps the default or the value of an earlier line with the same label, so a
    // label written without a value changes nothing.
    if (only_blanks(value)) return true;
    switch (k.kind) {
    case conv::text: {
        const std::string t = text_value(value);
        // text_value cuts at a TAB, so a value of "\tname" cleans to empty and the field keeps its
        // earlier value.
        if (t.empty()) return true; // only a TAB and what follows it
        // Copies the kept text and its terminator, at most TEXT_VALUE_KEEP + 1 bytes.
        memcpy(s->*k.text, t.c_str(), t.size() + 1);
        return true;
    }
    case conv::i32:
        return parse_i32(value, &(s->*k.i32));
    case conv::f64: {
        double v;
        if (!parse_f64(value, &v)) return false;
        // Squared with its sign kept, so that the start-up checks still see a negative limit.
        if (k.f64 == &state::Fmax2) v = std::copysign(v * v, v);
        s->*k.f64 = v;
        // The second field gets the same value: T also sets T0 and the pressure also sets P0.
        if (k.f64_also) s->*k.f64_also = v;
        return true;
    }
    case conv::i64:
        return parse_i64(value, &(s->*k.i64));
    }
    return false;
}

// A text value longer than what is kept of it is cut (a file name then names another file):
// the line, the label and what is kept are named.
void warn_cut_text(const keyword &k, const char *value, int64_t line_no, const char *filename) {
    // whole is the value cleaned over its full length and kept is its stored form; they differ
    // only when storing the value loses characters of the cleaned whole.
    const std::string whole = clean_text(value, strlen(value)), kept = text_value(value);
    if (whole == kept) return;
    log_warning("warning: line %lld of %s: the value of \"%s\" has %zu characters; it is cut to "
                "%zu: %s\n",
                (long long)line_no, filename, shown_label(k.label).c_str(), whole.size(),
                kept.size(), kept.c_str());
}

// Text behind a TAB (or CR) inside the label columns would be silently dropped with the label:
// a value written there instead of from column 41 on.
bool text_after_cut_in_label(const char *label) {
    // The label holds the first 40 columns; compare_command cuts at the first TAB, so "use_pbc\t1"
    // would match use_pbc and lose its 1. True when something other than blanks follows the cut.
    const char *cut = label;
    while (*cut && !is_cut_char(*cut))
        cut++;
    return *cut && !only_blanks(cut);
}

// Line ends of CR alone (the old Mac form) make the whole file one title line, which is
// skipped: the run would go on with every default. A CR inside a line is such a line end.
void refuse_lone_cr(const std::string &line, int64_t line_no, const char *filename, FILE *f) {
    // A CR followed only by blanks ends a CR LF line and is allowed; a CR with text after it means
    // several lines were read as one.
    const size_t cr = line.find('\r');
    if (cr == std::string::npos || only_blanks(line.c_str() + cr)) return;
    fclose(f);
    fatal("error: line %lld of %s holds a carriage return (CR) inside it: the file has CR line "
          "ends; save it with LF (or CR LF) line ends\n",
          (long long)line_no, filename);
}

// A label as the reader compares it, and in lower case: a label that differs only in case is
// still the one meant.
std::string folded(const std::string &label) {
    // Example: "  Use_PBC " gives "use_pbc"; meant_label compares these forms, while
    // compare_command stays case-sensitive.
    std::string out;
    for (char c : label)
        if (c != ' ') out += (char)tolower((unsigned char)c);
    return out;
}

// The label without its bracketed hints ("cutoff [A]" -> "cutoff"): the part that users leave
// out. A bracket counts as a hint only after a blank, so that "gamma_v(z)" keeps its "(z)".
std::string without_hints(const std::string &label) {
    // Example: "align principal axis (-1 = flip pi)   " keeps "align principal axis    ", and the
    // blanks are removed later by folded.
    std::string out;
    int depth = 0;
    for (size_t i = 0; i < label.size(); i++) {
        const char c = label[i];
        // A bracket opens a hint after a blank, and every bracket inside an open hint nests; depth
        // falls only after the character was handled, so the closing bracket is dropped as well.
        if ((c == '[' || c == '(') && (depth > 0 || (i > 0 && label[i - 1] == ' '))) depth++;
        if (depth == 0) out += c;
        if ((c == ']' || c == ')') && depth > 0) depth--;
    }
    return out;
}

// Levenshtein distance kept in one row: after the outer loop for i, row[j] is the distance between
// the first i characters of a and the first j of b. Example: "cutof" and "cutoff" give 1.
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        // diagonal carries the previous row's value of row[j - 1], which the update of row[j - 1]
        // has already overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t up = row[j];
            // Deletion, insertion, or substitution, the last costing nothing when the characters
            // agree.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// What a label that matches no keyword was probably meant to be: a keyword that differs in case,
// in its bracketed hint or by a typing slip of one or two characters, or one followed by a
// number (a value typed before column 41). Empty when none is close.
std::string meant_label(const char *line_label) {
    const std::string typed = folded(clean_text(line_label, LABEL_COLUMNS));
    std::string best;
    // Starting at 3, only distances 0 to 2 are suggested; 3 * d <= size also needs three
    // characters of the form per edit, so "dz" is suggested only at distance 0, when it differs in
    // case alone.
    size_t best_distance = 3, best_prefix = 0;
    bool value_in_label = false;
    for (const keyword &k : keywords) {
        // Each keyword is tried with and without its hints, so a typed "cutoff" without "[A]"
        // matches at distance 0.
        for (const std::string &form : {folded(k.label), folded(without_hints(k.label))}) {
            if (form.empty()) continue;
            double v;
            // Example: "max_steps 1000" folds to "max_steps1000", whose rest after "max_steps"
            // reads as a number. The longest such prefix wins, and once one is found distance
            // matches no longer replace it.
            if (typed.size() > form.size() && typed.compare(0, form.size(), form) == 0 &&
                form.size() > best_prefix && parse_f64(typed.c_str() + form.size(), &v)) {
                best = shown_label(k.label);
                best_prefix = form.size();
                value_in_label = true;
            }
            const size_t d = edit_distance(typed, form);
            if (!value_in_label && d < best_distance && 3 * d <= form.size()) {
                best = shown_label(k.label);
                best_distance = d;
            }
        }
    }
    // No near label found: the message names the line and the label only.
    if (best.empty()) return "";
    return "did you mean \"" + best + "\"" +
           (value_in_label ? std::string(", with its value from column 41 on") : std::string()) +
           "?";
}

} // namespace

// Runs of blanks collapse to one for messages: "cutoff                             [A]  " becomes
// "cutoff [A]".
std::string shown_label(const char *label) {
    std::string out;
    for (char c : clean_text(label, strlen(label)))
        if (c != ' ' || out.back() != ' ') out += c; // clean_text starts with no blank
    return out;
}

// The number of rows in the table, with the two rows that share a label counted separately.
int input_keyword_count() {
    return (int)(sizeof keywords / sizeof keywords[0]);
}

// No bounds check: i must lie from 0 to input_keyword_count() - 1. The count field's pointer is
// returned as it stands, null for every kind but count.
input_keyword_info input_keyword(int i) {
    const keyword &k = keywords[i];
    // Indexed by the enum's value, so its order must stay text, i32, f64, i64.
    static const char *const kinds[] = {"text", "integer", "real", "count"};
    return {k.label, kinds[(int)k.kind], k.i64};
}

// Moves the non-blank characters among the first length characters to the front, in place; text
// must end with a terminator.
void remove_blanks_from_string(char *text, int length) {
    int j = 0;
    int i = 0;
    for (; i < length && text[i]; i++)
        if (text[i] != ' ') text[j++] = text[i];
    if (j < i) {
        // Shift what lies beyond the examined length along with the terminator.
        memmove(text + j, text + i, strlen(text + i) + 1);
    }
}

// Labels match when their cleaned forms, cut to 100 characters, are equal once every blank is
// removed. Case and hints count: "  use_pbc" matches, but "USE_PBC" does not, and neither does
// "cutoff" without "[A]". Returns 1 or 0.
int compare_command(const char *line_label, const char *keyword_label) {
    const int len = 100;
    char a[len + 1], b[len + 1];
    // Cleaning cuts at the first TAB, CR or LF, which is why load_input_file refuses text after a
    // TAB in the label columns.
    std::string ca = clean_text(line_label, len), cb = clean_text(keyword_label, len);
    snprintf(a, sizeof a, "%s", ca.c_str());
    snprintf(b, sizeof b, "%s", cb.c_str());
    remove_blanks_from_string(a, len);
    remove_blanks_from_string(b, len);
    return strcmp(a, b) == 0 ? 1 : 0;
}

// Only blanks, TABs, CRs and LFs count as empty; such lines are skipped before any label is
// compared.
int line_empty(const char *line) {
    for (const char *p = line; *p; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return 1;
}

// Sets every field of the table, and use_ewald, which no row reads. dt and gb_cutoff2 get values
// in the written units (2 fs, 8 A) because load_input_file converts them only after the last line;
// Fmax2 is set squared because apply_value squares it while reading.
void set_input_defaults(state *s) {
    s->mode[0] = s->input_type[0] = s->input_file[0] = '\0';
    s->random_seed = -100;
    s->set_helix_backbone = 0;
    s->use_pdb_coordinates = 1;
    s->match_hydrogens = 1;
    s->align_principal_axis = 0;
    s->align_backbone = 0;
    s->max_steps = 0;
    // T0 and P0 start equal to T and P, as each line of those labels sets both.
    s->T = s->T0 = 298.15;
    s->use_SSE = 1;
    s->use_pbc = 0;
    s->use_NPT = 0;
    s->P = s->P0 = 1.0;
    s->isotropic_pressure_moves = 1;
    s->fixed_xy_box_edge = 0;
    s->use_cutoff = 1;
    s->cutoff = 14.0;
    s->cutoff_skin_depth = 2.0;
    s->use_feather = 1;
    s->cutoff_feather_depth = 0.5;
    s->LJ_cutoff_correction = 0;
    s->use_grid = 1;
    s->use_twinrange = 0;
    s->cutoff_shortrange = 10.0;
    s->freq_pdb_out = 10000;
    s->freq_xyz_out = 10000;
    s->freq_E_out = 10000;
    s->freq_state_out = 1000000000;
    s->freq_state_restart_out = 100000;
    s->freq_check = 10000;
    s->freq_remc_swap = 1000;
    s->print_speed = 1;
    s->print_debug = 0;
    s->freq_dE_out = 0;
    s->freq_zmat_out = 0;
    s->conrot_window_move_prob = 0.25;
    s->conrot_a = 150.0;
    s->fixed_chain_ends = 0;
    s->prob_rigidbodymove = 0.1;
    s->max_rigidbody_move = 0.2;
    s->use_gbsa = 0;
    s->gb_mode = 2;
    s->gb_mode2_printdetails = 0;
    s->gb_cutoff2 = 8.0;
    s->united_atom = 0;
    s->r_probe = 1.4;
    s->sigma = 0.0049;
    s->epsilon_intra = 1.0;
    s->use_gb_flex123 = 0;
    s->use_gb_membrane = 0;
    s->sigma_membrane = -0.025;
    s->born_mode = 2;
    s->sasa_mode = 2;
    s->vz_mode = 2;
    s->gamma_born = -3.0;
    s->gamma_born2 = -3.0;
    s->gamma_sasa = -1.5;
    s->gamma_vz = -3.0;
    s->L = 15.0;
    s->zmin = -60.0;
    s->zmax = 60.0;
    s->zinf = 500.0;
    s->dz = 2.0;
    s->dtheta = 90.4;
    s->dphi = 30.0;
    s->dt = 2.0;
    s->use_rattle = 1;
    s->freq_remove_com_motion = 0;
    s->thermostat = 1;
    s->collision_frequency = 500;
    s->collision_ratio = 0.05;
    s->berendsen_rate_T = s->berendsen_rate_P = 1.0;
    s->generate_velocities = 1;
    s->barostat = 1;
    s->freq_vol_move = 1000;
    s->openmp_numthreads = 1;
    s->auto_equilibrate = 0;
    s->equilibration_period = 800;
    s->reset_time = 50;
    s->Fmax2 = 200.0 * 200.0;
    s->ae_dt = 0.1;
    s->ae_collision_frequency = 20.0;
    s->ae_collision_ratio = 0.25;
    snprintf(s->minimize_mode, TEXT_LEN, "%s", "steepest_descent");
    s->minimize_tol = 1.0;
    s->minimize_fmax = 0.0;
    s->use_ewald = 0;
}

// Defaults come first, so every label left out keeps its default. Each failure closes the file
// before the run ends.
void load_input_file(const char *filename, state *s) {
    set_input_defaults(s);
    FILE *f = fopen(filename, "r");
    if (!f) fatal("Could not open file: %s \n", filename);
    // A directory opens like a file and reads as empty: the run would go on with every default.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        fatal("error: %s is a directory, not a control file\n", filename);
    }
    std::string line;
    text_reader in{f, filename};
    // The title line is skipped whatever it holds, but it is still checked for a CR, which would
    // put the whole file on this one line.
    if (in.next(line)) refuse_lone_cr(line, in.line_no, filename, f); // the title line
    // Whole lines are read, so a long line never splits into a second, misread line.
    while (in.next(line)) {
        refuse_lone_cr(line, in.line_no, filename, f);
        if (line_empty(line.c_str())) continue;
        char label[LABEL_COLUMNS + 1];
        // The first 40 columns, or the whole line when it is shorter.
        snprintf(label, sizeof label, "%.*s", LABEL_COLUMNS, line.c_str());
        // A line of at most 40 columns carries no value.
        const char *value = line.size() > (size_t)LABEL_COLUMNS ? line.c_str() + LABEL_COLUMNS : "";
        bool known = false;
        // Every matching row is applied, not only the first: a line with the Berendsen label
        // matches both rows and sets both rates to its value twice.
        for (const keyword &k : keywords) {
            if (!compare_command(label, k.label)) continue;
            known = true;
            if (text_after_cut_in_label(label)) {
                fclose(f);
                fatal("Error: line %lld of %s has text after a TAB within the label columns; the "
                      "value starts in column 41: \n%s\n",
                      (long long)in.line_no, filename, line.c_str());
            }
            if (!apply_value(k, value, s)) {
                fclose(f);
                fatal("Error: the value of line %lld of %s is not %s: \n%s\n",
                      (long long)in.line_no, filename, expected(k.kind), line.c_str());
            }
            // The warning comes after the cut value is stored, so the run goes on with it.
            if (k.kind == conv::text) warn_cut_text(k, value, in.line_no, filename);
        }
        // Example: "cutof [A]" folds to "cutof[a]", one edit from "cutoff[a]", so the message asks
        // about "cutoff [A]".
        if (!known) {
            fclose(f);
            const std::string meant = meant_label(label);
            fatal(
                "Error: unknown input command: \n%s\n\nline %lld of %s: \"%s\" is no label of the "
                "control file%s%s (labels are columns 1 to 40, compared without blanks; case "
                "and the bracketed hints count)\n",
                line.c_str(), (long long)in.line_no, filename, shown_label(label).c_str(),
                meant.empty() ? "" : "; ", meant.c_str());
        }
    }
    // A read error ends the run instead of going on with the lines read so far.
    if (ferror(f)) {
        const int err = errno;
        fclose(f);
        fatal("error: could not read %s: %s\n", filename, strerror(err));
    }
    fclose(f);
    // The stored forms, made once per load: gb_cutoff squared (8 gives 64) and the time step from
    // fs to ps (2 gives 0.002).
    s->gb_cutoff2 = s->gb_cutoff2 * s->gb_cutoff2;
    s->dt = s->dt / 1000.0;
}

// The title and the blank line come first; load_input_file skips the first line and blank lines,
// then reads one line per row in table order.
void write_input(FILE *f, const state *s) {
    fprintf(f, "zelko input file\n");
    fprintf(f, "\n");
    for (const keyword &k : keywords) {
        // The label as it stands in the table, with the value printed right after it.
        fputs(k.label, f);
        switch (k.kind) {
        case conv::text:
            fprintf(f, k.fmt, s->*k.text);
            break;
        case conv::i32:
            fprintf(f, k.fmt, s->*k.i32);
            break;
        case conv::i64:
            // Counts go out through a double to fit their "%.f" or "%g" formats; parse_i64 reads
            // them back with truncation.
            fprintf(f, k.fmt, (double)(s->*k.i64));
            break;
        case conv::f64: {
            double v = s->*k.f64;
            // Undoes the reading: the square root keeps the sign, so Fmax2 = -40000 writes -200,
            // gb_cutoff2 = 64 writes 8, and dt = 0.002 writes 2.
            if (k.x == xform::sqrt_on_write) v = std::copysign(std::sqrt(std::fabs(v)), v);
            if (k.x == xform::times1000_on_write) v = v * 1000.0;
            fprintf(f, k.fmt, v);
            break;
        }
        }
    }
}

// Does nothing without a log file; otherwise writes the input between two lines of 114 dashes and
// flushes the log at once.
void write_input_to_log(const state *s) {
    if (!logfile) return;
    std::string dashes(114, '-');
    fprintf(logfile, "%s\n", dashes.c_str());
    write_input(logfile, s);
    fprintf(logfile, "%s\n\n", dashes.c_str());
    flush_log();
}

// Opens the file for writing, which creates it or cuts it to empty.
void write_input_file(const char *filename, const state *s) {
    FILE *f = fopen(filename, "w");
    if (!f) fatal_stdout("Could not create file: %s \n", filename);
    write_input(f, s);
    // A failed close, including its final flush, ends the run.
    if (fclose(f) != 0) fatal_stdout("Could not write file: %s \n", filename);
}
