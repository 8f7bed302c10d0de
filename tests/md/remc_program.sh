#!/bin/sh
# Replica exchange run of the example peptide on two processes, each in its own directory.
# Usage: remc_program.sh <mpiexec> <program> <source dir>
set -u
MPIEXEC=$1
PROGRAM=$2
SRC=$3
WORK=$(mktemp -d /tmp/zelko_remc.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/*/log.txt "$WORK"/*/stdout.txt; do
        [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
    done
    exit 1
}

# replica <dir> <temperature file text> [mode]
replica() {
    mkdir -p "$WORK/$1"
    sed -e "s/^mode .*/mode                                    ${3:-REMC simulation}/" \
        -e 's/^max_steps .*/max_steps                               1000/' \
        -e 's/^freq_E_out .*/freq_E_out                              100/' \
        -e 's/^freq_check .*/freq_check                              300/' \
        -e 's/^freq_state_restart_out .*/freq_state_restart_out                  600/' \
        "$SRC/examples/peptide_mc/zelko_input.txt" > "$WORK/$1/zelko_input.txt"
    echo "freq_remc_swap                          300" >> "$WORK/$1/zelko_input.txt"
    cp "$SRC/examples/peptide_mc/sequence.txt" "$SRC/data/oplsaa_forcefield.dat" \
        "$SRC/data/zelko_protein_database.dat" "$WORK/$1/"
    printf "$2" > "$WORK/$1/remc_temperature.dat"
}

# Process r runs in directory <prefix>r, as a replica started in its own directory would.
# run <prefix> <processes> [argument]
run() {
    (cd "$WORK" && "$MPIEXEC" -n "$2" sh -c 'cd "$1$PMI_RANK" && exec "$2" $3 > stdout.txt 2>&1' \
        sh "$1" "$PROGRAM" "${3:-}")
}

# Two replicas at 300 K and 310 K; a third temperature after an empty line is not read.
replica rep0 " 300\n310 \n\n320\n"
replica rep1 "300\n310\n"
run rep 2 new || fail "two-process run ended with status $?"
grep -q "REMC: process  1 of  2 - running on .* - T = 300 K" "$WORK/rep0/log.txt" || fail "rep0 start line"
grep -q "REMC: process  2 of  2 - running on .* - T = 310 K" "$WORK/rep1/log.txt" || fail "rep1 start line"
grep -q "REMC: loaded 3" "$WORK/rep0/log.txt" && fail "read past the empty line"
grep -q "REMC: ran seed idum0 = -4711$" "$WORK/rep0/log.txt" || fail "rank 0 seed"
grep -q "REMC: ran seed idum0 = -9422$" "$WORK/rep1/log.txt" || fail "rank 1 seed"
# max_steps 1000 in blocks of 300: four exchanges, each trying the one pair, and 1200 steps.
grep -Eq "^ REMC moves        : +[0-4] / +4 " "$WORK/rep0/output.dat" || fail "REMC line of rank 0"
grep -q "REMC moves" "$WORK/rep1/output.dat" && fail "rank 1 reports exchanges"
for r in rep0 rep1; do
    last=$(tail -n 1 "$WORK/$r/E.dat" | awk '{print $1}')
    [ "$last" = "1200" ] || fail "$r: last energy line at step $last, not 1200"
    [ -s "$WORK/$r/dE.dat" ] || fail "$r: no dE.dat"
done
cmp -s "$WORK/rep0/E.dat" "$WORK/rep1/E.dat" && fail "both replicas ran the same trajectory"

# Continuation from the restart files of step 1200 up to 1800: two more exchanges, the counters
# carried on, each process's temperature found again in the list.
for r in rep0 rep1; do
    sed -i 's/^max_steps .*/max_steps                               1800/' "$WORK/$r/zelko_input.txt"
done
run rep 2 || fail "continued run ended with status $?"
grep -q "continue simulation from MC step 1200" "$WORK/rep1/log.txt" || fail "rep1 did not continue"
grep -Eq "REMC: restart: simulation  1 was running replica  [12] at T = 3(00|10) K" \
    "$WORK/rep0/log.txt" || fail "restart line of process 1"
grep -Eq "REMC: restart: simulation  2 was running replica  [12] at T = 3(00|10) K" \
    "$WORK/rep0/log.txt" || fail "restart line of process 2"
grep -Eq "^ REMC moves        : +[0-6] / +6 " "$WORK/rep0/output.dat" || fail "continued REMC line"
[ "$(tail -n 1 "$WORK/rep1/E.dat" | awk '{print $1}')" = "1800" ] || fail "continued run's last step"

# One process: the error line, nothing simulated, status 0.
replica single0 "300\n310\n"
run single 1 new || fail "one-process run ended with status $?"
grep -q "REMC error: at least 2 processes required for replica exchange simulations." \
    "$WORK/single0/log.txt" || fail "one-process error line"
[ -e "$WORK/single0/output.dat" ] && fail "one-process run wrote a summary"

# Fewer temperatures than replicas: both processes end, with the error line in the log.
replica few0 "300\n"
replica few1 "300\n"
run few 2 new && fail "a run with one temperature for two replicas succeeded"
# Whichever process finds it first ends the run, and the other may be stopped before it logs.
cat "$WORK/few0/log.txt" "$WORK/few1/log.txt" |
    grep -q "REMC error: number of replicas (2)  >  number of temperatures (1)  in remc_temperature.dat" ||
    fail "too few temperatures line"
[ -e "$WORK/few0/E.dat" ] && fail "a replica without temperature simulated"
[ -e "$WORK/few1/E.dat" ] && fail "a replica without temperature simulated"
# MD replicas: start velocities at each replica's own temperature, the same exchange schedule.
replica md0 "300\n310\n" "REMD simulation"
replica md1 "300\n310\n" "REMD simulation"
run md 2 new || fail "two-process MD run ended with status $?"
grep -q "MB distributed start-up velocities for T = 300.000 K" "$WORK/md0/log.txt" || fail "md0 velocities"
grep -q "MB distributed start-up velocities for T = 310.000 K" "$WORK/md1/log.txt" || fail "md1 velocities"
grep -Eq "^ REMC moves        : +[0-4] / +4 " "$WORK/md0/output.dat" || fail "REMC line of the MD run"
for r in md0 md1; do
    [ "$(tail -n 1 "$WORK/$r/E.dat" | awk '{print $1}')" = "1200" ] || fail "$r: last MD step"
done
echo "remc program test passed"
exit 0
