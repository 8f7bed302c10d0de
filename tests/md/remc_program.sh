#!/bin/sh
# Replica exchange through the message-passing program, started as the README says: from a start
# directory that holds rep0, rep1, ..., one working directory per process.
# Usage: remc_program.sh <mpiexec> <program> <source dir>
set -u
MPIEXEC=$1
PROGRAM=$2
SRC=$3
WORK=$(mktemp -d /tmp/zelko_remc.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/*/stderr.txt "$WORK"/*/rep*/log.txt; do
        [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
    done
    exit 1
}

# replica <start dir> <rank> <temperature file text> [mode]
# The example peptide, 1200 steps in blocks of 300 between exchanges, restart file every 300.
replica() {
    d="$WORK/$1/rep$2"
    mkdir -p "$d"
    sed -e "s/^mode .*/mode                                    ${4:-REMC simulation}/" \
        -e 's/^max_steps .*/max_steps                               1200/' \
        -e 's/^freq_E_out .*/freq_E_out                              100/' \
        -e 's/^freq_check .*/freq_check                              300/' \
        -e 's/^freq_state_restart_out .*/freq_state_restart_out                  300/' \
        "$SRC/examples/peptide_mc/zelko_input.txt" > "$d/zelko_input.txt"
    echo "freq_remc_swap                          300" >> "$d/zelko_input.txt"
    cp "$SRC/examples/peptide_mc/sequence.txt" "$SRC/data/oplsaa_forcefield.dat" \
        "$SRC/data/zelko_protein_database.dat" "$d/"
    printf "$3" > "$d/remc_temperature.dat"
}

# replicas <start dir> <n> <temperature file text> [mode]
replicas() {
    r=0
    while [ $r -lt "$2" ]; do
        replica "$1" $r "$3" "${4:-REMC simulation}"
        r=$((r + 1))
    done
}

# run <start dir> <processes> [argument]: the README's command, from the start directory; a run
# that hangs counts as failed.
run() {
    (cd "$WORK/$1" && timeout 100 "$MPIEXEC" -n "$2" "$PROGRAM" ${3:-} \
        > "$WORK/$1/stdout.txt" 2> "$WORK/$1/stderr.txt")
}

max_steps() {
    for f in "$WORK/$1"/rep*/zelko_input.txt; do
        sed -i "s/^max_steps .*/max_steps                               $2/" "$f"
    done
}

last_step() {
    tail -n 1 "$1" | awk '{print $1}'
}

T4="300\n310\n320\n330\n"

# history <replica dir> <start temperature>: the exchange lines of the replica's log.txt,
# "REMC: exchange at step S: T = A K -> B K", form one chain from the start temperature (A is
# always the temperature the line before left), and the set temperature that Monte Carlo writes
# into every row of NPT.dat is the one they give that step: A up to step S, B after it. Prints
# the number of exchange lines.
history() {
    awk -v start="$2" '
        FNR == NR && $1 == "REMC:" && $2 == "exchange" {
            n++; s = $5; sub(/:$/, "", s); S[n] = s + 0; A[n] = $8 + 0; B[n] = $11 + 0
            if ($3 != "at" || $4 != "step" || $6 != "T" || $7 != "=" || $9 != "K" ||
                $10 != "->" || $12 != "K" || NF != 12) { print "bad line: " $0; bad = 1 }
            next
        }
        FNR == NR { next }
        FNR == 1 {
            T = start
            for (i = 1; i <= n; i++) {
                if (A[i] != T) { print "line " i " leaves " A[i] " K, not " T " K"; bad = 1 }
                if (i > 1 && S[i] <= S[i - 1]) { print "line " i " goes back in steps"; bad = 1 }
                T = B[i]
            }
            next
        }
        {
            T = start
            for (i = 1; i <= n; i++) if (S[i] < $1) T = B[i]
            rows++
            if ($2 + 0 != T) { print "step " $1 ": NPT.dat " $2 " K, the exchanges " T " K"; bad = 1 }
        }
        END { if (bad || rows == 0) exit 1; print n }
    ' "$1/log.txt" "$1/NPT.dat"
}

# Four Monte Carlo replicas, each in its own directory.
replicas full 4 "$T4"
run full 4 new || fail "four-replica run ended with status $?"
[ -e "$WORK/full/log.txt" ] && fail "a process wrote its log into the start directory"
for r in 0 1 2 3; do
    d="$WORK/full/rep$r"
    grep -q "REMC: process  $((r + 1)) of  4 - running on .* - T = 3${r}0 K" "$d/log.txt" ||
        fail "rep$r start line"
    grep -q "REMC: ran seed idum0 = $((-4711 * (r + 1)))$" "$d/log.txt" || fail "rep$r seed"
    [ "$(last_step "$d/E.dat")" = "1200" ] || fail "rep$r: last energy line not at step 1200"
    [ -s "$d/dE.dat" ] && [ -s "$d/system_restart" ] && [ -s "$d/output.dat" ] ||
        fail "rep$r: missing output"
done
# Four exchanges of one or two pairs each; the neighbouring temperatures exchange now and then.
line=$(grep "REMC moves" "$WORK/full/rep0/output.dat") || fail "no REMC line on rank 0"
acc=$(echo "$line" | awk -F'[:/]' '{print $2 + 0}')
tried=$(echo "$line" | awk -F'[:/]' '{print $3 + 0}')
[ "$tried" -ge 4 ] && [ "$tried" -le 8 ] || fail "exchanges tried: $line"
[ "$acc" -ge 1 ] || fail "no exchange accepted: $line"
grep -q "REMC moves" "$WORK/full/rep1/output.dat" && fail "rank 1 reports exchanges"
# Every accepted exchange changes the temperature of two replicas, and each says so in its log.
lines=0
for r in 0 1 2 3; do
    k=$(history "$WORK/full/rep$r" "3${r}0") || fail "rep$r exchange history: $k"
    lines=$((lines + k))
done
[ "$lines" -eq $((2 * acc)) ] || fail "$lines exchange lines in the logs for $acc exchanges"
for a in 0 1 2; do
    for b in 1 2 3; do
        [ $a -lt $b ] && cmp -s "$WORK/full/rep$a/E.dat" "$WORK/full/rep$b/E.dat" &&
            fail "rep$a and rep$b ran the same trajectory"
    done
done

# The same run stopped at step 600 and continued from the restart files gives the same numbers.
replicas split 4 "$T4"
max_steps split 600
run split 4 new || fail "first half ended with status $?"
max_steps split 1200
run split 4 || fail "continued run ended with status $?"
for r in 0 1 2 3; do
    d="$WORK/split/rep$r"
    grep -q "continue simulation from MC step 600" "$d/log.txt" || fail "rep$r did not continue"
    cmp -s "$WORK/full/rep$r/E.dat" "$d/E.dat" || fail "rep$r: continued E.dat differs"
    cmp -s "$WORK/full/rep$r/dE.dat" "$d/dE.dat" || fail "rep$r: continued dE.dat differs"
done
grep -Eq "REMC: restart: simulation  4 was running replica  [1-4] at T = 3[0-3]0 K" \
    "$WORK/split/rep0/log.txt" || fail "restart line of process 4"
# The continuation goes on with the exchange history of the run it continues.
for r in 0 1 2 3; do
    history "$WORK/split/rep$r" "3${r}0" > /dev/null || fail "rep$r continued exchange history"
    [ "$(grep "REMC: exchange" "$WORK/split/rep$r/log.txt")" = \
        "$(grep "REMC: exchange" "$WORK/full/rep$r/log.txt")" ] || fail "rep$r: continued exchanges"
done
[ "$(grep "REMC moves" "$WORK/split/rep0/output.dat")" = "$line" ] || fail "continued REMC line"

# MD replicas likewise: start velocities at each replica's temperature, and a continuation that
# finds every replica's temperature again and gives the same numbers.
replicas mdfull 2 "300\n310\n" "REMD simulation"
run mdfull 2 new || fail "MD replicas ended with status $?"
grep -q "MB distributed start-up velocities for T = 300.000 K" "$WORK/mdfull/rep0/log.txt" ||
    fail "rep0 velocities"
grep -q "MB distributed start-up velocities for T = 310.000 K" "$WORK/mdfull/rep1/log.txt" ||
    fail "rep1 velocities"
mdline=$(grep "REMC moves" "$WORK/mdfull/rep0/output.dat") || fail "no REMC line of the MD run"
echo "$mdline" | grep -Eq ": +[0-4] / +4 " || fail "MD exchanges: $mdline"
mdacc=$(echo "$mdline" | awk -F'[:/]' '{print $2 + 0}')
mdlines=$(cat "$WORK/mdfull/rep0/log.txt" "$WORK/mdfull/rep1/log.txt" | grep -c "REMC: exchange")
[ "$mdlines" -eq $((2 * mdacc)) ] || fail "$mdlines MD exchange lines for $mdacc exchanges"
replicas mdsplit 2 "300\n310\n" "REMD simulation"
max_steps mdsplit 600
run mdsplit 2 new || fail "first half of the MD replicas ended with status $?"
max_steps mdsplit 1200
run mdsplit 2 || fail "continued MD replicas ended with status $?"
for r in 0 1; do
    [ "$(last_step "$WORK/mdsplit/rep$r/E.dat")" = "1200" ] || fail "MD rep$r last step"
    cmp -s "$WORK/mdfull/rep$r/E.dat" "$WORK/mdsplit/rep$r/E.dat" ||
        fail "MD rep$r: continued E.dat differs"
done
grep -Eq "REMC: restart: simulation  1 was running replica  [12] at T = 3[01]0 K" \
    "$WORK/mdsplit/rep0/log.txt" || fail "MD restart line"
[ "$(grep "REMC moves" "$WORK/mdsplit/rep0/output.dat")" = "$mdline" ] || fail "MD REMC line"

# A stop while the replicas wrote their restart files of step 900 (the ones before hold step
# 600). Each replica writes its copy system_restart.tmp whole, all wait for each other, and only
# then does each put its copy in place: whatever the moment, every replica holds one step, and
# the continuation goes on from the newest such step with the numbers of the uninterrupted run.
# The directories are those of a run to step 900 (tables and trajectories to 900) with the
# restart files of step 600 of a run to 600; stopped_at() puts what a stop leaves in place.
# stopped <case> <n> <run to 600> <run to 900>
stopped() {
    cp -r "$WORK/$4" "$WORK/$1"
    r=0
    while [ $r -lt "$2" ]; do
        cp "$WORK/$3/rep$r/system_restart" "$WORK/$1/rep$r/system_restart"
        r=$((r + 1))
    done
    max_steps "$1" 1200
}
# stopped_at <case> <run to 900> <replica> <what>: the restart file of step 900 of the replica,
# in place, as a whole copy, or as a copy cut short while it was written.
stopped_at() {
    restart_900="$WORK/$2/rep$3/system_restart"
    case $4 in
    in_place) cp "$restart_900" "$WORK/$1/rep$3/system_restart" ;;
    copy) cp "$restart_900" "$WORK/$1/rep$3/system_restart.tmp" ;;
    cut) head -c 5000 "$restart_900" > "$WORK/$1/rep$3/system_restart.tmp" ;;
    esac
}
# continued_as <case> <n> <uninterrupted run> <step> <run of the step>: the continuation ran from
# <step> in every replica and gave the tables of the uninterrupted run. It writes no restart file
# ("freq_state_restart_out" 0), so what each replica holds after it is what settling its restart
# files left: the restart file of the step, byte for byte that of <run of the step>, and no copy.
continued_as() {
    for f in "$WORK/$1"/rep*/zelko_input.txt; do
        sed -i 's/^freq_state_restart_out .*/freq_state_restart_out                  0/' "$f"
    done
    run "$1" "$2" || fail "$1: continuation ended with status $?"
    r=0
    while [ $r -lt "$2" ]; do
        d="$WORK/$1/rep$r"
        grep -q "REMC: every replica holds the restart of step $4; this one continues from" \
            "$d/log.txt" || fail "$1: rep$r did not choose step $4"
        grep -q "continue simulation from MC step $4" "$d/log.txt" || fail "$1: rep$r step"
        for f in E.dat dE.dat; do
            [ -f "$WORK/$3/rep$r/$f" ] || continue
            cmp -s "$WORK/$3/rep$r/$f" "$d/$f" || fail "$1: rep$r/$f differs"
        done
        [ -e "$d/system_restart.tmp" ] && fail "$1: rep$r kept its copy"
        cmp -s "$WORK/$5/rep$r/system_restart" "$d/system_restart" ||
            fail "$1: rep$r/system_restart is not the restart of step $4"
        r=$((r + 1))
    done
    [ "$(grep "REMC moves" "$WORK/$1/rep0/output.dat")" = \
        "$(grep "REMC moves" "$WORK/$3/rep0/output.dat")" ] || fail "$1: REMC line"
}
replicas to600 4 "$T4"
max_steps to600 600
run to600 4 new || fail "run to step 600 ended with status $?"
replicas to900 4 "$T4"
max_steps to900 900
run to900 4 new || fail "run to step 900 ended with status $?"
# Before the wait: copies whole, one cut short, one not begun.
stopped copying 4 to600 to900
stopped_at copying to900 0 copy
stopped_at copying to900 1 cut
stopped_at copying to900 2 copy
continued_as copying 4 full 600 to600
grep -q "REMC: removed system_restart.tmp, a restart of step 900, which the run does not" \
    "$WORK/copying/rep0/log.txt" || fail "copying: rep0 removal line"
