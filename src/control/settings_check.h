// Start-up checks of the control-file values, before the system is loaded and before any output
// is written: every switch takes only its listed values, counts and steps stay within what the
// program can run, and settings that only work together come together. A value that fails ends
// the run with status 1 and a message that names the setting.
#pragma once

#include <cstdint>

#include "state.h"

// Most threads that "openMP numthreads" may ask for: the per-thread force arrays of every thread
// are allocated at start-up.
constexpr int32_t MAX_THREADS = 1024;
// Largest time step [fs] of "MD timestep" and of the auto-equilibration "dt": no all-atom model
// integrates stably with more than a few fs; larger values are typing errors.
constexpr double MAX_TIMESTEP_FS = 20.0;
// Most orientations (depths x tilts x twists) that one transrot scan may visit.
constexpr double MAX_SCAN_ORIENTATIONS = 1e8;

// Who reads a switch, and so who checks it: every program that builds a system (the analysis
// program too), the run modes, or only the modes that build the neighbour lists of dynamics.
enum class switch_use : int32_t { system, run, md_lists };

// An integer switch of the control file and its values: every whole number from lo to hi.
struct switch_rule {
    const char *label; // as the keyword table has it (blanks do not matter)
    int32_t state::*field;
    int32_t lo, hi;
    switch_use use;
};

int switch_rule_count();
const switch_rule &get_switch_rule(int i);
// The rule of the switch with this label, matched as the control-file reader matches labels;
// null when the label is no switch.
const switch_rule *find_switch_rule(const char *label);

// Number of values that the loop "for (v = first; v <= last; v += step)" takes; -1 when the step
// would not advance v at some value of the range (not positive, or below the rounding of v).
double scan_loop_count(double first, double last, double step);

// Ends the run at the first control-file value that the system cannot be built with (see above):
// the switches of every program, the seed, the implicit membrane. The analysis program, which
// runs no mode, checks no more than this.
void check_settings(const state *s);
// The rest of the checks of a run, by its mode: the switches of the runs, the counts of steps,
// and the settings of dynamics, minimisation and the transrot scan.
void check_mode_settings(const state *s);
// The part of it for time-stepping runs; the dynamics set-up repeats it for callers that skip
// the start-up.
void check_dynamics_settings(const state *s);
// The minimiser's settings ("minimize_mode", "minimize_fmax"); the minimiser repeats it for
// callers that skip the start-up.
void check_minimize_settings(const state *s);
// Dynamics settings that depend on the loaded system (generalized Born with water, the barostat
// of a periodic box); after loading, before any output.
void check_dynamics_system(const state *s);
