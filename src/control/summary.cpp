/*
 * Writes the run summary output.dat: move acceptance counts, the mean interval between
 * neighbour-list updates, replica-exchange acceptance and the speed of the run. A dynamics run
 * (time_stepping 1) reports only volume moves, while a Monte Carlo run sums the per-residue and
 * per-molecule counters into one line per move kind. The open file is held in s->file_output while
 * the summary is written, and is cleared before the file is closed.
 */
#include "control/summary.h"

#include <cstdlib>
#include <ctime>

#include "control/fileguard.h"
#include "control/log.h"
#include "mc/mc.h"

void print_out(state *s) {
    s->file_output = fopen("output.dat", "w");
    if (!s->file_output) fatal("print_out: Could not create file: output.dat \n");
    FILE *f = s->file_output;
    fprintf(f, "Simulation summary\n\n");
    if (s->time_stepping == 1) {
        fprintf(f, " NPT Volume   moves:");
        print_accept(f, (double)s->vol_tried, (double)s->vol_accepted);
    }
    int64_t window_tried = 0;
    if (s->time_stepping != 1) {
        // Chain move counters live on each residue and rigid-body counters on each molecule, so
        // the totals are summed here.
        int64_t side_t = 0, side_a = 0, start_t = 0, start_a = 0, end_t = 0, end_a = 0;
        int64_t win_a = 0, win_nc = 0, rb_t = 0, rb_a = 0;
        for (int i = 0; i < s->nres; i++) {
            const res *r = &s->res[i];
            side_t += r->side_tried;
            side_a += r->side_accepted;
            start_t += r->start_tried;
            start_a += r->start_accepted;
            end_t += r->end_tried;
            end_a += r->end_accepted;
            window_tried += r->window_tried;
            win_a += r->window_accepted;
            win_nc += r->window_no_closure;
        }
        for (int i = 0; i < s->nmol; i++) {
            rb_t += s->mol[i].rb_tried;
            rb_a += s->mol[i].rb_accepted;
        }
        struct line {
            const char *label;
            int64_t accepted, tried;
        };
        // Entries are stored as accepted then tried, but print_accept takes tried then accepted,
        // so the loop passes them in swapped order. The no-solution line shares the window-move
        // tries as its denominator.
        const line lines[] = {
            {" Chain start  moves:", start_a, start_t},
            {" Chain side   moves:", side_a, side_t},
            {" Chain end    moves:", end_a, end_t},
            {" Chain window moves:", win_a, window_tried},
            {"        no solution:", win_nc, window_tried},
            {" Rigid body   moves:", rb_a, rb_t},
            {" Solvent      moves:", s->solvent_accepted, s->solvent_tried},
            {" NPT Volume   moves:", s->vol_accepted, s->vol_tried},
        };
        for (const line &l : lines) {
            fputs(l.label, f);
            print_accept(f, (double)l.tried, (double)l.accepted);
        }
        fprintf(f, " ------------------------------------------------------------------- \n");
        // The accepted moves of every kind are set against s->step as the number tried.
        int64_t all =
            side_a + start_a + end_a + win_a + rb_a + s->solvent_accepted + s->vol_accepted;
        fprintf(f, "       All MC moves:");
        print_accept(f, (double)s->step, (double)all);
        fprintf(f, "\n\n Rigidbody moves acceptance rates of individual molecules\n\n");
        for (int i = 0; i < s->nmol; i++) {
            fprintf(f, " mol %4d  :", s->mol[i].number);
            print_accept(f, (double)s->mol[i].rb_tried, (double)s->mol[i].rb_accepted);
        }
        fprintf(f, "\n\n");
        // The guard avoids a division by zero. The summed window steps are in radians: a sum of
        // 0.5 over 100 tries prints 0.286 deg.
        if (window_tried > 0)
            fprintf(f, " Average window step size     %.3f [deg]\n\n",
                    s->window_step_sum / (double)window_tried * 180.0 / pi);
    }
    fprintf(f, "\n\n");
    // The guard avoids a division by zero when no update was counted.
    if (s->use_cutoff == 1 && s->nupdates > 0)
        fprintf(f, " Average number of steps between neighor list updates     %.0f\n\n",
                (double)s->step / s->nupdates);
    // Only rank 0 reports the replica-exchange counts.
    if (s->remc_active == 1 && s->mpi_rank == 0) {
        fprintf(f, " REMC moves        :");
        print_accept(f, (double)s->remc_tried, (double)s->remc_accepted);
    }
    fprintf(f, "\n\n");
    measure_speed(s);
    fprintf(f, "\n");
    // Whole seconds, at least 1; the speeds below keep the finer clock.
    fprintf(f, "Simulation time      %15.0f s\n", s->run_secs > 1.0 ? s->run_secs : 1.0);
    if (s->time_stepping == 1) {
        fprintf(f, "Speed                %15.0f MD steps / s     (1 step = %4.1f fs)\n", s->speed,
                s->dt * 1000);
        // The factor 0.0864 is 86400 s per day over one million, so 1000 steps/s gives 86.4
        // million steps per day.
        fprintf(f, "                     %15.2f million MD steps / day\n", s->speed * 0.0864);
        // dt is in ps, since dt*1000 is printed as fs. At 1000 steps/s and dt 0.002 this gives
        // 0.14 hours/ns and 172.8 ns/day.
        fprintf(f, "                     %15.2f hours / ns\n",
                1e6 / (s->speed * 3600 * 1000 * s->dt));
        fprintf(f, "                     %15.2f ns / day\n", s->speed * 0.0864 * 1000 * s->dt);
    } else {
        fprintf(f, "Speed                %15.0f MC moves / s\n", s->speed);
        fprintf(f, "                     %15.0f million MC moves / day\n", s->speed * 0.0864);
    }
    // The pointer is cleared before the close, so the state never keeps a handle to a closed file.
    s->file_output = nullptr;
    close_or_die(f, "output.dat");
}
