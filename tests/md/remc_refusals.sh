#!/bin/sh
# Replicas that disagree are refused before the first exchange: every process ends, with status
# 1 and a message that names the replica and what differs, on standard error and in the log of
# every replica; none is left waiting in an exchange (each run has a time limit, and a run that
# reaches it fails the case). A continuation already at "max_steps" says so and runs nothing, and
# a negative "max_steps" runs no step, as 0 does.
# Usage: remc_refusals.sh <mpiexec> <program> <source dir>
set -u
MPIEXEC=$1
PROGRAM=$2
SRC=$3
WORK=$(mktemp -d /tmp/zelko_remc_refusals.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$SRC/tests/md/remc_lib.sh"

# replicas <dir> <n> <mode> : n replicas of the example peptide, 600 steps, exchanges every 100
# steps, a restart file every 300.
replicas() {
    peptide_replicas "$1" "$2" "$3" 600 100 "300\n310\n320\n330\n"
}

# run <dir> <n> [argument]: the README's command from the start directory, with a time limit.
run() {
    (cd "$WORK/$1" && timeout 60 "$MPIEXEC" -n "$2" "$PROGRAM" ${3:-} \
        > "$WORK/$1/stdout.txt" 2> "$WORK/$1/stderr.txt")
}


# refused <case> <n> <argument> <text>...: the run ends with status 1 (not by the time limit),
# every text is on standard error and in the log of every replica, and no other file was
# written, changed or removed.
refused() {
    c=$1
    n=$2
    arg=$3
    shift 3
    before=$(outputs "$c")
    run "$c" "$n" "$arg"
    status=$?
    [ "$(outputs "$c")" = "$before" ] || fail "$c: files of the replicas changed"
    [ $status -eq 1 ] || fail "$c: status $status (124: a process was left waiting)"
    for text in "$@"; do
        grep -qF -- "$text" "$WORK/$c/stderr.txt" || fail "$c: '$text' not on standard error"
        r=0
        while [ $r -lt "$n" ]; do
            grep -qF -- "$text" "$WORK/$c/rep$r/log.txt" || fail "$c: '$text' not in rep$r/log.txt"
            r=$((r + 1))
        done
    done
    [ $FAILED -eq 0 ] || { echo "--- $c"; tail -n 5 "$WORK/$c/stderr.txt"; }
}

# A restart at step 600 in every replica of <dir> (two halves of 300 steps), and a copy of
# each replica's restart file of step 300 in system_restart.300.
continued() {
    replicas "$1" "$2" "$3"
    for f in "$WORK/$1"/rep*/zelko_input.txt; do set_value "$f" max_steps 300; done
    run "$1" "$2" new || fail "$1: first half ended with status $?"
    for d in "$WORK/$1"/rep*; do cp "$d/system_restart" "$d/system_restart.300"; done
    for f in "$WORK/$1"/rep*/zelko_input.txt; do set_value "$f" max_steps 600; done
    run "$1" "$2" || fail "$1: second half ended with status $?"
}

HEADER="do not agree"

# The cases, new runs: one replica with another max_steps, exchange interval, system or
# temperature list, Monte Carlo and MD replicas.
for mode in "REMC simulation" "REMD simulation"; do
    tag=$(echo "$mode" | cut -c1-4)
    replicas "steps_$tag" 2 "$mode"
    set_value "$WORK/steps_$tag/rep1/zelko_input.txt" max_steps 300
    refused "steps_$tag" 2 new "$HEADER" "max_steps: rep0: 600; rep1: 300"

    replicas "swap_$tag" 3 "$mode"
    set_value "$WORK/swap_$tag/rep2/zelko_input.txt" freq_remc_swap 150
    refused "swap_$tag" 3 new "freq_remc_swap: rep0, rep1: 100; rep2: 150"

    # The replicas wait for each other at every restart write.
    replicas "restarts_$tag" 2 "$mode"
    set_value "$WORK/restarts_$tag/rep0/zelko_input.txt" freq_state_restart_out 200
    refused "restarts_$tag" 2 new "freq_state_restart_out: rep0: 200; rep1: 300"
done

replicas system 2 "REMC simulation"
echo "ACE ALA ALA AME" > "$WORK/system/rep1/sequence.txt"
refused system 2 new "system: rep0: 150 atoms in 12 residues" "; rep1: " \
    " atoms in 4 residues and 1 molecules"

# The same residues in another order: as many atoms, residues and molecules.
replicas same_size 2 "REMC simulation"
sed -i 's/ALA GLU LYS/GLU ALA LYS/' "$WORK/same_size/rep1/sequence.txt"
cmp -s "$WORK/same_size/rep0/sequence.txt" "$WORK/same_size/rep1/sequence.txt" &&
    fail "same_size: the sequences are the same"
refused same_size 2 new "system: rep0: 150 atoms in 12 residues and 1 molecules (checksum" \
    "; rep1: 150 atoms in 12 residues and 1 molecules (checksum"

replicas temperatures 2 "REMD simulation"
printf "300\n320\n" > "$WORK/temperatures/rep1/remc_temperature.dat"
refused temperatures 2 new "temperatures: rep0: 300 310; rep1: 300 320"

# Replicas of one system whose energy function or dynamics differ would exchange between two
# ensembles: a setting of the energy, the cut-off, the force field's charges, the MD time step.
replicas gbsa 2 "REMC simulation"
set_value "$WORK/gbsa/rep1/zelko_input.txt" use_gbsa 1
refused gbsa 2 new "$HEADER" "use_gbsa: rep0: 0; rep1: 1" "r_probe [A]: rep0: not used; rep1: 1.4"

replicas cutoff 2 "REMD simulation"
for f in "$WORK"/cutoff/rep*/zelko_input.txt; do set_value "$f" use_cutoff 1; done
set_value "$WORK/cutoff/rep1/zelko_input.txt" "cutoff [A]" 12
refused cutoff 2 new "cutoff [A]: rep0: 14; rep1: 12"

replicas charges 3 "REMC simulation"
sed -i 's/^\( *140  HC  .*\)0\.060000/\10.061000/' "$WORK/charges/rep2/oplsaa_forcefield.dat"
cmp -s "$WORK/charges/rep0/oplsaa_forcefield.dat" "$WORK/charges/rep2/oplsaa_forcefield.dat" &&
    fail "charges: the force fields are the same"
refused charges 3 new "force-field parameters: rep0, rep1: checksum" \
    "(from oplsaa_forcefield.dat and zelko_protein_database.dat)"

# A residue database of other geometry builds another molecule: one bond length of lysine.
replicas geometry 2 "REMC simulation"
sed -i '/^LYS /,/^$/s/^\(   CB  .*\)  1\.54[0-9][0-9] /\1  1.5600 /' \
    "$WORK/geometry/rep1/zelko_protein_database.dat"
[ "$(diff "$WORK/geometry/rep0/zelko_protein_database.dat" \
    "$WORK/geometry/rep1/zelko_protein_database.dat" | grep -c '^>')" -eq 3 ] ||
    fail "geometry: not the three CB lines of lysine changed"
refused geometry 2 new "residue geometry: rep0: checksum" \
    "; rep1: checksum " "of the bond lengths and angles of the zelko_protein_database.dat entries"

replicas timestep 2 "REMD simulation"
set_value "$WORK/timestep/rep1/zelko_input.txt" "MD timestep [fs]" 1
refused timestep 2 new "MD timestep [fs]: rep0: 2; rep1: 1"

# Temperature lists that cannot be used, even in one replica: a number with a decimal comma
# (which once read as its whole part), and one temperature twice (whose replicas a continuation
# could never tell apart).
replicas comma 2 "REMD simulation"
printf "300\n330,5\n" > "$WORK/comma/rep1/remc_temperature.dat"
refused comma 2 new "REMC error: the temperature list of a replica cannot be used" \
    "rep1: load_temperature_list: line 2 of remc_temperature.dat holds no positive temperature: 330,5"
replicas equal 2 "REMC simulation"
for r in 0 1; do printf "300\n300\n" > "$WORK/equal/rep$r/remc_temperature.dat"; done
refused equal 2 new "line 2 of remc_temperature.dat repeats the temperature 300 K of line 1"

# Processes in other modes: one replica-exchange process would wait for the others for ever.
replicas modes 2 "REMC simulation"
set_value "$WORK/modes/rep1/zelko_input.txt" mode "MC simulation"
refused modes 2 new "the processes run in different modes" 'rep1 (process 2) runs "MC simulation"'
replicas remc_remd 2 "REMC simulation"
set_value "$WORK/remc_remd/rep0/zelko_input.txt" mode "REMD simulation"
refused remc_remd 2 new 'rep0 (process 1) runs "REMD simulation"' \
    'rep1 (process 2) runs "REMC simulation"'

# Continuations: restart files of different steps with no copy that joins them (one put back
# by hand; a stop while the replicas write theirs leaves one step that all hold), a replica
# without its restart file, and a run already at its end.
continued cont 4 "REMC simulation"
cp -r "$WORK/cont" "$WORK/steps_apart"
cp "$WORK/steps_apart/rep0/system_restart.300" "$WORK/steps_apart/rep0/system_restart"
for f in "$WORK/steps_apart"/rep*/zelko_input.txt; do set_value "$f" max_steps 1200; done
refused steps_apart 4 "" \
    "run: rep0: continued from system_restart at step 300; rep1, rep2, rep3: continued from system_restart at step 600" \
    "Put back in every replica the restart files of one step, or start afresh with: mpiexec.mpich -n 4 zelko_mpi new"

cp -r "$WORK/cont" "$WORK/restart_lost"
rm "$WORK/restart_lost/rep2/system_restart"
for f in "$WORK/restart_lost"/rep*/zelko_input.txt; do set_value "$f" max_steps 1200; done
refused restart_lost 4 "" \
    "run: rep0, rep1, rep3: continued from system_restart at step 600; rep2: a new run" \
    "(a new run stopped in its start-up has moved those of some replicas to system_restart.old"

# A FIFO in the place of a replica's copy or restart file (no stop leaves one) is refused before
# it is opened: opening it would wait for a writer, and every replica with it.
for name in system_restart.tmp system_restart; do
    c=fifo_$(echo "$name" | tr . _)
    cp -r "$WORK/cont" "$WORK/$c"
    rm -f "$WORK/$c/rep1/$name"
    mkfifo "$WORK/$c/rep1/$name"
    for f in "$WORK/$c"/rep*/zelko_input.txt; do set_value "$f" max_steps 1200; done
    refused "$c" 4 "" "REMC error: a replica's restart file or its copy is not a file" \
        "rep1: $name: it is not a regular file" "Nothing was changed: move it away"
done

continued mdcont 2 "REMD simulation"
cp "$WORK/mdcont/rep1/system_restart.300" "$WORK/mdcont/rep1/system_restart"
refused mdcont 2 "" "rep0: continued from system_restart at step 600; rep1: continued from"

# Already at max_steps: nothing is simulated or rewritten, and the run says so.
before=$(cat "$WORK/cont"/rep*/E.dat "$WORK/cont"/rep*/output.dat | md5sum)
run cont 4
status=$?
[ $status -eq 0 ] || fail "at max_steps: status $status"
text="REMC: the continued run is at step 600 and max_steps is 600: there is nothing to simulate"
grep -qF "$text" "$WORK/cont/stdout.txt" || fail "at max_steps: no message on standard output"
for r in 0 1 2 3; do
    grep -qF "$text" "$WORK/cont/rep$r/log.txt" || fail "at max_steps: not in rep$r/log.txt"
done
[ "$(cat "$WORK/cont"/rep*/E.dat "$WORK/cont"/rep*/output.dat | md5sum)" = "$before" ] ||
    fail "at max_steps: the outputs changed"

# A negative max_steps runs no step, as 0 does: status 0, and the same files with the same
# contents in every replica (but the log, which echoes the value).
for mode in "REMC simulation" "REMD simulation"; do
    tag=$(echo "$mode" | cut -c1-4)
    for steps in 0 -5; do
        replicas "none_${tag}_$steps" 2 "$mode"
        for f in "$WORK/none_${tag}_$steps"/rep*/zelko_input.txt; do
            set_value "$f" max_steps "$steps"
        done
        run "none_${tag}_$steps" 2 new || fail "max_steps $steps in $mode: status $?"
    done
    for r in 0 1; do
        a="$WORK/none_${tag}_0/rep$r"
        b="$WORK/none_${tag}_-5/rep$r"
        [ "$(cd "$a" && ls)" = "$(cd "$b" && ls)" ] || fail "max_steps -5 in $mode: other files"
        for f in $(cd "$a" && ls); do
            case $f in log.txt | zelko_input.txt | output.dat) continue ;; esac
            cmp -s "$a/$f" "$b/$f" || fail "max_steps -5 in $mode: rep$r/$f differs"
        done
        grep -q "Simulation summary" "$b/output.dat" || fail "max_steps -5 in $mode: no summary"
    done
done

[ $FAILED -eq 0 ] || exit 1
echo "remc refusal test passed"
exit 0
