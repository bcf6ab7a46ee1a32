#!/usr/bin/env bash
# Times torsk against the usual deletion tools on this machine, in one run,
# and prints one table of medians and ratios (Markdown).
#
#   bash bench/compare.sh            # everything, about half an hour
#   RUNS=3 BIG_MIB=128 bash bench/compare.sh
#
# What it does:
#   - installs what is missing from Debian's packages (hyperfine, the
#     benchmark library, GNU time, strace, and srm and wipe where they can be
#     had), non-interactively, with sudo when not root;
#   - builds the release binary with the release preset, and the keystream
#     benchmark in build/bench;
#   - makes every data set in a temporary directory under BENCH_DIR (default:
#     the repo's build/, so on the file system of the build, never a tmpfs
#     by accident) and removes it at the end;
#   - times each case with hyperfine, every tool of a case on the same data,
#     prepared afresh (copied from a template and synced) before each run, the
#     tools taking turns round by round; the figures are medians of the rounds.
#
# Cases:
#   overwrite  one file of BIG_MIB MiB (512): torsk /O against the serial
#              engine (torsk_engine with TORSK_WORKERS=0), against its floor
#              (torsk_overwrite_floor: one serial keystream run over the file
#              plus the I/O of the complement and verify steps without
#              keystream), and against shred -n 2 -u, srm -l, wipe -q -Q 2
#              (two write passes each)
#   passes4    the same file: torsk /G (four passes) against the serial
#              engine's /G and shred -n 8 -u (eight write passes)
#   tmpfs      one file of TMPFS_MIB MiB (256) on a tmpfs (TMPFS_DIR, default
#              /dev/shm): torsk /O against one core's keystream run over the
#              same bytes (torsk_run_floor --keystream-only), where the disk
#              costs nothing
#   files16    FILES16_COUNT files of FILES16_MIB MiB (16 x 16) on the disk:
#              torsk /O against the serial engine, one core's keystream run
#              over the run's keystream bytes (torsk_run_floor
#              --keystream-only: the stream runs on from file to file), the
#              run's floor (that keystream run plus the I/O of every step,
#              torsk_run_floor), shred -n 2 -u, srm -l and wipe -q -Q 2
#   files16g   the same files: torsk /G against the serial engine's /G, the
#              keystream run over the run's keystream bytes for four passes,
#              and shred -n 8 -u
#   files16-2  the same files on two cores (taskset -c 0,1): torsk /O and /G
#              against the serial engine on the same two cores
#   large      one file of LARGE_MIB MiB (2048): torsk /O against srm -l,
#              wipe -q -Q 2 and shred -n 2 -u
#   threads    /O on the BIG_MIB file with 1, 2, 4 and 8 worker threads
#              (torsk_engine with TORSK_WORKERS=N) and the serial engine
#   two-cores  /O on the BIG_MIB file on two cores (taskset -c 0,1): torsk
#              against the serial engine
#   small      SMALL_FILES files of 0-100 bytes in one directory: torsk /O /Q
#              /R against find -exec shred -n 2 -u, srm -r -l, wipe -r -q -Q 2
#   sweep      TREE_DIRS directories of TREE_FILES empty files: torsk /Q /R
#              (the directory typed as such, and as the pattern DIR\*.*), and
#              torsk /R with its listing written to a file, against rm -rf and
#              find -delete
#   sweep-data the same over DATA_DIRS directories of files of 0-100 bytes
#   scale      FLAT_SIZES empty files in one directory: torsk /Q, time per file
#   memory     peak resident size of torsk /O on a 1 MiB file, a MEM_BIG_MIB
#              MiB file (1024) and a MEM_SPARSE_MIB MiB sparse one (4096; /O
#              writes it whole, twice), and of torsk /Q over the largest flat
#              directory
#   calls      system calls per file (strace -c) of torsk /O /Q /R over 1000
#              small files, of /Q /R, and of a /M run with its look-ups
set -euo pipefail

