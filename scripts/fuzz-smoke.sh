#!/bin/bash
# Builds the libFuzzer targets (the property-stream formats, the reading of
# typed numbers, the version record, the display-name dictionary, the geometry
# routines, the undo journal, the compound files under the depots, the map
# files and every other reader of outside bytes fuzz/CMakeLists.txt names) with the
# fuzz preset (clang) and runs each for a fixed time on its seed
# corpus in fuzz/corpus/<format>/. What a run adds to the corpus stays in the
# build tree.
#
#     scripts/fuzz-smoke.sh [seconds per target, 20 by default]
#
# FUZZ_BUILD_DIR names the build folder (build-fuzz by default), JOBS the
# compile jobs, WERROR=ON makes a warning fail a new build folder's build (make
# test sets it), FUZZ_SEED the fuzzers' seed: 1 by default, so that a short
# run in CI tries a prefix of what a longer run here has tried; 0 for a random
# one. Each run's output goes to <build>/fuzz-logs/<format>.log and one line
# of it, the number of runs, to the terminal. A finding (a crash, a leak, an
# undefined-behaviour report) fails the script with the end of the fuzzer's
# report and leaves the input that caused it in <build>/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
jobs=${JOBS:-4}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# A target fuzz_<name>, as fuzz/CMakeLists.txt lists them; its corpus,
# dictionary and logs go by the name without the prefix "prpstrms_".
# Inputs longer than 8 KiB where a format's smallest sound files are: a
# compound file of 4,096-byte sectors takes 20 KiB, a map worth searching more.
declare -A max_len=([depots]=32768 [mapfile]=65536 [composition]=65536 [mapcomposition]=65536 [rst]=32768)
# LeakSanitizer's suppressions (fuzz/lsan.supp) name libraries, which only a
# full unwind of each allocation sees.
declare -A lsan=([depots]=":fast_unwind_on_malloc=0")

test -f "$build/build.ninja" || cmake --preset fuzz -B "$build" -DTORREVANE_WERROR="${WERROR:-OFF}" > /dev/null
# Only the fuzz targets and what they link: no tests, benchmarks or host application.
cmake --build "$build" -j "$jobs" --target fuzz_targets
mapfile -t targets < "$build/fuzz/targets.txt"

mkdir -p "$build/fuzz-findings" "$build/fuzz-logs"
# One target's run: its output to its log, its exit status to <log>.status.
run_target() {
    local target=$1 format=${1#prpstrms_}
    local work="$build/fuzz-corpus/$format" log="$build/fuzz-logs/$format.log"
    mkdir -p "$work"
    local options=(-seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len="${max_len[$format]:-8192}" -timeout=10
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$format-")
    if [ -f "fuzz/$format.dict" ]; then
        options+=(-dict="fuzz/$format.dict")
    fi
    local status=0
    LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${lsan[$format]:-}" QT_QPA_PLATFORM=offscreen \
        "$build/bin/fuzz_$target" "${options[@]}" "$work" "fuzz/corpus/$format" > "$log" 2>&1 || status=$?
    echo "$status" > "$log.status"
}

# Each fuzzer runs on one thread: as many run at once as there are compile
# jobs, and the results are told in the list's order once all are done.
rm -f "$build"/fuzz-logs/*.status
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
    format=${target#prpstrms_}
    log="$build/fuzz-logs/$format.log"
    if [ "$(cat "$log.status" 2> /dev/null)" != 0 ]; then
        tail -n 60 "$log"
        echo "fuzz_$target: a finding; the whole report is in $log" >&2
        failed=1
        continue
    fi
    echo "fuzz_$target: $(grep -m1 '^Done ' "$log" || echo "no runs reported")"
done
exit "$failed"
