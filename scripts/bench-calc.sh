#!/bin/bash
# The calculation benchmark: generates synthetic networks (bench/gen_network.py),
# times `geldarro calculate` on each as a whole process, from reading the map
# through the click to the map written with its captions, records its peak
# memory, runs EPANET (epanet-js on Node.js) on the same network and prints
# the ratio of the two times. For every size that is twice an earlier one it
# prints how much longer the doubled network took.
#
#   scripts/bench-calc.sh [-b BUILD] [-s "SHAPES"] [-n "SIZES"] [-r RUNS] [-E]
#   scripts/bench-calc.sh -S [-b BUILD] [-s "SHAPES"] [-n "SIZES"] [-r RUNS] [-c "CORE SETS"]
#
#   -b BUILD   the build folder with bin/geldarro and bin/Torrevane.plg (default: build)
#   -s SHAPES  chain, fan, balanced (default: all three)
#   -n SIZES   node counts (default: 10000 20000 100000 200000)
#   -r RUNS    runs of each command, in rounds that run every size once; the
#              median time counts (default: 3)
#   -E         without EPANET
#   -S         the stress run instead: the command RUNS times (default 20) on
#              each map (default sizes 100000 1000000, shapes chain balanced),
#              pinned to one core and to two (taskset), and on a copy of each
#              map spoilt deep inside (a text where a number belongs), which it
#              must refuse; fails on any run that ends by a signal, on a
#              refusal of a sound map or an acceptance of a spoilt one, and
#              on an output that differs from the first run's
#   -c SETS    the stress run's core sets, one taskset list each (default:
#              "0 0,1"); pick cores that other work on the machine leaves free
#
# Generated networks stay in BUILD/bench-calc/ and are reused.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=build
shapes="chain fan balanced"
sizes="10000 20000 100000 200000"
runs=3
epanet=1
stress=0
coreSets="0 0,1"
while getopts "b:s:n:r:ESc:" option; do
    case $option in
    b) build=$OPTARG ;;
    s) shapes=$OPTARG ;;
    n) sizes=$OPTARG ;;
    r) runs=$OPTARG ;;
    E) epanet=0 ;;
    S) stress=1 ;;
    c) coreSets=$OPTARG ;;
    *) sed -n '2,28s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done
if [ "$stress" = 1 ]; then
    [[ " $* " == *" -r "* ]] || runs=20
    [[ " $* " == *" -n "* ]] || sizes="100000 1000000"
    [[ " $* " == *" -s "* ]] || shapes="chain balanced"
    epanet=0
fi
build=$(cd "$build" && pwd)
geldarro=$build/bin/geldarro
[ -x "$geldarro" ] || { echo "bench-calc: $geldarro is not built (cmake --build $build --target geldarro TorrevanePlugin)" >&2; exit 2; }
work=$build/bench-calc
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen

# The map of shape and n nodes in $work, made once.
generate() {
    local shape=$1 n=$2 map=$work/$1-$2.geojson inp=$work/$1-$2.inp
    if [ ! -s "$map" ] || [ ! -s "$inp" ] || [ "$here/bench/gen_network.py" -nt "$map" ]; then
        # Made under other names and put in place whole: a run stopped halfway
        # leaves no map that a later run would take for a finished one.
        python3 "$here/bench/gen_network.py" "$shape" "$n" "$map.part" --inp "$inp.part" >"$work/$shape-$n.gen.part" &&
            mv -f "$inp.part" "$inp" && mv -f "$work/$shape-$n.gen.part" "$work/$shape-$n.gen" && mv -f "$map.part" "$map" \
            || { echo "bench: $map was not made" >&2; exit 1; }
    fi
}

# One run of the stress: prints its exit status; a signal fails the whole run.
stressRun() {
    local cores=$1 out=$2
    shift 2
    local status=0
    taskset -c "$cores" "$geldarro" "$@" >"$out" 2>"$out.err" || status=$?
    if ((status > 128)); then
        echo "bench-calc: signal $((status - 128)) on cores $cores: $*" >&2
        tail -5 "$out.err" | sed 's/^/  /' >&2
        return 1
    fi
    echo "$status"
}