grep -q "REMC: removed system_restart.tmp, a restart cut short while it was written" \
    "$WORK/copying/rep1/log.txt" || fail "copying: rep1 removal line"
# Between the first and the last replica putting its copy in place.
stopped putting 4 to600 to900
stopped_at putting to900 0 in_place
stopped_at putting to900 1 in_place
stopped_at putting to900 2 copy
stopped_at putting to900 3 copy
continued_as putting 4 full 900 to900
for r in 2 3; do
    grep -q "continues from system_restart.tmp, written whole before the run stopped" \
        "$WORK/putting/rep$r/log.txt" || fail "putting: rep$r source line"
    grep -q "REMC: put system_restart.tmp, the restart of step 900, in place as system_restart" \
        "$WORK/putting/rep$r/log.txt" || fail "putting: rep$r put in place"
done
# After: every copy in place, and one replica begun on the copy of its next write.
stopped after 4 to600 to900
for r in 0 1 2 3; do stopped_at after to900 $r in_place; done
stopped_at after to900 3 cut
continued_as after 4 full 900 to900
# MD replicas, between the first and the last put.
replicas mdto600 2 "300\n310\n" "REMD simulation"
max_steps mdto600 600
run mdto600 2 new || fail "MD run to step 600 ended with status $?"
replicas mdto900 2 "300\n310\n" "REMD simulation"
max_steps mdto900 900
run mdto900 2 new || fail "MD run to step 900 ended with status $?"
stopped mdputting 2 mdto600 mdto900
stopped_at mdputting mdto900 1 in_place
stopped_at mdputting mdto900 0 copy
continued_as mdputting 2 mdfull 900 mdto900

