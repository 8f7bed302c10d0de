// What each keyword of the control file means, in the order of the keyword table in
// src/control/input.cpp (the generator refuses another order). Units and defaults of the table
// come from the code; what is written here is what a user needs beyond them.
#include "settings_doc.h"

// clang-format off
const setting_description setting_descriptions[] = {
    {"mode", "-", "all",
     "The run mode, exactly one of `MC simulation`, `MD simulation`, `minimize`, `calc energy files`, "
     "`calc energy movie`, `transrot scan` (also `transrot scan 2`, `transrot scan 3`), `REMC simulation`, "
     "`REMD simulation`. Case and blanks inside the value matter. Empty: the start-up runs and nothing else."},
    {"input type [PDB,zmx]", "-", "all",
     "How {input file} is read: `PDB` (PDB file plus the residue database), `seq` (residue names; switches off "
     "{use_pbc}, {use_grid}, {use_NPT} and {LJ cutoff correction}), `zelko system` (a state file; the run continues "
     "it), `zmx` (loads nothing). Typed as a value of this line: the label keeps its hint `[PDB,zmx]`."},
    {"input file", "-", "all",
     "The structure file in the working directory: PDB file, sequence file or state file, by {input type [PDB,zmx]}. "
     "A file name on the command line replaces it; a run without arguments takes `system_restart` when it exists "
     "and continues the system saved there, without reading this file. At most 99 characters: "
     "a longer name is cut to its first 99, with a warning, and names another file."},
    {"random number seed (must be < 0)", "-", "MC, MD, REMC, REMD",
     "Seed of the random-number generator of a new run; negative, as the label says, or 0, which gives the "
     "stream of -1. Positive values are refused at the start of a new run (a positive seed would skip the set-up "
     "of the generator's shuffle table, so that every positive seed starts with the same draws). A "
     "continued run takes the generator state from the state file and uses no seed, whatever its value. Replica r of an exchange run uses the seed times (r + 1), "
     "reduced modulo 2147483563 (the generator's modulus) where the product exceeds it; seed 0 and seed "
     "-2147483563, which both give the stream of -1, give the replicas the seeds of -1."},
    {"set_helix_backbone", "-", "all",
     "1: a new run first sets every backbone phi and psi to the helical values, before PDB coordinates are "
     "matched."},
    {"use_pdb_coordinates", "-", "all (PDB input)",
     "1: a new run from a PDB file takes its internal coordinates from the file's positions; 0: database "
     "geometry."},
    {"match_hydrogens", "-", "all (PDB input)",
     "1: hydrogens found in the PDB file take their bond, angle and dihedral from the file; 0: hydrogens keep "
     "the database geometry (heavy atoms are always matched)."},
    {"align principal axis (-1 = flip pi)", "-", "all (new run)",
     "Not 0: a new run moves the centroid to the origin and turns the principal axes onto x, y, z (longest along "
     "z); then -1 turns the system by pi about y, 2 and -2 by +90 and -90 degrees about y, 3 and -3 by +90 and "
     "-90 degrees about x (1: no further turn). 0: no alignment."},
    {"align_backbone atoms only", "-", "all (new run)",
     "1: the alignment of {align principal axis (-1 = flip pi)} uses the backbone atoms only."},
    {"max_steps", "steps", "MC, MD, min, REMC, REMD",
     "Number of steps (Monte Carlo steps, MD time steps or minimiser iterations); a continued run stops at this "
     "total, counted from the first run. Read as a real: `1e6` works. A value of 0 or less runs no step and "
     "writes the run summary."},
    {"T [K]", "K", "MC, MD, REMC, REMD",
     "Temperature of the Metropolis test and of the thermostat, and of the start velocities; a continued run "
     "goes on at the value given here. Replica exchange takes the temperatures from `remc_temperature.dat` "
     "instead."},
    {"use_SSE (0 = slow double prec.)", "-", "all",
     "1 (default): nonbonded energies in packed single precision, four atom pairs at a time; 0: double precision. "
     "Trap: it changes more than the precision. With 1 the Monte Carlo and generalized Born energies switch pairs "
     "off between {cutoff [A]} minus {cutoff_feather_depth [A]} and the cut-off by a function linear in r squared; with 0 the energies "
     "use the quintic switch of the force kernels, so the two give different energies near the cut-off. The packed "
     "Monte Carlo energies have no water: systems with water need 0 in Monte Carlo and \"calc energy\" modes "
     "(MD with 1 computes packed forces with water). Implicit-solvent MD takes the double-precision forces "
     "either way."},
    {"use_pbc", "-", "all",
     "1: periodic boundaries with a rectangular box (from the PDB CRYST1 record on a new run). Needs {use_cutoff} 1."},
    {"use_NPT", "-", "MC, MD",
     "1: constant pressure by Monte Carlo volume moves (Monte Carlo: chosen with probability 1/(2 x residues) "
     "per step; MD: every {freq_vol_move} steps with {barostat} 1). Needs {use_pbc} 1."},
    {"pressure [atm]", "atm", "MC, MD",
     "Pressure of the volume moves of {use_NPT}. (The MD log prints it with the unit \"bar\"; the value is in "
     "atm.)"},
    {"isotropic pressure moves", "-", "MC, MD",
     "How a volume move scales the box: 1 all edges alike; 2 z alone (probability 1/3) or x and y together; 0 "
     "one random edge (z only with {fixed x,y box edge} 1). Maximum volume step: 2% of the volume with 1, 0.6% "
     "otherwise."},
    {"fixed x,y box edge", "-", "MC, MD",
     "1: with {isotropic pressure moves} 0, volume moves change only the z edge (membranes)."},
    {"use_cutoff", "-", "all",
     "1: residue-based cut-off; 0: every pair interacts (the cut-off becomes 1e20; not with {use_pbc} 1)."},
    {"cutoff [A]", "A", "all",
     "Cut-off on the distance of the reference atoms of two residues (water: the oxygen). Cut-off plus "
     "{cutoff_skin_depth [A]} must not exceed half the shortest box edge with {use_pbc} 1."},
    {"cutoff_skin_depth [A]", "A", "all",
     "Pair lists hold residue pairs within cut-off plus skin; they are rebuilt when a reference atom has moved "
     "more than 0.49 of the skin (twin-range lists at every step instead: see {use_twinrange})."},
    {"use_feather", "-", "all",
     "1: pair energies and forces are switched smoothly to zero between cut-off minus {cutoff_feather_depth [A]} and "
     "the cut-off."},
    {"cutoff_feather_depth [A]", "A", "all",
     "Width of the switching region below the cut-off. Must be positive when {use_feather} is 1."},
    {"LJ cutoff correction", "-", "all",
     "1: adds the long-range Lennard-Jones tail correction (Ecut in E.dat). Needs {use_pbc} 1."},
    {"use_grid", "-", "MD, min, REMD",
     "1: the MD neighbour lists are built with a cell grid; 0: all pairs. Set to 0 without {use_pbc}."},
    {"use_twinrange", "-", "MD, min, REMD",
     "1: twin-range neighbour lists. The lists hold the residue pairs closer than {cutoff_shortrange}; at every "
     "list build the pairs from that radius to the cut-off (water pairs included) are computed once, with the same "
     "switched interactions, and their energy terms and forces are added to every force evaluation until the next "
     "build. Builds store no reference positions, and dynamics and the minimiser build the lists at every step: "
     "their energies and forces are those of plain lists, to rounding. The README gives the energy conservation "
     "and the time per step measured on the water example (slower than plain lists). Both force paths; refused "
     "with {use_gbsa} 1 (Born radii are not pair sums)."},
    {"cutoff_shortrange", "A", "MD, min, REMD",
     "Short-range radius of the twin-range lists; read only with {use_twinrange} 1 in MD, min and REMD, when it "
     "must lie between 0 and {cutoff [A]} plus {cutoff_skin_depth [A]} (at that value no pair is long-range and "
     "the run is a plain one). The other modes neither read nor check it."},
    {"freq_pdb_out", "steps", "MC, MD, REMC, REMD",
     "Interval of the PDB movie `movie.pdb` (one MODEL per frame); 0 or less: none. A continued run cuts and "
     "appends to the movie, and compares the atom count of its frames with the state, only when this is positive; "
     "otherwise it leaves the file alone."},
    {"freq_xyz_out", "steps", "MC, MD, REMC, REMD",
     "Interval of the binary trajectory `movie.xyz` (see docs/files.md; it is not a text XYZ file); 0 or less: none. "
     "A continued run cuts and appends to the trajectory, and compares its atom count with the state, only when "
     "this is positive; otherwise it leaves the file alone."},
    {"freq_E_out", "steps", "MC, MD, min, REMC, REMD",
     "Interval of the rows of `E.dat` and `NPT.dat`, of `av.dat`, `output.dat`, `last.xyz` and "
     "`structure_last.pdb`; 0 or less: none of these. In MD the kinetic energy, the temperature and the total energy "
     "are computed every 100 steps (every {freq_E_out} steps when that is smaller); the outputs between two such "
     "steps (trajectory frames, averages samples, states) hold those of the last one, and a continued run starts "
     "from those of its state. A continued run whose `E.dat` holds a row at the saved step is refused when an "
     "energy of that row differs from the state's at its four decimals (the state of another run)."},
    {"freq_state_out", "steps", "MC, MD, REMC, REMD",
     "Interval of the states appended to the state file `system` (one whole state each; the default, 1e9, "
     "means practically never); 0 or less: none."},
    {"freq_state_restart_out", "steps", "MC, MD, REMC, REMD",
     "Interval of the restart file `system_restart` (replaced each time); 0 or less: none, and then the run cannot be "
     "continued. The replicas of an exchange run write theirs in step with each other (all wait until every copy "
     "`system_restart.tmp` is whole before any is put in place) and must agree on it."},
    {"freq_check", "steps", "MC, REMC",
     "Interval of the Monte Carlo consistency check: every energy is recomputed from scratch, deviations of the "
     "running energies go to `errors_E.dat`, and the run continues from the recomputed values (this also "
     "removes the deviation of the approximate generalized Born move energies, see the traps); 0 or less: none."},
    {"freq_remc_swap", "steps", "REMC, REMD",
     "Steps between two exchange attempts of replica exchange."},
    {"print_speed", "-", "all",
     "1: the progress line on standard output (rewritten in place); 0: silent."},
    {"print_debug", "-", "all",
     "1: writes debug dumps (`out_res_lists.dat`, `out_res_nb123_sse.dat`, ...) and more to the log; 2: also "
     "list dumps. For developers."},
    {"freq_dE_out", "steps", "MC, REMC",
     "Interval of `dE.dat`, one line per Monte Carlo move with its energy changes; 0 or less: none."},
    {"freq_zmat_out", "steps", "MC, MD, REMC, REMD",
     "Interval of the z-matrix snapshots `sys<step>.z` and `sys<step>.pdb`; 0 or less: none."},
    {"conrot window_move_prob", "-", "MC, REMC",
     "Probability that an internal move of a polymer is a concerted-rotation backbone window move."},
    {"conrot a", "-", "MC, REMC",
     "Scale a of the Gaussian bias of the concerted-rotation prerotation."},
    {"fixed chain ends", "-", "MC, REMC",
     "1: no chain-start and chain-end moves; every internal move that is not a window move is a side-chain move."},
    {"prob rigidbodymove/MC scan", "-", "MC, REMC",
     "Probability (divided by the molecule's residue count) that a move of a polymer moves it as a rigid body; 0 "
     "or less: no rigid-body moves of polymers."},
    {"max rigidbody move size [A]", "A", "none",
     "Read and echoed, but no move uses it: the rigid-body step sizes adapt by themselves (translation growth "
     "capped at 0.2 A)."},
    {"use_gbsa", "-", "all",
     "1: generalized Born implicit solvent (Still radii) with a surface-area term (Egb, Esasa in the tables). "
     "Not with water; not with {use_pbc} in Monte Carlo."},
    {"gb_mode", "-", "MC, REMC",
     "1 or 2: how the consistency check ({freq_check}) treats Egb: 1 writes every deviation of the running Egb "
     "from the recompute above 1e-4 kcal/mol to `errors_E.dat`, 2 only those above 0.1 kcal/mol (neither ends "
     "the run). The move energies are the same with 1 and 2; how near a move pair energies are updated is "
     "{gb_cutoff [A]}."},
    {"gb_mode2_printdetails", "-", "MC, REMC",
     "1: with {gb_mode} 2 the consistency check lists every deviating generalized Born pair in `errors_E.dat`."},
    {"gb_cutoff [A]", "A", "MC, REMC",
     "Monte Carlo with generalized Born, both precisions: a move updates the Born radii of every residue with a "
     "pair-list entry of a moved residue, but recomputes the pair energies only of the moved residues and of "
     "pairs of residues whose reference atoms lie within this distance of a moved one; the rest keep their "
     "values until a later move comes near. So the running Egb is approximate (see the traps). A value of at "
     "least {cutoff [A]} plus {cutoff_skin_depth [A]} (the pair-list radius) updates every pair and makes the "
     "moves exact, at about twice the time per step for a 51-residue protein."},
    {"united atom for aliphatic C", "-", "all",
     "1: the generalized Born charges of hydrogens on aliphatic carbons (types CT, CY) are moved onto the carbon "
     "(the Coulomb charges stay)."},
    {"r_probe [A]", "A", "all",
     "Probe radius of the surface-area term. Must not be negative with {use_gbsa} 1."},
    {"sigma", "kcal/mol/A^2", "all",
     "Surface tension of the surface-area term (Esasa)."},
    {"intra molecule epsilon", "-", "all",
     "Dielectric constant of the solute interior in the generalized Born energy (solvent: 80). Must be "
     "positive."},
    {"use_gb_flex123 (flexible 1-2 1-3)", "-", "MC, REMC",
     "1: the packed generalized Born descreening weights 1-2 and 1-3 pairs flexibly (doubles the packed "
     "exclusion arrays). With {use_gb_membrane} 1, on either path, 0 leaves the fixed 1-2 and 1-3 "
     "terms out of the Born radii and 1 puts them back through the pair kernels (see "
     "{use_gb_membrane})."},
    {"use_gb_membrane", "-", "all",
     "1: an implicit membrane, a slab of half-thickness {L [A]} around z = 0, in the generalized Born model "
     "(needs {use_gbsa} 1: without it the run is refused). With {use_gb_flex123 (flexible 1-2 1-3)} 0 the "
     "membrane model leaves the fixed 1-2 and 1-3 terms out of every atom's Born radius, so the generalized "
     "Born and surface energies differ from those without the membrane even far from it: the helix of "
     "examples/peptide_mc_membrane 74 to 90 A beyond the slab has Egb -250.60 and Esasa 57.18 kcal/mol, "
     "against -222.48 and 20.49 without the membrane (-222.27 and 20.59 with "
     "{use_gb_flex123 (flexible 1-2 1-3)} 1)."},
    {"sigma_membrane", "kcal/mol", "all",
     "Strength of the membrane insertion term of the surface energy (with {sasa_mode [0,1=v(z) 2=gauss 3=exp]} 2 "
     "or 3). With {use_SSE (0 = slow double prec.)} 0 in Monte Carlo and the energy modes it is instead the "
     "surface tension at the membrane centre, in kcal/mol/A^2 (see {sasa_mode [0,1=v(z) 2=gauss 3=exp]})."},
    {"born_mode [1=exp 2=gauss]", "-", "all",
     "Shape of the depth profile of the Born-radius baseline in the membrane: 1 exponential (sigmoid), 2 "
     "Gaussian. Each shape needs its own sign of {gamma_born} and {gamma_born2}: 1 positive values, 2 negative "
     "ones (the defaults, -3, fit 2). With the other sign the profile is turned inside out (an atom far out "
     "in the water gets the Born radius of the membrane centre and the membrane core that of water), so the "
     "run is refused at start-up. The two shapes give different physics, not two forms of one: the "
     "helix of examples/transrot_scan ({L [A]} 15, E - Einf in kcal/mol at the best tilt and twist, at "
     "depths |z| = 0 / 10 / 12 / 16 / 20 / 30 A) has with 2 and the default -3: -17.4 / -11.4 / -14.0 / "
     "-10.9 / -5.4 / -0.5 (it settles in the membrane); with 1 and +3: +92.0 / +42.0 / -84.0 / -58.4 / "
     "-68.4 / -0.4; with 1 and +1: +86.1 / +45.3 / -21.6 / -54.6 / -14.7 / -0.5; with 1 and +0.3: +91.8 / "
     "+53.4 / +31.5 / -1.8 / -8.9 / -3.0 (the core repels it by some 90 kcal/mol, and near the boundary "
     "it binds up to 84 kcal/mol more strongly than in bulk water). Mode 1 is no drop-in choice for 2."},
    {"sasa_mode [0,1=v(z) 2=gauss 3=exp]", "-", "all",
     "How the membrane enters the surface energy; the two paths have different models. With "
     "{use_SSE (0 = slow double prec.)} 1 in Monte Carlo, and in dynamics and minimisation: the surface term "
     "from the Born radii in the membrane plus a per-atom insertion term of strength {sigma_membrane}, 2 "
     "Gaussian, 3 sigmoid in depth; 0 and 1 none. With {use_SSE (0 = slow double prec.)} 0 in Monte Carlo "
     "and the energy modes: each charged atom's surface estimate from its Born radius without the membrane, "
     "times a surface tension that depends on its depth: 0 and 1 {sigma} times the atom's volume fraction "
     "(from {v(z)_mode [1=linear 2=gauss 3=exp]}), 2 Gaussian and 3 sigmoid between {sigma_membrane} at the "
     "centre and {sigma} in the water. 2 and 3 need a negative {gamma_sasa}."},
    {"v(z)_mode [1=linear 2=gauss 3=exp]", "-", "all",
     "Shape of the depth profile of the atom volumes in the membrane: 1 linear, 2 Gaussian, 3 sigmoid. 2 and 3 "
     "need a negative {gamma_v(z)}."},
    {"gamma_born", "-", "all",
     "Steepness of the Born-radius baseline profile (most atom types). Its sign must fit "
     "{born_mode [1=exp 2=gauss]}: positive for 1, negative for 2 (default -3 with the default 2); a value "
     "of the wrong sign, or 0, is refused at start-up with {use_gb_membrane} 1."},
    {"gamma_born2", "-", "all",
     "The same for the second atom-type set (OPLS types 271, 272, 287, 290, 300, 301, 303), with the same "
     "sign rule."},
    {"gamma_sasa", "-", "all",
     "Steepness of the depth profile of the insertion term (or, with {use_SSE (0 = slow double prec.)} 0, of "
     "the surface tension); must be negative with {sasa_mode [0,1=v(z) 2=gauss 3=exp]} 2 or 3."},
    {"gamma_v(z)", "-", "all",
     "Steepness of the volume profile; must be negative with {v(z)_mode [1=linear 2=gauss 3=exp]} 2 or 3."},
    {"L [A]", "A", "all",
     "Half-thickness of the implicit membrane (its boundaries lie at z = -L and z = +L). Must be positive."},
    {"zmin (transrot scan) [A]", "A", "scan",
     "First depth of the scan (z of the centre of the molecule)."},
    {"zmax [A]", "A", "scan",
     "Last depth of the scan."},
    {"zinf [A]", "A", "scan",
     "Depth of the reference energy far from the membrane, subtracted from the profile."},
    {"dz [A]", "A", "scan",
     "Depth step. Must be positive and large enough to change every depth from {zmin (transrot scan) [A]} to "
     "{zmax [A]} (a step below their rounding would never end the scan), and the whole grid of depths, tilts "
     "and twists may hold at most 1e8 orientations; otherwise the run is refused at start-up."},
    {"dtheta (tilt) [deg]", "deg", "scan",
     "Tilt step (default 90.4, not 90); the tilts run from 0 to 180 degrees. Must be positive, with the same "
     "limits as {dz [A]}."},
    {"dphi (twist) [deg]", "deg", "scan",
     "Twist step; the twists run from 0 to 360 degrees. Must be positive, with the same limits as {dz [A]}."},
    {"MD timestep [fs]", "fs", "MD, REMD",
     "Time step, typed in femtoseconds (held in ps inside). Must be positive and at most 20 fs (larger values "
     "are refused at start-up: no model of this program integrates stably beyond a few fs)."},
    {"use rattle for H bonds", "-", "MD, REMD",
     "1: bonds to hydrogen are held at their length by RATTLE in dynamics (water is always rigid, by "
     "SETTLE). Minimisation does not hold them: there hydrogens move freely and only waters stay rigid."},
    {"freq_remove_com_motion [steps]", "steps", "MD, REMD",
     "Interval of the removal of the centre-of-mass motion; 0: never. The removal takes only the motions of "
     "the whole system that the energy function leaves free: the translation and, without periodic "
     "boundaries, the rotation about the centre of mass (a periodic box has no rotation of its own); in the "
     "implicit membrane the translation in x and y and, without periodic boundaries, the rotation about z; "
     "with position restraints nothing. With any positive value their degrees of freedom (6, 3 or 0) are not "
     "counted for the temperature, the removed kinetic energy is not put back, Andersen collisions "
     "(thermostat 1) keep that motion at zero, and the log names the motions removed."},
    {"thermostat", "-", "MD, REMD",
     "1 Andersen, 2 Berendsen, 3 Lowe-Andersen, 4 Andersen with removal of the centre-of-mass motion; 0: none "
     "(NVE). Thermostat 4 removes the motions that {freq_remove_com_motion [steps]} removes at every "
     "collision step and counts their degrees of freedom out of the temperature; its collisions "
     "(like those of 1 with a positive {freq_remove_com_motion [steps]}) re-draw each hit within the "
     "motions that keep the system's momentum and angular momentum in those motions at zero, so the temperature is that of "
     "the internal motion and no removed energy is fed back. Collisions keep the constraints: an Andersen hit re-draws a water as a rigid body, and "
     "an atom together with the atoms that {use rattle for H bonds} ties to it (a heavy atom and its "
     "hydrogens), projected onto the held bonds; Lowe-Andersen projects each pair impulse onto the motion the "
     "held bonds and rigid waters allow and leaves a pair alone whose distance they fix. Lowe-Andersen keeps the "
     "momentum and angular momentum of those same free motions: their degrees of freedom are not counted for "
     "the temperature, and the start velocities lose them."},
    {"Collision frequency [steps]", "steps", "MD, REMD",
     "Interval of the Andersen and Lowe-Andersen collisions (thermostats 1, 3, 4); must be positive for them."},
    {"Collision ratio [of all atoms]", "-", "MD, REMD",
     "Number of collisions per application as a fraction of the atoms (a water counts as one). An Andersen "
     "collision picks an atom (with held bonds it re-draws the atom's whole cluster), a Lowe-Andersen one a "
     "pair. The picks are drawn with replacement and their number rounds up (2.5 gives 3), so a ratio above 1 "
     "is meaningful: an atom may be hit more than once per application. A ratio of 0 or below gives no "
     "collision. Any other value is taken; only a ratio whose number of collisions (ratio x particles) "
     "reaches 2^63, which the 64-bit count of draws cannot reach, is refused at start-up: its draws "
     "would not end."},
    {"Berendsen coupling rate [ps-1]", "ps", "MD, REMD",
     "Trap: despite the label and its hint `[ps-1]` this is the coupling TIME tau_T in ps (the factor is "
     "sqrt(1 + dt/tau_T (T0/T - 1))): larger values couple more weakly. Must be positive with {thermostat} 2. "
     "The label appears twice in the table (here and under {barostat}); every line with it sets both values, "
     "and the last such line decides. {thermostat} 2 needs {freq_remove_com_motion [steps]} positive, with "
     "or without periodic boundaries, or the run is refused at start-up: the scaling pumps the kinetic "
     "energy into the free translation (and, in open space, rotation) of the whole system, which heat up "
     "while the internal motion freezes and the printed T stays at the target (a \"flying ice cube\")."},
    {"generate_velocities", "-", "MD, REMD",
     "1: a new run draws Maxwell-Boltzmann velocities at {T [K]}, removes what the constraints forbid and scales "
     "them to T; 0: velocities start at zero (a PDB file holds none)."},
    {"barostat", "-", "MD, REMD",
     "1: Monte Carlo volume moves during MD (with {use_NPT} 1 and {use_pbc} 1); 0: no pressure coupling; 2: a "
     "Berendsen barostat by name only: no pressure coupling exists for it, so the volume stays. MD with "
     "{use_NPT} 1 refuses 2 at start-up (it would run at constant volume while asking for a pressure); "
     "elsewhere 2 is accepted and acts as 0. The MD log names the barostat of 1 and 2 whatever {use_NPT} "
     "says. Monte Carlo does not read it (its volume moves come with {use_NPT} 1)."},
    {"freq_vol_move", "steps", "MD, REMD",
     "Interval of the MD volume moves of {barostat} 1; must not be 0 then."},
    {"Berendsen coupling rate [ps-1]", "ps", "MD, REMD",
     "The second line with this label: the same value as the one under {thermostat} (each line sets both). "
     "{barostat} 2 couples no pressure; the value only matters for thermostat 2."},
    {"openMP numthreads", "-", "all",
     "Number of threads; 0: all available. At most 1024 (every thread gets its own force arrays at "
     "start-up); a larger or negative value is refused. Results do not depend on it beyond rounding."},
    {"Auto-equilibrate", "-", "MD, REMD",
     "1: during the first {equilibration period [steps]} steps, atom forces above {Fmax} are scaled down, and a "
     "capped force switches to the shorter time step {dt [fs]} and stronger collisions for "
     "{reset time [steps]} steps. For starting from strained structures."},
    {"equilibration period [steps]", "steps", "MD, REMD",
     "Length of the auto-equilibration phase."},
    {"reset time [steps]", "steps", "MD, REMD",
     "Steps of the stronger coupling after a capped force; from 0 to 2147483647. At 0 a capped force "
     "raises and restores the coupling in the same step (both log lines are written). With thermostat 1, "
     "3 or 4, a value below {AE Collision frequency [steps]} runs with one warning at start-up that a "
     "window can close before its first collision: the collisions take the heat out, and without them "
     "only the force cap acts."},
    {"Fmax", "kcal/mol/A", "MD, REMD",
     "Force cap of auto-equilibration (a larger force f is scaled to Fmax^2/|f|); must be positive with "
     "{Auto-equilibrate} 1."},
    {"dt [fs]", "fs", "MD, REMD",
     "Time step during the stronger coupling of auto-equilibration. Not the MD time step: that is "
     "{MD timestep [fs]}. Must be positive and at most 20 fs with {Auto-equilibrate} 1."},
    {"AE Collision frequency [steps]", "steps", "MD, REMD",
     "Collision interval during the stronger coupling (truncated to an integer); from 1 to 2147483647 with "
     "thermostats 1, 3 and 4."},
    {"AE Collision ratio [of all atoms]", "-", "MD, REMD",
     "Collision ratio during the stronger coupling, drawn as {Collision ratio [of all atoms]}: any value is "
     "taken (0 or below gives no collision); only a ratio whose number of collisions reaches 2^63 is refused "
     "at start-up with thermostats 1, 3 and 4."},
    {"minimize_mode", "-", "min",
     "The minimiser: `steepest_descent` is the only one; any other value is refused."},
    {"minimize_tol [kcal/mol]", "kcal/mol", "min",
     "Minimisation stops when a step changes Epot by less than this, up or down (or at {max_steps}, when "
     "the step length falls below 1e-10 A, or by {minimize_fmax [kcal/mol/A]}). Every step goes on from "
     "where the last one ended: after a step that raised Epot the next one is half as long, after one "
     "that lowered it 1.2 times as long. The tolerance measures the energy change of one step, not how "
     "close the structure is to a minimum: with the default 1 the peptide of examples/peptide_minimize "
     "stops after 13 steps with a largest force of 30 kcal/mol/A left. For a converged minimum set it to 0 and "
     "{minimize_fmax [kcal/mol/A]} to the largest force you accept (1 kcal/mol/A, or 0.1 for normal "
     "modes), with {max_steps} large enough; the final report (standard output and log) gives why the run "
     "stopped, the step of the structure it ends on, the largest and the RMS force."},
    {"minimize_fmax [kcal/mol/A]", "kcal/mol/A", "min",
     "Minimisation stops when the largest force at the present structure is below this; 0 (the default) "
     "switches this end off; a negative value is refused. Waters move as rigid bodies, so for their atoms "
     "the force is the part that moves the rigid water (the share that its rigid geometry cancels is left "
     "out). Steepest descent approaches a minimum slowly: the peptide of examples/peptide_minimize "
     "(tolerance 0) takes 265 steps to 1 kcal/mol/A and 8,176 to 0.1 kcal/mol/A; the 512 waters of "
     "examples/tip3p_water_md take 167 and 2,901."},
};
// clang-format on