if [ "$stress" = 1 ]; then
    failures=0
    for shape in $shapes; do
        for n in $sizes; do
            generate "$shape" "$n"
            map=$work/$shape-$n.geojson
            click=$(awk '/^click/ { print $2 }' "$work/$shape-$n.gen")
            # A copy spoilt near its end: the last feature's first coordinate made a text.
            spoilt=$work/$shape-$n.spoilt.geojson
            [ -s "$spoilt" ] && [ "$spoilt" -nt "$map" ] || python3 - "$map" "$spoilt" <<'EOF_PY'
import sys
text = open(sys.argv[1], "rb").read()
at = text.rindex(b'"coordinates": ') + len(b'"coordinates": ')
while text[at:at + 1] == b"[":
    at += 1
rest = text[at:].lstrip(b"0123456789.-eE")
open(sys.argv[2], "wb").write(text[:at] + b'"x"' + rest)
EOF_PY
            first=1
            for cores in $coreSets; do
                for ((k = 1; k <= runs; ++k)); do
                    out=$work/$shape-$n.stress
                    status=$(stressRun "$cores" "$out.captions" calculate "$map" --at "$click" --out "$out.geojson") \
                        || { failures=$((failures + 1)); continue; }
                    if [ "$status" != 0 ]; then
                        echo "bench-calc: $shape $n on cores $cores ended with $status" >&2
                        failures=$((failures + 1))
                    elif [ "$first" = 1 ]; then
                        first=0
                        mv "$out.geojson" "$out.first.geojson"
                        mv "$out.captions" "$out.first.captions"
                    elif ! cmp -s "$out.geojson" "$out.first.geojson" || ! cmp -s "$out.captions" "$out.first.captions"; then
                        echo "bench-calc: $shape $n on cores $cores run $k wrote other bytes than the first run" >&2
                        failures=$((failures + 1))
                    fi
                    status=$(stressRun "$cores" "$out.spoilt" calculate "$spoilt" --at "$click" --out "$out.spoilt.geojson") \
                        || { failures=$((failures + 1)); continue; }
                    if [ "$status" != 2 ]; then
                        echo "bench-calc: the spoilt $shape $n on cores $cores ended with $status, not 2" >&2
                        failures=$((failures + 1))
                    fi
                done
                echo "$shape $n, cores $cores: $runs runs of the map and of its spoilt copy"
            done
        done
    done
    [ "$failures" = 0 ] || { echo "bench-calc: $failures runs failed" >&2; exit 1; }
    echo "stress: no signal, every output as the first"
    exit 0
fi

if [ "$epanet" = 1 ]; then
    command -v node >/dev/null || { echo "bench-calc: node is not installed (apt-get install nodejs npm), or give -E" >&2; exit 2; }
    if [ ! -d "$here/bench/epanet/node_modules/epanet-js" ]; then
        (cd "$here/bench/epanet" && npm ci --silent --no-audit --no-fund)
    fi
fi

# One run of a command, its wall seconds and peak resident KiB added to
# $work/NAME.times; the command's output goes to OUT.
runOnce() {
    local name=$1 out=$2
    shift 2
    local start end
    start=$(date +%s.%N)
    if ! /usr/bin/time -f "%M" -o "$work/rss" "$@" >"$out" 2>"$out.err"; then
        echo "bench-calc: failed: $*" >&2
        sed 's/^/  /' "$out.err" | tail -5 >&2
        return 1
    fi
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) $(tail -1 "$work/rss")" >>"$work/$name.times"
}

# The median wall seconds and the largest peak in MiB of NAME's runs.
summary() {
    sort -g "$work/$1.times" | awk '{ t[NR] = $1; if ($2 > peak) peak = $2 } END { printf "%.3f %.0f\n", t[int((NR + 1) / 2)], peak / 1024 }'
}

for shape in $shapes; do
    for n in $sizes; do
        generate "$shape" "$n"
        rm -f "$work/$shape-$n.calc.times" "$work/$shape-$n.epanet.times"
    done
done
# Every size once a round: the machine's speed, which wanders by a third
# within minutes on a shared host, then weighs on all sizes alike, and a
# doubling compares runs of the same minutes.
for ((k = 0; k < runs; ++k)); do
    for shape in $shapes; do
        for n in $sizes; do
            click=$(awk '/^click/ { print $2 }' "$work/$shape-$n.gen")
            runOnce "$shape-$n.calc" "$work/$shape-$n.captions" \
                "$geldarro" calculate "$work/$shape-$n.geojson" --at "$click" --out "$work/$shape-$n.out.geojson" \
                || exit 1
            if [ "$epanet" = 1 ]; then
                runOnce "$shape-$n.epanet" "$work/$shape-$n.epanet.json" \
                    node "$here/bench/epanet/run-epanet.mjs" "$work/$shape-$n.inp" "$work/$shape-$n.epanet.txt" \
                    || exit 1
            fi
        done
    done
