// The one global simulation record and the records embedded in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "constants.h"
#include "records.h"

struct ssbond;
struct posres;
struct restraints;
struct grid;
struct ewald;
struct nblist_block2;
struct nblist_team_build;
struct longrange_pairs;

// The clock of run times and speeds.
using run_clock = std::chrono::steady_clock;

// Derived cut-off radii; every nonbonded residue-pair decision reads these.
struct cutoff {
    double r2_inner;
    double r2_cut;
    double r2_list;
    double inv_switch_r2;
    double r_inner;
    double r_cut;
    double r_list;
    double inv_feather;
    double r2_short;
    int32_t use_feather;
    int32_t switch_form;
};

// A running sum of samples.
struct av {
    double n;
    double sum;
    double sumsq;
};

// A ring of ten blocks of running sums.
struct blockav {
    int32_t index;
    ::av *blocks;
};

constexpr int BLOCKAV_NBLOCKS = 10;

struct averages {
    double block_end;
    double growth_factor;
    double print_threshold;
    ::blockav *V, *T, *P, *H, *H_inter, *VH, *density, *Etotal, *Ekin, *Epot, *Ebond, *Eangle,
        *Edihedral, *Ecoul, *Evdw, *EGB, *ESASA;
};

// The last Monte Carlo trial and the energy changes it made.
struct last_move {
    int32_t accept;
    double dE;
    double dEbond, dEangle, dEdihedral, dEcoul, dEvdw, dEGB, dESASA, dE_rst;
    ::res *moved_res;
    ::mol *moved_mol;
    int32_t type;
};

// Geometry of the rigid water used by SETTLE.
struct settle_param {
    double ra;
    double rb;
    double rc;
    double wo; // oxygen mass fraction
    double wh; // hydrogen mass fraction
};

struct state {
    // system arrays and counts
    ::atom *atoms;
    int32_t natoms;
    ::res *res;
    int32_t nres;
    ::mol *mol;
    int32_t nmol;
    ::bnd *bnd;
    int32_t nbnd;
    ::ang *ang;
    int32_t nang;
    ::dih *dih;
    int32_t ndih;
    int32_t nbnd_zmat, nang_zmat, ndih_zmat;
    int32_t nbnd_add, nang_add, ndih_add;

    // energy terms
    double Etotal;
    double Ebond, Eangle, Edihedral, Ecoul, Evdw;
    double Ebond_old, Eangle_old, Edihedral_old, Ecoul_old, Evdw_old;
    double EGB, ESASA;
    double EGB_old, ESASA_old;
    double Ecut, Ecut_old;
    double E_inter, E_intra, Esolute, ESS, ESX, ESXcoul, ESXvdw, Epot, E_rst;
    double E_inter_old, E_intra_old, Esolute_old, ESS_old, ESX_old, ESXcoul_old, ESXvdw_old,
        Epot_old, E_rst_old;
    double Ekin;
    double Ecut_const;
    // Twin-range mode: the long-range part of Ecoul, Evdw, E_inter, E_intra, ESS, ESXcoul and
    // ESXvdw (in this order), saved at each list build and added at each force evaluation.
    double E_longrange[7];

    ::averages averages;

    // packed water arrays and per-thread arrays
    float *SSE_tip3p_xyz;
    int32_t *water_slot_of_res; // water index by residue index (-1: not water), packed kernels
    // The offset of the water slot (12 floats a slot) of every entry of resnb_tip3p_skin (same
    // offsets), so that the packed water kernel reads partners without their residue records:
    // filled by the packed driver for the lists of version skin_slot_version; nblist_version
    // counts every build and sorting of the MD lists.
    int32_t *resnb_tip3p_skin_slot;
    // Per position of res1_list, made with the slots, so that the block walk of the packed
    // driver reads no residue record of a water without other partners: water slot (-1: not
    // water), first skin entry, skin entries, resnb entries.
    int32_t *packed_owner;
    int32_t max_skin_slot;
    int64_t skin_slot_version, nblist_version;
    float **SSE_tip3p_f;
    float **SSE_tip3p_work;
    double **fmp;
    double **rbinv_mp;
    double **dEda_mp;
    // Contiguous copies for the double-precision pair kernels, indexed like fmp: every
    // numbered atom's trial position (three doubles), refreshed by the driver at each
    // evaluation, and each residue's first force-array index (a water's oxygen, by residue
    // index), fixed at start-up.
    double *x_dbl;
    int32_t *res_force0;

