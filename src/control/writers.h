// Text writers of the current structure: PDB files and movie frames, the z-matrix file, the
// debug summary, and the cutting of text outputs when a run is continued.
#pragma once

#include <cstdint>
#include <cstdio>

#include "control/fileguard.h"
#include "state.h"

// The PDB body of the whole system (restraint remarks, box, ATOM and TER lines); no "END".
void save_pdb_atoms(FILE *f, state *s);
// One ATOM line. Serial and residue numbers wrap to fit their columns; a coordinate that does
// not fit its eight columns ends the run with status 1.
void print_pdb_atom_line(FILE *f, const atom *a, const char *resname, char chain, int resnum);
void pdbsave_with_info(const char *filename, state *s);
void pdbsave(const char *filename, state *s);
// One model of a PDB movie, flushed; a failed write ends the run naming `filename`, or the
// state's stream name when it is null.
void pdbsave_movie_append(state *s, FILE *f, int frame, const char *filename = nullptr);
// "sys%011.0f.z" and "sys%011.0f.pdb" for the current step.
void print_zmat_and_pdb(state *s);
void print_mcpro_zmatrix(const char *filename, state *s);
// "structure_check.pdb" and the state file "system_check".
void print_output(state *s);
void print_state_summary(const char *filename, state *s);
void pdbsave_membrane(const char *filename, state *s, double twist, double tilt, double z,
                      float dE);
void make_string_printable(char *text);

// Continuation of a text table: the cut before its first line whose step (first number)
// exceeds `step`, an unfinished last line dropped too. Reads only. Ends the run, naming the
// file and line, when the last line that would stay is not a row of the table (a step up to
// `step` first and, with numbers_only, nothing but finite numbers).
output_cut plan_table_cut(const char *filename, int64_t step, bool numbers_only);
// Continuation of the PDB movie: the cut before its first frame whose "REMARK    MC step:"
// exceeds `step`, an unfinished last frame dropped too. Reads only. Ends the run when what would
// stay is not text or does not end with a whole frame.
output_cut plan_movie_cut(const char *filename, int64_t step);
// plan_table_cut (numbers only) and the cut.
void truncate_output_file(const char *filename, int64_t step);
// plan_movie_cut and the cut.
void truncate_pdb_movie(const char *filename, int64_t step);
