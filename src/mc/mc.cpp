#include "mc/mc.h"

#include <cmath>
#include <iterator>

#include "control/averages.h"
#include "control/log.h"
#include "control/random.h"
#include "control/schedule.h"
#include "control/summary.h"
#include "control/writers.h"
#include "energy/born_dump.h"
#include "energy/energy.h"
#include "energy/enblist.h"
#include "mc/copy.h"
#include "mc/moves.h"
#include "mc/rigidbody.h"
#include "mc/volume.h"

const char move_name[10][20] = {"CHAIN_START",
                                "CHAIN_END",
                                "CHAIN_SIDE",
                                "CHAIN_WINDOW",
                                "RIGIDBODY",
                                "VOLUME",
                                "SOLVENT",
                                "",
                                "",
                                ""};

int metropolis(double dE, double beta, double factor) {
    return exp(-beta * dE) * factor > ran() ? 1 : 0;
}

void print_accept(FILE *f, double tried, double accepted) {
    if (tried > 0)
        fprintf(f, "%12.0f /  %12.0f    %4.1f%%\n", accepted, tried, 100.0 * accepted / tried);
    else
        fprintf(f, "           none\n");
}

namespace {

// How a running energy sum compares with its recompute at the start of a continued run: within
// the limit below which the consistency check reports no difference (bonded or nonbonded), or
// not at all, for the sums that accepted moves clear and a recompute fills.
enum class sum_limit { none, bonded, nonbonded };

// The energy sums that a state file keeps. Accepted moves add their differences to them, so
// they differ from sums recomputed from the same positions in the last bits until the next
// consistency check recomputes them.
constexpr struct {
    double state::*field;
    sum_limit limit;
} SAVED_SUMS[] = {{&state::Etotal, sum_limit::nonbonded}, {&state::Epot, sum_limit::nonbonded},
                  {&state::Ebond, sum_limit::bonded},     {&state::Eangle, sum_limit::bonded},
                  {&state::Edihedral, sum_limit::bonded}, {&state::Ecoul, sum_limit::nonbonded},
                  {&state::Evdw, sum_limit::nonbonded},   {&state::EGB, sum_limit::nonbonded},
                  {&state::ESASA, sum_limit::nonbonded},  {&state::Ecut, sum_limit::nonbonded},
                  {&state::E_inter, sum_limit::none},     {&state::E_intra, sum_limit::none},
                  {&state::Esolute, sum_limit::none},     {&state::ESXcoul, sum_limit::none},
                  {&state::ESXvdw, sum_limit::none},      {&state::ESX, sum_limit::none},
                  {&state::ESS, sum_limit::none}};

// Whether the recomputed sums are those of the saved run up to rounding. Other settings
// (another cut-off, precision or solvent model) give other sums, and the recomputed ones are
// then the right ones.
bool same_energy_function(const state *s, const double (&saved)[std::size(SAVED_SUMS)]) {
    for (size_t k = 0; k < std::size(SAVED_SUMS); k++) {
        if (SAVED_SUMS[k].limit == sum_limit::none) continue;
        const double limit =
            SAVED_SUMS[k].limit == sum_limit::bonded ? s->tol_E_bonded : s->tol_E_nb;
        if (!(std::fabs(s->*SAVED_SUMS[k].field - saved[k]) <= limit)) return false;
    }
    return true;
}

} // namespace

void init_mc(state *s) {
    // Water has no packed atoms: the packed path would leave out every water interaction.
    for (int i = 0; i < s->nmol; i++)
        if (s->mol[i].type == TIP3P && s->use_SSE == 1)
            fatal("error: Monte Carlo with TIP3P water needs double precision, because the "
                  "packed energies leave out every water interaction: set \"use_SSE\" 0 in "
                  "zelko_input.txt\n");
    // The generalized Born move energies see neither water nor periodic images, while the full
    // recompute counts both: the running total would drift away from it with every such move.
    if (s->use_gbsa == 1) {
        for (int i = 0; i < s->nmol; i++)
            if (s->mol[i].type == TIP3P)
                fatal("error: Monte Carlo with generalized Born (use_gbsa = 1) and TIP3P water is "
                      "not available: the move energies leave out every water interaction\n");
        if (s->use_pbc == 1)
            fatal("error: Monte Carlo with generalized Born (use_gbsa = 1) uses no periodic "
                  "images: set \"use_pbc\" 0 in zelko_input.txt\n");
    }
    s->freq_av = 10 * (int64_t)s->nres;
    s->freq_output_variables = s->freq_av < s->freq_E_out ? s->freq_av : s->freq_E_out;
    if (s->new_run == 1) init_averages(s);
    double saved[std::size(SAVED_SUMS)];
    for (size_t k = 0; k < std::size(SAVED_SUMS); k++)
        saved[k] = s->*SAVED_SUMS[k].field;
    init_nb_lists(s);
    calc_all_energies(s);
    copy_state_new_to_old(s);
    // A continued run goes on with the saved run's running sums, so that it repeats the
    // uninterrupted run to the last bit.
    if (s->new_run == 0) {
        if (same_energy_function(s, saved)) {
            for (size_t k = 0; k < std::size(SAVED_SUMS); k++)
                s->*SAVED_SUMS[k].field = saved[k];
        } else {
            log_printf("note: the energies recomputed at the start differ from those of the "
                       "saved run (other settings); the run goes on from the recomputed ones\n");
        }
    }
    // The step-0 outputs check that the energies are finite: before any summary or dump.
    print_init(s);
    print_state_summary("out_state_summary.dat", s);
    if (s->print_debug == 1) print_enb("out_enb.dat", s);
    if (s->print_debug == 1 && s->use_gbsa == 1) {
        if (s->use_SSE)
            print_born_radii_enb_f("out_born_radii.dat", s);
        else
            print_born_radii_enb("out_born_radii.dat", s);
    }
}

void mc_step(state *s) {
    s->step++;
    if (s->use_NPT == 1 && s->prob_volume_move > 0) {
        const double r = ran();
        if (s->prob_volume_move > r) {
            s->last_move.type = VOLUME;
            move_volume(s);
            print_step_output(s);
            return;
        }
    }
    int i;
    do
        i = ran_int(s->nres);
    while (i < 0 || i >= s->nres);
    mol *m = s->res[i].mol;
    if (m->fixed == 1) {
        // A fixed molecule never moves; the step still counts.
    } else if (m->type == TIP3P) {
        move_rigid(m, s);
    } else if (m->type == PROTEIN || m->type == SOLUTE) {
        if (s->prob_rigidbodymove > 0 && s->prob_rigidbodymove / m->numres > ran())
            move_rigid(m, s);
        // Pairs inside a rigid molecule are not in the energy list: internal moves would let
        // its atoms pass through each other.
        else if (m->rigid == 1)
            move_rigid(m, s);
        else
            polymer_move(s, m);
    }
    print_step_output(s);
}

void monte_carlo(state *s) {
    init_mc(s);
    while (s->step < s->max_steps)
        mc_step(s);
    print_out(s);
}