    // Monte Carlo residue-pair energy list
    ::enb_entry *entries;
    ::enb_entry *entries_prev;
    int32_t nentries, nentries_prev;
    int32_t max_entries, max_entries_prev;
    int32_t nupdates;

    // MD neighbour lists
    ::res **resnb, **resnb_tip3p, **resnb_tip3p_skin;
    ::res **res1_list;
    uint8_t *resnb_drcnb, *resnb_tip3p_drcnb, *resnb_tip3p_skin_drcnb;
    int32_t nresnb, maxresnb;
    int32_t nresnb_tip3p, maxresnb_tip3p;
    int32_t nresnb_tip3p_skin, maxresnb_tip3p_skin;
    int32_t *nblist_block_start, *nblist_block_size;
    // Working buffers of the cell-grid builder, kept from build to build (nblist.h).
    ::nblist_team_build *nblist_build;
    // The pairs of the twin-range long-range part and their working arrays
    // (e_f_sse_twinrange.h), made at the set-up of the lists.
    ::longrange_pairs *longrange;
    ::nblist_block2 *nblist_block2;
    int32_t nblist_nblocks;

    // molecule lists
    ::mol **mol_tip3p;
    int32_t num_mol_tip3p;
    ::mol **mol_normal;
    int32_t num_mol_normal;
    int32_t nforce_atoms;

    // cut-off record and cut-off input
    ::cutoff cutoff_rec;
    double cutoff;
    double cutoff_feather_depth;
    double cutoff_skin_depth;
    double skin_move2;
    double cutoff_shortrange;
    int32_t use_cutoff, use_feather;

    // structure set-up switches, names and mode
    int32_t use_pdb_coordinates;
    int32_t match_hydrogens;
    int32_t align_principal_axis;
    int32_t align_backbone;
    int32_t fixed_chain_ends;
    int32_t set_helix_backbone;
    char input_file[TEXT_LEN];
    char input_type[TEXT_LEN];
    char mode[TEXT_LEN];

    // box and pressure
    int32_t use_pbc;
    double half_box[3];
    double half_box_old[3];
    double box_center[3];
    double box_center_old[3];
    int32_t use_NPT;
    int32_t LJ_cutoff_correction;
    int64_t vol_tried, vol_accepted;
    int64_t vol_tried_since, vol_accepted_since;
    double vol_update_period;
    double dV_max;
    double V;
    double V_old;
    double P;
    double P0;
    double NkT;
    double prob_volume_move;
    double MW;
    double mass_1e24g;
    int32_t fixed_xy_box_edge;
    int32_t isotropic_pressure_moves;

    // temperature, solvent counters and the last move
    int64_t solvent_tried, solvent_accepted;
    double T;
    double T0;
    double beta;
    ::last_move last_move;
    int32_t random_seed;
    double window_step_sum;
    double conrot_a;

    // step counter and output intervals
    int64_t max_steps;
    int64_t step;
    int64_t step_start;
    int64_t freq_pdb_out, freq_xyz_out, freq_vol_move;
    int64_t freq_av;
    int64_t freq_dE_out, freq_E_out, freq_state_out, freq_state_restart_out, freq_zmat_out,
        freq_check;
    int64_t freq_progress;
    int64_t freq_output_variables;

