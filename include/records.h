// The molecular records: atoms, residues, molecules and the bonded terms.
// Records live in arrays owned by the state and are linked by plain pointers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "constants.h"

struct atom;
struct res;
struct mol;
struct bnd;
struct ang;
struct dih;
struct db_entry;
struct db_atom;
struct res_cov;
struct enb_entry;
struct atomtype;
struct bondtype;
struct angletype;
struct dihedraltype;

struct atom {
    // single-precision copies for the packed kernels
    float xf[3];
    float qf, sqrtAf, sqrtBf;
    float rbf, rbinvf, rbf_old, rbinvf_old;
    float qbf, volf, rhof;

    // position and the pair-energy parameters side by side: the energy kernels read them together
    double x[3];
    double q;
    double sqrtA, sqrtB;
    double x0[3];
    double x_old[3];
    double v[3];
    double minv;
    double f[3];
    double f2[3];     // second force slot: accelerations kept during an MD volume trial
    double f_long[3]; // long-range force of the twin-range store

    double *r;
    double *alpha;
    double *theta;
    double *ref1_x, *ref2_x, *ref3_x;
    ::atom *ref1, *ref2, *ref3;

    int32_t number;
    int32_t res_index;
    int32_t force_index;
    char name[5];
    char name_alt[5];
    char name2[6];
    int32_t type;
    char cat;
    char ref_flag;
    ::atomtype *atomtype;
    int32_t ncov;
    ::atom **cov;
    ::res *res;
    ::mol *mol;

    double rho, vol0, qb, rb, rb_old, rbinv, rbinv_old, rbinv_const, vol;
    double dEda, rbinv0, gm, gm_old, vol_old, fz, fz_old;

    int32_t moved;    // RATTLE: corrected in the previous sweep
    int32_t moving;   // RATTLE: corrected in the current sweep
    int32_t selected; // multi-use mark
    double sasa, esasa, esasa_old;
    // double path in the membrane: the inverse Born radius without the membrane (lone-atom
    // baseline, full volumes), from which sasa is estimated; new and old slot
    double rbinv_bulk, rbinv_bulk_old;
    double mass;

    // sine and cosine of the bond angle and dihedral that last placed the atom, with those
    // values (valid once trig_set is 1): most rebuilds of a move place atoms whose own values
    // did not change
    double trig_alpha[3], trig_theta[3];
    int32_t trig_set;
};

struct res {
    int32_t number;
    int32_t index;
    int32_t natoms;
    int32_t kind;
    ::atom *ref; // next to kind: a move's entry walk reads both of every partner residue
    int32_t fixed;
    int32_t conrot_inner;
    int32_t conrot_start;
    ::atom **atoms;
    ::atom **mainchain;
    ::bnd **bonds, **var_bonds;
    ::ang **angles, **var_angles;
    ::dih **dihedrals, **var_dihedrals;
    void *sse1, *sse2, *sse1_f, *sse2_f;
    int32_t water_index;
    ::enb_entry **enb;
    int32_t nenb, max_enb;

    // heads of the three MD neighbour lists
    ::res **resnb;
    uint8_t *resnb_drcnb;
    int32_t nresnb;
    ::res **resnb_tip3p;
    uint8_t *resnb_tip3p_drcnb;
    int32_t nresnb_tip3p;
    ::res **resnb_tip3p_skin;
    uint8_t *resnb_tip3p_skin_drcnb;
    int32_t nresnb_tip3p_skin;
    double x_box[3]; // reference atom position wrapped into the box

    ::res_cov *cov;
    int32_t ncov;
    uint8_t *nb123;
    float *nb123_sse;
    char code;
    char name[5];
    char descr[30];
    char seqpos;
    ::mol *mol;
    int32_t numatoms;
    int32_t numatoms_M;
    int32_t nbonds, nvar_bonds, nangles, nvar_angles, ndihedrals, nvar_dihedrals;
    int64_t side_tried, side_accepted, start_tried, start_accepted, end_tried, end_accepted;
    int64_t window_tried, window_accepted, window_no_closure;
    ::db_entry *db;
    int32_t gb_affected, gb_near;
    char selection[2];
};

struct mol {
    int32_t number;
    int32_t pdb_number;
    int32_t type;
    int32_t rigid;
    int32_t cyclical;
    int32_t fixed;
    ::res *res;
    int32_t numres;
    ::atom *atoms;
    ::db_atom *db_atoms;
    int32_t numatoms;
    double dx_max;
    double dphi_max;
    double dof[6];
    double dof_old[6];
    char name[20];
    char chain;
    int32_t use_conrot;
    int32_t conrot_window;
    int64_t rb_tried, rb_accepted, rb_tried_since, rb_accepted_since;
    double next_adapt;
    double dipole[3];
    double com[3];
    double total_mass;
    ::db_entry *db;
};

struct bnd {
    ::atom *atom1, *atom2;
    ::bondtype *bondtype;
    double k0;
    double r0;
    double r, r_old;
    double range;
    double E, E_old;
    int32_t additional;
    int32_t excluded;
    int32_t moved;
    int32_t index;
};

struct ang {
    ::atom *atom1, *atom2, *atom3;
    ::angletype *angletype;
    double k0;
    double alpha0;
    double alpha, alpha_old;
    double E, E_old;
    double range;
    int32_t additional;
    int32_t excluded;
    int32_t moved;
    int32_t index;
};

struct dih {
    ::atom *atom1, *atom2, *atom3, *atom4;
    ::dihedraltype *dihedraltype;
    double V1, V2, V3;
    double theta, theta_old;
    double E, E_old;
    double range;
    int32_t additional;
    int32_t excluded;
    int32_t moved;
    int32_t index;
    int32_t improper;
};

// The three dummy origin atoms that anchor the first atoms of every molecule.
extern atom a_origin0, a_origin1, a_origin2;
