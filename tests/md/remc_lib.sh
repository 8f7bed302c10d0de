# Helpers of the replica-exchange program tests, sourced by them once WORK and SRC are set.

FAILED=0

# fail <text>: the case failed; the script goes on and ends with status 1.
fail() {
    echo "FAIL: $*"
    FAILED=1
}

# set_value <file> <label> <value>: one setting of a control file
set_value() {
    label=$(printf "%-40s" "$2")
    grep -v "^$2 " "$1" > "$1.new"
    echo "$label$3" >> "$1.new"
    mv "$1.new" "$1"
}

# peptide_replicas <dir> <n> <mode> <max_steps> <freq_remc_swap> <temperature file text>: n
# replicas of the example peptide in <dir>/rep0 ... , energies every 100 steps, a consistency
# check and a restart file every 300.
peptide_replicas() {
    r=0
    while [ $r -lt "$2" ]; do
        d="$WORK/$1/rep$r"
        mkdir -p "$d"
        sed -e "s/^mode .*/mode                                    $3/" \
            -e "s/^max_steps .*/max_steps                               $4/" \
            -e 's/^freq_E_out .*/freq_E_out                              100/' \
            -e 's/^freq_check .*/freq_check                              300/' \
            -e 's/^freq_state_restart_out .*/freq_state_restart_out                  300/' \
            "$SRC/examples/peptide_mc/zelko_input.txt" > "$d/zelko_input.txt"
        echo "freq_remc_swap                          $5" >> "$d/zelko_input.txt"
        cp "$SRC/examples/peptide_mc/sequence.txt" "$SRC/data/oplsaa_forcefield.dat" \
            "$SRC/data/zelko_protein_database.dat" "$d/"
        printf "$6" > "$d/remc_temperature.dat"
        r=$((r + 1))
    done
}

# outputs <dir>: the files of the replicas' directories but the log and the lock, with their
# checksums.
outputs() {
    (cd "$WORK/$1" && find rep* -type f ! -name log.txt ! -name zelko.lock | sort | xargs md5sum)
}
