#!/bin/sh
# Replica-exchange runs stopped, or failing in one replica, at a chosen moment: a wrapper loaded
# with LD_PRELOAD (fault_call.c) makes one call of one process fail or hang, and a hung run is
# killed with kill -9 as a batch system would. Whatever the moment, no replica's files are mixed
# with another run's, and a run that can go on does, with the numbers of the uninterrupted run.
# Usage: remc_stops.sh <mpiexec> <program> <source dir> <fault wrapper library>
set -u
MPIEXEC=$1
PROGRAM=$2
SRC=$3
FAULT=$4
WORK=$(mktemp -d /tmp/zelko_remc_stops.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$SRC/tests/md/remc_lib.sh"

# replicas <case> <n> [random seed]: n Monte Carlo replicas of the example peptide, 1200 steps,
# an exchange and a restart file every 300 steps.
replicas() {
    peptide_replicas "$1" "$2" "REMC simulation" 1200 300 "300\n310\n320\n"
    for f in "$WORK/$1"/rep*/zelko_input.txt; do
        set_value "$f" "  random number seed (must be < 0)" "${3:--4711}"
    done
}

max_steps() {
    for f in "$WORK/$1"/rep*/zelko_input.txt; do
        sed -i "s/^max_steps .*/max_steps                               $2/" "$f"
    done
}

# run <case> <n> <argument> [VARIABLE=value ...]: the README's command from the start directory,
# with the wrapper's settings for this run; a run that hangs ends after 100 s (status 124).
run() {
    c=$1
    n=$2
    arg=$3
    shift 3
    (cd "$WORK/$c" && env LD_PRELOAD="$FAULT" "$@" timeout 100 "$MPIEXEC" -n "$n" "$PROGRAM" \
        $arg > stdout.txt 2> stderr.txt)
}

# The step of a state file, from its header (docs/files.md: the step is the int64 at byte 68).
state_step() {
    od -An -t d8 -j 68 -N 8 "$1" | tr -d ' '
}

# same_as_full <case> <n>: the tables are those of the uninterrupted run.
same_as_full() {
    r=0
    while [ $r -lt "$2" ]; do
        for f in E.dat dE.dat; do
            cmp -s "$WORK/full/rep$r/$f" "$WORK/$1/rep$r/$f" || fail "$1: rep$r/$f differs"
        done
        r=$((r + 1))
    done
    [ "$(grep "REMC moves" "$WORK/$1/rep0/output.dat")" = \
        "$(grep "REMC moves" "$WORK/full/rep0/output.dat")" ] || fail "$1: REMC line"
}

# continued_from <case> <text>: every replica's log says it.
continued_from() {
    for r in 0 1 2; do
        grep -q "$2" "$WORK/$1/rep$r/log.txt" || fail "$1: rep$r did not log '$2'"
    done
}

# kill_case <case>: kill -9 every process working in the case's directories, until none is left.
kill_case() {
    while :; do
        pids=$(ls -l /proc/[0-9]*/cwd 2> /dev/null | awk -v d="$WORK/$1" '
            $NF == d || index($NF, d "/") == 1 { split($(NF - 2), p, "/"); print p[3] }')
        [ -z "$pids" ] && return 0
        kill -9 $pids 2> /dev/null
        sleep 0.1
    done
}

# wait_for <seconds> <file>...: until every file exists.
wait_for() {
    t=$(($1 * 10))
    shift
    while [ $t -gt 0 ]; do
        all=1
        for f in "$@"; do [ -e "$f" ] || all=0; done
        [ $all -eq 1 ] && return 0
        sleep 0.1
        t=$((t - 1))
    done
    return 1
}

replicas full 3
run full 3 new || fail "uninterrupted run ended with status $?"

# A replica whose write of its copy fails (disk full) after the others have written theirs: no
# replica puts its copy in place before every copy is whole, so all still hold step 300 in
# system_restart, and the continuation repeats the uninterrupted run.
replicas copy_fails 3
run copy_fails 3 new ZELKO_FAULT_RANK=1 ZELKO_FAULT_CALL=open ZELKO_FAULT_PATH=system_restart.tmp \
    ZELKO_FAULT_NTH=2 ZELKO_FAULT_DELAY=1.5 ZELKO_FAULT_ERRNO=ENOSPC ZELKO_FAULT_ACTION=fail
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] || fail "copy_fails: status $status"
[ -e "$WORK/copy_fails/rep1/fault_hit" ] || fail "copy_fails: the write of step 600 was not reached"
for text in "Could not create file: system_restart.tmp" \
    "system_restart.tmp, the copy that is written whole before it replaces system_restart, cannot be created: No space left on device"; do
    grep -qF "$text" "$WORK/copy_fails/stderr.txt" || fail "copy_fails: '$text' not on stderr"
    grep -qF "$text" "$WORK/copy_fails/rep1/log.txt" || fail "copy_fails: '$text' not in the log"
done
for r in 0 1 2; do
    [ "$(state_step "$WORK/copy_fails/rep$r/system_restart")" = 300 ] ||
        fail "copy_fails: rep$r/system_restart is not of step 300"
done
run copy_fails 3 "" || fail "copy_fails: continuation ended with status $?"
grep -q "REMC: every replica holds the restart of step 300; this one continues from system_restart$" \
    "$WORK/copy_fails/rep0/log.txt" || fail "copy_fails: rep0 did not continue from step 300"
same_as_full copy_fails 3

# A replica whose rename of its whole copy fails (an I/O error): the copy is kept, the message
# says so, and the continuation goes on from that step.
replicas rename_fails 3
run rename_fails 3 new ZELKO_FAULT_RANK=2 ZELKO_FAULT_CALL=rename \
    ZELKO_FAULT_PATH=system_restart.tmp ZELKO_FAULT_NTH=2 ZELKO_FAULT_ACTION=fail
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] || fail "rename_fails: status $status"
text="REMC error: could not put system_restart.tmp, the restart of step 600, in place as system_restart: Input/output error. The copy is kept whole"
grep -qF "$text" "$WORK/rename_fails/stderr.txt" || fail "rename_fails: no message on stderr"
grep -qF "$text" "$WORK/rename_fails/rep2/log.txt" || fail "rename_fails: no message in the log"
[ "$(state_step "$WORK/rename_fails/rep2/system_restart.tmp")" = 600 ] ||
    fail "rename_fails: rep2 lost its copy of step 600"