done

printf '%-9s %8s %9s | %9s %8s %9s | %9s %8s %9s | %6s | %s\n' \
    shape nodes features "calc, s" "MiB" captions "EPANET, s" "MiB" "solve, s" "ratio" "doubling"
for shape in $shapes; do
    declare -A seconds=()
    for n in $sizes; do
        features=$(awk '/^nodes/ { for (i = 1; i < NF; i += 2) if ($i == "features") print $(i + 1) }' "$work/$shape-$n.gen")
        read -r calc calcMiB < <(summary "$shape-$n.calc")
        captions=$(wc -l <"$work/$shape-$n.captions")
        seconds[$n]=$calc

        epa="-" epaMiB="-" ratio="-" solve="-"
        if [ "$epanet" = 1 ]; then
            read -r epa epaMiB < <(summary "$shape-$n.epanet")
            ratio=$(awk -v a="$calc" -v b="$epa" 'BEGIN { printf "%.2f", a / b }')
            solve=$(sed -n 's/.*"open":\([0-9.]*\),"solve":\([0-9.]*\),"write":\([0-9.]*\).*/\1 \2 \3/p' "$work/$shape-$n.epanet.json" \
                | awk '{ printf "%.3f", $1 + $2 + $3 }')
        fi

        doubling=""
        half=$((n / 2))
        if [ $((half * 2)) -eq "$n" ] && [ -n "${seconds[$half]:-}" ]; then
            doubling=$(awk -v a="$calc" -v b="${seconds[$half]}" -v half="$half" \
                'BEGIN { f = a / b; printf "x%.2f from %d%s", f, half, f <= 2.1 ? "" : " (more than double)" }')
        fi
        printf '%-9s %8s %9s | %9s %8s %9s | %9s %8s %9s | %6s | %s\n' \
            "$shape" "$n" "$features" "$calc" "$calcMiB" "$captions" "$epa" "$epaMiB" "$solve" "$ratio" "$doubling"
    done
    unset seconds
done

# The click to the written captions alone, in one process with the map
# loaded beforehand (bench/PNCalcClickBench.cpp, built with the benchmarks).
clickBench=$build/bin/PNCalcClickBench
if [ ! -x "$clickBench" ]; then
    echo
    echo "(build PNCalcClickBench for the times of the click alone: cmake --build $build --target PNCalcClickBench)"
    exit 0
fi
filter="BM_ClickToCaptions/($(echo $shapes | tr ' ' '|'))/($(echo $sizes | tr ' ' '|'))/"
BENCH_CALC_MAPS=$work "$clickBench" --benchmark_filter="$filter" --benchmark_format=json \
    >"$work/click.json" 2>"$work/click.err" || { tail -5 "$work/click.err" >&2; exit 1; }
echo
python3 - "$work/click.json" <<'EOF_PY'
import json, sys
rows = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print(f"{'shape':9} {'nodes':>8} | {'click, s':>9} {'text, s':>8} {'+ text, s':>10} {'us/node':>8} {'model B/node':>13} | doubling")
seconds = {}
for b in rows:
    if b.get("error_occurred"):
        print(f"{b['name']}: {b.get('error_message', 'failed')}")
        continue
    _, shape, size = b["name"].split("/")[:3]
    size = int(size)
    total = b["real_time"] / 1000.0
    seconds[(shape, size)] = total
    doubling = ""
    if size % 2 == 0 and (shape, size // 2) in seconds:
        factor = total / seconds[(shape, size // 2)]
        doubling = f"x{factor:.2f} from {size // 2}" + ("" if factor <= 2.1 else " (more than double)")
    print(f"{shape:9} {size:8} | {b['click_ms'] / 1000:9.3f} {b.get('text_ms', 0) / 1000:8.3f} {total:10.3f} {b['us_per_node']:8.2f} "
          f"{b.get('model_bytes_per_node', 0):13.0f} | {doubling}")
EOF_PY
