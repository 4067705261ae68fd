#!/bin/bash
# The whole calculation command beside a reference, in interleaved pairs: each
# pair runs `geldarro calculate MAP --at CLICK --out OUT` of this build and
# then the reference on the same network, pinned to the same cores, and takes
# from each its wall time, its processor time (user + system) and its peak
# resident memory (/usr/bin/time). Prints every pair and the medians of the
# pairwise ratios (this build over the reference), which a machine whose
# speed wanders between minutes leaves far steadier than single times.
#
#   scripts/bench-calc-pairs.sh [-b BUILD] [-A OTHER] [-e RUNEPANET] [-s "SHAPES"] [-n "SIZES"] [-p PAIRS] [-c CORES]
#
#   -b BUILD      the build folder measured (default: build)
#   -A OTHER      an A/B run: the reference is OTHER's geldarro (another build
#                 folder, e.g. of an older commit in a worktree of its own),
#                 whose outputs (the saved map and the caption list) must be
#                 the same bytes; without it the reference is native EPANET
#   -e RUNEPANET  native EPANET's runner (default:
#                 /work/shared/tools/epanet-2.3.5/runepanet), given the
#                 network's input file (bench/gen_network.py --inp)
#   -s SHAPES     chain, fan, balanced (default: chain balanced)
#   -n SIZES      node counts (default: 1000000)
#   -p PAIRS      pairs of each map (default: 6)
#   -c CORES      the taskset list both run on (default: 6,7)
#
# Maps are made in BUILD/bench-calc/ as scripts/bench-calc.sh makes them, and
# reused. Each run replaces an output of the same size, as the runs before
# it did (a rename over a file of another size costs the disk differently).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=build
other=
runepanet=/work/shared/tools/epanet-2.3.5/runepanet
shapes="chain balanced"
sizes=1000000
pairs=6
cores=6,7
while getopts "b:A:e:s:n:p:c:" option; do
    case $option in
    b) build=$OPTARG ;;
    A) other=$OPTARG ;;
    e) runepanet=$OPTARG ;;
    s) shapes=$OPTARG ;;
    n) sizes=$OPTARG ;;
    p) pairs=$OPTARG ;;
    c) cores=$OPTARG ;;
    *) sed -n '2,26s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
geldarro=$build/bin/geldarro
[ -x "$geldarro" ] || { echo "bench-calc-pairs: $geldarro is not built" >&2; exit 2; }
if [ -n "$other" ]; then
    other=$(cd "$other" && pwd)
    [ -x "$other/bin/geldarro" ] || { echo "bench-calc-pairs: $other/bin/geldarro is not built" >&2; exit 2; }
else
    [ -x "$runepanet" ] || { echo "bench-calc-pairs: no native EPANET at $runepanet (-e)" >&2; exit 2; }
fi
work=$build/bench-calc
mkdir -p "$work"
# The reference of an A/B run keeps a copy of the registry of its own: a build
# from before 762ce56 waits 10 s for the registry's lock after every run of a
# later one that shares it.
if [ -n "$other" ]; then
    otherConfig=$work/other-config
    mkdir -p "$otherConfig/Brennovik"
    registry=${XDG_CONFIG_HOME:-$HOME/.config}/Brennovik/registry.json
    if [ -f "$registry" ]; then cp "$registry" "$otherConfig/Brennovik/"; fi
fi
export QT_QPA_PLATFORM=offscreen

# Runs a command pinned, its output to OUT; prints "wall cpu peakKiB".
measure() {
    local out=$1
    shift
    if ! /usr/bin/time -f "%e %U %S %M" -o "$work/pair.time" taskset -c "$cores" "$@" >"$out" 2>"$out.err"; then
        echo "bench-calc-pairs: failed: $*" >&2
        tail -5 "$out.err" | sed 's/^/  /' >&2
        return 1
    fi
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/pair.time"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

reference=${other:+"$other"}
printf '%s, cores %s, reference: %s\n' "$(date '+%F %H:%M')" "$cores" "${reference:-native EPANET ($runepanet)}"
failures=0
for shape in $shapes; do
    for n in $sizes; do
        map=$work/$shape-$n.geojson inp=$work/$shape-$n.inp
        if [ ! -s "$map" ] || [ ! -s "$inp" ] || [ "$here/bench/gen_network.py" -nt "$map" ]; then
            # Made under other names and put in place whole: a run stopped halfway
            # leaves no map that a later run would take for a finished one.
            python3 "$here/bench/gen_network.py" "$shape" "$n" "$map.part" --inp "$inp.part" >"$work/$shape-$n.gen.part" &&
                mv -f "$inp.part" "$inp" && mv -f "$work/$shape-$n.gen.part" "$work/$shape-$n.gen" && mv -f "$map.part" "$map" \
                || { echo "bench-calc-pairs: $map was not made" >&2; exit 1; }
        fi
        click=$(awk '/^click/ { print $2 }' "$work/$shape-$n.gen")
        : >"$work/pairs.ratios"
        printf '%-9s %8s | %-24s | %-24s | wall  cpu   peak\n' shape nodes "this: wall, cpu s, KiB" "reference"
        for ((k = 1; k <= pairs; ++k)); do
            read -r aWall aCpu aPeak < <(measure "$work/$shape-$n.pairs.captions" \
                "$geldarro" calculate "$map" --at "$click" --out "$work/$shape-$n.pairs.geojson") || exit 1
            if [ -n "$other" ]; then
                read -r bWall bCpu bPeak < <(measure "$work/$shape-$n.pairs.other.captions" \
                    env XDG_CONFIG_HOME="$otherConfig" "$other/bin/geldarro" calculate "$map" --at "$click" --out "$work/$shape-$n.pairs.other.geojson") \
                    || exit 1
                if ! cmp -s "$work/$shape-$n.pairs.geojson" "$work/$shape-$n.pairs.other.geojson" \
                    || ! cmp -s "$work/$shape-$n.pairs.captions" "$work/$shape-$n.pairs.other.captions"; then
                    echo "bench-calc-pairs: $shape $n: the two builds wrote other bytes" >&2
                    failures=$((failures + 1))
                fi
            else
                read -r bWall bCpu bPeak < <(measure "$work/$shape-$n.pairs.epanet" \
                    "$runepanet" "$inp" "$work/$shape-$n.pairs.rpt" "$work/$shape-$n.pairs.out") || exit 1
            fi
            ratios=$(awk -v aw="$aWall" -v ac="$aCpu" -v ap="$aPeak" -v bw="$bWall" -v bc="$bCpu" -v bp="$bPeak" \
                'BEGIN { printf "%.3f %.3f %.3f", aw / bw, ac / bc, ap / bp }')
            echo "$ratios" >>"$work/pairs.ratios"
            printf '%-9s %8s | %6s %6s %10s | %6s %6s %10s | %s\n' \
                "$shape" "$n" "$aWall" "$aCpu" "$aPeak" "$bWall" "$bCpu" "$bPeak" "$ratios"
        done
        printf '%-9s %8s | medians of %d pairwise ratios: wall %s, cpu %s, peak %s\n' "$shape" "$n" "$pairs" \
            "$(cut -d' ' -f1 "$work/pairs.ratios" | median)" "$(cut -d' ' -f2 "$work/pairs.ratios" | median)" \
            "$(cut -d' ' -f3 "$work/pairs.ratios" | median)"
    done
done
[ "$failures" = 0 ] || { echo "bench-calc-pairs: $failures pairs wrote other bytes" >&2; exit 1; }