run rename_fails 3 "" || fail "rename_fails: continuation ended with status $?"
grep -q "REMC: every replica holds the restart of step 600; this one continues from system_restart.tmp, written whole before the run stopped but not yet put in place (system_restart holds step 300)" \
    "$WORK/rename_fails/rep2/log.txt" || fail "rename_fails: rep2 did not continue from its copy"
same_as_full rename_fails 3

# A stop between the writes of the copies and their renames leaves restart files of step 600
# and whole copies of step 900 beside tables that reach 900 (taken here from runs to 600 and to
# 900). fixture <case> [foreign]: these files; with foreign, the copy of replica 1 is that of
# another run of the same system with another seed, at the same temperature.
replicas to600 3
max_steps to600 600
run to600 3 new || fail "run to step 600 ended with status $?"
replicas to900 3
max_steps to900 900
run to900 3 new || fail "run to step 900 ended with status $?"
replicas other900 3 -815
max_steps other900 900
run other900 3 new || fail "run of another seed to step 900 ended with status $?"
T_of() {
    od -An -t f8 -j 84 -N 8 "$1" | tr -d ' '
}
fixture() {
    cp -r "$WORK/to900" "$WORK/$1"
    for r in 0 1 2; do
        cp "$WORK/to600/rep$r/system_restart" "$WORK/$1/rep$r/system_restart"
        cp "$WORK/to900/rep$r/system_restart" "$WORK/$1/rep$r/system_restart.tmp"
    done
    max_steps "$1" 1200
    [ "${2:-}" = foreign ] || return 0
    T1=$(T_of "$WORK/to900/rep1/system_restart")
    for r in 0 1 2; do
        if [ "$(T_of "$WORK/other900/rep$r/system_restart")" = "$T1" ]; then
            cp "$WORK/other900/rep$r/system_restart" "$WORK/$1/rep1/system_restart.tmp"
        fi
    done
    cmp -s "$WORK/$1/rep1/system_restart.tmp" "$WORK/to900/rep1/system_restart" &&
        fail "$1: no copy of another run at rep1's temperature"
}