const int setting_description_count =
    (int)(sizeof setting_descriptions / sizeof setting_descriptions[0]);

// The text lines are kept as they appear in the generated file.
// clang-format off

const char *const settings_preamble =
    "# Settings: the control file `zelko_input.txt`\n"
    "\n"
    "<!-- Generated by build/make_settings_doc from the keyword table of src/control/input.cpp and\n"
    "     tools/settings_doc/settings_descriptions.cpp; do not edit by hand. Regenerate with\n"
    "     `build/make_settings_doc > docs/settings.md`; the test settings_doc_current fails while\n"
    "     this file differs from what the code gives. -->\n"
    "\n"
    "Every run reads `zelko_input.txt` from its working directory once at start-up, and the log\n"
    "(`log.txt`) echoes all settings in force at every start. Example working directories are in\n"
    "`examples/`; the output files are described in [files.md](files.md).\n"
    "\n"
    "## How a line is read\n"
    "\n"
    "- The first line is a title and is skipped, whatever it holds. Empty lines are ignored.\n"
    "- Columns 1 to 40 hold the **label**, the value starts in **column 41**. A line of at most 40\n"
    "  columns (or with only blanks after them) has no value: it leaves the setting unchanged and\n"
    "  is not an error, for every kind of value; the setting keeps the value it had, its default or\n"
    "  that of an earlier line with the label. A value typed before column 41 becomes part of the\n"
    "  label, which then matches no keyword.\n"
    "- Labels are compared with every blank removed, so `T [K]` and `T                [K]` are\n"
    "  the same label. Everything else counts, case and the **bracketed hints** included: the label\n"
    "  is `input type [PDB,zmx]`, not `input type`; `T [K]`, not `T`; `cutoff [A]`, not `cutoff`.\n"
    "- A label that matches no keyword ends the run with status 1 and \"Error: unknown input\n"
    "  command\" with the line, its number and, where one is close, the label meant (`cutoff`:\n"
    "  did you mean `cutoff [A]`?; `max_steps1000`: `max_steps`, with its value from column 41).\n"
    "- Lines may come in any order; when a label comes twice, the last line decides.\n"
    "- Values (see *Read as* below): whole numbers for `integer`, numbers for `real`, numbers that\n"
    "  are truncated toward zero for `count` (`1e6` gives 1000000, `2.9` gives 2). An output\n"
    "  interval (the `freq_..._out` rows and `freq_check`) of 0 or less switches its output off; the\n"
    "  other counts but `max_steps` must not be negative. A `text` value is the rest of the\n"
    "  line (at most 200 characters), cut at a TAB, without leading and trailing blanks; one of\n"
    "  more than 99 characters is cut to its first 99, with a warning naming the line and the\n"
    "  label. Write values that convert wholly.\n"
    "- Units are those of the labels: lengths in Angstrom (written `A`), energies in kcal/mol,\n"
    "  temperatures in K, pressure in atm, angles in degrees; the MD time step is typed in fs (the\n"
    "  outputs give time in ps and ns).\n"
    "- Settings that cannot work together end the run at start-up with a message on standard error\n"
    "  and in `log.txt` that names the settings and their values (for example periodic boundaries\n"
    "  without a cut-off, constant pressure without periodic boundaries, a cut-off plus skin larger\n"
    "  than half the box: the message gives the cut-off, the skin, the box edges and the box needed).\n"
    "- A switch (an `integer` keyword with a fixed set of values, listed under *Values* in its\n"
    "  row) accepts only those values; any other ends the run at start-up with status 1, naming\n"
    "  the keyword, before any output file is written. So do the values that the rows below call\n"
    "  refused: numbers out of their range, and steps that would never end a loop. The values of\n"
    "  dynamics, minimisation and the scan are checked by the runs of those modes, the switches\n"
    "  marked so and the step counts by every run mode, the twin-range settings only in MD, min\n"
    "  and REMD; `zelko_analysis`, which runs no mode, checks only the settings that build the\n"
    "  system it reads.\n"
    "- A control file with line ends of CR alone (the old Mac form) is refused; LF and CR LF line\n"
    "  ends are read.\n";