# Replicas that differ only in how they sample, Monte Carlo moves or the collisions of one
# thermostat, exchange as any others; a temperature list may say its unit after a blank.
set_line() {
    grep -v "^$2 " "$1" > "$1.new"
    printf "%-40s%s\n" "$2" "$3" >> "$1.new"
    mv "$1.new" "$1"
}
replicas sampling 2 "300 K\n310 K\n"
printf "300\n310\n" > "$WORK/sampling/rep1/remc_temperature.dat"
f="$WORK/sampling/rep1/zelko_input.txt"
set_line "$f" "conrot window_move_prob" 0.5
set_line "$f" "conrot a" 90
set_line "$f" "fixed chain ends" 1
set_line "$f" "prob rigidbodymove/MC scan" 0.3
run sampling 2 new || fail "replicas of other moves ended with status $?"
grep -q "REMC: loaded 1 with T = 300 K" "$WORK/sampling/rep0/log.txt" || fail "300 K not read"
grep -Eq "REMC moves +: +[0-9]+ / +4 " "$WORK/sampling/rep0/output.dat" || fail "sampling: no exchanges"
replicas collisions 2 "300\n310\n" "REMD simulation"
for r in 0 1; do set_line "$WORK/collisions/rep$r/zelko_input.txt" thermostat 1; done
f="$WORK/collisions/rep1/zelko_input.txt"
set_line "$f" "Collision frequency [steps]" 50
set_line "$f" "Collision ratio [of all atoms]" 0.2
run collisions 2 new || fail "replicas of other collisions ended with status $?"
grep -Eq "REMC moves +: +[0-9]+ / +4 " "$WORK/collisions/rep0/output.dat" ||
    fail "collisions: no exchanges"

