#!/bin/bash
# Builds the libFuzzer targets (the property-stream formats, the geometry
# routines, the undo journal) with the fuzz preset (clang) and runs each for a
# fixed time on its seed corpus in fuzz/corpus/<corpus>/. What a run adds to the corpus stays in the build tree.
#
#     scripts/fuzz-smoke.sh [seconds per target, 20 by default]
#
# FUZZ_BUILD_DIR names the build folder (build-fuzz by default), JOBS the
# compile jobs, FUZZ_SEED the fuzzers' seed: 1 by default, so that a short
# run in CI tries a prefix of what a longer run here has tried; 0 for a random
# one. Each run's output goes to <build>/fuzz-logs/<format>.log and one line
# of it, the number of runs, to the terminal. A finding stops the
# script with the end of the fuzzer's report and leaves the input that caused
# it in <build>/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
jobs=${JOBS:-4}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# Each entry is a target without its fuzz_ prefix and the name of its corpus
# (and of its dictionary, when fuzz/<corpus>.dict exists).
targets=(prpstrms_old:old prpstrms_bin:bin prpstrms_xml:xml geomdefs:geomdefs undos:undos)
if [ -n "${FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<< "$FUZZ_TARGETS"
fi
executables=()
for entry in "${targets[@]}"; do
    executables+=("fuzz_${entry%%:*}")
done

test -f "$build/build.ninja" || cmake --preset fuzz -B "$build" > /dev/null
cmake --build "$build" -j "$jobs" --target "${executables[@]}"

mkdir -p "$build/fuzz-findings" "$build/fuzz-logs"
for entry in "${targets[@]}"; do
    target="fuzz_${entry%%:*}"
    corpus="${entry##*:}"
    work="$build/fuzz-corpus/$corpus"
    mkdir -p "$work"
    options=(-seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$corpus-")
    if [ -f "fuzz/$corpus.dict" ]; then
        options+=(-dict="fuzz/$corpus.dict")
    fi
    log="$build/fuzz-logs/$corpus.log"
    if ! QT_QPA_PLATFORM=offscreen "$build/bin/$target" "${options[@]}" "$work" "fuzz/corpus/$corpus" \
        > "$log" 2>&1; then
        tail -n 60 "$log"
        echo "$target: a finding; the whole report is in $log" >&2
        exit 1
    fi
    echo "$target: $(grep -m1 '^Done ' "$log" || echo "no runs reported")"
done