# One replica refuses its copy (it is of another run: its energies are not those of the row of
# E.dat at step 900): no replica has changed a file, so the restart files of step 600 are still
# a way on once the foreign copy is taken away.
fixture foreign foreign
before=$(outputs foreign)
run foreign 3 ""
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] || fail "foreign: status $status"
grep -qF "but the state file system_restart.tmp, saved at that step" "$WORK/foreign/stderr.txt" ||
    fail "foreign: no refusal of rep1's copy on stderr"
[ "$(outputs foreign)" = "$before" ] || fail "foreign: files of the replicas changed"
rm "$WORK/foreign/rep1/system_restart.tmp"
run foreign 3 "" || fail "foreign: continuation without the foreign copy ended with status $?"
continued_from foreign "continue simulation from MC step 600"
same_as_full foreign 3

# A new run started over such files and stopped in its start-up, when replica 1 has not yet moved
# its restart file aside and the others have moved theirs and their copies: no replica has
# written a table, and the continuation is refused with nothing changed and the way on named.
# Following it (the moved files put back) continues the earlier run.
fixture new_stopped
before_tables=$(cd "$WORK/new_stopped" && cat rep*/E.dat rep*/dE.dat | md5sum)
run new_stopped 3 new ZELKO_FAULT_RANK=1 ZELKO_FAULT_CALL=rename ZELKO_FAULT_PATH=system_restart \
    ZELKO_FAULT_TO=system_restart.old ZELKO_FAULT_ACTION=stall &
started=$!
wait_for 60 "$WORK/new_stopped/rep1/fault_hit" "$WORK/new_stopped/rep0/system_restart.tmp.old" \
    "$WORK/new_stopped/rep2/system_restart.tmp.old" ||
    fail "new_stopped: replicas 0 and 2 did not move their restart files and copies aside"
# Time for a replica that did not wait to write its tables.
sleep 1
kill_case new_stopped
wait $started
[ "$(cd "$WORK/new_stopped" && cat rep*/E.dat rep*/dE.dat | md5sum)" = "$before_tables" ] ||
    fail "new_stopped: a replica wrote its tables before all had moved their files aside"
before=$(outputs new_stopped)
run new_stopped 3 ""
status=$?
[ $status -eq 1 ] || fail "new_stopped: continuation ended with status $status"
for text in "run: rep0, rep2: a new run (no system_restart, or started with new); rep1: continued from system_restart at step 600" \
    "Put back in every replica the restart files of one step (a new run stopped in its start-up has moved those of some replicas to system_restart.old and system_restart.tmp.old, or .old.N), or start afresh with: mpiexec.mpich -n 3 zelko_mpi new"; do
    grep -qF "$text" "$WORK/new_stopped/stderr.txt" || fail "new_stopped: '$text' not on stderr"
done
[ "$(outputs new_stopped)" = "$before" ] || fail "new_stopped: the refusal changed files"
for r in 0 2; do
    d="$WORK/new_stopped/rep$r"
    mv "$d/system_restart.old" "$d/system_restart"
    mv "$d/system_restart.tmp.old" "$d/system_restart.tmp"
done
run new_stopped 3 "" || fail "new_stopped: continuation of the earlier run ended with status $?"
continued_from new_stopped "REMC: every replica holds the restart of step 900"
same_as_full new_stopped 3

[ $FAILED -eq 0 ] || {
    for f in "$WORK"/*/stderr.txt; do
        echo "--- $f"
        tail -n 5 "$f"
    done
    exit 1
}
echo "remc stop test passed"
exit 0