RUNS=${RUNS:-7}
BIG_RUNS=${BIG_RUNS:-3}
SMALL_RUNS=${SMALL_RUNS:-3}
BIG_MIB=${BIG_MIB:-512}
LARGE_MIB=${LARGE_MIB:-2048}
LARGE_RUNS=${LARGE_RUNS:-2}
SMALL_FILES=${SMALL_FILES:-10000}
TREE_DIRS=${TREE_DIRS:-100}
TREE_FILES=${TREE_FILES:-1000}
DATA_DIRS=${DATA_DIRS:-10}
FLAT_SIZES=${FLAT_SIZES:-"1000 10000 100000"}
MEM_BIG_MIB=${MEM_BIG_MIB:-1024}
TMPFS_MIB=${TMPFS_MIB:-256}
TMPFS_DIR=${TMPFS_DIR:-/dev/shm}
FILES16_COUNT=${FILES16_COUNT:-16}
FILES16_MIB=${FILES16_MIB:-16}
MEM_SPARSE_MIB=${MEM_SPARSE_MIB:-4096}
CASES=${CASES:-"overwrite passes4 tmpfs files16 files16g files16-2 large threads two-cores small sweep sweep-data scale memory calls"}

repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

say() { printf '%s\n' "$*" >&2; }
have() { command -v "$1" >/dev/null 2>&1; }
wants() { case " $CASES " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# ---- tools -----------------------------------------------------------------

install_packages() {
    [ $# -gt 0 ] || return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    if [ -z "${apt_updated:-}" ]; then
        $sudo apt-get update -q </dev/null >&2 || true
        apt_updated=1
    fi
    $sudo apt-get install -y -q --no-install-recommends "$@" </dev/null >&2
}

needed=()
have hyperfine || needed+=(hyperfine)
have cmake || needed+=(cmake)
have ninja || needed+=(ninja-build)
have g++ || needed+=(g++)
[ -x /usr/bin/time ] || needed+=(time)
have strace || needed+=(strace)
[ -f /usr/include/benchmark/benchmark.h ] || needed+=(libbenchmark-dev)
if [ ${#needed[@]} -gt 0 ]; then
    say "installing: ${needed[*]}"
    install_packages "${needed[@]}"
fi
# The peers that Debian may or may not have: each one is tried on its own.
have srm || install_packages secure-delete || say "srm (secure-delete) is not to be had: left out"
have wipe || install_packages wipe || say "wipe is not to be had: left out"

# ---- builds ----------------------------------------------------------------

say "building the release binary"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
TORSK="$repo/build/release/torsk"
say "building the bench tools"
cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORSK_TESTS=OFF \
    -DTORSK_BENCH=ON >/dev/null
cmake --build "$repo/build/bench" --target torsk_keystream_bench torsk_engine torsk_overwrite_floor torsk_run_floor \
    >/dev/null
KEYSTREAM_BENCH="$repo/build/bench/bench/torsk_keystream_bench"
# The product's code with the engine's options from the environment:
# TORSK_WORKERS=0 runs the serial engine, TORSK_WORKERS=N that many workers.
ENGINE="$repo/build/bench/bench/torsk_engine"
FLOOR="$repo/build/bench/bench/torsk_overwrite_floor"
# The floor of a run over many files, and (--keystream-only) one core's
# keystream run over the run's bytes.
RUN_FLOOR="$repo/build/bench/bench/torsk_run_floor"

# ---- the work directory ----------------------------------------------------

base=${BENCH_DIR:-"$repo/build"}
mkdir -p "$base"
WORK="$(mktemp -d "$base/compare.XXXXXX")"
cleanup() { chmod -R u+w "$WORK" 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
cd "$WORK"
mkdir results
say "working in $WORK"

# ---- helpers ---------------------------------------------------------------

# Fills directory $1 with files f1..f$2; file i holds i mod 101 bytes (0 to
# 100), or nothing when $3 is "empty". Shell built-ins only: no process per
# file.
make_files() {
    local dir=$1 count=$2 kind=${3:-small} i
    mkdir -p "$dir"
    if [ "$kind" = empty ]; then
        for ((i = 1; i <= count; i++)); do : >"$dir/f$i"; done
    else
        local pad
        pad=$(printf '%100s' '')
        for ((i = 1; i <= count; i++)); do printf '%s' "${pad:0:i%101}" >"$dir/f$i"; done
    fi
}

# run_case KEY RUNS PREPARE NAME COMMAND [NAME COMMAND ...]
# Runs every command once per round, RUNS rounds, so that all the tools of a
# case meet the same conditions of the machine (a load that comes and goes
# falls on all of them alike); every run is on data prepared afresh.
run_case() {
    local key=$1 runs=$2 prepare=$3 round
    shift 3
    local args=()
    while [ $# -gt 0 ]; do
        args+=(-n "$1" "$2")
        shift 2
    done
    say "timing: $key"
    : >"results/$key.runs"
    for ((round = 1; round <= runs; round++)); do
        hyperfine --style basic --runs 1 --prepare "$prepare" --export-csv "results/$key.round.csv" \
            "${args[@]}" >>"results/$key.log" 2>&1 || {
            cat "results/$key.log" >&2
            return 1
        }
        awk -F, 'NR > 1 { print $1 "," $2 }' "results/$key.round.csv" >>"results/$key.runs"
    done
}

# The median in seconds of NAME's runs in case KEY.
median() {
    awk -F, -v name="$2" '$1 == name { print $2 }' "results/$1.runs" | sort -g |
        awk '{ value[NR] = $1 } END { if (NR) print (NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2) }'
}
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }
notes=()
note() { notes+=("$*"); }

# ---- one large file ----------------------------------------------------------

# prepare_big MIB: the command that makes "big" afresh, MIB MiB of zeros,
# synced.
prepare_big() { echo "rm -f big && dd if=/dev/zero of=big bs=1M count=$1 conv=fdatasync status=none"; }

ratio_row() {  # CASE TOOL KEY NAME OTHER FORMAT TARGET: a row with NAME's median and its ratio to OTHER's
    local s o
    s=$(median "$3" "$4")
    o=$(median "$3" "$5")
    row "$1" "$2" "$(calc '%.2f s' "$s")" "$(calc "$6" "$o / $s")" "$7"
}

if wants overwrite; then
    commands=(torsk "'$TORSK' /O /Q big" serial "TORSK_WORKERS=0 '$ENGINE' /O /Q big" floor "'$FLOOR' big"
        shred "shred -n 2 -u big")
    have srm && commands+=(srm "srm -l big")
    have wipe && commands+=(wipe "wipe -f -s -q -Q 2 big")
    run_case overwrite "$BIG_RUNS" "$(prepare_big "$BIG_MIB")" "${commands[@]}"
    torsk_s=$(median overwrite torsk)
    floor_s=$(median overwrite floor)
    row "/O ${BIG_MIB} MiB" "torsk /O" "$(calc '%.2f s' "$torsk_s")" \
        "$(calc '%.2f x faster than serial, %.2f x the floor' "$(median overwrite serial) / $torsk_s, $torsk_s / $floor_s")" \
        "at least 2.7 x serial, within 1.3 x the floor"
    row "/O ${BIG_MIB} MiB" "serial engine" "$(calc '%.2f s' "$(median overwrite serial)")" "" ""
    row "/O ${BIG_MIB} MiB" "floor: keystream once + I/O of B and C" "$(calc '%.2f s' "$floor_s")" "" ""
    for tool in shred srm wipe; do
        [ -n "$(median overwrite "$tool")" ] || continue
        ratio_row "/O ${BIG_MIB} MiB" "$tool (2 passes)" overwrite "$tool" torsk 'torsk takes %.2f x its time' ""
    done
    # The floor's parts, from one more run of it (on standard error).
    eval "$(prepare_big "$BIG_MIB")"
    note "The floor's parts in one further run: $("$FLOOR" big 2>&1 >/dev/null | tail -n 1)."
    rm -f big
fi

if wants passes4; then
    run_case passes4 "$BIG_RUNS" "$(prepare_big "$BIG_MIB")" \
        torsk "'$TORSK' /G /Q big" serial "TORSK_WORKERS=0 '$ENGINE' /G /Q big" shred "shred -n 8 -u big"
    torsk_s=$(median passes4 torsk)
    row "/G ${BIG_MIB} MiB" "torsk /G" "$(calc '%.2f s' "$torsk_s")" \
        "$(calc '%.2f x faster than serial' "$(median passes4 serial) / $torsk_s")" "at least 4 x serial"
    row "/G ${BIG_MIB} MiB" "serial engine /G" "$(calc '%.2f s' "$(median passes4 serial)")" "" ""
    ratio_row "/G ${BIG_MIB} MiB" "shred -n 8 -u" passes4 shred torsk 'torsk takes %.2f x its time' ""
    rm -f big
fi

# ---- one file on a tmpfs ------------------------------------------------------

if wants tmpfs; then
    if [ -d "$TMPFS_DIR" ] && [ "$(stat -f -c %T "$TMPFS_DIR")" = tmpfs ]; then
        shm="$(mktemp -d "$TMPFS_DIR/torsk-compare.XXXXXX")"
        run_case tmpfs "$BIG_RUNS" "rm -f '$shm/big' && dd if=/dev/zero of='$shm/big' bs=1M count=$TMPFS_MIB status=none" \
            torsk "cd '$shm' && '$TORSK' /O /Q big" keystream "'$RUN_FLOOR' --keystream-only '$shm/big'" \
            serial "cd '$shm' && TORSK_WORKERS=0 '$ENGINE' /O /Q big"
        torsk_s=$(median tmpfs torsk)
        row "/O ${TMPFS_MIB} MiB on tmpfs, $(nproc) CPUs" "torsk /O" "$(calc '%.2f s' "$torsk_s")" \
            "$(calc '%.2f x the keystream run' "$torsk_s / $(median tmpfs keystream)")" \
            "at most 1.4 x the keystream run"
        row "/O ${TMPFS_MIB} MiB on tmpfs, $(nproc) CPUs" "one core's keystream run over ${TMPFS_MIB} MiB" \
            "$(calc '%.2f s' "$(median tmpfs keystream)")" "" ""
        ratio_row "/O ${TMPFS_MIB} MiB on tmpfs, $(nproc) CPUs" "serial engine" tmpfs serial torsk \
            'torsk takes %.2f x its time' ""
        rm -rf "$shm"
    else
        say "no tmpfs at $TMPFS_DIR: the tmpfs case is left out"
    fi
fi

# ---- many files of a few MiB ---------------------------------------------------

# The files f1..fN of FILES16_MIB MiB each, afresh and synced.
prepare_files16() {
    echo "rm -rf files16 && mkdir files16 && for i in \$(seq 1 $FILES16_COUNT); do" \
        "dd if=/dev/zero of=files16/f\$i bs=1M count=$FILES16_MIB status=none; done && sync"
}
files16_label="${FILES16_COUNT} x ${FILES16_MIB} MiB"

if wants files16; then
    commands=(torsk "'$TORSK' /O /Q files16" serial "TORSK_WORKERS=0 '$ENGINE' /O /Q files16"
        keystream "'$RUN_FLOOR' --keystream-only files16/f*" floor "'$RUN_FLOOR' files16/f*"
        shred "shred -n 2 -u files16/f*")
    have srm && commands+=(srm "srm -r -l files16")
    have wipe && commands+=(wipe "wipe -r -f -s -q -Q 2 files16")
    run_case files16 "$BIG_RUNS" "$(prepare_files16)" "${commands[@]}"
    torsk_s=$(median files16 torsk)
    keystream_s=$(median files16 keystream)
    row "/O $files16_label, $(nproc) CPUs" "torsk /O" "$(calc '%.2f s' "$torsk_s")" \
        "$(calc '%.2f x the keystream run, %.2f x the floor, %.2f x faster than serial' \
            "$torsk_s / $keystream_s, $torsk_s / $(median files16 floor), $(median files16 serial) / $torsk_s")" \
        "at most 1.35 x the keystream run"
    row "/O $files16_label, $(nproc) CPUs" "one core's keystream run over the run's bytes" \
        "$(calc '%.2f s' "$keystream_s")" "" ""
    row "/O $files16_label, $(nproc) CPUs" "floor: the keystream run + I/O of every step" \
        "$(calc '%.2f s' "$(median files16 floor)")" "" ""
    row "/O $files16_label, $(nproc) CPUs" "serial engine" "$(calc '%.2f s' "$(median files16 serial)")" "" ""
    for tool in shred srm wipe; do
        [ -n "$(median files16 "$tool")" ] || continue
        ratio_row "/O $files16_label, $(nproc) CPUs" "$tool (2 passes)" files16 "$tool" torsk \
            'torsk takes %.2f x its time' ""
    done
    eval "$(prepare_files16)"
    note "The 16-file floor's parts in one further run: $("$RUN_FLOOR" files16/f* 2>&1 >/dev/null | tail -n 1)."
    rm -rf files16
fi

if wants files16g; then
    run_case files16g "$BIG_RUNS" "$(prepare_files16)" \
        torsk "'$TORSK' /G /Q files16" serial "TORSK_WORKERS=0 '$ENGINE' /G /Q files16" \
        keystream "'$RUN_FLOOR' --keystream-only --passes 4 files16/f*" shred "shred -n 8 -u files16/f*"
    torsk_s=$(median files16g torsk)
    row "/G $files16_label, $(nproc) CPUs" "torsk /G" "$(calc '%.2f s' "$torsk_s")" \
        "$(calc '%.2f x the keystream run, %.2f x faster than serial' \
            "$torsk_s / $(median files16g keystream), $(median files16g serial) / $torsk_s")" \
        "at most 2.5 x the keystream run"
    row "/G $files16_label, $(nproc) CPUs" "one core's keystream run over the run's bytes" \
        "$(calc '%.2f s' "$(median files16g keystream)")" "" ""
    row "/G $files16_label, $(nproc) CPUs" "serial engine /G" "$(calc '%.2f s' "$(median files16g serial)")" "" ""
    ratio_row "/G $files16_label, $(nproc) CPUs" "shred -n 8 -u" files16g shred torsk 'torsk takes %.2f x its time' ""
    rm -rf files16
fi

if wants files16-2; then
    run_case files16-2 "$BIG_RUNS" "$(prepare_files16)" \
        torsk "taskset -c 0,1 '$TORSK' /O /Q files16" serial "TORSK_WORKERS=0 taskset -c 0,1 '$ENGINE' /O /Q files16" \
        torsk-g "taskset -c 0,1 '$TORSK' /G /Q files16" \
        serial-g "TORSK_WORKERS=0 taskset -c 0,1 '$ENGINE' /G /Q files16" \
        keystream "taskset -c 0,1 '$RUN_FLOOR' --keystream-only files16/f*"
    ratio_row "/O $files16_label on 2 cores" "torsk /O" files16-2 torsk serial '%.2f x faster than serial' \
        "no slower than serial"
    row "/O $files16_label on 2 cores" "serial engine" "$(calc '%.2f s' "$(median files16-2 serial)")" "" ""
    row "/O $files16_label on 2 cores" "one core's keystream run" "$(calc '%.2f s' "$(median files16-2 keystream)")" \
        "$(calc 'torsk /O takes %.2f x its time' "$(median files16-2 torsk) / $(median files16-2 keystream)")" ""
    ratio_row "/G $files16_label on 2 cores" "torsk /G" files16-2 torsk-g serial-g '%.2f x faster than serial' \
        "no slower than serial"
    row "/G $files16_label on 2 cores" "serial engine /G" "$(calc '%.2f s' "$(median files16-2 serial-g)")" "" ""
    rm -rf files16
fi

if wants large; then
    commands=(torsk "'$TORSK' /O /Q big" shred "shred -n 2 -u big")
    have srm && commands+=(srm "srm -l big")
    have wipe && commands+=(wipe "wipe -f -s -q -Q 2 big")
    run_case large "$LARGE_RUNS" "$(prepare_big "$LARGE_MIB")" "${commands[@]}"
    row "/O ${LARGE_MIB} MiB" "torsk /O" "$(calc '%.2f s' "$(median large torsk)")" "" "ahead of srm -l, wipe -Q 2"
    for tool in shred srm wipe; do
        [ -n "$(median large "$tool")" ] || continue
        ratio_row "/O ${LARGE_MIB} MiB" "$tool (2 passes)" large "$tool" torsk 'torsk takes %.2f x its time' ""
    done
    rm -f big
fi

if wants threads; then
    commands=(serial "TORSK_WORKERS=0 '$ENGINE' /O /Q big")
    for n in 1 2 4 8; do commands+=("workers-$n" "TORSK_WORKERS=$n '$ENGINE' /O /Q big"); done
    run_case threads "$BIG_RUNS" "$(prepare_big "$BIG_MIB")" "${commands[@]}"
    for n in 1 2 4 8; do
        ratio_row "/O ${BIG_MIB} MiB, $(nproc) CPUs" "$n worker(s)" threads "workers-$n" serial \
            '%.2f x faster than serial' ""
    done
    row "/O ${BIG_MIB} MiB, $(nproc) CPUs" "serial engine" "$(calc '%.2f s' "$(median threads serial)")" "" ""
    rm -f big
fi

if wants two-cores; then
    run_case two-cores "$BIG_RUNS" "$(prepare_big "$BIG_MIB")" \
        torsk "taskset -c 0,1 '$TORSK' /O /Q big" serial "TORSK_WORKERS=0 taskset -c 0,1 '$ENGINE' /O /Q big"
    ratio_row "/O ${BIG_MIB} MiB on 2 cores" "torsk /O" two-cores torsk serial '%.2f x faster than serial' \
        "no slower than serial"
    row "/O ${BIG_MIB} MiB on 2 cores" "serial engine" "$(calc '%.2f s' "$(median two-cores serial)")" "" ""
    rm -f big
fi

# The keystream rates of the keystream benchmark, for the notes.
if wants overwrite || wants passes4; then
    "$KEYSTREAM_BENCH" --benchmark_filter='^(fillKeystreamBlock/0|verifyCompareBlock)$' \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv >results/keystream.csv 2>/dev/null
    rate() { awk -F, -v name="\"$1_median\"" '$1 == name { print $6 }' results/keystream.csv; }
    note "Keystream benchmark medians on one core: fill $(calc '%.1f' "$(rate fillKeystreamBlock/0) / 1e6") MB/s," \
        "verify compare $(calc '%.1f' "$(rate verifyCompareBlock) / 1e6") MB/s."
fi

# ---- many small files --------------------------------------------------------

if wants small; then
    make_files small.tpl "$SMALL_FILES"
    prepare="rm -rf small && cp -a small.tpl small && sync"
    commands=(torsk "'$TORSK' /O /Q /R small" shred "find small -type f -exec shred -n 2 -u {} +")
    have srm && commands+=(srm "srm -r -l small")
    have wipe && commands+=(wipe "wipe -r -f -s -q -Q 2 small")
    run_case small "$SMALL_RUNS" "$prepare" "${commands[@]}"
    torsk_s=$(median small torsk)
    shred_s=$(median small shred)
    row "$SMALL_FILES files of 0-100 B" "torsk /O /Q /R" "$(calc '%.2f s' "$torsk_s")" \
        "$(calc '%.0f files/s, %.2f x shred' "$SMALL_FILES / $torsk_s, $shred_s / $torsk_s")" \
        "at least 1.5 x shred"
    for tool in shred srm wipe; do
        [ -n "$(median small "$tool")" ] || continue
        s=$(median small "$tool")
        row "$SMALL_FILES files of 0-100 B" "$tool (2 passes)" "$(calc '%.2f s' "$s")" \
            "$(calc '%.0f files/s' "$SMALL_FILES / $s")" ""
    done
    rm -rf small small.tpl
fi

# ---- the sweep -------------------------------------------------------------------

# sweep_case KEY KIND DIRS: torsk /Q /R and torsk /R > file against rm -rf and
# find -delete over DIRS directories of TREE_FILES files.
sweep_case() {
    local key=$1 kind=$2 dirs=$3 d
    for ((d = 1; d <= dirs; d++)); do make_files "tree.tpl/d$d" "$TREE_FILES" "$kind"; done
    local total=$((dirs * TREE_FILES)) what="empty files"
    [ "$kind" = empty ] || what="files of 0-100 B"
    run_case "$key" "$RUNS" "rm -rf tree listing.txt && cp -a tree.tpl tree && sync" \
        torsk "'$TORSK' /Q /R tree" \
        torsk-listing "'$TORSK' /R tree > listing.txt" \
        torsk-pattern "'$TORSK' /Q /R 'tree\\*.*'" \
        rm "rm -rf tree" \
        find-delete "find tree -delete"
    local rm_s s
    rm_s=$(median "$key" rm)
    s=$(median "$key" torsk)
    row "$total $what in $dirs dirs" "torsk /Q /R" "$(calc '%.3f s' "$s")" \
        "$(calc '%.3f x rm -rf' "$s / $rm_s")" "within 1.3 x rm -rf"
    # Typed as a pattern, the directory is qualified once by the driver; typed
    # as a directory, the pattern stays relative and each file's qualified
    # path reads the working directory.
    s=$(median "$key" torsk-pattern)
    row "$total $what in $dirs dirs" "torsk /Q /R tree\\*.*" "$(calc '%.3f s' "$s")" \
        "$(calc '%.3f x rm -rf' "$s / $rm_s")" ""
    s=$(median "$key" torsk-listing)
    row "$total $what in $dirs dirs" "torsk /R > file" "$(calc '%.3f s' "$s")" \
        "$(calc '%.3f x rm -rf' "$s / $rm_s")" "within 1.5 x rm -rf"
    row "$total $what in $dirs dirs" "rm -rf" "$(calc '%.3f s' "$rm_s")" "" ""
    s=$(median "$key" find-delete)
    row "$total $what in $dirs dirs" "find -delete" "$(calc '%.3f s' "$s")" \
        "$(calc '%.3f x rm -rf' "$s / $rm_s")" ""
    rm -rf tree tree.tpl listing.txt
}

# Empty files show what the programs themselves cost; files with a block each
# add what freeing the block costs the file system (on a file system mounted
# with online discard, a discard request per file, for every tool alike).
wants sweep && sweep_case sweep empty "$TREE_DIRS"
wants sweep-data && sweep_case sweep-data small "$DATA_DIRS"

# ---- time per file against the size of one directory ---------------------------

if wants scale; then
    first=""
    for n in $FLAT_SIZES; do
        make_files "flat.tpl" "$n" empty
        # A small directory takes milliseconds: more rounds keep the
        # median steady.
        rounds=$RUNS
        [ "$n" -ge 100000 ] || rounds=$((RUNS * 3))
        run_case "scale$n" "$rounds" "rm -rf flat && cp -a flat.tpl flat && sync" \
            torsk "'$TORSK' /Q flat" rm "rm -rf flat"
        s=$(median "scale$n" torsk)
        r=$(median "scale$n" rm)
        per=$(calc '%.2f' "$s / $n * 1e6")
        [ -n "$first" ] || first=$per
        row "$n entries in one dir" "torsk /Q" "$(calc '%.3f s' "$s")" \
            "$(calc '%.2f us/file (%.2f x the smallest)' "$per, $per / $first")" "flat"
        row "$n entries in one dir" "rm -rf" "$(calc '%.3f s' "$r")" \
            "$(calc '%.2f us/file' "$r / $n * 1e6")" ""
        rm -rf flat.tpl flat
    done
fi

# ---- memory ------------------------------------------------------------------------

peak_kib() { /usr/bin/time -f '%M' -o results/time.txt "$@" >/dev/null && tail -n 1 results/time.txt; }

if wants memory; then
    truncate -s 1M small.img
    one=$(peak_kib "$TORSK" /O /Q small.img)
    say "memory: /O over ${MEM_BIG_MIB} MiB"
    dd if=/dev/zero of=large.img bs=1M count="$MEM_BIG_MIB" conv=fdatasync status=none
    large=$(peak_kib "$TORSK" /O /Q large.img)
    say "memory: /O over ${MEM_SPARSE_MIB} MiB, sparse"
    truncate -s "${MEM_SPARSE_MIB}M" sparse.img
    sparse=$(peak_kib "$TORSK" /O /Q sparse.img)
    row "peak memory" "torsk /O, 1 MiB file" "$one KiB" "" "at most 32 MiB"
    row "peak memory" "torsk /O, $MEM_BIG_MIB MiB file" "$large KiB" \
        "$(calc '%.2f MiB' "$large / 1024")" "at most 32 MiB"
    row "peak memory" "torsk /O, $MEM_SPARSE_MIB MiB sparse file" "$sparse KiB" \
        "$(calc '%.2f MiB' "$sparse / 1024")" "at most 32 MiB"
    rm -f small.img large.img sparse.img
    eval "$(prepare_files16)"
    many=$(peak_kib "$TORSK" /G /Q files16)
    row "peak memory" "torsk /G, $files16_label" "$many KiB" "$(calc '%.2f MiB' "$many / 1024")" "at most 32 MiB"
    rm -rf files16
    mkdir empty.dir
    none=$(peak_kib "$TORSK" /Q empty.dir)
    biggest=0
    for n in $FLAT_SIZES; do [ "$n" -gt "$biggest" ] && biggest=$n; done
    make_files flat "$biggest" empty
    full=$(peak_kib "$TORSK" /Q flat)
    row "peak memory" "torsk /Q, empty dir" "$none KiB" "" ""
    row "peak memory" "torsk /Q, $biggest entries" "$full KiB" \
        "$(calc '%.2f MiB above the empty dir' "($full - $none) / 1024")" "a few MiB"
    rm -rf flat empty.dir
fi

# ---- system calls ----------------------------------------------------------------------

# calls_per FILE COUNT: "name n.nn" for each system call strace -c counted,
# divided by COUNT, the most frequent first.
calls_per() {
    awk -v count="$2" '$NF ~ /^[a-z_0-9]+$/ && $(NF) != "total" && ($4 ~ /^[0-9]+$/) {
        calls = $4; print $NF, calls / count }' "$1" |
        sort -k2,2 -g -r |
        awk '$2 >= 0.05 { printf "%s%s %.2f", (shown++ ? ", " : ""), $1, $2 } END { print "" }'
}

if wants calls; then
    make_files calls 1000
    strace -f -c -o results/calls-o.txt "$TORSK" /O /Q /R calls >/dev/null
    row "system calls per file" "torsk /O /Q /R, 1000 files of 0-100 B" \
        "$(calls_per results/calls-o.txt 1000)" "" ""
    rm -rf calls
    make_files calls 1000 empty
    strace -f -c -o results/calls-q.txt "$TORSK" /Q /R calls >/dev/null
    row "system calls per file" "torsk /Q /R, 1000 empty files" \
        "$(calls_per results/calls-q.txt 1000)" "" ""
    make_files calls 1000 empty
    make_files reference 10 empty
    strace -f -c -o results/calls-m.txt "$TORSK" /Q /Mreference calls >/dev/null
    row "system calls per file" "torsk /Q /Mreference, 1000 empty files" \
        "$(calls_per results/calls-m.txt 1000)" "one statx of the scan, one of the look-up" \
        "one stat per look-up"
    rm -rf calls reference
fi

# ---- the table ---------------------------------------------------------------------------

fs_type=$(df -PT "$WORK" | awk 'NR == 2 { print $2 }')
fs_options=$(awk -v dir="$(df -P "$WORK" | awk 'NR == 2 { print $6 }')" '$2 == dir { print $4 }' /proc/mounts | tail -n 1)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)

echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; file system $fs_type (${fs_options:-?});" \
    "kernel $(uname -r); load average at the end $(cut -d' ' -f1-3 /proc/loadavg)."
echo "torsk $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?'), built with the release preset;" \
    "hyperfine $(hyperfine --version | awk '{ print $2 }'): medians of $RUNS rounds" \
    "($BIG_RUNS for the large files, $LARGE_RUNS for the ${LARGE_MIB} MiB one, $SMALL_RUNS for the small files);" \
    "in each round every command of the case runs once, on data prepared afresh."
echo
echo "| case | command | median | figure | target |"
echo "|---|---|---|---|---|"
for line in "${rows[@]}"; do echo "$line"; done
if [ ${#notes[@]} -gt 0 ]; then
    echo
    for line in "${notes[@]}"; do echo "$line"; done
fi