# Failures end every process with a non-zero status and say why.
# One process: nothing to exchange with.
replicas single 1 "300\n310\n"
run single 1 new && fail "a one-process run succeeded"
for f in "$WORK/single/rep0/log.txt" "$WORK/single/stderr.txt"; do
    grep -q "REMC error: at least 2 processes required for replica exchange simulations." "$f" ||
        fail "one-process error line in $f"
done
[ -e "$WORK/single/rep0/output.dat" ] && fail "one-process run wrote a summary"

# Two processes sharing one directory would overwrite each other's files.
mkdir -p "$WORK/shared"
replica shared 0 "300\n310\n"
mv "$WORK/shared/rep0" "$WORK/shared/here"
(cd "$WORK/shared/here" && timeout 100 "$MPIEXEC" -n 2 "$PROGRAM" new > stdout.txt 2> stderr.txt) &&
    fail "two processes in one directory ran"
grep -q "share the working directory" "$WORK/shared/here/stderr.txt" || fail "shared: no message"
grep -q "mpiexec.mpich -n 2 zelko_mpi" "$WORK/shared/here/log.txt" || fail "shared: log line"
[ -e "$WORK/shared/here/E.dat" ] && fail "shared: a process simulated"

# One temperature for two replicas: both end.
replicas few 2 "300\n"
run few 2 new && fail "a run with one temperature for two replicas succeeded"
cat "$WORK/few/rep0/log.txt" "$WORK/few/rep1/log.txt" |
    grep -q "REMC error: number of replicas (2)  >  number of temperatures (1)  in remc_temperature.dat" ||
    fail "too few temperatures line"
grep -q "REMC error: number of replicas (2)" "$WORK/few/stderr.txt" || fail "too few: stderr"
[ -e "$WORK/few/rep0/E.dat" ] || [ -e "$WORK/few/rep1/E.dat" ] && fail "a replica simulated"

# A fatal error of one process (no temperature file) ends the other, which would otherwise wait
# at the first exchange for ever.
replicas lost 2 "300\n310\n"
rm "$WORK/lost/rep1/remc_temperature.dat"
run lost 2 new
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] || fail "one process failing: status $status"
for f in "$WORK/lost/rep1/log.txt" "$WORK/lost/stderr.txt"; do
    grep -q "load_temperature_list: Could not open file: remc_temperature.dat" "$f" ||
        fail "lost: message in $f"
done
echo "remc program test passed"
exit 0