    // run flags and model switches
    int32_t print_debug, print_speed;
    int32_t new_run;
    int32_t use_SSE;
    double conrot_window_move_prob;
    int32_t use_gbsa, gb_mode, gb_mode2_printdetails, united_atom, use_gb_flex123, use_gb_membrane,
        vz_mode, born_mode, sasa_mode;
    double gb_cutoff2;
    double sigma;
    double r_probe;
    double epsilon_intra;
    double gcenter, gcenter2;
    double sigma_membrane, L, gamma_born, gamma_born2, gamma_sasa, gamma_vz;

    // open output streams
    FILE *file_errors_E;
    FILE *file_E;
    FILE *file_E_table;
    FILE *file_dE;
    FILE *file_output;
    FILE *file_restart;
    FILE *file_movie_pdb;
    FILE *file_movie_xyz;
    FILE *file_NPT;
    FILE *file_av;
    FILE *file_av_vs_step;
    FILE *file_value;

    // clocks: readings of the monotonic run clock, so that run times and speeds are measured to
    // a fraction of a second and no change of the system time moves them
    run_clock::time_point time_now;
    run_clock::time_point time_run_start;
    run_clock::time_point time_start;
    run_clock::time_point time_log;
    double speed;
    double run_secs;
    double log_secs;

    // consistency-check tolerances
    double tol_E_flag;
    double tol_E_gb1;
    double tol_E_nb;
    double tol_E_bonded;
    double tol_E_gb2;
    double tol_E_sasa_membrane;
    double tol_x_flag;
    double tol_x_print;
    double tol_bnd_flag;
    double tol_bnd_print;
    double tol_ang_flag;
    double tol_ang_print;
    double tol_dih_flag;
    double tol_dih_print;
    double tol_rb_flag;
    double tol_rb_print;

    // transrot scan, analysis and replica exchange
    double zmin, zmax, zinf, dz, dtheta, dphi;
    ::atom *transrot_ref;
    void *traj;
    int32_t num_frames;
    int64_t remc_accepted, remc_tried;
    int64_t freq_remc_swap;
    int32_t remc_active;
    int32_t mpi_rank;

    // disulfides and rigid-body moves
    ::ssbond *ssbond;
    int32_t num_ssbond;
    double prob_rigidbodymove;
    double max_rigidbody_move;

    // molecular dynamics, thermostat, barostat and constraints
    double time;
    double dt;
    double dt_half;
    int32_t thermostat, barostat;
    double berendsen_rate_T, berendsen_rate_P;
    double collision_ratio;
    double num_collisions;
    int32_t generate_velocities;
    int32_t collision_frequency;
    int32_t freq_remove_com_motion;
    int32_t num_constraints, num_dof;
    double momentum[3]; // total momentum sum m v, written by calc_momentum only
    int32_t time_stepping;
    ::settle_param settle_param;
    ::atom **rattle_atoms;
    ::bnd **rattle_bnd;
    int32_t num_rattle_atoms, num_rattle_bnd;
    int32_t use_rattle;

    // restraints
    ::posres *posres;
    int32_t num_posres;
    double E_posres;
    ::restraints *restraints;

    // auto-equilibration, lists, threads, Ewald and minimiser
    int32_t auto_equilibrate;
    int64_t equilibration_period, reset_time;
    double ae_dt;
    double Fmax2;
    double ae_collision_frequency, ae_collision_ratio;
    ::grid *grid;
    int32_t use_twinrange, use_grid;
    int32_t openmp_numthreads;
    int32_t use_ewald;
    ::ewald *ewald;
    double E_ksum, E_ksum_old, dE_ksum;
    double minimize_tol;
    double minimize_fmax; // largest atom force that ends minimisation; 0: no such end
    int32_t minimizing;
    char minimize_mode[TEXT_LEN];
};

extern state state0;

// Thread count fixed at start-up, and each thread's own number.
extern int numthreads;
extern int thread;
#pragma omp threadprivate(thread)
