// The names of the files that a run writes in its working directory (docs/files.md lists them),
// so that an analysis command run in that directory never writes over one of them: a table named
// "E.dat" would replace the run's energy table, one named "system_restart" its restart file.
#pragma once

// What the run keeps in a file of this name, e.g. "the energy table E.dat", or nullptr when no
// run writes such a file. Only the part of the path after its last '/' is compared, whatever the
// directory: a run writes every file into its own directory, so "../rep1/E.dat" is another run's
// table. Numbered and named families count as well ("sys00000001000.pdb", "e_z_helix.dat",
// "helix_global_min.pdb", every name that begins with "system_restart", and the files of an
// earlier run that a new run moved aside, "E.dat.old", "E.dat.old.2"). The names are those of
// RUN_FILES (control/schedule.h).
const char *run_output_kind(const char *path);