const char *const settings_traps =
    "\n"
    "## Traps\n"
    "\n"
    "- **\"Berendsen coupling rate [ps-1]\" is a coupling time in ps**, not a rate: the Berendsen\n"
    "  thermostat scales by sqrt(1 + dt/tau (T0/T - 1)) with tau this value, so a larger value\n"
    "  couples more weakly. The label appears twice (under \"thermostat\" and under \"barostat\");\n"
    "  every line with it sets both values and the last one decides.\n"
    "- **Water Lennard-Jones is counted in Ecoul.** In the Monte Carlo energies (`E.dat`,\n"
    "  `dE.dat`, `E_table.dat`, `av.dat`) the Lennard-Jones energy of two water oxygens is added to\n"
    "  `Ecoul` together with the water-water Coulomb energy; `Evdw` holds no water-water part. In\n"
    "  dynamics and minimisation the water-water energy (Coulomb and Lennard-Jones) is in `ESS` and\n"
    "  the water-solute energy in `ESX_coul` and `ESX_vdw`; `Ecoul` and `Evdw` are solute-solute\n"
    "  only. Compare terms between modes, or with other engines, with this in mind.\n"
    "- **\"use_SSE\" changes the switching function as well as the precision.** With 1 (the\n"
    "  default) the Monte Carlo and generalized Born energies are switched off below the cut-off by\n"
    "  a function linear in r squared; with 0 by the quintic switch of the force kernels. The two\n"
    "  energies of one structure therefore differ by more than rounding for pairs near the cut-off.\n"
    "  The packed Monte Carlo energies have no water at all: Monte Carlo and the energy modes of\n"
    "  systems with water need \"use_SSE\" 0 (the run refuses 1).\n"
    "- **A line of at most 40 columns has no value.** `max_steps 1000` typed from column 1 is the\n"
    "  label `max_steps1000`, which matches nothing; a label padded to 40 columns and nothing after\n"
    "  it silently keeps the value the keyword had (not the default, when an earlier line set it).\n"
    "- **\"MD timestep [fs]\" is in fs; \"dt [fs]\" is not the MD time step** but the shorter step\n"
    "  of auto-equilibration.\n"
    "- **\"max rigidbody move size\" has no effect**; the rigid-body steps adapt by themselves.\n"
    "- **\"cutoff\" is residue-based**: whole residues (water: the oxygen) are in or out by the\n"
    "  distance of their reference atoms, with the feathering switch over the last\n"
    "  \"cutoff_feather_depth\" Angstrom.\n"
    "- **Monte Carlo generalized Born energies are approximate.** A move recomputes the pair\n"
    "  energies only near the move (\"gb_cutoff [A]\", default 8 A), though the Born radii of more\n"
    "  residues change; pairs further away keep stale values until a later move comes near. The\n"
    "  running Egb in `E.dat` (and the dE of each move) therefore differs from a full recompute.\n"
    "  Measured on a protein (the 51 residues of chain A of the NMR structure 1LCD, 300 K, cut-off\n"
    "  14 A, 100,000 steps, packed precision): at checks every 1,000 steps the difference was\n"
    "  0.035 kcal/mol in the median, 0.14 at the 90th percentile and at most 0.94 kcal/mol\n"
    "  (double precision, 50,000 steps: 0.026, 0.12, 0.52). It does not grow with the run: 0.002\n"
    "  to 0.06 kcal/mol at checks every 10,000 steps, 0.045 after 100,000 steps without a check.\n"
    "  A rigid-body move of a lone protein, whose true change of Egb is 0, picks up the stale pair\n"
    "  energies in its dE (up to 0.6-0.9 kcal/mol, about kT; 2-10 % of these moves were rejected,\n"
    "  none with \"gb_cutoff [A]\" 16 A, as none in vacuum).\n"
    "  \"freq_check\" recomputes every energy every \"freq_check\" steps and continues from the\n"
    "  recomputed values; \"gb_cutoff [A]\" of at least the cut-off plus the skin makes the moves\n"
    "  exact, at about twice the cost.\n"
    "- **\"T [K]\" is ignored by replica exchange** (the temperatures come from\n"
    "  `remc_temperature.dat`), and a continued run keeps the \"random number seed\" state of the\n"
    "  state file.\n";
// clang-format on
